// What the player does when it cannot play: one table of causes, each run
// in a process of its own with its own display setting. Each must give a
// false Open, a trace naming the cause, nothing playing, and no crash.

#include "player/avplayer.h"
#include "playerwindow.h"

#include "platform/win32/trace.h"
#include "support/memory.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace {

struct Row {
    const char* name;
    const char* environment; // for the row's process
    const char* file;        // made by the parent in its folder
    const char* renderDriver;
    const char* trace;       // part of what the row must trace
};

const Row kRows[] = {
    {"missing file", "QT_QPA_PLATFORM=xcb", "missing.mp4", "opengl", "cannot be read or has no video"},
    {"garbage file", "QT_QPA_PLATFORM=xcb", "garbage.mp4", "opengl", "cannot be read or has no video"},
    {"audio-only file", "QT_QPA_PLATFORM=xcb", "audio.mp4", "opengl", "cannot be read or has no video"},
    {"no X server", "QT_QPA_PLATFORM=offscreen DISPLAY=", "video.mp4", "opengl", "SDL video cannot start"},
    {"offscreen Qt", "QT_QPA_PLATFORM=offscreen", "video.mp4", "opengl", "not on X11"},
    {"renderer of OpenGL ES", "QT_QPA_PLATFORM=xcb", "video.mp4", "opengles2", "not desktop OpenGL 3.0"},
    {"renderer driver missing", "QT_QPA_PLATFORM=xcb", "video.mp4", "vulkan-or-none", "has no driver"},
};

std::string selfPath()
{
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// One row, in its own process (started by the table below).
TEST(FailureRow, Run)
{
    const char* rowIndex = std::getenv("ULVO_PLAYER_FAILURE_ROW");
    if (!rowIndex)
        GTEST_SKIP() << "runs inside PlayerFailures";
    const Row& row = kRows[std::atoi(rowIndex)];
    if (std::getenv("DISPLAY") && !*std::getenv("DISPLAY"))
        unsetenv("DISPLAY");
    ASSERT_TRUE(ulvo::ui::EnsureApplication());
    playertest::PlayerWindows windows;
    ASSERT_TRUE(windows.Create(320, 160));
    AVPlayer player(AVPlayerOptions{{"--quiet"}, row.renderDriver, nullptr, nullptr});
    windows.Connect(player);
    ulvo::ScopedTraceCapture traces;
    const std::string path = std::string(std::getenv("ULVO_PLAYER_FAILURE_FOLDER")) + "/" + row.file;
    EXPECT_FALSE(player.Open(QString::fromStdString(path).toStdWString()));
    EXPECT_TRUE(traces.contains(row.trace)) << traces.text();
    EXPECT_FALSE(player.IsOpen());
    playertest::WaitFor([] { return false; }, 300);
    EXPECT_EQ(player.FramesDisplayed(), 0u);
    // A second attempt fails alike.
    EXPECT_FALSE(player.Open(QString::fromStdString(path).toStdWString()));
}

TEST(PlayerFailures, EachCauseGivesAFalseOpenATraceAndNoCrash)
{
    if (std::getenv("ULVO_PLAYER_FAILURE_ROW"))
        GTEST_SKIP();
    testsupport::TempDir folder("player-failures");
    std::ofstream(folder.file("garbage.mp4"), std::ios::binary) << std::string(4096, '\x5a') << "not a video";
    ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac " +
                                    testsupport::shellQuote(folder.file("audio.mp4"))), 0);
    ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i testsrc=size=128x64:rate=30:duration=1 "
                                    "-pix_fmt yuv420p " + testsupport::shellQuote(folder.file("video.mp4"))), 0);
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        SCOPED_TRACE(row.name);
        std::string output;
        const int status = testsupport::runShell(
            "env " + std::string(row.environment) + " ULVO_PLAYER_FAILURE_ROW=" + std::to_string(i) +
                " ULVO_PLAYER_FAILURE_FOLDER=" + testsupport::shellQuote(folder.path().string()) + " " +
                testsupport::shellQuote(selfPath()) + " --gtest_filter=FailureRow.Run 2>&1",
            &output);
        EXPECT_EQ(status, 0) << row.name << ": " << output.substr(output.size() > 6000 ? output.size() - 6000 : 0);
    }
}

// The media window goes first (its toolkit window and X window destroyed
// while a video plays), then the player is released: no crash, no X error
// ending the process (no X error handler of the tests is installed here).
// The video is long: it still plays then, however loaded the machine.
TEST(PlayerFailures, MediaWindowDestroyedBeforeThePlayer)
{
    if (std::getenv("ULVO_PLAYER_FAILURE_ROW"))
        GTEST_SKIP();
    ASSERT_TRUE(ulvo::ui::EnsureApplication());
    testsupport::TempDir folder("player-window-gone");
    ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i testsrc=size=256x128:rate=2:duration=600 "
                                    "-pix_fmt yuv420p " + testsupport::shellQuote(folder.file("video.mp4"))), 0);
    auto windows = std::make_unique<playertest::PlayerWindows>();
    ASSERT_TRUE(windows->Create(320, 160));
    AVPlayer player(AVPlayerOptions{{"--quiet"}, "opengl", nullptr, nullptr});
    windows->Connect(player);
    ASSERT_TRUE(player.Open(QString::fromStdString(folder.file("video.mp4")).toStdWString()));
    ASSERT_TRUE(playertest::WaitFor([&] { return player.FramesDisplayed() > 3; }));
    ASSERT_TRUE(player.IsPlaying());
    windows.reset();
    playertest::WaitFor([] { return false; }, 300);
    player.Release();
    EXPECT_FALSE(player.IsOpen());
}

// An MPEG-4 video whose sample entry and track header claim width x height
// (libVLC takes the size from there); the coded pictures keep their own.
std::string claimingSize(std::string mp4, std::uint16_t width, std::uint16_t height)
{
    const size_t entry = mp4.find("mp4v");
    const size_t header = mp4.find("tkhd");
    if (entry == std::string::npos || header == std::string::npos || header < 4)
        return {};
    // Sample entry: reserved, data reference, pre-defined fields, then the size.
    mp4.replace(entry + 28, 4, {char(width >> 8), char(width), char(height >> 8), char(height)});
    // Track header: its last eight bytes, 16.16 fixed point.
    std::uint32_t size = 0;
    for (size_t i = header - 4; i < header; ++i)
        size = size << 8 | static_cast<unsigned char>(mp4[i]);
    const size_t end = header - 4 + size;
    mp4.replace(end - 8, 8, {char(width >> 8), char(width), 0, 0, char(height >> 8), char(height), 0, 0});
    return mp4;
}

std::string makeVideo(const testsupport::TempDir& folder, const std::string& name, const std::string& source)
{
    const std::string path = folder.file(name);
    if (testsupport::runShell("ffmpeg -v error -y -f lavfi -i " + source + " -c:v mpeg4 " +
                              testsupport::shellQuote(path)) != 0)
        return {};
    return testsupport::readFile(path);
}

// Frames beyond what the player takes, whether the file declares them or
// only libVLC's decoder finds them: no frame buffer of their size, a trace,
// and the failure reported; a video that plays is left playing by a file
// that does not open (a long one, which plays on through the check however
// loaded the machine).
TEST(PlayerFailures, FramesBeyondTheBudget)
{
    if (std::getenv("ULVO_PLAYER_FAILURE_ROW"))
        GTEST_SKIP();
    ASSERT_TRUE(ulvo::ui::EnsureApplication());
    testsupport::TempDir folder("player-budget");
    const std::string small = makeVideo(folder, "small.mp4", "testsrc=size=128x64:rate=30:duration=0.5");
    ASSERT_FALSE(small.empty());
    // 9 KB that claim 16384 x 16384 (a frame of those is 1 GiB).
    const std::string declared = claimingSize(small, 16384, 16384);
    ASSERT_FALSE(declared.empty());
    testsupport::writeFile(folder.path() / "declared.mp4", declared);
    // Claims 128 x 64; its pictures are 4608 x 2304.
    const std::string decoded =
        claimingSize(makeVideo(folder, "big.mp4", "color=c=red:size=4608x2304:rate=30:duration=0.2"), 128, 64);
    ASSERT_FALSE(decoded.empty());
    testsupport::writeFile(folder.path() / "decoded.mp4", decoded);
    ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i testsrc=size=256x128:rate=2:duration=600 "
                                    "-pix_fmt yuv420p " + testsupport::shellQuote(folder.file("playing.mp4"))), 0);
    const auto wide = [&](const char* name) { return QString::fromStdString(folder.file(name)).toStdWString(); };

    playertest::PlayerWindows windows;
    ASSERT_TRUE(windows.Create(320, 160));
    AVPlayer player(AVPlayerOptions{{"--quiet", "--aout=adummy"}, "opengl", nullptr, nullptr});
    windows.Connect(player);
    ASSERT_TRUE(player.Open(wide("playing.mp4")));
    ASSERT_TRUE(playertest::WaitFor([&] { return player.FramesDisplayed() > 3; }));

    ulvo::ScopedTraceCapture traces;
    const long peakBefore = testsupport::peakResidentMiB();
    EXPECT_FALSE(player.Open(wide("declared.mp4")));
    EXPECT_TRUE(traces.contains("16384 x 16384 is more than the player shows")) << traces.text();
    EXPECT_LT(testsupport::peakResidentMiB() - peakBefore, 200);
    // The video that played goes on.
    EXPECT_TRUE(player.IsOpen());
    const std::uint64_t drawn = player.FramesDisplayed();
    EXPECT_TRUE(playertest::WaitFor([&] { return player.FramesDisplayed() > drawn + 3; })) << "the playing video stopped";

    traces.clear();
    const int ends = windows.media.endReached;
    ASSERT_TRUE(player.Open(wide("decoded.mp4")));
    const std::uint64_t drawnBefore = player.FramesDisplayed();
    ASSERT_TRUE(playertest::WaitFor([&] { return windows.media.endReached > ends; })) << "no end reported";
    EXPECT_TRUE(traces.contains("frames of 4608 x 2304: more than the player shows")) << traces.text();
    EXPECT_EQ(player.FramesDisplayed(), drawnBefore);
    EXPECT_LT(testsupport::peakResidentMiB() - peakBefore, 200);
}

} // namespace
