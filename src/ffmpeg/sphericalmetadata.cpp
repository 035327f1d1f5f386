/*
 * Adds a fixed spherical-video uuid box to an MP4 by rewriting only its tail. CameraMp4Reader
 * supplies the offsets of the movie box, the video trak and the insertion point, and
 * InsertSphericalMetadata checks their order. It reads everything from the movie box to the end of
 * the file into memory, adds kBoxSize to the moov and trak size fields and inserts the box bytes.
 * It then writes the tail back at the same offset and appends an 8-byte "ulvo" box. The movie box
 * must follow all media, so nothing it points into moves.
 */
#include "ffmpeg/sphericalmetadata.h"

#include "ffmpeg/cameramp4reader.h"
#include "platform/win32/filehandle.h"
#include "platform/win32/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace spherical {
namespace {

constexpr char kXml[] =
    "<?xml version=\"1.0\"?>"
    "<rdf:SphericalVideo\n"
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
    "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">"
    "<GSpherical:Spherical>true</GSpherical:Spherical>"
    "<GSpherical:Stitched>true</GSpherical:Stitched>"
    "<GSpherical:StitchingSoftware>Spherical Metadata Tool</GSpherical:StitchingSoftware>"
    "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>"
    "</rdf:SphericalVideo>";
// The 8-byte header, the 16-byte UUID and 430 bytes of XML make 8 + 16 + 430 = 454, the kBoxSize
// the enclosing boxes grow by.
static_assert(sizeof(kXml) - 1 == 430, "the box's size is fixed at 454 bytes");

constexpr unsigned char kUuid[16] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                     0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};

const std::string& boxBytes()
{
    // Built once, on first use, and the initialisation of the function-local static is
    // thread-safe.
    static const std::string bytes = [] {
        // The length is passed because the header begins with NUL bytes, which would end a
        // C-string constructor early.
        std::string b("\x00\x00\x01\xC6uuid", 8);
        b.append(reinterpret_cast<const char*>(kUuid), sizeof(kUuid));
        b.append(kXml, sizeof(kXml) - 1);
        return b;
    }();
    return bytes;
}

using ulvo::File;

bool fail(std::string* why, const std::string& reason, const std::string& path)
{
    ULVO_TRACE("InsertSphericalMetadata: %s: %s\n", path.c_str(), reason.c_str());
    if (why)
        *why = reason;
    return false;
}

// Big-endian read of width bytes, with no range check, so callers keep at + width within bytes.
// The bytes 00 00 01 00 read as 256.
std::uint64_t readBe(const std::string& bytes, std::size_t at, int width)
{
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

void writeBe(std::string& bytes, std::size_t at, int width, std::uint64_t v)
{
    for (int i = width - 1; i >= 0; --i, v >>= 8)
        bytes[at + i] = static_cast<char>(v & 0xFF);
}

// Grows the size field of the box at `at` (32-bit, or 64-bit when the
// 32-bit field reads 1). False for an open-ended box or an overflow.
bool growBox(std::string& header, std::size_t at)
{
    // A 32-bit size of 0 marks a box that runs to the end of the file, which has no size to grow.
    const std::uint64_t size32 = readBe(header, at, 4);
    if (size32 == 0)
        return false;
    if (size32 == 1) {
        // The 64-bit size follows the 4-byte size field and the 4-byte type.
        const std::uint64_t large = readBe(header, at + 8, 8);
        if (large > UINT64_MAX - kBoxSize)
            return false;
        writeBe(header, at + 8, 8, large + kBoxSize);
        return true;
    }
    if (size32 + kBoxSize > UINT32_MAX)
        return false;
    writeBe(header, at, 4, size32 + kBoxSize);
    return true;
}

} // namespace

std::string_view box()
{
    return boxBytes();
}

bool InsertSphericalMetadata(const std::string& path, std::string* why)
{
    CameraMp4Reader reader;
    if (!reader.Open(path))
        return fail(why, "cannot open the file", path);
    const std::int64_t a = reader.moov_box_offset;
    const std::int64_t b = reader.video_trak_box_offset;
    const std::int64_t p = reader.spherical_insert_offset;
    if (a < 1 || b < 1 || p < 2)
        return fail(why, "no video track in a movie box", path);
    if (!(a < b && b < p && p <= reader.file_size))
        return fail(why, "box positions out of order", path);
    // Media after the movie box would shift when the box grows, so such a file is refused.
    if (reader.mdat_box_offset == 0 || reader.last_mdat_box_offset > a)
        return fail(why, "the movie box does not follow the media", path);

    // In place: the file keeps its identity, and with it a staged
    // export's hold.
    File file(std::fopen(path.c_str(), "rb+"));
    if (!file)
        return fail(why, std::string("cannot open the file for writing: ") + std::strerror(errno), path);
    // Everything that changes or moves lies in [a, end): the movie box.
    std::string moov(static_cast<std::size_t>(reader.file_size - a), '\0');
    if (fseeko(file.get(), a, SEEK_SET) != 0 || std::fread(moov.data(), 1, moov.size(), file.get()) != moov.size())
        return fail(why, "cannot read the movie box", path);
    // A box's type sits 4 bytes after its start. Both types are checked against the bytes read
    // before anything is changed.
    if (moov.compare(4, 4, "moov") != 0 || moov.compare(static_cast<std::size_t>(b - a) + 4, 4, "trak") != 0)
        return fail(why, "boxes are not where the reader put them", path);
    if (!growBox(moov, 0) || !growBox(moov, static_cast<std::size_t>(b - a)))
        return fail(why, "cannot grow the enclosing boxes", path);
    // p lies beyond a and b, so the insertion leaves both grown size fields where they were.
    moov.insert(static_cast<std::size_t>(p - a), boxBytes());

    static constexpr char kMarker[8] = {0, 0, 0, 8, 'u', 'l', 'v', 'o'};
    // The new tail is longer than the old one by the box and the marker, so writing it from a
    // covers every old byte and no truncation is needed. fsync must succeed before success is
    // reported.
    const bool written = fseeko(file.get(), a, SEEK_SET) == 0 &&
                         std::fwrite(moov.data(), 1, moov.size(), file.get()) == moov.size() &&
                         std::fwrite(kMarker, 1, sizeof(kMarker), file.get()) == sizeof(kMarker) &&
                         std::fflush(file.get()) == 0 && ::fsync(fileno(file.get())) == 0;
    // errno is saved here because fclose may change it.
    const int writeError = errno;
    // release hands the FILE to fclose, whose result can report a failed flush, and File no longer
    // owns it.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed)
        return fail(why, std::string("writing the file failed: ") + std::strerror(written ? errno : writeError), path);
    return true;
}

} // namespace spherical
