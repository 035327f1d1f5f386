/*
 * Checks the insertion of a spherical metadata box into MP4 files made by the ffmpeg command line.
 * The box must match a stored golden copy. Insertion goes into the video track's box inside moov,
 * grows moov and trak by the box's size, appends an 8-byte box at the end of the file and leaves
 * the media before moov untouched. Files with layouts that are refused stay unchanged, and no
 * temporary file is left beside them. A staged file keeps its inode and stays held through the
 * insertion.
 */
#include "ffmpeg/cameramp4reader.h"
#include "ffmpeg/sphericalmetadata.h"
#include "support/process.h"
#include "support/bigendian.h"
#include "support/filelock.h"
#include "support/tempdir.h"
#include "ulvolib/stagedfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::ReadBe32;
using testsupport::TempDir;

namespace {

std::string run(const std::string& cmd)
{
    return testsupport::runCommand(cmd);
}

// The lavfi sources never end, so -t 1 bounds the clip; the options come after the inputs and
// therefore apply to the output. The path is returned even if ffmpeg fails, and the EXPECT records
// that failure.
std::string makeMp4(const TempDir& dir, const std::string& name, const std::string& options)
{
    const std::string path = dir.file(name);
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x32:rate=10 -f lavfi -i sine=sample_rate=48000 -t 1 " +
                            options + " " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

} // namespace

TEST(SphericalMetadata, InsertsTheBoxIntoTheVideoTrackOfAnExport)
{
    TempDir dir("spherical");
    const std::string golden = readFile(std::string(ULVO_TEST_SOURCE_DIR) + "/golden/spherical_v1_box.bin");
    ASSERT_EQ(golden.size(), 454u);
    EXPECT_EQ(spherical::box(), golden);

    // Both stream orders are tried, so the video trak is not always the first one in moov.
    for (const char* order : {"-map 0:v -map 1:a", "-map 1:a -map 0:v"}) {
        const std::string path = makeMp4(dir, "export.mp4", std::string(order) + " -c:v libx264 -c:a aac");
        const std::string before = readFile(path);
        // The offsets are read from the file before insertion and then index both copies.
        CameraMp4Reader reader;
        ASSERT_TRUE(reader.Open(path));

        ASSERT_TRUE(spherical::InsertSphericalMetadata(path)) << order;
        const std::string after = readFile(path);
        // 462 is the 454-byte box plus the 8-byte box checked at the end of the file.
        ASSERT_EQ(after.size(), before.size() + 462) << order;
        // The first four bytes of an MP4 box are its big-endian size; both moov and the video trak
        // contain the new box, so each grows by 454.
        EXPECT_EQ(ReadBe32(after, reader.moov_box_offset), ReadBe32(before, reader.moov_box_offset) + 454);
        EXPECT_EQ(ReadBe32(after, reader.video_trak_box_offset), ReadBe32(before, reader.video_trak_box_offset) + 454);
        EXPECT_EQ(after.substr(reader.spherical_insert_offset, 454), golden);
        // Without faststart, moov follows the media, so every byte before it is media.
        EXPECT_EQ(after.substr(0, reader.moov_box_offset), before.substr(0, reader.moov_box_offset)) << "media untouched";
        EXPECT_EQ(after.substr(after.size() - 8), std::string("\0\0\0\x08ulvo", 8));
        EXPECT_EQ(after.substr(reader.spherical_insert_offset + 454, before.size() - reader.spherical_insert_offset),
                  before.substr(reader.spherical_insert_offset));

        // Independent readers see a spherical equirectangular video that still plays.
        const std::string probe = run("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=side_data_type,projection -of default=nw=1 " + path);
        EXPECT_NE(probe.find("Spherical Mapping"), std::string::npos) << probe;
        EXPECT_NE(probe.find("equirectangular"), std::string::npos) << probe;
        const std::string tags = run("exiftool -s -G1 -api largefilesupport=1 " + path + " | grep -i spherical");
        EXPECT_NE(tags.find("ProjectionType"), std::string::npos) << tags;
        EXPECT_NE(tags.find("equirectangular"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Stitched"), std::string::npos) << tags;
        // Stderr is merged into the captured output, so a clean decode yields an empty string.
        EXPECT_EQ(run("ffmpeg -v error -i " + path + " -f null - 2>&1"), "");
    }
}

TEST(SphericalMetadata, RefusedFilesStayByteForByteUnchanged)
{
    TempDir dir("spherical");
    struct Case {
        const char* name;
        std::string options;
    };
    // faststart puts moov before mdat, -map 1:a keeps only audio, and the fragmented flags write
    // an empty moov with fragments after it.
    const Case cases[] = {
        {"movie box before the media", "-c:v libx264 -c:a aac -movflags +faststart"},
        {"no video track", "-map 1:a -c:a aac"},
        {"fragmented", "-c:v libx264 -c:a aac -movflags frag_keyframe+empty_moov"},
    };
    for (const auto& c : cases) {
        const std::string path = makeMp4(dir, std::string("refused.mp4"), c.options);
        const std::string before = readFile(path);
        std::string why;
        EXPECT_FALSE(spherical::InsertSphericalMetadata(path, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        EXPECT_EQ(readFile(path), before) << c.name;
    }
    EXPECT_FALSE(spherical::InsertSphericalMetadata(dir.file("missing.mp4")));
    testsupport::writeFile(dir.file("text.mp4"), "not a movie");
    EXPECT_FALSE(spherical::InsertSphericalMetadata(dir.file("text.mp4")));
    EXPECT_EQ(readFile(dir.file("text.mp4")), "not a movie");
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2);
}

TEST(SphericalMetadata, ASecondInsertionAddsASecondBox)
{
    TempDir dir("spherical");
    const std::string path = makeMp4(dir, "twice.mp4", "-c:v libx264 -c:a aac");
    // Nothing stops a repeated call: each insertion adds another 462 bytes.
    const auto size = readFile(path).size();
    ASSERT_TRUE(spherical::InsertSphericalMetadata(path));
    ASSERT_TRUE(spherical::InsertSphericalMetadata(path));
    EXPECT_EQ(readFile(path).size(), size + 2 * 462);
}

// An export inserts the box into its staged video: in place, so the file
// under the staged name stays the one held against a clean-up.
TEST(SphericalMetadata, AStagedVideoStaysHeldThroughTheInsertion)
{
    TempDir dir("spherical");
    const std::string source = makeMp4(dir, "source.mp4", "-c:v libx264 -c:a aac");
    StagedFile staged(dir.file("VID_1.mp4"));
    ASSERT_TRUE(staged.ok());
    testsupport::writeFile(staged.path(), readFile(source));
    // Removing the source leaves the staged file as the only copy the later name check can find.
    std::filesystem::remove(source);
    ASSERT_TRUE(testsupport::heldByAnotherProcess(staged.path()));
    // The inode recorded before insertion proves that the file was rewritten in place rather than
    // replaced by a rename.
    struct stat reserved {};
    ASSERT_EQ(::stat(staged.path().c_str(), &reserved), 0);
    ASSERT_TRUE(spherical::InsertSphericalMetadata(staged.path()));
    struct stat inserted {};
    ASSERT_EQ(::stat(staged.path().c_str(), &inserted), 0);
    EXPECT_EQ(inserted.st_ino, reserved.st_ino) << "the file was replaced, not written in place";
    EXPECT_TRUE(testsupport::heldByAnotherProcess(staged.path()));
    ASSERT_TRUE(staged.commit());
    EXPECT_NE(run("ffprobe -v error -show_entries stream_side_data=side_data_type -of default=nw=1 " +
                  dir.file("VID_1.mp4")).find("Spherical Mapping"),
              std::string::npos);
    // After the commit only the final name remains in the folder.
    EXPECT_EQ(testsupport::fileNames(dir.path()), std::vector<std::string>{"VID_1.mp4"});
}
