// ctest-labels: tsan
// Camera videos made by the generator from a scene whose answer is known,
// exported through the stitcher and decoded again by ffmpeg.

#include "camgen/camera_video.h"
#include "ffmpeg/mp4join.h"
#include "platform/mfc/stringutils.h"
#include "recordingobserver.h"
#include "support/panoramacompare.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "ulvolib/ulvoglrendererseam.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include <atomic>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>

using testsupport::Panorama;
using testsupport::TempDir;

namespace {

constexpr double kPi = std::numbers::pi;
// Rows left out at each pole (about 8 degrees): the fisheye edge there is
// resampled twice.
constexpr int kPoleRows = 12;

Panorama fromImage(const camgen::RGBAImage& image)
{
    return Panorama{image.width, image.height, image.pixels};
}

std::vector<Panorama> decodeFrames(const std::string& path, int width, int height)
{
    const std::string raw = testsupport::runCommand("ffmpeg -v error -i " + testsupport::shellQuote(path) +
                                                    " -f rawvideo -pix_fmt rgba -");
    const size_t frameBytes = static_cast<size_t>(width) * height * 4;
    std::vector<Panorama> frames;
    for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes)
        frames.push_back(Panorama{width, height, std::vector<std::uint8_t>(raw.begin() + at, raw.begin() + at + frameBytes)});
    return frames;
}

struct Export {
    RecordingObserver observer;
    bool started = false;
    bool succeeded = false;
    int state = -1;
    std::string failure;

    void run(const std::string& in, const std::string& out, bool gyro, int stopAfterFrames = -1,
             bool flipGyroAfterFirstRead = false)
    {
        observer.gyro = gyro;
        observer.flipGyroAfterFirstRead = flipGyroAfterFirstRead;
        CMp4Join join;
        join.SetWndParam(&observer, 3);
        started = join.Start(CString(in.c_str()), CString(out.c_str()));
        if (started && stopAfterFrames >= 0) {
            while (join.Encoder().GetDecodedFrameCount() < stopAfterFrames && join.GetState() == CMp4Encoder::kRunning)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            join.Stop();
        }
        join.Join();
        succeeded = join.Succeeded();
        state = join.GetState();
        failure = ToUtf8(join.Encoder().GetFailureText());
    }
};

class Mp4Join : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scratch LUT folders go under a home of the test's own.
        home_ = std::make_unique<TempDir>("home");
        setenv("HOME", home_->path().c_str(), 1);
    }
    std::unique_ptr<TempDir> home_;
};

} // namespace

TEST_F(Mp4Join, StitchesEveryFrameToTheSceneWithTheVideosOwnOrTheDefaultLUT)
{
    TempDir dir("join");
    struct Case {
        const char* name;
        int width;
        bool ownLUT;
    };
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(camgen::readLUTBlock(ToUtf8(GetAppDirectory()) + "lut", &block)) << "the default LUT folder beside the tests";
    const Case cases[] = {{"default LUT", 512, false}, {"the video's LUT", 512, true}, {"516 pixels wide", 516, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const camgen::RGBAImage scene = camgen::makeTestScene(c.width, c.width / 2);
        camgen::CameraVideoOptions options;
        options.width = c.width;
        options.height = c.width / 2;
        options.frameCount = 4;
        if (c.ownLUT)
            options.lutBlock = block;
        const std::string in = dir.file("camera.mp4"), out = dir.file("export.mp4");
        std::string error;
        ASSERT_TRUE(camgen::writeCameraVideo(in, scene, options, &error)) << error;

        Export e;
        e.run(in, out, false);
        ASSERT_TRUE(e.started);
        EXPECT_TRUE(e.succeeded);
        EXPECT_TRUE(e.observer.warnings().empty());
        const auto frames = decodeFrames(out, options.width, options.height);
        ASSERT_EQ(frames.size(), 4u);
        for (const auto& frame : frames)
            EXPECT_GE(testsupport::psnr(frame, fromImage(scene), kPoleRows), 30.0);
        // The scratch LUT folder does not outlive the export.
        const auto scratch = home_->path() / "Ulvo360" / "tmplut";
        EXPECT_TRUE(!std::filesystem::exists(scratch) || std::filesystem::is_empty(scratch));
    }
}

TEST_F(Mp4Join, BlackStaysBlackAndWhiteStaysWhite)
{
    TempDir dir("join");
    for (auto [level, expectedY] : {std::pair{0, 16.0}, std::pair{255, 235.0}}) {
        SCOPED_TRACE(level);
        camgen::RGBAImage scene{512, 256, std::vector<std::uint8_t>(512 * 256 * 4, static_cast<std::uint8_t>(level))};
        camgen::CameraVideoOptions options;
        options.frameCount = 2;
        options.audio = false;
        const std::string in = dir.file("camera.mp4"), out = dir.file("export.mp4");
        std::string error;
        ASSERT_TRUE(camgen::writeCameraVideo(in, scene, options, &error)) << error;
        Export e;
        e.run(in, out, false);
        ASSERT_TRUE(e.succeeded);
        std::istringstream stats(testsupport::runCommand(
            "ffprobe -v error -f lavfi -i " + testsupport::shellQuote("movie=" + out + ",signalstats") +
            " -read_intervals %+#1 -show_entries frame_tags=lavfi.signalstats.YAVG,lavfi.signalstats.UAVG,"
            "lavfi.signalstats.VAVG -of csv=p=0"));
        double y = 0, u = 0, v = 0;
        char comma = 0;
        ASSERT_TRUE(stats >> y >> comma >> u >> comma >> v);
        EXPECT_NEAR(y, expectedY, 2.0);
        EXPECT_NEAR(u, 128.0, 2.0);
        EXPECT_NEAR(v, 128.0, 2.0);
    }
}

TEST_F(Mp4Join, TheVideosOwnLUTIsTheOneUsed)
{
    // A LUT with the lenses swapped: a video carrying it must not stitch to
    // the scene, though the default LUT would.
    TempDir dir("join");
    camgen::LUTPlanes lut = camgen::makeLUT(181, 91);
    for (size_t i = 0; i < 4; ++i)
        std::swap(lut.planes[i], lut.planes[i + 4]);
    ASSERT_EQ(camgen::writeLUTFolder(dir.path().string(), lut), 0);
    camgen::CameraVideoOptions options;
    options.width = 256;
    options.height = 128;
    options.frameCount = 1;
    options.audio = false;
    ASSERT_TRUE(camgen::readLUTBlock(dir.path().string(), &options.lutBlock));
    const camgen::RGBAImage scene = camgen::makeTestScene(256, 128);
    const std::string in = dir.file("camera.mp4"), out = dir.file("export.mp4");
    ASSERT_TRUE(camgen::writeCameraVideo(in, scene, options));
    Export e;
    e.run(in, out, false);
    ASSERT_TRUE(e.succeeded);
    const auto frames = decodeFrames(out, 256, 128);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_LT(testsupport::psnr(frames[0], fromImage(scene), kPoleRows / 2), 20.0);
}

TEST_F(Mp4Join, LevellingFollowsTheGyroTableFrameByFrame)
{
    TempDir dir("join");
    const int width = 512, height = 256, frames = 6;
    const camgen::RGBAImage scene = camgen::makeTestScene(width, height);
    // The camera turns 1/16 of a turn per frame; its gyro rows say so.
    const double step = 2 * kPi / 16;
    camgen::CameraVideoOptions options;
    options.width = width;
    options.height = height;
    options.frameCount = frames;
    options.gyroRowSize = 64;
    options.cameraRotation = [step](int n) { return camgen::rotationAboutAxis({0, 1, 0}, step * n); };
    const std::string in = dir.file("camera.mp4"), out = dir.file("export.mp4");
    std::string error;
    ASSERT_TRUE(camgen::writeCameraVideo(in, scene, options, &error)) << error;

    // Without levelling each frame shows the scene turned with the camera.
    Export plain;
    plain.run(in, out, false);
    ASSERT_TRUE(plain.succeeded);
    auto stitched = decodeFrames(out, width, height);
    ASSERT_EQ(stitched.size(), static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        const Panorama turned = testsupport::rollColumns(fromImage(scene), n * width / 16);
        EXPECT_GE(testsupport::psnr(stitched[static_cast<size_t>(n)], turned, kPoleRows), 30.0) << "frame " << n;
    }
    // Levelled, every frame shows the scene as it stands, also when the
    // option is cleared once the export has begun.
    for (const bool flip : {false, true}) {
        Export levelled;
        levelled.run(in, out, true, -1, flip);
        ASSERT_TRUE(levelled.succeeded);
        EXPECT_GE(levelled.observer.gyroReads.load(), 1);
        stitched = decodeFrames(out, width, height);
        ASSERT_EQ(stitched.size(), static_cast<size_t>(frames));
        for (int n = 0; n < frames; ++n)
            EXPECT_GE(testsupport::psnr(stitched[static_cast<size_t>(n)], fromImage(scene), kPoleRows), 30.0)
                << "frame " << n << (flip ? ", option cleared during the export" : "");
    }
}

TEST_F(Mp4Join, CancelsAndFailuresLeaveNothingBehind)
{
    TempDir dir("join");
    camgen::CameraVideoOptions options;
    options.width = 256;
    options.height = 128;
    options.frameCount = 60;
    const std::string in = dir.file("camera.mp4"), out = dir.file("export.mp4");
    ASSERT_TRUE(camgen::writeCameraVideo(in, camgen::makeTestScene(256, 128), options));

    for (int stopAt : {0, 10}) {
        SCOPED_TRACE(stopAt);
        Export e;
        e.run(in, out, false, stopAt);
        EXPECT_TRUE(e.started);
        EXPECT_FALSE(e.succeeded);
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_TRUE(e.observer.warnings().empty()) << "a cancel is not a failure";
    }

    // A LUT block that does not hold together is the video's calibration
    // lost: another LUT would stitch it wrongly, so the export fails.
    options.frameCount = 2;
    options.lutBlock = std::vector<std::uint8_t>(500, 7);
    ASSERT_TRUE(camgen::writeCameraVideo(in, camgen::makeTestScene(256, 128), options));
    Export badBlock;
    badBlock.run(in, out, false);
    EXPECT_TRUE(badBlock.started);
    EXPECT_FALSE(badBlock.succeeded);
    EXPECT_EQ(badBlock.failure, "the video's own LUT is damaged: its LUT block cannot be read");
    EXPECT_FALSE(std::filesystem::exists(out));
    const auto scratch = home_->path() / "Ulvo360" / "tmplut";
    EXPECT_TRUE(!std::filesystem::exists(scratch) || std::filesystem::is_empty(scratch));

    std::filesystem::remove(out);
    Export missing;
    missing.run(dir.file("missing.mp4"), out, false);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(std::filesystem::exists(out));
    // The reason waits for the export job, which tells the user.
    EXPECT_NE(missing.failure.find("cannot open"), std::string::npos) << missing.failure;
    EXPECT_TRUE(missing.observer.warnings().empty());
}

// Without a scratch folder to extract it into, a video's own LUT cannot be
// used: the export fails rather than stitch with the default LUT. A video
// without a LUT of its own needs no scratch folder.
TEST_F(Mp4Join, AVideosOwnLUTWithoutAScratchFolderFailsTheExport)
{
    TempDir dir("join");
    // The scratch folders go under $HOME/Ulvo360, which cannot be made in a file.
    testsupport::writeFile(home_->path() / "not-a-folder", "x");
    setenv("HOME", (home_->path() / "not-a-folder").c_str(), 1);
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(camgen::readLUTBlock(ToUtf8(GetAppDirectory()) + "lut", &block));
    for (const bool ownLUT : {true, false}) {
        SCOPED_TRACE(ownLUT ? "the video's own LUT" : "no LUT in the video");
        camgen::CameraVideoOptions options;
        options.width = 256;
        options.height = 128;
        options.frameCount = 2;
        options.audio = false;
        if (ownLUT)
            options.lutBlock = block;
        const std::string in = dir.file("camera.mp4"), out = dir.file("export.mp4");
        ASSERT_TRUE(camgen::writeCameraVideo(in, camgen::makeTestScene(256, 128), options));
        Export e;
        e.run(in, out, false);
        EXPECT_TRUE(e.started);
        EXPECT_EQ(e.succeeded, !ownLUT) << e.failure;
        EXPECT_EQ(std::filesystem::exists(out), !ownLUT);
        if (ownLUT) {
            EXPECT_EQ(e.failure, "no folder to extract the video's own LUT into");
        }
        std::filesystem::remove(out);
    }
}

// A camera video whose index stands before its media (as "faststart"
// writes it), cut short: the demuxer meets the end of the data long before
// the end its index lists. The export fails, says how much of the video is
// there, and leaves nothing; the whole file exports every frame.
TEST_F(Mp4Join, AVideoCutShortFailsWithWhatIsMissingAndLeavesNothing)
{
    TempDir dir("join");
    camgen::CameraVideoOptions options;
    options.width = 256;
    options.height = 128;
    options.frameCount = 90;
    options.videoCodecArguments += " -movflags +faststart";
    std::map<bool, std::string> wholeFiles; // by sound
    for (const bool audio : {true, false}) {
        options.audio = audio;
        const std::string path = dir.file(audio ? "whole.mp4" : "silent.mp4");
        std::string error;
        ASSERT_TRUE(camgen::writeCameraVideo(path, camgen::makeTestScene(256, 128), options, &error)) << error;
        wholeFiles[audio] = testsupport::readFile(path);
        ASSERT_LT(wholeFiles[audio].find("moov"), wholeFiles[audio].find("mdat")) << "the index comes first";
    }

    struct Case {
        const char* name;
        bool audio;
        double keep; // of the file's bytes; 1: all but the last byte
        const char* said;
    };
    // With sound, the last sample is a piece of sound; without, a frame,
    // which still comes as a packet when cut in two. Null: as many frames
    // as ffprobe lists for the whole file within the bytes kept.
    const Case cases[] = {{"60 %", true, 0.6, nullptr},
                          {"one byte short", true, 1, "its sound is cut short"},
                          {"no sound, one byte short", false, 1, "it holds 89 of its 90 frames"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& bytes = wholeFiles[c.audio];
        const std::string cut = dir.file("cut.mp4");
        testsupport::writeFile(cut, bytes.substr(0, c.keep < 1 ? static_cast<size_t>(bytes.size() * c.keep)
                                                               : bytes.size() - 1));
        const std::string exports = dir.file("exports-" + std::to_string(++n));
        std::filesystem::create_directories(exports);
        Export e;
        e.run(cut, exports + "/export.mp4", false);
        EXPECT_TRUE(e.started);
        EXPECT_FALSE(e.succeeded);
        std::istringstream packets(testsupport::runCommand(
            "ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 " +
            testsupport::shellQuote(dir.file(c.audio ? "whole.mp4" : "silent.mp4"))));
        int whole = 0;
        long long pos = 0, size = 0;
        char comma = 0;
        while (packets >> size >> comma >> pos)
            whole += pos + size <= static_cast<long long>(std::filesystem::file_size(cut));
        const std::string said = c.said ? c.said : "it holds " + std::to_string(whole) + " of its 90 frames";
        EXPECT_EQ(e.failure, "the file ends early: " + said);
        EXPECT_TRUE(std::filesystem::is_empty(exports));
    }

    for (const bool audio : {true, false}) {
        SCOPED_TRACE(audio ? "whole" : "whole, no sound");
        const std::string out = dir.file("export.mp4");
        Export complete;
        complete.run(dir.file(audio ? "whole.mp4" : "silent.mp4"), out, false);
        EXPECT_TRUE(complete.succeeded) << complete.failure;
        EXPECT_EQ(decodeFrames(out, 256, 128).size(), 90u);
    }
}

// Draws of the renderer so far, counted by the probe below.
std::atomic<int> g_draws{0};

// A GL error raised inside the draw of a frame (the frame workers' warm-up
// draws pass) fails that frame: the export ends failed, says why, and
// leaves no file behind.
TEST_F(Mp4Join, AGLErrorInAFramesDrawFailsTheExport)
{
    TempDir dir("join");
    camgen::CameraVideoOptions options;
    options.width = 256;
    options.height = 128;
    options.frameCount = 8;
    const std::string in = dir.file("camera.mp4"), out = dir.file("export.mp4");
    ASSERT_TRUE(camgen::writeCameraVideo(in, camgen::makeTestScene(256, 128), options));

    g_draws = 0;
    Export e;
    {
        ScopedRendererDrawSeam seam({.afterDraw = [] {
            if (++g_draws > 4)
                glEnable(GL_TEXTURE_2D + 0x1000); // GL_INVALID_ENUM
        }});
        e.run(in, out, false);
    }
    EXPECT_GT(g_draws.load(), 4);
    EXPECT_TRUE(e.started);
    EXPECT_FALSE(e.succeeded);
    EXPECT_EQ(e.state, CMp4Encoder::kFinished);
    EXPECT_EQ(e.failure, "a frame could not be stitched");
    EXPECT_FALSE(std::filesystem::exists(out));

    // Without the error the same video exports.
    Export good;
    good.run(in, out, false);
    EXPECT_TRUE(good.succeeded);
    EXPECT_EQ(decodeFrames(out, 256, 128).size(), 8u);
}

// A frame levels by the gyro row of its time at the video's rate, rounded
// and held within the table's whole rows; a row cut short is never read.
TEST(GyroTable, RowOfAFrameAndItsMatrix)
{
    // Three rows of 40 bytes and half a fourth; each row starts with its number.
    std::vector<std::uint8_t> table(140);
    for (int row = 0; row < 3; ++row) {
        const float first = static_cast<float>(row);
        std::memcpy(table.data() + row * 40, &first, sizeof first);
    }
    struct Case {
        int size, lineSize;
        std::int64_t timeUs;
        int row;
    };
    for (const Case& c : {Case{140, 40, 0, 0}, Case{140, 40, 40'000, 1}, Case{140, 40, 59'000, 1},
                          Case{140, 40, 61'000, 2}, Case{140, 40, 3'600'000'000, 2}, Case{39, 40, 0, -1},
                          Case{140, 0, 0, -1}})
        EXPECT_EQ(gyro::RowForTimestamp(table.data(), c.size, c.lineSize, 25.0f, c.timeUs), c.row)
            << c.size << " bytes in rows of " << c.lineSize << " at " << c.timeUs << " us";
    EXPECT_EQ(gyro::RowForTimestamp(nullptr, 140, 40, 25.0f, 0), -1);

    float matrix[9] = {};
    ASSERT_TRUE(gyro::RowMatrix(table.data(), 140, 40, 2, matrix));
    EXPECT_EQ(matrix[0], 2.0f);
    EXPECT_FALSE(gyro::RowMatrix(table.data(), 140, 40, 3, matrix)) << "the cut row";
    EXPECT_FALSE(gyro::RowMatrix(table.data(), 140, 40, -1, matrix));
}
