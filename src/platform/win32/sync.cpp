/*
 * Emulates Win32 events, semaphores, thread handles, waits, critical sections and thread ids with
 * the C++ standard library and pthreads. Kernel objects sit in a handle table, and each of their
 * state changes and waits runs under one process-wide mutex; WaitAny registers a
 * condition-variable Waiter with each object it waits on, and SetEvent, ReleaseSemaphore and a
 * finishing thread wake those waiters. _beginthreadex pairs a detached pthread with a ThreadObject
 * that becomes signalled when its procedure returns.
 */
#include "platform/win32/sync.h"

#include "platform/win32/trace.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local DWORD t_threadId = 0;
// Ids run 4, 8, 12 and so on and are never 0, which t_threadId uses for not yet assigned.
std::atomic<DWORD> g_nextThreadId{4};
// Count of upcoming _beginthreadex calls to fail on purpose, set by FailNextThreadCreations.
std::atomic<int> g_failThreadCreations{0};

DWORD NewThreadId()
{
    return g_nextThreadId.fetch_add(4, std::memory_order_relaxed);
}

// One waiting thread. It is registered with every object it waits for and
// woken when one of them may have become signalled.
struct Waiter {
    std::condition_variable cv;
};

// Every object's state is guarded by one process-wide mutex, so a wait can
// test several objects and consume one of them in a single step.
struct KernelObject {
    virtual ~KernelObject() = default;
    virtual bool Signalled() const = 0;
    virtual void Consume() {}
    // Waiters blocked on this object; touched only under StateMutex.
    std::vector<Waiter*> waiters;
};

struct EventObject final : KernelObject {
    EventObject(bool manual, bool state) : manualReset(manual), signalled(state) {}
    bool Signalled() const override { return signalled; }
    // An auto-reset event is consumed by the wait that sees it, so only one of several waiters is
    // released; a manual-reset event stays signalled for all.
    void Consume() override
    {
        if (!manualReset)
            signalled = false;
    }
    bool manualReset;
    bool signalled;
};

struct SemaphoreObject final : KernelObject {
    SemaphoreObject(LONG initial, LONG maximum) : count(initial), maximum(maximum) {}
    bool Signalled() const override { return count > 0; }
    void Consume() override { --count; }
    LONG count;
    LONG maximum;
};

struct ThreadObject final : KernelObject {
    bool Signalled() const override { return finished; }
    bool finished = false;
};

// Never destroyed: static destructors may still close handles and wait.
std::mutex& StateMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

struct HandleTable {
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Handles start at 0x1000 and grow by 4, so none is null and a closed handle's value is never
    // handed out again.
    std::uintptr_t next = 0x1000;
};

HandleTable& Table()
{
    static auto* table = new HandleTable;
    return *table;
}

HANDLE Insert(std::shared_ptr<KernelObject> object)
{
    std::lock_guard lock(StateMutex());
    auto& table = Table();
    const std::uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// Caller holds StateMutex.
std::shared_ptr<KernelObject> LookupLocked(HANDLE handle)
{
    auto& objects = Table().objects;
    const auto it = objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects.end() ? nullptr : it->second;
}

// Caller holds StateMutex.
void WakeWaiters(KernelObject& object)
{
    // Waking picks no winner: each woken waiter rechecks under the mutex, and one that finds
    // nothing signalled goes back to sleep.
    for (Waiter* waiter : object.waiters)
        waiter->cv.notify_one();
}

template <typename T>
T* LookupAs(HANDLE handle, std::shared_ptr<KernelObject>& holder)
{
    // holder keeps the object alive while the raw pointer is used; the dynamic_cast gives null for
    // another kind of object, reported as ERROR_INVALID_HANDLE.
    holder = LookupLocked(handle);
    return dynamic_cast<T*>(holder.get());
}

BOOL SetEventState(HANDLE handle, bool state)
{
    std::lock_guard lock(StateMutex());
    std::shared_ptr<KernelObject> holder;
    auto* event = LookupAs<EventObject>(handle, holder);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->signalled = state;
    if (state)
        WakeWaiters(*event);
    return TRUE;
}

DWORD WaitAny(DWORD count, const HANDLE* handles, DWORD milliseconds)
{
    std::unique_lock lock(StateMutex());
    // The shared pointers keep each object alive through the wait even if its handle is closed
    // meanwhile.
    std::vector<std::shared_ptr<KernelObject>> objects(count);
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = LookupLocked(handles[i]);
        if (!objects[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    Waiter waiter;
    bool registered = false;
    // The Waiter lives on this stack frame, so each return after registration first takes it out
    // of every object's list.
    auto unregister = [&] {
        if (!registered)
            return;
        for (auto& object : objects)
            std::erase(object->waiters, &waiter);
        registered = false;
    };

    for (;;) {
        // Objects are tested in handle order, so with several signalled the lowest index wins and
        // only it is consumed.
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->Signalled()) {
                objects[i]->Consume();
                unregister();
                return WAIT_OBJECT_0 + i;
            }
        }
        // A zero timeout only polls; it never registers or sleeps.
        if (milliseconds == 0 || (milliseconds != INFINITE && Clock::now() >= deadline)) {
            unregister();
            return WAIT_TIMEOUT;
        }
        if (!registered) {
            for (auto& object : objects)
                object->waiters.push_back(&waiter);
            registered = true;
        }
        // Every wakeup, spurious or not, leads back to the test loop; a timed wait that runs out
        // is caught by the deadline check.
        if (milliseconds == INFINITE)
            waiter.cv.wait(lock);
        else
            waiter.cv.wait_until(lock, deadline);
    }
}

struct ThreadStart {
    unsigned (*procedure)(void*);
    void* argument;
    std::shared_ptr<ThreadObject> object;
    DWORD id;
};

struct ProgramThreads {
    std::mutex mutex;
    std::map<pid_t, std::string> names;
};

// Never destroyed: threads may still end while the process exits.
ProgramThreads& Registry()
{
    static auto* registry = new ProgramThreads;
    return *registry;
}

// Takes the thread out of the registry when it ends, or before its handle
// is signalled.
struct RegisteredThread {
    pid_t id = 0;
    void Leave()
    {
        if (id == 0)
            return;
        std::lock_guard lock(Registry().mutex);
        Registry().names.erase(id);
        id = 0;
    }
    ~RegisteredThread() { Leave(); }
};
thread_local RegisteredThread t_registered;

void* ThreadMain(void* raw)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    t_threadId = start->id;
    ulvo::SetCurrentThreadName("ulvo-thread");
    start->procedure(start->argument);
    // The name leaves the registry before the handle is signalled, so a thread that waited for the
    // handle no longer sees it in ProgramThreadNames.
    t_registered.Leave();
    std::lock_guard lock(StateMutex());
    start->object->finished = true;
    WakeWaiters(*start->object);
    return nullptr;
}

} // namespace

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name) {
        // Named events are not supported and fail with ERROR_INVALID_PARAMETER.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Insert(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event)
{
    return SetEventState(event, true);
}

BOOL ResetEvent(HANDLE event)
{
    return SetEventState(event, false);
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name)
{
    // The count must start within 0 to maximum, and maximum must be positive.
    if (name || maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Insert(std::make_shared<SemaphoreObject>(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount)
{
    std::lock_guard lock(StateMutex());
    std::shared_ptr<KernelObject> holder;
    auto* object = LookupAs<SemaphoreObject>(semaphore, holder);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The sum is taken in long long so a large releaseCount cannot overflow LONG: count 3, maximum
    // 5, release 3 gives 6 and fails with nothing changed.
    if (static_cast<long long>(object->count) + releaseCount > object->maximum) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount)
        *previousCount = object->count;
    object->count += releaseCount;
    WakeWaiters(*object);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitAny(1, &handle, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles || waitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return WaitAny(count, handles, milliseconds);
}

BOOL CloseHandle(HANDLE handle)
{
    std::shared_ptr<KernelObject> released; // destroyed after the lock is left
    std::lock_guard lock(StateMutex());
    auto& objects = Table().objects;
    const auto it = objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Waits that already hold their own pointer keep the object until they return; only the handle
    // value disappears here.
    released = std::move(it->second);
    objects.erase(it);
    return TRUE;
}

std::uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*startAddress)(void*), void* argument,
                              unsigned initFlag, unsigned* threadId)
{
    if (!startAddress || initFlag != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        errno = EINVAL;
        return 0;
    }
    // compare_exchange_weak takes one pending failure at a time and, on a lost race, reloads
    // pending and retries, so concurrent calls never use more failures than were set.
    for (int pending = g_failThreadCreations.load(); pending > 0;) {
        if (g_failThreadCreations.compare_exchange_weak(pending, pending - 1)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            errno = EAGAIN;
            return 0;
        }
    }

    auto object = std::make_shared<ThreadObject>();
    auto start = std::make_unique<ThreadStart>(ThreadStart{startAddress, argument, object, NewThreadId()});
    const DWORD id = start->id;
    // The handle exists before the thread starts, so the thread may finish and signal it any time
    // after pthread_create.
    const HANDLE handle = Insert(object);

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        errno = EAGAIN;
        return 0;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0)
        pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, ThreadMain, start.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        errno = result;
        return 0;
    }
    // Released only after pthread_create succeeded, so on failure the unique_ptr still frees it.
    start.release(); // owned by the new thread
    if (threadId)
        *threadId = id;
    return reinterpret_cast<std::uintptr_t>(handle);
}

DWORD GetCurrentThreadId()
{
    // Threads not started by _beginthreadex, such as the main thread, get an id on their first
    // call.
    if (t_threadId == 0)
        t_threadId = NewThreadId();
    return t_threadId;
}

BOOL SwitchToThread()
{
    sched_yield();
    return TRUE;
}

void Sleep(DWORD milliseconds)
{
    // INFINITE never returns: the thread sleeps a day at a time forever.
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL
        + static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
    // Truncation to 32 bits makes the count wrap every 2^32 ms, about 49.7 days.
    return static_cast<DWORD>(ms);
}

// Set-up and teardown do nothing; locking works directly on the section's mutex member.
void InitializeCriticalSection(CRITICAL_SECTION*) {}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION*, DWORD)
{
    return TRUE;
}

void EnterCriticalSection(CRITICAL_SECTION* section)
{
    section->mutex.lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    section->mutex.unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION*) {}

namespace ulvo {

void SetCurrentThreadName(const char* name)
{
    char shortName[16] = {};
    // Copies at most 15 characters and keeps the final NUL, the pthread name limit:
    // 'ulvo-thread-worker-1' becomes 'ulvo-thread-wor'.
    std::strncpy(shortName, name, sizeof shortName - 1);
    if (const int result = pthread_setname_np(pthread_self(), shortName); result != 0)
        ULVO_TRACE("SetCurrentThreadName(%s): error %d\n", shortName, result);
    const pid_t id = ::gettid();
    std::lock_guard lock(Registry().mutex);
    // Keyed by kernel thread id, so naming the same thread again replaces its entry; t_registered
    // removes it when the thread ends.
    Registry().names[id] = shortName;
    t_registered.id = id;
}

std::vector<std::string> ProgramThreadNames()
{
    std::vector<std::string> names;
    {
        std::lock_guard lock(Registry().mutex);
        for (const auto& [id, name] : Registry().names)
            names.push_back(name);
    }
    // Sorted by name so the order does not depend on thread ids; equal names appear once per
    // thread.
    std::sort(names.begin(), names.end());
    return names;
}

void FailNextThreadCreations(int count)
{
    // Replaces any failures still pending rather than adding to them.
    g_failThreadCreations.store(count);
}

} // namespace ulvo
