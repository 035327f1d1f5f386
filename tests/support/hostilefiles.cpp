/*
 * Builds PNG and JPEG byte strings whose headers or chunk lengths declare more than the bytes
 * hold. The PNG builders compose chunks from pngChunk, which computes each CRC with zlib, behind a
 * header from pngHeader. The JPEG builders patch the frame header of a small file written with
 * libjpeg.
 */
#include "support/hostilefiles.h"

#include "support/bigendian.h"
#include "support/jpegwriter.h"

#include <zlib.h>

namespace testsupport {

std::string pngChunk(const std::string& type, const std::string& data, std::uint32_t declaredLength)
{
    // The CRC covers the type and the data but not the length field, so a false declaredLength
    // still leaves the CRC valid.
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
    // IHDR data: width, height, depth, colour type, then the compression, filter and interlace
    // bytes, all 0, for 13 bytes in all.
    const std::string ihdr = Be32(width) + Be32(height) + char(bitDepth) + char(colorType) + std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr);
}

std::string pngWithOversizedChunk(const std::string& type)
{
    // The signature (8) plus the IHDR chunk (4 + 4 + 13 + 4) make 33 bytes, and the empty chunk
    // adds 4 + 4 + 0 + 4 = 12, giving the 45 bytes.
    return pngHeader(2, 2, 16, 0) + pngChunk(type, "", 0x7FFFFFF0);
}

std::string zeroGrey16PNG(std::uint32_t width, std::uint32_t height)
{
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        return {};
    // Each row: filter type 0, then two zero bytes a pixel.
    const std::string row(1 + std::size_t{width} * 2, '\0');
    std::string idat;
    char out[1 << 16];
    // Drains deflate through the 64 KiB buffer, calling it again while a call fills the buffer,
    // since a full buffer may leave output pending; a partly filled buffer means this flush has
    // nothing more to give.
    const auto pump = [&](int flush) {
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof(out);
            if (deflate(&stream, flush) == Z_STREAM_ERROR)
                return false;
            idat.append(out, sizeof(out) - stream.avail_out);
        } while (stream.avail_out == 0);
        return true;
    };
    bool ok = true;
    // The same zero row is fed height times, so memory holds one row plus the compressed output,
    // never the whole image.
    for (std::uint32_t y = 0; ok && y < height; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        stream.avail_in = static_cast<uInt>(row.size());
        ok = pump(Z_NO_FLUSH);
    }
    ok = ok && pump(Z_FINISH);
    // deflateEnd runs on the failure path too, so zlib's state is freed either way.
    deflateEnd(&stream);
    if (!ok)
        return {};
    return pngHeader(width, height, 16, 0) + pngChunk("IDAT", idat) + pngChunk("IEND", "");
}

std::string lutBlockOfOnePlane(const std::string& png)
{
    // Eight entries of two little-endian 32-bit words, 64 and the PNG's size; the table takes 8 x
    // 8 = 64 bytes, so the appended PNG begins at offset 64.
    const auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    std::string table;
    for (int i = 0; i < 8; ++i)
        table += le32(64) + le32(static_cast<std::uint32_t>(png.size()));
    return table + png;
}

std::string hugeProgressiveJPEG() { return progressiveJPEGDeclaring(65500, 65500); }

std::string progressiveJPEGDeclaring(std::uint16_t width, std::uint16_t height)
{
    // A 16 x 16 RGB progressive JPEG, whose frame header is then patched.
    std::string bytes = libjpegJPEG(16, 16, false, true);
    // The progressive frame header: marker, length, precision, height, width.
    const size_t sof = bytes.find("\xFF\xC2");
    // Offset 5 skips the marker (2), the length (2) and the precision (1); height and width follow
    // as big-endian 16-bit values. Without that marker the bytes come back unchanged.
    if (sof != std::string::npos)
        bytes.replace(sof + 5, 4, {char(height >> 8), char(height), char(width >> 8), char(width)});
    return bytes;
}

std::string pngDeclaring(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType)
{
    // Colour type 6 gives 4 channels, 2 gives 3, and every other type 1.
    const std::uint64_t channels = colorType == 6 ? 4 : colorType == 2 ? 3 : 1;
    // A filter byte plus the row's bits rounded up to whole bytes, in 64 bits so that wide images
    // do not overflow; width 3, RGB, depth 16 gives 1 + (144 + 7) / 8 = 19.
    const std::uint64_t rowBytes = 1 + (std::uint64_t{width} * channels * static_cast<unsigned>(bitDepth) + 7) / 8;
    // Only two zero rows are compressed, however many rows the header declares.
    const std::string rows(2 * rowBytes, '\0');
    std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
                  static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    packed.resize(packedSize);
    return pngHeader(width, height, bitDepth, colorType) + pngChunk("IDAT", packed) + pngChunk("IEND", "");
}

} // namespace testsupport
