/*
 * Keeps one file's locks as a flat vector of inclusive ranges: conflict scans for an overlapping
 * lock of another owner where either side writes, set trims the owner's overlapping locks around
 * the new range, and the removals erase by owner alone or by owner and kernel owner.
 */
#include "bytelocks.h"

#include <algorithm>

namespace sharefs {

std::optional<ByteLock> ByteLocks::conflict(std::uint64_t owner, short type, off_t first, off_t last) const
{
    for (const ByteLock& lock : locks_) {
        // Ranges are inclusive, so [5, 9] and [9, 12] overlap at byte 9.
        if (lock.owner != owner && lock.first <= last && first <= lock.last &&
            (lock.type == F_WRLCK || type == F_WRLCK))
            return lock;
    }
    return std::nullopt;
}

void ByteLocks::set(const ByteLock& lock)
{
    std::vector<ByteLock> kept;
    kept.reserve(locks_.size() + 2);
    for (const ByteLock& held : locks_) {
        // Example: a held [0, 99] and a new [10, 19] leave [0, 9] and [20, 99]; for F_UNLCK
        // nothing is added after.
        if (held.owner != lock.owner || held.last < lock.first || held.first > lock.last) {
            kept.push_back(held);
            continue;
        }
        // The parts outside the new range stay as they were.
        if (held.first < lock.first) {
            ByteLock before = held;
            before.last = lock.first - 1;
            kept.push_back(before);
        }
        if (held.last > lock.last) {
            ByteLock after = held;
            after.first = lock.last + 1;
            kept.push_back(after);
        }
    }
    if (lock.type != F_UNLCK)
        kept.push_back(lock);
    locks_ = std::move(kept);
}

void ByteLocks::removeOwner(std::uint64_t owner)
{
    std::erase_if(locks_, [owner](const ByteLock& lock) { return lock.owner == owner; });
}

void ByteLocks::removeKernelOwner(std::uint64_t owner, std::uint64_t kernelOwner)
{
    std::erase_if(locks_, [=](const ByteLock& lock) { return lock.owner == owner && lock.kernelOwner == kernelOwner; });
}

} // namespace sharefs
