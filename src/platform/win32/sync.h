#pragma once
// Win32 threads, waitable objects and locks, as far as the program uses
// them. Handles are values from a table that never reuses one: a closed or
// unknown handle makes a call fail (ERROR_INVALID_HANDLE) instead of
// touching freed memory. Objects are unnamed.

#include "platform/win32/windef.h"
#include "platform/win32/winerror.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Events: a manual-reset event stays signalled until ResetEvent; an
// auto-reset event is reset by the one wait that it satisfies.
[[nodiscard]] HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Semaphores: 0 <= initial <= maximum, maximum > 0. A release that would
// lift the count above the maximum fails with ERROR_TOO_MANY_POSTS and
// releases nothing.
[[nodiscard]] HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// WAIT_OBJECT_0 (+ index), WAIT_TIMEOUT or WAIT_FAILED. A wait for several
// objects returns the lowest index that is signalled and consumes only that
// object, atomically with the test. Waiting for all objects is not supported
// (ERROR_INVALID_PARAMETER).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Closing a handle does not disturb a wait already in progress on it.
BOOL CloseHandle(HANDLE handle);

// Starts a thread at once (initFlag must be 0). The handle is signalled when
// the thread procedure has returned; closing it does not stop the thread.
// Returns 0 on failure (last error ERROR_NOT_ENOUGH_MEMORY).
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*startAddress)(void*),
                              void* argument, unsigned initFlag, unsigned* threadId);
// Never 0 and never reused within the process.
DWORD GetCurrentThreadId();
BOOL SwitchToThread();
void Sleep(DWORD milliseconds);
// Milliseconds since the system started, wrapping at 2^32.
DWORD GetTickCount();

// Re-entrant lock without time-out. Initialize and Delete exist for the
// callers' symmetry; the lock lives as long as the structure.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(CRITICAL_SECTION* section);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Sequentially consistent atomic operations; each returns what Win32's does.
inline LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) { return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

namespace ulvo {
// Names the calling thread as debuggers and /proc/self/task/*/comm show it
// (the system keeps 15 characters) and counts it among the program's own
// threads until it ends. Threads started by _beginthreadex are "ulvo-thread"
// until they name themselves.
void SetCurrentThreadName(const char* name);
// The names of the program's own threads that have not ended, sorted. A
// library's thread carries the name of the thread that started it, so the
// names in /proc alone cannot tell them apart.
std::vector<std::string> ProgramThreadNames();
// Test seam: the next `count` thread creations fail as if the system had no
// resources left.
void FailNextThreadCreations(int count);
} // namespace ulvo
