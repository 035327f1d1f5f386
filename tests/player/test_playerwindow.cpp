// The player window in a real X session (Qt on X11 under Xvfb): it plays a
// generated camera video of a known scene from its folder's playlist, its
// media area shows the stitched picture (read back from the X server), the
// next button's message plays the folder's second video, the end leaves a
// play button that works, and a switch to full screen keeps a paused video
// paused. A pause holds however far libVLC has got, and the panel shows
// what the player does. The media window's seek and volume messages reach
// the engine, and a file that cannot be opened leaves the playing video
// playing. Pictures of the window and of its open view menu are written to
// the test folder.
//
// The videos are slow (5 frames a second) and long: each plays on through
// whatever a test checks while it plays, however loaded the machine. A test
// that needs an end seeks close to it.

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

constexpr const char* kFrameRate = "5";
constexpr int kFrames = 256; // 51 s
constexpr const char* kFirstLength = "00:00:51";
// The second file's markers follow the first's, up to the last a marker holds.
constexpr int kSecondFileFirstMarker = kFrames;
constexpr int kSecondFrames = 250; // 50 s
constexpr int kLongFrames = 500; // 100 s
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
        ASSERT_TRUE(WriteMarkedVideo(files_->file("first.mp4"), 768, 384, kFrames, 0, &error, kFrameRate)) << error;
        ASSERT_TRUE(WriteMarkedVideo(files_->file("second.mp4"), 512, 256, kSecondFrames, kSecondFileFirstMarker, &error,
                                     kFrameRate))
            << error;
        testsupport::writeFile(files_->path() / "photo.jpg", "not a video");
        // In a folder of its own: it plays all through a test.
        others_ = new testsupport::TempDir("playerwindow-long");
        ASSERT_TRUE(WriteMarkedVideo(others_->file("long.mp4"), 512, 256, kLongFrames, 0, &error, kFrameRate)) << error;
    }
    static void TearDownTestSuite()
    {
        delete files_;
        delete others_;
    }

    static std::wstring file(const char* name) { return Wide(files_->file(name)); }

    Panorama grab() { return grabber_.Grab(player_.GetMediaWnd().GetHWND(), kMediaWidth, kMediaHeight); }
    // At the centre of the media window, whatever its size.
    std::optional<int> marker()
    {
        const HWND media = player_.GetMediaWnd().GetHWND();
        RECT rc{};
        if (!GetClientRect(media, &rc))
            return std::nullopt;
        return readMarker(grabber_.Grab(media, rc.right, rc.bottom));
    }
    double flatViewPSNR() { return FlatViewPSNR(grab(), kMediaWidth, kMediaHeight); }
    bool shows(const wchar_t* name) { return player_.GetPlayPanel().GetPaintManager().FindControl(name)->IsVisible(); }
    // libVLC's own state, read from the media player the engine made last;
    // only while the engine has it open.
    libvlc_state_t libvlcState()
    {
        return player_.GetMediaWnd().GetPlayer().IsOpen() ? libvlc_media_player_get_state(mediaPlayer_)
                                                            : libvlc_Stopped;
    }
    // Time for libVLC to take a resume asked before, which would show as
    // its state. libVLC gives no sign of having taken a request: it sets a
    // seek's position and time on the caller's thread, and does not always
    // draw a paused picture again.
    static void letLibVlcTakeRequests() { WaitFor([] { return false; }, 1000); }
    // Paused by libVLC's state; frames going on tell a pause it missed.
    bool pausedOrGoingOn()
    {
        const int from = marker().value_or(0);
        return WaitFor([&] {
            const auto m = marker();
            return libvlcState() == libvlc_Paused || (m && *m >= from + 5);
        });
    }

    static AVPlayerOptions options()
    {
        AVPlayerOptions o;
        // Frames decoded whole, so that their markers read true: a late
        // decoder in a hurry skips parts of a frame.
        o.vlcArguments = {"--quiet", "--no-video-title-show", "--aout=adummy", "--no-avcodec-hurry-up"};
        o.onMediaPlayerCreated = [](libvlc_media_player_t* mediaPlayer, void*) { mediaPlayer_ = mediaPlayer; };
        return o;
    }
    static inline libvlc_media_player_t* mediaPlayer_ = nullptr;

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
        return Narrow(t).find(std::string(" / ") + kFirstLength) != std::string::npos;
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
    SendMessage(hwnd, WM_PLAYER_NEXT_FILE, 0, 0);
    EXPECT_EQ(Narrow(player_.GetTitle().GetTitlePath()), files_->file("second.mp4"));

    // The end, close after a seek, stops it and leaves the play button,
    // which plays it again.
    CMediaWnd& media = player_.GetMediaWnd();
    PostMessage(media.GetHWND(), WM_PLAYER_SEEK, 990, 0);
    ASSERT_TRUE(WaitFor([&] { return !media.GetPlayer().IsOpen() && shows(L"btnPause"); })) << "no end";
    clickControl(player_.GetPlayPanel(), L"btnPause");
    ASSERT_TRUE(WaitFor([&] { return media.IsPlaying(); })) << "the play button did nothing after the end";
    // A late end message of an earlier playback leaves this one alone.
    SendMessage(media.GetHWND(), WM_PLAYER_END_REACHED, 0, static_cast<LPARAM>(media.GetPlaybackSerial() - 1));
    EXPECT_TRUE(media.GetPlayer().IsOpen());
    EXPECT_TRUE(shows(L"btnPlay"));

    // Paused, then full screen: still paused, and the panel says so. (The
    // last frame before the end stays shown until the replay's first.)
    ASSERT_TRUE(WaitFor([&] {
        const auto m = marker();
        return m && *m >= kSecondFileFirstMarker + 3 && *m < kSecondFileFirstMarker + 200;
    }));
    ASSERT_TRUE(shows(L"btnPlay")) << "the video no longer plays";
    clickControl(player_.GetPlayPanel(), L"btnPlay");
    ASSERT_TRUE(WaitFor([&] { return !media.IsPlaying(); }));
    EXPECT_TRUE(shows(L"btnPause"));
    SetWindowPos(hwnd, nullptr, 0, 0, 800, 500, SWP_NOZORDER);
    player_.LayoutFullScreen(true);
    letLibVlcTakeRequests();
    EXPECT_EQ(libvlcState(), libvlc_Paused) << "the switch to full screen started the paused video";
    EXPECT_TRUE(shows(L"btnPause"));
    player_.LayoutFullScreen(false);
    letLibVlcTakeRequests();
    EXPECT_EQ(libvlcState(), libvlc_Paused);
}

// Opens a player window of the test's size at the top left.
HWND createPlayerWindow(VideoPlayerWnd& player)
{
    const HWND hwnd = player.Create(nullptr, L"Player", WS_POPUP, 0, 60, 40, kMediaWidth, 30 + kMediaHeight + 48);
    if (hwnd)
        player.ShowWindow(true, true);
    return hwnd;
}

// A pause holds however far libVLC has got when it comes: while libVLC
// still opens the file, and when a switch to full screen follows before
// libVLC has taken it. The play button then plays on.
TEST_F(PlayerWindowTest, APauseHoldsHoweverFarLibVLCHasGot)
{
    ASSERT_TRUE(grabber_.ok());
    ASSERT_NE(createPlayerWindow(player_), nullptr);
    CMediaWnd& media = player_.GetMediaWnd();
    const std::wstring video = Wide(others_->file("long.mp4"));
    const auto playsOnFrom = [&](int frame) {
        EXPECT_TRUE(shows(L"btnPause"));
        clickControl(player_.GetPlayPanel(), L"btnPause");
        EXPECT_TRUE(WaitFor([&] { const auto m = marker(); return m && *m > frame + 2; })) << marker().value_or(-1);
        EXPECT_TRUE(shows(L"btnPlay"));
    };

    {
        SCOPED_TRACE("clicked while the file opens");
        ASSERT_TRUE(player_.PlayVideo(video.c_str()));
        clickControl(player_.GetPlayPanel(), L"btnPlay");
        ASSERT_TRUE(pausedOrGoingOn());
        EXPECT_EQ(libvlcState(), libvlc_Paused) << "frame " << marker().value_or(-1);
        ASSERT_NO_FATAL_FAILURE(playsOnFrom(marker().value_or(0)));
    }
    {
        SCOPED_TRACE("by the host, then full screen at once");
        ASSERT_TRUE(player_.PlayVideo(video.c_str()));
        ASSERT_TRUE(WaitFor([&] { return media.IsPlaying(); }));
        player_.SetPlaying(false);
        player_.LayoutFullScreen(true);
        player_.LayoutFullScreen(false);
        ASSERT_TRUE(pausedOrGoingOn());
        letLibVlcTakeRequests();
        EXPECT_EQ(libvlcState(), libvlc_Paused) << "frame " << marker().value_or(-1);
        EXPECT_FALSE(media.IsPlaying());
        ASSERT_NO_FATAL_FAILURE(playsOnFrom(marker().value_or(0)));
    }
}

// The media window takes an end (and stops) just before the host opens a
// video: the panel, told of the end later, still shows the new video
// playing.
TEST_F(PlayerWindowTest, AnEndBeforeTheNextVideoLeavesItShownPlaying)
{
    ASSERT_TRUE(grabber_.ok());
    ASSERT_NE(createPlayerWindow(player_), nullptr);
    CMediaWnd& media = player_.GetMediaWnd();
    const std::wstring video = Wide(others_->file("long.mp4"));
    ASSERT_TRUE(player_.PlayVideo(video.c_str()));
    ASSERT_TRUE(WaitFor([&] { const auto m = marker(); return m && *m >= 3; }));

    SendMessage(media.GetHWND(), WM_PLAYER_END_REACHED, 0, static_cast<LPARAM>(media.GetPlaybackSerial()));
    ASSERT_FALSE(media.GetPlayer().IsOpen());
    ASSERT_TRUE(player_.PlayVideo(video.c_str()));
    // Frames of the new playback: whatever was posted before has arrived.
    ASSERT_TRUE(WaitFor([&] { return media.IsPlaying() && marker().has_value(); }));
    ulvo::ui::ProcessEvents();
    EXPECT_TRUE(shows(L"btnPlay")) << "the panel shows the playing video stopped";
}

// Play with nothing to play (nothing opened yet, or a file gone since it
// ended): the panel keeps its play button.
TEST_F(PlayerWindowTest, APlayWithNothingToPlayLeavesThePlayButton)
{
    testsupport::TempDir folder("playerwindow-gone");
    std::filesystem::copy_file(files_->file("second.mp4"), folder.path() / "a.mp4");
    ASSERT_NE(createPlayerWindow(player_), nullptr);
    CMediaWnd& media = player_.GetMediaWnd();

    player_.SetPlaying(true);
    EXPECT_TRUE(shows(L"btnPause")) << "asked by the host before any video";
    clickControl(player_.GetPlayPanel(), L"btnPause");
    ulvo::ui::ProcessEvents();
    EXPECT_TRUE(shows(L"btnPause")) << "clicked before any video";

    ASSERT_TRUE(player_.PlayVideo(Wide(folder.file("a.mp4")).c_str()));
    // libVLC drops a seek asked before it has opened the file.
    ASSERT_TRUE(WaitFor([&] { return media.IsPlaying(); }));
    PostMessage(media.GetHWND(), WM_PLAYER_SEEK, 990, 0);
    ASSERT_TRUE(WaitFor([&] { return !media.GetPlayer().IsOpen() && shows(L"btnPause"); })) << "no end";
    std::filesystem::remove(folder.path() / "a.mp4");
    clickControl(player_.GetPlayPanel(), L"btnPause");
    ulvo::ui::ProcessEvents();
    EXPECT_TRUE(shows(L"btnPause")) << "clicked once the file was gone";
    EXPECT_FALSE(media.GetPlayer().IsOpen());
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
