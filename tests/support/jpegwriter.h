#pragma once
// JPEGs written straight with libjpeg, of the kinds neither FFmpeg nor the
// camera-file generator makes: CMYK and progressive.

#include <string>

namespace testsupport {

// A gradient picture as JPEG bytes: RGB or CMYK, baseline or progressive.
// Empty when libjpeg gives nothing.
std::string libjpegJPEG(int width, int height, bool cmyk, bool progressive);

} // namespace testsupport
