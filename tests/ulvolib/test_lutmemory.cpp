// What a camera photo's LUT costs the photo export: a LUT block that lists
// one all-zero 8192 x 4096 plane under all eight entries (about 65 KB) is
// refused without taking memory on its word, and a LUT of the camera frame's
// own size is held once. A process of its own: the peak is this test's.

#include "camgen/camera_photo.h"
#include "camgen/camgen.h"
#include "support/hostilefiles.h"
#include "support/memory.h"
#include "support/tempdir.h"
#include "ulvolib/platforms/ulvoglrenderer_linux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

class LUTMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = std::make_unique<testsupport::TempDir>("lutmemory-home");
        setenv("HOME", home_->path().c_str(), 1);
    }
    std::unique_ptr<testsupport::TempDir> home_;
};

} // namespace

// The cases run from the smallest expected peak up: each is measured
// against the peak of those before it.
TEST_F(LUTMemory, PhotoExportHoldsTheLUTOnceAndRefusesPlanesLargerThanTheFrame)
{
    testsupport::TempDir dir("lutmemory");
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(64, 32), 64, 32);
    camgen::CameraPhotoMarkers markers;
    markers.sceneType = 1;
    markers.fileSource = 1;
    struct Case {
        const char* name;
        int planeWidth, planeHeight;
        bool exported;
        long maxPeakMiB;
    };
    const Case cases[] = {
        // 64 MiB a plane as declared: 1.9 GB when every copy was made.
        {"8192 x 4096 planes", 8192, 4096, false, 700},
        // 96 MiB of planes and a 48 MiB texture; each copy more is 96 MiB.
        {"3456 x 1728 planes", 3456, 1728, true, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string block =
            testsupport::lutBlockOfOnePlane(testsupport::zeroGrey16PNG(c.planeWidth, c.planeHeight));
        ASSERT_LT(block.size(), 200u * 1024);
        const std::string source = dir.file("camera.jpg"), dest = dir.file("export.jpg");
        ASSERT_TRUE(camgen::writeCameraPhoto(source, frame, markers, bytesOf(block)));
        const long before = testsupport::peakResidentMiB();
        EXPECT_EQ(exportJPEGFromUlvoJPEG(dest.c_str(), source.c_str(), false, 0, nullptr), c.exported);
        const long peak = testsupport::peakResidentMiB() - before;
        if (!testsupport::kSanitizedBuild || !c.exported) {
            EXPECT_LT(peak, c.maxPeakMiB);
        }
        std::printf("%s: peak +%ld MiB\n", c.name, peak);
        EXPECT_EQ(std::filesystem::exists(dest), c.exported);
        std::filesystem::remove(dest);
    }
}
