/*
 * Runs a derived object's Run on a new thread and lets callers wait for it; the handle kept by
 * Start marks a started thread until Join closes it.
 */
#include "threadpool/thread.h"

namespace SorvelTool {

Thread::Thread() : m_hThread(nullptr) {}

Thread::~Thread() = default;

int Thread::Start()
{
    if (m_hThread)
        return -1;
    unsigned threadId = 0;
    m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Thread::ThreadProc, this, 0, &threadId));
    return m_hThread ? 0 : -1;
}

void Thread::Join()
{
    if (!m_hThread)
        return;
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

void Thread::Join(Thread* thread)
{
    if (thread)
        thread->Join();
}

void Thread::Sleep(DWORD milliseconds)
{
    ::Sleep(milliseconds);
}

unsigned Thread::ThreadProc(void* argument)
{
    static_cast<Thread*>(argument)->Run();
    // The thread's exit code is 1 whatever Run does.
    return 1;
}

} // namespace SorvelTool
