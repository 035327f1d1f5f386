/*
 * Writes synthetic camera photos in three steps: encode the RGBA frame to JPEG, rewrite its Exif
 * through Exiv2 with the markers that are set, then optionally append a LUT block and its 32-bit
 * little-endian size. The steps run in that order and each runs only if the previous one
 * succeeded. A failure at any step removes the file, so callers never find a half-written photo.
 * gyroUserComment builds UserComment bytes that hold a 3x3 float matrix.
 */
#include "camgen/camera_photo.h"

#include "ulvolib/jpegutils.h"

// Exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

namespace camgen {

namespace {

void addUndefined(Exiv2::ExifData& exif, std::uint16_t tag, const std::string& group, const std::uint8_t* bytes,
                  std::size_t size)
{
    Exiv2::DataValue value(Exiv2::undefined);
    // Stores the raw bytes with Exif type undefined under the given tag, in the group named (for
    // example "Photo" or "Image").
    value.read(bytes, static_cast<long>(size), Exiv2::littleEndian);
    exif.add(Exiv2::ExifKey(tag, group), &value);
}

bool writeMarkers(const std::string& path, const CameraPhotoMarkers& markers)
{
    try {
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        if (image.get() == nullptr)
            return false;
        // Starts empty, so only the markers that are set end up in the written Exif.
        Exiv2::ExifData exif;
        if (markers.make)
            exif["Exif.Image.Make"] = *markers.make;
        if (markers.sceneType) {
            const auto b = static_cast<std::uint8_t>(*markers.sceneType);
            // 0xA301, 0xA300 and 0x9286 are the standard Exif SceneType, FileSource and
            // UserComment tags.
            addUndefined(exif, 0xA301, markers.sceneTypeGroup, &b, 1);
        }
        if (markers.fileSource) {
            const auto b = static_cast<std::uint8_t>(*markers.fileSource);
            addUndefined(exif, 0xA300, markers.fileSourceGroup, &b, 1);
        }
        if (!markers.userComment.empty())
            addUndefined(exif, 0x9286, markers.userCommentGroup, markers.userComment.data(),
                         markers.userComment.size());
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camgen: cannot write the markers of %s: %s\n", path.c_str(), e.what());
    }
    return false;
}

bool appendLUTBlock(const std::string& path, const std::vector<std::uint8_t>& block)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // writeCameraPhoto caps the block at 0x7FFFFFFF bytes, so the size fits and reads back as a
    // non-negative int32.
    const auto size = static_cast<std::uint32_t>(block.size());
    const char tail[4] = {static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                          static_cast<char>((size >> 16) & 0xFF), static_cast<char>((size >> 24) & 0xFF)};
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    out.write(tail, 4);
    out.close();
    // The stream's state after close reflects a failure of any write or of the close itself.
    return static_cast<bool>(out);
}

} // namespace

std::vector<std::uint8_t> gyroUserComment(const std::array<float, 9>& matrix, std::size_t bytes)
{
    std::vector<std::uint8_t> comment(bytes, 0);
    // Float i fills bytes 4i to 4i+3 only if they fit: 64 bytes gives 36 of data then 28 zeros,
    // while 20 bytes holds only the first five floats.
    for (std::size_t i = 0; i < 9 && 4 * i + 4 <= bytes; ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, &matrix[i], 4);
        for (std::size_t k = 0; k < 4; ++k)
            comment[4 * i + k] = static_cast<std::uint8_t>((word >> (8 * k)) & 0xFF);
    }
    return comment;
}

bool writeCameraPhoto(const std::string& path, const RGBAImage& frame, const CameraPhotoMarkers& markers,
                      const std::vector<std::uint8_t>& lutBlock, int quality)
{
    // Rejects an empty frame, a pixel buffer that is not width*height*4 bytes, and a LUT too large
    // for the size field.
    if (frame.empty() || frame.pixels.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4 ||
        lutBlock.size() > 0x7FFFFFFFu)
        return false;
    bool ok = writeImageToJPEG(path.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, quality, frame.pixels.data(),
                               frame.width, frame.height);
    ok = ok && writeMarkers(path, markers);
    // Short-circuits, so an earlier failure skips the later steps.
    ok = ok && (lutBlock.empty() || appendLUTBlock(path, lutBlock));
    if (!ok)
        std::remove(path.c_str());
    return ok;
}

} // namespace camgen

#pragma GCC diagnostic pop
