#pragma once
// PNG files to and from plain pixel buffers, over libpng.

#include <cstddef>
#include <cstdint>

// Filled by decodePNG; the caller frees data with free().
struct PNGImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bit_depth = 0; // bits per sample: 8 or 16
    int32_t channels = 0;  // 1 (grey), 3 (RGB) or 4 (RGBA)
    int32_t withAlpha = 0; // 1 for RGBA
    // Rows one after another, top row first, width * channels * bit_depth / 8
    // bytes each. 16-bit samples keep the file's order (most significant
    // byte first).
    unsigned char* data = nullptr;
};

// The largest image a caller takes. A file declaring more is refused from
// its header, before anything is allocated for it.
struct PNGLimits {
    std::uint32_t max_width = 1000000;
    std::uint32_t max_height = 1000000;
    std::size_t max_bytes = 0x7FFFFFFF; // of the decoded image
};

// Reads a PNG file. Palette images become RGB (RGBA with a transparency
// chunk), grey below 8 bits becomes 8-bit grey; grey with alpha is refused.
// Returns 0 on success, -1 when the file cannot be opened, 1 on any other
// failure (not a PNG, corrupt or truncated data, unsupported form, image
// beyond the limits or more than its file could hold). out is only written
// on success.
[[nodiscard]] int decodePNG(const char* path, PNGImage* out, const PNGLimits& limits = {});

// Writes width x height pixels as a PNG file; the buffer's last row becomes
// the image's first. channels is 4 (RGBA) or 1 (grey), bitDepth 8 or 16 (0
// or less means 8); 16-bit samples are most significant byte first, the
// form decodePNG returns. Returns 0 on success; -1 when libpng's write state
// cannot be made, -2 when its info record cannot be made, -3 when the file
// cannot be created, -5 when libpng or the file fails while writing (the
// partial file is removed), -6 for invalid arguments.
[[nodiscard]] int writePNG(const char* path, const void* pixels, int width, int height, int bitDepth, int channels = 4);
