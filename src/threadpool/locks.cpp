/*
 * Wraps a Win32 critical section in Lock and Unlock and gives two scope guards over it;
 * ScopedCriticalSection calls through unchecked, while CAutoLock checks its pointer.
 */
#include "threadpool/locks.h"

CriticalSectionLock::CriticalSectionLock()
{
    InitializeCriticalSection(&m_section);
}

CriticalSectionLock::~CriticalSectionLock()
{
    DeleteCriticalSection(&m_section);
}

void CriticalSectionLock::Lock()
{
    EnterCriticalSection(&m_section);
}

void CriticalSectionLock::Unlock()
{
    LeaveCriticalSection(&m_section);
}

ScopedCriticalSection::ScopedCriticalSection(CriticalSectionLock* lock) : m_pLock(lock)
{
    m_pLock->Lock();
}

ScopedCriticalSection::~ScopedCriticalSection()
{
    m_pLock->Unlock();
}

// A null lock is skipped here and again in the destructor.
CAutoLock::CAutoLock(CLock* lock) : m_pLock(lock)
{
    if (m_pLock)
        m_pLock->Lock();
}

CAutoLock::~CAutoLock()
{
    if (m_pLock)
        m_pLock->Unlock();
}
