/*
 * Walks an MP4's box tree with bounded seeks and reads to fill a CameraMp4Reader. Open resets the
 * reader, measures the file and hands both to a short-lived Parser. The Parser scans the top-level
 * boxes, goes into the movie box to find the video track and the point right after its track
 * header, and reads the two camera uuid boxes it recognises. Each box header is checked against
 * its parent's end before its size is trusted, so a bad size ends that level's scan instead of
 * reading past it. Problems go into the reader's problem string, and an exception thrown while
 * parsing wipes every value found.
 */
#include "ffmpeg/cameramp4reader.h"

#include "platform/win32/filehandle.h"
#include "platform/win32/trace.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// Compared with the first 16 payload bytes (the usertype) of each uuid box to tell a LUT box;
// kGyroUuid does the same for the gyro box.
constexpr std::array<std::uint8_t, 16> kLutUuid = {0xb6, 0x1c, 0x33, 0x3c, 0x95, 0x81, 0x46, 0x18,
                                                    0xb7, 0x93, 0x75, 0xa5, 0xe7, 0xa8, 0x75, 0x4c};
constexpr std::array<std::uint8_t, 16> kGyroUuid = {0x32, 0x90, 0x6f, 0x94, 0x26, 0x10, 0x42, 0xaf,
                                                     0x82, 0x7e, 0x0d, 0x24, 0x8b, 0xeb, 0x77, 0x84};

using ulvo::File;

// All positions are absolute file offsets, so end() and payload() need no parent. For example, a
// 24-byte box at 100 with an 8-byte header has payload() 108 and end() 124.
struct Box {
    std::int64_t offset = 0;  // first byte of the box
    std::int64_t size = 0;    // whole box
    std::int64_t header = 0;  // bytes before the payload (8 or 16)
    char type[5] = {};
    std::int64_t end() const { return offset + size; }
    std::int64_t payload() const { return offset + header; }
};

// Big-endian, the byte order of every MP4 size and field.
std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// High half first; used only for the 64-bit large size.
std::uint64_t be64(const std::uint8_t* p)
{
    return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}

class Parser {
public:
    // Writes each result straight into the reader it was given; it owns neither the file nor the
    // reader.
    Parser(std::FILE* file, std::int64_t fileSize, CameraMp4Reader& out) : file_(file), fileSize_(fileSize), out_(out) {}

    bool readAt(std::int64_t offset, void* buffer, std::size_t length)
    {
        // Rejects any range outside [0, fileSize_] before seeking, written as length > fileSize_ -
        // offset so the sum offset + length is never formed. For example, with fileSize_ 1000,
        // offset 990 and length 16, the read fails because 16 > 10.
        if (offset < 0 || offset > fileSize_ || static_cast<std::int64_t>(length) > fileSize_ - offset)
            return false;
        if (fseeko(file_, offset, SEEK_SET) != 0)
            return false;
        // A short read counts as a failure, the same as a bad range.
        return std::fread(buffer, 1, length, file_) == length;
    }

    // Reads the box header at offset within [offset, limit). False when no
    // well-formed box stands there.
    bool readBox(std::int64_t offset, std::int64_t limit, Box& box)
    {
        std::uint8_t head[16];
        // The 8-byte size and type header must itself fit inside the parent.
        if (limit - offset < 8 || !readAt(offset, head, 8))
            return false;
        box.offset = offset;
        box.header = 8;
        std::memcpy(box.type, head + 4, 4);
        // A size field of 1 means a 64-bit size follows the type, 0 means the box runs to the
        // parent's end, and any other value is the whole box's size.
        const std::uint32_t size32 = be32(head);
        if (size32 == 1) {
            if (limit - offset < 16 || !readAt(offset + 8, head + 8, 8))
                return false;
            const std::uint64_t large = be64(head + 8);
            // A larger value would turn negative once cast to int64.
            if (large > static_cast<std::uint64_t>(INT64_MAX))
                return false;
            box.size = static_cast<std::int64_t>(large);
            box.header = 16;
        } else if (size32 == 0) {
            // With a size of 0 the box reaches limit, so it is the last box at its level.
            box.size = limit - offset;
        } else {
            box.size = size32;
        }
        // A size below its own header would keep pos = box.end() from moving forward, and a size
        // past limit would read outside the parent. For example, size32 4 with an 8-byte header is
        // refused.
        if (box.size < box.header || box.size > limit - offset) {
            out_.problem = std::string("box '") + box.type + "' overruns its parent";
            return false;
        }
        return true;
    }

    void parseTopLevel()
    {
        Box box;
        // Goes sibling by sibling until the file ends or a header fails; boxes after a bad header
        // are never seen.
        for (std::int64_t pos = 0; pos < fileSize_ && readBox(pos, fileSize_, box); pos = box.end()) {
            // Only a movie box that is found while moov_box_offset is still 0 is parsed.
            if (std::strcmp(box.type, "moov") == 0 && out_.moov_box_offset == 0) {
                out_.moov_box_offset = box.offset;
                parseMovie(box);
            } else if (std::strcmp(box.type, "mdat") == 0 || std::strcmp(box.type, "moof") == 0) {
                if (out_.mdat_box_offset == 0)
                    out_.mdat_box_offset = box.offset;
                out_.last_mdat_box_offset = box.offset;
            } else if (std::strcmp(box.type, "uuid") == 0) {
                parseUuid(box);
            }
            if (box.size == 0)
                break;
        }
    }

private:
    void parseMovie(const Box& moov)
    {
        Box child;
        // Once a track has been taken as video, later trak boxes are skipped.
        for (std::int64_t pos = moov.payload(); pos < moov.end() && readBox(pos, moov.end(), child); pos = child.end()) {
            if (std::strcmp(child.type, "trak") == 0 && out_.video_trak_box_offset == 0)
                parseTrack(child);
        }
    }

    void parseTrack(const Box& trak)
    {
        // End of the first tkhd child, which becomes spherical_insert_offset; 0 means no header
        // was found.
        std::int64_t afterHeader = 0;
        bool isVideo = false;
        Box child;
        for (std::int64_t pos = trak.payload(); pos < trak.end() && readBox(pos, trak.end(), child); pos = child.end()) {
            if (std::strcmp(child.type, "tkhd") == 0 && afterHeader == 0)
                afterHeader = child.end();
            else if (std::strcmp(child.type, "mdia") == 0)
                isVideo = isVideo || mediaIsVideo(child);
        }
        // A track needs both a video handler and a header to count; otherwise the next trak is
        // tried.
        if (isVideo && afterHeader > 0) {
            out_.video_trak_box_offset = trak.offset;
            out_.spherical_insert_offset = afterHeader;
        }
    }

    // The first hdlr whose handler type can be read decides; an hdlr that is too short lets the
    // scan go on.
    bool mediaIsVideo(const Box& mdia)
    {
        Box child;
        for (std::int64_t pos = mdia.payload(); pos < mdia.end() && readBox(pos, mdia.end(), child); pos = child.end()) {
            if (std::strcmp(child.type, "hdlr") != 0)
                continue;
            // version/flags (4), pre_defined (4), handler_type (4)
            std::uint8_t handler[4];
            // In an hdlr payload, version/flags (4 bytes) and pre_defined (4 bytes) come before
            // handler_type, hence payload() + 8 and the 12-byte minimum.
            if (child.size - child.header >= 12 && readAt(child.payload() + 8, handler, 4))
                return std::memcmp(handler, "vide", 4) == 0;
        }
        return false;
    }

    void parseUuid(const Box& box)
    {
        // usertype (16) then version/flags (4)
        if (box.size - box.header < 20)
            return;
        // Reads the usertype and version/flags in one go.
        std::array<std::uint8_t, 20> head{};
        if (!readAt(box.payload(), head.data(), head.size()))
            return;
        const bool isLut = std::memcmp(head.data(), kLutUuid.data(), 16) == 0;
        const bool isGyro = std::memcmp(head.data(), kGyroUuid.data(), 16) == 0;
        if (!isLut && !isGyro)
            return;
        // Only version 0 without flags is a layout we know.
        if (be32(head.data() + 16) != 0) {
            // The box is only left unused; parsing of the other boxes goes on.
            out_.problem = isLut ? "LUT box of an unknown version" : "gyro box of an unknown version";
            return;
        }
        // The body starts after the usertype (16 bytes) and version/flags (4 bytes).
        const std::int64_t body = box.payload() + 20;
        const std::int64_t bodySize = box.end() - body;
        if (isLut) {
            if (out_.lut_size > 0)
                return; // the first LUT box holds
            // The block begins with eight (offset, size) pairs.
            if (bodySize < 64) {
                out_.problem = "LUT box too small";
                return;
            }
            // Only the block's position and size are kept; its bytes are not read here.
            out_.lut_offset = body;
            out_.lut_size = bodySize;
        } else {
            // A non-empty table means an earlier gyro box succeeded; an earlier box that failed
            // lets a later one try.
            if (!out_.gyro_data.empty())
                return;
            parseGyro(body, bodySize);
        }
    }

    void parseGyro(std::int64_t body, std::int64_t bodySize)
    {
        std::uint8_t counts[8];
        // Two big-endian counts: the row size, then the row count.
        if (bodySize < 8 || !readAt(body, counts, 8)) {
            out_.problem = "gyro box too small";
            return;
        }
        // Two 32-bit fields: their product fits 64 unsigned bits exactly.
        const std::uint64_t rowSize = be32(counts);
        const std::uint64_t rowCount = be32(counts + 4);
        const std::uint64_t tableSize = rowSize * rowCount;
        // Rows shorter than kMinGyroRowBytes cannot hold nine 4-byte floats. Rows must be whole
        // 4-byte words, and the table must fit both its box (minus the 8 count bytes) and the cap.
        // For example, rowSize 64 and rowCount 1000 give 64000 bytes, accepted for a body of at
        // least 64008.
        if (rowSize < static_cast<std::uint64_t>(CameraMp4Reader::kMinGyroRowBytes) || rowSize % 4 != 0 ||
            rowCount == 0 || tableSize > static_cast<std::uint64_t>(bodySize - 8) ||
            tableSize > static_cast<std::uint64_t>(CameraMp4Reader::kMaxGyroTableBytes)) {
            out_.problem = "gyro table does not fit its box";
            return;
        }
        // Allocated only after the cap check, so a file cannot ask for more than
        // kMaxGyroTableBytes; a bad_alloc here is caught in Open.
        std::vector<std::uint8_t> table(static_cast<std::size_t>(tableSize));
        if (!readAt(body + 8, table.data(), table.size())) {
            out_.problem = "gyro table unreadable";
            return;
        }
        out_.gyro_data = std::move(table);
        // Both casts fit: tableSize is at most 256 MiB, and with rowCount at least 1, rowSize is
        // at most tableSize.
        out_.gyro_data_size = static_cast<std::int32_t>(tableSize);
        out_.gyro_line_size = static_cast<std::int32_t>(rowSize);
    }

    std::FILE* file_;
    std::int64_t fileSize_;
    CameraMp4Reader& out_;
};

} // namespace

// Resets every field first, so nothing from an earlier Open survives. Returns true whenever the
// file could be opened and measured, even when parsing noted problems.
bool CameraMp4Reader::Open(const std::string& path)
{
    *this = CameraMp4Reader{};
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        problem = "cannot open";
        return false;
    }
    // Every read the Parser makes is bounded by this measured size.
    if (fseeko(file.get(), 0, SEEK_END) != 0 || (file_size = ftello(file.get())) < 0) {
        problem = "cannot read the size";
        file_size = 0;
        return false;
    }
    try {
        // The temporary Parser writes straight into *this.
        Parser(file.get(), file_size, *this).parseTopLevel();
    } catch (const std::exception& e) {
        // Nothing a file holds may end the program: what was found is dropped.
        const std::int64_t size = file_size;
        *this = CameraMp4Reader{};
        // The reset drops partial results, so a half-read table is never used; only the measured
        // size is put back.
        file_size = size;
        problem = std::string("cannot parse: ") + e.what();
        ULVO_TRACE("CameraMp4Reader: %s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    // Problems that did not stop the open are only traced; the caller gets true and whatever was
    // found.
    if (!problem.empty())
        ULVO_TRACE("CameraMp4Reader: %s: %s\n", path.c_str(), problem.c_str());
    return true;
}
