// ctest-labels: tsan
// The photo export end to end: camera photos from the generator (fisheye
// frames of a known scene, the camera's markers, an appended LUT block) are
// exported and the results checked with FFmpeg (pixels) and exiftool
// (metadata). The default LUT folder is the one generated beside the test
// executables; HOME points into the test area for the LUT scratch folders.

#include "camgen/camera_photo.h"
#include "camgen/camgen.h"
#include "jpeg_test_images.h"
#include "platform/mfc/stringutils.h"
#include "platform/win32/trace.h"
#include "support/command.h"
#include "support/glcontext_fixture.h"
#include "support/hostilefiles.h"
#include "support/memory.h"
#include "support/panoramacompare.h"
#include "support/permissions.h"
#include "support/filelock.h"
#include "support/filesizelimit.h"
#include "support/tempdir.h"
#include "ulvolib/exifparser/exifparser.h"
#include "ulvolib/glrendertexture.h"
#include "ulvolib/jpegutils.h"
#include "ulvolib/pngutils.h"
#include "ulvolib/stagedfile.h"
#include "ulvolib/platforms/ulvoglrenderer_linux.h"
#include "ulvolib/ulvoglrendererimpl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using testsupport::Panorama;
using testsupport::TempDir;

namespace {

// The size of the scene, of its fisheye frames and of every full-size export, at 2:1.
constexpr int kWidth = 640;
constexpr int kHeight = 320;
// Rows skipped at the top and bottom of every PSNR comparison: 9 of 320 rows cover 180 × 9 / 320 ≈
// 5 degrees.
constexpr int kPoleRows = 9; // 5 degrees at each pole
// A match must reach 30 dB, while mismatches are asserted below 20 dB, which leaves a clear gap
// between the two outcomes.
constexpr double kMinPSNR = 30.0;

// Quotes paths and arguments for the shell commands below.
std::string q(const std::string& text)
{
    return testsupport::shellQuote(text);
}

// Converts degrees to radians, e.g. 90 → π / 2.
camgen::Mat3 aboutAxis(const camgen::Vec3& axis, double degrees)
{
    return camgen::rotationAboutAxis(axis, degrees * std::numbers::pi / 180.0);
}

Panorama toPanorama(const camgen::RGBAImage& image)
{
    return {image.width, image.height, image.pixels};
}

// Decodes a JPEG with FFmpeg; an empty panorama when that fails.
Panorama decode(const std::string& path)
{
    // ffprobe prints the first video stream's size as "width,height", e.g. "640,320".
    std::string size;
    if (testsupport::runShell("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                                  q(path),
                              &size) != 0)
        return {};
    Panorama image;
    if (std::sscanf(size.c_str(), "%d,%d", &image.width, &image.height) != 2)
        return {};
    std::string pixels;
    // Raw RGBA goes to standard output: width × height × 4 bytes, the same layout as Panorama's
    // pixels.
    if (testsupport::runShell("ffmpeg -v error -i " + q(path) + " -f rawvideo -pix_fmt rgba -", &pixels) != 0)
        return {};
    image.pixels.assign(pixels.begin(), pixels.end());
    return image;
}

// Every tag exiftool reads, as "Group:Tag" -> value (numbers as stored).
std::map<std::string, std::string> exifTags(const std::string& path)
{
    std::string out;
    // -G1 puts the group (IFD0, ExifIFD, XMP-GPano…) in brackets, -s prints tag names, -n keeps
    // numbers as stored, and -a keeps duplicates, of which the last one read wins in the map. The
    // exit status is ignored, so an unreadable file gives an empty map.
    testsupport::runShell("exiftool -q -q -a -G1 -s -n " + q(path), &out);
    std::map<std::string, std::string> tags;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        // "[Group]   Tag    : value"
        const size_t close = text.find(']');
        const size_t colon = text.find(" : ");
        if (text.empty() || text[0] != '[' || close == std::string::npos || colon == std::string::npos)
            continue;
        // Between ']' and " : " lies the padded tag name, and >> drops the padding. For example,
        // "[ExifIFD]   SceneType    : 0" gives key "ExifIFD:SceneType" and value "0".
        std::istringstream name(text.substr(close + 1, colon - close - 1));
        std::string tag;
        name >> tag;
        tags[text.substr(1, close - 1) + ":" + tag] = text.substr(colon + 3);
    }
    return tags;
}

// Directory entries with the tag number (as "0x9286") in any IFD of the
// file, as exiftool's verbose listing shows every entry, known to it or not.
int entriesOfTag(const std::string& path, const std::string& tagNumber)
{
    std::string out;
    // -1 means exiftool itself failed, which keeps it apart from a count of 0.
    if (testsupport::runShell("exiftool -v2 " + q(path), &out) != 0)
        return -1;
    // Each entry in the verbose listing starts with this text, e.g. "- Tag 0x1234 (".
    const std::string entry = "- Tag " + tagNumber + " (";
    int count = 0;
    // Searching again from at + 1 counts every occurrence.
    for (size_t at = out.find(entry); at != std::string::npos; at = out.find(entry, at + 1))
        ++count;
    return count;
}

bool hasGroup(const std::map<std::string, std::string>& tags, const std::string& group)
{
    // A key belongs to the group only when it starts with the group and a colon, so "IFD1" does
    // not match "IFD10:…".
    for (const auto& [key, value] : tags)
        if (key.rfind(group + ":", 0) == 0)
            return true;
    return false;
}

// The passes the export rendered, as (display mode, gyro rank) from its trace.
std::vector<std::pair<int, int>> renderedPasses(const ulvo::ScopedTraceCapture& capture)
{
    std::vector<std::pair<int, int>> passes;
    for (const std::string& message : capture.messages()) {
        // Only trace lines of the render step that carry both numbers count, kept in the order
        // they were traced.
        const size_t at = message.find("display mode ");
        int mode = 0, rank = 0;
        if (message.find("renderUlvoJPEGToJPEG : '") != std::string::npos && at != std::string::npos &&
            std::sscanf(message.c_str() + at, "display mode %d, gyro rank %d", &mode, &rank) == 2)
            passes.emplace_back(mode, rank);
    }
    return passes;
}

std::vector<std::uint8_t> blockOfPlanes(const camgen::LUTPlanes& lut, const TempDir& dir)
{
    const fs::path folder = dir.path() / "block-planes";
    // Cleared first, so the folder holds only this LUT's planes when both suite blocks are built
    // in it one after the other.
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::uint8_t> block;
    // Any failure gives an empty block, which SetUp then rejects.
    if (camgen::writeLUTFolder(folder.string(), lut) != 0 || !camgen::readLUTBlock(folder.string(), &block))
        block.clear();
    return block;
}

// A camera mounted upside down in its housing: frames stored top row last.
camgen::RGBAImage upsideDown(const camgen::RGBAImage& frame)
{
    camgen::RGBAImage flipped = frame;
    // A row is width × 4 bytes, and row y goes to row height − 1 − y. In a 320-row frame, row 0
    // becomes row 319.
    const size_t row = static_cast<size_t>(frame.width) * 4;
    for (int y = 0; y < frame.height; ++y)
        std::copy_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(y)), row,
                    flipped.pixels.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(frame.height - 1 - y)));
    return flipped;
}

// Its calibration: the default LUT with every y position mirrored, so that
// stitching an upside-down frame with it gives the level scene, while the
// default LUT gives something else entirely.
camgen::LUTPlanes upsideDownLUT()
{
    camgen::LUTPlanes lut = camgen::makeLUT(camgen::kDefaultLUTWidth, camgen::kDefaultLUTHeight);
    // Positions are handled as integers in thousandths, so the whole and fractional parts are
    // mirrored together.
    constexpr int kHalf = camgen::kFrameHeight * 1000; // thousandths of a pixel
    for (const int plane : {2, 6}) { // l_y and r_y: whole pixels, then thousandths
        auto& whole = lut.planes[static_cast<size_t>(plane)];
        auto& thousandths = lut.planes[static_cast<size_t>(plane + 1)];
        for (size_t i = 0; i < whole.size(); ++i) {
            // For example, whole 10 and thousandths 250 give 10250. This is mirrored to kHalf −
            // 10250 and then split back into whole and thousandths.
            const int y = whole[i] * 1000 + thousandths[i];
            // The clamp maps y 0 to kHalf − 1 rather than kHalf, which keeps the mirrored position
            // below the frame height.
            const int mirrored = std::min(kHalf - y, kHalf - 1);
            whole[i] = static_cast<std::uint16_t>(mirrored / 1000);
            thousandths[i] = static_cast<std::uint16_t>(mirrored % 1000);
        }
    }
    return lut;
}

// Chooses the LUT trailer that writePhoto appends: none, one of the two real blocks, or one of the
// malformed ones used by the failure tests.
enum class Block { None, Default, UpsideDown, BadSize, BadTable, NotALUT, OversizedChunk };

class PhotoExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // HOME points into the suite's temp area before any export, so the LUT scratch folders
        // under $HOME/Ulvo360 land where expectNoScratchLeft looks.
        home_ = new TempDir("photoexport-home");
        setenv("HOME", home_->path().c_str(), 1);
        // The scene, its level fisheye frame and both LUT blocks are built once per suite and only
        // read by the tests.
        scene_ = new camgen::RGBAImage(camgen::makeTestScene(kWidth, kHeight));
        level_ = new camgen::RGBAImage(camgen::renderFisheyeFrame(*scene_, kWidth, kHeight));
        blocks_ = new TempDir("photoexport-blocks");
        defaultBlock_ = new std::vector<std::uint8_t>(
            blockOfPlanes(camgen::makeLUT(camgen::kDefaultLUTWidth, camgen::kDefaultLUTHeight), *blocks_));
        upsideDownBlock_ = new std::vector<std::uint8_t>(blockOfPlanes(upsideDownLUT(), *blocks_));
    }
    static void TearDownTestSuite()
    {
        // Freed in reverse order of creation. home_ goes last because HOME still points into it.
        delete upsideDownBlock_;
        delete defaultBlock_;
        delete blocks_;
        delete level_;
        delete scene_;
        delete home_;
    }

    void SetUp() override
    {
        // Each test stops at once if a shared fixture failed to build or the default LUT folder is
        // missing.
        ASSERT_FALSE(scene_->empty());
        ASSERT_FALSE(level_->empty());
        ASSERT_FALSE(defaultBlock_->empty());
        ASSERT_FALSE(upsideDownBlock_->empty());
        ASSERT_TRUE(fs::exists(fs::path(ToUtf8(GetAppDirectory())) / "lut" / "r_y_min.png"))
            << "the default LUT folder beside the test executable";
    }

    // Nothing of an export may stay behind in the LUT scratch folder.
    static void expectNoScratchLeft()
    {
        // A missing scratch folder is fine, but one that exists must be empty after every export.
        const fs::path scratch = home_->path() / "Ulvo360" / "tmplut_pic";
        if (fs::exists(scratch)) {
            EXPECT_TRUE(fs::is_empty(scratch)) << "an extracted LUT was left in " << scratch;
        }
    }

    // Writes a camera photo; the block is appended after any exiftool edit
    // (a trailer is the camera's, not exiftool's).
    static bool writePhoto(const std::string& path, const camgen::RGBAImage& frame,
                           const camgen::CameraPhotoMarkers& markers, Block block, bool exifExtras = false)
    {
        // On failure to write the base photo, nothing else is attempted.
        if (!camgen::writeCameraPhoto(path, frame, markers, {}, 98))
            return false;
        if (exifExtras) {
            // A small grey JPEG written beside the photo, inserted by exiftool as its thumbnail,
            // then deleted.
            const std::string thumb = path + ".thumb.jpg";
            const std::vector<std::uint8_t> grey(16 * 8 * 4, 128);
            if (!writeImageToJPEG(thumb.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 90, grey.data(), 16, 8))
                return false;
            // Sets the model, firmware text, artist and capture time that the metadata test
            // expects to survive the export.
            const int status = testsupport::runShell(
                "exiftool -q -q -overwrite_original -IFD0:Model=QVTR-9 '-IFD0:Software=FW;2.0.1' "
                "-IFD0:Artist=Tester '-ExifIFD:DateTimeOriginal=2024:05:06 07:08:09' " +
                q("-ThumbnailImage<=" + thumb) + " " + q(path));
            fs::remove(thumb);
            if (status != 0)
                return false;
        }
        std::string tail;
        // The block's bytes come first, then its size as four little-endian bytes; 300, for
        // example, gives 2C 01 00 00.
        auto appendBlock = [&tail](const std::vector<std::uint8_t>& bytes, std::uint32_t size) {
            tail.append(bytes.begin(), bytes.end());
            for (int i = 0; i < 4; ++i)
                tail.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
        };
        switch (block) {
        case Block::None:
            break;
        case Block::Default:
            appendBlock(*defaultBlock_, static_cast<std::uint32_t>(defaultBlock_->size()));
            break;
        case Block::UpsideDown:
            appendBlock(*upsideDownBlock_, static_cast<std::uint32_t>(upsideDownBlock_->size()));
            break;
        case Block::BadSize: // a size below the block's table: no block to be found
            // The size field says 3 bytes, although the whole default block comes before it.
            appendBlock(*defaultBlock_, 3);
            break;
        case Block::BadTable: { // found, but its table points outside the block
            // 256 bytes of 0xEE: the size fits the data, but the content is no valid table.
            std::vector<std::uint8_t> bytes(256, 0xEE);
            appendBlock(bytes, static_cast<std::uint32_t>(bytes.size()));
            break;
        }
        case Block::NotALUT: { // eight PNGs, but 8-bit RGBA images of 2 x 2
            const std::string png = path + ".plane.png";
            // Eight identical, valid PNGs whose 2 × 2 RGBA content is no LUT plane.
            const std::vector<std::uint8_t> pixels(2 * 2 * 4, 7);
            if (writePNG(png.c_str(), pixels.data(), 2, 2, 8, 4) != 0)
                return false;
            const std::string bytes = testsupport::readFile(png);
            fs::remove(png);
            std::array<std::vector<std::uint8_t>, 8> entries;
            entries.fill(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            const std::vector<std::uint8_t> packed = camgen::packLUTBlock(entries);
            appendBlock(packed, static_cast<std::uint32_t>(packed.size()));
            break;
        }
        case Block::OversizedChunk: { // planes whose text chunk declares nearly 2 GiB
            const std::string png = testsupport::pngWithOversizedChunk("zTXt");
            std::array<std::vector<std::uint8_t>, 8> entries;
            entries.fill(std::vector<std::uint8_t>(png.begin(), png.end()));
            const std::vector<std::uint8_t> packed = camgen::packLUTBlock(entries);
            appendBlock(packed, static_cast<std::uint32_t>(packed.size()));
            break;
        }
        }
        if (!tail.empty()) {
            // Opened for appending in binary mode, so the trailer follows the photo's last byte
            // with nothing changed before it.
            std::FILE* file = std::fopen(path.c_str(), "ab");
            if (file == nullptr)
                return false;
            const bool written = std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
            // Both a short write and a failed close count as failure.
            if (std::fclose(file) != 0 || !written)
                return false;
        }
        return true;
    }

    // Builds markers with the given SceneType, FileSource and optional UserComment. Every other
    // member keeps its default.
    static camgen::CameraPhotoMarkers markers(int sceneType, int fileSource, std::vector<std::uint8_t> comment = {})
    {
        camgen::CameraPhotoMarkers m;
        m.sceneType = sceneType;
        m.fileSource = fileSource;
        m.userComment = std::move(comment);
        return m;
    }

    // Inline statics give every test the same suite-wide objects, which SetUpTestSuite fills and
    // TearDownTestSuite deletes.
    static inline TempDir* home_ = nullptr;
    static inline camgen::RGBAImage* scene_ = nullptr;
    static inline camgen::RGBAImage* level_ = nullptr;
    static inline TempDir* blocks_ = nullptr;
    static inline std::vector<std::uint8_t>* defaultBlock_ = nullptr;
    static inline std::vector<std::uint8_t>* upsideDownBlock_ = nullptr;
};

} // namespace

TEST_F(PhotoExportTest, StitchedPhotoMatchesTheSceneAtTheSourceSizeInStrips)
{
    TempDir dir("photoexport");
    const std::string source = dir.file("camera.jpg");
    const std::string dest = dir.file("stitched.jpg");
    // SceneType 1, FileSource 0 and no block, so the photo is stitched with the LUT folder.
    ASSERT_TRUE(writePhoto(source, *level_, markers(1, 0), Block::None));

    ulvo::ScopedTraceCapture capture;
    // Levelling is requested, but without a gyro matrix only the stitch pass runs.
    ASSERT_TRUE(exportJPEGFromUlvoJPEG(dest.c_str(), source.c_str(), true, 0, nullptr));
    EXPECT_EQ(renderedPasses(capture), (std::vector<std::pair<int, int>>{{64, 0}}));
    // No staged or temporary file is left beside the output.
    EXPECT_EQ(testsupport::fileNames(dir.path()), (std::vector<std::string>{"camera.jpg", "stitched.jpg"}));
    expectNoScratchLeft();

    const Panorama out = decode(dest);
    // The export keeps the source's 640 × 320 size.
    ASSERT_EQ(out.width, kWidth);
    ASSERT_EQ(out.height, kHeight);
    const Panorama scene = toPanorama(*scene_);
    EXPECT_GE(testsupport::psnr(out, scene, kPoleRows), kMinPSNR);
    // The checker's colours tell a flip or a swapped lens from the real thing.
    EXPECT_LT(testsupport::psnr(out, testsupport::mirrorColumns(scene), kPoleRows), 20.0);
    // Flipping either axis must drop below 20 dB, and a one-row shift must score below the exact
    // scene, so the match pins the picture down to the row.
    EXPECT_LT(testsupport::psnr(out, testsupport::mirrorRows(scene), kPoleRows), 20.0);
    EXPECT_LT(testsupport::psnr(out, testsupport::shiftRows(scene, 1), kPoleRows),
              testsupport::psnr(out, scene, kPoleRows));

    // Eight strips give what one draw of the whole panorama gives.
    testsupport::ScopedGLContext gl(kWidth, kHeight);
    ASSERT_TRUE(gl.ok());
    const std::string lut = ToUtf8(GetAppDirectory()) + "/lut/";
    // The same source in one texture, drawn once at full size below for comparison.
    GLuint texture = createTextureWithJPEG(source.c_str(), nullptr);
    ASSERT_NE(texture, 0u);
    std::vector<std::uint8_t> whole(static_cast<size_t>(kWidth) * kHeight * 4);
    {
        // Uses the default LUT folder beside the executable, as the export did.
        UlvoGLRendererImpl renderer(lut.c_str(), 3456, 1728, 3456, 1728);
        ASSERT_TRUE(renderer.hasLUT());
        GLRenderTexture target(kWidth, kHeight);
        ASSERT_TRUE(target.isValid());
        target.blit();
        glEnable(GL_BLEND);
        // ONE, ZERO writes the source colour over the destination, alpha included, so enabling
        // blending does not change the drawn values.
        glBlendFunc(GL_ONE, GL_ZERO);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // A column-major matrix that maps t to 1 − t: the second column negates t and the last
        // column adds 1.
        const float flipT[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
        renderer.setDisplayMode(kDisplayStitchLUTInMesh);
        renderer.setSourceTexture(texture, texture, GL_TEXTURE_2D, false);
        renderer.setTextureMatrix(flipT);
        renderer.setFlipY(true);
        ASSERT_TRUE(renderer.draw(0, 0, kWidth, kHeight));
        // Rows of 640 × 4 = 2560 bytes are read without padding.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, whole.data());
        target.unblit();
    }
    glDeleteTextures(1, &texture);
    const std::string oneDraw = dir.file("one-draw.jpg");
    // Encoded and decoded again, so both sides of the comparison pass through JPEG and the same
    // decoder.
    ASSERT_TRUE(writeImageToJPEG(oneDraw.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, whole.data(), kWidth, kHeight));
    // Not bit for bit: the rasteriser snaps vertices a little differently
    // under another viewport offset. A misplaced strip costs far more.
    EXPECT_GE(testsupport::psnr(decode(oneDraw), out, 0), 50.0) << "the strips differ from one whole draw";
}

TEST_F(PhotoExportTest, AppendedLUTTakesPrecedenceOverTheLUTFolder)
{
    TempDir dir("photoexport");
    const Panorama scene = toPanorama(*scene_);
    // Only the upside-down LUT turns this frame back into the scene, so the PSNR shows which LUT
    // the export used.
    const camgen::RGBAImage frame = upsideDown(*level_);
    struct Case {
        const char* name;
        int fileSource;
        Block block;
        bool appendedLUT; // stitched with the appended LUT, else with the LUT folder
    } cases[] = {
        {"block used", 1, Block::UpsideDown, true},
        {"FileSource 0: block ignored", 0, Block::UpsideDown, false},
        {"block size unusable: LUT folder", 1, Block::BadSize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("camera.jpg");
        const std::string dest = dir.file("out.jpg");
        ASSERT_TRUE(writePhoto(source, frame, markers(1, c.fileSource), c.block));
        ASSERT_TRUE(exportJPEGFromUlvoJPEG(dest.c_str(), source.c_str(), false, 0, nullptr));
        // At least 30 dB means the appended LUT was used. Below 20 dB means the LUT folder was
        // used instead.
        const double match = testsupport::psnr(decode(dest), scene, kPoleRows);
        if (c.appendedLUT) {
            EXPECT_GE(match, kMinPSNR);
        } else {
            EXPECT_LT(match, 20.0);
        }
        // Checked in every case, including those that extract a block.
        expectNoScratchLeft();
    }
}

TEST_F(PhotoExportTest, LevellingInTheSecondPassUndoesAStoredTilt)
{
    TempDir dir("photoexport");
    // The tilt is a 90-degree turn about y combined with 20 degrees about x, applied while
    // rendering the fisheye frame.
    const camgen::Mat3 tilt = camgen::multiply(aboutAxis({0, 1, 0}, 90), aboutAxis({1, 0, 0}, 20));
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(*scene_, kWidth, kHeight, &tilt);
    const std::string source = dir.file("tilted.jpg");
    ASSERT_TRUE(writePhoto(source, frame,
                           markers(1, 1, camgen::gyroUserComment(camgen::gyroMatrixForRotation(tilt), 36)),
                           Block::Default));
    const Panorama scene = toPanorama(*scene_);

    const std::string levelled = dir.file("levelled.jpg");
    ulvo::ScopedTraceCapture capture;
    ASSERT_TRUE(exportJPEGFromUlvoJPEG(levelled.c_str(), source.c_str(), true, 0, nullptr));
    // Levelling adds a second pass after the stitch, traced with a nonzero gyro rank.
    EXPECT_EQ(renderedPasses(capture), (std::vector<std::pair<int, int>>{{64, 0}, {4, 3}}));
    EXPECT_GE(testsupport::psnr(decode(levelled), scene, kPoleRows), kMinPSNR);

    const std::string tilted = dir.file("as-shot.jpg");
    capture.clear();
    // The same photo without levelling runs only the stitch pass, and the tilt stays in the
    // picture.
    ASSERT_TRUE(exportJPEGFromUlvoJPEG(tilted.c_str(), source.c_str(), false, 0, nullptr));
    EXPECT_EQ(renderedPasses(capture), (std::vector<std::pair<int, int>>{{64, 0}}));
    EXPECT_LT(testsupport::psnr(decode(tilted), scene, kPoleRows), 20.0);
    // Only the source and the two exports remain.
    EXPECT_EQ(testsupport::fileNames(dir.path()), (std::vector<std::string>{"as-shot.jpg", "levelled.jpg", "tilted.jpg"}));
    expectNoScratchLeft();
}

TEST_F(PhotoExportTest, AlreadyStitchedPhotoTakesOneFlatLevelledPass)
{
    TempDir dir("photoexport");
    // A stitched capture of a camera turned a quarter to the east.
    const camgen::Mat3 yaw = aboutAxis({0, 1, 0}, 90);
    const Panorama scene = toPanorama(*scene_);
    // Rolling by 640 / 4 = 160 columns, a quarter of the width, matches the 90-degree yaw.
    const Panorama turned = testsupport::rollColumns(scene, kWidth / 4);
    const camgen::RGBAImage turnedImage{turned.width, turned.height, turned.pixels};
    const std::string source = dir.file("stitched.jpg");
    // SceneType 0, FileSource 0 and no block: the photo is already stitched, so no stitch pass
    // runs, and the gyro comment carries the yaw.
    ASSERT_TRUE(writePhoto(source, turnedImage,
                           markers(0, 0, camgen::gyroUserComment(camgen::gyroMatrixForRotation(yaw), 64)),
                           Block::None));

    const std::string dest = dir.file("levelled.jpg");
    ulvo::ScopedTraceCapture capture;
    ASSERT_TRUE(exportJPEGFromUlvoJPEG(dest.c_str(), source.c_str(), true, 0, nullptr));
    // One flat pass with levelling undoes the turn.
    EXPECT_EQ(renderedPasses(capture), (std::vector<std::pair<int, int>>{{4, 3}}));
    EXPECT_GE(testsupport::psnr(decode(dest), scene, kPoleRows), kMinPSNR);

    const std::string asIs = dir.file("as-is.jpg");
    capture.clear();
    ASSERT_TRUE(exportJPEGFromUlvoJPEG(asIs.c_str(), source.c_str(), false, 0, nullptr));
    // Without levelling, the flat pass keeps the turned picture as it is.
    EXPECT_EQ(renderedPasses(capture), (std::vector<std::pair<int, int>>{{4, 0}}));
    EXPECT_GE(testsupport::psnr(decode(asIs), turned, kPoleRows), kMinPSNR);
}

TEST_F(PhotoExportTest, FilterIsAppliedToEveryStrip)
{
    TempDir dir("photoexport");
    const std::string source = dir.file("camera.jpg");
    ASSERT_TRUE(writePhoto(source, *level_, markers(1, 0), Block::None));
    const std::string plain = dir.file("plain.jpg");
    const std::string inverted = dir.file("inverted.jpg");
    ASSERT_TRUE(exportJPEGFromUlvoJPEG(plain.c_str(), source.c_str(), false, 0, nullptr));
    // The filter value 2 is checked against a colour inversion of the plain export.
    ASSERT_TRUE(exportJPEGFromUlvoJPEG(inverted.c_str(), source.c_str(), false, 2, nullptr));
    Panorama expected = decode(plain);
    ASSERT_EQ(expected.width, kWidth);
    // Every byte except alpha, which is byte 3 of each pixel, becomes 255 − v.
    for (size_t i = 0; i < expected.pixels.size(); ++i)
        if (i % 4 != 3)
            expected.pixels[i] = static_cast<std::uint8_t>(255 - expected.pixels[i]);
    // 40 dB rather than an exact match, because the two outputs were JPEG-encoded separately.
    EXPECT_GE(testsupport::psnr(decode(inverted), expected, 0), 40.0);
}

// Metadata after the export, read by exiftool: the source's Exif (without
// its IFD1 thumbnail), the GPano packet, and the markers as the passes leave
// them. Small photos: only the metadata is looked at.
TEST_F(PhotoExportTest, MetadataFollowsThePasses)
{
    TempDir dir("photoexport");
    // 64 × 32 keeps the nine exports quick, since only metadata is compared.
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(64, 32), 64, 32);
    const std::array<float, 9> level = camgen::gyroMatrixForRotation(aboutAxis({0, 1, 0}, 0));
    const std::vector<std::uint8_t> gyro36 = camgen::gyroUserComment(level, 36);
    const std::vector<std::uint8_t> gyro64 = camgen::gyroUserComment(level, 64);
    using Passes = std::vector<std::pair<int, int>>;
    // UserComment stays only where levelling is off or the photo is not the camera's. FileSource
    // keeps 1 only in the "stitched, level" and "no camera photo" cases.
    struct Case {
        const char* name;
        bool levelling;
        camgen::CameraPhotoMarkers markers;
        Block block;
        Passes passes;
        const char* sceneType;  // after the export, "-" when absent
        const char* fileSource;
        bool userComment;       // still there
    } cases[] = {
        {"stitch and level", true, markers(1, 1, gyro36), Block::Default, {{64, 0}, {4, 3}}, "0", "0", false},
        {"stitch, 64-byte gyro, block missing", true, markers(1, 1, gyro64), Block::None, {{64, 0}, {4, 3}}, "0", "0", false},
        {"stitch, block size unusable", true, markers(1, 1, gyro36), Block::BadSize, {{64, 0}, {4, 3}}, "0", "0", false},
        {"stitch, no gyro matrix", true, markers(1, 1), Block::Default, {{64, 0}}, "0", "0", false},
        {"stitch, LUT folder", true, markers(1, 0), Block::None, {{64, 0}}, "0", "0", false},
        {"stitch, levelling off", false, markers(1, 1, gyro36), Block::Default, {{64, 0}}, "0", "0", true},
        {"stitched, level", true, markers(0, 1, gyro36), Block::Default, {{4, 3}}, "0", "1", false},
        {"stitched, levelling off", false, markers(0, 0, gyro64), Block::None, {{4, 0}}, "0", "0", true},
        {"no camera photo", true, {"Other", 1, 1, gyro36}, Block::None, {{4, 0}}, "1", "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("camera.jpg");
        const std::string dest = dir.file("out.jpg");
        // Removed first, so each case's tags come only from its own export.
        fs::remove(dest);
        // With exifExtras, every source carries the model, firmware, artist, capture time and an
        // IFD1 thumbnail.
        ASSERT_TRUE(writePhoto(source, frame, c.markers, c.block, true));
        ulvo::ScopedTraceCapture capture;
        ASSERT_TRUE(exportJPEGFromUlvoJPEG(dest.c_str(), source.c_str(), c.levelling, 0, nullptr));
        EXPECT_EQ(renderedPasses(capture), c.passes);

        const auto tags = exifTags(dest);
        // Missing tags read as "-", which matches the absent entries in the table.
        auto tag = [&tags](const std::string& key) {
            const auto it = tags.find(key);
            return it == tags.end() ? std::string("-") : it->second;
        };
        EXPECT_EQ(tag("ExifIFD:SceneType"), c.sceneType);
        EXPECT_EQ(tag("ExifIFD:FileSource"), c.fileSource);
        EXPECT_EQ(tags.count("ExifIFD:UserComment"), c.userComment ? 1u : 0u);
        EXPECT_EQ(tag("IFD0:Model"), "QVTR-9");
        EXPECT_EQ(tag("IFD0:Artist"), "Tester");
        EXPECT_EQ(tag("ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");
        EXPECT_FALSE(hasGroup(tags, "IFD1")) << "the thumbnail went along";
        EXPECT_EQ(tag("XMP-GPano:ProjectionType"), "equirectangular");
        EXPECT_EQ(tag("XMP-GPano:FullPanoWidthPixels"), "64");
        EXPECT_EQ(tag("XMP-GPano:FullPanoHeightPixels"), "32");
        // Joins the make (empty when unset), the model and the version taken from Software
        // "FW;2.0.1". Without a make this gives " QVTR-9 Ver 2.0.1".
        EXPECT_EQ(tag("XMP-xmp:CreatorTool"), std::string(c.markers.make.value_or("")) + " QVTR-9 Ver 2.0.1");
        expectNoScratchLeft();
    }
    // The source does keep its thumbnail, so the missing IFD1 above comes from the export.
    EXPECT_TRUE(hasGroup(exifTags(dir.file("camera.jpg")), "IFD1")) << "the sources do carry a thumbnail";
}

// Markers that another tool moved out of the Exif IFD are read where they
// stand, so the export resets them there: a levelled export carries no gyro
// matrix in any IFD and no marker asking for a stitch, and exporting it
// again changes nothing more.
TEST_F(PhotoExportTest, MarkersOutsideTheExifIFDAreResetWhereTheyStand)
{
    TempDir dir("photoexport");
    const camgen::Mat3 tilt = camgen::multiply(aboutAxis({0, 1, 0}, 90), aboutAxis({1, 0, 0}, 20));
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(*scene_, kWidth, kHeight, &tilt);
    const Panorama scene = toPanorama(*scene_);
    struct Case {
        const char* name;
        const char* sceneTypeGroup;
        const char* fileSourceGroup;
        const char* userCommentGroup;
    } cases[] = {
        {"every marker in IFD0", "Image", "Image", "Image"},
        {"the gyro matrix in IFD0", "Photo", "Photo", "Image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camgen::CameraPhotoMarkers m = markers(1, 1, camgen::gyroUserComment(camgen::gyroMatrixForRotation(tilt), 36));
        // The groups that the fixture writes each marker under, which moves them out of the Exif
        // IFD.
        m.sceneTypeGroup = c.sceneTypeGroup;
        m.fileSourceGroup = c.fileSourceGroup;
        m.userCommentGroup = c.userCommentGroup;
        const std::string source = dir.file("camera.jpg");
        ASSERT_TRUE(writePhoto(source, frame, m, Block::Default));
        EXPECT_EQ(exifTags(source).count("IFD0:UserComment"), 1u) << "the fixture puts the matrix in IFD0";
        // Before the export, the source holds exactly one entry of the gyro matrix's tag.
        EXPECT_EQ(entriesOfTag(source, "0x9286"), 1);

        const std::string levelled = dir.file("levelled.jpg");
        ASSERT_TRUE(exportJPEGFromUlvoJPEG(levelled.c_str(), source.c_str(), true, 0, nullptr));
        EXPECT_GE(testsupport::psnr(decode(levelled), scene, kPoleRows), kMinPSNR);
        // Entries are counted in every IFD, so a matrix left outside the Exif IFD is caught.
        EXPECT_EQ(entriesOfTag(levelled, "0x9286"), 0) << "a gyro matrix is left in the export";
        // Every group is scanned, whatever its name: there may be no UserComment, and any
        // SceneType or FileSource left must read 0.
        for (const auto& [key, value] : exifTags(levelled)) {
            const std::string tag = key.substr(key.find(':') + 1);
            EXPECT_NE(tag, "UserComment") << key << " = " << value;
            if (tag == "SceneType" || tag == "FileSource") {
                EXPECT_EQ(value, "0") << key;
            }
        }

        // Again: one flat pass without levelling, the picture as it was.
        const std::string again = dir.file("again.jpg");
        ulvo::ScopedTraceCapture capture;
        // Exported again with levelling on, the markers no longer ask for a stitch or levelling,
        // so one flat pass with rank 0 runs.
        ASSERT_TRUE(exportJPEGFromUlvoJPEG(again.c_str(), levelled.c_str(), true, 0, nullptr));
        EXPECT_EQ(renderedPasses(capture), (std::vector<std::pair<int, int>>{{4, 0}}));
        // 40 dB allows for the second JPEG encoding.
        EXPECT_GE(testsupport::psnr(decode(again), decode(levelled), 0), 40.0);
        expectNoScratchLeft();
    }
}

// Every failure returns false, says why, and leaves no output: no file at
// the destination (or the one there before, untouched), nothing staged
// beside it, no extracted LUT.
TEST_F(PhotoExportTest, FailuresLeaveNoOutput)
{
    TempDir dir("photoexport");
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(64, 32), 64, 32);
    const fs::path out = dir.path() / "out";
    struct Case {
        const char* name;
        std::function<bool(const std::string& source)> makeSource; // false: no source file at all
        std::string reason; // part of what the user is told
        std::string dest = "out.jpg";
    };
    // Makes a source writer for a camera photo with SceneType 1, FileSource 1 and the given
    // trailer.
    auto cameraPhoto = [&frame](Block block) {
        return [&frame, block](const std::string& path) { return writePhoto(path, frame, markers(1, 1), block); };
    };
    // Writes exactly the given bytes, for sources that are not photos.
    auto bytes = [](std::string content) {
        return [content](const std::string& path) {
            testsupport::writeFile(path, content);
            return true;
        };
    };
    // Photos that need no stitching and are no 2:1 panorama: a phone's
    // (which writes SceneType 1, "directly photographed") and the camera's
    // own stitched one a row short.
    auto plainPhoto = [](int width, int height, camgen::CameraPhotoMarkers m) {
        return [=](const std::string& path) {
            return writePhoto(path, camgen::makeTestScene(width, height), m, Block::None);
        };
    };
    camgen::CameraPhotoMarkers phone;
    phone.make = "Pixel 7";
    phone.sceneType = 1;
    // A valid photo's bytes, kept so the truncated case can cut them to two thirds.
    const std::string photo = [&] {
        const std::string path = dir.file("good.jpg");
        return writePhoto(path, frame, markers(1, 0), Block::None) ? testsupport::readFile(path) : std::string();
    }();
    ASSERT_FALSE(photo.empty());
    // Each reason is matched as a substring of the text that the export reports.
    const Case cases[] = {
        {"missing source", [](const std::string&) { return false; }, "cannot be opened (No such file"},
        {"not a JPEG", bytes("GIF89a, not what it says\n"), "no JPEG photo that can be read (Not a JPEG file"},
        {"truncated JPEG", bytes(photo.substr(0, photo.size() * 2 / 3)), "ends early: it is cut short"},
        {"CMYK JPEG", [](const std::string& path) { return jpegtest::writeCMYKJPEG(path, 64, 32); },
         "its picture data cannot be read"},
        {"16:9 phone photo", plainPhoto(64, 36, phone),
         "it is not a 360° photo: it is 64 × 36, and a 360° panorama is twice as wide as it is high"},
        {"stitched camera photo a row short of 2:1", plainPhoto(64, 31, markers(0, 0)), "it is 64 × 31"},
        {"LUT block whose table does not hold", cameraPhoto(Block::BadTable), "calibration (LUT) the photo carries"},
        {"LUT block of unusable planes", cameraPhoto(Block::NotALUT), "calibration (LUT) cannot be loaded"},
        {"LUT block of planes declaring a 2 GiB chunk", cameraPhoto(Block::OversizedChunk),
         "calibration (LUT) cannot be loaded"},
        {"destination folder missing", cameraPhoto(Block::Default),
         "the exported photo cannot be written to " + (out / "missing").string() + ": No such file or directory",
         "missing/out.jpg"},
        {"destination is a folder", cameraPhoto(Block::Default),
         "the exported photo cannot be written to " + out.string() + ": Is a directory", "folder"},
    };
    // The subfolder named "folder" serves as a destination that is a directory, and it is checked
    // to stay empty.
    fs::create_directories(out / "folder");
    // Peak resident memory before the cases, to show that none of them allocates what a file
    // merely declares.
    const long peakBefore = testsupport::peakResidentMiB();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("source.jpg");
        fs::remove(source);
        // The result is ignored, because the missing-source case writes nothing on purpose.
        c.makeSource(source);
        const std::string dest = (out / c.dest).string();
        // An earlier export under the same name stays as it was.
        const bool earlier = c.dest == "out.jpg";
        if (earlier)
            testsupport::writeFile(dest, "earlier export");
        std::string reason;
        EXPECT_FALSE(exportJPEGFromUlvoJPEG(dest.c_str(), source.c_str(), true, 0, nullptr, &reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // What out may hold afterwards: the subfolder and, where it was written, the untouched
        // earlier file.
        const std::vector<std::string> left = earlier ? std::vector<std::string>{"folder", "out.jpg"}
                                                      : std::vector<std::string>{"folder"};
        EXPECT_EQ(testsupport::fileNames(out), left);
        if (earlier) {
            EXPECT_EQ(testsupport::readFile(dest), "earlier export");
        }
        EXPECT_TRUE(fs::is_empty(out / "folder"));
        expectNoScratchLeft();
        // Removed, so the next case starts from the same state.
        fs::remove(dest);
    }
    // Refused from what the files declare, not after allocating it.
    EXPECT_LT(testsupport::peakResidentMiB() - peakBefore, 256);
}

// A file the system refuses to write (here past the process's file size
// limit) fails the photo with the folder and the system's reason: it is
// not a failed stitch. Nothing is left. Limits through the last bytes of
// the file cut the metadata's rewrite short, which must fail as well: a
// run either fails so or ends byte for byte as without a limit.
TEST_F(PhotoExportTest, AnOutputTheSystemRefusesToWriteSaysWhereAndWhy)
{
    TempDir dir("photoexport");
    // A small 256 × 128 photo keeps the 80 limited exports quick.
    constexpr int kSmall = 256;
    const camgen::RGBAImage scene = camgen::makeTestScene(kSmall, kSmall / 2);
    const camgen::Mat3 tilt = aboutAxis({1, 0, 0}, 20);
    const std::string source = dir.file("source.jpg");
    ASSERT_TRUE(writePhoto(source, camgen::renderFisheyeFrame(scene, kSmall, kSmall / 2, &tilt),
                           markers(1, 0, camgen::gyroUserComment(camgen::gyroMatrixForRotation(tilt), 36)),
                           Block::None));
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const std::string dest = (out / "out.jpg").string();
    // The exact text expected when the system refuses a write: the folder, then the system's
    // message for EFBIG, the error a write past the file size limit gives.
    const std::string refused = "the exported photo cannot be written to " + out.string() + ": " + std::strerror(EFBIG);

    auto exportUnder = [&](rlim_t bytes, bool levelled, std::string* reason) {
        // The limit holds only while the export runs and is lifted when it goes out of scope.
        const testsupport::ScopedFileSizeLimit limit(bytes);
        EXPECT_TRUE(limit.ok());
        return exportJPEGFromUlvoJPEG(dest.c_str(), source.c_str(), levelled, 0, nullptr, reason);
    };
    for (const bool levelled : {false, true}) {
        SCOPED_TRACE(levelled ? "levelled in a second pass" : "one pass");
        // First, a reference export with no limit. Its size sets the limits below.
        ASSERT_TRUE(exportUnder(RLIM_INFINITY, levelled, nullptr));
        const std::string whole = testsupport::readFile(dest);
        fs::remove(dest);
        const rlim_t size = whole.size();
        ASSERT_GT(size, 8192u);
        // For example, a 20000-byte output gives 1024, 2000, 10000, 18000, 15904, 19999 and 20001.
        std::vector<rlim_t> limits = {1024, size / 10, size / 2, size * 9 / 10, size - 4096, size - 1, size + 1};
        // Adds 33 limits from size down to size − 2048 in steps of 64, for 40 limits in all.
        for (rlim_t shortBy = 0; shortBy <= 2048; shortBy += 64)
            limits.push_back(size - shortBy);
        int failed = 0;
        for (const rlim_t limit : limits) {
            SCOPED_TRACE(::testing::Message() << "limit " << limit << " of " << size << " bytes");
            std::string reason;
            // A success is allowed only when the limit is at least the file's size, and the bytes
            // must then equal those of the unlimited export.
            if (exportUnder(limit, levelled, &reason)) {
                EXPECT_GE(limit, size);
                EXPECT_TRUE(testsupport::readFile(dest) == whole) << "not the file exported without a limit";
                fs::remove(dest);
            } else {
                ++failed;
                EXPECT_EQ(reason, refused);
            }
            // Whether the export succeeded (and its file was removed) or failed, the folder must
            // be empty.
            EXPECT_TRUE(fs::is_empty(out)) << testsupport::fileNames(out).front();
        }
        // Of the 40 limits, only size and size + 1 can let the export through, so at least 38 must
        // fail.
        EXPECT_GE(failed, static_cast<int>(limits.size()) - 2) << "only a limit of the file's size or more passes";
    }
}

// Both passes and their metadata write the export's staged file in place:
// the file under its name stays the one its hold is on (a file renamed
// onto the name would be held by nobody).
TEST_F(PhotoExportTest, BothPassesWriteTheHeldStagedFileInPlace)
{
    TempDir dir("photoexport");
    const camgen::Mat3 tilt = aboutAxis({1, 0, 0}, 20);
    const std::string source = dir.file("tilted.jpg");
    ASSERT_TRUE(writePhoto(source, camgen::renderFisheyeFrame(*scene_, kWidth, kHeight, &tilt),
                           markers(1, 0, camgen::gyroUserComment(camgen::gyroMatrixForRotation(tilt), 36)),
                           Block::None));
    float gyro[16] = {};
    // Reads the gyro record from the source, which the first pass is given below.
    const UlvoEXIFExtension record = readUlvoEXIFExtension(gyro, source.c_str());
    ASSERT_GE(record.gyroBytes, 1);
    // A context of 640 × 40, one eighth of the panorama's height.
    testsupport::ScopedGLContext gl(kWidth, kHeight / 8);
    ASSERT_TRUE(gl.ok());

    // The staged file is reserved before any pass, and its inode is recorded to detect any
    // replacement.
    StagedFile output(dir.file("out.jpg"));
    ASSERT_TRUE(output.ok());
    const char* staged = output.path().c_str();
    struct stat reserved {};
    ASSERT_EQ(::stat(staged, &reserved), 0);
    auto expectHeldInPlace = [&](const char* pass) {
        SCOPED_TRACE(pass);
        struct stat now {};
        ASSERT_EQ(::stat(staged, &now), 0);
        EXPECT_EQ(now.st_ino, reserved.st_ino) << "the staged file was replaced";
        EXPECT_GT(now.st_size, 0);
        EXPECT_TRUE(testsupport::heldByAnotherProcess(staged));
    };
    // The stitch pass from the source reports that a levelling pass should follow.
    ASSERT_EQ(stitchJPEGFile(staged, source.c_str(), kWidth, kHeight, false, &record, 0, gyro, 3),
              PhotoPassResult::kWrittenLevelNext);
    expectHeldInPlace("stitching pass");
    // The levelling pass reads and writes the same staged file, gets no record, and reports plain
    // success.
    ASSERT_EQ(stitchJPEGFile(staged, staged, kWidth, kHeight, false, nullptr, 0, gyro, 3), PhotoPassResult::kWritten);
    expectHeldInPlace("levelling pass");
    // After the commit only out.jpg and the source remain, with no staged name left.
    ASSERT_TRUE(output.commit());
    EXPECT_GE(testsupport::psnr(decode(dir.file("out.jpg")), toPanorama(*scene_), kPoleRows), kMinPSNR);
    EXPECT_EQ(testsupport::fileNames(dir.path()), (std::vector<std::string>{"out.jpg", "tilted.jpg"}));
}

// Without a scratch folder to extract it into, a photo's own LUT cannot be
// used: the export fails rather than stitch with the default LUT. A photo
// without a LUT of its own needs no scratch folder.
TEST_F(PhotoExportTest, APhotosOwnLUTWithoutAScratchFolderFailsTheExport)
{
    TempDir dir("photoexport");
    // The scratch folders go under $HOME/Ulvo360, which cannot be made in a file.
    testsupport::writeFile(dir.path() / "not-a-folder", "x");
    for (const bool ownLUT : {true, false}) {
        SCOPED_TRACE(ownLUT ? "the photo's own LUT" : "no LUT in the photo");
        const std::string source = dir.file("camera.jpg"), dest = dir.file("out.jpg");
        ASSERT_TRUE(writePhoto(source, *level_, markers(1, ownLUT ? 1 : 0), ownLUT ? Block::Default : Block::None));
        // HOME is switched only around the export and restored at once, so later cases and tests
        // use the suite's home.
        setenv("HOME", (dir.path() / "not-a-folder").c_str(), 1);
        const bool exported = exportJPEGFromUlvoJPEG(dest.c_str(), source.c_str(), false, 0, nullptr);
        setenv("HOME", home_->path().c_str(), 1);
        // Only the photo with its own LUT fails. The other one stitches with the LUT folder.
        EXPECT_EQ(exported, !ownLUT);
        EXPECT_EQ(fs::exists(dest), !ownLUT);
        fs::remove(dest);
    }
}

TEST_F(PhotoExportTest, UnwritableFolderFailsReadOnlySourceWorks)
{
    TempDir dir("photoexport");
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(64, 32), 64, 32);
    const std::string source = dir.file("camera.jpg");
    ASSERT_TRUE(writePhoto(source, frame, markers(1, 1), Block::Default));
    const fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    // The source is read-only, so the export may only read it.
    fs::permissions(source, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // locked can be listed and entered by its owner, but no file can be created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    {
        testsupport::ScopedPermissionChecks checks;
        EXPECT_FALSE(exportJPEGFromUlvoJPEG((locked / "out.jpg").c_str(), source.c_str(), true, 0, nullptr));
        EXPECT_TRUE(exportJPEGFromUlvoJPEG(dir.file("out.jpg").c_str(), source.c_str(), true, 0, nullptr));
    }
    // Write permission is restored so the folder can be checked and the temp dir removed.
    fs::permissions(locked, fs::perms::owner_all);
    // The failed export left nothing inside.
    EXPECT_TRUE(fs::is_empty(locked));
    const Panorama out = decode(dir.file("out.jpg"));
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 32);
    expectNoScratchLeft();
}

// Heights that are no multiple of eight: a short last strip, and strips of
// one row for a photo under eight rows high.
TEST_F(PhotoExportTest, OddHeightsAreWrittenWhole)
{
    TempDir dir("photoexport");
    // 16 × 7 is under eight rows high, and 130 × 67 is not a multiple of eight.
    for (const auto& [width, height] : {std::pair{16, 7}, std::pair{130, 67}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        camgen::RGBAImage frame;
        frame.width = width;
        frame.height = height;
        // Every byte is 200, alpha included.
        frame.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 200);
        const std::string source = dir.file("odd.jpg");
        const std::string dest = dir.file("out.jpg");
        ASSERT_TRUE(writePhoto(source, frame, markers(1, 0), Block::None));
        ASSERT_TRUE(exportJPEGFromUlvoJPEG(dest.c_str(), source.c_str(), true, 0, nullptr));
        const Panorama out = decode(dest);
        EXPECT_EQ(out.width, width);
        EXPECT_EQ(out.height, height);
        // A grey frame stitches to grey everywhere, the last strip's rows included.
        const auto darkest = std::min_element(out.pixels.begin(), out.pixels.end());
        ASSERT_NE(darkest, out.pixels.end());
        // 185 allows for JPEG loss below 200. The byte index / 4 / width gives the row: byte 5200
        // in a 130-wide image is in row 10.
        EXPECT_GE(*darkest, 185) << "at row " << (darkest - out.pixels.begin()) / 4 / width;
    }
}
