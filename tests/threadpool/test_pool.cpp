// ctest-labels: tsan
#include "poolkit.h"
#include "support/assertions.h"

#include "platform/win32/trace.h"

#include <chrono>
#include <memory>

using namespace poolkit;

namespace {

// A pool as the main window makes it: 100 waiting slots, 0..1 workers.
struct Context {
    Recorder recorder;
    RecordingCallback callback{recorder};
    std::unique_ptr<Pool> pool;
    // Manual-reset and shared by every Gate job of the context: one SetEvent frees them all, now
    // and later.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // At least 0 and at most 1 worker: jobs run one at a time, and the worker may leave when it
    // runs out of work.
    explicit Context(bool withCallback = true)
        : pool(std::make_unique<Pool>(withCallback ? &callback : nullptr, 100))
    {
        EXPECT_TRUE(pool->Start(0, 1));
    }
    ~Context()
    {
        // A Gate job never polls WaitForContinue, so it cannot see a stop; the gate is opened
        // before the pool is destroyed so such a job can end.
        SetEvent(gate);
        pool.reset();
        CloseHandle(gate);
    }

    // Waits up to 1000 ms for a free slot. The job deletes itself when finalized, so nothing here
    // keeps it. On success `index` holds the pool's index; otherwise it stays 0.
    LONG Submit(Work work, BOOL paused = FALSE)
    {
        LONG index = 0;
        EXPECT_TRUE(pool->SubmitJob(new TestJob(recorder, work, paused, gate), &index, 1000));
        return index;
    }
};

// Keeps the traces of the pool off the test output.
struct QuietTraces {
    ulvo::ScopedTraceCapture capture;
};

// `drive` makes the calls of one scenario; `expected` is the recorder's text once the pool is
// destroyed, in Recorder::Text's format.
struct Scenario {
    const char* name;
    std::function<void(Context&)> drive;
    const char* expected;
    bool withCallback = true;
};

} // namespace

TEST(Pool, LifecycleScenarios)
{
    const Scenario scenarios[] = {
        {"three jobs run in index order on one worker, which then leaves",
         [](Context& c) {
             // Job 1 holds the only worker on the gate, so jobs 2 and 3 are still waiting when the
             // gate opens.
             c.Submit(Work::Gate);
             ASSERT_TRUE(c.recorder.WaitFor('R', 1));
             c.Submit(Work::Quick);
             c.Submit(Work::Quick);
             SetEvent(c.gate);
             ASSERT_TRUE(c.recorder.WaitFor('F', 3));
             // With a minimum of 0 workers, the worker leaves its entry once the queue is empty.
             EXPECT_TRUE(Eventually([&] { return Peer::ThreadEntries(*c.pool) == 0; }));
             EXPECT_EQ(c.recorder.WorkerThreads().size(), 1u);
         },
         "B1w R1w E1w F1:0w B2w R2w E2w F2:0w B3w R3w E3w F3:0w"},

        {"cancelling the second of three waiting jobs finalizes it at once on the cancelling thread",
         [](Context& c) {
             c.Submit(Work::Gate);
             ASSERT_TRUE(c.recorder.WaitFor('R', 1));
             c.Submit(Work::Quick);
             c.Submit(Work::Quick);
             c.Submit(Work::Quick);
             // Job 3 is still waiting, so OnJobCancel and FinalizeJob(TRUE) run at once on the
             // test's thread, as the text shows; job 4 later runs right after job 2.
             EXPECT_TRUE(c.pool->CancelJob(3));
             EXPECT_EQ(c.recorder.Text(), "B1w R1w C3t F3:1t");
             SetEvent(c.gate);
             ASSERT_TRUE(c.recorder.WaitFor('F', 4));
             EXPECT_TRUE(Eventually([&] { return Peer::ThreadEntries(*c.pool) == 0; }));
             // Every slot is back, the cancelled job's included.
             EXPECT_EQ(Peer::FreeSlots(*c.pool), 100);
         },
         "B1w R1w C3t F3:1t E1w F1:0w B2w R2w E2w F2:0w B4w R4w E4w F4:0w"},

        {"a job submitted paused holds the worker before OnJobBegin; the job behind it waits",
         [](Context& c) {
             c.Submit(Work::Quick, TRUE);
             c.Submit(Work::Quick);
             // The worker has taken the paused job, yet no OnJobBegin has come; the 50 ms gives a
             // wrong call time to show up in the text.
             ASSERT_TRUE(Eventually([&] { return Peer::IsRunning(*c.pool, 1); }));
             Sleep(50);
             EXPECT_EQ(c.recorder.Text(), "");
             // The one waiting job is job 2, held behind the paused one.
             EXPECT_EQ(Peer::Waiting(*c.pool), 1u);
             EXPECT_TRUE(c.pool->ResumeJob(1));
             ASSERT_TRUE(c.recorder.WaitFor('F', 2));
         },
         "B1w R1w E1w F1:0w B2w R2w E2w F2:0w"},

        {"cancelling a paused job the worker has taken lets it run; its wait says stop",
         [](Context& c) {
             // Cancelling after the worker has taken the job gives W1:0: WaitForContinue returns 0
             // for stop, and the job ends through OnJobEnd and not OnJobCancel.
             c.Submit(Work::UntilStop, TRUE);
             ASSERT_TRUE(Eventually([&] { return Peer::IsRunning(*c.pool, 1); }));
             EXPECT_TRUE(c.pool->CancelJob(1));
             ASSERT_TRUE(c.recorder.WaitFor('F', 1));
         },
         "B1w R1w W1:0w E1w F1:0w"},

        {"cancelling a running job only signals it: OnJobEnd follows, no OnJobCancel",
         [](Context& c) {
             c.Submit(Work::UntilStop);
             ASSERT_TRUE(c.recorder.WaitFor('R', 1));
             EXPECT_TRUE(c.pool->CancelJob(1));
             ASSERT_TRUE(c.recorder.WaitFor('F', 1));
             // A cancel on a finished index succeeds and records nothing.
             EXPECT_TRUE(c.pool->CancelJob(1)); // finished: nothing to do
         },
         "B1w R1w W1:0w E1w F1:0w"},

        {"pausing a running job holds its own waits until it is resumed",
         [](Context& c) {
             c.Submit(Work::UntilStop);
             ASSERT_TRUE(c.recorder.WaitFor('R', 1));
             EXPECT_TRUE(c.pool->PauseJob(1));
             // While paused the job's wait blocks, so the recorder gets no W in these 30 ms.
             Sleep(30);
             EXPECT_TRUE(c.pool->ResumeJob(1));
             EXPECT_TRUE(c.pool->PauseJob(1));
             EXPECT_TRUE(c.pool->CancelJob(1)); // a paused job's wait still sees the stop
             ASSERT_TRUE(c.recorder.WaitFor('F', 1));
         },
         "B1w R1w W1:0w E1w F1:0w"},

        {"destroying the pool winds down the running job, then cancels the waiting ones in index order",
         [](Context& c) {
             c.Submit(Work::UntilStop);
             ASSERT_TRUE(c.recorder.WaitFor('R', 1));
             c.Submit(Work::Quick);
             c.Submit(Work::Quick);
             // Destroys the pool inside the scenario; the later c.pool.reset() on an empty pointer
             // does nothing.
             c.pool.reset();
         },
         "B1w R1w W1:0w E1w F1:0w C2t F2:1t C3t F3:1t"},

        {"without a callback, jobs still run and are finalized",
         [](Context& c) {
             c.Submit(Work::Gate);
             ASSERT_TRUE(c.recorder.WaitFor('R', 1));
             c.Submit(Work::Quick);
             EXPECT_TRUE(c.pool->CancelJob(2));
             c.Submit(Work::Quick);
             SetEvent(c.gate);
             ASSERT_TRUE(c.recorder.WaitFor('F', 3));
         },
         "R1w F2:1t F1:0w R3w F3:0w", false},
    };

    QuietTraces quiet;
    for (const auto& s : scenarios) {
        // SCOPED_TRACE names the failing scenario, since all of them run in one test.
        SCOPED_TRACE(s.name);
        testsupport::AssertionCounter assertions;
        std::string text;
        {
            Context c(s.withCallback);
            s.drive(c);
            // The pool is destroyed before the text is read, so the finalizations it makes on the
            // way out are in `text`.
            c.pool.reset();
            text = c.recorder.Text();
        }
        EXPECT_EQ(text, s.expected);
        EXPECT_EQ(assertions.fired(), 0);
    }
}

TEST(Pool, InvalidIndicesAndStoppedPoolGiveTheirErrorCodes)
{
    QuietTraces quiet;
    testsupport::AssertionCounter assertions;
    Context c;
    const LONG first = c.Submit(Work::Quick);
    // Job 1 is finished before the calls, so `first` is an issued index with nothing left to do.
    ASSERT_TRUE(c.recorder.WaitFor('F', first));

    struct Call {
        const char* name;
        std::function<BOOL()> call;
        BOOL result;
        DWORD error;
    } const calls[] = {
        {"cancel 0", [&] { return c.pool->CancelJob(0); }, FALSE, ERROR_INVALID_PARAMETER},
        {"cancel -1", [&] { return c.pool->CancelJob(-1); }, FALSE, ERROR_INVALID_PARAMETER},
        {"cancel above last", [&] { return c.pool->CancelJob(first + 1); }, FALSE, ERROR_INVALID_PARAMETER},
        {"pause above last", [&] { return c.pool->PauseJob(first + 1); }, FALSE, ERROR_INVALID_PARAMETER},
        {"resume 0", [&] { return c.pool->ResumeJob(0); }, FALSE, ERROR_INVALID_PARAMETER},
        {"cancel finished", [&] { return c.pool->CancelJob(first); }, TRUE, 0},
        {"pause finished", [&] { return c.pool->PauseJob(first); }, TRUE, 0},
        {"resume finished", [&] { return c.pool->ResumeJob(first); }, TRUE, 0},
    };
    for (const auto& call : calls) {
        // Cleared before each call, so a stale error is not taken for this call's.
        SetLastError(0);
        EXPECT_EQ(call.call(), call.result) << call.name;
        EXPECT_EQ(GetLastError(), call.error) << call.name;
    }
    EXPECT_EQ(assertions.fired(), 0);

    // A stopped pool refuses at once (the stop wins over a free slot) and
    // leaves the job untouched with the caller.
    EXPECT_TRUE(c.pool->Stop());
    auto* job = new TestJob(c.recorder, Work::Quick);
    LONG index = -5;
    SetLastError(0);
    // Not ERROR_TIMEOUT: the submission did not wait for its time-out.
    EXPECT_FALSE(c.pool->SubmitJob(job, &index, 5000));
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    // Neither the caller's index nor the job's own is set, so the job is still the caller's to
    // delete.
    EXPECT_EQ(index, -5);
    EXPECT_EQ(job->GetJobIndex(), 0);
    delete job;

    // Inconsistent limits change nothing.
    struct Limits { LONG min, max; } const bad[] = {{-1, 1}, {2, 1}};
    for (const auto& l : bad) {
        SetLastError(0);
        EXPECT_FALSE(c.pool->Start(l.min, l.max));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SetLastError(0);
    EXPECT_FALSE(c.pool->SetThreadsCount(3, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // One assertion from each of the two Starts and one from SetThreadsCount.
    EXPECT_EQ(assertions.fired(), 3); // one per refused call
    // A refused Start leaves the pool stopped.
    job = new TestJob(c.recorder, Work::Quick);
    EXPECT_FALSE(c.pool->SubmitJob(job, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    delete job;
}

TEST(Pool, AllSlotsTakenTimesOutWith1460)
{
    QuietTraces quiet;
    testsupport::AssertionCounter assertions;
    Context c;
    // The paused job keeps the single worker busy, so nothing leaves the queue and the 100
    // submissions below fill all 100 slots.
    c.Submit(Work::Quick, TRUE); // holds the single worker
    ASSERT_TRUE(Eventually([&] { return Peer::IsRunning(*c.pool, 1); }));
    for (int i = 0; i < 100; ++i)
        c.Submit(Work::Quick);
    EXPECT_EQ(Peer::FreeSlots(*c.pool), 0);

    auto* job = new TestJob(c.recorder, Work::Quick);
    SetLastError(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.pool->SubmitJob(job, nullptr, 100));
    // The refusal came only after the full 100 ms wait for a slot.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    delete job;

    c.pool.reset(); // the held job winds down, the 100 waiting ones are cancelled here
    // The 100 queued jobs are cancelled; the held job is finalized too, so F counts 101.
    EXPECT_EQ(c.recorder.Count('C'), 100u);
    EXPECT_EQ(c.recorder.Count('F'), 101u);
    EXPECT_EQ(assertions.fired(), 0);
}

TEST(Pool, IndicesAreConsecutiveFromOneAndWrapToOne)
{
    QuietTraces quiet;
    testsupport::AssertionCounter assertions;
    Context c;
    auto submitAndFinish = [&] {
        const LONG index = c.Submit(Work::Quick);
        EXPECT_TRUE(c.recorder.WaitFor('F', index));
        return index;
    };
    EXPECT_EQ(submitAndFinish(), 1);
    EXPECT_EQ(submitAndFinish(), 2);
    EXPECT_EQ(submitAndFinish(), 3);
    // Sets the last index issued, so the next one is the largest LONG; the one after that wraps to
    // 1, never 0 or a negative.
    Peer::SetLastJobIndex(*c.pool, 2147483646);
    EXPECT_EQ(submitAndFinish(), 2147483647);
    EXPECT_EQ(submitAndFinish(), 1); // after the largest LONG comes 1
    EXPECT_EQ(submitAndFinish(), 2);
    EXPECT_EQ(assertions.fired(), 0);
}

TEST(Pool, EqualPrioritiesRunInIndexOrder)
{
    using FTL::WaitingJobSorter;
    // Each case is {priority, index}: a lower priority compares less, equal priorities fall back
    // to the lower index, and equal pairs are not less, as a strict ordering needs.
    struct Case { WaitingJobSorter a, b; bool less; } const cases[] = {
        {{0, 1}, {0, 2}, true},
        {{0, 2}, {0, 1}, false},
        {{0, 5}, {0, 5}, false},
        {{-1, 9}, {0, 1}, true},
        {{1, 1}, {0, 9}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a < c.b, c.less) << c.a.m_nJobPriority << "/" << c.a.m_nJobIndex;

    // Many jobs behind a held worker run exactly in submission order.
    QuietTraces quiet;
    Context c;
    c.Submit(Work::Gate);
    ASSERT_TRUE(c.recorder.WaitFor('R', 1));
    for (int i = 0; i < 50; ++i)
        c.Submit(Work::Quick);
    SetEvent(c.gate);
    ASSERT_TRUE(c.recorder.WaitFor('F', 51));
    // Checks that the R events count up 1, 2, … 51 with no gap or swap.
    LONG previous = 0;
    for (const auto& e : c.recorder.Events())
        if (e.kind == 'R') {
            EXPECT_EQ(e.index, previous + 1);
            previous = e.index;
        }
}

TEST(Pool, WaitReturnsAtOnceWhenIdleAndEmptiesTheThreadMapAfterATimeOut)
{
    QuietTraces quiet;
    Context c;
    testsupport::AssertionCounter assertions;
    // With nothing submitted, Wait returns TRUE without waiting.
    EXPECT_TRUE(c.pool->Wait(5000));

    c.Submit(Work::Gate);
    ASSERT_TRUE(c.recorder.WaitFor('R', 1));
    EXPECT_EQ(Peer::ThreadEntries(*c.pool), 1u);
    SetLastError(0);
    // The Gate job keeps running, so Wait(50) times out with ERROR_TIMEOUT, yet the thread map is
    // still emptied; the job still finishes once the gate opens.
    EXPECT_FALSE(c.pool->Wait(50));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(Peer::ThreadEntries(*c.pool), 0u);
    EXPECT_EQ(assertions.fired(), 1); // "CFThreadPool::Wait TimeOut"
    SetEvent(c.gate);
    ASSERT_TRUE(c.recorder.WaitFor('F', 1));
}

TEST(Pool, FailedWorkerCreationIsReportedAndNotStored)
{
    QuietTraces quiet;
    testsupport::AssertionCounter assertions;
    Context c;
    ulvo::FailNextThreadCreations(1);
    LONG index = 0;
    SetLastError(0);
    // The worker cannot be made, so SubmitJob fails with ERROR_NOT_ENOUGH_MEMORY. The job is still
    // queued as index 1 and belongs to the pool, so it is not deleted here.
    EXPECT_FALSE(c.pool->SubmitJob(new TestJob(c.recorder, Work::Quick), &index, 1000));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(index, 1); // queued: the pool owns it
    EXPECT_EQ(Peer::ThreadEntries(*c.pool), 0u);
    EXPECT_EQ(Peer::RunningThreads(*c.pool), 0);
    EXPECT_EQ(assertions.fired(), 2); // "hThread != 0" and SubmitJob's "1 == bRet"

    // The next submission starts a worker, which runs both in order.
    c.Submit(Work::Quick);
    ASSERT_TRUE(c.recorder.WaitFor('F', 2));
    EXPECT_EQ(c.recorder.Text(), "B1w R1w E1w F1:0w B2w R2w E2w F2:0w");
    EXPECT_EQ(assertions.fired(), 2);
}

TEST(Pool, SetThreadsCountAddsAndRemovesIdleWorkers)
{
    QuietTraces quiet;
    testsupport::AssertionCounter assertions;
    Context c;
    // A minimum of 1 starts an idle worker at once, and -1 leaves the maximum as it was; dropping
    // the minimum to 0 then lets that worker leave.
    EXPECT_TRUE(c.pool->SetThreadsCount(1, -1)); // max stays 1
    EXPECT_EQ(Peer::ThreadEntries(*c.pool), 1u);
    EXPECT_TRUE(c.pool->SetThreadsCount(0, -1));
    EXPECT_TRUE(Eventually([&] { return Peer::ThreadEntries(*c.pool) == 0; }));
    EXPECT_TRUE(Eventually([&] { return Peer::RunningThreads(*c.pool) == 0; }));
    c.Submit(Work::Quick);
    ASSERT_TRUE(c.recorder.WaitFor('F', 1));
    EXPECT_EQ(assertions.fired(), 0);
}
