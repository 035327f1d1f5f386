// The player window in a real X session (Qt on X11 under Xvfb): it plays a
// generated camera video of a known scene from its folder's playlist, its
// media area shows the stitched picture (read back from the X server), the
// next button's message plays the folder's second video, the end leaves a
// play button that works, and a switch to full screen keeps a paused video
// paused. The media window's seek and volume messages reach the engine,
// and a file that cannot be opened leaves the playing video playing.
// Pictures of the window and of its open view menu are written to the
// test folder.

// Qt's headers before X11's macros.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include "windowdriver.h"

#include "platform/mfc/stringutils.h"
#include "player/videoplayerwnd.h"
#include "support/tempdir.h"

#include "playerwindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace playertest;
using namespace DuiLib;
using testsupport::Panorama;

constexpr int kFrames = 90; // 3 s at 30 fps
constexpr int kSecondFileFirstMarker = 128;
constexpr int kLongFrames = 300;
constexpr int kMediaWidth = 640;
constexpr int kMediaHeight = 320;

void chooseView(VideoPlayerWnd& player, const wchar_t* entry)
{
    PostMessage(player.GetPlayPanel().GetHWND(), WM_MENU_ITEM_CLICK, reinterpret_cast<WPARAM>(new CDuiString(entry)), 0);
}

class PlayerWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(StartOnXWithProgramSkin());
        files_ = new testsupport::TempDir("playerwindow");
        std::string error;
        ASSERT_TRUE(WriteMarkedVideo(files_->file("first.mp4"), 768, 384, kFrames, 0, &error)) << error;
        ASSERT_TRUE(WriteMarkedVideo(files_->file("second.mp4"), 512, 256, kFrames, kSecondFileFirstMarker, &error))
            << error;
        testsupport::writeFile(files_->path() / "photo.jpg", "not a video");
        // 10 s, in a folder of its own: it plays all through a test.
        others_ = new testsupport::TempDir("playerwindow-long");
        ASSERT_TRUE(WriteMarkedVideo(others_->file("long.mp4"), 512, 256, kLongFrames, 0, &error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete files_;
        delete others_;
    }

    static std::wstring file(const char* name) { return Wide(files_->file(name)); }

    Panorama grab() { return grabber_.Grab(player_.GetMediaWnd().GetHWND(), kMediaWidth, kMediaHeight); }
    std::optional<int> marker() { return readMarker(grab()); }
    double flatViewPSNR() { return FlatViewPSNR(grab(), kMediaWidth, kMediaHeight); }
    bool shows(const wchar_t* name) { return player_.GetPlayPanel().GetPaintManager().FindControl(name)->IsVisible(); }

    static AVPlayerOptions options()
    {
        AVPlayerOptions o;
        // Frames decoded whole, so that their markers read true: a late
        // decoder in a hurry skips parts of a frame.
        o.vlcArguments = {"--quiet", "--no-video-title-show", "--aout=adummy", "--no-avcodec-hurry-up"};
        return o;
    }

    static inline testsupport::TempDir* files_ = nullptr;
    static inline testsupport::TempDir* others_ = nullptr;
    XGrabber grabber_;
    VideoPlayerWnd player_{options()};
};

TEST_F(PlayerWindowTest, PlaysTheFolderStepsToTheNextAndKeepsAPauseThroughFullScreen)
{
    ASSERT_TRUE(grabber_.ok());
    // Title 30 + media 320 + panel.
    const int panelHeight = 48;
    const HWND hwnd = player_.Create(nullptr, L"Player", WS_POPUP, 0, 60, 40, kMediaWidth, 30 + kMediaHeight + panelHeight);
    ASSERT_NE(hwnd, nullptr);
    player_.ShowWindow(true, true);
    const RECT mediaRect = player_.GetMediaRect();
    const RECT expectedMedia{0, 30, kMediaWidth, 30 + kMediaHeight};
    ASSERT_TRUE(EqualRect(&mediaRect, &expectedMedia));

    // A missing file opens nothing and changes nothing.
    EXPECT_FALSE(player_.PlayVideo(file("missing.mp4").c_str()));
    EXPECT_EQ(Narrow(player_.GetTitle().GetTitlePath()), "");

    player_.SetPlaylist(CString(file("first.mp4")));
    ASSERT_EQ(player_.GetMediaWnd().GetPlaylist().GetNames().size(), 2u) << "the photo is no part of the playlist";
    ASSERT_TRUE(player_.PlayVideo(file("first.mp4").c_str()));
    EXPECT_EQ(Narrow(player_.GetTitle().GetTitlePath()), files_->file("first.mp4"));
    EXPECT_TRUE(shows(L"btnPlay"));
    ASSERT_TRUE(WaitFor([&] { const auto m = marker(); return m && *m < kFrames; })) << "no frame of the first file";

    // The panorama view through the panel's menu message: the stitched scene.
    chooseView(player_, L"menuElementOverAllView");
    ASSERT_TRUE(WaitFor([&] { return flatViewPSNR() >= 28; })) << flatViewPSNR();
    // The time text follows the playback.
    ASSERT_TRUE(WaitFor([&] {
        const CDuiString t = player_.GetPlayPanel().GetPaintManager().FindControl(L"labelPlayTime")->GetText();
        return Narrow(t).find(" / 00:00:03") != std::string::npos;
    })) << Narrow(player_.GetPlayPanel().GetPaintManager().FindControl(L"labelPlayTime")->GetText());

    const QImage window = grabber_.GrabScreen(hwnd);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window.save(QString::fromStdString(pictureFolder() + "/player_window.png")));

    // The view menu, opened by its button, over the window.
    clickControl(player_.GetPlayPanel(), L"btnVideoViewOption");
    const HWND menu = player_.GetPlayPanel().GetMenuWindow();
    ASSERT_NE(menu, nullptr);
    WaitFor([] { return false; }, 300);
    const QImage withMenu = grabber_.GrabScreen(hwnd);
    EXPECT_TRUE(withMenu.save(QString::fromStdString(pictureFolder() + "/player_view_menu.png")));
    DestroyWindow(menu);

    // Next: the folder's second video, named by the title.
    chooseView(player_, L"menuElementParalell");
    PostMessage(hwnd, WM_PLAYER_NEXT_FILE, 0, 0);
    ASSERT_TRUE(WaitFor([&] { const auto m = marker(); return m && *m >= kSecondFileFirstMarker; }))
        << "no frame of the second file";
    EXPECT_EQ(Narrow(player_.GetTitle().GetTitlePath()), files_->file("second.mp4"));
    // At the end of the list: nothing changes.
    PostMessage(hwnd, WM_PLAYER_NEXT_FILE, 0, 0);
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(Narrow(player_.GetTitle().GetTitlePath()), files_->file("second.mp4"));

    // The end stops it and leaves the play button, which plays it again.
    CMediaWnd& media = player_.GetMediaWnd();
    ASSERT_TRUE(WaitFor([&] { return !media.GetPlayer().IsOpen() && shows(L"btnPause"); }, 15000)) << "no end";
    clickControl(player_.GetPlayPanel(), L"btnPause");
    ASSERT_TRUE(WaitFor([&] { return media.IsPlaying(); })) << "the play button did nothing after the end";
    // A late end message of an earlier playback leaves this one alone.
    PostMessage(media.GetHWND(), WM_PLAYER_END_REACHED, 0, static_cast<LPARAM>(media.GetPlaybackSerial() - 1));
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(media.GetPlayer().IsOpen());

    // Paused, then full screen: still paused, and the panel says so.
    ASSERT_TRUE(WaitFor([&] { const auto m = marker(); return m && *m >= kSecondFileFirstMarker + 3; }));
    clickControl(player_.GetPlayPanel(), L"btnPlay");
    ASSERT_TRUE(WaitFor([&] { return !media.IsPlaying(); }));
    EXPECT_TRUE(shows(L"btnPause"));
    SetWindowPos(hwnd, nullptr, 0, 0, 800, 500, SWP_NOZORDER);
    player_.LayoutFullScreen(true);
    WaitFor([] { return false; }, 1000);
    EXPECT_FALSE(media.IsPlaying()) << "the switch to full screen started the paused video";
    EXPECT_TRUE(shows(L"btnPause"));
    player_.LayoutFullScreen(false);
    WaitFor([] { return false; }, 500);
    EXPECT_FALSE(media.IsPlaying());
}

// Opens a player window of the test's size at the top left.
HWND createPlayerWindow(VideoPlayerWnd& player)
{
    const HWND hwnd = player.Create(nullptr, L"Player", WS_POPUP, 0, 60, 40, kMediaWidth, 30 + kMediaHeight + 48);
    if (hwnd)
        player.ShowWindow(true, true);
    return hwnd;
}

// The media window's seek and volume messages, as the panel's slider and
// the volume popup post them, reach the engine: the paused video's
// position moves to the seek's and the audio output gets the volume.
TEST_F(PlayerWindowTest, TheMediaWindowSeeksAndSetsTheVolume)
{
    ASSERT_TRUE(grabber_.ok());
    AudioProbe audio;
    AVPlayerOptions withAudio = options();
    withAudio.vlcArguments = {"--quiet", "--no-video-title-show", "--no-avcodec-hurry-up"};
    withAudio.onMediaPlayerCreated = AudioProbe::Attach;
    withAudio.onMediaPlayerCreatedUser = &audio;
    VideoPlayerWnd player(withAudio);
    ASSERT_NE(createPlayerWindow(player), nullptr);
    CMediaWnd& media = player.GetMediaWnd();
    const auto shown = [&] { return readMarker(grabber_.Grab(media.GetHWND(), kMediaWidth, kMediaHeight)); };

    ASSERT_TRUE(player.PlayVideo(Wide(others_->file("long.mp4")).c_str()));
    ASSERT_TRUE(WaitFor([&] { return audio.buffers > 0; })) << "no audio played";
    // Slider 50 is libVLC's 65.
    PostMessage(media.GetHWND(), WM_PLAYER_SET_VOLUME, 50, 0);
    EXPECT_TRUE(WaitFor([&] { return std::abs(audio.volume - 0.65f) < 0.006f; })) << audio.volume;

    ASSERT_TRUE(WaitFor([&] { const auto m = shown(); return m && *m >= 3; }));
    player.SetPlaying(false);
    ASSERT_TRUE(WaitFor([&] { return !media.IsPlaying(); }));
    PostMessage(media.GetHWND(), WM_PLAYER_SEEK, 500, 0);
    EXPECT_TRUE(WaitFor([&] { return std::abs(media.GetPosition() - 500) <= 20; })) << media.GetPosition();
    EXPECT_FALSE(media.IsPlaying());
}

// A file that cannot be opened, asked for directly or as the playlist's
// next, leaves the video that plays playing, and the panel and the title
// as they were.
TEST_F(PlayerWindowTest, AFileThatCannotBeOpenedLeavesTheVideoPlaying)
{
    ASSERT_TRUE(grabber_.ok());
    testsupport::TempDir folder("playerwindow-broken");
    std::filesystem::copy_file(others_->file("long.mp4"), folder.path() / "a.mp4");
    testsupport::writeFile(folder.path() / "b.mp4", std::string(4096, '\x5a'));
    const HWND hwnd = createPlayerWindow(player_);
    ASSERT_NE(hwnd, nullptr);
    CMediaWnd& media = player_.GetMediaWnd();
    player_.SetPlaylist(CString(Wide(folder.file("a.mp4"))));
    ASSERT_EQ(media.GetPlaylist().GetNames().size(), 2u);
    ASSERT_TRUE(player_.PlayVideo(Wide(folder.file("a.mp4")).c_str()));
    ASSERT_TRUE(WaitFor([&] { const auto m = marker(); return m && *m >= 3; }));

    const auto playsOn = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(media.GetPlayer().IsOpen());
        EXPECT_TRUE(player_.IsPlaying());
        EXPECT_TRUE(shows(L"btnPlay")) << "the panel no longer shows a playing video";
        EXPECT_EQ(Narrow(player_.GetTitle().GetTitlePath()), folder.file("a.mp4"));
        const int before = marker().value_or(-1);
        EXPECT_TRUE(WaitFor([&] { const auto m = marker(); return m && *m > before + 2 && *m < kLongFrames; }))
            << "the video stopped at frame " << before;
    };
    EXPECT_FALSE(player_.PlayVideo(Wide(folder.file("b.mp4")).c_str()));
    playsOn("opened directly");
    PostMessage(hwnd, WM_PLAYER_NEXT_FILE, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return media.GetPlaylist().GetIndex() == 1; }));
    playsOn("the playlist's next");
}

} // namespace
