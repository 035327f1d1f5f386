#pragma once
// Camera videos: fisheye frames of a scene encoded as H.264 MP4 (through
// the ffmpeg command), optionally with AAC audio, and the camera's two
// top-level boxes appended after the movie box: the LUT block and the
// per-frame gyro table.

#include "camgen/camgen.h"

#include <functional>
#include <string>
#include <vector>

namespace camgen {

struct CameraVideoOptions {
    int width = 512;
    int height = 256;
    std::string frameRate = "30"; // as ffmpeg takes it: "25", "30000/1001"
    int frameCount = 30;
    bool audio = true;
    // Camera orientation of frame n (null: level). Also the source of the
    // gyro rows when gyroRowSize > 0.
    std::function<Mat3(int frame)> cameraRotation;
    // Render the first frame once and repeat it (fast, for long clips).
    bool repeatFirstFrame = false;
    // Draws on frame n after it is rendered (a per-frame marker, say).
    std::function<void(int frame, RGBAImage& image)> decorateFrame;
    // Bytes of the LUT box's block; empty: no LUT box.
    std::vector<std::uint8_t> lutBlock;
    // Bytes per gyro row (0: no gyro box; at least 36, a multiple of 4).
    int gyroRowSize = 0;
    // Extra encoder arguments (default: a near-lossless x264 with B-frames).
    std::string videoCodecArguments = "-c:v libx264 -preset veryfast -crf 12 -bf 2 -g 15";
};

// Writes the video; false (with a reason in *error) on any failure.
bool writeCameraVideo(const std::string& path, const RGBAImage& scene, const CameraVideoOptions& options,
                      std::string* error = nullptr);

// The camera's boxes, for tests that build files of their own.
std::vector<std::uint8_t> lutBox(const std::vector<std::uint8_t>& block);
std::vector<std::uint8_t> gyroBox(const std::vector<std::array<float, 9>>& matrices, int rowSize);

} // namespace camgen
