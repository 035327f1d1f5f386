// Camera photo markers, appended LUT position, and the exported photo's
// metadata. exiftool writes the source markers and reads back the results.

#include "ulvolib/exifparser/exifparser.h"

#include "jpeg_test_images.h"
#include "platform/win32/trace.h"
#include "support/permissions.h"
#include "ulvolib/jpegutils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

using namespace jpegtest;
using testsupport::TempDir;

namespace {

// A plain 64 x 32 JPEG without Exif.
std::string makePlainJPEG(const TempDir& dir, const std::string& name, int w = 64, int h = 32)
{
    const std::string path = dir.file(name);
    const Pixels px = pattern(w, h);
    // Quality 100 at 64 x 32 by default.
    EXPECT_TRUE(writeImageToJPEG(path.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, px.data(), w, h));
    return path;
}

// Runs exiftool with the given arguments on a file (writing in place).
void exiftoolWrite(const std::string& path, const std::string& args)
{
    std::string out;
    ASSERT_EQ(testsupport::runShell("exiftool -q -q -m -overwrite_original " + args + " " + q(path) + " 2>&1", &out), 0)
        << args << ": " << out;
}

std::string exiftoolRead(const std::string& path, const std::string& args)
{
    std::string out;
    // The exit status is ignored, so a failed read compares as its output text, usually empty.
    testsupport::runShell("exiftool -q -q " + args + " " + q(path), &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// exiftool stores a UserComment as "ASCII\0\0\0" and the text: 8 + text bytes.
std::string userCommentBytes(const std::string& text)
{
    // The length argument is needed because the literal holds NULs; without it the string would
    // stop after "ASCII".
    return std::string("ASCII\0\0\0", 8) + text;
}

std::string commentOfSize(size_t total)
{
    // Writes total - 8 letters cycling a to z, so the header plus the text is total bytes. For
    // example, 36 gives 28 letters. A total of 8 or less gives empty text.
    std::string text;
    for (size_t i = 0; i + 8 < total; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

std::filesystem::path goldenFolder()
{
    return std::filesystem::path(__FILE__).parent_path() / "golden";
}

} // namespace

TEST(CameraPhotoMarkers, OnlyAMakeOfULVOMakesACameraPhoto)
{
    TempDir dir("exif");
    const std::string markers = "\"-SceneType#=1\" \"-FileSource#=1\" \"-UserComment=" + commentOfSize(36) + "\"";
    // As the rows expect, only an exact Make gives a non-zero record: no trailing blank and the
    // same case. gyroBytes is set only for 36- or 64-byte comments, and 40 or 35 bytes give 0.
    // sceneType follows SceneType, and lutEmbedded follows a non-zero FileSource.
    struct Case {
        const char* name;
        std::string args; // exiftool arguments; empty: no Exif at all
        UlvoEXIFExtension expected;
        std::string gyro; // expected gyroBuf bytes; empty: left untouched
    } cases[] = {
        {"no exif", "", {}, ""},
        {"markers without Make", markers, {}, ""},
        {"other make", "-Make=Other " + markers, {}, ""},
        {"make with a trailing blank", "\"-Make=ULVO \" " + markers, {}, ""},
        {"make in lower case", "-Make=ulvo " + markers, {}, ""},
        {"camera photo", "-Make=ULVO " + markers, {36, 1, 1}, userCommentBytes(commentOfSize(36))},
        {"64-byte comment, markers 0", "-Make=ULVO \"-SceneType#=0\" \"-FileSource#=0\" \"-UserComment=" + commentOfSize(64) + "\"",
         {64, 0, 0}, userCommentBytes(commentOfSize(64))},
        {"40-byte comment", "-Make=ULVO \"-SceneType#=1\" \"-UserComment=" + commentOfSize(40) + "\"", {0, 1, 0}, ""},
        {"35-byte comment", "-Make=ULVO \"-FileSource#=3\" \"-UserComment=" + commentOfSize(35) + "\"", {0, 0, 1}, ""},
        {"make only", "-Make=ULVO -Model=QVTR", {0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makePlainJPEG(dir, "photo.jpg");
        if (!c.args.empty())
            exiftoolWrite(path, c.args);

        unsigned char gyro[64];
        // Filling the buffer with 0xEE shows whether any byte was written.
        std::memset(gyro, 0xEE, sizeof gyro);
        const UlvoEXIFExtension r = readUlvoEXIFExtension(gyro, path.c_str());
        EXPECT_EQ(r.gyroBytes, c.expected.gyroBytes);
        EXPECT_EQ(r.sceneType, c.expected.sceneType);
        EXPECT_EQ(r.lutEmbedded, c.expected.lutEmbedded);
        if (c.gyro.empty()) {
            for (const unsigned char b : gyro)
                ASSERT_EQ(b, 0xEE) << "gyro buffer must stay untouched";
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(gyro), c.gyro.size()), c.gyro);
        }
        // Without a buffer the size is still reported.
        EXPECT_EQ(readUlvoEXIFExtension(nullptr, path.c_str()).gyroBytes, c.expected.gyroBytes);
    }
}

TEST(CameraPhotoMarkers, UnreadableFilesGiveTheZeroRecord)
{
    TempDir dir("exif");
    const std::string good = makePlainJPEG(dir, "good.jpg");
    exiftoolWrite(good, "-Make=ULVO \"-SceneType#=1\" \"-FileSource#=1\"");
    const std::string bytes = testsupport::readFile(good);
    // Only the first 30 bytes of a valid photo are kept.
    testsupport::writeFile(dir.file("cut.jpg"), bytes.substr(0, 30));
    testsupport::writeFile(dir.file("garbage.jpg"), std::string(300, '\x5a'));
    testsupport::writeFile(dir.file("empty.jpg"), "");
    for (const char* name : {"cut.jpg", "garbage.jpg", "empty.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        const UlvoEXIFExtension r = readUlvoEXIFExtension(nullptr, dir.file(name).c_str());
        EXPECT_EQ(r.gyroBytes, 0);
        EXPECT_EQ(r.sceneType, 0);
        EXPECT_EQ(r.lutEmbedded, 0);
        // openEXIFImage refuses the same unreadable files with a null handle.
        EXPECT_EQ(openEXIFImage(dir.file(name).c_str()), nullptr);
    }
    // A null path also gives the zero record.
    EXPECT_EQ(readUlvoEXIFExtension(nullptr, nullptr).sceneType, 0);

    // Read-only photos are read.
    ASSERT_EQ(::chmod(good.c_str(), 0444), 0);
    testsupport::ScopedPermissionChecks checks;
    EXPECT_EQ(readUlvoEXIFExtension(nullptr, good.c_str()).sceneType, 1);
    EXIFImageHandle* handle = openEXIFImage(good.c_str());
    EXPECT_NE(handle, nullptr);
    releaseEXIFImage(handle);
    // Releasing a null handle must be accepted.
    releaseEXIFImage(nullptr);
}

TEST(AppendedLUT, SizeMustHoldTheTableAndStayInTheFile)
{
    TempDir dir("exif");
    // Stores the low four bytes of v, little-endian. For example, -64 becomes C0 FF FF FF and
    // 0xD9FF0000 becomes 00 00 FF D9.
    const auto le = [](std::int64_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[static_cast<size_t>(i)] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
        return s;
    };
    struct Case {
        const char* name;
        size_t jpegBytes, blockBytes;
        std::int64_t stored; // L in the last four bytes
        // The expected value is the file size minus 4 minus L. For "valid", 500 + 64 + 4 = 568 and
        // 568 - 4 - 64 = 500. The rows expect -1 when L is below 64, when the block would start at
        // byte 0, or when it would start before the file, as in 94 - 4 - 200 < 0.
        long expected;
    } cases[] = {
        {"valid", 500, 64, 64, 500},
        {"valid larger block", 500, 1000, 1000, 500},
        {"one byte of JPEG", 1, 80, 80, 1},
        {"below the table", 500, 63, 63, -1},
        {"no JPEG before it", 0, 80, 80, -1},
        {"past the start", 10, 80, 200, -1},
        {"zero", 500, 0, 0, -1},
        {"negative", 500, 64, -64, -1},
        {"JPEG end marker as size", 500, 0, 0xD9FF0000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("lut.jpg");
        testsupport::writeFile(path, std::string(c.jpegBytes, 'j') + std::string(c.blockBytes, 'b') + le(c.stored));
        EXPECT_EQ(getLUTOffsetInJPEG(path.c_str()), c.expected);
    }
    testsupport::writeFile(dir.file("short.jpg"), "abc");
    // A file shorter than the four length bytes gives -1.
    EXPECT_EQ(getLUTOffsetInJPEG(dir.file("short.jpg").c_str()), -1);
    EXPECT_EQ(getLUTOffsetInJPEG(dir.file("missing.jpg").c_str()), -1);
    EXPECT_EQ(getLUTOffsetInJPEG(nullptr), -1);

    // Read-only photos are read.
    const std::string ro = dir.file("readonly.jpg");
    testsupport::writeFile(ro, std::string(100, 'j') + std::string(70, 'b') + le(70));
    ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
    testsupport::ScopedPermissionChecks checks;
    // 100 + 70 + 4 bytes give an offset of 100.
    EXPECT_EQ(getLUTOffsetInJPEG(ro.c_str()), 100);
}

TEST(ExportedPhotoMetadata, PacketIsStoredByteForByte)
{
    TempDir dir("exif");
    const std::string source = makePlainJPEG(dir, "source.jpg");
    const std::string dest = makePlainJPEG(dir, "dest.jpg");
    EXIFImageHandle* handle = openEXIFImage(source.c_str());
    ASSERT_NE(handle, nullptr);
    // The source has no Exif, so only the packet is written.
    EXPECT_TRUE(writeGPanoXMP(dest.c_str(), handle));
    releaseEXIFImage(handle);

    const std::string golden = testsupport::readFile(goldenFolder() / "gpano_64x32.xmp");
    ASSERT_FALSE(golden.empty());
    // -b -XMP prints the stored packet unchanged.
    const std::string packet = exiftoolRead(dest, "-b -XMP");
    EXPECT_EQ(packet, golden.substr(0, golden.size() - 1)) << "exiftool drops only the last line feed";
    const std::string packetFile = dir.file("packet.xmp");
    testsupport::writeFile(packetFile, packet);
    EXPECT_EQ(testsupport::runShell("xmllint --noout " + q(packetFile)), 0);
    EXPECT_EQ(exiftoolRead(dest, "-s3 -XMP-GPano:ProjectionType -XMP-GPano:FullPanoWidthPixels"), "equirectangular\n64");
    EXPECT_EQ(exiftoolRead(dest, "-s3 -EXIF:all"), "") << "a source without Exif gives none";
    // The size and pixel format are those of the untouched JPEG.
    EXPECT_EQ(ffprobeFormat(dest), "64 32 yuvj420p") << "pixels untouched";
}

TEST(ExportedPhotoMetadata, ExifIsCopiedWithoutThumbnailAndTextsAreEscaped)
{
    TempDir dir("exif");
    const std::string source = makePlainJPEG(dir, "source.jpg");
    const std::string thumb = makePlainJPEG(dir, "thumb.jpg", 16, 8);
    // Make, Model and Software contain apostrophes, ampersands, quotes and angle brackets, which
    // must be escaped in the XML packet. The backslashes are for the shell.
    exiftoolWrite(source, "\"-Make=Bob's & \\\"Co\\\" <x>\" \"-Model=M'1&2\" \"-Software=FW;It's <7>\" "
                          "-Artist=Someone \"-SceneType#=1\" \"-FileSource#=1\" -ExifImageWidth=7680 "
                          "\"-ThumbnailImage<=" + thumb + "\"");
    // This confirms the source does have an IFD1 thumbnail, so the empty IFD1 read at the end
    // shows it was left out.
    ASSERT_NE(exiftoolRead(source, "-s3 -IFD1:Compression"), "");
    const std::string dest = makePlainJPEG(dir, "dest.jpg");

    EXIFImageHandle* handle = openEXIFImage(source.c_str());
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(writeGPanoXMP(dest.c_str(), handle)) << "an apostrophe in the make no longer ends the process";
    releaseEXIFImage(handle);

    // exiftool unescapes the stored text, so it reads back exactly as written.
    EXPECT_EQ(exiftoolRead(dest, "-s3 -XMP-xmp:CreatorTool"), "Bob's & \"Co\" <x> M'1&2 Ver It's <7>");
    const std::string packetFile = dir.file("packet.xmp");
    testsupport::writeFile(packetFile, exiftoolRead(dest, "-b -XMP"));
    EXPECT_EQ(testsupport::runShell("xmllint --noout " + q(packetFile)), 0);
    // ExifImageWidth 7680 replaces the cropped width, while the height stays the JPEG's 32.
    EXPECT_EQ(exiftoolRead(dest, "-s3 -XMP-GPano:CroppedAreaImageWidthPixels -XMP-GPano:CroppedAreaImageHeightPixels"),
              "7680\n32") << "PixelXDimension replaces the width only";

    EXPECT_EQ(exiftoolRead(dest, "-s3 -IFD0:Make -IFD0:Model -IFD0:Artist -n -ExifIFD:SceneType -ExifIFD:FileSource"),
              "Bob's & \"Co\" <x>\nM'1&2\nSomeone\n1\n1")
        << "the Exif is copied, markers included";
    EXPECT_EQ(exiftoolRead(dest, "-s3 -IFD1:all"), "") << "no IFD1 thumbnail";
    EXPECT_EQ(exiftoolRead(dest, "-s3 -ThumbnailImage"), "");
}

TEST(ExportedPhotoMetadata, SoftwareKeepsTheTextAfterItsLastSemicolon)
{
    TempDir dir("exif");
    const struct {
        const char* software;
        const char* version;
    } cases[] = {{"FW;1.2.3", "1.2.3"}, {"FW;", "FW;"}, {"A;B;C", "C"}, {"plain", "plain"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.software);
        const std::string source = makePlainJPEG(dir, "source.jpg");
        exiftoolWrite(source, std::string("-Make=ULVO -Model=QX \"-Software=") + c.software + "\"");
        const std::string dest = makePlainJPEG(dir, "dest.jpg");
        EXIFImageHandle* handle = openEXIFImage(source.c_str());
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(writeGPanoXMP(dest.c_str(), handle));
        releaseEXIFImage(handle);
        EXPECT_EQ(exiftoolRead(dest, "-s3 -XMP-xmp:CreatorTool"), std::string("ULVO QX Ver ") + c.version);
    }
}

TEST(ExportedPhotoMetadata, MarkerChangesAreStoredAndKeepThePacket)
{
    TempDir dir("exif");
    const std::string source = makePlainJPEG(dir, "source.jpg");
    exiftoolWrite(source, "-Make=ULVO \"-SceneType#=1\" \"-FileSource#=1\" \"-UserComment=" + commentOfSize(36) + "\"");
    const std::string dest = makePlainJPEG(dir, "dest.jpg");
    EXIFImageHandle* handle = openEXIFImage(source.c_str());
    ASSERT_TRUE(writeGPanoXMP(dest.c_str(), handle));
    releaseEXIFImage(handle);
    // The packet is read before the marker edits, so the later read can be compared byte for byte.
    const std::string packet = exiftoolRead(dest, "-b -XMP");

    handle = openEXIFImage(dest.c_str());
    ASSERT_NE(handle, nullptr);
    // The three edits only change the handle; writeEXIFMetadata stores them in the file.
    EXPECT_TRUE(resetEXIFSceneType(handle));
    EXPECT_TRUE(resetEXIFFileSource(handle));
    EXPECT_TRUE(eraseEXIFUserComment(handle));
    EXPECT_TRUE(writeEXIFMetadata(handle));
    releaseEXIFImage(handle);

    // SceneType and FileSource are kept but set to 0, while UserComment is removed.
    EXPECT_EQ(exiftoolRead(dest, "-s3 -n -ExifIFD:SceneType -ExifIFD:FileSource"), "0\n0");
    EXPECT_EQ(exiftoolRead(dest, "-s3 -ExifIFD:UserComment"), "");
    EXPECT_EQ(exiftoolRead(dest, "-s3 -IFD0:Make"), "ULVO");
    EXPECT_EQ(exiftoolRead(dest, "-b -XMP"), packet) << "the packet survives the rewrite byte for byte";
    // With all three markers cleared, the photo reads as the zero record.
    const UlvoEXIFExtension after = readUlvoEXIFExtension(nullptr, dest.c_str());
    EXPECT_EQ(after.sceneType, 0);
    EXPECT_EQ(after.lutEmbedded, 0);
    EXPECT_EQ(after.gyroBytes, 0);

    // Absent markers stay absent.
    const std::string plain = makePlainJPEG(dir, "plain.jpg");
    exiftoolWrite(plain, "-Make=ULVO");
    handle = openEXIFImage(plain.c_str());
    ASSERT_NE(handle, nullptr);
    // On a photo without the markers, each edit still returns true and adds nothing.
    EXPECT_TRUE(resetEXIFFileSource(handle));
    EXPECT_TRUE(resetEXIFSceneType(handle));
    EXPECT_TRUE(eraseEXIFUserComment(handle));
    EXPECT_TRUE(writeEXIFMetadata(handle));
    releaseEXIFImage(handle);
    EXPECT_EQ(exiftoolRead(plain, "-s3 -ExifIFD:all"), "");
}

TEST(ExportedPhotoMetadata, Exiv2FailuresAreReturned)
{
    TempDir dir("exif");
    const std::string source = makePlainJPEG(dir, "source.jpg");
    testsupport::writeFile(dir.file("garbage.jpg"), std::string(200, 'g'));
    EXIFImageHandle* handle = openEXIFImage(source.c_str());
    ASSERT_NE(handle, nullptr);
    ulvo::ScopedTraceCapture trace;
    // A missing destination and one that is no image both fail, and the failure is traced under
    // the function's name.
    EXPECT_FALSE(writeGPanoXMP(dir.file("missing.jpg").c_str(), handle));
    EXPECT_FALSE(writeGPanoXMP(dir.file("garbage.jpg").c_str(), handle));
    EXPECT_TRUE(trace.contains("writeGPanoXMP")) << trace.text();
    EXPECT_FALSE(writeGPanoXMP(nullptr, handle));
    EXPECT_FALSE(writeGPanoXMP(source.c_str(), nullptr));
    EXPECT_FALSE(resetEXIFSceneType(nullptr));
    EXPECT_FALSE(resetEXIFFileSource(nullptr));
    EXPECT_FALSE(eraseEXIFUserComment(nullptr));
    EXPECT_FALSE(writeEXIFMetadata(nullptr));

    // The file vanished between reading and writing.
    std::filesystem::remove(source);
    // Replacing the source with a directory of the same name makes the handle's write fail.
    std::filesystem::create_directory(source);
    EXPECT_FALSE(writeEXIFMetadata(handle));
    releaseEXIFImage(handle);
    // The failed packet write to garbage.jpg earlier left its bytes as they were.
    EXPECT_EQ(testsupport::readFile(dir.file("garbage.jpg")), std::string(200, 'g')) << "a failed write changes nothing";
}
