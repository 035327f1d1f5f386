/*
 * Reads and rewrites a photo's metadata through Exiv2, each entry point wrapping its Exiv2 calls
 * in guardExiv2 so that exceptions become a traced failure value. extensionOf walks the Exif
 * entries by tag number to fill a UlvoEXIFExtension, while getLUTOffsetInJPEG reads the file's
 * last four bytes with stdio instead. An EXIFImageHandle owns an opened Exiv2 image, read from the
 * file by openEXIFImage or from an in-memory copy by openEXIFImageInMemory; the marker and GPano
 * functions change that image's metadata, and writeEXIFMetadata or writeEXIFImageToFile then store
 * it. giveGPanoXMP copies the source's Exif data and builds the XMP packet from it with
 * composeGPanoPacket and escapeXML.
 */
#include "ulvolib/exifparser/exifparser.h"

#include "platform/win32/trace.h"

// Exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "ulvolib/exifparser/exiv2guard.h"
#include "ulvolib/exifparser/imagebytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

using namespace exifparser_detail;

namespace {

// Compared with Exifdatum::tag() alone, so an entry with this number matches in whichever IFD it
// stands.
constexpr std::uint16_t kTagMake = 0x010F;
constexpr std::uint16_t kTagFileSource = 0xA300;
constexpr std::uint16_t kTagUserComment = 0x9286;
constexpr std::uint16_t kTagSceneType = 0xA301;
constexpr long kLUTTableBytes = 64; // eight offset/size pairs

// A text for an XML attribute or element: markup characters escaped, other
// control characters (not allowed in XML) dropped, bytes that are not UTF-8
// replaced, so that no camera text can break the packet.
std::string escapeXML(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // i moves on by the length of each accepted sequence, or by one byte otherwise.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            // Written as character references because XML attribute normalisation turns a literal
            // tab, newline or carriage return in an attribute value into a space.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                // Other control bytes below 0x20 and DEL are dropped; a NUL byte, for example,
                // simply disappears.
                if (c >= 0x20 && c != 0x7F)
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // Length and range of a well-formed UTF-8 sequence.
        size_t length = 0;
        unsigned codePoint = 0;
        // The lead byte sets the length and its payload bits; 0x80 to 0xC1 and 0xF5 upwards leave
        // length 0 and so become '?'.
        if (c >= 0xC2 && c <= 0xDF) { length = 2; codePoint = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { length = 3; codePoint = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { length = 4; codePoint = c & 0x07; }
        // A sequence cut off by the end of the text is invalid.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (valid) {
            // Rejects overlong forms, surrogates, U+FFFE, U+FFFF and values above U+10FFFF; E0 80
            // 80, for example, decodes to 0, which is below 0x800, so it is replaced.
            const unsigned minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
            valid = codePoint >= minimum && codePoint <= 0x10FFFF &&
                    !(codePoint >= 0xD800 && codePoint <= 0xDFFF) && codePoint != 0xFFFE &&
                    codePoint != 0xFFFF;
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Only the lead byte becomes '?'; the bytes after it are examined again, so each stray
            // continuation byte gives its own '?'.
            out += '?';
            ++i;
        }
    }
    return out;
}

std::string datumText(const Exiv2::ExifData& exif, const char* key, const std::string& fallback)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    // Exiv2's text of the whole value; the fallback is used only when the key is absent.
    return it != exif.end() ? it->toString() : fallback;
}

std::string composeGPanoPacket(const std::string& make, const std::string& model,
                               const std::string& software, const std::string& width,
                               const std::string& height)
{
    // Indentation for the lines inside rdf:Description.
    const std::string g(9, ' ');
    std::string p;
    // The packet is fixed text apart from the five arguments, each escaped before it goes into an
    // attribute or element.
    p += "<?xpacket begin='?' id='W5M0MpCehiHzreSzNTczkc9d'?> \n";
    p += "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='XMP Core 5.4.0'> \n";
    p += "    <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'> \n";
    p += "        <rdf:Description rdf:about='' xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' \n";
    p += g + "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreatorTool='" + escapeXML(make) + " " +
         escapeXML(model) + " Ver " + escapeXML(software) + "'> \n";
    p += g + "<GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>\n";
    p += g + "<GPano:CaptureSoftware>ULVO360</GPano:CaptureSoftware>\n";
    p += g + "<GPano:StitchingSoftware>ULVO360</GPano:StitchingSoftware>\n";
    p += g + "<GPano:ProjectionType>equirectangular</GPano:ProjectionType>\n";
    p += g + "<GPano:PoseHeadingDegrees>350.0</GPano:PoseHeadingDegrees>\n";
    p += g + "<GPano:InitialViewHeadingDegrees>90.0</GPano:InitialViewHeadingDegrees>\n";
    p += g + "<GPano:InitialViewPitchDegrees>0.0</GPano:InitialViewPitchDegrees>\n";
    p += g + "<GPano:InitialViewRollDegrees>0.0</GPano:InitialViewRollDegrees>\n";
    p += g + "<GPano:InitialHorizontalFOVDegrees>75.0</GPano:InitialHorizontalFOVDegrees>\n";
    p += g + "<GPano:CroppedAreaLeftPixels>0</GPano:CroppedAreaLeftPixels>\n";
    p += g + "<GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>\n";
    const std::string w = escapeXML(width);
    const std::string h = escapeXML(height);
    // The width and height each fill two elements, so the cropped area is the whole panorama.
    p += g + "<GPano:CroppedAreaImageWidthPixels>" + w + "</GPano:CroppedAreaImageWidthPixels>\n";
    p += g + "<GPano:FullPanoWidthPixels>" + w + "</GPano:FullPanoWidthPixels>\n";
    p += g + "<GPano:CroppedAreaImageHeightPixels>" + h + "</GPano:CroppedAreaImageHeightPixels>\n";
    p += g + "<GPano:FullPanoHeightPixels>" + h + "</GPano:FullPanoHeightPixels>\n";
    p += g + "<GPano:SourcePhotosCount>2</GPano:SourcePhotosCount>\n";
    p += g + "<GPano:ExposureLockUsed>False</GPano:ExposureLockUsed>\n";
    p += "        </rdf:Description> \n";
    p += "    </rdf:RDF> \n";
    p += "</x:xmpmeta> \n";
    p += "<?xpacket end='w'?>  \n";
    return p;
}

} // namespace

// Owns the image; releaseEXIFImage deletes the handle and with it the image.
struct EXIFImageHandle {
    Exiv2::Image::AutoPtr image;
};

namespace {

UlvoEXIFExtension extensionOf(const Exiv2::ExifData& exif, void* gyroBuf)
{
    // Empty Exif data gives the all-zero record without a walk.
    if (exif.empty())
        return {};
    // Only a Make of exactly "ULVO" makes a camera photo; a photo
    // without Make is none, so the walk goes on until Make is seen.
    UlvoEXIFExtension record;
    // Gyro bytes wait here and reach gyroBuf only after Make has confirmed a camera photo, so the
    // caller's buffer is left untouched otherwise.
    unsigned char gyro[64] = {};
    bool isCameraPhoto = false;
    // Each FileSource, UserComment or SceneType entry counts down, repeated ones too; once three
    // have been counted and Make has matched the walk stops, while a Make that comes later keeps
    // it going until Make is reached.
    int countdown = 3;
    for (const Exiv2::Exifdatum& datum : exif) {
        switch (datum.tag()) {
        case kTagMake:
            // A Make with any other text ends the walk at once with the all-zero record, even if
            // markers were already taken.
            if (datum.toString() != "ULVO")
                return {};
            isCameraPhoto = true;
            break;
        case kTagFileSource:
            // Component 0 decides; a FileSource without components counts as no LUT.
            record.lutEmbedded = datum.count() > 0 && datum.toLong(0) != 0;
            ULVO_TRACE("TAG_FILE_SOURCE = %ld", datum.count() > 0 ? datum.toLong(0) : 0L);
            --countdown;
            break;
        case kTagUserComment: {
            const long count = datum.count();
            // Reset for every UserComment entry, so the last one walked decides.
            record.gyroBytes = 0;
            // A size equal to the count means one byte per component; only 36 or 64 such bytes are
            // taken, which keeps the memcpy within the 64-byte gyro array.
            if ((count == 36 || count == 64) && datum.size() == count) {
                Exiv2::DataBuf bytes(count);
                if (datum.copy(bytes.pData_, Exiv2::bigEndian) == count) {
                    std::memcpy(gyro, bytes.pData_, static_cast<size_t>(count));
                    record.gyroBytes = static_cast<std::int32_t>(count);
                }
            }
            --countdown;
            break;
        }
        case kTagSceneType:
            record.sceneType = datum.count() > 0 ? static_cast<std::int32_t>(datum.toLong(0)) : 0;
            --countdown;
            break;
        default:
            break;
        }
        if (countdown <= 0 && isCameraPhoto)
            break;
    }
    if (!isCameraPhoto)
        return {};
    // Exactly gyroBytes bytes are written, 36 or 64, which is why gyroBuf must hold 64.
    if (gyroBuf != nullptr && record.gyroBytes > 0)
        std::memcpy(gyroBuf, gyro, static_cast<size_t>(record.gyroBytes));
    return record;
}

} // namespace

UlvoEXIFExtension readUlvoEXIFExtension(void* gyroBuf, const char* path)
{
    if (path == nullptr)
        return {};
    // Any Exiv2 error, such as a file that cannot be opened, gives the all-zero record.
    return guardExiv2("readUlvoEXIFExtension", path, [&]() -> UlvoEXIFExtension {
        Exiv2::Image::AutoPtr image = openImageFile(path);
        image->readMetadata();
        return extensionOf(image->exifData(), gyroBuf);
    });
}

long getLUTOffsetInJPEG(const char* path)
{
    if (path == nullptr)
        return -1;
    // Read with stdio rather than Exiv2: the block sits after the JPEG data and is located by its
    // trailing length.
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return -1;
    long result = -1;
    unsigned char tail[4] = {};
    if (fseeko(file, 0, SEEK_END) == 0) {
        const off_t fileSize = ftello(file);
        const off_t position = fileSize - 4; // P: where L is stored
        if (fileSize >= 4 && fseeko(file, position, SEEK_SET) == 0 && std::fread(tail, 1, 4, file) == 4) {
            // Little-endian: bytes C8 00 00 00 give 200, and in a 1000-byte file position is 996,
            // so the result is 996 - 200 = 796; a last byte of 0x80 or more gives a negative size
            // that fails the check.
            const std::int32_t size = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(tail[0]) | (static_cast<std::uint32_t>(tail[1]) << 8) |
                (static_cast<std::uint32_t>(tail[2]) << 16) | (static_cast<std::uint32_t>(tail[3]) << 24));
            // The block holds at least its table, and the JPEG before it at least one byte.
            if (size >= kLUTTableBytes && size < position)
                result = static_cast<long>(position - size);
            else
                ULVO_TRACE("lutOffsetInJPEG = %ld", static_cast<long>(size));
        }
    }
    // Closed on every path once it was opened.
    std::fclose(file);
    return result;
}

EXIFImageHandle* openEXIFImage(const char* path)
{
    if (path == nullptr)
        return nullptr;
    return guardExiv2("openEXIFImage", path, [&]() -> EXIFImageHandle* {
        // unique_ptr frees the handle if readMetadata throws; release hands it to the caller only
        // after a complete read.
        auto handle = std::make_unique<EXIFImageHandle>();
        handle->image = openImageFile(path);
        handle->image->readMetadata();
        return handle.release();
    });
}

void releaseEXIFImage(EXIFImageHandle* handle)
{
    // A null handle deletes nothing.
    delete handle;
}

namespace {

// Gives dest the source's Exif data (without its IFD1 thumbnail) and the
// GPano packet, and writes dest's metadata.
bool giveGPanoXMP(Exiv2::Image& dest, EXIFImageHandle& source)
{
    // These texts go into the packet when the source has no Exif data or lacks the tag.
    std::string make = "ULVO";
    std::string model = "QVTR";
    std::string software = "1.3.97.85.5.13333";
    Exiv2::ExifData& exif = source.image->exifData();
    if (!exif.empty()) {
        // The thumbnail is erased from the source handle's own Exif data before the copy, so the
        // source's in-memory metadata loses it too.
        Exiv2::ExifThumb(exif).erase();
        dest.setExifData(exif);
        make = datumText(exif, "Exif.Image.Make", make);
        model = datumText(exif, "Exif.Image.Model", model);
        software = datumText(exif, "Exif.Image.Software", software);
        // Keeps the text after the last ';': "A;B;2.1" gives "2.1", while a trailing ';' keeps the
        // whole text.
        const auto lastSemicolon = software.rfind(';');
        if (lastSemicolon != std::string::npos && lastSemicolon + 1 < software.size())
            software = software.substr(lastSemicolon + 1);
    }

    std::string width = std::to_string(source.image->pixelWidth());
    std::string height = std::to_string(source.image->pixelHeight());
    // If either dimension is below 1, both take the fixed pair.
    if (source.image->pixelWidth() < 1 || source.image->pixelHeight() < 1) {
        width = "6912";
        height = "3456";
    }
    if (!exif.empty()) {
        // PixelXDimension and PixelYDimension from Exif win over the image's own size when
        // present.
        width = datumText(exif, "Exif.Photo.PixelXDimension", width);
        height = datumText(exif, "Exif.Photo.PixelYDimension", height);
    }

    dest.setXmpPacket(composeGPanoPacket(make, model, software, width, height));
    dest.writeXmpFromPacket(true); // the packet goes into the file byte for byte
    // Writes through dest's io: to the file for an image from openImageFile, to memory for one
    // from openImageInMemory.
    dest.writeMetadata();
    // Failures arrive as Exiv2 exceptions, which each caller's guardExiv2 turns into false.
    return true;
}

bool usable(const EXIFImageHandle* handle)
{
    return handle != nullptr && handle->image.get() != nullptr;
}

} // namespace

bool writeGPanoXMP(const char* destPath, EXIFImageHandle* source)
{
    if (destPath == nullptr || !usable(source))
        return false;
    return guardExiv2("writeGPanoXMP", destPath, [&]() -> bool {
        Exiv2::Image::AutoPtr dest = openImageFile(destPath);
        return giveGPanoXMP(*dest, *source);
    });
}

bool writeGPanoXMPToImage(EXIFImageHandle* dest, EXIFImageHandle* source)
{
    if (!usable(dest) || !usable(source))
        return false;
    // The path is taken before the guarded call, only for its trace.
    const std::string path = dest->image->io().path();
    return guardExiv2("writeGPanoXMPToImage", path.c_str(), [&]() -> bool { return giveGPanoXMP(*dest->image, *source); });
}

EXIFImageHandle* openEXIFImageInMemory(const char* path)
{
    if (path == nullptr)
        return nullptr;
    return guardExiv2("openEXIFImageInMemory", path, [&]() -> EXIFImageHandle* {
        auto handle = std::make_unique<EXIFImageHandle>();
        handle->image = openImageInMemory(path);
        handle->image->readMetadata();
        return handle.release();
    });
}

int writeEXIFImageToFile(EXIFImageHandle* handle, const char* path)
{
    if (!usable(handle) || path == nullptr)
        return EINVAL;
    const std::optional<int> error = guardExiv2(
        "writeEXIFImageToFile", path, [&]() -> std::optional<int> { return storeImage(*handle->image, path); });
    // An Exiv2 error gives EINVAL, the same as a null handle or path.
    return error.value_or(EINVAL);
}

UlvoEXIFExtension readUlvoEXIFExtension(EXIFImageHandle* handle)
{
    if (!usable(handle))
        return {};
    const std::string path = handle->image->io().path();
    return guardExiv2("readUlvoEXIFExtension", path.c_str(), [&]() -> UlvoEXIFExtension {
        handle->image->readMetadata();
        // No buffer is passed, so gyroBytes reports the size but the bytes are not returned.
        return extensionOf(handle->image->exifData(), nullptr);
    });
}

namespace {

// The reader takes each marker by its tag number from whichever IFD holds
// it, so every copy is changed: one left in another IFD would have the next
// export stitch or level the photo again.
bool setMarkerToZero(EXIFImageHandle* handle, std::uint16_t tag, const char* what)
{
    if (handle == nullptr || handle->image.get() == nullptr)
        return false;
    const std::string path = handle->image->io().path();
    return guardExiv2(what, path.c_str(), [&]() -> bool {
        // One unsigned-long zero is set on every matching entry; with no match the Exif data stays
        // as it was and the result is true.
        Exiv2::Value::AutoPtr zero = Exiv2::Value::create(Exiv2::unsignedLong);
        zero->read("0");
        for (Exiv2::Exifdatum& datum : handle->image->exifData())
            if (datum.tag() == tag)
                datum.setValue(zero.get());
        return true;
    });
}

} // namespace

bool resetEXIFFileSource(EXIFImageHandle* handle)
{
    return setMarkerToZero(handle, kTagFileSource, "resetEXIFFileSource");
}

bool resetEXIFSceneType(EXIFImageHandle* handle)
{
    return setMarkerToZero(handle, kTagSceneType, "resetEXIFSceneType");
}

bool eraseEXIFUserComment(EXIFImageHandle* handle)
{
    if (handle == nullptr || handle->image.get() == nullptr)
        return false;
    return guardExiv2("eraseEXIFUserComment", nullptr, [&]() -> bool {
        // Wherever it stands: see setMarkerToZero.
        Exiv2::ExifData& exif = handle->image->exifData();
        // erase returns the next iterator, so the walk advances by it after an erase and by
        // std::next otherwise, visiting each entry once.
        for (auto it = exif.begin(); it != exif.end();)
            it = it->tag() == kTagUserComment ? exif.erase(it) : std::next(it);
        return true;
    });
}

bool writeEXIFMetadata(EXIFImageHandle* handle)
{
    if (handle == nullptr || handle->image.get() == nullptr)
        return false;
    const std::string path = handle->image->io().path();
    return guardExiv2("writeEXIFMetadata", path.c_str(), [&]() -> bool {
        // Without this Exiv2 would re-serialise the XMP it parsed.
        handle->image->writeXmpFromPacket(true);
        // Stores into the handle's io: the file for openEXIFImage, memory for
        // openEXIFImageInMemory, which writeEXIFImageToFile must then store.
        handle->image->writeMetadata();
        return true;
    });
}

#pragma GCC diagnostic pop
