#pragma once
// Job thread pool: jobs wait in priority-then-index order for a bounded
// number of slots and run on worker threads that exist while there is work.
// The owner learns of each job's begin, end and cancellation through one
// callback interface; jobs are paused, resumed and cancelled by index.
//
// Threads: OnJobBegin, OnJobEnd and FinalizeJob(FALSE) run on the worker
// with no pool lock held; OnJobCancel and FinalizeJob(TRUE) of a waiting job
// run on the cancelling (or destroying) thread under the waiting lock.
// Lock order: waiting before doing, waiting before threads.

#include "platform/win32/debugassert.h"
#include "platform/win32/sync.h"
#include "platform/win32/trace.h"
#include "records/fileinfo.h"
#include "threadpool/ftlfake.h"

#include <map>

namespace FTL {

template <typename T> class CFThreadPool;
template <typename T> class CFJobBase;
// Tests define this to look inside the pool.
template <typename T> struct CFThreadPoolTestPeer;

template <typename T>
class IFThreadPoolCallBack {
public:
    virtual void OnJobBegin(LONG nJobIndex, CFJobBase<T>* /*pJob*/)
    {
        ULVO_TRACE("IFThreadPoolCallBack[%p]::OnJobBegin[%d]\n", static_cast<void*>(this), nJobIndex);
    }
    virtual void OnJobEnd(LONG nJobIndex, CFJobBase<T>* /*pJob*/, _tagExportCodecingItemInfo /*info*/)
    {
        ULVO_TRACE("IFThreadPoolCallBack[%p]::OnJobEnd[%d]\n", static_cast<void*>(this), nJobIndex);
    }
    virtual void OnJobCancel(LONG nJobIndex, CFJobBase<T>* /*pJob*/, _tagExportCodecingItemInfo /*info*/)
    {
        ULVO_TRACE("IFThreadPoolCallBack[%p]::OnJobCancel[%d]\n", static_cast<void*>(this), nJobIndex);
    }
    virtual void OnJobProgress(LONG /*nJobIndex*/, CFJobBase<T>* /*pJob*/, LONGLONG /*nCurPos*/, LONGLONG /*nTotalSize*/) {}
    virtual void OnJobError(LONG nJobIndex, CFJobBase<T>* /*pJob*/, DWORD dwError, LPCTSTR pszDesc)
    {
        ULVO_TRACEW(L"IFThreadPoolCallBack[%p]::OnJobError[%d], dwError=%d, pszDesc=%s\n", static_cast<void*>(this),
                    nJobIndex, dwError, pszDesc ? pszDesc : L"");
    }

protected:
    ~IFThreadPoolCallBack() = default;
};

template <typename T>
class CFJobBase {
    friend class CFThreadPool<T>;
    friend struct CFThreadPoolTestPeer<T>;

public:
    explicit CFJobBase(BOOL bStartPaused = FALSE) : m_bPaused(bStartPaused) {}
    virtual ~CFJobBase()
    {
        ULVO_ASSERT(0 == m_hEventJobContinue);
        ULVO_ASSERT(0 == m_hEventJobStop);
    }
    CFJobBase(const CFJobBase&) = delete;
    CFJobBase& operator=(const CFJobBase&) = delete;

    // The job's work, once, on a worker thread; the pool ignores the result.
    virtual BOOL Run() = 0;
    virtual _tagExportCodecingItemInfo GetItemInfo() = 0;
    // The pool's last call on the job: TRUE when it was cancelled while
    // waiting (it never ran), FALSE after its run.
    virtual void FinalizeJob(BOOL bCancelled) = 0;

    LONG GetJobIndex() const { return m_nJobIndex; }
    LONG GetJobPriority() const { return m_nJobPriority; }

    // 0: the job or the pool was stopped; 1: the job may go on (not paused);
    // 2: time-out; 3: the wait failed.
    int WaitForContinue(DWORD dwMilliseconds) { return WaitForStopOr(m_hEventJobContinue, dwMilliseconds); }

    // 0: the job or the pool was stopped; 1: `event` is signalled; 2:
    // time-out; 3: the wait failed. Unlike WaitForContinue a paused job
    // waits too: it waits for its own work, which goes on while it is held.
    int WaitForStopOr(HANDLE event, DWORD dwMilliseconds)
    {
        const HANDLE handles[3] = {m_hEventJobStop, m_pThreadPool ? m_pThreadPool->m_hEventStop : nullptr, event};
        switch (WaitForMultipleObjects(3, handles, FALSE, dwMilliseconds)) {
        case WAIT_OBJECT_0:
        case WAIT_OBJECT_0 + 1:
            return 0;
        case WAIT_OBJECT_0 + 2:
            return 1;
        case WAIT_TIMEOUT:
            return 2;
        default:
            ULVO_ASSERT_MSG(FALSE, "CFJobBase::WaitForStopOr");
            return 3;
        }
    }

private:
    BOOL m_bPaused;
    LONG m_nJobPriority = 0;
    LONG m_nJobIndex = 0;
    // Exist only while the job is in the pool's running map.
    HANDLE m_hEventJobContinue = nullptr;
    HANDLE m_hEventJobStop = nullptr;
    CFThreadPool<T>* m_pThreadPool = nullptr;
};

struct WaitingJobSorter {
    LONG m_nJobPriority;
    LONG m_nJobIndex;
    friend bool operator<(const WaitingJobSorter& a, const WaitingJobSorter& b)
    {
        if (a.m_nJobPriority != b.m_nJobPriority)
            return a.m_nJobPriority < b.m_nJobPriority;
        return a.m_nJobIndex < b.m_nJobIndex;
    }
};

template <typename T>
class CFThreadPool {
    friend class CFJobBase<T>;
    friend struct CFThreadPoolTestPeer<T>;

public:
    CFThreadPool(IFThreadPoolCallBack<T>* pCallBack, LONG nMaxWaitingJobs)
        : m_nMaxWaitingJobs(nMaxWaitingJobs), m_pCallBack(pCallBack)
    {
        m_hEventStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ULVO_ASSERT(0 != m_hEventStop);
        m_hEventAllThreadComplete = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        ULVO_ASSERT(0 != m_hEventAllThreadComplete);
        m_hSemaphoreWaitingPos = CreateSemaphoreW(nullptr, nMaxWaitingJobs, nMaxWaitingJobs, nullptr);
        ULVO_ASSERT(m_hSemaphoreWaitingPos);
        m_hSemaphoreJobToDo = CreateSemaphoreW(nullptr, 0, kMaxLong, nullptr);
        ULVO_ASSERT(0 != m_hSemaphoreJobToDo);
        m_hSemaphoreSubtractThread = CreateSemaphoreW(nullptr, 0, kMaxLong, nullptr);
        ULVO_ASSERT(0 != m_hSemaphoreSubtractThread);
    }

    // Stops the pool and waits until every worker has left (a job that
    // polls WaitForContinue winds down), then cancels the waiting jobs.
    virtual ~CFThreadPool()
    {
        BOOL bRet = Stop();
        ULVO_ASSERT(1 == bRet);
        // Locks and handles must outlive every worker, however long its job
        // takes to wind down.
        while (WaitForSingleObject(m_hEventAllThreadComplete, 5000) == WAIT_TIMEOUT)
            ULVO_TRACE("!!!CFThreadPool::~CFThreadPool, still waiting for %d thread(s)\n", ReadCounter(m_nRunningThreadNum));
        bRet = Wait(0);
        ULVO_ASSERT(1 == bRet);

        bRet = ClearUndoWork();
        ULVO_ASSERT(1 == bRet);
        for (HANDLE* handle : {&m_hSemaphoreWaitingPos, &m_hSemaphoreJobToDo, &m_hSemaphoreSubtractThread,
                               &m_hEventAllThreadComplete, &m_hEventStop}) {
            if (*handle)
                CloseHandle(*handle);
            *handle = nullptr;
        }
        ULVO_ASSERT(m_WaitingIndexJobs.empty());
        ULVO_ASSERT(m_WaitingJobs.empty());
        ULVO_ASSERT(m_DoingJobs.empty());
        ULVO_ASSERT(0 == m_nRunningThreadNum);
    }

    CFThreadPool(const CFThreadPool&) = delete;
    CFThreadPool& operator=(const CFThreadPool&) = delete;

    [[nodiscard]] BOOL Start(LONG nMinNumThreads, LONG nMaxNumThreads)
    {
        ULVO_TRACE("CFThreadPool::Start, ThreadNum is [%d-%d]\n", nMinNumThreads, nMaxNumThreads);
        ULVO_ASSERT(0 <= nMinNumThreads);
        ULVO_ASSERT(nMinNumThreads <= nMaxNumThreads);
        if (nMinNumThreads < 0 || nMaxNumThreads < nMinNumThreads) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        CFLockGuard threadsGuard(&m_lockThreads);
        m_nMinNumThreads = nMinNumThreads;
        m_nMaxNumThreads = nMaxNumThreads;
        ResetEvent(m_hEventStop);
        // A pool that could not make its threads would take jobs and never run them.
        if (nMinNumThreads > 0 && !_AddJobThread(nMinNumThreads))
            return FALSE;
        return TRUE;
    }

    [[nodiscard]] BOOL Stop()
    {
        ULVO_TRACE("CFThreadPool::Stop\n");
        const BOOL bRet = SetEvent(m_hEventStop);
        ULVO_ASSERT(1 == bRet);
        return bRet;
    }

    [[nodiscard]] BOOL Wait(DWORD dwTimeOut = INFINITE)
    {
        ULVO_TRACE("CFThreadPool::Wait, dwTimeOut=%d\n", static_cast<int>(dwTimeOut));
        BOOL bRet = FALSE;
        switch (WaitForSingleObject(m_hEventAllThreadComplete, dwTimeOut)) {
        case WAIT_OBJECT_0:
            bRet = TRUE;
            break;
        case WAIT_TIMEOUT:
            ULVO_TRACE("!!!CFThreadPool::Wait, Not all thread over in %d millisec\n", static_cast<int>(dwTimeOut));
            ULVO_ASSERT_MSG(FALSE, "CFThreadPool::Wait TimeOut");
            SetLastError(ERROR_TIMEOUT);
            break;
        default:
            ULVO_ASSERT_MSG(FALSE, "CFThreadPool::Wait");
            break;
        }
        CFLockGuard threadsGuard(&m_lockThreads);
        for (auto& entry : m_TaskThreads)
            CloseHandle(entry.second);
        m_TaskThreads.clear();
        return bRet;
    }

    [[nodiscard]] BOOL StopAndWait(DWORD dwTimeOut = INFINITE)
    {
        BOOL bRet = Stop();
        ULVO_ASSERT(1 == bRet);
        bRet = Wait(dwTimeOut);
        ULVO_ASSERT(1 == bRet);
        return bRet;
    }

    // FALSE with 1223: the pool is stopped; with 1460: no slot came free in
    // time. The job then stays with the caller. Otherwise the pool owns the
    // job; a FALSE result after that (a needed worker could not be started)
    // leaves the job queued for the next worker.
    [[nodiscard]] BOOL SubmitJob(CFJobBase<T>* pJob, LONG* pOutJobIndex, DWORD dwMilliseconds = INFINITE)
    {
        ULVO_ASSERT(0 != m_hEventStop);
        ULVO_ASSERT(pJob);
        if (!pJob) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const HANDLE waitHandles[2] = {m_hEventStop, m_hSemaphoreWaitingPos};
        switch (WaitForMultipleObjects(2, waitHandles, FALSE, dwMilliseconds)) {
        case WAIT_OBJECT_0:
            SetLastError(ERROR_CANCELLED);
            return FALSE;
        case WAIT_OBJECT_0 + 1:
            break;
        case WAIT_TIMEOUT:
            SetLastError(ERROR_TIMEOUT);
            return FALSE;
        default:
            ULVO_ASSERT_MSG(FALSE, "CFThreadPool::SubmitJob wait");
            return FALSE;
        }

        LONG nJobIndex = 0;
        {
            CFLockGuard waitingGuard(&m_lockWaitingJobs);
            // The index after the largest positive LONG is 1.
            m_nJobIndex = (m_nJobIndex == kMaxLong) ? 1 : m_nJobIndex + 1;
            nJobIndex = m_nJobIndex;
            pJob->m_pThreadPool = this;
            pJob->m_nJobIndex = nJobIndex;
            if (pOutJobIndex)
                *pOutJobIndex = nJobIndex;
            m_WaitingJobs[WaitingJobSorter{pJob->m_nJobPriority, nJobIndex}] = pJob;
            m_WaitingIndexJobs[nJobIndex] = pJob;
            const BOOL bRet = ReleaseSemaphore(m_hSemaphoreJobToDo, 1, nullptr);
            ULVO_ASSERT(1 == bRet);
        }

        SwitchToThread();

        BOOL bRet = TRUE;
        LONG nCurNumThreads = 0;
        LONG nRunningJobs = 0;
        BOOL bNeedMoreThread = FALSE;
        {
            // A worker may already have taken (and even finished) the job:
            // start one only for a job that still waits.
            CFLockGuard waitingGuard(&m_lockWaitingJobs);
            CFLockGuard threadsGuard(&m_lockThreads);
            nCurNumThreads = static_cast<LONG>(m_TaskThreads.size());
            nRunningJobs = ReadCounter(m_nRunningJobNumber);
            ULVO_ASSERT(nRunningJobs <= nCurNumThreads);
            bNeedMoreThread = !m_WaitingJobs.empty() && nRunningJobs == nCurNumThreads
                && nCurNumThreads < m_nMaxNumThreads;
            if (bNeedMoreThread) {
                bRet = _AddJobThread(1);
                ULVO_ASSERT(1 == bRet);
            }
        }
        ULVO_TRACE("CFThreadPool::SubmitJob, pJob[%d] = %p, m_nRunningJobNumber=%d, m_nCurNumThreads=%d, "
                   "bNeedMoreThread=%d\n",
                   nJobIndex, static_cast<void*>(pJob), nRunningJobs, nCurNumThreads, bNeedMoreThread);
        return bRet;
    }

    [[nodiscard]] BOOL CancelJob(LONG nJobIndex)
    {
        ULVO_TRACE("CFThreadPool::CancelJob, JobIndex=%d\n", nJobIndex);
        return _HandleJobByIndex(nJobIndex, &CFThreadPool::_CancelJobProc);
    }

    [[nodiscard]] BOOL PauseJob(LONG nJobIndex) { return _HandleJobByIndex(nJobIndex, &CFThreadPool::_PauseJobProc); }

    [[nodiscard]] BOOL ResumeJob(LONG nJobIndex)
    {
        ULVO_TRACE("CFThreadPool::ResumeJob, JobIndex=%d\n", nJobIndex);
        return _HandleJobByIndex(nJobIndex, &CFThreadPool::_ResumeJobProc);
    }

    // A negative argument keeps the current limit.
    [[nodiscard]] BOOL SetThreadsCount(LONG nMinNumThreads, LONG nMaxNumThreads)
    {
        LONG nOldMin = 0;
        LONG nOldMax = 0;
        {
            CFLockGuard threadsGuard(&m_lockThreads);
            nOldMin = m_nMinNumThreads;
            nOldMax = m_nMaxNumThreads;
        }
        ULVO_TRACE("CFThreadPool<T>::SetThreadsCount, Min:%d=>%d, Max:%d=>%d\n", nOldMin, nMinNumThreads, nOldMax,
                   nMaxNumThreads);
        if (nMinNumThreads < 0)
            nMinNumThreads = nOldMin;
        if (nMaxNumThreads < 0)
            nMaxNumThreads = nOldMax;
        if (nMaxNumThreads < nMinNumThreads) {
            ULVO_ASSERT(nMinNumThreads <= nMaxNumThreads);
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const LONG nCurrentRunningThreadCount = ReadCounter(m_nRunningThreadNum);
        // One lock after the other, never together.
        LONG nWaiting = 0;
        {
            CFLockGuard waitingGuard(&m_lockWaitingJobs);
            nWaiting = static_cast<LONG>(m_WaitingJobs.size());
        }
        LONG nDoing = 0;
        {
            CFLockGuard doingGuard(&m_lockDoingJobs);
            nDoing = static_cast<LONG>(m_DoingJobs.size());
        }
        LONG nNeedRunningThreadCount = nWaiting + nDoing;
        if (nNeedRunningThreadCount < nMinNumThreads)
            nNeedRunningThreadCount = nMinNumThreads;
        if (nNeedRunningThreadCount > nMaxNumThreads)
            nNeedRunningThreadCount = nMaxNumThreads;
        const LONG nDiffThreadCount = nNeedRunningThreadCount - nCurrentRunningThreadCount;
        ULVO_TRACE("SetThreadsCount, nNeedRunningThreadCount=%d, nCurrentRunningThreadCount=%d, nDiffThreadCount=%d\n",
                   nNeedRunningThreadCount, nCurrentRunningThreadCount, nDiffThreadCount);
        CFLockGuard threadsGuard(&m_lockThreads);
        m_nMinNumThreads = nMinNumThreads;
        m_nMaxNumThreads = nMaxNumThreads;
        BOOL bRet = TRUE;
        if (nDiffThreadCount > 0) {
            bRet = _AddJobThread(nDiffThreadCount);
            ULVO_ASSERT(1 == bRet);
        } else if (nDiffThreadCount < 0) {
            bRet = ReleaseSemaphore(m_hSemaphoreSubtractThread, -nDiffThreadCount, nullptr);
            ULVO_ASSERT(1 == bRet);
        }
        return bRet;
    }

    // Cancels every waiting job, in run order, on the calling thread.
    [[nodiscard]] BOOL ClearUndoWork()
    {
        CFLockGuard waitingGuard(&m_lockWaitingJobs);
        ULVO_TRACE("CFThreadPool::ClearUndoWork, waitingJob Number is %d\n", static_cast<int>(m_WaitingJobs.size()));
        BOOL bRet = TRUE;
        while (!m_WaitingJobs.empty()) {
            // Under the waiting lock no count is on its way: a count that is
            // missing was taken by a worker woken for this job, which will
            // find it gone and wait again. Waiting here would only stall it.
            WaitForSingleObject(m_hSemaphoreJobToDo, 0);
            LONG nPreviousCount = 0;
            bRet = ReleaseSemaphore(m_hSemaphoreWaitingPos, 1, &nPreviousCount);
            ULVO_ASSERT(1 == bRet);
            ULVO_ASSERT(nPreviousCount == (LONG)(m_nMaxWaitingJobs - m_WaitingJobs.size()));
            auto iter = m_WaitingJobs.begin();
            CFJobBase<T>* pJob = iter->second;
            ULVO_ASSERT(pJob);
            m_WaitingJobs.erase(iter);
            if (!pJob)
                continue;
            m_WaitingIndexJobs.erase(pJob->m_nJobIndex);
            if (m_pCallBack)
                m_pCallBack->OnJobCancel(pJob->m_nJobIndex, pJob, pJob->GetItemInfo());
            pJob->FinalizeJob(TRUE);
        }
        ULVO_ASSERT(m_WaitingIndexJobs.empty());
        _RequestLeaveIfIdle();
        return bRet;
    }

private:
    static constexpr LONG kMaxLong = 2147483647;
    using JobProc = BOOL (CFThreadPool::*)(CFJobBase<T>* pJob, BOOL bWaiting, LPARAM param);
    enum class TakeResult { Stop, Leave, Run, Nothing };

    static LONG ReadCounter(LONG& counter) { return InterlockedCompareExchange(&counter, 0, 0); }

    // Caller may hold the threads lock; it is taken here as well.
    [[nodiscard]] BOOL _AddJobThread(LONG nThreadNum)
    {
        CFLockGuard threadsGuard(&m_lockThreads);
        if (nThreadNum + static_cast<LONG>(m_TaskThreads.size()) > m_nMaxNumThreads) {
            ULVO_ASSERT_MSG(FALSE, "CFThreadPool::_AddJobThread, too many threads");
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        for (LONG i = 0; i < nThreadNum; ++i) {
            // Counted from before creation, so that a Wait never sees the
            // pool idle while a new worker has not reached its procedure.
            _ThreadEntered();
            unsigned threadId = 0;
            const HANDLE hThread =
                reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CFThreadPool::_JobThreadProc, this, 0, &threadId));
            ULVO_ASSERT(hThread != 0);
            if (!hThread) {
                const DWORD dwError = GetLastError();
                _ThreadLeft();
                SetLastError(dwError);
                return FALSE;
            }
            ULVO_ASSERT(m_TaskThreads.find(threadId) == m_TaskThreads.end());
            m_TaskThreads[threadId] = hThread;
            ULVO_TRACE("CFThreadPool::_AddJobThread, ThreadId=%u(0x%x), CurNumThreads=%d\n", threadId, threadId,
                       static_cast<int>(m_TaskThreads.size()));
        }
        return TRUE;
    }

    // Both under the threads lock, so that the event always matches the count.
    void _ThreadEntered()
    {
        CFLockGuard threadsGuard(&m_lockThreads);
        if (InterlockedIncrement(&m_nRunningThreadNum) == 1) {
            const BOOL bRet = ResetEvent(m_hEventAllThreadComplete);
            ULVO_ASSERT(1 == bRet);
        }
    }

    // The worker's last touch of the pool: once the event is signalled and
    // the lock left, the pool may be destroyed.
    void _ThreadLeft()
    {
        CFLockGuard threadsGuard(&m_lockThreads);
        if (InterlockedDecrement(&m_nRunningThreadNum) == 0) {
            const BOOL bRet = SetEvent(m_hEventAllThreadComplete);
            ULVO_ASSERT(1 == bRet);
        }
    }

    static unsigned _JobThreadProc(void* pParam)
    {
        ulvo::SetCurrentThreadName("ulvo-pool");
        auto* pThis = static_cast<CFThreadPool*>(pParam);
        pThis->_DoJobs();
        pThis->_ThreadLeft();
        return 0;
    }

    void _DoJobs()
    {
        for (;;) {
            CFJobBase<T>* pJob = nullptr;
            switch (_GetJob(&pJob)) {
            case TakeResult::Stop:
                return;
            case TakeResult::Leave:
                if (_LeaveIfIdle())
                    return;
                continue;
            case TakeResult::Nothing:
                // Woken for a job that was cancelled meanwhile.
                _RequestLeaveIfIdle();
                continue;
            case TakeResult::Run:
                break;
            }
            _RunJob(pJob);
            _RequestLeaveIfIdle();
        }
    }

    TakeResult _GetJob(CFJobBase<T>** ppJob)
    {
        const HANDLE waitHandles[3] = {m_hEventStop, m_hSemaphoreSubtractThread, m_hSemaphoreJobToDo};
        switch (WaitForMultipleObjects(3, waitHandles, FALSE, INFINITE)) {
        case WAIT_OBJECT_0:
            return TakeResult::Stop;
        case WAIT_OBJECT_0 + 1:
            return TakeResult::Leave;
        case WAIT_OBJECT_0 + 2:
            break;
        default:
            ULVO_ASSERT_MSG(FALSE, "CFThreadPool::_GetJob wait");
            return TakeResult::Stop;
        }

        CFLockGuard waitingGuard(&m_lockWaitingJobs);
        if (m_WaitingJobs.empty())
            return TakeResult::Nothing;
        auto iter = m_WaitingJobs.begin();
        CFJobBase<T>* pJob = iter->second;
        ULVO_ASSERT(pJob);
        m_WaitingJobs.erase(iter);
        if (!pJob)
            return TakeResult::Nothing;
        m_WaitingIndexJobs.erase(pJob->m_nJobIndex);
        BOOL bRet = ReleaseSemaphore(m_hSemaphoreWaitingPos, 1, nullptr);
        ULVO_ASSERT(1 == bRet);
        {
            CFLockGuard doingGuard(&m_lockDoingJobs);
            ULVO_ASSERT(0 == pJob->m_hEventJobStop);
            ULVO_ASSERT(0 == pJob->m_hEventJobContinue);
            pJob->m_hEventJobStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            pJob->m_hEventJobContinue = CreateEventW(nullptr, TRUE, pJob->m_bPaused ? FALSE : TRUE, nullptr);
            m_DoingJobs[pJob->m_nJobIndex] = pJob;
        }
        *ppJob = pJob;
        return TakeResult::Run;
    }

    void _RunJob(CFJobBase<T>* pJob)
    {
        InterlockedIncrement(&m_nRunningJobNumber);
        const LONG nJobIndex = pJob->m_nJobIndex;
        ULVO_TRACE("CFThreadPool Begin Run Job %d\n", nJobIndex);
        // Held here while the job is paused; a cancel or stop lets it go on,
        // and its Run meets the stop through its own WaitForContinue.
        pJob->WaitForContinue(INFINITE);
        if (m_pCallBack)
            m_pCallBack->OnJobBegin(nJobIndex, pJob);
        pJob->Run();
        if (m_pCallBack)
            m_pCallBack->OnJobEnd(nJobIndex, pJob, pJob->GetItemInfo());
        ULVO_TRACE("CFThreadPool End Run Job %d\n", nJobIndex);
        {
            CFLockGuard doingGuard(&m_lockDoingJobs);
            CloseHandle(pJob->m_hEventJobStop);
            pJob->m_hEventJobStop = nullptr;
            CloseHandle(pJob->m_hEventJobContinue);
            pJob->m_hEventJobContinue = nullptr;
            auto iter = m_DoingJobs.find(nJobIndex);
            ULVO_ASSERT(m_DoingJobs.end() != iter);
            if (iter != m_DoingJobs.end())
                m_DoingJobs.erase(iter);
        }
        pJob->FinalizeJob(FALSE);
        InterlockedDecrement(&m_nRunningJobNumber);
    }

    // When nothing waits, a worker is idle and there are more workers than
    // the minimum, ask one worker to leave. Called by a worker after a run
    // and by whoever empties the waiting list, since a worker that stayed for
    // a job that is then cancelled is not woken again.
    void _RequestLeaveIfIdle()
    {
        CFLockGuard waitingGuard(&m_lockWaitingJobs);
        CFLockGuard threadsGuard(&m_lockThreads);
        const LONG nCurNumThreads = static_cast<LONG>(m_TaskThreads.size());
        if (m_WaitingJobs.empty() && nCurNumThreads > m_nMinNumThreads
            && ReadCounter(m_nRunningJobNumber) < nCurNumThreads
            && WaitForSingleObject(m_hEventStop, 0) == WAIT_TIMEOUT) {
            const BOOL bRet = ReleaseSemaphore(m_hSemaphoreSubtractThread, 1, nullptr);
            ULVO_ASSERT(1 == bRet);
        }
    }

    // A leave request beats a queued job in the take, so a job submitted
    // after the request would find this worker gone: stay while one waits.
    // A submitter that comes later sees the entry removed and starts a worker.
    bool _LeaveIfIdle()
    {
        CFLockGuard waitingGuard(&m_lockWaitingJobs);
        CFLockGuard threadsGuard(&m_lockThreads);
        if (!m_WaitingJobs.empty())
            return false;
        const DWORD dwCurrentThreadId = GetCurrentThreadId();
        auto iter = m_TaskThreads.find(dwCurrentThreadId);
        ULVO_ASSERT(m_TaskThreads.find(dwCurrentThreadId) != m_TaskThreads.end());
        if (iter != m_TaskThreads.end()) {
            CloseHandle(iter->second);
            m_TaskThreads.erase(iter);
        }
        ULVO_TRACE("CFThreadPool Subtract a thread, thread id = %u(0x%x), curThreadNum = %d\n", dwCurrentThreadId,
                   dwCurrentThreadId, static_cast<int>(m_TaskThreads.size()));
        return true;
    }

    BOOL _HandleJobByIndex(LONG nJobIndex, JobProc pProc)
    {
        ULVO_ASSERT(pProc);
        {
            CFLockGuard waitingGuard(&m_lockWaitingJobs);
            if (!pProc || nJobIndex <= 0 || nJobIndex > m_nJobIndex) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            auto iter = m_WaitingIndexJobs.find(nJobIndex);
            if (iter != m_WaitingIndexJobs.end()) {
                CFJobBase<T>* pJob = iter->second;
                ULVO_ASSERT(pJob);
                ULVO_ASSERT(pJob->GetJobIndex() == nJobIndex);
                return (this->*pProc)(pJob, TRUE, 0);
            }
        }
        {
            CFLockGuard doingGuard(&m_lockDoingJobs);
            auto iter = m_DoingJobs.find(nJobIndex);
            if (iter != m_DoingJobs.end()) {
                CFJobBase<T>* pJob = iter->second;
                ULVO_ASSERT(pJob);
                ULVO_ASSERT(pJob->GetJobIndex() == nJobIndex);
                return (this->*pProc)(pJob, FALSE, 0);
            }
        }
        return TRUE; // finished or cancelled before
    }

    // Waiting: under the waiting lock. Running: under the doing lock.
    BOOL _CancelJobProc(CFJobBase<T>* pJob, BOOL bWaiting, LPARAM)
    {
        if (!bWaiting) {
            const BOOL bRet = SetEvent(pJob->m_hEventJobStop);
            ULVO_ASSERT(1 == bRet);
            return bRet;
        }
        // Take back the job's count; when a worker already took it, that
        // worker finds the job gone and goes back to waiting.
        const bool bCountTakenBack = WaitForSingleObject(m_hSemaphoreJobToDo, 0) == WAIT_OBJECT_0;
        auto iterWaiting = m_WaitingJobs.find(WaitingJobSorter{pJob->m_nJobPriority, pJob->m_nJobIndex});
        ULVO_ASSERT(iterWaiting != m_WaitingJobs.end());
        if (iterWaiting != m_WaitingJobs.end())
            m_WaitingJobs.erase(iterWaiting);
        m_WaitingIndexJobs.erase(pJob->m_nJobIndex);
        const BOOL bRet = ReleaseSemaphore(m_hSemaphoreWaitingPos, 1, nullptr);
        ULVO_ASSERT(1 == bRet);
        if (m_pCallBack)
            m_pCallBack->OnJobCancel(pJob->m_nJobIndex, pJob, pJob->GetItemInfo());
        pJob->FinalizeJob(TRUE);
        if (bCountTakenBack)
            _RequestLeaveIfIdle();
        return TRUE;
    }

    BOOL _PauseJobProc(CFJobBase<T>* pJob, BOOL bWaiting, LPARAM)
    {
        ULVO_ASSERT(pJob);
        pJob->m_bPaused = TRUE;
        if (bWaiting || !pJob->m_hEventJobContinue)
            return TRUE;
        const BOOL bRet = ResetEvent(pJob->m_hEventJobContinue);
        ULVO_ASSERT(1 == bRet);
        return bRet;
    }

    BOOL _ResumeJobProc(CFJobBase<T>* pJob, BOOL bWaiting, LPARAM)
    {
        ULVO_ASSERT(pJob);
        pJob->m_bPaused = FALSE;
        if (bWaiting || !pJob->m_hEventJobContinue)
            return TRUE;
        const BOOL bRet = SetEvent(pJob->m_hEventJobContinue);
        ULVO_ASSERT(1 == bRet);
        return bRet;
    }

    LONG m_nMinNumThreads = 0;
    LONG m_nMaxNumThreads = 1;
    LONG m_nMaxWaitingJobs;
    IFThreadPoolCallBack<T>* m_pCallBack;
    LONG m_nJobIndex = 0;            // the last index given out
    LONG m_nRunningJobNumber = 0;    // interlocked only
    LONG m_nRunningThreadNum = 0;    // interlocked only; counts workers from creation to exit
    std::map<DWORD, HANDLE> m_TaskThreads;
    std::map<WaitingJobSorter, CFJobBase<T>*> m_WaitingJobs;
    std::map<LONG, CFJobBase<T>*> m_WaitingIndexJobs;
    std::map<LONG, CFJobBase<T>*> m_DoingJobs;
    HANDLE m_hEventStop = nullptr;
    HANDLE m_hEventAllThreadComplete = nullptr;
    HANDLE m_hSemaphoreWaitingPos = nullptr;
    HANDLE m_hSemaphoreJobToDo = nullptr;
    HANDLE m_hSemaphoreSubtractThread = nullptr;
    CFCriticalSection m_lockDoingJobs;
    CFCriticalSection m_lockWaitingJobs;
    CFCriticalSection m_lockThreads;
};

} // namespace FTL
