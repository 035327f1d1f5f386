// Playback in real windows (Qt on X11 under Xvfb): generated camera videos
// of the known scene, each frame numbered by a marker in front, are played
// into a toolkit window, and the window's pixels are read back from the X
// server. The views show the scene, follow a resize and a second file;
// pause, seek while paused and resume land on the right frames; the
// player's events reach their windows; the volume reaches the audio output.
//
// The first and second files are slow (5 frames a second) and long: each
// plays on through whatever a test checks while it plays, however loaded
// the machine. The short file is played to its end.

#include "playerwindow.h"

#include "platform/mfc/stringutils.h"
#include "platform/win32/trace.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace playertest;
using testsupport::Panorama;

constexpr int kFrames = 240; // 48 s; its middle frame starts a group of pictures
// Past the first file's markers, and the short file's past the second's.
constexpr int kSecondFileFirstMarker = 256;
constexpr int kShortFileFirstMarker = 480;

// Frames of a video as FFmpeg counts them.
int frameCount(const std::string& path)
{
    return std::atoi(testsupport::runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                             "stream=nb_read_frames -of csv=p=0 " + testsupport::shellQuote(path))
                         .c_str());
}

class Playback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ulvo::ui::EnsureApplication());
        ASSERT_EQ(QApplication::platformName(), "xcb");
        files_ = new testsupport::TempDir("playback");
        std::string error;
        ASSERT_TRUE(WriteMarkedVideo(files_->file("first.mp4"), 768, 384, kFrames, 0, &error, "5")) << error;
        ASSERT_TRUE(WriteMarkedVideo(files_->file("second.mp4"), 512, 256, 200, kSecondFileFirstMarker, &error, "5"))
            << error;
        ASSERT_TRUE(WriteMarkedVideo(files_->file("short.mp4"), 512, 256, 30, kShortFileFirstMarker, &error)) << error;
    }
    static void TearDownTestSuite() { delete files_; }

    void SetUp() override
    {
        ASSERT_TRUE(grabber_.ok());
        ASSERT_TRUE(windows_.Create(640, 320));
        windows_.Connect(player_);
    }

    static std::wstring file(const char* name) { return QString::fromStdString(files_->file(name)).toStdWString(); }

    Panorama grab() { return grabber_.Grab(windows_.media, width_, height_); }
    std::optional<int> marker() { return readMarker(grab()); }
    // Waits for frames drawn after now, then for a marker that passes.
    bool waitForMarker(const std::function<bool(int)>& accept)
    {
        const std::uint64_t drawn = player_.FramesDisplayed();
        return WaitFor([&] {
            if (player_.FramesDisplayed() < drawn + 2)
                return false;
            const std::optional<int> m = marker();
            return m && accept(*m);
        });
    }
    // Waits for n more frames drawn.
    bool drawnAgain(std::uint64_t n)
    {
        const std::uint64_t from = player_.FramesDisplayed();
        return WaitFor([&] { return player_.FramesDisplayed() >= from + n; });
    }
    double flatViewPSNR() { return FlatViewPSNR(grab(), width_, height_); }
    void resize(int width, int height)
    {
        width_ = width;
        height_ = height;
        SetWindowPos(windows_.media, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        player_.Resize(width, height);
    }

    static inline testsupport::TempDir* files_ = nullptr;
    XGrabber grabber_;
    PlayerWindows windows_;
    AudioProbe audio_;
    // Every frame shown, however late, so that a loaded machine still shows
    // the last one; and decoded whole: a late decoder in a hurry skips parts
    // of a frame, which shows colours no frame has.
    AVPlayer player_{AVPlayerOptions{{"--quiet", "--no-video-title-show", "--no-drop-late-frames", "--no-skip-frames",
                                      "--no-avcodec-hurry-up"},
                                     "opengl", AudioProbe::Attach, &audio_}};
    int width_ = 640;
    int height_ = 320;
};

TEST_F(Playback, ViewsShowTheSceneAfterAResizeAndInASecondFile)
{
    ASSERT_TRUE(player_.Open(file("first.mp4")));
    EXPECT_EQ(player_.VideoWidth(), 768u);
    ASSERT_TRUE(waitForMarker([](int n) { return n < kFrames; })) << "no frame of the first file";

    player_.SetViewMode(kViewAllView);
    ASSERT_TRUE(WaitFor([&] { return flatViewPSNR() >= 28; })) << flatViewPSNR();

    resize(480, 240);
    ASSERT_TRUE(WaitFor([&] { return flatViewPSNR() >= 28; })) << "after the resize: " << flatViewPSNR();

    player_.SetViewMode(kViewParalell);
    ASSERT_TRUE(player_.Open(file("second.mp4")));
    EXPECT_EQ(player_.VideoWidth(), 512u);
    ASSERT_TRUE(waitForMarker([](int n) { return n >= kSecondFileFirstMarker; })) << "no frame of the second file";
    player_.SetViewMode(kViewAllView);
    EXPECT_TRUE(WaitFor([&] { return flatViewPSNR() >= 28; })) << "second file: " << flatViewPSNR();
}

TEST_F(Playback, PauseSeekWhilePausedAndResume)
{
    ASSERT_TRUE(player_.Open(file("first.mp4")));
    ASSERT_TRUE(waitForMarker([](int n) { return n >= 3; }));

    player_.Pause();
    ASSERT_TRUE(WaitFor([&] { return !player_.IsPlaying(); }));
    // A frame already on its way may still be shown; then the picture
    // stays, though libVLC keeps drawing it again while paused.
    std::optional<int> paused = marker();
    for (int reads = 0;; ++reads) {
        ASSERT_LT(reads, 50) << "the picture does not settle while paused";
        ASSERT_TRUE(drawnAgain(3)) << "the paused picture is not drawn again";
        const std::optional<int> now = marker();
        if (now && now == paused)
            break;
        paused = now;
    }
    ASSERT_TRUE(drawnAgain(10));
    EXPECT_EQ(marker(), paused) << "the picture moved while paused";

    // Half of the file: its middle frame.
    player_.SetPosition(500);
    ASSERT_TRUE(WaitFor([&] {
        const std::optional<int> m = marker();
        return m && std::abs(*m - kFrames / 2) <= 1;
    })) << "after the seek the window shows frame " << marker().value_or(-1);
    EXPECT_FALSE(player_.IsPlaying());

    player_.Pause();
    EXPECT_TRUE(waitForMarker([](int n) { return n > kFrames / 2 + 3 && n < kFrames; })) << "no progress after resume";
}

// While paused: the position follows a seek, and a step forward past the
// end stops at the end, where libVLC goes (a time beyond it seeks nowhere).
TEST_F(Playback, PositionAndStepForwardWhilePaused)
{
    ASSERT_TRUE(player_.Open(file("first.mp4")));
    ASSERT_TRUE(waitForMarker([](int n) { return n >= 3; }));
    player_.Pause();
    ASSERT_TRUE(WaitFor([&] { return !player_.IsPlaying(); }));

    player_.SetPosition(950);
    ASSERT_TRUE(WaitFor([&] { return std::abs(player_.GetPosition() - 950) <= 20; })) << player_.GetPosition();

    // 5 s on from 95 % is beyond the 48 s of the file.
    ASSERT_GT(player_.GetLength(), 0);
    player_.SeekForward();
    EXPECT_TRUE(WaitFor([&] { return player_.GetPosition() >= 990; })) << player_.GetPosition();
    EXPECT_LE(player_.GetTime(), player_.GetLength());
}

TEST_F(Playback, EventsReachTheirWindowsAndTheVolumeTheAudioOutput)
{
    // The volume while the long second file plays.
    ASSERT_TRUE(player_.Open(file("second.mp4")));
    ASSERT_TRUE(WaitFor([&] { return audio_.buffers > 0; })) << "no audio played";
    // Slider 50 is libVLC's 65.
    player_.SetVolume(50);
    EXPECT_TRUE(WaitFor([&] { return std::abs(audio_.volume - 0.65f) < 0.006f; })) << audio_.volume;
    player_.SetVolume(0);
    EXPECT_TRUE(WaitFor([&] { return audio_.volume == 0.0f; })) << audio_.volume;
    player_.SetVolume(-1);
    EXPECT_EQ(audio_.volume, 0.0f);

    // The short file to its end. The latest frame seen while it plays: the
    // window shows frames in order.
    const std::uint64_t framesBefore = player_.FramesDisplayed();
    ASSERT_TRUE(player_.Open(file("short.mp4")));
    int latestSeen = -1;
    ASSERT_TRUE(WaitFor([&] {
        if (const std::optional<int> m = marker(); m && *m >= kShortFileFirstMarker)
            latestSeen = std::max(latestSeen, *m);
        return windows_.media.endReached > 0;
    })) << "no end";
    EXPECT_GE(windows_.panel.playing, 1);
    EXPECT_GE(windows_.panel.positionChanged, 2);
    EXPECT_EQ(windows_.media.playing + windows_.media.positionChanged, 0);
    EXPECT_EQ(windows_.panel.endReached, 0);
    // The last frame libVLC handed over stays shown; the end event may come
    // before the video thread has drawn it. That frame is the file's last
    // only on a machine that keeps up: libVLC's decoder drops frames late
    // by seconds whatever its options, and may hand over none at all.
    const int frames = frameCount(files_->file("short.mp4"));
    ASSERT_GT(frames, 0);
    const std::uint64_t drawn = player_.FramesDisplayed() - framesBefore;
    if (drawn == 0)
        return;
    EXPECT_TRUE(WaitFor([&] {
        const std::optional<int> m = marker();
        return m && *m >= std::max(latestSeen, kShortFileFirstMarker) && *m < kShortFileFirstMarker + frames;
    })) << marker().value_or(-1) << " after " << drawn << " frames drawn, frame " << latestSeen << " seen";
}

// The player's own threading, for ThreadSanitizer (which sees libVLC's
// threads only through libVLC's frames): a thread of the test plays
// libVLC's video thread, with the frame callbacks in libVLC's order, while
// the UI thread resizes, switches views and changes the callbacks.
TEST_F(Playback, FramesFromAnotherThreadWhileTheWindowChanges)
{
    ASSERT_TRUE(player_.Open(file("first.mp4")));
    ASSERT_TRUE(WaitFor([&] { return player_.FramesDisplayed() > 0; }));
    player_.Stop();
    const std::uint64_t before = player_.FramesDisplayed();
    constexpr int kDrawn = 120;
    std::atomic<bool> done{false};
    std::thread video([&] {
        for (int i = 0; i < kDrawn; ++i) {
            void* planes[1] = {nullptr};
            void* picture = AVPlayer::OnVlcLock(&player_, planes);
            EXPECT_NE(planes[0], nullptr);
            AVPlayer::OnVlcUnlock(&player_, picture, planes);
            AVPlayer::OnVlcDisplay(&player_, picture);
        }
        done = true;
    });
    for (int i = 0; !done && i < 5000; ++i) {
        resize(i % 2 ? 480 : 640, i % 2 ? 240 : 320);
        player_.SetViewMode(i % 4);
        player_.SetPlayingCallback(i % 2 ? onPlaying : nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    video.join();
    EXPECT_EQ(player_.FramesDisplayed(), before + kDrawn);
    // The last size and view: the flat panorama.
    resize(640, 320);
    player_.SetViewMode(kViewAllView);
    // Frames until the X server has the window at its last size.
    EXPECT_TRUE(WaitFor([&] {
        std::thread frame([&] {
            void* planes[1] = {nullptr};
            AVPlayer::OnVlcLock(&player_, planes);
            AVPlayer::OnVlcUnlock(&player_, nullptr, planes);
            AVPlayer::OnVlcDisplay(&player_, nullptr);
        });
        frame.join();
        return flatViewPSNR() >= 28;
    })) << flatViewPSNR();
}

} // namespace
