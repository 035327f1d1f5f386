// Thumbnails: the BMP files as FFmpeg reads them, photos and camera videos
// made small, and files that cannot be decoded.
#include "app/localmediascanner.h"
#include "app/thumbnail.h"
#include "camgen/camera_video.h"
#include "ffmpeg/ffmpeglog.h"
#include "support/bigendian.h"
#include "support/hostilefiles.h"
#include "support/jpegwriter.h"
#include "support/memory.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::runCommand;
using testsupport::runShell;
using testsupport::shellQuote;

namespace {

CString Wide(const fs::path& path) { return CString(path.c_str()); }

std::uint32_t Le32(const std::string& bytes, size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

std::uint16_t Le16(const std::string& bytes, size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

// Every pixel different enough to catch a swapped channel, a flipped row or
// a shifted column.
ThumbnailBitmap Pattern(int width, int height)
{
    ThumbnailBitmap bitmap{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bitmap.bgr.push_back(static_cast<std::uint8_t>(x * 7 + y));
            bitmap.bgr.push_back(static_cast<std::uint8_t>(y * 13));
            bitmap.bgr.push_back(static_cast<std::uint8_t>(x ^ (y * 3)));
        }
    return bitmap;
}

// The file's pixels as FFmpeg decodes them, top row first, bgr24.
std::string DecodedByFfmpeg(const fs::path& file)
{
    return runCommand("ffmpeg -v error -i " + shellQuote(file) + " -f rawvideo -pix_fmt bgr24 -");
}

// Mean colour (r, g, b) of the thumbnail's middle third.
std::array<double, 3> MiddleColour(const ThumbnailBitmap& bitmap)
{
    std::array<double, 3> sum{};
    int count = 0;
    for (int y = bitmap.height / 3; y < std::max(2 * bitmap.height / 3, bitmap.height / 3 + 1); ++y)
        for (int x = bitmap.width / 3; x < std::max(2 * bitmap.width / 3, bitmap.width / 3 + 1); ++x) {
            const size_t at = (static_cast<size_t>(y) * bitmap.width + x) * 3;
            sum[0] += bitmap.bgr[at + 2];
            sum[1] += bitmap.bgr[at + 1];
            sum[2] += bitmap.bgr[at];
            ++count;
        }
    for (double& channel : sum)
        channel /= count;
    return sum;
}

void MakeImage(const fs::path& out, const std::string& colour, int width, int height)
{
    ASSERT_EQ(runShell("ffmpeg -v error -y -f lavfi -i color=" + colour + ":s=" + std::to_string(width) + "x" +
                       std::to_string(height) + " -frames:v 1 " + shellQuote(out)),
              0);
}

// Resident memory of this process now, in MiB.
long residentMiB()
{
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? resident * sysconf(_SC_PAGESIZE) / (1024 * 1024) : -1;
}

// What a scan of one folder did, in a child process of its own: how far
// the peak memory of that process rose over what it held at the start is
// the scan's.
struct ChildScan {
    bool ended = false; // the child came back, not killed by a signal
    long peakMiB = -1;
    long records = 0;
    long thumbnailFiles = 0;
};

ChildScan ScanInChild(const fs::path& folder)
{
    testsupport::TempDir thumbnails("thumbs");
    int channel[2] = {-1, -1};
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const long start = residentMiB();
        CLocalMediaScanner scanner(Wide(thumbnails.path()) + L"/");
        FileDateGroups groups;
        scanner.ScanMediaFolder(Wide(folder) + L"/", &groups, FALSE);
        long result[2] = {testsupport::peakResidentMiB() - start, 0};
        for (const auto& [date, items] : groups)
            result[1] += static_cast<long>(items.size());
        const bool sent = write(channel[1], result, sizeof(result)) == static_cast<ssize_t>(sizeof(result));
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    ChildScan scan;
    long result[2] = {-1, 0};
    const bool received = child > 0 && read(channel[0], result, sizeof(result)) == static_cast<ssize_t>(sizeof(result));
    close(channel[0]);
    int status = 0;
    const bool exited = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    scan.ended = received && exited;
    scan.peakMiB = result[0];
    scan.records = result[1];
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(thumbnails.path()))
        ++scan.thumbnailFiles;
    return scan;
}

// How far the peak resident memory of a child process rose while it ran
// the step; -1 when the child did not come back.
long PeakRiseInChild(const std::function<void()>& step)
{
    int channel[2] = {-1, -1};
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const long start = residentMiB();
        step();
        const long rise = testsupport::peakResidentMiB() - start;
        _exit(write(channel[1], &rise, sizeof rise) == static_cast<ssize_t>(sizeof rise) ? 0 : 1);
    }
    close(channel[1]);
    long rise = -1;
    const bool received = child > 0 && read(channel[0], &rise, sizeof rise) == static_cast<ssize_t>(sizeof rise);
    close(channel[0]);
    int status = 0;
    const bool exited = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return received && exited ? rise : -1;
}

// "VmSize:" or "VmPeak:" of this process, in MiB.
long virtualMiB(const char* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            kib = std::strtol(line + std::strlen(field), nullptr, 10);
    std::fclose(status);
    return kib < 0 ? -1 : kib / 1024;
}

} // namespace

TEST(Thumbnail, BitmapFilesHaveTheStandardHeaderAndPaddedRows)
{
    testsupport::TempDir dir("bmp");
    struct Case {
        int width, height;
        std::uint32_t rowBytes;
    };
    for (const Case c : {Case{300, 200, 900}, Case{301, 1, 904}, Case{1, 3, 4}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const ThumbnailBitmap bitmap = Pattern(c.width, c.height);
        const fs::path file = dir.path() / (std::to_string(c.width) + ".bmp");
        ASSERT_TRUE(SaveBitmapToFile(bitmap, Wide(file)));
        const std::string bytes = testsupport::readFile(file);
        ASSERT_EQ(bytes.size(), 54u + c.rowBytes * c.height);
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        EXPECT_EQ(Le32(bytes, 2), bytes.size());
        EXPECT_EQ(Le32(bytes, 6), 0u);
        EXPECT_EQ(Le32(bytes, 10), 54u);
        EXPECT_EQ(Le32(bytes, 14), 40u);
        EXPECT_EQ(Le32(bytes, 18), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(Le32(bytes, 22), static_cast<std::uint32_t>(c.height)); // positive: bottom row first
        EXPECT_EQ(Le16(bytes, 26), 1);
        EXPECT_EQ(Le16(bytes, 28), 24);
        for (size_t at = 30; at < 54; at += 4)
            EXPECT_EQ(Le32(bytes, at), 0u) << at;
        // Padding bytes of every row are zero.
        for (int row = 0; row < c.height; ++row)
            for (std::uint32_t pad = static_cast<std::uint32_t>(c.width) * 3; pad < c.rowBytes; ++pad)
                EXPECT_EQ(bytes[54 + row * c.rowBytes + pad], '\0');

        const std::string decoded = DecodedByFfmpeg(file);
        EXPECT_TRUE(decoded == std::string(bitmap.bgr.begin(), bitmap.bgr.end())) << "FFmpeg reads other pixels";
    }
}

TEST(Thumbnail, FailedWritesReportFalseAndLeaveNoFile)
{
    testsupport::TempDir dir("bmpfail");
    const ThumbnailBitmap bitmap = Pattern(300, 200);
    EXPECT_FALSE(SaveBitmapToFile(bitmap, Wide(dir.path() / "missing" / "a.bmp")));
    EXPECT_FALSE(SaveBitmapToFile(ThumbnailBitmap{}, Wide(dir.path() / "empty.bmp")));
    EXPECT_FALSE(fs::exists(dir.path() / "empty.bmp"));
    ThumbnailBitmap short_ = bitmap;
    short_.bgr.resize(10);
    EXPECT_FALSE(SaveBitmapToFile(short_, Wide(dir.path() / "short.bmp")));

    // The disk fills up after the header: the partial file goes.
    const fs::path partial = dir.path() / "partial.bmp";
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = SaveBitmapToFile(bitmap, Wide(partial));
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(fs::exists(partial));
}

TEST(Thumbnail, PhotosBecomeSmallWithTheirColourAndShape)
{
    testsupport::TempDir dir("photothumb");
    struct Case {
        const char* name;
        int width, height;
        int thumbWidth, thumbHeight;
    };
    // JPEGs through libjpeg's scaled decoding, the PNG through FFmpeg; a
    // small picture keeps its size.
    for (const Case c : {Case{"wide.jpg", 3456, 1728, 300, 150}, Case{"tall.jpeg", 600, 1000, 180, 300},
                         Case{"odd.jpg", 2401, 7, 300, 1}, Case{"small.jpg", 120, 90, 120, 90},
                         Case{"pano.png", 1200, 600, 300, 150}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / c.name;
        MakeImage(file, "0x2050C0", c.width, c.height);
        const auto thumbnail = GetShellThumbnail(Wide(file));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width, c.thumbWidth);
        EXPECT_EQ(thumbnail->height, c.thumbHeight);
        const auto [r, g, b] = MiddleColour(*thumbnail);
        EXPECT_NEAR(r, 0x20, 6);
        EXPECT_NEAR(g, 0x50, 6);
        EXPECT_NEAR(b, 0xC0, 6);
    }
}

TEST(Thumbnail, ARedCameraVideoGivesARedThumbnailAndFfprobesDuration)
{
    testsupport::TempDir dir("videothumb");
    camgen::RGBAImage red{64, 32, {}};
    for (int i = 0; i < 64 * 32; ++i)
        red.pixels.insert(red.pixels.end(), {255, 0, 0, 255});
    camgen::CameraVideoOptions options;
    options.width = 640;
    options.height = 320;
    options.frameRate = "30";
    options.frameCount = 50; // 1.67 s: rounding and cutting differ
    options.repeatFirstFrame = true;
    const fs::path file = dir.path() / "VID_AA_0001.mp4";
    std::string error;
    ASSERT_TRUE(camgen::writeCameraVideo(file.string(), red, options, &error)) << error;

    const auto thumbnail = GetShellThumbnail(Wide(file));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 300);
    EXPECT_EQ(thumbnail->height, 150);
    // The middle of each fisheye half shows the red scene.
    for (int half = 0; half < 2; ++half) {
        const size_t at = (75 * 300 + 75 + half * 150) * 3;
        EXPECT_GT(thumbnail->bgr[at + 2], 200) << half;
        EXPECT_LT(thumbnail->bgr[at + 1], 40) << half;
        EXPECT_LT(thumbnail->bgr[at], 40) << half;
    }

    const std::string probed = runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(file));
    const long long seconds = std::llround(std::stod(probed));
    ASSERT_EQ(seconds, 2) << probed;
    CString expected;
    expected.Format(L"%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    EXPECT_EQ(CLocalMediaScanner::GetVideoDuration(Wide(dir.path()), L"VID_AA_0001.mp4").str(), expected.str());
    EXPECT_EQ(CLocalMediaScanner::GetVideoDuration(Wide(dir.path()) + L"/", L"VID_AA_0001.mp4").str(), L"00:00:02");
}

// Videos no wider than a thumbnail are converted without scaling, by
// swscale's converters, which write whole SIMD blocks: a width that is not
// a multiple of 16 ends inside one. The test also runs under valgrind
// (app_thumbnail_valgrind), where a write past the pixels fails it.
TEST(ThumbnailWidths, NarrowVideosKeepTheirSizeAndPixels)
{
    testsupport::TempDir dir("widths");
    struct Case {
        int width;
        const char* format;
    };
    for (const Case c : {Case{8, "yuv420p"}, Case{24, "yuv420p"}, Case{40, "yuvj420p"}, Case{120, "yuv420p"},
                         Case{200, "yuvj420p"}, Case{296, "yuv420p"}, Case{288, "yuv420p"}}) {
        const std::string size = std::to_string(c.width) + "x16";
        SCOPED_TRACE(size + " " + c.format);
        const fs::path file = dir.path() / (size + c.format + ".mp4");
        ASSERT_EQ(runShell("ffmpeg -v error -y -f lavfi -i testsrc=s=" + size + " -frames:v 1 -pix_fmt " + c.format +
                           " " + shellQuote(file)),
                  0);
        const auto thumbnail = GetShellThumbnail(Wide(file));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width, c.width);
        EXPECT_EQ(thumbnail->height, 16);
        const std::string decoded = DecodedByFfmpeg(file);
        ASSERT_EQ(decoded.size(), thumbnail->bgr.size());
        int largest = 0;
        for (size_t i = 0; i < decoded.size(); ++i)
            largest = std::max(largest, std::abs(static_cast<unsigned char>(decoded[i]) - thumbnail->bgr[i]));
        EXPECT_LE(largest, 2) << "FFmpeg decodes other pixels";
    }
}

TEST(Thumbnail, FilesThatCannotBeDecodedGiveNone)
{
    testsupport::TempDir dir("brokenthumb");
    const fs::path photo = dir.path() / "photo.jpg";
    MakeImage(photo, "green", 800, 400);
    std::string bytes = testsupport::readFile(photo);
    testsupport::writeFile(dir.path() / "truncated.jpg", bytes.substr(0, bytes.size() / 2));
    testsupport::writeFile(dir.path() / "header_only.jpg", bytes.substr(0, 200));
    testsupport::writeFile(dir.path() / "empty.jpg", "");
    // Refused from its header: libjpeg would hold 65500 x 65500 coefficients.
    testsupport::writeFile(dir.path() / "huge_progressive.jpg", testsupport::hugeProgressiveJPEG());

    camgen::CameraVideoOptions options;
    options.width = 256;
    options.height = 128;
    options.frameCount = 10;
    options.repeatFirstFrame = true;
    const fs::path video = dir.path() / "clip_AA.mp4";
    ASSERT_TRUE(camgen::writeCameraVideo(video.string(), camgen::makeTestScene(64, 32), options));
    bytes = testsupport::readFile(video);
    // Only the start of the file: the header names samples that are not there.
    testsupport::writeFile(dir.path() / "cut_AA.mp4", bytes.substr(0, 2000));
    testsupport::writeFile(dir.path() / "noise_AA.mp4", std::string(5000, '\x17'));

    const long peakBefore = testsupport::peakResidentMiB();
    for (const char* name : {"truncated.jpg", "header_only.jpg", "empty.jpg", "huge_progressive.jpg", "cut_AA.mp4",
                             "noise_AA.mp4", "none.jpg"})
        EXPECT_FALSE(GetShellThumbnail(Wide(dir.path() / name))) << name;
    EXPECT_LT(testsupport::peakResidentMiB() - peakBefore, 256);
    EXPECT_TRUE(GetShellThumbnail(Wide(photo)));
    EXPECT_TRUE(GetShellThumbnail(Wide(video)));
    EXPECT_EQ(CLocalMediaScanner::GetVideoDuration(Wide(dir.path()), L"noise_AA.mp4").str(), L"");
    EXPECT_EQ(CLocalMediaScanner::GetVideoDuration(Wide(dir.path()), L"missing_AA.mp4").str(), L"");
}

// Pictures that declare far more pixels than they hold, each alone in a
// scanned folder: refused before their pixels are decoded (the scan takes
// a few MiB then), and the scan completes. Large real pictures still get
// their thumbnails, within 300 MiB for the whole scan.
TEST(Thumbnail, ScannedPicturesAreDecodedWithinAThumbnailsBudget)
{
    constexpr long kRefusedMiB = 64;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine: the picture that
    // finding its stream decoded stays resident while it is decoded again.
    constexpr long kDecodedMiB = 600;
#else
    constexpr long kDecodedMiB = 300;
#endif
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool thumbnail;
    };
    const auto write = [](std::string bytes) {
        return [bytes](const fs::path& file) { testsupport::writeFile(file, bytes); };
    };
    const Case cases[] = {
        // FFmpeg would hold 16000 x 16000 pixels of 4 and 8 bytes.
        {"declared_16000.png", write(testsupport::pngDeclaring(16000, 16000, 8, 6)), false},
        {"declared_16000_16bit.png", write(testsupport::pngDeclaring(16000, 16000, 16, 6)), false},
        // At the photo decoder's cap: libjpeg would keep and zero the
        // coefficients of 16384 x 8192 pixels.
        {"declared_16384x8192.jpg", write(testsupport::progressiveJPEGDeclaring(16384, 8192)), false},
        // Within the pixel budget: the first corrupt scan ends it.
        {"declared_8000x6000.jpg", write(testsupport::progressiveJPEGDeclaring(8000, 6000)), false},
        // Real pictures: a 16 MP 16-bit RGBA PNG and a 24 MP progressive JPEG.
        {"rgba64_4096.png",
         [](const fs::path& file) {
             ASSERT_EQ(runShell("ffmpeg -v error -y -f lavfi -i color=0x2050C0:s=4096x4096 -frames:v 1 -pix_fmt rgba64be " +
                                shellQuote(file)), 0);
         },
         true},
        {"progressive_6000x4000.jpg", write(testsupport::libjpegJPEG(6000, 4000, false, true)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir folder("hostile");
        ASSERT_NO_FATAL_FAILURE(c.make(folder.path() / c.name));
        const ChildScan scan = ScanInChild(folder.path());
        ASSERT_TRUE(scan.ended) << "the scan did not complete";
        EXPECT_EQ(scan.records, 1);
        EXPECT_EQ(scan.thumbnailFiles, c.thumbnail ? 1 : 0);
        EXPECT_GE(scan.peakMiB, 0);
        EXPECT_LT(scan.peakMiB, c.thumbnail ? kDecodedMiB : kRefusedMiB);
    }
}

// Run by the test below in a process of its own, set up as the program sets
// up FFmpeg, whose peak of virtual memory is then the file's: FFmpeg takes
// what a header claims before it finds the data missing, without touching it.
TEST(ThumbnailAlone, DISABLED_FileClaimingHugeTablesTakesNoMemory)
{
    const char* file = std::getenv("ULVO_THUMBNAIL_FILE");
    ASSERT_TRUE(file);
    limitFFmpegAllocations();
    const long before = virtualMiB("VmSize:");
    ASSERT_GT(before, 0);
    const fs::path path(file);
    EXPECT_FALSE(GetShellThumbnail(Wide(path)));
    EXPECT_EQ(CLocalMediaScanner::GetVideoDuration(Wide(path.parent_path()), Wide(path.filename())).str(), L"");
    EXPECT_LT(virtualMiB("VmPeak:") - before, 128);
}

TEST(Thumbnail, VideosClaimingHugeSampleTablesTakeNoMemory)
{
    testsupport::TempDir dir("hugetables");
    const fs::path file = dir.path() / "keyframes_AA.mp4";
    ASSERT_EQ(runShell("ffmpeg -v error -y -f lavfi -i testsrc=s=32x16:d=1:r=10 -g 3 " + shellQuote(file)), 0);
    std::string bytes = testsupport::readFile(file);
    ASSERT_LT(bytes.size(), 4096u);
    // The key frame table claims 144 M entries: 577 MB for FFmpeg to hold.
    const size_t stss = bytes.find("stss");
    ASSERT_NE(stss, std::string::npos);
    ASSERT_EQ(testsupport::ReadBe32(bytes, static_cast<std::int64_t>(stss) + 8), 4u);
    bytes.replace(stss + 8, 4, testsupport::Be32(144'000'000));
    testsupport::writeFile(file, bytes);

    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(runShell("ULVO_THUMBNAIL_FILE=" + shellQuote(file) + " " + shellQuote(self) +
                       " --gtest_also_run_disabled_tests --gtest_filter=ThumbnailAlone.* >/dev/null"),
              0)
        << "run " << self << " --gtest_also_run_disabled_tests --gtest_filter=ThumbnailAlone.* with ULVO_THUMBNAIL_FILE";
}

// A video file whose container gives no duration has its streams looked at,
// which decodes a frame: a picture declaring 7000 x 7000 RGBA (196 MB, beyond
// a thumbnail's budget) in a movie's name is refused before that.
TEST(Thumbnail, DurationsAreFoundWithinTheThumbnailsPixelBudget)
{
    testsupport::TempDir dir("durationbudget");
    testsupport::writeFile(dir.path() / "declared_AA.mp4", testsupport::pngDeclaring(7000, 7000, 8, 6));
    const long rise = PeakRiseInChild([&] {
        if (!CLocalMediaScanner::GetVideoDuration(Wide(dir.path()), L"declared_AA.mp4").IsEmpty())
            _exit(2);
    });
    EXPECT_GE(rise, 0) << "the child did not come back, or found a duration";
    EXPECT_LT(rise, 64);
}
