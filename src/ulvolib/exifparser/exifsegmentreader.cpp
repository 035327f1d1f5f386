/*
 * Finds a JPEG's Exif APP1 segment by walking its segment markers, then reads IFD0 and, when IFD0
 * points to one, the Exif IFD into entry lists. findExifSegment fills an EXIFHeader with the byte
 * order, the IFD0 offset and the file offsets that bound the TIFF area. seekInSegment moves the
 * file to an IFD inside that area. readIFDEntryList then reads the whole area into memory and
 * passes the current file position to parseIFD as the IFD's offset. The calls must run in that
 * order, because the IFD's location is carried only by the file position.
 */
#include "ulvolib/exifparser/exifsegmentreader.h"

#include "platform/win32/filehandle.h"
#include "platform/win32/trace.h"

#include <cstring>
#include <memory>
#include <string>
#include <sys/types.h>

namespace {

constexpr int kTagExifIFDPointer = 0x8769;
constexpr int kTagSceneType = 0xA301;
// Each IFD entry is 12 bytes: tag (2), type (2), component count (4), then the value or its offset
// (4).
constexpr size_t kEntryBytes = 12;

using ulvo::File;

std::uint16_t read16(const unsigned char* p, bool bigEndian)
{
    // The flag picks the high byte: bytes 0x12 0x34 give 0x1234 big-endian and 0x3412
    // little-endian.
    return bigEndian ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t read32(const unsigned char* p, bool bigEndian)
{
    // The bytes are widened to 32 bits before shifting, so that b0 << 24 cannot overflow a signed
    // int.
    const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    return bigEndian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3 : b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

bool readExactly(std::FILE* file, void* buffer, size_t size)
{
    // A short read, whether at end of file or on an error, gives false.
    return std::fread(buffer, 1, size, file) == size;
}

// The 4 value bytes of an entry decoded by type: one-byte components as
// they stand, two-byte ones each in the file's order, a 4-byte value whole.
std::uint32_t inlineValue(const unsigned char* p, int type, bool bigEndian)
{
    // Two SHORTs are packed low first: big-endian bytes 00 01 00 02 give 0x00020001. The default
    // case also covers count-0 entries of 8-byte types. It reads one-byte data little-endian so
    // byte k lands in bits 8k, and ASCII "AB\0\0" gives 0x4241 in either byte order.
    switch (ifdTypeSize(type)) {
    case 2:
        return read16(p, bigEndian) | (static_cast<std::uint32_t>(read16(p + 2, bigEndian)) << 16);
    case 4:
        return read32(p, bigEndian);
    default:
        return read32(p, false);
    }
}

// Reads the IFD at offset `at` of the TIFF area (the bytes from the TIFF
// header to the segment's end). Values are fetched only from within that
// area, and all of them together take at most its size, however the
// entries overlap.
bool parseIFD(IFDEntryList* list, const std::vector<unsigned char>& tiff, size_t at, bool bigEndian)
{
    // There must be room for the 2-byte entry count.
    if (at + 2 > tiff.size()) {
        ULVO_TRACE("#EXIF# readIFDEntryList : IFD at %zu is outside the segment\n", at);
        return false;
    }
    const size_t count = read16(tiff.data() + at, bigEndian);
    // Dividing instead of multiplying keeps count * 12 from overflowing; with a 100-byte area and
    // at = 8, at most (100 - 8 - 2) / 12 = 7 entries fit. The check above keeps the subtraction
    // from wrapping.
    if (count > (tiff.size() - at - 2) / kEntryBytes) {
        ULVO_TRACE("#EXIF# readIFDEntryList : %zu entries do not fit in the segment\n", count);
        return false;
    }
    list->entries.resize(count);
    list->numberOfEntries = static_cast<int>(count);
    ULVO_TRACE("#EXIF# readIFDEntryList : NumberOfEntries = %d\n", list->numberOfEntries);
    // Caps the bytes copied over all entries at the area's size, so entries that point at the same
    // bytes cannot multiply memory use.
    size_t budget = tiff.size();
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = tiff.data() + at + 2 + i * kEntryBytes;
        IFDEntry& entry = list->entries[i];
        entry.tag = read16(p, bigEndian);
        entry.type = read16(p + 2, bigEndian);
        entry.length = read32(p + 4, bigEndian);
        // The product is taken in 64 bits because a count near 2^32 times 8 would overflow 32
        // bits.
        const std::uint64_t bytes = static_cast<std::uint64_t>(entry.length) * static_cast<std::uint64_t>(ifdTypeSize(entry.type));
        entry.value = bytes <= 4 ? inlineValue(p + 8, entry.type, bigEndian) : read32(p + 8, bigEndian);
        ULVO_TRACE("#EXIF# readIFDEntryList : Entry[%zu].{length, tag, type, value} = {%u, 0x%x, 0x%x, 0x%x}\n", i,
                   entry.length, entry.tag, entry.type, entry.value);
        if (bytes <= 4)
            continue;
        // value is compared with the size first so that size - value cannot wrap. An entry that
        // fails keeps its tag, type, length and offset but no data, and the IFD still counts as
        // read.
        if (entry.value > tiff.size() || bytes > tiff.size() - entry.value || bytes > budget) {
            ULVO_TRACE("#EXIF# readIFDEntryList : the value of tag 0x%x (%llu bytes at %u) is outside the segment\n",
                       entry.tag, static_cast<unsigned long long>(bytes), entry.value);
            continue;
        }
        budget -= static_cast<size_t>(bytes);
        // The cast to long cannot overflow, since bytes is at most the area's size, itself at most
        // 0xFFFF.
        entry.data.assign(tiff.begin() + entry.value, tiff.begin() + entry.value + static_cast<long>(bytes));
    }
    return true;
}

// Walks the segments from SOI to the first APP1 that holds "Exif\0\0" and a
// TIFF header; leaves the file after the header's 16 bytes. A byte pair
// 0xFF 0xE1 inside another segment's data, or an XMP APP1, is not taken.
bool findExifSegment(std::FILE* file, EXIFHeader* header)
{
    unsigned char soi[2];
    if (!readExactly(file, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8)
        return false;
    for (;;) {
        // Each marker must start exactly where the previous segment ended; any other byte ends the
        // search.
        int c = std::fgetc(file);
        if (c != 0xFF)
            return false;
        // fgetc's EOF is not 0xFF, so it ends this loop and is caught just below.
        while (c == 0xFF) // fill bytes
            c = std::fgetc(file);
        if (c == EOF)
            return false;
        const int marker = c;
        // These markers stand alone, with no length field after them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return false; // the metadata segments come before the scan
        unsigned char lengthBytes[2];
        if (!readExactly(file, lengthBytes, 2))
            return false;
        const unsigned length = read16(lengthBytes, true);
        // The length counts its own two bytes, so anything below 2 is malformed.
        if (length < 2)
            return false;
        const off_t payloadStart = ftello(file);
        if (payloadStart < 0)
            return false;
        // 14 bytes are needed: "Exif\0\0" (6) plus the TIFF header (8). In bytes, [0..1] hold the
        // length, [2..7] the Exif mark, [8..9] the byte order, [10..11] the magic and [12..15] the
        // IFD0 offset.
        if (marker == 0xE1 && length >= 2 + 14) {
            unsigned char bytes[16];
            std::memcpy(bytes, lengthBytes, 2);
            if (!readExactly(file, bytes + 2, 14))
                return false;
            const bool exif = std::memcmp(bytes + 2, "Exif\0\0", 6) == 0;
            const bool littleMark = bytes[8] == 'I' && bytes[9] == 'I';
            const bool bigMark = bytes[8] == 'M' && bytes[9] == 'M';
            if (exif && (littleMark || bigMark) && read16(bytes + 10, bigMark) == 42) {
                std::memcpy(header->segment, bytes, 4);
                header->bigEndian = bigMark;
                header->tiffMagic = 42;
                header->ifd0Offset = read32(bytes + 12, bigMark);
                // For example, with length 4096 and payloadStart 20, tiffStart is 26 and
                // segmentEnd is 20 + 4096 - 2 = 4114.
                header->tiffStart = static_cast<long>(payloadStart) + 6;
                header->segmentEnd = static_cast<long>(payloadStart) + static_cast<long>(length) - 2;
                return true;
            }
        }
        // Any other segment, including an APP1 whose 14 bytes did not match, is skipped from its
        // payload start, not from where the check stopped reading.
        if (fseeko(file, payloadStart + static_cast<off_t>(length) - 2, SEEK_SET) != 0)
            return false;
    }
}

// Positions the file at TIFF start + offset when that lies in the segment.
bool seekInSegment(std::FILE* file, const EXIFHeader& header, std::uint64_t offset)
{
    const std::uint64_t size = static_cast<std::uint64_t>(header.segmentEnd - header.tiffStart);
    // An offset below 8 would point into the TIFF header itself.
    if (offset < 8 || offset >= size)
        return false;
    return fseeko(file, static_cast<off_t>(header.tiffStart + static_cast<long>(offset)), SEEK_SET) == 0;
}

} // namespace

int ifdTypeSize(int type)
{
    switch (type) {
    case 3:  // SHORT
    case 8:  // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    default: // BYTE, ASCII, SBYTE, UNDEFINED and unknown types
        return 1;
    }
}

void IFDEntryListInit(IFDEntryList* list)
{
    if (list == nullptr)
        return;
    list->numberOfEntries = 0;
    list->entries.clear();
}

void IFDEntryListFree(IFDEntryList* list)
{
    if (list == nullptr)
        return;
    list->numberOfEntries = 0;
    // Swapping with an empty vector gives up the capacity as well, which clear() does not.
    std::vector<IFDEntry>().swap(list->entries);
}

void IFDEntryListPrint(const IFDEntryList* list, std::FILE* out)
{
    if (list == nullptr || out == nullptr)
        return;
    std::fprintf(out, "numberOfEntries = %d\n{", list->numberOfEntries);
    for (const IFDEntry& entry : list->entries) {
        // The same rule as in parseIFD decides whether an entry is inline or has stored bytes. An
        // entry whose bytes lay outside the segment prints as ''.
        const std::uint64_t bytes = static_cast<std::uint64_t>(entry.length) * static_cast<std::uint64_t>(ifdTypeSize(entry.type));
        if (bytes <= 4) {
            std::fprintf(out, "    {tag=%04x, type=%04x, length=%u, value=%u}\n", entry.tag, entry.type, entry.length,
                         entry.value);
            continue;
        }
        // Camera bytes must not reach a terminal as control sequences (C0, C1 or DEL).
        std::string text(entry.data.begin(), entry.data.end());
        for (char& c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u >= 0x7F)
                c = '.';
        }
        // The precision prints exactly text.size() bytes, so no terminator is needed; any NUL
        // bytes were already turned into '.'.
        std::fprintf(out, "    {tag=%04x, type=%04x, length=%u, valueData='%.*s'}\n", entry.tag, entry.type,
                     entry.length, static_cast<int>(text.size()), text.data());
    }
    std::fprintf(out, "}\n");
}

const IFDEntry* IFDEntryListFind(const IFDEntryList* list, int tag)
{
    if (list == nullptr)
        return nullptr;
    // The first entry with the tag wins; later duplicates are never returned.
    for (const IFDEntry& entry : list->entries)
        if (entry.tag == tag)
            return &entry;
    return nullptr;
}

bool readIFDEntryList(IFDEntryList* list, const EXIFHeader* header, long tiffStart, std::FILE* file)
{
    if (list == nullptr || header == nullptr || file == nullptr)
        return false;
    // The list is emptied first, so every false return leaves it empty.
    IFDEntryListFree(list);
    const off_t position = ftello(file);
    // The position must not lie before tiffStart. A position past the area is rejected by
    // parseIFD's first check.
    if (tiffStart < 0 || position < tiffStart || header->segmentEnd <= tiffStart ||
        header->segmentEnd - tiffStart > 0xFFFF) {
        ULVO_TRACE("#EXIF# readIFDEntryList : the position is outside the Exif segment\n");
        return false;
    }
    // The whole TIFF area at once: at most 64 KiB, and no seeks driven by the file.
    std::vector<unsigned char> tiff(static_cast<size_t>(header->segmentEnd - tiffStart));
    // After this read the file sits at segmentEnd, so a second IFD needs a new seekInSegment
    // first.
    if (fseeko(file, tiffStart, SEEK_SET) != 0 || !readExactly(file, tiff.data(), tiff.size())) {
        ULVO_TRACE("#EXIF# readIFDEntryList : the Exif segment is cut short\n");
        return false;
    }
    const bool ok = parseIFD(list, tiff, static_cast<size_t>(position - tiffStart), header->bigEndian);
    if (!ok)
        IFDEntryListFree(list);
    return ok;
}

bool EXIFHeaderReadFromFile(EXIFHeader* header, IFDEntryList* ifd0, IFDEntryList* exifIFD, const char* path)
{
    // These locals stand in for null arguments, so the steps below never test for null again.
    EXIFHeader localHeader;
    IFDEntryList localIFD0, localExifIFD;
    if (header == nullptr)
        header = &localHeader;
    if (ifd0 == nullptr)
        ifd0 = &localIFD0;
    if (exifIFD == nullptr)
        exifIFD = &localExifIFD;
    // Both lists are cleared before any step can fail; the header, though, may be left partly
    // filled.
    IFDEntryListFree(ifd0);
    IFDEntryListFree(exifIFD);
    if (path == nullptr)
        return false;

    // Read-only: a reader never changes the photo.
    File file(std::fopen(path, "rb"));
    if (!file)
        return false;
    ULVO_TRACE("#PreviewStuck# EXIFHeaderReadFromFile() #0\n");
    if (!findExifSegment(file.get(), header)) {
        ULVO_TRACE("#PreviewStuck# EXIFHeaderReadFromFile() #N\n");
        return false;
    }
    ULVO_TRACE("#PreviewStuck# EXIFHeaderReadFromFile() #1\n");
    if (!seekInSegment(file.get(), *header, header->ifd0Offset)) {
        ULVO_TRACE("#EXIF# EXIFHeaderReadFromFile : IFD0 offset %u is outside the segment\n", header->ifd0Offset);
        return false;
    }
    ULVO_TRACE("#PreviewStuck# EXIFHeaderReadFromFile() #2\n");
    if (!readIFDEntryList(ifd0, header, header->tiffStart, file.get()))
        return false;
    ULVO_TRACE("#PreviewStuck# EXIFHeaderReadFromFile() #3\n");
    // With no pointer tag the Exif IFD stays empty and the call still succeeds.
    if (const IFDEntry* pointer = IFDEntryListFind(ifd0, kTagExifIFDPointer)) {
        if (!seekInSegment(file.get(), *header, pointer->value) ||
            !readIFDEntryList(exifIFD, header, header->tiffStart, file.get())) {
            // readIFDEntryList has already emptied exifIFD on its own failure, so only ifd0 needs
            // clearing here.
            IFDEntryListFree(ifd0);
            return false;
        }
    }
    ULVO_TRACE("#PreviewStuck# EXIFHeaderReadFromFile() #4\n");
    return true;
}

int readSceneTypeFromJPEG(const char* path)
{
    IFDEntryList ifd0, exifIFD;
    if (!EXIFHeaderReadFromFile(nullptr, &ifd0, &exifIFD, path))
        return 0;
    // Both lists are printed to standard output on every successful read.
    IFDEntryListPrint(&ifd0);
    IFDEntryListPrint(&exifIFD);
    const IFDEntry* sceneType = IFDEntryListFind(&exifIFD, kTagSceneType);
    // SceneType is a one-byte value, so inlineValue puts it in the low 8 bits. A stored 0 cannot
    // be told apart from a missing tag or a failed read.
    return sceneType != nullptr ? static_cast<int>(sceneType->value) : 0;
}
