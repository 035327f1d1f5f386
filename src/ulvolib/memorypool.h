#pragma once
// A fixed-size block allocator: units of one size carved out of malloc'd
// blocks, with a free list threaded through the free units. The registry
// hands out one pool per unit size and thread; a pool itself is not shared
// between threads and takes no lock.
//
// Alignment: a unit is aligned to 4 bytes (2-byte units to 2 bytes). Units
// are not meant for 8-byte scalars or anything with a stricter alignment.

#include <cstddef>
#include <cstdint>

// One malloc allocation: this header, then unitCount units of unitSize bytes.
struct MemoryBlock {
    std::int16_t unitSize;
    std::int16_t unitCount;
    std::int16_t freeCount;
    std::int16_t firstFree; // index of the first free unit; a free unit holds the next index
    MemoryBlock* next;

    unsigned char* units() { return reinterpret_cast<unsigned char*>(this) + sizeof(MemoryBlock); }
    const unsigned char* units() const { return reinterpret_cast<const unsigned char*>(this) + sizeof(MemoryBlock); }
};

class MemoryPool {
public:
    // Largest unit size a pool accepts (the largest multiple of 4 in 16 bits).
    static constexpr int kMaxUnitSize = 32764;

    // The unit size is rounded: below 3 to 2, 3 and 4 to 4, above to the next
    // multiple of 4. A size that rounds past kMaxUnitSize or an initCount
    // below 1 makes a pool that allocates nothing (valid() is false); a
    // negative growCount counts as 0 (never grow past the first block).
    MemoryPool(short unitSize, short initCount, short growCount);
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    [[nodiscard]] bool valid() const { return unitSize > 0; }
    // Adjusted unit size; 0 for a pool that was refused.
    [[nodiscard]] int getUnitSize() const { return unitSize; }

    // One unit, or null when the pool is refused, full (no growth) or
    // malloc fails.
    [[nodiscard]] void* alloc();
    // Gives a unit back. False, and nothing changes, for an address that is
    // not the start of a unit of this pool in use (null, foreign, inside a
    // unit, or already free).
    [[nodiscard]] bool free(void* unit);

    // The first block of the list (null before the first allocation); for
    // looking at the pool's layout.
    [[nodiscard]] const MemoryBlock* firstBlock() const { return head; }

    // The calling thread's pool of this unit size, created with these
    // arguments on the first request; later requests get the same pool
    // whatever counts they pass. Null when a new pool would be refused.
    [[nodiscard]] static MemoryPool* getPool(short unitSize, short initCount, short growCount);
    // The calling thread's pool of this unit size, or null; never creates one.
    [[nodiscard]] static MemoryPool* findPool(short unitSize);

    // The unit size a request becomes; 0 when it is too large.
    [[nodiscard]] static int roundUnitSize(int requested);

private:
    MemoryBlock* newBlock(short count) const;

    MemoryBlock* head = nullptr;
    std::int16_t unitSize;
    std::int16_t initCount;
    std::int16_t growCount;
};
