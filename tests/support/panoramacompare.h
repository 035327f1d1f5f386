#pragma once
// Comparing equirectangular RGBA images (4 bytes a pixel, top row first):
// PSNR over the colour channels with the pole bands left out, and the
// deliberately wrong references a stitch fault would produce.

#include <cstdint>
#include <vector>

namespace testsupport {

struct Panorama {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // RGBA, top row first
};

// PSNR in dB of R, G and B over the rows not within poleRows of the top or
// bottom edge, and only over the columns [firstColumn, lastColumn) when
// given. Infinity when identical; 0 when the sizes differ.
double psnr(const Panorama& a, const Panorama& b, int poleRows, int firstColumn = 0, int lastColumn = -1);

// Column i of the result is column (i - shift) of the input, wrapped: the
// panorama turned towards the east by shift columns.
Panorama rollColumns(const Panorama& image, int shift);
// Row j of the result is row j - shift of the input, the edge rows repeated.
Panorama shiftRows(const Panorama& image, int shift);
Panorama mirrorColumns(const Panorama& image);
Panorama mirrorRows(const Panorama& image);

} // namespace testsupport
