// ctest-labels: tsan
#include "ffmpeg/mp4encoder.h"
#include "recordingobserver.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>

using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::TempDir;

namespace {

// Full-range BT.601 I420 back to RGB (the stitch shader's equations), 3 or 4
// bytes a pixel; a fourth byte is opaque alpha.
void i420ToRGB(const std::uint8_t* i420, int w, int h, std::uint8_t* out, int bytesPerPixel)
{
    // U follows the w*h luma bytes and V follows the (w/2)*(h/2) U bytes; for a 4x2 frame, U
    // starts at byte 8 and V at byte 10.
    const std::uint8_t* u = i420 + w * h;
    const std::uint8_t* v = u + (w / 2) * (h / 2);
    // Rounds to the nearest integer, then clamps to 0..255.
    auto clamp = [](float c) { return static_cast<std::uint8_t>(std::clamp(std::lround(c), 0L, 255L)); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float Y = i420[y * w + x];
            // One chroma sample serves each 2x2 block of luma.
            const float U = u[(y / 2) * (w / 2) + x / 2] - 128.0f;
            const float V = v[(y / 2) * (w / 2) + x / 2] - 128.0f;
            std::uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * bytesPerPixel];
            p[0] = clamp(Y + 1.402f * V);
            p[1] = clamp(Y - 0.344f * U - 0.714f * V);
            p[2] = clamp(Y + 1.772f * U);
            if (bytesPerPixel == 4)
                p[3] = 255;
        }
    }
}

// Stands in for the stitcher: full-range BT.601 I420 back to RGB.
struct PassThrough {
    CMp4Encoder* encoder = nullptr;
    std::vector<std::uint8_t> rgb;
    std::vector<std::int64_t> timestamps;
    int begins = 0;
    int ends = 0;

    static void frame(void* user, const std::uint8_t* i420, int w, int h, std::int64_t ts)
    {
        auto* self = static_cast<PassThrough*>(user);
        self->timestamps.push_back(ts);
        // Resized on every frame to 3 bytes a pixel of the frame's own size.
        self->rgb.resize(static_cast<size_t>(w) * h * 3);
        i420ToRGB(i420, w, h, self->rgb.data(), 3);
        // A frame refused after a stop or failure shows in the encoder's state.
        static_cast<void>(self->encoder->EncodeRGBFrame(self->rgb.data(), static_cast<int>(self->rgb.size())));
    }
    static void begin(void* user) { ++static_cast<PassThrough*>(user)->begins; }
    static void end(void* user) { ++static_cast<PassThrough*>(user)->ends; }
};

// nw=1:nk=1 prints bare values, one a line, with no section wrappers or keys.
std::string probe(const std::string& path, const std::string& args)
{
    return runCommand("ffprobe -v error " + args + " -of default=nw=1:nk=1 " + shellQuote(path));
}

// Rates come as a fraction, so "30000/1001" gives 29.97; any other text goes through atof, which
// gives 0 for text that isn't a number.
double probeNumber(const std::string& path, const std::string& args)
{
    const std::string text = probe(path, args);
    if (text.find('/') != std::string::npos) {
        double a = 0, b = 1;
        char slash = 0;
        std::istringstream(text) >> a >> slash >> b;
        return a / b;
    }
    return std::atof(text.c_str());
}

void makeClip(const std::string& path, const std::string& video, double seconds, bool audio, bool audioFirst = false,
              const std::string& videoCodec = "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 2")
{
    std::string cmd = "ffmpeg -v error -y -f lavfi -i " + video;
    if (audio)
        cmd += " -f lavfi -i sine=frequency=330:sample_rate=48000";
    cmd += " -t " + std::to_string(seconds) + " " + videoCodec;
    if (audio)
        cmd += audioFirst ? " -map 1:a -map 0:v -c:a aac" : " -map 0:v -map 1:a -c:a aac";
    cmd += " " + shellQuote(path);
    // A fatal failure here returns from makeClip only; the calling test goes on.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

struct Transcode {
    RecordingObserver observer;
    PassThrough stitcher;
    bool started = false;
    // Stays -1 until run has joined an encoder.
    int state = -1;
    CString failure;

    void run(const std::string& in, const std::string& out, int stopAfterFrames = -1)
    {
        CMp4Encoder encoder;
        stitcher.encoder = &encoder;
        // 7 is the job index that every progress report must carry.
        encoder.SetWndParam(&observer, 7);
        encoder.SetCallbacks(PassThrough::frame, PassThrough::begin, PassThrough::end, &stitcher);
        // If Start fails, the stop loop is skipped, but Join and the state reads still run.
        started = encoder.Start(CString(in.c_str()), CString(out.c_str()));
        if (started && stopAfterFrames >= 0) {
            // Waits until the decoder has passed stopAfterFrames frames or the encoder has left
            // kRunning; with 0, Stop is called at once.
            while (encoder.GetDecodedFrameCount() < stopAfterFrames && encoder.GetState() == CMp4Encoder::kRunning)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            encoder.Stop();
        }
        encoder.Join();
        state = encoder.GetState();
        failure = encoder.GetFailureText();
    }
};

} // namespace

TEST(Mp4Encoder, ExportsEveryFrameInTimeWithTheAudioUntouched)
{
    TempDir dir("encoder");
    struct Case {
        const char* name;
        std::string video;
        bool audio;
        bool audioFirst;
        int width, height;
    };
    // 516x258 is a size whose width isn't a multiple of 16, and 30000/1001 is a rate that isn't a
    // whole number.
    const Case cases[] = {
        {"25 fps", "testsrc2=size=128x64:rate=25", true, false, 128, 64},
        {"30000/1001 fps", "testsrc2=size=128x64:rate=30000/1001", true, false, 128, 64},
        {"516 pixels wide", "testsrc2=size=516x258:rate=30", true, false, 516, 258},
        {"no audio", "testsrc2=size=128x64:rate=30", false, false, 128, 64},
        {"audio first", "testsrc2=size=128x64:rate=30", true, true, 128, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
        makeClip(in, c.video, 2.2, c.audio, c.audioFirst);
        Transcode t;
        t.run(in, out);
        ASSERT_TRUE(t.started);
        EXPECT_EQ(t.state, CMp4Encoder::kFinished);
        EXPECT_EQ(t.stitcher.begins, 1);
        EXPECT_EQ(t.stitcher.ends, 1);
        EXPECT_TRUE(t.observer.warnings().empty());

        const std::string v = "-select_streams v:0 ";
        // ffprobe prints the fields in its own order (codec, width, height, B-frames, pixel
        // format), not in the order they are listed. has_b_frames of 0 means the output has no
        // B-frames.
        EXPECT_EQ(probe(out, v + "-show_entries stream=codec_name,pix_fmt,width,height,has_b_frames"),
                  "h264\n" + std::to_string(c.width) + "\n" + std::to_string(c.height) + "\n0\nyuv420p\n");
        const double inFrames = probeNumber(in, v + "-count_frames -show_entries stream=nb_read_frames");
        EXPECT_EQ(probeNumber(out, v + "-count_frames -show_entries stream=nb_read_frames"), inFrames);
        // One stitcher call for each input frame, the first at timestamp 0.
        EXPECT_EQ(static_cast<double>(t.stitcher.timestamps.size()), inFrames);
        EXPECT_EQ(t.stitcher.timestamps.front(), 0);

        // A key frame every 30 frames and nowhere else.
        std::istringstream keys(runCommand("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of flat " + shellQuote(out)));
        int frames = 0;
        for (std::string line; std::getline(keys, line);) {
            int index = -1, key = -1;
            if (std::sscanf(line.c_str(), "frames.frame.%d.key_frame=%d", &index, &key) == 2) {
                // At 25 fps, 2.2 s gives 55 frames, so frames 0 and 30 must be key frames and no
                // others.
                EXPECT_EQ(key == 1, index % 30 == 0) << "frame " << index;
                ++frames;
            }
        }
        EXPECT_EQ(frames, static_cast<int>(inFrames));

        const double fps = probeNumber(in, v + "-show_entries stream=avg_frame_rate");
        EXPECT_NEAR(probeNumber(out, v + "-show_entries stream=avg_frame_rate"), fps, 0.01);
        const double inDuration = probeNumber(in, v + "-show_entries stream=duration");
        // The durations may differ by one frame period; 1e-6 absorbs rounding.
        EXPECT_NEAR(probeNumber(out, v + "-show_entries stream=duration"), inDuration, 1.0 / fps + 1e-6);
        EXPECT_NEAR(probeNumber(out, v + "-show_entries stream=start_time"), 0.0, 1e-6);
        if (c.audio) {
            const auto md5 = [](const std::string& f) {
                // The md5 of the audio packets copied without re-encoding; equal sums mean the
                // audio packets are byte for byte the same.
                return runCommand("ffmpeg -v error -i " + shellQuote(f) + " -map 0:a -c copy -f md5 -");
            };
            EXPECT_EQ(md5(out), md5(in));
            EXPECT_NEAR(probeNumber(out, "-select_streams a:0 -show_entries stream=duration"),
                        probeNumber(in, "-select_streams a:0 -show_entries stream=duration"), 1.0 / fps);
        }

        const auto progress = t.observer.progress();
        ASSERT_FALSE(progress.empty());
        // Every report carries index 7, stays below 10000 and never goes down.
        for (size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].first, 7);
            EXPECT_LT(progress[i].second, 10000);
            if (i > 0) {
                EXPECT_GE(progress[i].second, progress[i - 1].second);
            }
        }
        EXPECT_GT(progress.back().second, 0);
        // Once every packet is read, the progress is their share of the
        // file, audio included.
        const std::string sizes = runCommand("ffprobe -v error -show_entries packet=size -of default=nw=1:nk=1 " + shellQuote(in));
        std::istringstream packets(sizes);
        double read = 0;
        for (double size = 0; packets >> size;)
            read += size;
        EXPECT_NEAR(progress.back().second, 10000.0 * read / static_cast<double>(std::filesystem::file_size(in)), 100.0);
    }
}

TEST(Mp4Encoder, BlackStaysBlackAndWhiteStaysWhite)
{
    TempDir dir("encoder");
    // A full black or white input must come out at luma 16 or 235, within 2, so the conversion
    // doesn't shift the levels.
    for (auto [colour, expectedY] : {std::pair{"black", 16.0}, std::pair{"white", 235.0}}) {
        const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
        makeClip(in, std::string("color=") + colour + ":size=64x64:rate=10", 0.5, false);
        Transcode t;
        t.run(in, out);
        ASSERT_EQ(t.state, CMp4Encoder::kFinished);
        // signalstats reads only the first frame (%+#1) and prints its average luma.
        const double y = std::atof(runCommand("ffprobe -v error -f lavfi -i " + shellQuote("movie=" + out + ",signalstats") +
                                              " -read_intervals %+#1 -show_entries frame_tags=lavfi.signalstats.YAVG -of csv=p=0")
                                       .c_str());
        EXPECT_NEAR(y, expectedY, 2.0) << colour;
    }
}

TEST(Mp4Encoder, FailuresAndCancelsLeaveNoOutput)
{
    TempDir dir("encoder");
    const std::string out = dir.file("out.mp4");
    const std::string noVideo = dir.file("novideo.mp4");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine -t 0.5 -c:a aac " + shellQuote(noVideo)).c_str()), 0);
    const std::string oddSize = dir.file("odd.mp4");
    // MJPEG at 4:4:4 makes a 65x33 frame, odd in both dimensions.
    makeClip(oddSize, "color=red:size=66x34:rate=10,format=yuvj444p,scale=65:33", 0.5, false, false, "-c:v mjpeg -pix_fmt yuvj444p");
    testsupport::writeFile(dir.file("text.mp4"), "not a movie");
    const std::string good = dir.file("good.mp4");
    makeClip(good, "testsrc2=size=64x32:rate=10", 0.5, false);

    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"missing input", dir.file("missing.mp4"), out},
        {"not a movie", dir.file("text.mp4"), out},
        {"no video stream", noVideo, out},
        {"odd frame size", oddSize, out},
        {"output folder missing", good, dir.file("nowhere/out.mp4")},
    };
    // Each failing Start must leave no output, no begin call and no warning, but must keep a
    // failure text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transcode t;
        t.run(c.input, c.output);
        EXPECT_FALSE(t.started);
        EXPECT_EQ(t.stitcher.begins, 0);
        EXPECT_FALSE(std::filesystem::exists(c.output));
        // The reason is kept for the export job, which tells the user.
        EXPECT_FALSE(t.failure.IsEmpty());
        EXPECT_TRUE(t.observer.warnings().empty());
    }

    // A user's cancel deletes the output and is not reported as a failure.
    const std::string longClip = dir.file("long.mp4");
    makeClip(longClip, "testsrc2=size=256x128:rate=30", 6, true);
    // Stops before the first frame and after 20. Either way the state is kStopRequested, end runs
    // once and no file remains.
    for (int stopAt : {0, 20}) {
        SCOPED_TRACE(stopAt);
        Transcode t;
        t.run(longClip, out, stopAt);
        ASSERT_TRUE(t.started);
        EXPECT_EQ(t.state, CMp4Encoder::kStopRequested);
        EXPECT_EQ(t.stitcher.ends, 1);
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_TRUE(t.observer.warnings().empty());
    }
}

TEST(Mp4Encoder, StopAfterTheEndKeepsTheFinishedExport)
{
    TempDir dir("encoder");
    const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
    makeClip(in, "testsrc2=size=64x32:rate=10", 0.5, false);
    RecordingObserver observer;
    PassThrough stitcher;
    {
        CMp4Encoder encoder;
        stitcher.encoder = &encoder;
        encoder.SetWndParam(&observer, 1);
        encoder.SetCallbacks(PassThrough::frame, PassThrough::begin, PassThrough::end, &stitcher);
        ASSERT_TRUE(encoder.Start(CString(in.c_str()), CString(out.c_str())));
        encoder.Join();
        // A Stop after Join must not turn a finished export into a cancelled one.
        encoder.Stop();
        EXPECT_EQ(encoder.GetState(), CMp4Encoder::kFinished);
        EXPECT_TRUE(encoder.Succeeded());
    }
    // Checked after the encoder is destroyed, so its destructor must leave the file in place.
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_TRUE(observer.warnings().empty());
}

namespace {

// Stands in for the stitcher as the export runs it: RGBA frames in buffers
// that change hands with the encoder's.
struct RGBAPassThrough {
    CMp4Encoder* encoder = nullptr;
    CMp4Encoder::FrameBuffer buffer;
    int frames = 0;

    static void frame(void* user, const std::uint8_t* i420, int w, int h, std::int64_t)
    {
        auto* self = static_cast<RGBAPassThrough*>(user);
        if (!self->buffer)
            self->buffer = self->encoder->NewFrameBuffer();
        // 4 bytes a pixel, with alpha at 255.
        i420ToRGB(i420, w, h, &self->buffer[0], 4);
        ++self->frames;
        static_cast<void>(self->encoder->EncodeRGBAFrame(self->buffer));
    }
    // A do-nothing callback, used for both begin and end.
    static void stage(void*) {}
};

// Mean R, G, B of every frame, as ffmpeg decodes the file.
std::vector<std::array<double, 3>> meanColours(const std::string& path, int width, int height)
{
    // Decodes every frame to packed rgb24 on standard output.
    const std::string raw = runCommand("ffmpeg -v error -i " + shellQuote(path) + " -f rawvideo -pix_fmt rgb24 -");
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    std::vector<std::array<double, 3>> means;
    // Only whole frames are averaged; a trailing partial frame is ignored.
    for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        std::array<double, 3> sum{};
        for (size_t i = 0; i < frameBytes; ++i)
            sum[i % 3] += static_cast<std::uint8_t>(raw[at + i]);
        for (double& s : sum)
            s /= static_cast<double>(width) * height;
        means.push_back(sum);
    }
    return means;
}

} // namespace

TEST(Mp4Encoder, RGBAFramesKeepTheirOrderColoursAndTiming)
{
    TempDir dir("encoder");
    const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
    // Every frame a colour of its own.
    makeClip(in,
             "\"color=size=64x32:rate=30,format=rgb24,"
             "geq=r='mod(N*37,200)+20':g='mod(N*91,200)+20':b='mod(N*53,200)+20'\"",
             1.0, true);
    RecordingObserver observer;
    RGBAPassThrough stitcher;
    bool succeeded = false;
    {
        CMp4Encoder encoder;
        stitcher.encoder = &encoder;
        encoder.SetWndParam(&observer, 1);
        encoder.SetCallbacks(RGBAPassThrough::frame, RGBAPassThrough::stage, RGBAPassThrough::stage, &stitcher);
        ASSERT_TRUE(encoder.Start(CString(in.c_str()), CString(out.c_str())));
        encoder.Join();
        // Read before the encoder is destroyed at the end of the block.
        succeeded = encoder.Succeeded();
    }
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(observer.warnings().empty());
    const auto expected = meanColours(in, 64, 32);
    const auto exported = meanColours(out, 64, 32);
    // The file and the callback count must both match the number of frames decoded from the input.
    ASSERT_EQ(exported.size(), expected.size());
    ASSERT_EQ(stitcher.frames, static_cast<int>(expected.size()));
    for (size_t n = 0; n < expected.size(); ++n)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(exported[n][c], expected[n][c], 3.0) << "frame " << n << " channel " << c;
    const std::string times = "-select_streams v:0 -show_entries frame=pts_time";
    // Each frame's presentation time must match the input's, frame by frame.
    EXPECT_EQ(probe(out, times), probe(in, times));
}
