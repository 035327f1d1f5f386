#pragma once
// What the fuzz targets share: the readers take paths, so each input is
// handed over as a file in memory, and files they write go to a scratch
// folder of the process.


#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
        char pattern[] = "/tmp/ulvo-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        scratchFolderPath = new std::string(pattern);
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(*scratchFolderPath, error);
        });
    }
    return *scratchFolderPath;
}

// A finding the sanitizers would not report.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

} // namespace fuzz
