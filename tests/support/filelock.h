#pragma once
// Byte-range locks (fcntl) as another process sees and takes them: a
// staged export's hold, and a stand-in for a program on another machine.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testsupport {

// Whether a child process can take a write lock over `length` bytes of the
// file from `start` (length 0: to the end of any file, however large),
// asking without waiting. Any lock another process or open file
// description holds on one of those bytes refuses it.
bool lockableByAnotherProcess(const std::filesystem::path& file, off_t start, off_t length);

// The same from a new open file description of this process, without a
// child: any lock another open of the file holds on one of those bytes
// refuses it. The lock is given up at once.
bool lockableFromAnotherOpen(const std::filesystem::path& file, off_t start, off_t length);

// Whether another process finds any byte of the file locked.
inline bool heldByAnotherProcess(const std::filesystem::path& file)
{
    return !lockableByAnotherProcess(file, 0, 0);
}

// A child process holding a write lock over the whole file until it ends
// or terminate().
class FileLockHolder {
public:
    // Returns once the lock is taken; ok() tells whether it was, log() why not.
    explicit FileLockHolder(const std::filesystem::path& file);
    ~FileLockHolder();
    FileLockHolder(const FileLockHolder&) = delete;
    FileLockHolder& operator=(const FileLockHolder&) = delete;

    bool ok() const { return ok_; }
    const std::string& log() const { return log_; }
    void terminate();

private:
    pid_t pid_ = -1;
    bool ok_ = false;
    std::string log_;
};

} // namespace testsupport
