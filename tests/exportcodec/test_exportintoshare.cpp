// Exports into a folder on an SMB share, whose byte-range locks are
// mandatory (sharefs stands in for it): the writers (the muxer, the JPEG
// writer, Exiv2) write the staged file through opens of their own, so its
// hold must leave every byte they write free.

#include "camgen/camera_photo.h"
#include "camgen/camera_video.h"
#include "exportcodec/exportcodec.h"
#include "support/exportowner.h"
#include "support/hanglimit.h"
#include "support/process.h"
#include "support/sharemount.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using testsupport::TempDir;

TEST(ExportIntoShare, APhotoAndAVideoEndWholeUnderTheirFinalNames)
{
    // HOME points at a folder of the test's own for the whole process; setenv's last argument 1
    // replaces any value already set.
    TempDir home("home"), sources("shareexport-src"), shareDir("shareexport");
    setenv("HOME", home.path().c_str(), 1);
    testsupport::ShareMount share(shareDir.path());
    ULVO_REQUIRE_SHARE(share);

    camgen::CameraVideoOptions video;
    video.width = 256;
    video.height = 128;
    video.frameCount = 8;
    // The video is 256x128 with 8 frames, which is where the "8" the ffprobe oracle expects comes
    // from.
    ASSERT_TRUE(camgen::writeCameraVideo(sources.file("VID_0001.MP4"), camgen::makeTestScene(256, 128), video));
    // The photo is rendered at the video's size, so exiftool must report 256 by 128 both as the
    // image size and as the full panorama size.
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(256, 128), 256, 128);
    ASSERT_TRUE(camgen::writeCameraPhoto(sources.file("IMG_0001.jpg"), frame, camgen::CameraPhotoMarkers{}));

    testsupport::RecordingExportOwner owner;
    CExportThreadPool pool(&owner, 8);
    ASSERT_TRUE(pool.Start(0, 1));
    struct Case {
        const char* source;
        const char* output;
        const char* oracle; // run on the output
        const char* expected;
    };
    // Each oracle ends in a space so that the quoted output path can be appended, and each
    // expected string is that command's exact output, one value a line in the order the fields are
    // asked for.
    const Case cases[] = {
        {"VID_0001.MP4", "out.mp4",
         "ffprobe -v error -select_streams v:0 -count_frames "
         "-show_entries stream=nb_read_frames:stream_side_data=projection -of default=nw=1:nk=1 ",
         "8\nequirectangular\n"},
        {"IMG_0001.jpg", "out.jpg",
         "exiftool -s -s -s -n -ImageWidth -ImageHeight -XMP-GPano:ProjectionType -XMP-GPano:FullPanoWidthPixels "
         "-XMP-GPano:FullPanoHeightPixels ",
         "256\n128\nequirectangular\n256\n128\n"},
    };
    // Counts the jobs submitted so far; waiting until the owner has seen that many end means each
    // case's folder is checked only after its own job is over.
    int ended = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // A folder of its own: whatever the export leaves there is seen.
        const std::filesystem::path folder = share.path() / (std::string("to-") + c.output);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        // Only warnings that arrive after this index belong to this job.
        const size_t warningsBefore = owner.warnings().size();
        const _tagExportCodecingItemInfo record = testsupport::recordFor(sources.path() / c.source, folder, c.output);
        auto* job = new CExportCodecPoolJob(record, &owner, FALSE);
        LONG index = 0;
        ASSERT_TRUE(pool.SubmitJob(job, &index));
        ++ended;
        // duration_cast truncates the hang limit to whole seconds.
        ASSERT_TRUE(owner.waitFor([&] { return owner.ended() == ended; },
                                  std::chrono::duration_cast<std::chrono::seconds>(testsupport::kHangLimit)));
        std::string warnings;
        for (size_t i = warningsBefore; i < owner.warnings().size(); ++i)
            warnings += ToUtf8(owner.warnings()[i]) + "\n";
        EXPECT_EQ(warnings, "");
        EXPECT_EQ(owner.lastProgress(index), kExportProgressDone);
        // The folder must hold the output name and nothing else: no staged file may be left beside
        // it.
        EXPECT_EQ(testsupport::fileNames(folder), std::vector<std::string>{c.output});
        const std::string output = (folder / c.output).string();
        EXPECT_EQ(testsupport::runCommand(c.oracle + testsupport::shellQuote(output)), c.expected);
    }
}
