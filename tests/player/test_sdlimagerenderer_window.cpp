// The photo renderer in a real toolkit window (Qt on X11 under Xvfb), read
// back from the X server: picture files open, follow a resize (the
// renderer's and the toolkit's), a view change and an expose; a picture
// that cannot be decoded leaves the one shown; closing the renderer leaves
// SDL's video to a player that still holds it.

#include "imagepictures.h"
#include "playerwindow.h"

#include "player/sdlimagerenderer.h"

#include "platform/sdl/sdlvideo.h"
#include "platform/win32/trace.h"
#include "support/tempdir.h"

#include <QApplication>
#include <QString>

#include <SDL2/SDL_image.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using imagetest::Rgb;
using imagetest::quadrantColour;

class ImageRendererWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ulvo::ui::EnsureApplication());
        ASSERT_EQ(QApplication::platformName(), "xcb");
        files_ = new testsupport::TempDir("imagerenderer");
        // RGBA PNG (ABGR8888 when loaded), RGB BMP (BGR24) and a palette BMP
        // (INDEX8) of the quadrants; and one turned, to tell them apart.
        const imagetest::Surface quadrants = imagetest::quadrantSurface(64, 48);
        ASSERT_EQ(IMG_SavePNG(quadrants.get(), files_->file("quadrants.png").c_str()), 0);
        const imagetest::Surface turned = imagetest::paintedSurface(
            64, 48, [](double s, double t) { return quadrantColour(s < 0.5, t < 0.5); });
        const imagetest::Surface rgb(SDL_ConvertSurfaceFormat(turned.get(), SDL_PIXELFORMAT_RGB24, 0));
        ASSERT_EQ(SDL_SaveBMP(rgb.get(), files_->file("turned.bmp").c_str()), 0);
        std::ofstream(files_->file("broken.png")) << "not a picture";
    }
    static void TearDownTestSuite() { delete files_; }

    void SetUp() override
    {
        ASSERT_TRUE(grabber_.ok());
        ASSERT_TRUE(windows_.Create(320, 240));
        ASSERT_EQ(renderer_.SetMediaWindow(windows_.media), &renderer_);
    }

    static std::wstring file(const char* name) { return QString::fromStdString(files_->file(name)).toStdWString(); }

    // The window shows the quadrants (turned or not) over the whole width x
    // height, as the X server has it.
    bool showsQuadrants(int width, int height, bool turned)
    {
        const testsupport::Panorama shown = grabber_.Grab(windows_.media, width, height);
        if (shown.pixels.empty())
            return false;
        for (const bool right : {false, true})
            for (const bool bottom : {false, true}) {
                const int x = right ? width * 3 / 4 : width / 4, y = bottom ? height * 3 / 4 : height / 4;
                const std::uint8_t* p = &shown.pixels[(static_cast<size_t>(y) * width + x) * 4];
                if (!imagetest::near({p[0], p[1], p[2]}, quadrantColour(right != turned, bottom != turned), 6))
                    return false;
            }
        return true;
    }
    void resizeMediaWindow(int width, int height)
    {
        SetWindowPos(windows_.media, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    static inline testsupport::TempDir* files_ = nullptr;
    playertest::XGrabber grabber_;
    playertest::PlayerWindows windows_;
    SdlImageRenderer renderer_;
};

TEST_F(ImageRendererWindow, OpenResizeSetModeAndExpose)
{
    EXPECT_EQ(renderer_.SetMediaWindow(reinterpret_cast<HWND>(0x7fff1234)), nullptr);
    EXPECT_EQ(renderer_.GetMediaWindow(), windows_.media.GetHWND());
    EXPECT_EQ(renderer_.GetMode(), ImageDraw::kFlat);

    ASSERT_TRUE(renderer_.Open(file("quadrants.png")));
    EXPECT_TRUE(playertest::WaitFor([&] { return showsQuadrants(320, 240, false); }));
    EXPECT_FALSE(renderer_.Open(file("quadrants.png"))) << "the picture shown again";

    renderer_.SetMode(ImageDraw::kFlatTurned);
    EXPECT_TRUE(playertest::WaitFor([&] { return showsQuadrants(320, 240, true); }));
    renderer_.SetMode(7);
    EXPECT_EQ(renderer_.GetMode(), ImageDraw::kFlatTurned);
    renderer_.SetMode(ImageDraw::kFlat);

    // The renderer told of the new size, then the toolkit alone resizing.
    resizeMediaWindow(400, 200);
    renderer_.Resize(400, 200, 0);
    EXPECT_TRUE(playertest::WaitFor([&] { return showsQuadrants(400, 200, false); }));
    resizeMediaWindow(260, 300);
    EXPECT_TRUE(playertest::WaitFor([&] { return showsQuadrants(260, 300, false); }));

    // Another X client's window covers the picture and goes: the picture
    // comes back, not what covered it.
    {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const Window cover = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 600, 0, 0,
                                                 WhitePixel(display, DefaultScreen(display)));
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, cover, CWOverrideRedirect, &attributes);
        XMapRaised(display, cover);
        XSync(display, False);
        EXPECT_TRUE(playertest::WaitFor([&] { return !showsQuadrants(260, 300, false); })) << "nothing covered it";
        XDestroyWindow(display, cover);
        XCloseDisplay(display);
    }
    EXPECT_TRUE(playertest::WaitFor([&] { return showsQuadrants(260, 300, false); })) << "not drawn after the expose";

    // The disc: upright and unmirrored, black in the corners.
    renderer_.SetMode(ImageDraw::kDisc);
    EXPECT_TRUE(playertest::WaitFor([&] {
        const testsupport::Panorama shown = grabber_.Grab(windows_.media, 260, 300);
        if (shown.pixels.empty())
            return false;
        auto at = [&](int x, int y) {
            const std::uint8_t* p = &shown.pixels[(static_cast<size_t>(y) * 260 + x) * 4];
            return Rgb{p[0], p[1], p[2]};
        };
        return imagetest::near(at(65, 75), quadrantColour(false, false), 6) &&
               imagetest::near(at(195, 75), quadrantColour(true, false), 6) &&
               imagetest::near(at(65, 225), quadrantColour(false, true), 6) &&
               imagetest::near(at(195, 225), quadrantColour(true, true), 6) && at(1, 1) == imagetest::kBlack &&
               at(258, 298) == imagetest::kBlack;
    }));
    renderer_.SetMode(ImageDraw::kFlat);

    // A file that cannot be decoded changes nothing; the next one shows.
    {
        ulvo::ScopedTraceCapture traces;
        EXPECT_FALSE(renderer_.Open(file("broken.png")));
    }
    EXPECT_EQ(renderer_.GetPath(), file("quadrants.png"));
    EXPECT_TRUE(playertest::WaitFor([&] { return showsQuadrants(260, 300, false); }));
    ASSERT_TRUE(renderer_.Open(file("turned.bmp")));
    EXPECT_TRUE(playertest::WaitFor([&] { return showsQuadrants(260, 300, true); }));
    // Back to the first picture.
    ASSERT_TRUE(renderer_.Open(file("quadrants.png")));
    EXPECT_TRUE(playertest::WaitFor([&] { return showsQuadrants(260, 300, false); }));
}

// Closing the renderer (and the renderer failing) leaves SDL's video to a
// player that holds it: the player still draws frames afterwards.
TEST_F(ImageRendererWindow, ClosingLeavesSdlVideoToThePlayer)
{
    playertest::CountingWindow playerMedia;
    ASSERT_TRUE(playerMedia.Create(windows_.top, L"PlayerMedia", WS_CHILD | WS_VISIBLE, 0, 640, 0, 256, 128));
    testsupport::TempDir folder("imagerenderer-player");
    camgen::CameraVideoOptions options;
    options.width = 256;
    options.height = 128;
    options.frameCount = 30;
    options.audio = false;
    options.repeatFirstFrame = true;
    std::string error;
    ASSERT_TRUE(camgen::writeCameraVideo(folder.file("clip.mp4"), playertest::makeScene(512, 256), options, &error))
        << error;

    const int usersBefore = ulvo::sdl::SdlVideoUsers();
    // Late frames are shown, not dropped: a loaded machine still sees frames.
    AVPlayer player(AVPlayerOptions{{"--quiet", "--no-audio", "--no-drop-late-frames", "--no-skip-frames"}, "opengl", nullptr, nullptr});
    ASSERT_TRUE(player.SetMediaWindow(playerMedia));
    ASSERT_TRUE(player.Init());
    ASSERT_TRUE(renderer_.Open(file("quadrants.png")));
    EXPECT_EQ(ulvo::sdl::SdlVideoUsers(), usersBefore + 2);
    renderer_.Close();
    renderer_.Close();
    EXPECT_EQ(ulvo::sdl::SdlVideoUsers(), usersBefore + 1);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);

    ASSERT_TRUE(player.Open(QString::fromStdString(folder.file("clip.mp4")).toStdWString()));
    EXPECT_TRUE(playertest::WaitFor([&] { return player.FramesDisplayed() > 2; })) << "the player draws no more";

    // After Close the same picture opens again.
    ASSERT_TRUE(renderer_.Open(file("quadrants.png")));
    EXPECT_TRUE(playertest::WaitFor([&] { return showsQuadrants(320, 240, false); }));
    player.Release();
}

// A renderer closed only after its window went (as a late destructor does)
// and one that cannot make its window fail quietly and hold nothing.
TEST_F(ImageRendererWindow, WindowGoneFirstAndNoWindow)
{
    const int usersBefore = ulvo::sdl::SdlVideoUsers();
    ASSERT_TRUE(renderer_.Open(file("quadrants.png")));
    DestroyWindow(windows_.top.GetHWND());
    ulvo::ui::ProcessEvents();
    renderer_.Close();
    EXPECT_EQ(ulvo::sdl::SdlVideoUsers(), usersBefore);

    SdlImageRenderer unset;
    EXPECT_FALSE(unset.Open(file("quadrants.png")));
    EXPECT_EQ(ulvo::sdl::SdlVideoUsers(), usersBefore);
}

} // namespace
