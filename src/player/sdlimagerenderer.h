#pragma once
// SdlImageRenderer: shows one picture file in a toolkit window. SDL_image
// decodes it, it is converted to RGBA (scaled down to the GL texture limit
// when larger) and drawn with fixed-function OpenGL, in an OpenGL context of
// its own on an SDL window made on the media window, in one of four views:
// flat, a hemisphere seen from outside, a disc, and flat turned by 180°.
// No view mirrors the picture.
//
// Everything runs on the UI thread of the media window. The picture is
// drawn again when the media window is exposed or resized. Close (also the
// destructor) must run while the media window still exists.
//
// The drawing itself (ImageDraw below) knows nothing of SDL windows, so
// the views draw into any framebuffer, an off-screen one included.

#include "platform/win32/windef.h"

#include <SDL2/SDL.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ImageDraw {

enum Mode {
    kFlat = 0,
    kHemisphere = 1,
    kDisc = 2,
    kFlatTurned = 3,
};

// A picture as it is uploaded: RGBA bytes, rows top first, no padding.
struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Converts any surface SDL_image hands back (RGB, BGR, RGBA, ABGR,
// palette...) to RGBA, scaled down (keeping its shape) so that neither side
// exceeds maxSide. False (traced) when it cannot be converted.
[[nodiscard]] bool ToRgbaPicture(SDL_Surface* surface, int maxSide, RgbaPicture& out);

// The GL texture limit of the current context.
int MaxTextureSide();

// Draws the picture in a view into the bound framebuffer, on a viewport of
// this size, with the current context. False (traced) when the mode is
// unknown or the picture cannot be uploaded.
[[nodiscard]] bool DrawPicture(const RgbaPicture& picture, int mode, int viewportWidth, int viewportHeight);

} // namespace ImageDraw

class SdlImageRenderer {
public:
    SdlImageRenderer();
    ~SdlImageRenderer();
    SdlImageRenderer(const SdlImageRenderer&) = delete;
    SdlImageRenderer& operator=(const SdlImageRenderer&) = delete;

    // Shows a picture file. Makes the SDL window and its GL context on the
    // media window first when there is none. The file is decoded before
    // anything changes: false (traced) when it cannot be shown, and the
    // picture and path shown stay. False, and no redraw, for the path shown
    // now (compared exactly).
    [[nodiscard]] bool Open(const std::wstring& path);
    void Render();
    // The media window's new size; the picture is drawn again at it.
    void Resize(int width, int height, int unused);
    // 0 flat, 1 hemisphere, 2 disc, 3 flat turned; the picture is drawn
    // again in the new mode. Other values are ignored. Starts flat.
    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    void HideWindow();

    // Stored only when hwnd is a window: returns this, else nullptr.
    SdlImageRenderer* SetMediaWindow(HWND hwnd);
    HWND GetMediaWindow() const { return m_mediaWnd; }
    SdlImageRenderer* SetPlayPanelWindow(HWND hwnd);
    HWND GetPlayPanelWindow() const { return m_playPanelWnd; }

    // The video player's event interface; nothing plays here.
    using EventCallback = void (*)(SdlImageRenderer*);
    void SetPlayingCallback(EventCallback callback) { m_onPlaying = callback; }
    void SetPositionChangedCallback(EventCallback callback) { m_onPositionChanged = callback; }
    void SetEndReachedCallback(EventCallback callback) { m_onEndReached = callback; }
    // event: a structure whose first field is an int type code (260 playing,
    // 268 position changed, 265 end reached); userData: the renderer.
    static void OnPlayerEvent(const void* event, void* userData);
    bool IsOpen() const { return true; }
    bool IsPlaying() const { return false; }
    void Play() {}
    void Pause() {}

    // Frees the picture and the GL context, destroys the SDL window (the
    // media window stays) and releases this renderer's share of SDL video.
    void Close();
    const std::wstring& GetPath() const { return m_path; }

private:
    class ExposeWatcher;

    [[nodiscard]] bool CreateGLWindow();
    [[nodiscard]] bool LoadPicture(const std::wstring& path, ImageDraw::RgbaPicture& out);
    void WatchedSizeChanged(int width, int height);

    int m_mode = ImageDraw::kFlat;
    HWND m_mediaWnd = nullptr;
    HWND m_playPanelWnd = nullptr;
    EventCallback m_onPlaying = nullptr;
    EventCallback m_onPositionChanged = nullptr;
    EventCallback m_onEndReached = nullptr;

    std::wstring m_path;
    ImageDraw::RgbaPicture m_picture;
    // The viewport: the media window's size.
    int m_viewWidth = 0;
    int m_viewHeight = 0;

    SDL_Window* m_window = nullptr;
    SDL_GLContext m_glContext = nullptr;
    bool m_sdlVideoHeld = false;
    int m_maxTextureSide = 0;
    bool m_drawFailureTraced = false;
    std::unique_ptr<ExposeWatcher> m_exposeWatcher;
    // Drawing and resizing; Render runs inside Resize.
    std::recursive_mutex m_mutex;
};
