// ctest-labels: tsan
// The pool registry: one pool per unit size and thread, asked for from many
// threads at once.

#include "ulvolib/memorypool.h"

#include "platform/win32/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST(MemoryPoolRegistry, OnePoolPerThreadAndUnitSize)
{
    // The first getPool for a size in this thread creates its pool with these counts.
    MemoryPool* first = MemoryPool::getPool(16, 8, 8);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MemoryPool::getPool(16, 1, 0), first) << "later counts are ignored";
    EXPECT_EQ(MemoryPool::findPool(16), first);
    EXPECT_EQ(first->getUnitSize(), 16);
    // Size 20 is a multiple of 4, so it is a distinct unit size with its own pool.
    EXPECT_NE(MemoryPool::getPool(20, 8, 8), first);

    MemoryPool* second = nullptr;
    // Starts non-null, so a null after the join can only have come from findPool.
    MemoryPool* seenByThird = first;
    // Each thread is joined before its result is read, so the plain pointers need no atomics.
    std::thread([&] { second = MemoryPool::getPool(16, 8, 8); }).join();
    std::thread([&] { seenByThird = MemoryPool::findPool(16); }).join();
    EXPECT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(seenByThird, nullptr) << "findPool creates nothing";

    // A refused request registers nothing, so a later good one still works.
    ulvo::ScopedTraceCapture quiet;
    // A fresh thread has no pools, so size 24 is unregistered while the refused requests run;
    // 32767 is refused because it rounds past a short.
    std::thread([] {
        EXPECT_EQ(MemoryPool::getPool(24, 0, 8), nullptr);
        EXPECT_EQ(MemoryPool::findPool(24), nullptr);
        EXPECT_EQ(MemoryPool::getPool(32767, 4, 4), nullptr);
        MemoryPool* pool = MemoryPool::getPool(24, 4, 4);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(MemoryPool::findPool(24), pool);
    }).join();
}

TEST(MemoryPoolRegistry, ThreadsAskAtTheSameTime)
{
    constexpr int kThreads = 8;
    std::vector<MemoryPool*> pools(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            // Every thread spins until all have started, so their first getPool calls overlap.
            while (ready.load() < kThreads) {
            }
            for (int round = 0; round < 200; ++round) {
                // Sizes 4 to 40 in steps of 4. From round 10 on the pool for 8 exists, yet
                // findPool(5) must still give null, so lookup goes by the exact size, not a
                // rounded one.
                const short size = static_cast<short>(4 + 4 * (round % 10));
                MemoryPool* pool = MemoryPool::getPool(size, 4, 4);
                if (pool == nullptr || MemoryPool::findPool(size) != pool || MemoryPool::findPool(size + 1) != nullptr) {
                    // Failures are reported through an atomic flag and an early return instead of
                    // gtest asserts inside the thread.
                    failed = true;
                    return;
                }
                // The pool is this thread's own: using it needs no lock.
                void* a = pool->alloc();
                void* b = pool->alloc();
                if (a == nullptr || b == nullptr || a == b || !pool->free(a) || !pool->free(b)) {
                    failed = true;
                    return;
                }
            }
            pools[static_cast<size_t>(t)] = MemoryPool::findPool(4);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(failed.load());
    const std::set<MemoryPool*> distinct(pools.begin(), pools.end());
    // Eight different non-null pointers mean each thread got its own size-4 pool.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(distinct.count(nullptr), 0u);
}
