/*
 * Reads and appends a size-tagged trailer at a file's end, and gets the gyro matrix either from
 * that trailer or from the UserComment tag found by the Exif segment reader. Appending goes
 * through rewriteFileThroughCopy, so the file is replaced only by a complete copy.
 * readGyroMatrixFromJPEG tries the trailer first and reads the Exif segment only when that yields
 * no 36-byte payload.
 */
#include "ulvolib/exifparser/ulvotrailer.h"

#include "platform/win32/filehandle.h"
#include "platform/win32/trace.h"
#include "ulvolib/exifparser/exifsegmentreader.h"
#include "ulvolib/exifparser/filerewrite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/types.h>

namespace {

constexpr char kTrailerText[7] = {'U', 'l', 'v', 'O', '3', '6', '0'};
// 11 bytes: the 4-byte size plus the 7 letters, which have no terminating NUL because the array
// holds exactly 7 characters.
constexpr off_t kTrailerBytes = 4 + sizeof kTrailerText;
// Nine 4-byte words of the 3 x 3 matrix.
constexpr int kGyroBytes = 36;
constexpr int kTagUserComment = 0x9286;

using ulvo::File;

std::uint32_t littleEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

int readUlvoTrailer(char** payload, const char* path, int capacity)
{
    if (path == nullptr)
        return 0;
    File file(std::fopen(path, "rb"));
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
        return 0;
    const off_t fileSize = ftello(file.get());
    unsigned char tail[kTrailerBytes];
    // A failed ftello gives a negative size, which the first test rejects. In a 100-byte file the
    // tail is bytes 89 to 99, and with S = 36 the payload starts at 100 - 11 - 36 = 53.
    if (fileSize < kTrailerBytes || fseeko(file.get(), fileSize - kTrailerBytes, SEEK_SET) != 0 ||
        std::fread(tail, 1, sizeof tail, file.get()) != sizeof tail ||
        std::memcmp(tail + 4, kTrailerText, sizeof kTrailerText) != 0)
        return 0;
    // A size word of 2^31 or more turns negative here and is rejected by size <= 0.
    const auto size = static_cast<std::int32_t>(littleEndian32(tail));
    // S <= fileSize - 11 keeps the payload's start at offset 0 or later.
    if (size <= 0 || size > fileSize - kTrailerBytes) {
        ULVO_TRACE("readUlvoTrailer : '%s' has a trailer of %d bytes in %lld\n", path, size,
                   static_cast<long long>(fileSize));
        return 0;
    }
    if (payload == nullptr)
        return size;
    if (*payload != nullptr && size > capacity) {
        ULVO_TRACE("readUlvoTrailer : a payload of %d bytes does not fit in %d\n", size, capacity);
        return 0;
    }
    char* buffer = *payload != nullptr ? *payload : static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (buffer == nullptr)
        return 0;
    if (fseeko(file.get(), fileSize - kTrailerBytes - size, SEEK_SET) != 0 ||
        std::fread(buffer, 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size)) {
        // Only a buffer allocated here is freed; a caller's buffer may be left partly filled.
        if (buffer != *payload)
            std::free(buffer);
        return 0;
    }
    *payload = buffer;
    return size;
}

bool appendUlvoTrailer(const char* path, const void* payload, int size)
{
    if (path == nullptr || payload == nullptr || size <= 0)
        return false;
    return rewriteFileThroughCopy("appendUlvoTrailer", path, [&](const std::string& copyPath) {
        File file(std::fopen(copyPath.c_str(), "ab"));
        if (!file)
            return false;
        const auto s = static_cast<std::uint32_t>(size);
        // The size is written little-endian, byte by byte, whatever the host's byte order.
        const unsigned char sizeBytes[4] = {static_cast<unsigned char>(s & 0xFF), static_cast<unsigned char>((s >> 8) & 0xFF),
                                            static_cast<unsigned char>((s >> 16) & 0xFF),
                                            static_cast<unsigned char>((s >> 24) & 0xFF)};
        const bool written = std::fwrite(payload, 1, static_cast<size_t>(size), file.get()) == static_cast<size_t>(size) &&
                             std::fwrite(sizeBytes, 1, 4, file.get()) == 4 &&
                             std::fwrite(kTrailerText, 1, sizeof kTrailerText, file.get()) == sizeof kTrailerText;
        // The close is checked even after the writes, because buffered data may fail to flush
        // there.
        return std::fclose(file.release()) == 0 && written;
    });
}

int readGyroMatrixFromJPEG(std::int32_t* out, const char* path)
{
    if (path == nullptr)
        return 0;
    // Zeroed so that no unset word can reach out.
    std::int32_t words[9] = {};
    {
        // Only a payload of the matrix's size is taken as the matrix.
        char* trailer = reinterpret_cast<char*>(words);
        // A payload larger than 36 bytes gives 0, and a smaller one is read into words but fails
        // the size test. Either way the Exif path below rewrites all nine words before out is
        // written.
        const int size = readUlvoTrailer(&trailer, path, kGyroBytes);
        if (size == kGyroBytes) {
            if (out != nullptr)
                std::memcpy(out, words, sizeof words);
            return kGyroBytes;
        }
    }

    IFDEntryList ifd0, exifIFD;
    if (!EXIFHeaderReadFromFile(nullptr, &ifd0, &exifIFD, path))
        return 0;
    IFDEntryListPrint(&ifd0);
    IFDEntryListPrint(&exifIFD);
    // The Exif IFD is searched first, then IFD0.
    const IFDEntry* comment = IFDEntryListFind(&exifIFD, kTagUserComment);
    if (comment == nullptr)
        comment = IFDEntryListFind(&ifd0, kTagUserComment);
    // A count of 36 together with 36 stored bytes means a one-byte type, such as UNDEFINED. An
    // entry whose bytes lay outside the segment has no data and is refused here.
    if (comment == nullptr || comment->length != kGyroBytes || comment->data.size() != kGyroBytes)
        return 0;
    // The camera stores the floats little-endian whatever the Exif byte order.
    for (int i = 0; i < 9; ++i)
        words[i] = static_cast<std::int32_t>(littleEndian32(comment->data.data() + 4 * i));
    if (out != nullptr)
        std::memcpy(out, words, sizeof words);
    return kGyroBytes;
}
