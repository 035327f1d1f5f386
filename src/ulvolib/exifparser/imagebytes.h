#pragma once
// An Exiv2 image edited in memory and stored by us. Exiv2's own file
// writes report no write that the flush or the close found short, so a
// file it rewrites can end cut short while the write passes for done.
// Include after <exiv2/exiv2.hpp>.

namespace exifparser_detail {

// Reads the file whole into memory and opens it as an image there. Throws
// (an Exiv2 error) when it cannot be read or is no image.
Exiv2::Image::AutoPtr openImageInMemory(const char* path);

// Replaces the file's content with the image's bytes, in place, so the file
// keeps its identity; 0, or the errno value of the open, write or close
// that failed (the file is then damaged). Throws when the image's bytes
// cannot be had.
[[nodiscard]] int storeImage(Exiv2::Image& image, const char* path);

} // namespace exifparser_detail
