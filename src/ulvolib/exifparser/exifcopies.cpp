/*
 * Copies a source photo's Exif data into a destination with one marker changed, or writes a GPano
 * packet into a photo, each through rewriteFileThroughCopy, whose callback receives a copy path
 * and returns whether its work on that copy succeeded. copyEXIFWithMarker first builds the changed
 * Exif data from the source under guardExiv2, then opens the copy in memory, puts that data into
 * it alongside the copy's own metadata and stores it. writeGPanoXMPInPlace reads the original file
 * as the source and writes into an in-memory copy through the exifparser handle functions.
 */
#include "ulvolib/exifparser/exifcopies.h"

#include "ulvolib/exifparser/exifparser.h"
#include "ulvolib/exifparser/filerewrite.h"

// Exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "ulvolib/exifparser/exiv2guard.h"
#include "ulvolib/exifparser/imagebytes.h"

#include <optional>
#include <string>

using namespace exifparser_detail;

namespace {

// Gives dest the source's Exif data with one marker set to an unsigned
// 32-bit value read from its text (and added when absent, if asked).
bool copyEXIFWithMarker(const char* function, const char* destPath, const char* sourcePath, const char* key,
                        const char* valueText, bool addWhenAbsent)
{
    if (destPath == nullptr || sourcePath == nullptr)
        return false;
    // Reading and the marker change run under guardExiv2, so an Exiv2 error, including the one
    // thrown when the value text does not parse as an unsigned number, gives nullopt and false
    // before the destination is touched.
    const std::optional<Exiv2::ExifData> exif =
        guardExiv2(function, sourcePath, [&]() -> std::optional<Exiv2::ExifData> {
            Exiv2::Image::AutoPtr source = openImageFile(sourcePath);
            source->readMetadata();
            Exiv2::ExifData data = source->exifData();
            // Empty Exif data comes back as it is, with no marker added, and ends in true with
            // nothing written.
            if (data.empty())
                return data;
            Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::unsignedLong);
            if (value->read(valueText) != 0)
                throw Exiv2::Error(Exiv2::kerInvalidDataset, valueText);
            const auto it = data.findKey(Exiv2::ExifKey(key));
            // findKey gives the first entry with the key; with addWhenAbsent false a missing
            // SceneType stays missing.
            if (it != data.end())
                it->setValue(value.get());
            else if (addWhenAbsent)
                data.add(Exiv2::ExifKey(key), value.get());
            return data;
        });
    if (!exif)
        return false;
    if (exif->empty())
        return true;
    return rewriteFileThroughCopy(function, destPath, [&](const std::string& copyPath) {
        return guardExiv2(function, destPath, [&]() -> bool {
            Exiv2::Image::AutoPtr dest = openImageInMemory(copyPath.c_str());
            // Read first so that the destination's other metadata is written back.
            dest->readMetadata();
            dest->setExifData(*exif);
            dest->writeXmpFromPacket(true);
            dest->writeMetadata();
            // A result of 0 from storeImage means the copy was stored; any other result, or an
            // Exiv2 error, makes the copy count as failed.
            return storeImage(*dest, copyPath.c_str()) == 0;
        });
    });
}

} // namespace

bool copyEXIFResettingSceneType(const char* destPath, const char* sourcePath)
{
    return copyEXIFWithMarker("copyEXIFResettingSceneType", destPath, sourcePath, "Exif.Photo.SceneType", "0", false);
}

bool copyEXIFSettingFileSource(const char* destPath, const char* sourcePath)
{
    return copyEXIFWithMarker("copyEXIFSettingFileSource", destPath, sourcePath, "Exif.Photo.FileSource", "1493172224",
                              true);
}

bool writeGPanoXMPInPlace(const char* path)
{
    if (path == nullptr)
        return false;
    EXIFImageHandle* handle = openEXIFImage(path);
    if (handle == nullptr)
        return false;
    // The source handle reads the original path before the rewrite starts, so the packet is built
    // from the photo's metadata as it was; the handle is released afterwards whatever the result.
    const bool written = rewriteFileThroughCopy("writeGPanoXMPInPlace", path, [&](const std::string& copyPath) {
        EXIFImageHandle* copy = openEXIFImageInMemory(copyPath.c_str());
        const bool ok = copy != nullptr && writeGPanoXMPToImage(copy, handle) &&
                        writeEXIFImageToFile(copy, copyPath.c_str()) == 0;
        // When the in-memory open failed, copy is null and releaseEXIFImage deletes nothing.
        releaseEXIFImage(copy);
        return ok;
    });
    releaseEXIFImage(handle);
    return written;
}

#pragma GCC diagnostic pop
