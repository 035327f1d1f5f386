// ctest-labels: tsan
#include "ulvolib/autoref.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

std::atomic<int> gInnerAlive{0};
std::atomic<int> gOuterAlive{0};
std::atomic<int> gBadDeletes{0};

constexpr std::uint32_t kLive = 0x600dcafe;

struct Inner {
    std::uint32_t magic = kLive;
    Inner() { ++gInnerAlive; }
    virtual ~Inner() {
        if (magic != kLive)
            ++gBadDeletes;
        magic = 0;
        --gInnerAlive;
    }
};

// Owns a handle of another type, so the last release of an Outer releases an
// Inner handle from inside the Outer's deletion (nested type mutexes).
struct Outer {
    std::uint32_t magic = kLive;
    AutoRef<Inner> inner;
    explicit Outer(const AutoRef<Inner>& i) : inner(i) { ++gOuterAlive; }
    virtual ~Outer() {
        if (magic != kLive)
            ++gBadDeletes;
        magic = 0;
        --gOuterAlive;
    }
};

// One handle object is not synchronised, so each shared slot has its own lock.
struct Slot {
    std::mutex mutex;
    AutoRef<Outer> handle;
};

} // namespace

TEST(AutoRefThreads, CopyAssignDropStress)
{
    const auto innerBefore = AutoRef<Inner>::registeredCount();
    const auto outerBefore = AutoRef<Outer>::registeredCount();
    {
        // Objects that live for the whole run; threads wrap their raw
        // pointers independently and must all join the one count.
        std::array<Inner*, 4> pinnedRaw{};
        std::vector<AutoRef<Inner>> pinned;
        for (Inner*& raw : pinnedRaw) {
            raw = new Inner;
            pinned.emplace_back(raw);
        }

        std::array<Slot, 8> slots;
        constexpr int kThreads = 8;
        constexpr int kIterations = 20000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 rng(1234u + static_cast<unsigned>(t));
                AutoRef<Outer> mine;
                AutoRef<Inner> local(nullptr);
                for (int i = 0; i < kIterations; ++i) {
                    Slot& slot = slots[rng() % slots.size()];
                    switch (rng() % 7) {
                    case 0: { // wrap a shared raw pointer and drop it
                        AutoRef<Inner> wrapped(pinnedRaw[rng() % pinnedRaw.size()]);
                        AutoRef<Inner> copy(wrapped);
                        local = copy;
                        break;
                    }
                    case 1: { // publish a fresh object
                        AutoRef<Outer> fresh(new Outer(local));
                        std::lock_guard lock(slot.mutex);
                        slot.handle = fresh;
                        break;
                    }
                    case 2: { // take a copy from a slot
                        std::lock_guard lock(slot.mutex);
                        mine = slot.handle;
                        break;
                    }
                    case 3: { // empty a slot the way callers reset
                        std::lock_guard lock(slot.mutex);
                        slot.handle = AutoRef<Outer>(nullptr);
                        break;
                    }
                    case 4: { // drop our copy; may be the last owner
                        mine = AutoRef<Outer>();
                        break;
                    }
                    case 5: { // copy the inner handle out of a shared object
                        AutoRef<Outer> keep = mine;
                        if (keep.get())
                            local = keep->inner;
                        break;
                    }
                    default: { // null and default handles on every thread
                        AutoRef<Inner> a(nullptr);
                        AutoRef<Inner> b;
                        AutoRef<Inner> c(a);
                        b = c;
                        local = b;
                        break;
                    }
                    }
                }
            });
        }
        for (std::thread& th : threads)
            th.join();
        for (Slot& slot : slots)
            slot.handle = AutoRef<Outer>();
        EXPECT_EQ(gOuterAlive.load(), 0);
        EXPECT_EQ(gInnerAlive.load(), static_cast<int>(pinnedRaw.size()));
    }
    EXPECT_EQ(gInnerAlive.load(), 0);
    EXPECT_EQ(gBadDeletes.load(), 0);
    EXPECT_EQ(AutoRef<Inner>::registeredCount(), innerBefore);
    EXPECT_EQ(AutoRef<Outer>::registeredCount(), outerBefore);
}
