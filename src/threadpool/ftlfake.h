#pragma once
// The lock objects of the job thread pool.

#include "platform/win32/sync.h"

namespace FTL {

class CFLockObject {
public:
    virtual BOOL Lock(DWORD dwTimeout) = 0;
    virtual BOOL UnLock() = 0;

protected:
    ~CFLockObject() = default;
};

// Re-entrant; waits without time-out whatever it is asked.
class CFCriticalSection : public CFLockObject {
public:
    CFCriticalSection();
    ~CFCriticalSection();
    CFCriticalSection(const CFCriticalSection&) = delete;
    CFCriticalSection& operator=(const CFCriticalSection&) = delete;

    BOOL Lock(DWORD dwTimeout) override;
    BOOL UnLock() override;

private:
    CRITICAL_SECTION m_CritSec;
};

// Holds the lock for its scope.
class CFLockGuard {
public:
    explicit CFLockGuard(CFLockObject* pLockObj);
    ~CFLockGuard();
    CFLockGuard(const CFLockGuard&) = delete;
    CFLockGuard& operator=(const CFLockGuard&) = delete;

private:
    CFLockObject* m_pLockObj;
};

} // namespace FTL
