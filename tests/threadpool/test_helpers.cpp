// ctest-labels: tsan
#include "platform/win32/trace.h"
#include "support/assertions.h"
#include "threadpool/ftlfake.h"
#include "threadpool/locks.h"
#include "threadpool/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Counts its runs and holds each one inside Run until `release` is set. That event is
// manual-reset, so once it is set every later run returns at once. The destructor joins, so the
// thread never outlives the object.
class CountingThread : public SorvelTool::Thread {
public:
    ~CountingThread() override { Join(); }
    void Run() override
    {
        runs.fetch_add(1);
        WaitForSingleObject(release, INFINITE);
    }
    std::atomic<int> runs{0};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

} // namespace

TEST(Thread, StartTwiceWithoutJoinStartsOneThreadAndJoinIsIdempotent)
{
    testsupport::AssertionCounter assertions;
    CountingThread thread;
    thread.Join(); // never started: nothing
    ASSERT_EQ(thread.Start(), 0);
    // The first thread still waits on `release`, so a second Start is refused.
    EXPECT_EQ(thread.Start(), -1);
    SetEvent(thread.release);
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 1);
    // Even after the thread finished, the handle stays set until Join.
    ASSERT_EQ(thread.Start(), 0);
    // Gives the second run time to end, since release is already set; the -1 that follows then
    // comes from the stored handle and not from a live thread.
    Sleep(20);
    EXPECT_EQ(thread.Start(), -1);
    // The static Join, a null one and a second member Join must all be harmless; the assertion
    // count at the end checks that.
    SorvelTool::Thread::Join(&thread);
    SorvelTool::Thread::Join(nullptr);
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 2);
    CloseHandle(thread.release);
    EXPECT_EQ(assertions.fired(), 0);
}

TEST(Thread, FailedCreationReturnsMinusOneAndLeavesNoHandle)
{
    CountingThread thread;
    // Only the next thread creation fails; the retry below uses a real thread, and release is set
    // first so it returns at once.
    ulvo::FailNextThreadCreations(1);
    EXPECT_EQ(thread.Start(), -1);
    SetEvent(thread.release);
    EXPECT_EQ(thread.Start(), 0); // nothing was stored by the failure
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 1);
    CloseHandle(thread.release);
}

// Each thread takes every lock twice, nested: a lock that is not reentrant would deadlock here.
// The counter is guarded only by these locks, so 2000 shows they also exclude.
TEST(Locks, EveryLockIsReentrantForItsHolderAndExcludesOthers)
{
    testsupport::AssertionCounter assertions;
    CriticalSectionLock csl;
    CLock clock;
    FTL::CFCriticalSection ftl;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 1000; ++i) {
            ScopedCriticalSection outer(&csl);
            ScopedCriticalSection inner(&csl);
            CAutoLock a(&clock);
            CAutoLock b(&clock);
            FTL::CFLockGuard c(&ftl);
            FTL::CFLockGuard d(&ftl);
            ++counter;
        }
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(counter, 2000);
    EXPECT_EQ(assertions.fired(), 0);
}

TEST(Locks, FiniteTimeOutStillWaitsForTheLockAfterAnAssertion)
{
    FTL::CFCriticalSection lock;
    std::atomic<bool> held{false};
    std::atomic<bool> unlocking{false};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        lock.Lock(INFINITE);
        held = true;
        WaitForSingleObject(release, INFINITE);
        // Holds the lock well past the 10 ms asked for below, so a Lock(10) that returned early
        // would see `unlocking` still false.
        Sleep(50);
        unlocking = true;
        lock.UnLock();
    });
    // Waits until the holder owns the lock; otherwise Lock(10) could take it uncontended and fire
    // nothing.
    while (!held)
        Sleep(1);
    SetEvent(release);
    // Counting starts only now, so the single assertion expected is the one from the finite
    // time-out.
    testsupport::AssertionCounter assertions;
    ulvo::ScopedTraceCapture capture;
    EXPECT_EQ(lock.Lock(10), TRUE); // returns only once it owns the lock
    EXPECT_TRUE(unlocking.load());
    EXPECT_EQ(assertions.fired(), 1);
    EXPECT_TRUE(capture.contains("CFCriticalSection NotSupport dwTimeOut"));
    lock.UnLock();
    holder.join();
    CloseHandle(release);
}

TEST(Locks, NullGuardsDoNothing)
{
    testsupport::AssertionCounter assertions;
    {
        // CAutoLock takes null quietly; CFLockGuard below traces and fires exactly one assertion.
        CAutoLock nothing(nullptr);
    }
    EXPECT_EQ(assertions.fired(), 0);
    {
        ulvo::ScopedTraceCapture capture;
        FTL::CFLockGuard nothing(nullptr); // reports, does not crash
        EXPECT_TRUE(capture.contains("pLockObj"));
    }
    EXPECT_EQ(assertions.fired(), 1);
}
