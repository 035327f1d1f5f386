// Whole-Exif copies with one marker changed, checked tag by tag with
// exiftool, and the GPano packet written in place, byte for byte the one an
// export writes.

#include "ulvolib/exifparser/exifcopies.h"

#include "jpeg_test_images.h"
#include "platform/win32/trace.h"
#include "support/filesizelimit.h"
#include "support/permissions.h"
#include "support/tempdir.h"
#include "ulvolib/exifparser/exifparser.h"
#include "ulvolib/jpegutils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>

using namespace jpegtest;
using testsupport::TempDir;

namespace {

// Writes a quality-95 JPEG of the test pattern and returns its path. The seed is added to every
// byte, wrapping modulo 256, so files of the same size can still differ in pixels. A failed write
// is only an EXPECT, so the calling test goes on.
std::string plainJPEG(const TempDir& dir, const std::string& name, int w = 64, int h = 32, int seed = 0)
{
    const std::string path = dir.file(name);
    Pixels px = pattern(w, h);
    for (auto& p : px)
        p = static_cast<std::uint8_t>(p + seed);
    EXPECT_TRUE(writeImageToJPEG(path.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 95, px.data(), w, h));
    return path;
}

// Rewrites the file in place. -m lets minor warnings pass, and 2>&1 captures stderr, so a non-zero
// exit reports both the arguments and exiftool's message. The ASSERT only returns from this
// helper, not from the calling test.
void exiftoolWrite(const std::string& path, const std::string& args)
{
    std::string out;
    ASSERT_EQ(testsupport::runShell("exiftool -q -q -m -overwrite_original " + args + " " + q(path) + " 2>&1", &out), 0)
        << args << ": " << out;
}

// A camera photo with tags in every Exif directory, a thumbnail included.
std::string cameraPhoto(const TempDir& dir, const std::string& name)
{
    const std::string path = plainJPEG(dir, name);
    const std::string thumb = plainJPEG(dir, "thumb.jpg", 16, 8);
    // These tags fill IFD0, the Exif IFD and the GPS IFD, and the embedded thumbnail fills IFD1.
    // The "#=" forms store raw numbers instead of print conversions.
    exiftoolWrite(path, "-Make=ULVO -Model=QVTR \"-Software=FW;1.2\" -Artist=Someone -Orientation#=1 \"-SceneType#=1\" "
                        "\"-FileSource#=1\" \"-UserComment=gyro-matrix-bytes-of-thirty-six\" -ExposureTime=1/250 "
                        "-FNumber=2.8 -ISO=100 -DateTimeOriginal=\"2024:05:06 07:08:09\" -ExifImageWidth=64 "
                        "-ExifImageHeight=32 -GPSLatitude=48.8582 -GPSLatitudeRef=N -GPSLongitude=2.2945 "
                        "-GPSLongitudeRef=E \"-ThumbnailImage<=" + thumb + "\"");
    // The thumbnail file is deleted so it is not counted among the directory's entries later. The
    // failure test expects exactly five files.
    std::filesystem::remove(thumb);
    return path;
}

// Every Exif tag exiftool reads, "[group] name" -> value, without the
// thumbnail's position in the file.
std::map<std::string, std::string> exifTags(const std::string& path)
{
    std::map<std::string, std::string> tags;
    // The flags are -a to keep duplicate tags, -G1 to prefix each tag with its directory such as
    // [IFD0], -n for numeric values and -s for short tag names. Each output line looks like
    // "[group] Name : value".
    std::istringstream lines(testsupport::runCommand("exiftool -a -G1 -n -s -EXIF:all " + q(path)));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(" : ");
        // Only lines holding the " : " separator carry a tag; any other line is skipped.
        if (colon == std::string::npos)
            continue;
        // "[group]   Name   " -> "[group] Name"
        std::istringstream words(line.substr(0, colon));
        std::string group, name;
        words >> group >> name;
        const std::string key = group + " " + name;
        // The key is dropped if it merely contains ThumbnailOffset. That offset depends on where
        // the thumbnail sits in each file, so it differs between source and destination even when
        // the Exif is the same.
        if (key.find("ThumbnailOffset") == std::string::npos)
            tags[key] = line.substr(colon + 3);
    }
    return tags;
}

std::string exiftoolRead(const std::string& path, const std::string& args)
{
    std::string out = testsupport::runCommand("exiftool -q -q " + args + " " + q(path));
    // Trailing line feeds are trimmed, so a read of two tags compares as "a\nb".
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The XMP packet as the file stores it.
std::string rawPacket(const std::string& path)
{
    const std::string bytes = testsupport::readFile(path);
    const size_t begin = bytes.find("<?xpacket begin=");
    const std::string endMark = "<?xpacket end='w'?>  \n";
    // The search starts from the packet's start, so it finds the end marker of that packet. The
    // marker includes the two blanks and the line feed after it, so the substring ends with them
    // too. If begin is npos, this find also gives npos.
    const size_t end = bytes.find(endMark, begin);
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    return bytes.substr(begin, end + endMark.size() - begin);
}

std::filesystem::path goldenFolder()
{
    // The path comes from this source file's location, so golden files are read from the source
    // tree beside the test.
    return std::filesystem::path(__FILE__).parent_path() / "golden";
}

} // namespace

TEST(EXIFCopies, DestinationGetsTheSourceExifWithOneMarkerChanged)
{
    TempDir dir("exifcopy");
    const std::string source = cameraPhoto(dir, "camera.jpg");
    const std::map<std::string, std::string> sourceTags = exifTags(source);
    // These checks confirm that the source really carries a marker, a thumbnail and GPS data. The
    // map equality below then covers all of them.
    ASSERT_EQ(sourceTags.at("[ExifIFD] SceneType"), "1");
    ASSERT_EQ(sourceTags.count("[IFD1] ThumbnailImage"), 1u);
    ASSERT_EQ(sourceTags.count("[GPS] GPSLatitude"), 1u);

    // Each case pairs a copy function with the only tag values it may change. Every other Exif tag
    // in the destination must equal the source's.
    const struct {
        const char* name;
        bool (*copy)(const char*, const char*);
        std::map<std::string, std::string> changed;
    } cases[] = {
        {"resetting SceneType", copyEXIFResettingSceneType, {{"[ExifIFD] SceneType", "0"}}},
        {"setting FileSource", copyEXIFSettingFileSource, {{"[ExifIFD] FileSource", "1493172224"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The destination has other pixels and metadata of its own.
        const std::string dest = plainJPEG(dir, "dest.jpg", 48, 24, 77);
        exiftoolWrite(dest, "-Make=Other -XMP-dc:Title=Kept \"-Comment=kept too\"");
        // The pixels are decoded before the copy, so the comparison after it shows the image data
        // was not rewritten.
        const Pixels pixels = ffmpegDecode(dest);
        ASSERT_FALSE(pixels.empty());

        ASSERT_TRUE(c.copy(dest.c_str(), source.c_str()));
        // The expected map is the source's tags with the case's changed values laid over them.
        std::map<std::string, std::string> expected = sourceTags;
        for (const auto& [key, value] : c.changed)
            expected[key] = value;
        EXPECT_EQ(exifTags(dest), expected);
        EXPECT_EQ(ffmpegDecode(dest), pixels) << "pixels unchanged";
        EXPECT_EQ(exiftoolRead(dest, "-s3 -XMP-dc:Title -File:Comment"), "Kept\nkept too")
            << "the destination's own XMP and comment stay";
        EXPECT_EQ(exifTags(source), sourceTags) << "the source is only read";
    }

    // FileSource is added where the source has none.
    const std::string bare = plainJPEG(dir, "bare.jpg");
    exiftoolWrite(bare, "-Make=ULVO");
    const std::string dest = plainJPEG(dir, "dest2.jpg");
    ASSERT_TRUE(copyEXIFSettingFileSource(dest.c_str(), bare.c_str()));
    EXPECT_EQ(exiftoolRead(dest, "-s3 -n -IFD0:Make -ExifIFD:FileSource"), "ULVO\n1493172224");
    ASSERT_TRUE(copyEXIFResettingSceneType(dest.c_str(), bare.c_str()));
    // The second copy replaces the destination's whole Exif with the bare source's. So the
    // FileSource added by the first copy is gone as well, and both reads come back empty.
    EXPECT_EQ(exiftoolRead(dest, "-s3 -ExifIFD:SceneType -ExifIFD:FileSource"), "") << "SceneType is not added";
}

TEST(EXIFCopies, FailuresLeaveTheDestinationAsItWas)
{
    TempDir dir("exifcopy");
    // This captures the trace output that the failing calls below produce.
    ulvo::ScopedTraceCapture quiet;
    const std::string source = cameraPhoto(dir, "camera.jpg");
    const std::string noExif = plainJPEG(dir, "noexif.jpg");
    const std::string dest = plainJPEG(dir, "dest.jpg", 32, 16, 5);
    testsupport::writeFile(dir.file("garbage.jpg"), std::string(400, 'g'));
    const std::string destBytes = testsupport::readFile(dest);
    // The arguments are (destination, source). Both functions go through the same list of bad
    // inputs.
    for (auto copy : {copyEXIFResettingSceneType, copyEXIFSettingFileSource}) {
        EXPECT_FALSE(copy(dir.file("garbage.jpg").c_str(), source.c_str())) << "a destination that is no image";
        EXPECT_EQ(testsupport::readFile(dir.file("garbage.jpg")), std::string(400, 'g'));
        EXPECT_FALSE(copy(dest.c_str(), dir.file("missing.jpg").c_str()));
        EXPECT_FALSE(copy(dest.c_str(), dir.file("garbage.jpg").c_str()));
        EXPECT_FALSE(copy(dir.file("missing.jpg").c_str(), source.c_str()));
        EXPECT_FALSE(copy(nullptr, source.c_str()));
        EXPECT_FALSE(copy(dest.c_str(), nullptr));
        // A source without Exif counts as success, yet the check below shows the destination bytes
        // do not change. That check runs after every call in this loop.
        EXPECT_TRUE(copy(dest.c_str(), noExif.c_str())) << "no Exif to copy";
        EXPECT_EQ(testsupport::readFile(dest), destBytes);
    }
    ASSERT_EQ(::chmod(dest.c_str(), 0444), 0);
    {
        testsupport::ScopedPermissionChecks checks;
        EXPECT_FALSE(copyEXIFResettingSceneType(dest.c_str(), source.c_str())) << "a read-only destination";
    }
    EXPECT_EQ(testsupport::readFile(dest), destBytes);
    // None of the failing calls creates the missing path as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.jpg")));
    ASSERT_EQ(::chmod(dest.c_str(), 0644), 0);

    // A rewrite cut short (a full disk, here a file size limit) fails and
    // leaves the file as it was, whichever of its last bytes it reached.
    const std::string camera = cameraPhoto(dir, "camera-dest.jpg");
    struct Rewrite {
        const char* name;
        std::string target;
        std::function<bool()> run;
    };
    const Rewrite rewrites[] = {
        {"copyEXIFResettingSceneType", dest, [&] { return copyEXIFResettingSceneType(dest.c_str(), source.c_str()); }},
        {"copyEXIFSettingFileSource", dest, [&] { return copyEXIFSettingFileSource(dest.c_str(), source.c_str()); }},
        {"writeGPanoXMPInPlace", camera, [&] { return writeGPanoXMPInPlace(camera.c_str()); }},
    };
    for (const Rewrite& rewrite : rewrites) {
        SCOPED_TRACE(rewrite.name);
        // Each rewrite first runs without a limit to measure the size it produces. The original
        // bytes are then restored, so every limited run starts from the same file.
        const std::string before = testsupport::readFile(rewrite.target);
        ASSERT_TRUE(rewrite.run());
        const rlim_t size = testsupport::readFile(rewrite.target).size();
        testsupport::writeFile(rewrite.target, before);
        // Limits of 1, 60, 700 and 1900 bytes below the full size cut the rewrite off at different
        // points near its end.
        for (const rlim_t shortBy : {1u, 60u, 700u, 1900u}) {
            {
                // The limit lasts only to the closing brace, so the comparison below reads the
                // file without it.
                const testsupport::ScopedFileSizeLimit limit(size - shortBy);
                ASSERT_TRUE(limit.ok());
                EXPECT_FALSE(rewrite.run()) << shortBy << " bytes short";
            }
            // EXPECT_TRUE on == prints no file bytes on failure, unlike EXPECT_EQ, which would
            // print both whole files.
            EXPECT_TRUE(testsupport::readFile(rewrite.target) == before) << shortBy << " bytes short";
        }
    }
    size_t files = 0;
    // The directory should hold only the five files this test made: camera.jpg, noexif.jpg,
    // dest.jpg, garbage.jpg and camera-dest.jpg.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 5u) << "no staged copy is left behind";
}

TEST(GPanoInPlace, PacketIsTheOneAnExportWrites)
{
    TempDir dir("exifcopy");
    // A photo without Exif gets exactly the export's packet for its size.
    const std::string plain = plainJPEG(dir, "plain.jpg");
    const Pixels pixels = ffmpegDecode(plain);
    ASSERT_TRUE(writeGPanoXMPInPlace(plain.c_str()));
    // The golden file holds the packet expected for a 64 x 32 image.
    const std::string golden = testsupport::readFile(goldenFolder() / "gpano_64x32.xmp");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(rawPacket(plain), golden);
    EXPECT_EQ(ffmpegDecode(plain), pixels);

    // A camera photo: the same packet as an export of it to another file.
    const std::string camera = cameraPhoto(dir, "camera.jpg");
    // The export target gets a different seed, so only the metadata written into it matters.
    const std::string exported = plainJPEG(dir, "exported.jpg", 64, 32, 9);
    // This is the export path: open the source's Exif, write the packet into another file, then
    // release the handle.
    EXIFImageHandle* handle = openEXIFImage(camera.c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(writeGPanoXMP(exported.c_str(), handle));
    releaseEXIFImage(handle);
    ASSERT_TRUE(writeGPanoXMPInPlace(camera.c_str()));
    const std::string packet = rawPacket(camera);
    ASSERT_FALSE(packet.empty());
    EXPECT_EQ(packet, rawPacket(exported));
    // CreatorTool joins Make, Model, "Ver" and the Software text after its last semicolon, so
    // "FW;1.2" gives "1.2".
    EXPECT_NE(packet.find("xmp:CreatorTool='ULVO QVTR Ver 1.2'"), std::string::npos) << packet;
    const std::string packetFile = dir.file("packet.xmp");
    testsupport::writeFile(packetFile, packet);
    // xmllint exits with 0 only if the stored packet is well-formed XML.
    EXPECT_EQ(testsupport::runShell("xmllint --noout " + q(packetFile)), 0);
    EXPECT_EQ(exiftoolRead(camera, "-s3 -IFD0:Make -XMP-GPano:ProjectionType"), "ULVO\nequirectangular");

    // A LUT block appended to a camera photo is still there, whole, after the packet went in.
    std::string block(64 + 300, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 13);
    const std::string withLUT = cameraPhoto(dir, "lut.jpg");
    // The block length is stored as four little-endian bytes. For example, 364 = 0x16C gives 0x6C,
    // 0x01, 0, 0.
    const std::string size = {static_cast<char>(block.size() & 0xFF), static_cast<char>(block.size() >> 8), 0, 0};
    testsupport::writeFile(withLUT, testsupport::readFile(withLUT) + block + size);
    ASSERT_TRUE(writeGPanoXMPInPlace(withLUT.c_str()));
    // The offset comes from the trailing length. Comparing the tail from there with the block and
    // its length proves the block moved whole when the packet went in.
    const long lutOffset = getLUTOffsetInJPEG(withLUT.c_str());
    ASSERT_GT(lutOffset, 0);
    EXPECT_EQ(testsupport::readFile(withLUT).substr(static_cast<size_t>(lutOffset)), block + size);
    EXPECT_EQ(exiftoolRead(withLUT, "-s3 -XMP-GPano:ProjectionType"), "equirectangular");

    // This captures the trace output from the bad inputs below.
    ulvo::ScopedTraceCapture quiet;
    testsupport::writeFile(dir.file("text.jpg"), "not an image at all");
    EXPECT_FALSE(writeGPanoXMPInPlace(dir.file("text.jpg").c_str()));
    EXPECT_EQ(testsupport::readFile(dir.file("text.jpg")), "not an image at all");
    EXPECT_FALSE(writeGPanoXMPInPlace(dir.file("missing.jpg").c_str()));
    EXPECT_FALSE(writeGPanoXMPInPlace(nullptr));
}
