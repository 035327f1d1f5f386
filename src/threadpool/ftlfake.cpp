/*
 * Wraps a Win32 critical section as a lock object and adds a scoped guard for any lock object:
 * Lock waits without a time limit, UnLock leaves, and the guard locks on construction and unlocks
 * on destruction.
 */
#include "threadpool/ftlfake.h"

#include "platform/win32/debugassert.h"

namespace FTL {

CFCriticalSection::CFCriticalSection()
{
    // The section spins up to 4000 times before it waits on the kernel.
    InitializeCriticalSectionAndSpinCount(&m_CritSec, 4000);
}

CFCriticalSection::~CFCriticalSection()
{
    DeleteCriticalSection(&m_CritSec);
}

BOOL CFCriticalSection::Lock(DWORD dwTimeout)
{
    // Only an infinite wait, 0xFFFFFFFF, is accepted.
    ULVO_ASSERT_MSG(0xFFFFFFFF == dwTimeout, "CFCriticalSection NotSupport dwTimeOut");
    EnterCriticalSection(&m_CritSec);
    return TRUE;
}

BOOL CFCriticalSection::UnLock()
{
    LeaveCriticalSection(&m_CritSec);
    return TRUE;
}

CFLockGuard::CFLockGuard(CFLockObject* pLockObj) : m_pLockObj(pLockObj)
{
    ULVO_ASSERT(pLockObj);
    // A null lock object is asserted; in builds without the assertion, the guard simply does
    // nothing.
    if (m_pLockObj)
        m_pLockObj->Lock(INFINITE);
}

CFLockGuard::~CFLockGuard()
{
    if (m_pLockObj)
        m_pLockObj->UnLock();
}

} // namespace FTL
