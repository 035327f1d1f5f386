// PNG decoding, with the default limits and with the LUT loader's. Chunk
// CRCs are made right first, so that mutations reach the decoding.
#include "fuzzinput.h"
#include "ulvolib/pngutils.h"
#include "ulvolib/ulvoglrendererimpl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string png = fuzz::withPNGChunkCRCs(std::string(reinterpret_cast<const char*>(data), size));
    const char* path = fuzz::inputPath(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    for (const PNGLimits& limits : {PNGLimits{}, lutPlaneDecodeLimits()}) {
        PNGImage image;
        if (decodePNG(path, &image, limits) != 0)
            continue;
        if (image.data == nullptr || image.width <= 0 || image.height <= 0 ||
            static_cast<std::uint32_t>(image.width) > limits.max_width ||
            static_cast<std::uint32_t>(image.height) > limits.max_height)
            fuzz::fail("decoded image beyond its limits");
        // Every byte of the result is written: reading it all shows none is missing.
        const std::size_t bytes = static_cast<std::size_t>(image.width) * image.height * image.channels *
                                  (image.bit_depth / 8);
        volatile unsigned sum = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            sum = sum + image.data[i];
        std::free(image.data);
    }
    return 0;
}
