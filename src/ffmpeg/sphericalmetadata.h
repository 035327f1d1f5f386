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

// Inserts the box, in place: everything from the movie box to the end of
// the file is rewritten (the movie box and whatever follows it), so the
// media before it is neither copied nor moved. A file
// the insertion would damage (movie box before its media, positions out of
// order, boxes not where the reader put them) is refused before the first
// write and stays unchanged. A write that fails after that leaves the file
// damaged: meant for an export's staged file, which is then discarded.
// Returns false with a reason in *why (when given) on any refusal or
// failure.
[[nodiscard]] bool InsertSphericalMetadata(const std::string& path, std::string* why = nullptr);

} // namespace spherical
