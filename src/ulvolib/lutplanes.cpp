#include "ulvolib/lutplanes.h"

#include "platform/win32/trace.h"
#include "ulvolib/lutextract.h"

#include <string>

PNGLimits lutPlaneDecodeLimits()
{
    PNGLimits limits;
    limits.max_width = kMaxLUTPlaneWidth;
    limits.max_height = kMaxLUTPlaneHeight;
    limits.max_bytes = std::size_t{kMaxLUTPlaneWidth} * kMaxLUTPlaneHeight * sizeof(std::uint16_t);
    return limits;
}

std::array<const std::uint16_t*, 8> LUTPlaneSet::pointers() const
{
    std::array<const std::uint16_t*, 8> out{};
    for (std::size_t i = 0; i < planes.size(); ++i)
        out[i] = planes[i].get();
    return out;
}

// Every plane must be there and be a 16-bit grey image of one size, at
// least 2 x 2 (the bilinear sampling reads a neighbour in each direction)
// and within the cap; anything else is not a LUT a renderer can use.
std::shared_ptr<const LUTPlaneSet> loadLUTPlaneSet(const char* folder)
{
    // An empty folder name would read the planes from the file-system root.
    if (!folder || !*folder) {
        ULVO_TRACE("prepareLUT : no LUT folder given\n");
        return nullptr;
    }
    const PNGLimits limits = lutPlaneDecodeLimits();
    auto lut = std::make_shared<LUTPlaneSet>();
    for (int i = 0; i < 8; ++i) {
        const std::string path = std::string(folder) + "/" + kLUTPlaneFileNames[i];
        PNGImage image;
        const int result = decodePNG(path.c_str(), &image, limits);
        ULVO_TRACE("lutFilePath = %s, result = %d\n", path.c_str(), result);
        if (result != 0)
            return nullptr;
        // The decoded rows become the plane: no second copy is made.
        LUTPlaneSet::Samples samples(reinterpret_cast<std::uint16_t*>(image.data));
        if (image.bit_depth != 16 || image.channels != 1) {
            ULVO_TRACE("prepareLUT : %s is not a 16-bit grey image (bit depth %d, channels %d)\n", path.c_str(),
                       image.bit_depth, image.channels);
            return nullptr;
        }
        if (i == 0) {
            if (image.width < 2 || image.height < 2 || image.width > kMaxLUTPlaneWidth ||
                image.height > kMaxLUTPlaneHeight) {
                ULVO_TRACE("prepareLUT : %s has an unusable size %d x %d\n", path.c_str(), image.width,
                           image.height);
                return nullptr;
            }
            lut->width = image.width;
            lut->height = image.height;
        } else if (image.width != lut->width || image.height != lut->height) {
            ULVO_TRACE("prepareLUT : %s is %d x %d, the LUT is %d x %d\n", path.c_str(), image.width,
                       image.height, lut->width, lut->height);
            return nullptr;
        }
        // The file stores the high byte first.
        const std::size_t count = std::size_t(lut->width) * std::size_t(lut->height);
        const unsigned char* bytes = image.data;
        std::uint16_t* host = samples.get();
        for (std::size_t k = 0; k < count; ++k) {
            const auto value = static_cast<std::uint16_t>((bytes[2 * k] << 8) | bytes[2 * k + 1]);
            host[k] = value;
        }
        lut->planes[static_cast<std::size_t>(i)] = std::move(samples);
    }
    return lut;
}
