#pragma once
// What the video player draws with: the stitching renderer, the filters
// whose colour lookups two of its four views apply, and the texture holding
// the current frame. All of it lives in one GL context, is made there once
// (InitGLResources), follows the window's size (Resize) and is released
// there (ResetGLResources); every call runs with that context current.
// Nothing here knows SDL or libVLC, so the views draw into any framebuffer,
// an off-screen one included.

#include "ulvolib/autoref.h"
#include "ulvolib/glfilters/glfiltercache.h"
#include "ulvolib/ulvoglrenderer.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <string>

// The view modes of the player.
enum AVPlayerViewMode {
    kViewParalell = 0,  // sphere view from the centre, straight to the window
    kViewAllView = 1,   // flat panorama, through filter 7's colour lookup
    kViewSphere = 2,    // sphere view from the surface, through filter 6's colour lookup
    kViewPlanetOid = 3, // little planet, straight to the window
};

class AVPlayerGL {
public:
    // appFolder: the executable's folder with "/" separators, ending in "/";
    // the filters are read from appFolder + "/filters/", the LUT from
    // appFolder + "/lut/".
    explicit AVPlayerGL(std::string appFolder);
    // The GL objects must have been released (ResetGLResources) in their context.
    ~AVPlayerGL();
    AVPlayerGL(const AVPlayerGL&) = delete;
    AVPlayerGL& operator=(const AVPlayerGL&) = delete;

    // Makes the filters (6 and 7) and the renderer once, for a window of this
    // size. False (traced) when the renderer has no LUT; nothing is kept then.
    [[nodiscard]] bool InitGLResources(int windowWidth, int windowHeight);
    bool HasGLResources() const { return m_glRenderer.get() != nullptr; }
    void ResetGLResources();
    // The window's new size. False without GL resources.
    [[nodiscard]] bool Resize(int windowWidth, int windowHeight);
    // Uploads a frame: BGRA bytes (RV32), rows top first, width * 4 bytes
    // a row. False when it cannot be uploaded.
    [[nodiscard]] bool UploadFrame(const std::uint8_t* pixels, int width, int height);
    // Draws the uploaded frame in a view into the bound framebuffer at the
    // window's size. 0, or -1 when nothing (or not all) was drawn.
    [[nodiscard]] int Render(int viewMode);

    int WindowWidth() const { return m_windowWidth; }
    int WindowHeight() const { return m_windowHeight; }
    GLuint FrameTexture() const { return m_frameTexture; }
    UlvoGLRenderer* Renderer() const { return m_glRenderer.get(); }
    GLFilterCache* FilterCache() const { return m_filterCache.get(); }

private:
    std::string m_appFolder;
    AutoRef<GLFilterCache> m_filterCache;
    AutoRef<UlvoGLRenderer> m_glRenderer;
    GLuint m_frameTexture = 0;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_windowWidth = 0;
    int m_windowHeight = 0;
};

// The four views; each returns 0, or -1 when a step drew nothing.
int OpenglRenderVideoParalell(AVPlayerGL& gl);
int OpenglRenderVideoAllView(AVPlayerGL& gl);
int OpenglRenderVideoSphere(AVPlayerGL& gl);
int OpenglRenderVideoPlanetOid(AVPlayerGL& gl);
