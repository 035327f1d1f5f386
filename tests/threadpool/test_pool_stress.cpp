// ctest-labels: tsan
#include "poolkit.h"
#include "support/assertions.h"

#include "platform/win32/trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <thread>

using namespace poolkit;
using Clock = std::chrono::steady_clock;

namespace {

// Drops the pool's traces but lets failed assertions through to stderr.
class AssertionsOnlyTraces {
public:
    AssertionsOnlyTraces()
    {
        previous_ = ulvo::SetTraceSink([](const char*, int, std::string_view message) {
            if (message.find("Assertion failed") != std::string_view::npos)
                std::fprintf(stderr, "%.*s", static_cast<int>(message.size()), message.data());
        });
    }
    ~AssertionsOnlyTraces() { ulvo::SetTraceSink(std::move(previous_)); }

private:
    ulvo::TraceSink previous_;
};

// Every job finalized exactly once; a cancelled one never began, a run one
// began before it ended; begin and end on a worker.
void ExpectConsistentLifecycles(const Recorder& recorder, LONG jobs, DWORD testThread)
{
    struct Seen { int begin = 0, end = 0, cancel = 0, finalRun = 0, finalCancel = 0; };
    std::map<LONG, Seen> seen;
    for (const auto& e : recorder.Events()) {
        auto& s = seen[e.index];
        switch (e.kind) {
        case 'B':
            ++s.begin;
            EXPECT_NE(e.thread, testThread);
            break;
        case 'E':
            EXPECT_EQ(s.begin, 1) << "end before begin, job " << e.index;
            ++s.end;
            EXPECT_NE(e.thread, testThread);
            break;
        case 'C': ++s.cancel; break;
        case 'F': ++(e.detail ? s.finalCancel : s.finalRun); break;
        case 'X': ADD_FAILURE() << "record of the wrong job " << e.index; break;
        default: break;
        }
    }
    EXPECT_EQ(static_cast<LONG>(seen.size()), jobs);
    for (const auto& [index, s] : seen) {
        SCOPED_TRACE("job " + std::to_string(index));
        EXPECT_EQ(s.finalRun + s.finalCancel, 1);
        EXPECT_EQ(s.begin, s.finalRun);
        EXPECT_EQ(s.end, s.finalRun);
        EXPECT_EQ(s.cancel, s.finalCancel);
    }
}

// Records only its finalization, in an atomic the submitter spins on.
class SignalJob final : public Job {
public:
    explicit SignalJob(std::atomic<LONG>& finished) : finished_(finished) {}
    BOOL Run() override { return TRUE; }
    _tagExportCodecingItemInfo GetItemInfo() override { return {}; }
    void FinalizeJob(BOOL) override
    {
        finished_.store(GetJobIndex());
        delete this;
    }

private:
    std::atomic<LONG>& finished_;
};

// Waits for a slot no longer than a hang; the job stays here when none came.
[[nodiscard]] bool Submit(Pool& pool, std::unique_ptr<Job> job, LONG* index)
{
    const auto limit = static_cast<DWORD>(testsupport::kHangLimit.count());
    if (!pool.SubmitJob(job.get(), index, limit))
        return false;
    job.release(); // the pool finalizes it
    return true;
}

} // namespace

// The worker decides to leave right when the previous job finishes; a job
// submitted at that moment must still get a worker at once.
TEST(PoolStress, SubmitRightAfterThePreviousJobFinished)
{
    AssertionsOnlyTraces quiet;
    testsupport::AssertionCounter assertions;
    std::atomic<LONG> finished{0};
    Pool pool(nullptr, 100);
    ASSERT_TRUE(pool.Start(0, 1));
    for (int i = 0; i < 3000; ++i) {
        LONG index = 0;
        const auto submitted = Clock::now();
        ASSERT_TRUE(pool.SubmitJob(new SignalJob(finished), &index, 1000));
        while (finished.load() != index) {
            // Nothing but a worker runs it: a lost wake-up never ends.
            if (Clock::now() - submitted > testsupport::kHangLimit)
                FAIL() << "job " << index << " never ran";
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(assertions.fired(), 0);
}

TEST(PoolStress, CancelRacesTheWorkersTake)
{
    AssertionsOnlyTraces quiet;
    testsupport::AssertionCounter assertions;
    constexpr LONG kJobs = 2000;
    Recorder recorder;
    RecordingCallback callback(recorder);
    Pool pool(&callback, 100);
    ASSERT_TRUE(pool.Start(0, 1));

    std::atomic<LONG> latest{0};
    std::atomic<bool> done{false};
    // Cancels race the jobs: a job that has ended is not found, which is fine.
    std::thread canceller([&] {
        while (!done.load()) {
            const LONG index = latest.load();
            if (index > 0)
                static_cast<void>(pool.CancelJob(index));
            std::this_thread::yield();
        }
    });
    // Every fourth job is never cancelled, so some jobs must begin however
    // the threads are scheduled; the others race the worker's take.
    for (LONG i = 0; i < kJobs; ++i) {
        LONG index = 0;
        ASSERT_TRUE(pool.SubmitJob(new TestJob(recorder, Work::Quick), &index, INFINITE));
        if (i % 4 == 3)
            continue;
        latest.store(index);
        if (i % 2 == 0)
            static_cast<void>(pool.CancelJob(index)); // the submitting thread races too
    }
    ASSERT_TRUE(recorder.WaitForCount('F', kJobs));
    done = true;
    canceller.join();

    ExpectConsistentLifecycles(recorder, kJobs, GetCurrentThreadId());
    EXPECT_GT(recorder.Count('C'), 0u);
    EXPECT_GE(recorder.Count('B'), static_cast<std::size_t>(kJobs / 4));
    EXPECT_TRUE(Eventually([&] { return Peer::ThreadEntries(pool) == 0; }));
    EXPECT_EQ(Peer::FreeSlots(pool), 100);
    EXPECT_EQ(assertions.fired(), 0);
}

TEST(PoolStress, PauseResumeAndCancelFromAnotherThreadWhileJobsRun)
{
    AssertionsOnlyTraces quiet;
    testsupport::AssertionCounter assertions;
    constexpr LONG kJobs = 200;
    Recorder recorder;
    RecordingCallback callback(recorder);
    Pool pool(&callback, 100);
    ASSERT_TRUE(pool.Start(0, 1));

    std::atomic<LONG> latest{0};
    std::atomic<bool> done{false};
    std::thread controller([&] {
        std::mt19937 random(12345);
        while (!done.load()) {
            const LONG last = latest.load();
            if (last == 0) {
                std::this_thread::yield();
                continue;
            }
            // Half of the time the job that runs now; else one of the last
            // 151. A job held paused before its run may fall out of that
            // range once cancels let later jobs in: the sweep resumes it.
            const LONG running = recorder.Latest('R');
            const LONG index = running > 0 && random() % 2
                ? running
                : std::uniform_int_distribution<LONG>(std::max<LONG>(1, last - 150), last)(random);
            switch (random() % 4) {
            case 0: static_cast<void>(pool.PauseJob(index)); break;
            case 1: static_cast<void>(pool.CancelJob(index)); break;
            default: static_cast<void>(pool.ResumeJob(index)); break;
            }
            std::this_thread::yield();
        }
    });
    // Ends the storm however the test leaves, before the pool goes.
    struct StormEnd {
        std::atomic<bool>& done;
        std::thread& controller;
        void operator()()
        {
            done = true;
            if (controller.joinable())
                controller.join();
        }
        ~StormEnd() { (*this)(); }
    } stormEnd{done, controller};
    for (LONG i = 0; i < kJobs; ++i) {
        LONG index = 0;
        // Some start paused: the controller or the final sweep resumes them.
        ASSERT_TRUE(Submit(pool, std::make_unique<TestJob>(recorder, Work::Steps, i % 5 == 0), &index));
        latest.store(index);
    }
    Sleep(50);
    stormEnd();
    // A job held paused with every slot taken keeps a submission waiting
    // until someone resumes it, and nobody pauses any more: resume them all.
    for (LONG index = 1; index <= kJobs; ++index)
        static_cast<void>(pool.ResumeJob(index));
    // Whether the storm caught a job while it ran depends on scheduling; one
    // more job, cancelled once it runs, makes sure a running job is stopped
    // in the pool the storm has left.
    LONG untilStop = 0;
    ASSERT_TRUE(Submit(pool, std::make_unique<TestJob>(recorder, Work::UntilStop), &untilStop));
    constexpr LONG kAllJobs = kJobs + 1;
    const auto deadline = Clock::now() + testsupport::kHangLimit;
    while (recorder.Count('F') < static_cast<size_t>(kAllJobs) && Clock::now() < deadline) {
        for (LONG index = 1; index <= kAllJobs; ++index)
            if (!recorder.Has('F', index))
                static_cast<void>(pool.ResumeJob(index));
        if (recorder.Has('R', untilStop))
            static_cast<void>(pool.CancelJob(untilStop));
        Sleep(1);
    }
    ASSERT_EQ(recorder.Count('F'), static_cast<size_t>(kAllJobs));
    ExpectConsistentLifecycles(recorder, kAllJobs, GetCurrentThreadId());
    EXPECT_GT(recorder.Count('C'), 0u);
    EXPECT_GT(recorder.Count('W'), 0u); // some running jobs were told to stop
    EXPECT_EQ(assertions.fired(), 0);
}

// The destructor must not free the pool under a worker: neither a worker
// that is running a job nor one that has just been created.
TEST(PoolStress, DestroyThePoolWhileAJobRuns)
{
    AssertionsOnlyTraces quiet;
    testsupport::AssertionCounter assertions;
    for (int round = 0; round < 300; ++round) {
        Recorder recorder;
        RecordingCallback callback(recorder);
        auto pool = std::make_unique<Pool>(&callback, 100);
        ASSERT_TRUE(pool->Start(0, 1));
        const Work first = round % 3 == 0 ? Work::Quick : Work::UntilStop;
        ASSERT_TRUE(pool->SubmitJob(new TestJob(recorder, first, round % 4 == 1), nullptr, INFINITE));
        // Odd rounds destroy the pool while the worker may still be starting.
        if (round % 2 == 0) {
            ASSERT_TRUE(recorder.WaitFor('R', 1));
        }
        ASSERT_TRUE(pool->SubmitJob(new TestJob(recorder, Work::Quick), nullptr, INFINITE));
        pool.reset();
        // Everything is over when the destructor returns.
        ASSERT_EQ(recorder.Count('F'), 2u) << "round " << round << ": " << recorder.Text();
        ExpectConsistentLifecycles(recorder, 2, GetCurrentThreadId());
    }
    EXPECT_EQ(assertions.fired(), 0);
}
