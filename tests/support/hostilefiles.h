#pragma once
// Small files that declare far more than they hold, as a hostile or broken
// camera file does: each must be refused without acting on what it declares.

#include <cstdint>
#include <string>

namespace testsupport {

// A PNG chunk with a valid CRC; its length field says declaredLength.
std::string pngChunk(const std::string& type, const std::string& data, std::uint32_t declaredLength);
std::string pngChunk(const std::string& type, const std::string& data);

// The signature and an IHDR of the given size, depth and colour type.
std::string pngHeader(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType);

// A 2 x 2 16-bit grey PNG header followed by a chunk of the given type that
// declares nearly 2 GiB and holds nothing: 45 bytes.
std::string pngWithOversizedChunk(const std::string& type);

// An all-zero 16-bit grey PNG of width x height, compressed as far as
// deflate goes (8192 x 4096 takes about 65 KB), written row by row: the
// test never holds the pixels it declares.
std::string zeroGrey16PNG(std::uint32_t width, std::uint32_t height);

// A LUT block whose table lists the same PNG under all eight entries.
std::string lutBlockOfOnePlane(const std::string& png);

// A small progressive JPEG whose frame header declares 65500 x 65500
// pixels: libjpeg would keep the coefficients of all of them.
std::string hugeProgressiveJPEG();

// A small progressive JPEG whose frame header declares width x height.
std::string progressiveJPEGDeclaring(std::uint16_t width, std::uint16_t height);

// A PNG that declares width x height pixels of the given depth and colour
// type (2: RGB, 6: RGBA) and holds two rows of them: a few hundred bytes.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType);

} // namespace testsupport
