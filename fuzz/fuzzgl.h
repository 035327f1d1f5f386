#pragma once
// The GL side of the fuzz targets: one off-screen context per process,
// current on the fuzzing thread, and a stitching renderer that loads each
// input's LUT folder and draws with it the way the exports do.

#include "ulvolib/glrendertexture.h"
#include "ulvolib/platforms/wglcontext.h"
#include "ulvolib/ulvoglrenderer.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz {

// Makes the context on first use; a target that cannot have one stops.
inline void needGL()
{
    static WGLContext* context = [] {
        auto* made = new WGLContext(nullptr, 1, 1);
        if (!made->isValid() || !made->makeCurrent()) {
            std::fprintf(stderr, "fuzz: no off-screen GL context\n");
            std::abort();
        }
        return made;
    }();
    static_cast<void>(context);
}

class Stitcher {
public:
    // The LUT values are pixels of the camera's full frame.
    static constexpr float kSourceWidth = 3456.0f;
    static constexpr float kSourceHeight = 1728.0f;
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 32;

    Stitcher()
        : renderer(nullptr, kSourceWidth, kSourceHeight, kSourceWidth, kSourceHeight)
        , target(kWidth, kHeight)
    {
        // A source frame of a few colours.
        std::vector<unsigned char> pixels(kWidth * kHeight * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(i * 37);
        glGenTextures(1, &source);
        glBindTexture(GL_TEXTURE_2D, source);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!target.isValid()) {
            std::fprintf(stderr, "fuzz: no render target\n");
            std::abort();
        }
    }

    // The process's one, made on first use.
    static Stitcher& get()
    {
        needGL();
        static Stitcher* stitcher = new Stitcher;
        return *stitcher;
    }

    // Loads the folder as the video export's frame workers and the photo
    // export do; false when it is no LUT.
    bool load(const char* folder)
    {
        return renderer.prepareLUT(folder, kSourceWidth, kSourceHeight, kSourceWidth, kSourceHeight);
    }

    // Draws the loaded LUT in a display mode (the video's LUT in the shader,
    // the photo's in the mesh), levelled by a 3 x 3 gyro matrix when given.
    // A draw may fail (a LUT whose values make no texture coordinates); it
    // must not crash.
    void draw(int displayMode, const float* gyro)
    {
        if (!renderer.setGyroMatrix(gyro, gyro ? 3 : 0))
            return;
        target.blit();
        glViewport(0, 0, kWidth, kHeight);
        glClear(GL_COLOR_BUFFER_BIT);
        const bool drawn = renderer.draw(displayMode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, source, source);
        std::vector<unsigned char> pixels(kWidth * kHeight * 4);
        if (drawn)
            glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        target.unblit();
        // Whatever the draw left pending is not the next input's.
        while (glGetError() != GL_NO_ERROR) {
        }
    }

private:
    UlvoGLRenderer renderer;
    GLRenderTexture target;
    GLuint source = 0;
};

} // namespace fuzz
