// What a camera video's LUT costs the video export, whose frame workers
// each stitch with it: a LUT block that lists one all-zero 8192 x 4096
// plane under all eight entries (about 65 KB) is refused without taking
// memory on its word, and a LUT of the camera frame's own size is decoded
// once for all workers. A process of its own: the peak is this test's.

#include "camgen/camera_video.h"
#include "ffmpeg/mp4join.h"
#include "platform/mfc/stringutils.h"
#include "recordingobserver.h"
#include "support/hostilefiles.h"
#include "support/memory.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The cases run from the smallest expected peak up: each is measured
// against the peak of those before it.
TEST(Mp4JoinLUTMemory, VideoExportSharesOneLUTAndRefusesPlanesLargerThanTheFrame)
{
    testsupport::TempDir home("mp4join-lutmemory-home");
    setenv("HOME", home.path().c_str(), 1);
    testsupport::TempDir dir("mp4join-lutmemory");
    struct Case {
        const char* name;
        int planeWidth, planeHeight;
        bool exported;
        long maxPeakMiB;
    };
    const Case cases[] = {
        // 64 MiB a plane as declared: 3.7 GB when each worker made every copy.
        {"8192 x 4096 planes", 8192, 4096, false, 1024},
        // 96 MiB of planes for both workers and a 48 MiB texture each.
        {"3456 x 1728 planes", 3456, 1728, true, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string block =
            testsupport::lutBlockOfOnePlane(testsupport::zeroGrey16PNG(c.planeWidth, c.planeHeight));
        camgen::CameraVideoOptions options;
        options.width = 256;
        options.height = 128;
        options.frameCount = 2;
        options.audio = false;
        options.lutBlock.assign(block.begin(), block.end());
        const std::string in = dir.file("camera.mp4"), out = dir.file("export.mp4");
        std::string error;
        ASSERT_TRUE(camgen::writeCameraVideo(in, camgen::makeTestScene(256, 128), options, &error)) << error;

        const long before = testsupport::peakResidentMiB();
        RecordingObserver observer;
        std::string failure;
        bool succeeded = false;
        {
            CMp4Join join;
            join.SetWndParam(&observer, 1);
            ASSERT_TRUE(join.Start(CString(in.c_str()), CString(out.c_str())));
            join.Join();
            succeeded = join.Succeeded();
            failure = ToUtf8(join.Encoder().GetFailureText());
        }
        const long peak = testsupport::peakResidentMiB() - before;
        std::printf("%s: peak +%ld MiB\n", c.name, peak);
        if (!testsupport::kSanitizedBuild || !c.exported) {
            EXPECT_LT(peak, c.maxPeakMiB);
        }
        EXPECT_EQ(succeeded, c.exported) << failure;
        if (!c.exported) {
            EXPECT_EQ(failure, "the video's own LUT is damaged: its planes are no usable LUT");
        }
        std::filesystem::remove(out);
    }
}
