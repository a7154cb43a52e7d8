// Events, waits and critical sections.
#include "kernel_internal.h"

#include <algorithm>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::detail {

// Bumps the count before looking at m_sleeping, the reverse of the order in wait(), which stores
// the flag before the kernel compares the count. Whichever side runs first, the other sees it, so
// no wake-up is lost. The system call is skipped while the owner is awake.
[[gnu::hot]] void thread_waker::notify()
{
    // The futex word must change before the wake. A sleeper that was about to block with the old
    // value is then turned back by the kernel.
    m_count.fetch_add(1);
    if (m_sleeping.load())
        syscall(SYS_futex, &m_count, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps until the count differs from seen, until passes, or the kernel returns early. It does not
// say which of these happened, so the caller has to test its condition again.
[[gnu::hot]] void thread_waker::wait(uint32_t seen, std::optional<clock::time_point> until)
{
    // A notify() that reads m_sleeping before this store has already moved the count, and the
    // sleep below returns at once; one that reads it after makes the wake call.
    m_sleeping.store(true);
    timespec at{};
    if (until) {
        // steady_clock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET's absolute time-out.
        const auto since = until->time_since_epoch();
        // Splits the time into whole seconds and the rest, since tv_nsec must stay below one
        // second: 2.5 s becomes tv_sec 2 and tv_nsec 500000000.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    }
    // EINTR, EAGAIN (the count moved) and ETIMEDOUT all mean: look again.
    syscall(SYS_futex, &m_count, FUTEX_WAIT_BITSET_PRIVATE, seen, until ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    m_sleeping.store(false);
}

// Call with the global lock held, because wait_locked edits the waiters list under it. Every
// waiter is woken, not just one; each then tests its objects again under the lock.
void wake_waiters(waitable& w)
{
    for (thread_info* t : w.waiters)
        t->wake.notify();
}

// The flag is set before the wake so that a woken thread finds it. With an auto-reset object the
// first waiter to get the lock clears the flag, and the others find it clear and sleep again.
void signal(waitable& w)
{
    w.signalled = true;
    wake_waiters(w);
}

// Turns handles into owning pointers, so the objects outlive the wait even if a handle is closed
// meanwhile. Only events and threads can be waited on. One bad handle fails the whole call, and
// out may then hold the objects that came before it.
bool resolve_waitables(std::unique_lock<std::mutex>& lk, DWORD count, const HANDLE* handles,
                       std::vector<std::shared_ptr<waitable>>& out)
{
    out.clear();
    out.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<object> obj = fits_handle(handles[i]) ? find_handle(lk, value_of(handles[i])) : nullptr;
        if (!obj || (obj->kind != object_kind::event && obj->kind != object_kind::thread)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        out.push_back(std::static_pointer_cast<waitable>(std::move(obj)));
    }
    return true;
}

// Tests, then sleeps, then tests again, with lk held during each test. Without all it returns the
// index of the object that ended the wait, or n when ready did. With all it returns 0.
// WAIT_TIMEOUT means that the deadline passed first.
DWORD wait_locked(std::unique_lock<std::mutex>& lk, thread_info& self, std::span<const std::shared_ptr<waitable>> objects,
                  bool all, std::optional<clock::time_point> deadline, const wait_ready* ready,
                  const wait_wake_time* wake_time)
{
    const DWORD n = static_cast<DWORD>(objects.size());
    for (;;) {
        // Taken before the objects are tested. A notify() that arrives after this point makes the
        // count differ from seen, and the sleep below ends at once instead of missing it.
        const uint32_t seen = self.wake.mark();
        if (!all) {
            // The lowest signalled index wins, and only that object is consumed. If objects 1 and
            // 2 are both signalled, the call returns 1 and object 2 stays signalled. ready is
            // asked only when no object is signalled.
            for (DWORD i = 0; i < n; ++i) {
                waitable& w = *objects[i];
                if (w.signalled) {
                    if (w.auto_reset)
                        w.signalled = false;
                    return i;
                }
            }
            if (ready && (*ready)())
                return n;
        } else {
            // Nothing is reset until all objects are signalled together and ready, if given,
            // agrees. A partly met wait therefore takes no auto-reset signal away from other
            // threads.
            bool every = std::all_of(objects.begin(), objects.end(), [](const auto& w) { return w->signalled; });
            if (every && (!ready || (*ready)())) {
                for (const auto& w : objects)
                    if (w->auto_reset)
                        w->signalled = false;
                return 0;
            }
        }

        const auto now = clock::now();
        // Checked after the objects, so a deadline that has already passed still gets one full
        // test, and a signalled object beats the time-out.
        if (deadline && now >= *deadline)
            return WAIT_TIMEOUT;
        std::optional<clock::time_point> until = deadline;
        // An earlier wake_time only shortens this sleep. When it comes, the loop tests again and
        // does not report a time-out, as the deadline itself has not passed.
        if (wake_time) {
            if (auto t = (*wake_time)(); t && (!until || *t < *until))
                until = t;
        }

        // Registered only for the length of the sleep, as raw pointers. An object listed twice is
        // pushed twice, and the loop after the sleep takes out one entry for each push.
        for (const auto& w : objects)
            w->waiters.push_back(&self);
        self.wake.wait(lk, seen, until);
        for (const auto& w : objects) {
            auto it = std::find(w->waiters.begin(), w->waiters.end(), &self);
            if (it != w->waiters.end())
                w->waiters.erase(it);
        }
    }
}

namespace {

// Stricter than resolve_waitables: a thread handle can be waited on, but SetEvent and ResetEvent
// refuse it with ERROR_INVALID_HANDLE.
std::shared_ptr<event_object> find_event(std::unique_lock<std::mutex>& lk, HANDLE h)
{
    std::shared_ptr<object> obj = fits_handle(h) ? find_handle(lk, value_of(h)) : nullptr;
    if (!obj || obj->kind != object_kind::event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<event_object>(std::move(obj));
}

HANDLE create_event(BOOL manual, BOOL initial, bool named)
{
    if (named) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto ev = std::make_shared<event_object>();
    ev->auto_reset = !manual;
    ev->signalled = initial != FALSE;
    std::unique_lock lk(global().lock);
    uint32_t value = insert_handle(lk, std::move(ev));
    if (value == 0) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    return platform::handle_from_value(value);
}

// Common body of the four wait functions. wait_locked gets no ready callback, so its result is
// either WAIT_TIMEOUT or an index below nCount.
DWORD wait_for(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    thread_info& self = current_thread();
    std::unique_lock lk(global().lock);
    std::vector<std::shared_ptr<waitable>> objects;
    if (!resolve_waitables(lk, nCount, lpHandles, objects))
        return WAIT_FAILED;
    // Compares objects, not handle values, so two handles that lead to the same object also count
    // as a duplicate. A wait for any object accepts duplicates.
    if (bWaitAll) {
        for (DWORD i = 0; i < nCount; ++i)
            for (DWORD j = i + 1; j < nCount; ++j)
                if (objects[i] == objects[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    DWORD r = wait_locked(lk, self, objects, bWaitAll != FALSE, deadline_after(dwMilliseconds), nullptr, nullptr);
    return r == WAIT_TIMEOUT ? WAIT_TIMEOUT : WAIT_OBJECT_0 + r;
}

}  // namespace

}  // namespace platform::detail

using namespace platform::detail;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName)
{
    return create_event(bManualReset, bInitialState, lpName != nullptr);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    return create_event(bManualReset, bInitialState, lpName != nullptr);
}

BOOL SetEvent(HANDLE hEvent)
{
    std::unique_lock lk(global().lock);
    auto ev = find_event(lk, hEvent);
    if (!ev)
        return FALSE;
    signal(*ev);
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent)
{
    std::unique_lock lk(global().lock);
    auto ev = find_event(lk, hEvent);
    if (!ev)
        return FALSE;
    ev->signalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) { return wait_for(1, &hHandle, FALSE, dwMilliseconds); }

// The alertable flag has no effect here; the call is the same as WaitForSingleObject.
DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL)
{
    return wait_for(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    return wait_for(nCount, lpHandles, bWaitAll, dwMilliseconds);
}

DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds, BOOL)
{
    return wait_for(nCount, lpHandles, bWaitAll, dwMilliseconds);
}

// ---------------------------------------------------------------------------------------------
// Critical sections
// ---------------------------------------------------------------------------------------------
namespace {

// The mutex is built inside the caller's Reserved bytes, so a library whose recursive_mutex is
// larger must stop the build.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::Reserved));
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));

// Valid only between InitializeCriticalSection and DeleteCriticalSection. launder is needed
// because the mutex was created by placement new in storage declared with another type.
std::recursive_mutex& cs_lock(LPCRITICAL_SECTION cs)
{
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(cs->Reserved));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    ::new (static_cast<void*>(lpCriticalSection->Reserved)) std::recursive_mutex();
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD)
{
    InitializeCriticalSection(lpCriticalSection);
    return TRUE;
}

[[gnu::hot]] void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { cs_lock(lpCriticalSection).lock(); }

// Also succeeds when the calling thread already owns the section, as the mutex is recursive. Each
// success needs its own LeaveCriticalSection.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    return cs_lock(lpCriticalSection).try_lock() ? TRUE : FALSE;
}

[[gnu::hot]] void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { cs_lock(lpCriticalSection).unlock(); }

// Ends the mutex but frees no memory, since the storage belongs to the caller. No thread may own
// the section at this point.
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    cs_lock(lpCriticalSection).~recursive_mutex();
}
