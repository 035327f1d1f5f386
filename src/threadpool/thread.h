#pragma once
// Base of a class that runs its work on a thread of its own.

#include "platform/win32/sync.h"

namespace SorvelTool {

class Thread {
public:
    Thread();
    // Neither waits for the thread nor closes its handle: a derived class
    // joins its thread before it is destroyed.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void Run() = 0;

    // 0 when the thread was started; -1 when one was started before and not
    // joined yet, or when it cannot be created.
    [[nodiscard]] int Start();
    // Waits for the thread and forgets it; nothing when none was started.
    void Join();
    static void Join(Thread* thread);
    static void Sleep(DWORD milliseconds);

private:
    static unsigned ThreadProc(void* argument);

    HANDLE m_hThread;
};

} // namespace SorvelTool
