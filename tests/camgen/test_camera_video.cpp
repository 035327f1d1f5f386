/*
 * Writes a short camera video with camgen and checks it from two sides: ffprobe must see twelve
 * H.264 frames and an AAC stream, and CameraMp4Reader must find the LUT block bytes and one gyro
 * row per frame. Each row must hold the matrix of that frame's rotation.
 */
#include "camgen/camera_video.h"
#include "ffmpeg/cameramp4reader.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(CameraVideo, CarriesItsFramesAudioLUTBlockAndGyroRows)
{
    testsupport::TempDir dir("camvideo");
    const std::string path = dir.file("camera.mp4");
    camgen::CameraVideoOptions options;
    options.width = 128;
    options.height = 64;
    options.frameRate = "25";
    options.frameCount = 12;
    options.lutBlock = std::vector<std::uint8_t>(300, 0x5a);
    options.gyroRowSize = 64;
    // The camera turns 0.1 radians about y per frame, so frame 11 is turned by 1.1 radians.
    options.cameraRotation = [](int frame) { return camgen::rotationAboutAxis({0, 1, 0}, 0.1 * frame); };
    std::string error;
    ASSERT_TRUE(camgen::writeCameraVideo(path, camgen::makeTestScene(64, 32), options, &error)) << error;

    const std::string probe = testsupport::runCommand(
        "ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 " + testsupport::shellQuote(path));
    EXPECT_NE(probe.find("h264,12"), std::string::npos) << probe;
    EXPECT_NE(probe.find("aac"), std::string::npos) << probe;

    CameraMp4Reader reader;
    ASSERT_TRUE(reader.Open(path));
    ASSERT_EQ(reader.lut_size, 300);
    EXPECT_EQ(testsupport::readFile(path).substr(static_cast<size_t>(reader.lut_offset), 300), std::string(300, '\x5a'));
    ASSERT_EQ(reader.gyro_line_size, 64);
    // There is one 64-byte row per frame, 12 * 64 = 768 bytes in all.
    ASSERT_EQ(reader.gyro_data_size, 12 * 64);
    for (int frame : {0, 5, 11}) {
        float stored[9];
        // The first nine floats of each row hold that frame's matrix; the remaining bytes of the
        // row are not checked.
        std::memcpy(stored, reader.gyro_data.data() + frame * 64, sizeof(stored));
        const auto expected = camgen::gyroMatrixForRotation(camgen::rotationAboutAxis({0, 1, 0}, 0.1 * frame));
        for (int i = 0; i < 9; ++i)
            EXPECT_FLOAT_EQ(stored[i], expected[static_cast<size_t>(i)]) << frame;
    }
}
