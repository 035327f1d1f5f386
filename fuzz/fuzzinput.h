#pragma once
// What the fuzz targets share: the readers take paths, so each input is
// handed over as a file in memory, and files they write go to a scratch
// folder of the process.


#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz {

// A path naming exactly the given bytes (a memory file, rewritten each call).
inline const char* inputPath(const std::uint8_t* data, std::size_t size)
{
    static const int fd = memfd_create("fuzz-input", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    return path.c_str();
}

inline std::string* scratchFolderPath = nullptr;

// An empty folder of this process for what a reader writes, removed at exit.
inline const std::string& scratchFolder()
{
    if (scratchFolderPath == nullptr) {
        // In memory where there is a memory file system: the spherical box
        // insertion syncs every file it writes.
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/ulvo-fuzz-XXXXXX" : "/tmp/ulvo-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        scratchFolderPath = new std::string(pattern);
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(*scratchFolderPath, error);
        });
    }
    return *scratchFolderPath;
}

// The bytes of a PNG with the CRC of every whole chunk made right: a
// mutation would otherwise end almost every decode at its first CRC check,
// before the code behind it.
inline std::string withPNGChunkCRCs(std::string png)
{
    const auto be32 = [&png](std::size_t at) {
        return std::uint32_t{static_cast<unsigned char>(png[at])} << 24 |
               std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16 |
               std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8 | static_cast<unsigned char>(png[at + 3]);
    };
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = be32(at);
        if (length > png.size() - at - 12)
            break;
        const std::size_t crcAt = at + 8 + length;
        const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(png.data() + at + 4),
                                static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i)
            png[crcAt + i] = static_cast<char>(crc >> (24 - 8 * i));
        at = crcAt + 4;
    }
    return png;
}

// The same done to a PNG file in place.
inline void fixPNGChunkCRCs(const std::string& path)
{
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << withPNGChunkCRCs(std::move(bytes));
}

// A finding the sanitizers would not report.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

} // namespace fuzz
