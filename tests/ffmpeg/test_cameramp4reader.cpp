/*
 * Tests the MP4 reader's Open on small H.264 files made by ffmpeg, with camera uuid boxes appended
 * after the whole file. uuidBox and gyroBody build those boxes byte by byte, with a 32-bit or
 * 64-bit size, a version-and-flags word and a gyro header of row size and row count. The tests
 * check the moov, mdat and video trak offsets and the insertion point after the track header. They
 * also check where the LUT block and the gyro rows are found, and that boxes that don't hold
 * together leave the gyro table empty while Open still succeeds.
 */
#include "ffmpeg/cameramp4reader.h"
#include "support/bigendian.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using testsupport::Be32;
using testsupport::readFile;
using testsupport::ReadBe32;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The length argument keeps each string at exactly the 16 bytes written after "uuid".
const std::string kLutUuid("\xb6\x1c\x33\x3c\x95\x81\x46\x18\xb7\x93\x75\xa5\xe7\xa8\x75\x4c", 16);
const std::string kGyroUuid("\x32\x90\x6f\x94\x26\x10\x42\xaf\x82\x7e\x0d\x24\x8b\xeb\x77\x84", 16);

// The payload is the 16-byte uuid, a 4-byte version-and-flags word and the body. A 200-byte body
// gives a 220-byte payload, so the plain box is 228 bytes. The large form writes a size of 1, then
// "uuid", then a 64-bit size as two big-endian words, here 0 and 236.
std::string uuidBox(const std::string& uuid, const std::string& body, bool largeSize = false,
                    std::uint32_t versionAndFlags = 0)
{
    const std::string payload = uuid + Be32(versionAndFlags) + body;
    if (largeSize)
        return Be32(1) + "uuid" + Be32(0) + Be32(static_cast<std::uint32_t>(16 + payload.size())) + payload;
    return Be32(static_cast<std::uint32_t>(8 + payload.size())) + "uuid" + payload;
}

// Writes rowSize and rowCount, then actualBytes bytes of a running pattern. actualBytes may
// disagree with rowSize times rowCount, which is how inconsistent tables are made; gyroBody(40, 3,
// 120) is 128 bytes.
std::string gyroBody(std::uint32_t rowSize, std::uint32_t rowCount, std::size_t actualBytes)
{
    std::string rows(actualBytes, '\0');
    for (std::size_t i = 0; i < actualBytes; ++i)
        rows[i] = static_cast<char>(i * 7);
    return Be32(rowSize) + Be32(rowCount) + rows;
}

// A small H.264 MP4 (with AAC audio unless silent) made by ffmpeg.
std::string makeMp4(const TempDir& dir, const std::string& name, const std::string& extra = "", bool audio = true)
{
    const std::string path = dir.file(name);
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x32:rate=10 ";
    if (audio)
        cmd += "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    cmd += "-t 1 -c:v libx264 -pix_fmt yuv420p ";
    if (audio)
        cmd += "-c:a aac ";
    // extra comes before the output path, so options such as -map and -movflags apply to the
    // output.
    cmd += extra + " " + path;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

} // namespace

TEST(CameraMp4Reader, FindsTheVideoTrackAndTheInsertionPointOfAnExport)
{
    TempDir dir("mp4reader");
    struct Case {
        const char* name;
        std::string extra;
    };
    // The mapping order decides whether the video or the audio trak comes first, so the reader has
    // to pick the video track by its content, not by its position.
    const Case cases[] = {
        {"video-first.mp4", "-map 0:v -map 1:a"},
        {"audio-first.mp4", "-map 1:a -map 0:v"},
    };
    for (const auto& c : cases) {
        const std::string path = makeMp4(dir, c.name, c.extra);
        const std::string bytes = readFile(path);
        CameraMp4Reader reader;
        ASSERT_TRUE(reader.Open(path)) << c.name;
        EXPECT_EQ(reader.file_size, static_cast<std::int64_t>(bytes.size()));
        // Without faststart, ffmpeg writes moov after mdat.
        ASSERT_GT(reader.moov_box_offset, reader.mdat_box_offset) << c.name;
        EXPECT_EQ(bytes.substr(reader.moov_box_offset + 4, 4), "moov");
        EXPECT_EQ(bytes.substr(reader.video_trak_box_offset + 4, 4), "trak");
        // The insertion point follows the track header directly.
        const std::int64_t tkhd = reader.video_trak_box_offset + 8;
        EXPECT_EQ(bytes.substr(tkhd + 4, 4), "tkhd");
        // The insertion point is tkhd's start plus its size field.
        EXPECT_EQ(reader.spherical_insert_offset, tkhd + ReadBe32(bytes, tkhd)) << c.name;
        // The track found is the video one: its media handler says so.
        const std::int64_t trakEnd = reader.video_trak_box_offset + ReadBe32(bytes, reader.video_trak_box_offset);
        const auto handler = bytes.find("vide", static_cast<std::size_t>(reader.video_trak_box_offset));
        EXPECT_LT(static_cast<std::int64_t>(handler), trakEnd) << c.name;
        EXPECT_EQ(reader.lut_size, 0);
        EXPECT_TRUE(reader.gyro_data.empty());
    }

    // +faststart moves moov ahead of mdat.
    const std::string fast = makeMp4(dir, "faststart.mp4", "-movflags +faststart");
    CameraMp4Reader reader;
    ASSERT_TRUE(reader.Open(fast));
    EXPECT_LT(reader.moov_box_offset, reader.mdat_box_offset);
}

TEST(CameraMp4Reader, ReadsTheCameraBoxesWhereverTheyStand)
{
    TempDir dir("mp4reader");
    const std::string base = readFile(makeMp4(dir, "base.mp4", "", false));
    const std::string block(200, 'L');
    // 3 rows of 40 bytes, 120 bytes in all.
    const std::string gyro = gyroBody(40, 3, 120);

    struct Case {
        const char* name;
        std::string boxes;
        // 28 for a plain box (8 + 16 + 4), 36 with a 64-bit size (16 + 16 + 4).
        std::int64_t lutHeader; // bytes before the block inside its box
    };
    const Case cases[] = {
        {"plain boxes", uuidBox(kLutUuid, block) + uuidBox(kGyroUuid, gyro), 8 + 16 + 4},
        {"64-bit sizes", uuidBox(kLutUuid, block, true) + uuidBox(kGyroUuid, gyro, true), 16 + 16 + 4},
        // A size of 0 runs to the end of the file.
        {"last box open-ended", uuidBox(kGyroUuid, gyro) + std::string("\0\0\0\0uuid", 8) + kLutUuid + std::string(4, '\0') + block,
         8 + 16 + 4},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("camera.mp4");
        writeFile(path, base + c.boxes);
        CameraMp4Reader reader;
        ASSERT_TRUE(reader.Open(path)) << c.name;
        const std::string bytes = readFile(path);
        ASSERT_EQ(reader.lut_size, 200) << c.name;
        EXPECT_EQ(bytes.substr(static_cast<std::size_t>(reader.lut_offset), 200), block) << c.name;
        EXPECT_EQ(reader.gyro_line_size, 40) << c.name;
        ASSERT_EQ(reader.gyro_data_size, 120) << c.name;
        // gyro_data holds only the rows, without the 8 bytes of row size and row count.
        EXPECT_EQ(std::string(reader.gyro_data.begin(), reader.gyro_data.end()), gyro.substr(8)) << c.name;
        EXPECT_GT(reader.video_trak_box_offset, 0) << c.name;
    }
    // ffprobe must still read the file with the boxes appended.
    EXPECT_EQ(std::system(("ffprobe -v error " + dir.file("camera.mp4")).c_str()), 0) << "players skip the boxes";
}

TEST(CameraMp4Reader, RejectsCameraBoxesThatDoNotHoldTogether)
{
    TempDir dir("mp4reader");
    const std::string base = readFile(makeMp4(dir, "base.mp4", "", false));
    // A valid 100-byte LUT box. The damaged tails after it must not undo a LUT that was already
    // found, which is why lutExpected is true for them.
    const std::string goodLut = uuidBox(kLutUuid, std::string(100, 'L'));
    struct Case {
        const char* name;
        std::string tail;
        bool lutExpected;
    };
    // 0x10000 times 0x10000 is 2^32, which wraps a 32-bit count to 0. "LUT box with flags" keeps
    // the first 24 bytes (8 of header, 16 of uuid) and puts 0x10 into the version-and-flags word
    // at offset 24.
    const Case cases[] = {
        {"row smaller than a matrix", uuidBox(kGyroUuid, gyroBody(32, 2, 64)), false},
        {"row not a multiple of 4", uuidBox(kGyroUuid, gyroBody(38, 2, 76)), false},
        {"rows past the box", uuidBox(kGyroUuid, gyroBody(40, 4, 120)), false},
        {"row count overflowing 32 bits", uuidBox(kGyroUuid, gyroBody(0x10000, 0x10000, 64)), false},
        // 36 bytes whose table size wraps a signed 64-bit product.
        {"table size overflowing 63 bits", uuidBox(kGyroUuid, gyroBody(0xFFFFFFFC, 0xFFFFFFFF, 0)), false},
        {"gyro box of version 1", uuidBox(kGyroUuid, gyroBody(40, 2, 80), false, 0x01000000), false},
        {"gyro box with flags", uuidBox(kGyroUuid, gyroBody(40, 2, 80), false, 1), false},
        {"LUT box with flags", goodLut.substr(0, 24) + Be32(0x10) + goodLut.substr(28), false},
        {"no rows", uuidBox(kGyroUuid, gyroBody(40, 0, 0)), false},
        {"LUT block shorter than its table", uuidBox(kLutUuid, std::string(63, 'L')), false},
        {"box past the end of the file", goodLut + Be32(4096) + "uuid" + kGyroUuid, true},
        {"box size below its header", goodLut + Be32(4) + "uuid", true},
        {"64-bit size past the end", goodLut + Be32(1) + "uuid" + Be32(0x7fffffff) + Be32(0), true},
        {"truncated header", goodLut + std::string("\0\0", 2), true},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("bad.mp4");
        writeFile(path, base + c.tail);
        CameraMp4Reader reader;
        // Open returns true for every damaged tail; only the gyro table is dropped.
        ASSERT_TRUE(reader.Open(path)) << c.name;
        EXPECT_TRUE(reader.gyro_data.empty()) << c.name;
        EXPECT_EQ(reader.gyro_data_size, 0) << c.name;
        EXPECT_EQ(reader.lut_size > 0, c.lutExpected) << c.name;
        EXPECT_GT(reader.moov_box_offset, 0) << c.name;
    }

    CameraMp4Reader reader;
    // A missing file fails, but an empty file or 1000 bytes of 0xff open with no moov found.
    EXPECT_FALSE(reader.Open(dir.file("missing.mp4")));
    writeFile(dir.file("empty.mp4"), "");
    EXPECT_TRUE(reader.Open(dir.file("empty.mp4")));
    EXPECT_EQ(reader.moov_box_offset, 0);
    writeFile(dir.file("garbage.mp4"), std::string(1000, '\xff'));
    EXPECT_TRUE(reader.Open(dir.file("garbage.mp4")));
    EXPECT_EQ(reader.moov_box_offset, 0);
    EXPECT_EQ(reader.lut_size, 0);
}
