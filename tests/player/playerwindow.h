#pragma once
// Real windows for the player tests (Qt on X11 under Xvfb): a top-level
// player window with a media window and a play panel inside it, which
// count the player's messages; a window's pixels as the X server holds
// them (XGetImage), alone or as the screen shows it; an audio output that
// records what libVLC gives it; test videos whose
// frames carry their number in a marker, and the flat view's match with
// the scene around that marker.

#include "player/avplayer.h"
#include "playerscene.h"

#include "platform/mfc/stringutils.h"
#include "platform/ui/qthost.h"
#include "platform/ui/uilib.h"
#include "ui/waitfor.h"

// Qt's headers before X11's macros.
#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace playertest {

inline constexpr UINT kMsgPlaying = WM_USER + 11;
inline constexpr UINT kMsgPositionChanged = WM_USER + 12;
inline constexpr UINT kMsgEndReached = WM_USER + 13;

class CountingWindow : public DuiLib::CWindowWnd {
public:
    int playing = 0;
    int positionChanged = 0;
    int endReached = 0;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CountingWindow"; }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kMsgPlaying)
            ++playing;
        else if (message == kMsgPositionChanged)
            ++positionChanged;
        else if (message == kMsgEndReached)
            ++endReached;
        return CWindowWnd::HandleMessage(message, wParam, lParam);
    }
};

// As the media window does: on libVLC's event thread, post to the panel,
// and the end to the media window, while the windows and their parents exist.
inline void postPlayerMessage(AVPlayer* player, UINT message)
{
    const HWND media = player->GetMediaWindow();
    const HWND panel = player->GetPlayPanelWindow();
    if (IsWindow(media) && IsWindow(GetParent(media)) && IsWindow(GetParent(panel)))
        PostMessage(message == kMsgEndReached ? media : panel, message, reinterpret_cast<WPARAM>(player), 0);
}
inline void onPlaying(AVPlayer* p) { postPlayerMessage(p, kMsgPlaying); }
inline void onPositionChanged(AVPlayer* p) { postPlayerMessage(p, kMsgPositionChanged); }
inline void onEndReached(AVPlayer* p) { postPlayerMessage(p, kMsgEndReached); }

struct PlayerWindows {
    CountingWindow top, media, panel;

    bool Create(int mediaWidth, int mediaHeight)
    {
        if (!top.Create(nullptr, L"Player", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1280, 800))
            return false;
        if (!media.Create(top, L"MediaWnd", WS_CHILD | WS_VISIBLE, 0, 0, 0, mediaWidth, mediaHeight))
            return false;
        if (!panel.Create(top, L"PlayPanelWnd", WS_CHILD, 0, 0, 760, 1280, 40))
            return false;
        ulvo::ui::ProcessEvents();
        return true;
    }
    void Connect(AVPlayer& player)
    {
        player.SetMediaWindow(media);
        player.SetPlayPanelWindow(panel);
        player.SetPlayingCallback(onPlaying);
        player.SetPositionChangedCallback(onPositionChanged);
        player.SetEndReachedCallback(onEndReached);
    }
    ~PlayerWindows()
    {
        if (IsWindow(top.GetHWND()))
            DestroyWindow(top.GetHWND());
        ulvo::ui::ProcessEvents();
    }
};

using uitest::WaitFor;

// The audio output of the tests: counts what it plays and keeps the volume
// libVLC gives it.
struct AudioProbe {
    std::atomic<int> buffers{0};
    std::atomic<float> volume{-1};

    static void Play(void* data, const void*, unsigned, int64_t) { ++static_cast<AudioProbe*>(data)->buffers; }
    static void SetVolume(void* data, float volume, bool) { static_cast<AudioProbe*>(data)->volume = volume; }
    static void Attach(libvlc_media_player_t* mediaPlayer, void* data)
    {
        libvlc_audio_set_callbacks(mediaPlayer, Play, nullptr, nullptr, nullptr, nullptr, data);
        libvlc_audio_set_volume_callback(mediaPlayer, SetVolume);
        libvlc_audio_set_format(mediaPlayer, "S16N", 48000, 2);
    }
};

// Reads windows from the X server on a connection of its own.
class XGrabber {
public:
    XGrabber() : display_(XOpenDisplay(nullptr))
    {
        // A window that went away must not end the test process.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XGrabber()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    XGrabber(const XGrabber&) = delete;
    XGrabber& operator=(const XGrabber&) = delete;

    bool ok() const { return display_ != nullptr; }

    // The screen over the window's screen rectangle, as a user sees it
    // (menus and other windows included); null when it cannot be read.
    QImage GrabScreen(HWND hwnd)
    {
        RECT rc{};
        if (!display_ || !GetWindowRect(hwnd, &rc))
            return {};
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), rc.left, rc.top,
                                  static_cast<unsigned>(rc.right - rc.left), static_cast<unsigned>(rc.bottom - rc.top),
                                  AllPlanes, ZPixmap);
        if (!image)
            return {};
        QImage out(image->width, image->height, QImage::Format_RGB32);
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                out.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y) | 0xFF000000u));
        XDestroyImage(image);
        return out;
    }

    // RGBA, top row first; empty when the window cannot be read.
    testsupport::Panorama Grab(HWND hwnd, int width, int height)
    {
        QWidget* widget = ulvo::ui::WidgetOf(hwnd);
        if (!display_ || !widget)
            return {};
        XImage* image = XGetImage(display_, static_cast<Window>(widget->winId()), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image)
            return {};
        testsupport::Panorama out{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 4)};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                std::uint8_t* q = &out.pixels[(static_cast<size_t>(y) * width + x) * 4];
                q[0] = static_cast<std::uint8_t>((p & image->red_mask) >> 16);
                q[1] = static_cast<std::uint8_t>((p & image->green_mask) >> 8);
                q[2] = static_cast<std::uint8_t>(p & image->blue_mask);
                q[3] = 255;
            }
        }
        XDestroyImage(image);
        return out;
    }

private:
    Display* display_;
};

// The frame number a test video carries in the front (-z) patch, three
// octal digits: red the high one, green the middle one, blue the low one.
inline Rgb markerColour(int frame) { return {20 + 30 * (frame / 64 % 8), 20 + 30 * (frame / 8 % 8), 20 + 30 * (frame % 8)}; }
inline constexpr double kMarkerDegrees = 8.0;

// Paints the marker disc around the right lens's centre (-z).
inline void paintMarker(int frame, camgen::RGBAImage& image)
{
    const double half = image.height;
    const double radius = kMarkerDegrees / camgen::kLensFieldOfViewDegrees * half;
    const double cx = half + half / 2, cy = half / 2;
    const Rgb colour = markerColour(frame);
    for (int y = 0; y < image.height; ++y)
        for (int x = static_cast<int>(half); x < image.width; ++x)
            if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) < radius * radius)
                paint(&image.pixels[(static_cast<size_t>(y) * image.width + x) * 4], colour);
}

// A camera video of the scene whose frame n carries marker firstMarker + n
// (below 512), at the frame rate given as FFmpeg takes it.
inline bool WriteMarkedVideo(const std::string& path, int width, int height, int frames, int firstMarker,
                             std::string* error, const std::string& frameRate = "30")
{
    camgen::CameraVideoOptions options;
    options.width = width;
    options.height = height;
    options.frameRate = frameRate;
    options.frameCount = frames;
    options.repeatFirstFrame = true;
    options.decorateFrame = [firstMarker](int n, camgen::RGBAImage& image) { paintMarker(firstMarker + n, image); };
    return camgen::writeCameraVideo(path, makeScene(1440, 720), options, error);
}

inline std::string AppFolder() { return WideToUtf8(GetAppDirectory().str()); }

// A window showing the flat view against the scene through the view's
// lookup; the marker is no part of the scene and is left out.
inline double FlatViewPSNR(testsupport::Panorama window, int width, int height)
{
    const ColourLookup pondrija(AppFolder() + "filters/lookup_pondrija.png");
    const testsupport::Panorama expected =
        pondrija.apply(testsupport::Panorama{width, height, makeScene(width, height).pixels});
    if (window.pixels.size() != expected.pixels.size() || !pondrija.ok())
        return 0;
    const double inside = std::cos((kMarkerDegrees + 1.5) * std::numbers::pi / 180.0);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            if (-camgen::directionOfPanoramaPoint((i + 0.5) / width, 1 - (j + 0.5) / height)[2] > inside)
                std::copy_n(&expected.pixels[(static_cast<size_t>(j) * width + i) * 4], 4,
                            &window.pixels[(static_cast<size_t>(j) * width + i) * 4]);
    return testsupport::psnr(window, expected, 8);
}

// The frame number shown at the centre of a picture, or nothing when the
// centre is no marker.
inline std::optional<int> readMarker(const testsupport::Panorama& picture)
{
    if (picture.pixels.empty())
        return std::nullopt;
    Rgb sum{};
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const std::uint8_t* p =
                &picture.pixels[(static_cast<size_t>(picture.height / 2 + dy) * picture.width + picture.width / 2 + dx) * 4];
            for (size_t c = 0; c < 3; ++c)
                sum[c] += p[c];
        }
    int frame = 0;
    for (size_t c = 0; c < 3; ++c) {
        const double value = sum[c] / 25.0;
        const int digit = static_cast<int>(std::lround((value - 20) / 30));
        if (digit < 0 || digit > 7 || std::abs(value - (20 + 30 * digit)) > 12)
            return std::nullopt;
        frame = frame * 8 + digit;
    }
    return frame;
}

} // namespace playertest
