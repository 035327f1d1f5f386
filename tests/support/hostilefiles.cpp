#include "support/hostilefiles.h"

#include "support/bigendian.h"
#include "support/jpegwriter.h"

#include <zlib.h>

namespace testsupport {

std::string pngChunk(const std::string& type, const std::string& data, std::uint32_t declaredLength)
{
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return Be32(declaredLength) + body + Be32(crc);
}

std::string pngChunk(const std::string& type, const std::string& data)
{
    return pngChunk(type, data, static_cast<std::uint32_t>(data.size()));
}

std::string pngHeader(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType)
{
    const std::string ihdr = Be32(width) + Be32(height) + char(bitDepth) + char(colorType) + std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr);
}

std::string pngWithOversizedChunk(const std::string& type)
{
    return pngHeader(2, 2, 16, 0) + pngChunk(type, "", 0x7FFFFFF0);
}

std::string hugeProgressiveJPEG()
{
    std::string bytes = libjpegJPEG(16, 16, false, true);
    // The progressive frame header: marker, length, precision, height, width.
    const size_t sof = bytes.find("\xFF\xC2");
    if (sof != std::string::npos)
        bytes.replace(sof + 5, 4, "\xFF\xDC\xFF\xDC");
    return bytes;
}

} // namespace testsupport
