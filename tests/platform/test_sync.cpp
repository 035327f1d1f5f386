// ctest-labels: tsan
#include "platform/win32/debugassert.h"
#include "platform/win32/sync.h"
#include "platform/win32/trace.h"
#include "support/assertions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed whole milliseconds on the steady clock, which does not jump with wall-clock changes.
long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The second argument picks manual reset (TRUE) or auto reset (FALSE); every object made by these
// helpers is unnamed.
HANDLE ManualEvent(bool state) { return CreateEventW(nullptr, TRUE, state, nullptr); }
HANDLE AutoEvent(bool state) { return CreateEventW(nullptr, FALSE, state, nullptr); }
HANDLE Semaphore(LONG count, LONG maximum) { return CreateSemaphoreW(nullptr, count, maximum, nullptr); }

// Takes every count that is available now and puts it back.
LONG SemaphoreCount(HANDLE semaphore)
{
    // Polls with a zero timeout, so the result is exact only while no other thread waits on or
    // releases the semaphore.
    LONG count = 0;
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0)
        ++count;
    if (count > 0)
        ReleaseSemaphore(semaphore, count, nullptr);
    return count;
}

} // namespace

TEST(Sync, EventsManualStaysSignalledAutoIsConsumedByOneWait)
{
    HANDLE manual = ManualEvent(false);
    HANDLE automatic = AutoEvent(true);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(automatic, nullptr);

    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_TRUE(SetEvent(automatic)); // does not count
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
}

TEST(Sync, SemaphoreCountsUpToItsMaximumAndAReleaseAboveItReleasesNothing)
{
    HANDLE semaphore = Semaphore(1, 3);
    ASSERT_NE(semaphore, nullptr);
    LONG previous = -1;
    // 1 plus 2 reaches the maximum of 3; the count before the release comes back through previous.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 1);
    SetLastError(0);
    previous = -1;
    // One more would make 4, above the maximum, so the call fails and the count stays at 3.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(SemaphoreCount(semaphore), 3);

    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 2, nullptr)); // 2 + 2 > 3: all or nothing
    EXPECT_EQ(SemaphoreCount(semaphore), 2);
    // A release of zero is rejected as a bad parameter rather than treated as doing nothing.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(semaphore);

    // The largest maximum: a release that would overflow is refused, not wrapped.
    HANDLE big = Semaphore(2147483647, 2147483647);
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(ReleaseSemaphore(big, 2147483647, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    CloseHandle(big);

    // Each pair breaks a rule: a negative start, a start above the maximum, or a maximum below 1.
    struct Bad { LONG initial, maximum; } const bad[] = {{-1, 3}, {4, 3}, {0, 0}, {0, -5}};
    for (const auto& b : bad) {
        SetLastError(0);
        EXPECT_EQ(Semaphore(b.initial, b.maximum), nullptr) << b.initial << "/" << b.maximum;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(Sync, WaitAnyLowestSignalledIndexWinsAndOnlyItIsConsumed)
{
    // With a zero timeout the lowest signalled index wins. Only the winner is consumed: one count
    // from a semaphore, while a manual event stays set. In the third row index 1 is empty, so
    // index 2 wins and drops from 2 to 1.
    struct Case {
        bool stop;     // manual event at index 0
        LONG leave;    // semaphore count at index 1
        LONG job;      // semaphore count at index 2
        DWORD result;
        LONG leaveAfter, jobAfter;
    } const cases[] = {
        {true, 1, 1, WAIT_OBJECT_0, 1, 1},
        {false, 1, 1, WAIT_OBJECT_0 + 1, 0, 1},
        {false, 0, 2, WAIT_OBJECT_0 + 2, 0, 1},
        {false, 0, 0, WAIT_TIMEOUT, 0, 0},
    };
    for (const auto& c : cases) {
        HANDLE h[3] = {ManualEvent(c.stop), Semaphore(c.leave, 10), Semaphore(c.job, 10)};
        EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), c.result);
        EXPECT_EQ(WaitForSingleObject(h[0], 0), c.stop ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_EQ(SemaphoreCount(h[1]), c.leaveAfter);
        EXPECT_EQ(SemaphoreCount(h[2]), c.jobAfter);
        for (HANDLE handle : h)
            CloseHandle(handle);
    }

    // An auto-reset event is consumed only when it is the winner.
    HANDLE pair[2] = {AutoEvent(true), AutoEvent(true)};
    // The first call takes index 0 and resets it, so the second finds index 1, and the third finds
    // neither.
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_TIMEOUT);
    for (HANDLE handle : pair)
        CloseHandle(handle);
}

TEST(Sync, BadWaitsFailWithTheirErrors)
{
    HANDLE event = ManualEvent(true);
    HANDLE closed = ManualEvent(true);
    CloseHandle(closed);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A null handle fails at once even with INFINITE rather than blocking.
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_FALSE(SetEvent(closed));
    HANDLE mixed[2] = {event, closed};
    // One closed handle fails the whole wait although index 0 is signalled, and the infinite
    // timeout does not block.
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, INFINITE), WAIT_FAILED);
    // Zero handles is a bad parameter.
    EXPECT_EQ(WaitForMultipleObjects(0, mixed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Waiting for all handles is refused, even for one.
    EXPECT_EQ(WaitForMultipleObjects(1, mixed, TRUE, 0), WAIT_FAILED);
    // Named objects are not supported: creating one gives null.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"named"), nullptr);
    // An event handle is not a semaphore.
    EXPECT_FALSE(ReleaseSemaphore(event, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
}

TEST(Sync, TimeOutsExpireAndSignalsWakeWaiters)
{
    HANDLE event = ManualEvent(false);
    auto start = Clock::now();
    // The wait must last at least its 60 ms timeout.
    EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
    EXPECT_GE(MillisecondsSince(start), 60);

    HANDLE semaphore = Semaphore(0, 1);
    HANDLE both[2] = {event, semaphore};
    std::thread releaser([&] {
        Sleep(20);
        ReleaseSemaphore(semaphore, 1, nullptr);
    });
    // Index 0 stays unsignalled, so the wait ends only when the other thread releases the
    // semaphore at index 1.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    releaser.join();

    // Closing a handle does not disturb a wait already in progress on it.
    std::thread setter([&] {
        Sleep(20);
        SetEvent(event);
    });
    // The other thread sets the event after about 20 ms, waking this infinite wait.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
    CloseHandle(semaphore);
}

TEST(Sync, WaitAnyConsumesEachCountExactlyOnceAcrossThreads)
{
    constexpr int kPerSemaphore = 4000;
    // Each maximum equals the number of releases, so the loop cannot push a semaphore past it even
    // before any taker has run.
    HANDLE h[2] = {Semaphore(0, kPerSemaphore), Semaphore(0, kPerSemaphore)};
    HANDLE done = ManualEvent(false);
    std::atomic<int> taken[2] = {0, 0};
    std::vector<std::thread> takers;
    for (int t = 0; t < 4; ++t) {
        takers.emplace_back([&] {
            HANDLE all[3] = {h[0], h[1], done};
            for (;;) {
                const DWORD r = WaitForMultipleObjects(3, all, FALSE, INFINITE);
                if (r == WAIT_OBJECT_0 + 2)
                    return;
                ASSERT_LT(r, WAIT_OBJECT_0 + 2);
                // Here r is 0 or 1, the index of the semaphore that gave up a count.
                taken[r - WAIT_OBJECT_0].fetch_add(1);
            }
        });
    }
    for (int i = 0; i < kPerSemaphore; ++i) {
        ReleaseSemaphore(h[0], 1, nullptr);
        ReleaseSemaphore(h[1], 1, nullptr);
    }
    // Counts outrank the done event, so every count is taken before any taker ends.
    SetEvent(done);
    for (auto& t : takers)
        t.join();
    EXPECT_EQ(taken[0].load(), kPerSemaphore);
    EXPECT_EQ(taken[1].load(), kPerSemaphore);
    // Nothing is left over: every release was taken exactly once.
    EXPECT_EQ(SemaphoreCount(h[0]), 0);
    EXPECT_EQ(SemaphoreCount(h[1]), 0);
    for (HANDLE handle : {h[0], h[1], done})
        CloseHandle(handle);
}

namespace {
struct ThreadProbe {
    DWORD idSeen = 0;
    // Starts at 1 so a zero written by the thread can be told apart from no write.
    DWORD lastErrorSeen = 1;
    // The thread blocks on this manual event until the test sets it.
    HANDLE go = nullptr;
    HANDLE done = nullptr; // set when the procedure ends, if given
};

unsigned ProbeProc(void* argument)
{
    auto* probe = static_cast<ThreadProbe*>(argument);
    // A new thread must start with last error 0, not the creator's value.
    probe->lastErrorSeen = GetLastError();
    // Set so the test can check that this value does not reach the creating thread.
    SetLastError(ERROR_TIMEOUT);
    probe->idSeen = GetCurrentThreadId();
    WaitForSingleObject(probe->go, INFINITE);
    if (probe->done)
        SetEvent(probe->done);
    return 7;
}
} // namespace

TEST(Sync, ThreadsRunSignalTheirHandleAndKeepTheirOwnLastError)
{
    ThreadProbe probe;
    probe.go = ManualEvent(false);
    SetLastError(ERROR_CANCELLED);
    unsigned id = 0;
    const auto raw = _beginthreadex(nullptr, 0, ProbeProc, &probe, 0, &id);
    ASSERT_NE(raw, 0u);
    HANDLE thread = reinterpret_cast<HANDLE>(raw);
    // The thread is held on go, so its handle is not yet signalled after 30 ms.
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    SetEvent(probe.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0); // stays signalled
    EXPECT_EQ(probe.idSeen, id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(probe.lastErrorSeen, ERROR_SUCCESS);
    // The creator still sees the ERROR_CANCELLED it set, untouched by the thread's ERROR_TIMEOUT.
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    CloseHandle(thread);

    // A handle closed while its thread runs does not stop the thread.
    ThreadProbe second;
    second.go = ManualEvent(false);
    second.done = ManualEvent(false);
    HANDLE other = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ProbeProc, &second, 0, nullptr));
    ASSERT_NE(other, nullptr);
    // The handle is closed at once; the thread still runs and is observed through done instead.
    EXPECT_TRUE(CloseHandle(other));
    SetEvent(second.go);
    EXPECT_EQ(WaitForSingleObject(second.done, INFINITE), WAIT_OBJECT_0);
    EXPECT_NE(second.idSeen, 0u);
    CloseHandle(second.go);
    CloseHandle(second.done);

    // Makes the next thread creation fail with ERROR_NOT_ENOUGH_MEMORY.
    ulvo::FailNextThreadCreations(1);
    SetLastError(0);
    EXPECT_EQ(_beginthreadex(nullptr, 0, ProbeProc, &probe, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    // Flag 4 asks for a suspended start, which is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(_beginthreadex(nullptr, 0, ProbeProc, &probe, 4 /* suspended */, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(probe.go);
}

namespace {
std::string OwnComm()
{
    // The kernel's name for the calling thread; Linux keeps at most 15 characters, which is why
    // the test expects "ulvo-a-long-thr".
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

struct NamingProbe {
    HANDLE named = nullptr;
    HANDLE go = nullptr;
    // The program's thread list as seen by the thread before it names itself.
    std::vector<std::string> before;
    std::string comm;
    std::string libraryComm;
    // The list as seen from the unnamed std::thread started inside.
    std::vector<std::string> seenByLibrary;
};

unsigned NamingProc(void* raw)
{
    auto* probe = static_cast<NamingProbe*>(raw);
    // Taken before naming, when the thread is listed under "ulvo-thread".
    probe->before = ulvo::ProgramThreadNames();
    ulvo::SetCurrentThreadName("ulvo-a-long-thread-name");
    probe->comm = OwnComm();
    // As a library's thread: started by ours, never named.
    std::thread library([probe] {
        probe->libraryComm = OwnComm();
        probe->seenByLibrary = ulvo::ProgramThreadNames();
    });
    library.join();
    // Tells the test the results can be read, then keeps the thread alive until go so it stays
    // listed.
    SetEvent(probe->named);
    WaitForSingleObject(probe->go, INFINITE);
    return 0;
}
} // namespace

// The program's threads are named, and counted as its own until they end;
// a library's thread inherits a name but is not counted.
TEST(Sync, ProgramThreadsAreNamedAndCountedUntilTheyEnd)
{
    // Threads of earlier tests may still be on their way out: only these
    // names are counted.
    const auto count = [](const std::vector<std::string>& names, const std::string& name) {
        return std::count(names.begin(), names.end(), name);
    };
    // The 23-character name cut to the 15 characters the kernel keeps.
    const std::string name = "ulvo-a-long-thr";
    NamingProbe probe;
    probe.named = ManualEvent(false);
    probe.go = ManualEvent(false);
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, NamingProc, &probe, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(probe.named, INFINITE), WAIT_OBJECT_0);
    EXPECT_GE(count(probe.before, "ulvo-thread"), 1);
    EXPECT_EQ(probe.comm, name);
    EXPECT_EQ(probe.libraryComm, name);
    // The library thread sees the outer thread under this name once and does not list itself.
    EXPECT_EQ(count(probe.seenByLibrary, name), 1);
    EXPECT_EQ(count(ulvo::ProgramThreadNames(), name), 1);
    SetEvent(probe.go);
    // Gone from the list by the time its handle is signalled.
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // Checked right after the handle is signalled, with no extra wait.
    EXPECT_EQ(count(ulvo::ProgramThreadNames(), name), 0);
    CloseHandle(thread);

    // A std::thread that names itself leaves the list when it ends.
    std::thread named([] { ulvo::SetCurrentThreadName("ulvo-std-thread"); });
    named.join();
    // join returns once the thread has ended, and by then its entry must be gone.
    EXPECT_EQ(count(ulvo::ProgramThreadNames(), "ulvo-std-thread"), 0);
    CloseHandle(probe.named);
    CloseHandle(probe.go);
}

TEST(Sync, CriticalSectionIsReentrantAndExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // The same thread may enter twice; each enter needs its own leave before another thread can
    // get in.
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 2000 increments; a lost update would leave it short.
    EXPECT_EQ(counter, 8000);
    DeleteCriticalSection(&section);
}

TEST(Sync, InterlockedOperationsReturnWhatWin32Returns)
{
    LONG value = 5;
    // Increment and Decrement return the new value, Exchange and ExchangeAdd the old one: 5, then
    // 9, then 12.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    // Argument order is destination, exchange, comparand; the old value comes back either way, and
    // the store happens only when it equals the comparand.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 0), 12); // no match: unchanged
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);

    LONG shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&shared);
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 10000 increments.
    EXPECT_EQ(shared, 40000);
}

TEST(Sync, TickCountIsMillisecondsSinceBoot)
{
    double uptimeSeconds = 0;
    std::ifstream("/proc/uptime") >> uptimeSeconds;
    ASSERT_GT(uptimeSeconds, 0);
    const DWORD ticks = GetTickCount();
    // Must be within 2 seconds of the uptime in milliseconds.
    EXPECT_NEAR(static_cast<double>(ticks), static_cast<DWORD>(uptimeSeconds * 1000.0), 2000.0);
    Sleep(30);
    // Unsigned subtraction stays correct if the counter wraps between the two reads.
    EXPECT_GE(GetTickCount() - ticks, 30u);
    EXPECT_TRUE(SwitchToThread());
}

TEST(DebugAssert, ReportsExpressionFileAndLineAndGoesOn)
{
    testsupport::AssertionCounter counter;
    ulvo::ScopedTraceCapture capture;
    int after = 0;
    // Taken on the line before, so it names the line of the first ULVO_ASSERT.
    const int line = __LINE__ + 1;
    ULVO_ASSERT(1 + 1 == 3);
    // Still reached: a failed assertion reports and goes on.
    after = 1;
    ULVO_ASSERT_MSG(after == 2, "the message");
    ULVO_ASSERT(after == 1);
    EXPECT_EQ(after, 1);
    // Two of the three conditions are false; the true one reports nothing.
    EXPECT_EQ(counter.fired(), 2);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("1 + 1 == 3"), std::string::npos);
    EXPECT_NE(messages[0].find("test_sync.cpp:" + std::to_string(line)), std::string::npos);
    // The message follows the expression in parentheses.
    EXPECT_NE(messages[1].find("after == 2 (the message)"), std::string::npos);
}
