#pragma once
// Camera photos as the camera writes them: a JPEG of the side-by-side
// fisheye frame whose Exif carries the camera's markers (Make "ULVO",
// SceneType, FileSource, the gyro matrix in UserComment), optionally
// followed by the LUT block and its size (little-endian int32, the file's
// last four bytes).

#include "camgen/camgen.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace camgen {

// Every marker can be left out, to make photos that are not quite right.
struct CameraPhotoMarkers {
    std::optional<std::string> make = "ULVO";
    std::optional<int> sceneType = 1;   // non-zero: still needs stitching
    std::optional<int> fileSource;      // non-zero: a LUT block is appended
    std::vector<std::uint8_t> userComment; // raw bytes; empty: no tag
    // The Exif group of each marker: "Photo" (the Exif IFD, where the
    // camera writes them) or "Image" (IFD0, where other tools may put them).
    std::string sceneTypeGroup = "Photo";
    std::string fileSourceGroup = "Photo";
    std::string userCommentGroup = "Photo";
};

// The UserComment bytes of a gyro matrix: the nine floats little-endian,
// then zeros up to `bytes` (36 or 64; other sizes make unusable comments).
std::vector<std::uint8_t> gyroUserComment(const std::array<float, 9>& matrix, std::size_t bytes = 36);

// Writes the frame as a JPEG with the markers and, when lutBlock is not
// empty, appends it with its size. False (and no file) on failure.
bool writeCameraPhoto(const std::string& path, const RGBAImage& frame, const CameraPhotoMarkers& markers,
                      const std::vector<std::uint8_t>& lutBlock = {}, int quality = 95);

} // namespace camgen
