#pragma once
// Byte-range locks as an SMB server keeps them: each is owned by the open
// (file handle) that took it, and they are mandatory, so they also decide
// which reads and writes of other opens succeed.

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace sharefs {

// The last byte of a lock that runs to the end of any file (the kernel's
// OFFSET_MAX).
inline constexpr off_t kToEnd = std::numeric_limits<off_t>::max();

struct ByteLock {
    std::uint64_t owner = 0; // the open's handle
    short type = F_UNLCK;    // F_RDLCK or F_WRLCK
    off_t first = 0;         // first and last byte, inclusive
    off_t last = 0;
    pid_t pid = 0; // who asked, for F_GETLK
    // The kernel's lock owner: the process (its file table) for a classic
    // POSIX lock, the open file description for an OFD or flock lock.
    std::uint64_t kernelOwner = 0;
};

// The locks of one file.
class ByteLocks {
public:
    // The first lock of another owner that a `type` lock over [first, last]
    // conflicts with: read locks share, a write lock shares with nothing.
    // A write of those bytes meets the same conflicts as a write lock, a
    // read those of a read lock.
    std::optional<ByteLock> conflict(std::uint64_t owner, short type, off_t first, off_t last) const;
    // Makes [first, last] of the owner's locks `type`, or unlocked for
    // F_UNLCK, splitting its locks that reach past the range: what fcntl
    // does within one owner. Checks no conflict.
    void set(const ByteLock& lock);
    void removeOwner(std::uint64_t owner);
    // Drops the owner's locks that kernelOwner took: a close by a process
    // drops the classic POSIX locks it holds through that open.
    void removeKernelOwner(std::uint64_t owner, std::uint64_t kernelOwner);

private:
    std::vector<ByteLock> locks_;
};

} // namespace sharefs
