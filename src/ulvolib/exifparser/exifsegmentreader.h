#pragma once
// A small reader of a JPEG's Exif segment without Exiv2: it finds the APP1
// Exif segment by walking the JPEG's segments, and reads IFD0 and the Exif
// IFD into entry lists. Everything it reads is bounded by that segment, so
// a hostile file costs at most a few times the segment's 64 KiB.

#include <cstdint>
#include <cstdio>
#include <vector>

struct EXIFHeader {
    unsigned char segment[4] = {}; // the segment length (2 bytes) and "Ex", as read
    bool bigEndian = false;        // byte order mark "MM"
    std::uint16_t tiffMagic = 0;   // 42
    std::uint32_t ifd0Offset = 0;  // from the TIFF header
    long tiffStart = 0;            // file offset of the TIFF header
    long segmentEnd = 0;           // file offset just past the segment
};

struct IFDEntry {
    int tag = 0;
    int type = 0;
    std::uint32_t length = 0; // component count
    // A value of at most 4 bytes, decoded by its type so that both byte
    // orders give the same number (components of one or two bytes packed
    // from the low end up, as a little-endian file stores them); for a
    // longer value, its offset from the TIFF header.
    std::uint32_t value = 0;
    // The bytes of a longer value as stored; empty when the value is inline
    // or does not lie within the segment.
    std::vector<unsigned char> data;
};

struct IFDEntryList {
    int numberOfEntries = 0;
    std::vector<IFDEntry> entries;
};

// Bytes of one component of an IFD type (1 for types it does not know).
[[nodiscard]] int ifdTypeSize(int type);

// Finds the Exif segment of the JPEG at path and reads its header, IFD0
// and, when IFD0 points to one, the Exif IFD (left empty otherwise). A null
// header, ifd0 or exifIFD uses a local one. False, with the lists emptied,
// when the file cannot be read, has no Exif segment or a broken one.
[[nodiscard]] bool EXIFHeaderReadFromFile(EXIFHeader* header, IFDEntryList* ifd0, IFDEntryList* exifIFD,
                                          const char* path);
// Reads the IFD at the file's current position, which must lie in the
// header's segment; tiffStart is the file offset of the TIFF header. False
// (list empty) for nulls, a short read, or an IFD that leaves the segment.
[[nodiscard]] bool readIFDEntryList(IFDEntryList* list, const EXIFHeader* header, long tiffStart, std::FILE* file);

void IFDEntryListInit(IFDEntryList* list);
// Writes the list in a readable form (to standard output by default);
// stored bytes are written up to their length, control bytes as '.'.
void IFDEntryListPrint(const IFDEntryList* list, std::FILE* out = stdout);
void IFDEntryListFree(IFDEntryList* list);
// The entry with this tag, or null.
[[nodiscard]] const IFDEntry* IFDEntryListFind(const IFDEntryList* list, int tag);

// The value of the Exif IFD's SceneType entry, or 0.
[[nodiscard]] int readSceneTypeFromJPEG(const char* path);
