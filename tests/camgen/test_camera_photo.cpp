// Camera photos from the generator, checked with exiftool and FFmpeg and
// read back by the library's marker reader.

#include "camgen/camera_photo.h"

#include "support/command.h"
#include "support/tempdir.h"
#include "ulvolib/exifparser/exifparser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

using testsupport::TempDir;

namespace {

// The doubled -q silences exiftool's warnings. Trailing newlines are stripped, so an expected
// value with several lines has none after its last line.
std::string exiftool(const std::string& args, const std::string& path)
{
    std::string out;
    testsupport::runShell("exiftool -q -q " + args + " " + testsupport::shellQuote(path), &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Compares the decoded RGBA bytes with the source and skips every fourth byte, the alpha. The
// squared error is averaged over the three colour channels of every pixel. A size mismatch or an
// empty source gives 0, and identical colours give 99, so any threshold check fails or passes as
// expected.
double psnrRGB(const std::string& decoded, const std::vector<std::uint8_t>& source)
{
    if (decoded.size() != source.size() || source.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = static_cast<double>(static_cast<std::uint8_t>(decoded[i])) - source[i];
        sum += d * d;
    }
    const double mse = sum / (static_cast<double>(source.size()) * 3 / 4);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

TEST(CameraPhoto, StitchedSceneWithGyroAndLUTBlock)
{
    TempDir dir("camphoto");
    const camgen::RGBAImage scene = camgen::makeTestScene(512, 256);
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(scene, 512, 256);
    ASSERT_FALSE(frame.empty());
    // A 37 x 19 LUT for the 512 x 256 frame is written as a folder, and readLUTBlock packs that
    // folder into a single block.
    ASSERT_EQ(camgen::writeLUTFolder(dir.path().string(), camgen::makeLUT(37, 19, 512, 256)), 0);
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(camgen::readLUTBlock(dir.path().string(), &block));

    const auto gyro = camgen::gyroMatrixForRotation(camgen::rotationAboutAxis({0, 1, 0}, std::numbers::pi / 2));
    camgen::CameraPhotoMarkers markers;
    markers.fileSource = 1;
    // A 36-byte comment holds the nine floats of the gyro matrix.
    markers.userComment = camgen::gyroUserComment(gyro, 36);
    const std::string path = dir.file("camera.jpg");
    ASSERT_TRUE(camgen::writeCameraPhoto(path, frame, markers, block));

    // Each requested tag prints on its own line in -s3 -n form: the make, then a SceneType of 1,
    // then a FileSource of 1.
    EXPECT_EQ(exiftool("-s3 -n -IFD0:Make -ExifIFD:SceneType -ExifIFD:FileSource", path), "ULVO\n1\n1");
    // The verbose dump shows the EXIF UserComment tag 0x9286 with exactly the 36 bytes written
    // into it.
    EXPECT_NE(exiftool("-v3", path).find("Tag 0x9286 (36 bytes, undef[36])"), std::string::npos);
    std::string pixels;
    // FFmpeg decodes the whole photo to raw RGBA on its standard output.
    ASSERT_EQ(testsupport::runShell("ffmpeg -v error -i " + testsupport::shellQuote(path) + " -f rawvideo -pix_fmt rgba -", &pixels), 0);
    EXPECT_GT(psnrRGB(pixels, frame.pixels), 30.0) << "FFmpeg decodes it despite the appended block";

    unsigned char gyroBuf[64] = {};
    // The reader copies the gyro bytes into gyroBuf. 64 bytes leave room for either row size used
    // in these tests.
    const UlvoEXIFExtension ext = readUlvoEXIFExtension(gyroBuf, path.c_str());
    EXPECT_EQ(ext.gyroBytes, 36);
    EXPECT_EQ(ext.sceneType, 1);
    EXPECT_EQ(ext.lutEmbedded, 1);
    float read[9];
    std::memcpy(read, gyroBuf, sizeof read);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(read[i], gyro[static_cast<size_t>(i)]) << i;

    const std::string bytes = testsupport::readFile(path);
    const long offset = getLUTOffsetInJPEG(path.c_str());
    ASSERT_GT(offset, 2);
    // The appended block starts right after the JPEG's end marker, and the file ends four bytes
    // after the block.
    EXPECT_EQ(static_cast<size_t>(offset) + block.size() + 4, bytes.size());
    EXPECT_EQ(bytes.substr(static_cast<size_t>(offset) - 2, 2), "\xFF\xD9") << "the JPEG ends where the block begins";
    EXPECT_EQ(bytes.substr(static_cast<size_t>(offset), block.size()), std::string(block.begin(), block.end()));
}

TEST(CameraPhoto, MarkersCanBeLeftOutOrVaried)
{
    TempDir dir("camphoto");
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(64, 32), 64, 32);
    const std::array<float, 9> level = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    struct Case {
        const char* name;
        camgen::CameraPhotoMarkers markers;
        const char* exif; // exiftool -n: Make, SceneType, FileSource (missing ones drop out)
        UlvoEXIFExtension expected;
    } cases[] = {
        {"64-byte gyro, not stitched", {"ULVO", 0, 0, camgen::gyroUserComment(level, 64)}, "ULVO\n0\n0", {64, 0, 0}},
        {"no make", {std::nullopt, 1, 1, {}}, "1\n1", {}},
        {"other make", {"Other", 1, std::nullopt, {}}, "Other\n1", {}},
        {"40-byte comment", {"ULVO", 1, std::nullopt, camgen::gyroUserComment(level, 40)}, "ULVO\n1", {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("photo.jpg");
        ASSERT_TRUE(camgen::writeCameraPhoto(path, frame, c.markers));
        EXPECT_EQ(exiftool("-s3 -n -IFD0:Make -ExifIFD:SceneType -ExifIFD:FileSource", path), c.exif);
        // A null buffer makes the reader return its counts without copying out any gyro bytes.
        const UlvoEXIFExtension ext = readUlvoEXIFExtension(nullptr, path.c_str());
        EXPECT_EQ(ext.gyroBytes, c.expected.gyroBytes);
        EXPECT_EQ(ext.sceneType, c.expected.sceneType);
        EXPECT_EQ(ext.lutEmbedded, c.expected.lutEmbedded);
        EXPECT_EQ(getLUTOffsetInJPEG(path.c_str()), -1) << "no block appended";
    }
    // Writing fails both into a folder that does not exist and for an empty image.
    EXPECT_FALSE(camgen::writeCameraPhoto(dir.file("no/folder.jpg"), frame, {}));
    EXPECT_FALSE(camgen::writeCameraPhoto(dir.file("empty.jpg"), camgen::RGBAImage{}, {}));
}
