#pragma once
// Critical-section locks and their scoped guards used by the export
// pipeline and the main window. All are re-entrant and wait without limit.

#include "platform/win32/sync.h"

class CriticalSectionLock {
public:
    CriticalSectionLock();
    ~CriticalSectionLock();
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION m_section;
};

// The lock must not be null.
class ScopedCriticalSection {
public:
    explicit ScopedCriticalSection(CriticalSectionLock* lock);
    ~ScopedCriticalSection();
    ScopedCriticalSection(const ScopedCriticalSection&) = delete;
    ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

private:
    CriticalSectionLock* m_pLock;
};

// The same lock under the name the CAutoLock users know it by.
class CLock : public CriticalSectionLock {};

// A null lock makes the guard do nothing.
class CAutoLock {
public:
    explicit CAutoLock(CLock* lock);
    virtual ~CAutoLock();
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CLock* m_pLock;
};
