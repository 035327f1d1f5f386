#pragma once
// Recording callback, self-deleting test jobs and a look inside the pool,
// shared by the pool tests.

#include "support/hanglimit.h"
#include "threadpool/ftlthreadpool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace poolkit {

struct Owner;
using Pool = FTL::CFThreadPool<Owner*>;
using Job = FTL::CFJobBase<Owner*>;
using Callback = FTL::IFThreadPoolCallBack<Owner*>;

// One line per thing that happened: kind, job index, detail, thread.
//   B begin, E end, C cancel (callbacks); R run started, W a wait inside
//   Run returned `detail`, F finalized (detail 1: cancelled while waiting).
struct Event {
    char kind;
    LONG index;
    int detail;
    DWORD thread;
};

class Recorder {
public:
    explicit Recorder(DWORD testThread = GetCurrentThreadId()) : testThread_(testThread) {}

    void Add(char kind, LONG index, int detail = -1)
    {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({kind, index, detail, GetCurrentThreadId()});
        }
        changed_.notify_all();
    }

    // "B1w R1w F1:0w C2t": kind, index, ":detail" when there is one, then
    // t for the test's thread and w for any other.
    std::string Text() const
    {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& e : events_) {
            if (!text.empty())
                text += ' ';
            text += e.kind + std::to_string(e.index);
            if (e.detail >= 0)
                text += ':' + std::to_string(e.detail);
            text += e.thread == testThread_ ? 't' : 'w';
        }
        return text;
    }

    std::vector<Event> Events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    size_t Count(char kind) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_)
            n += e.kind == kind;
        return n;
    }

    std::set<DWORD> WorkerThreads() const
    {
        std::lock_guard lock(mutex_);
        std::set<DWORD> threads;
        for (const auto& e : events_)
            if (e.thread != testThread_)
                threads.insert(e.thread);
        return threads;
    }

    bool Has(char kind, LONG index) const
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_)
            if (e.kind == kind && e.index == index)
                return true;
        return false;
    }

    // Index of the newest event of a kind; 0 when there is none.
    LONG Latest(char kind) const
    {
        std::lock_guard lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->kind == kind)
                return it->index;
        return 0;
    }

    // Waits up to 10 s for an event; false when it did not come.
    bool WaitFor(char kind, LONG index) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testsupport::kHangLimit, [&] {
            for (const auto& e : events_)
                if (e.kind == kind && e.index == index)
                    return true;
            return false;
        });
    }

    bool WaitForCount(char kind, size_t count) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testsupport::kHangLimit, [&] {
            size_t n = 0;
            for (const auto& e : events_)
                n += e.kind == kind;
            return n >= count;
        });
    }

private:
    DWORD testThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

class RecordingCallback final : public Callback {
public:
    explicit RecordingCallback(Recorder& recorder) : recorder_(recorder) {}
    void OnJobBegin(LONG nJobIndex, Job*) override { recorder_.Add('B', nJobIndex); }
    void OnJobEnd(LONG nJobIndex, Job*, _tagExportCodecingItemInfo info) override
    {
        recorder_.Add(info.nJobIndex == nJobIndex ? 'E' : 'X', nJobIndex);
    }
    void OnJobCancel(LONG nJobIndex, Job*, _tagExportCodecingItemInfo info) override
    {
        recorder_.Add(info.nJobIndex == nJobIndex ? 'C' : 'X', nJobIndex);
    }

private:
    Recorder& recorder_;
};

enum class Work {
    Quick,     // returns at once
    Gate,      // waits until the gate event is signalled
    UntilStop, // polls WaitForContinue until it says stop, records that result
    Steps,     // five polls of WaitForContinue 1 ms apart, like a short export; stops early when told
};

// Deletes itself when finalized, like the export job.
class TestJob final : public Job {
public:
    TestJob(Recorder& recorder, Work work, BOOL paused = FALSE, HANDLE gate = nullptr)
        : Job(paused), recorder_(recorder), work_(work), gate_(gate)
    {
    }

    BOOL Run() override
    {
        const LONG index = GetJobIndex();
        recorder_.Add('R', index);
        switch (work_) {
        case Work::Quick:
            break;
        case Work::Gate:
            WaitForSingleObject(gate_, INFINITE);
            break;
        case Work::UntilStop:
        case Work::Steps:
            for (int step = 0; work_ == Work::UntilStop || step < 5; ++step) {
                const int result = WaitForContinue(INFINITE);
                if (result != 1) {
                    recorder_.Add('W', index, result);
                    break;
                }
                Sleep(1);
            }
            break;
        }
        return TRUE;
    }

    _tagExportCodecingItemInfo GetItemInfo() override
    {
        _tagExportCodecingItemInfo info;
        info.nJobIndex = GetJobIndex();
        return info;
    }

    void FinalizeJob(BOOL bCancelled) override
    {
        recorder_.Add('F', GetJobIndex(), bCancelled ? 1 : 0);
        delete this;
    }

private:
    Recorder& recorder_;
    Work work_;
    HANDLE gate_;
};

inline bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Sleep(1);
    }
    return true;
}

} // namespace poolkit

template <>
struct FTL::CFThreadPoolTestPeer<poolkit::Owner*> {
    using Pool = poolkit::Pool;

    static size_t ThreadEntries(Pool& pool)
    {
        CFLockGuard guard(&pool.m_lockThreads);
        return pool.m_TaskThreads.size();
    }
    static LONG RunningThreads(Pool& pool) { return Pool::ReadCounter(pool.m_nRunningThreadNum); }
    static bool IsRunning(Pool& pool, LONG index)
    {
        CFLockGuard guard(&pool.m_lockDoingJobs);
        return pool.m_DoingJobs.count(index) != 0;
    }
    static size_t Waiting(Pool& pool)
    {
        CFLockGuard guard(&pool.m_lockWaitingJobs);
        return pool.m_WaitingJobs.size();
    }
    // Only while nothing is submitted or taken.
    static LONG FreeSlots(Pool& pool)
    {
        LONG count = 0;
        while (WaitForSingleObject(pool.m_hSemaphoreWaitingPos, 0) == WAIT_OBJECT_0)
            ++count;
        if (count > 0)
            ReleaseSemaphore(pool.m_hSemaphoreWaitingPos, count, nullptr);
        return count;
    }
    static void SetLastJobIndex(Pool& pool, LONG index)
    {
        CFLockGuard guard(&pool.m_lockWaitingJobs);
        pool.m_nJobIndex = index;
    }
};

namespace poolkit {
using Peer = FTL::CFThreadPoolTestPeer<Owner*>;
} // namespace poolkit
