/*
 * Compares and rearranges RGBA panoramas stored row by row at four bytes a pixel. remap builds
 * each output pixel by copying the source pixel picked by a coordinate function, and the roll,
 * shift and mirror helpers differ only in that function. psnr tells how far two images of the same
 * size are apart.
 */
#include "support/panoramacompare.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace testsupport {

namespace {

// sourceOf must return coordinates inside the image; the copy only sets the size and fields, since
// every pixel is then overwritten.
Panorama remap(const Panorama& image, auto sourceOf)
{
    Panorama out = image;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const auto [sx, sy] = sourceOf(x, y);
            // For width 10, the pixel at (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
            const size_t from = (static_cast<size_t>(sy) * static_cast<size_t>(image.width) + static_cast<size_t>(sx)) * 4;
            const size_t to = (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4;
            std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(from), 4,
                        out.pixels.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return out;
}

} // namespace

double psnr(const Panorama& a, const Panorama& b, int poleRows, int firstColumn, int lastColumn)
{
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() ||
        a.pixels.size() != static_cast<size_t>(a.width) * static_cast<size_t>(a.height) * 4)
        return 0;
    // A negative lastColumn stands for the full width.
    if (lastColumn < 0)
        lastColumn = a.width;
    double sum = 0;
    size_t count = 0;
    // Rows within poleRows of either edge are left out; when 2 * poleRows reaches the height no
    // row counts, count stays 0, and 0 is returned.
    for (int y = poleRows; y < a.height - poleRows; ++y) {
        for (int x = firstColumn; x < lastColumn; ++x) {
            const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 4;
            for (int c = 0; c < 3; ++c) {
                const double d = static_cast<double>(a.pixels[i + static_cast<size_t>(c)]) -
                                 static_cast<double>(b.pixels[i + static_cast<size_t>(c)]);
                sum += d * d;
                ++count;
            }
        }
    }
    if (count == 0)
        return 0;
    // Equal pixels would divide by a zero mean error, so infinity is returned instead.
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    // A mean squared error of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

Panorama rollColumns(const Panorama& image, int shift)
{
    const int w = image.width;
    // The double modulo keeps negative values in range: with w 8 and shift 3, column 1 reads
    // column ((1 - 3) % 8 + 8) % 8 = 6.
    return remap(image, [&](int x, int y) { return std::pair{(((x - shift) % w) + w) % w, y}; });
}

Panorama shiftRows(const Panorama& image, int shift)
{
    const int h = image.height;
    // Clamping repeats the edge rows: with shift 2, rows 0 and 1 are both copies of row 0.
    return remap(image, [&](int x, int y) { return std::pair{x, std::clamp(y - shift, 0, h - 1)}; });
}

Panorama mirrorColumns(const Panorama& image)
{
    return remap(image, [&](int x, int y) { return std::pair{image.width - 1 - x, y}; });
}

Panorama mirrorRows(const Panorama& image)
{
    return remap(image, [&](int x, int y) { return std::pair{x, image.height - 1 - y}; });
}

} // namespace testsupport
