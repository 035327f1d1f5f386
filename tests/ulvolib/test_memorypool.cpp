// Block allocator: unit rounding, block layout and list order, refused
// arguments and frees, and a long random run against a model of live units.

#include "ulvolib/memorypool.h"

#include "platform/win32/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// Address of unit index in block: the unit area plus index times the block's unit size, both
// widened to size_t before multiplying. The const_cast only lets units() be called through the
// const pointer the tests hold.
unsigned char* unitOf(const MemoryBlock* block, int index)
{
    return const_cast<MemoryBlock*>(block)->units() + static_cast<size_t>(index) * static_cast<size_t>(block->unitSize);
}

// Follows next from firstBlock and returns the blocks front first, so a test can check where a new
// block, or a block that just got a unit back, sits in the list.
std::vector<const MemoryBlock*> blocks(const MemoryPool& pool)
{
    std::vector<const MemoryBlock*> list;
    for (const MemoryBlock* b = pool.firstBlock(); b != nullptr; b = b->next)
        list.push_back(b);
    return list;
}

} // namespace

// Sizes of 2 or less, including zero and negatives, give 2-byte units; larger sizes round up to a
// multiple of 4, so 5 gives 8 and 10 gives 12. 32765 would round to 32768, past the largest short,
// so the pool gets unit size 0, reports itself invalid and hands out nothing.
TEST(MemoryPool, UnitSizesRoundUpToTwoOrAMultipleOfFour)
{
    ulvo::ScopedTraceCapture quiet;
    const struct {
        short requested;
        int unit;
    } cases[] = {{-7, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {10, 12}, {13, 16},
                 {32761, 32764}, {32764, 32764}, {32765, 0}, {32767, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        MemoryPool pool(c.requested, 2, 0);
        EXPECT_EQ(pool.getUnitSize(), c.unit);
        EXPECT_EQ(pool.valid(), c.unit != 0);
        void* unit = pool.alloc();
        EXPECT_EQ(unit != nullptr, c.unit != 0);
        if (unit != nullptr) {
            // Units of 2 bytes are expected on 2-byte boundaries, and every larger unit on a
            // 4-byte boundary.
            const size_t alignment = c.unit == 2 ? 2 : 4;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(unit) % alignment, 0u);
            std::memset(unit, 0xA5, static_cast<size_t>(c.unit)); // the whole unit is ours
            EXPECT_TRUE(pool.free(unit));
        }
    }
}

TEST(MemoryPool, BlocksGrowAtTheFrontAndFreedUnitsAreReused)
{
    // Requested size 10 rounds to 12-byte units; the first block holds 4 of them and each later
    // block 2.
    MemoryPool pool(10, 4, 2);
    EXPECT_EQ(pool.firstBlock(), nullptr) << "no block before the first alloc";

    auto* u0 = static_cast<unsigned char*>(pool.alloc());
    const MemoryBlock* first = pool.firstBlock();
    ASSERT_NE(first, nullptr);
    // Units start right after the block header, and after one alloc the free list starts at unit
    // 1, so units come out in address order: offsets 12, 24 and 36 follow.
    EXPECT_EQ(u0, reinterpret_cast<const unsigned char*>(first) + sizeof(MemoryBlock));
    EXPECT_EQ(first->unitSize, 12);
    EXPECT_EQ(first->unitCount, 4);
    EXPECT_EQ(first->freeCount, 3);
    EXPECT_EQ(first->firstFree, 1);
    EXPECT_EQ(pool.alloc(), u0 + 12);
    EXPECT_EQ(pool.alloc(), u0 + 24);
    EXPECT_EQ(pool.alloc(), u0 + 36);
    EXPECT_EQ(first->freeCount, 0);

    // The fifth unit comes from a new 2-unit block at the front.
    void* fifth = pool.alloc();
    auto list = blocks(pool);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], first);
    EXPECT_EQ(list[0]->unitCount, 2);
    EXPECT_EQ(fifth, unitOf(list[0], 0));
    EXPECT_EQ(list[0]->freeCount, 1);

    // Freeing unit 2 of the first block moves it to the front; the next
    // alloc hands unit 2 back although the new block has a free unit.
    EXPECT_TRUE(pool.free(u0 + 24));
    list = blocks(pool);
    EXPECT_EQ(list[0], first);
    // u0 + 24 is unit 24 / 12 = 2, and it is now the head of the first block's free list.
    EXPECT_EQ(first->firstFree, 2);
    EXPECT_EQ(pool.alloc(), u0 + 24);

    // A block that becomes entirely free keeps its place.
    EXPECT_TRUE(pool.free(fifth));
    list = blocks(pool);
    EXPECT_EQ(list[0], first);
    // The emptied block is kept rather than released, and its free count equals its unit count of
    // 2.
    EXPECT_EQ(list[1]->freeCount, 2);
}

TEST(MemoryPool, WithoutGrowthTheFirstBlockIsAll)
{
    // A zero or negative growth count means the pool never adds a block after the first.
    for (const short grow : {0, -1, -32768}) {
        SCOPED_TRACE(grow);
        MemoryPool pool(16, 3, grow);
        std::vector<void*> units;
        for (int i = 0; i < 3; ++i)
            units.push_back(pool.alloc());
        EXPECT_EQ(std::count(units.begin(), units.end(), nullptr), 0);
        EXPECT_EQ(pool.alloc(), nullptr);
        EXPECT_EQ(blocks(pool).size(), 1u);
        EXPECT_EQ(pool.firstBlock()->freeCount, 0) << "the free count never goes below zero";
        EXPECT_TRUE(pool.free(units[1]));
        // The freed unit heads the free list, so the next alloc returns it.
        EXPECT_EQ(pool.alloc(), units[1]);
    }
}

TEST(MemoryPool, RefusedArgumentsAndFrees)
{
    ulvo::ScopedTraceCapture quiet;
    // No initial units: the pool hands out nothing (it used to give a unit past its block).
    for (const short init : {0, -1, -32768}) {
        MemoryPool pool(8, init, 4);
        EXPECT_FALSE(pool.valid());
        EXPECT_EQ(pool.alloc(), nullptr);
        EXPECT_EQ(pool.firstBlock(), nullptr);
    }

    // 8-byte units, 4 of them, no growth: a and b are units 0 and 1.
    MemoryPool pool(8, 4, 0);
    MemoryPool other(8, 4, 0);
    auto* a = static_cast<unsigned char*>(pool.alloc());
    auto* b = static_cast<unsigned char*>(pool.alloc());
    void* foreign = other.alloc();
    int local = 0;
    // Header copied before the refused frees, so the checks after them can show that neither the
    // free count nor the list head moved.
    const MemoryBlock before = *pool.firstBlock();
    EXPECT_FALSE(pool.free(nullptr));
    EXPECT_FALSE(pool.free(&local));
    EXPECT_FALSE(pool.free(foreign));
    EXPECT_FALSE(pool.free(a + 4)) << "inside a unit";
    EXPECT_FALSE(pool.free(a + 1));
    EXPECT_FALSE(pool.free(a + 8 * 4)) << "one past the block";
    // a + 24 is unit 3, on a unit boundary inside the block but still on the free list, so frees
    // must be refused for units that are already free, not only for misplaced addresses.
    EXPECT_FALSE(pool.free(a + 8 * 3)) << "a unit never handed out";
    EXPECT_EQ(pool.firstBlock()->freeCount, before.freeCount);
    EXPECT_EQ(pool.firstBlock()->firstFree, before.firstFree);

    // A second free of one unit would make the free list cyclic and hand the
    // unit to two callers.
    EXPECT_TRUE(pool.free(b));
    EXPECT_FALSE(pool.free(b));
    EXPECT_TRUE(pool.free(a));
    EXPECT_FALSE(pool.free(a));
    EXPECT_FALSE(pool.free(b));
    // With a and b back, all four units must come out once each; after sorting, the lowest address
    // is unit 0, which is a.
    std::vector<void*> units;
    for (int i = 0; i < 4; ++i)
        units.push_back(pool.alloc());
    std::sort(units.begin(), units.end());
    EXPECT_EQ(std::unique(units.begin(), units.end()), units.end()) << "every unit once";
    EXPECT_EQ(units[0], a);
    EXPECT_EQ(pool.alloc(), nullptr);
}

TEST(MemoryPool, RandomRunKeepsLiveUnitsApartAndIntact)
{
    ulvo::ScopedTraceCapture quiet;
    struct Shape {
        short unitSize, initCount, growCount;
    };
    // The shapes mix a size that rounds (1 to 2), a pool without growth, and sizes that are not
    // multiples of 4.
    for (const Shape shape : {Shape{1, 1, 1}, Shape{2, 3, 0}, Shape{6, 5, 3}, Shape{24, 7, 2}, Shape{100, 16, 9}}) {
        SCOPED_TRACE(shape.unitSize);
        MemoryPool pool(shape.unitSize, shape.initCount, shape.growCount);
        // The rounded size from the pool, not the requested one, is what each unit really spans.
        const size_t unitBytes = static_cast<size_t>(pool.getUnitSize());
        // Seeded from the unit size, so each shape replays the same run.
        std::mt19937 random(shape.unitSize * 7919u + 1);
        // Ordered by address, so lower_bound finds a new unit's neighbours for the overlap check.
        std::map<unsigned char*, unsigned char> live; // unit -> fill byte
        // Addresses freed and not handed out since; a free of one of them must be refused.
        std::vector<unsigned char*> freed;
        for (int step = 0; step < 20000; ++step) {
            // About 55 % allocs, 40 % frees of a live unit and 5 % refused frees; an empty live
            // set forces an alloc.
            const unsigned pick = random() % 100;
            if (pick < 55 || live.empty()) {
                auto* unit = static_cast<unsigned char*>(pool.alloc());
                // Without growth the pool is full once initCount units are live, and only then
                // must alloc give null.
                if (shape.growCount == 0 && live.size() == static_cast<size_t>(shape.initCount)) {
                    ASSERT_EQ(unit, nullptr) << "full without growth";
                    continue;
                }
                ASSERT_NE(unit, nullptr);
                // Not overlapping any live unit.
                const auto after = live.lower_bound(unit);
                // The next live unit must start at or after this unit's end, and the previous one
                // must end at or before its start.
                ASSERT_TRUE(after == live.end() || after->first >= unit + unitBytes);
                ASSERT_TRUE(after == live.begin() || std::prev(after)->first + unitBytes <= unit);
                // Each live unit is filled with its own byte and checked before its free and at
                // the end, catching any write by the pool into a unit it handed out.
                const auto fill = static_cast<unsigned char>(random());
                std::memset(unit, fill, unitBytes);
                live.emplace(unit, fill);
                // A reused address is live again, so it leaves the stale list; otherwise the
                // stale-free step could pick it and expect a live unit's free to be refused.
                freed.erase(std::remove(freed.begin(), freed.end(), unit), freed.end());
            } else if (pick < 95) {
                auto it = live.begin();
                std::advance(it, static_cast<long>(random() % live.size()));
                for (size_t k = 0; k < unitBytes; ++k)
                    ASSERT_EQ(it->first[k], it->second) << "unit overwritten while in use";
                ASSERT_TRUE(pool.free(it->first));
                freed.push_back(it->first);
                live.erase(it);
            } else if (!freed.empty()) {
                // Refused frees leave everything as it was.
                unsigned char* stale = freed[random() % freed.size()];
                ASSERT_FALSE(pool.free(stale));
                // With 2-byte units, offset 2 is the start of the next unit, which may be live, so
                // the interior-address check runs only for larger units.
                if (unitBytes > 2 && !live.empty()) {
                    ASSERT_FALSE(pool.free(live.begin()->first + 2));
                }
            }
        }
        for (const auto& [unit, fill] : live) {
            for (size_t k = 0; k < unitBytes; ++k)
                ASSERT_EQ(unit[k], fill);
            ASSERT_TRUE(pool.free(unit));
        }
        // After every live unit is freed, each block, grown ones included, must count all its
        // units free.
        for (const MemoryBlock* b : blocks(pool))
            EXPECT_EQ(b->freeCount, b->unitCount) << "every unit back";
    }
}
