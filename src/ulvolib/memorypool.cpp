/*
 * Carves fixed-size units out of malloc'd blocks, and threads a free list through each block: a
 * free unit holds the 16-bit index of the next free unit in its first two bytes. alloc takes a
 * unit from the first block in the chain that has one free. It creates the first block of
 * initCount units on first use, and pushes a new block of growCount units to the front when every
 * block is full. free finds the owning block by address range, checks the address and the free
 * list, pushes the unit back and may move the block to the front. Blocks are released only by the
 * destructor. getPool and findPool look pools up in a process-wide map keyed by unit size and
 * gettid thread id; a single mutex guards that map but not the pools.
 */
#include "ulvolib/memorypool.h"

#include "platform/win32/trace.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>

// Units start right after the header of a malloc'd block.
static_assert(sizeof(MemoryBlock) % alignof(std::int32_t) == 0, "units must stay 4-byte aligned");
static_assert(alignof(std::max_align_t) % alignof(MemoryBlock) == 0, "malloc must align the header");

// The minimum of 2 leaves room for the 16-bit next index that a free unit stores. Larger sizes
// round up to a multiple of 4, so units that follow the 4-byte-aligned header stay 4-byte aligned.
// Example: 10 gives (13 / 4) × 4 = 12, while 32765 gives 32768, which is past kMaxUnitSize and
// yields 0.
int MemoryPool::roundUnitSize(int requested)
{
    if (requested < 3)
        return 2;
    const int rounded = (requested + 3) / 4 * 4;
    return rounded <= kMaxUnitSize ? rounded : 0;
}

MemoryPool::MemoryPool(short requestedUnitSize, short requestedInitCount, short requestedGrowCount)
    : unitSize(static_cast<std::int16_t>(roundUnitSize(requestedUnitSize))),
      initCount(requestedInitCount),
      growCount(requestedGrowCount > 0 ? requestedGrowCount : 0)
{
    // A refused pool keeps unitSize 0, so valid() is false and alloc and free return at once;
    // initCount and growCount are then never used.
    if (unitSize == 0 || initCount < 1) {
        ULVO_TRACE("MemoryPool : refused unit size %d with %d initial units\n", requestedUnitSize,
                   requestedInitCount);
        unitSize = 0;
    }
}

// Frees every block in the chain, whether its units are in use or not, so any unit a caller still
// holds dangles after this.
MemoryPool::~MemoryPool()
{
    while (head != nullptr) {
        MemoryBlock* next = head->next;
        std::free(head);
        head = next;
    }
}

// Lays out the header and count units in one malloc. Example: count 4 gives freeCount 3 and
// firstFree 1, with unit 1 holding 2 and unit 2 holding 3; unit 3 ends the list and is left
// unwritten, because freeCount, not an end marker, bounds every walk. With count 1 the block is
// full at once and firstFree is never read.
MemoryBlock* MemoryPool::newBlock(short count) const
{
    const std::size_t bytes = sizeof(MemoryBlock) + static_cast<std::size_t>(unitSize) * static_cast<std::size_t>(count);
    auto* block = static_cast<MemoryBlock*>(std::malloc(bytes));
    if (block == nullptr)
        return nullptr;
    block->unitSize = unitSize;
    block->unitCount = count;
    // Unit 0 goes out at once; the others chain 1 -> 2 -> ... -> count - 1.
    block->freeCount = static_cast<std::int16_t>(count - 1);
    block->firstFree = 1;
    block->next = nullptr;
    unsigned char* units = block->units();
    for (int k = 1; k + 1 < count; ++k) {
        const auto nextIndex = static_cast<std::int16_t>(k + 1);
        std::memcpy(units + static_cast<std::size_t>(k) * static_cast<std::size_t>(unitSize), &nextIndex,
                    sizeof nextIndex);
    }
    return block;
}

void* MemoryPool::alloc()
{
    if (!valid())
        return nullptr;
    // A first block, like a grown block below, hands out its unit 0 directly, since newBlock has
    // already left that unit off the free list.
    if (head == nullptr) {
        head = newBlock(initCount);
        return head != nullptr ? head->units() : nullptr;
    }
    for (MemoryBlock* block = head; block != nullptr; block = block->next) {
        if (block->freeCount <= 0)
            continue;
        // Pops the head of the free list, reading the next index out of the unit before its bytes
        // pass to the caller.
        unsigned char* unit =
            block->units() + static_cast<std::size_t>(block->firstFree) * static_cast<std::size_t>(unitSize);
        std::int16_t nextFree = 0;
        std::memcpy(&nextFree, unit, sizeof nextFree);
        block->firstFree = nextFree;
        --block->freeCount;
        return unit;
    }
    // With growCount 0 the pool never holds more than its first initCount units. A grown block
    // goes to the front, so the next alloc finds its free units first.
    if (growCount == 0)
        return nullptr;
    MemoryBlock* block = newBlock(growCount);
    if (block == nullptr)
        return nullptr;
    block->next = head;
    head = block;
    return block->units();
}

bool MemoryPool::free(void* unit)
{
    if (unit == nullptr || !valid())
        return false;
    const auto* address = static_cast<const unsigned char*>(unit);
    MemoryBlock* previous = nullptr;
    for (MemoryBlock* block = head; block != nullptr; previous = block, block = block->next) {
        const unsigned char* first = block->units();
        // Only the block whose unit range holds the address can own it. Example with unitSize 8:
        // an address 24 bytes into the units is unit 3, while one 20 bytes in fails the remainder
        // test.
        const std::size_t span = static_cast<std::size_t>(unitSize) * static_cast<std::size_t>(block->unitCount);
        if (address < first || address >= first + span)
            continue;
        const std::size_t offset = static_cast<std::size_t>(address - first);
        if (offset % static_cast<std::size_t>(unitSize) != 0) {
            ULVO_TRACE("MemoryPool::free : %p is inside a unit\n", unit);
            return false;
        }
        const auto index = static_cast<std::int16_t>(offset / static_cast<std::size_t>(unitSize));
        // A unit on the free list given back again would make the list cyclic.
        std::int16_t freeIndex = block->firstFree;
        // Walks exactly freeCount links. A link outside 0..unitCount - 1 is refused rather than
        // followed.
        for (int k = 0; k < block->freeCount; ++k) {
            if (freeIndex == index || freeIndex < 0 || freeIndex >= block->unitCount) {
                ULVO_TRACE("MemoryPool::free : %p is not in use\n", unit);
                return false;
            }
            std::memcpy(&freeIndex, first + static_cast<std::size_t>(freeIndex) * static_cast<std::size_t>(unitSize),
                        sizeof freeIndex);
        }
        // The freed unit becomes the new list head, and the old head's index goes into its first
        // two bytes.
        ++block->freeCount;
        std::memcpy(static_cast<unsigned char*>(unit), &block->firstFree, sizeof block->firstFree);
        block->firstFree = index;
        // A block that still has units in use moves to the front, so later alloc scans reach its
        // free unit first. A block that is now wholly free stays where it is and keeps its memory.
        if (block->freeCount < block->unitCount && previous != nullptr) {
            previous->next = block->next;
            block->next = head;
            head = block;
        }
        return true;
    }
    return false;
}

namespace {

using ThreadPools = std::map<long, MemoryPool*>;

// Created on first use and, like the pools in it, never freed.
std::map<short, ThreadPools*>& registry()
{
    static auto* pools = new std::map<short, ThreadPools*>();
    return *pools;
}

// Guards only the maps; each MemoryPool is used without a lock by its own thread.
std::mutex registryMutex;

ThreadPools& poolsOfSize(short unitSize)
{
    // operator[] inserts a null slot for a size not seen before, and that slot is then filled with
    // an empty per-thread map.
    ThreadPools*& pools = registry()[unitSize];
    if (pools == nullptr)
        pools = new ThreadPools();
    return *pools;
}

} // namespace

// Pools are keyed by the size as passed, not the rounded size, so requests for 5 and for 8 bytes
// get two separate pools of 8-byte units.
MemoryPool* MemoryPool::getPool(short unitSize, short initCount, short growCount)
{
    const long thread = static_cast<long>(::gettid());
    std::lock_guard<std::mutex> lock(registryMutex);
    // The reference points into the map, so assigning to it stores the new pool. A refused pool's
    // slot is erased, so the next call tries again with its own arguments.
    MemoryPool*& pool = poolsOfSize(unitSize)[thread];
    if (pool == nullptr) {
        auto* created = new MemoryPool(unitSize, initCount, growCount);
        if (!created->valid()) {
            delete created;
            poolsOfSize(unitSize).erase(thread);
            return nullptr;
        }
        pool = created;
    }
    return pool;
}

MemoryPool* MemoryPool::findPool(short unitSize)
{
    const long thread = static_cast<long>(::gettid());
    std::lock_guard<std::mutex> lock(registryMutex);
    // For a size not seen before, poolsOfSize adds an empty per-thread map, but no pool is made.
    ThreadPools& pools = poolsOfSize(unitSize);
    const auto it = pools.find(thread);
    return it != pools.end() ? it->second : nullptr;
}
