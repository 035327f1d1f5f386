// What an idle program holds once its exports have ended, against what it
// held before the first: exports run by the export pool as the main window
// runs them, on camera files that carry their own LUT. A process of its
// own: the resident memory is this test's.

#include "camgen/camera_photo.h"
#include "camgen/camera_video.h"
#include "camgen/camgen.h"
#include "exportcodec/exportcodec.h"
#include "support/childprocess.h"
#include "support/exportowner.h"
#include "support/hanglimit.h"
#include "support/memory.h"
#include "support/tempdir.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace std::chrono_literals;

TEST(ExportMemory, AnIdleProgramGivesBackWhatItsEndedExportsHeld)
{
    // As the program does at its start, before any thread.
    ConfigureMallocForExports();
    testsupport::TempDir home("exportmemory-home"), dir("exportmemory");
    setenv("HOME", home.path().c_str(), 1);
    std::vector<std::uint8_t> block;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    ASSERT_TRUE(camgen::readLUTBlock((exe.parent_path() / "lut").string(), &block));

    // Frames the size of the camera's: buffers past malloc's mapping
    // threshold, as the real files have.
    const std::string photo = dir.file("PIC_0001.JPG"), video = dir.file("VID_0001.MP4");
    {
        const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(1024, 512), 3456, 1728);
        camgen::CameraPhotoMarkers markers;
        markers.fileSource = 1;
        ASSERT_TRUE(camgen::writeCameraPhoto(photo, frame, markers, block, 90));
        camgen::CameraVideoOptions options;
        options.width = 3456;
        options.height = 1728;
        options.frameCount = 8;
        options.audio = false;
        options.lutBlock = block;
        std::string error;
        ASSERT_TRUE(camgen::writeCameraVideo(video, camgen::makeTestScene(512, 256), options, &error)) << error;
    }

    testsupport::ExportOwner owner;
    CExportThreadPool pool(&owner, 100);
    ASSERT_TRUE(pool.Start(0, 1));
    // ThreadSanitizer starts a thread of its own with the first thread.
    std::thread([] {}).join();
    const size_t threadsBefore = testsupport::threadNames().size();
    const long before = testsupport::residentMiB();

    constexpr int kRounds = 3;
    int submitted = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const std::string& source : {photo, video}) {
            const std::string name = std::to_string(round) + std::filesystem::path(source).extension().string();
            auto* job = new CExportCodecPoolJob(testsupport::recordFor(source, dir.path(), name), &owner, FALSE);
            LONG index = 0;
            ASSERT_TRUE(pool.SubmitJob(job, &index));
            ++submitted;
        }
    }
    ASSERT_TRUE(owner.waitForEnded(submitted, 10min));
    EXPECT_EQ(owner.failed(), 0);
    // The pool's worker leaves once its last job has ended; no other thread
    // of the exports may stay.
    testsupport::waitUntil([&] { return testsupport::threadNames().size() <= threadsBefore; },
                           testsupport::kHangLimit);
    EXPECT_EQ(testsupport::threadNames().size(), threadsBefore) << testsupport::describeThreads();

    const long held = testsupport::residentMiB() - before;
    std::printf("idle before the first export %ld MiB, after %d rounds %+ld MiB\n", before, kRounds, held);
    // LLVM, which llvmpipe loads and the process keeps, is about 55 MiB of it.
    if (!testsupport::kSanitizedBuild) {
        EXPECT_LT(held, 100);
    }
}
