/*
 * Extracts eight files from a block inside a larger file. The block starts with a table of eight
 * little-endian offset/size pairs, each offset counted from the block start, and each non-empty
 * entry must begin with the PNG signature. extractLUTFiles checks the block against the file size
 * and every entry against the block before creating anything. copyEntry then streams each entry in
 * chunks to destDirectory, under its name from kLUTBlockEntryNames; a failed copy removes all
 * eight outputs.
 */
#include "ulvolib/lutextract.h"

#include "platform/win32/trace.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Owns one descriptor and closes it at scope exit, so every early return in extractLUTFiles closes
// the source; copying is deleted so it is closed only once, and a negative value from a failed
// open is never closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads exactly size bytes at a 64-bit position; false on a short read.
bool readAt(int fd, std::uint64_t position, void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(position));
        // EINTR retries the read; end of file (0) or any other error gives false, so a read past
        // the end fails instead of leaving the buffer partly filled.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<std::size_t>(n);
        position += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Example: bytes 10 00 01 00 give 0x00010010, which is 65552.
std::uint32_t littleEndian32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// One table row: the offset is counted from the block start, not the file start.
struct Entry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

bool copyEntry(int source, std::uint64_t position, std::uint32_t size, const std::string& path, int* failure)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        ULVO_TRACE("extractLUTFiles : cannot create '%s' (%s)", path.c_str(), std::strerror(errno));
        *failure = kLUTExtractWriteFailed;
        return false;
    }
    // Example: a 600 KiB entry is copied as 256, 256 and 88 KiB. A size of 0 skips the loop and
    // leaves an empty file.
    static constexpr std::size_t kChunk = 256 * 1024;
    std::vector<unsigned char> buffer(kChunk);
    bool ok = true;
    // The loop stops at the first failure, so *failure holds its cause.
    while (ok && size > 0) {
        const std::size_t n = size < kChunk ? size : kChunk;
        if (!readAt(source, position, buffer.data(), n)) {
            ULVO_TRACE("extractLUTFiles : short read at %llu", static_cast<unsigned long long>(position));
            *failure = kLUTExtractReadFailed;
            ok = false;
        } else if (std::fwrite(buffer.data(), 1, n, out) != n) {
            ULVO_TRACE("extractLUTFiles : cannot write '%s' (%s)", path.c_str(), std::strerror(errno));
            *failure = kLUTExtractWriteFailed;
            ok = false;
        }
        position += n;
        size -= static_cast<std::uint32_t>(n);
    }
    // fclose runs on every path to release the stream; its error only counts when nothing failed
    // before, so an earlier code is kept.
    if (std::fclose(out) != 0 && ok) {
        ULVO_TRACE("extractLUTFiles : cannot finish '%s' (%s)", path.c_str(), std::strerror(errno));
        *failure = kLUTExtractWriteFailed;
        ok = false;
    }
    return ok;
}

} // namespace

int extractLUTFiles(const char* destDirectory, const char* lutBinFilePath, std::uint64_t fileOffset,
                    std::uint64_t blockSize)
{
    if (!destDirectory || !lutBinFilePath) {
        ULVO_TRACE("extractLUTFiles : no destination or source");
        return kLUTExtractBadArgument;
    }
    ULVO_TRACE("extractLUTFiles : fileOffset = %llu, blockSize = %llu, destDirectory = '%s', lutBinFilePath = '%s'",
               static_cast<unsigned long long>(fileOffset), static_cast<unsigned long long>(blockSize),
               destDirectory, lutBinFilePath);

    const FileDescriptor source(::open(lutBinFilePath, O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) {
        ULVO_TRACE("extractLUTFiles : cannot open '%s' (%s)", lutBinFilePath, std::strerror(errno));
        return kLUTExtractCannotOpen;
    }
    struct stat info {};
    if (::fstat(source.get(), &info) != 0 || info.st_size < 0) {
        ULVO_TRACE("extractLUTFiles : cannot stat '%s'", lutBinFilePath);
        return kLUTExtractReadFailed;
    }
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    // fileOffset is tested first so that fileSize - fileOffset cannot wrap. Example: a 100-byte
    // file with offset 40 accepts a block of up to 60 bytes; 61 fails.
    if (fileOffset > fileSize || blockSize > fileSize - fileOffset || blockSize < kLUTBlockTableSize) {
        ULVO_TRACE("extractLUTFiles : block of %llu bytes at %llu does not fit a file of %llu bytes",
                   static_cast<unsigned long long>(blockSize), static_cast<unsigned long long>(fileOffset),
                   static_cast<unsigned long long>(fileSize));
        return kLUTExtractBadBlock;
    }

    unsigned char table[kLUTBlockTableSize];
    if (!readAt(source.get(), fileOffset, table, sizeof table)) {
        ULVO_TRACE("extractLUTFiles : cannot read the table");
        return kLUTExtractReadFailed;
    }
    std::array<Entry, 8> entries;
    // Each row is 8 bytes, offset then size, so the eight rows take the first 64 bytes of the
    // table.
    for (int i = 0; i < 8; ++i) {
        Entry& e = entries[static_cast<std::size_t>(i)];
        e.offset = littleEndian32(table + 8 * i);
        e.size = littleEndian32(table + 8 * i + 4);
        ULVO_TRACE("offsets[%d] = %u, sizes[%d] = %u", i, e.offset, i, e.size);
        // 64-bit sum: offset + size must not wrap past the block end.
        if (e.offset < kLUTBlockTableSize || e.size > kLUTBlockMaxEntrySize ||
            std::uint64_t(e.offset) + e.size > blockSize) {
            ULVO_TRACE("extractLUTFiles : entry %d (offset %u, size %u) lies outside a block of %llu bytes", i,
                       e.offset, e.size, static_cast<unsigned long long>(blockSize));
            return kLUTExtractBadBlock;
        }
        // An empty entry skips the signature check but is still copied below, as an empty file.
        if (e.size == 0)
            continue;
        // Only the first eight bytes are compared; the rest of the entry is copied unchecked.
        unsigned char signature[sizeof kPNGSignature];
        if (e.size < sizeof signature) {
            ULVO_TRACE("extractLUTFiles : entry %d is too short for a PNG", i);
            return kLUTExtractBadBlock;
        }
        if (!readAt(source.get(), fileOffset + e.offset, signature, sizeof signature)) {
            ULVO_TRACE("extractLUTFiles : cannot read entry %d", i);
            return kLUTExtractReadFailed;
        }
        if (std::memcmp(signature, kPNGSignature, sizeof signature) != 0) {
            ULVO_TRACE("extractLUTFiles : entry %d is not a PNG", i);
            return kLUTExtractBadBlock;
        }
    }

    std::array<std::string, 8> paths;
    for (std::size_t i = 0; i < 8; ++i)
        paths[i] = std::string(destDirectory) + "/" + kLUTBlockEntryNames[i];
    int failure = kLUTExtractOK;
    // Entries are copied in table order. On a failure every one of the eight paths is unlinked,
    // including entries not yet reached and files that stood there before this call.
    for (std::size_t i = 0; i < 8; ++i) {
        if (!copyEntry(source.get(), fileOffset + entries[i].offset, entries[i].size, paths[i], &failure)) {
            // unlink, not remove: a folder that stands in a plane's place stays.
            for (const std::string& path : paths)
                ::unlink(path.c_str());
            return failure;
        }
    }
    return kLUTExtractOK;
}
