#pragma once
// Marks an exported MP4 as a stitched equirectangular 360° video: a
// Spherical Video V1 `uuid` box goes into the video track right after its
// header, the movie and track boxes grow by its size, and an empty "ulvo"
// box ends the file.

#include <cstdint>
#include <string>
#include <string_view>

namespace spherical {

constexpr std::uint32_t kBoxSize = 454;

// The 454-byte box.
std::string_view box();

// Inserts the box. The file is rewritten through a temporary copy that
// replaces it only when every write succeeded; a file the insertion would
// damage (movie box before its media, positions out of order, boxes not
// where the reader put them) is left unchanged. Returns false with a
// reason in *why (when given) on any refusal or failure.
[[nodiscard]] bool InsertSphericalMetadata(const std::string& path, std::string* why = nullptr);

} // namespace spherical
