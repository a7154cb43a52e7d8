// Internals shared by the kernel objects and the message queues: the handle table, the per-thread
// record and the one wait loop.
//
// One process-wide lock (state::lock) guards the handle table, every object's signal state and
// every window. Each thread's message queue has a lock of its own (thread_info::queue_lock), so
// that a thread taking its messages and timers never waits for the other threads of the process.
// Where both are needed the process-wide lock comes first; no thread holds two queue locks at once.
// Each thread sleeps on its own wake word (thread_waker); whoever changes what a thread may be
// waiting for (an object it waits on, its queue, a reply it waits for) wakes that thread. No lock
// is held while calling out (window procedures, timer procedures, thread procedures).
#pragma once

#include "platform/kernel.h"
#include "platform/user.h"

#include "handle_table.h"

#include <chrono>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <vector>

namespace platform::detail {

using clock = std::chrono::steady_clock;

enum class object_kind { event, thread, window };

struct thread_info;

// One thread's wake word. A condition variable would do, but every timed wake of one costs its
// own bookkeeping and a wake of the mutex's other waiters; a thread of the platform is the only
// one ever to sleep on its word, so a futex on a counter is enough: notify() bumps it (and makes
// the system call only while the owner sleeps). The owner reads the count with mark() before it
// looks at what it waits for, under whichever locks guard that, and sleeps with wait() unless the
// count moved since: a change made after the look is never missed, whatever lock it came under.
class thread_waker {
public:
    // After the change the owner may be waiting for.
    void notify();
    // The count, read before the owner looks at what it waits for.
    uint32_t mark() const { return m_count.load(); }
    // Sleeps until notify() (since `seen` was marked) or `until`. May wake early; callers look at
    // their condition again.
    void wait(uint32_t seen, std::optional<std::chrono::steady_clock::time_point> until);
    // The same, letting `lk` go for the sleep.
    void wait(std::unique_lock<std::mutex>& lk, uint32_t seen, std::optional<std::chrono::steady_clock::time_point> until)
    {
        lk.unlock();
        wait(seen, until);
        lk.lock();
    }

private:
    std::atomic<uint32_t> m_count{0};
    std::atomic<bool> m_sleeping{false};
};

// A callable passed down without being copied or allocated (the wait loop's conditions).
template <class Signature>
class function_ref;

template <class R, class... Args>
class function_ref<R(Args...)> {
public:
    // `f` must outlive the reference.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, function_ref>)
    explicit function_ref(F& f) noexcept
        : m_object(static_cast<const void*>(std::addressof(f))), m_call([](const void* o, Args... args) -> R {
              return (*static_cast<F*>(const_cast<void*>(o)))(std::forward<Args>(args)...);
          })
    {
    }
    R operator()(Args... args) const { return m_call(m_object, std::forward<Args>(args)...); }

private:
    const void* m_object;
    R (*m_call)(const void*, Args...);
};

// Anything a HANDLE or HWND names.
struct object {
    explicit object(object_kind k) : kind(k) {}
    virtual ~object() = default;
    object(const object&) = delete;
    object& operator=(const object&) = delete;
    const object_kind kind;
};

// An object that a thread can wait for.
struct waitable : object {
    using object::object;
    bool signalled = false;
    bool auto_reset = false;
    std::vector<thread_info*> waiters;  // threads blocked on this object just now
};

struct event_object : waitable {
    event_object() : waitable(object_kind::event) {}
};

struct thread_object : waitable {
    thread_object() : waitable(object_kind::thread) {}
    DWORD thread_id = 0;
    DWORD exit_code = STILL_ACTIVE;
};

// A SendMessage between threads, shared by the sender (who waits) and the receiver (who answers);
// its answer is guarded by the receiver's queue lock.
struct sent_message {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    LRESULT result = 0;
    bool done = false;
    bool answered = false;  // done by the receiver (not by the receiver's end)
    std::shared_ptr<thread_info> sender;
};

struct timer_entry {
    UINT_PTR id = 0;
    HWND hwnd = nullptr;
    DWORD interval = 0;
    TIMERPROC proc = nullptr;
    clock::time_point next_due;
    bool due = false;  // one WM_TIMER waits to be taken
};

// One thread of the process, made on its first use; its queue exists once has_queue is set.
struct thread_info {
    DWORD id = 0;
    thread_waker wake;

    // Guards the queue: everything from here to the timers, and the answer of each sent_message
    // while it is in `sent`.
    std::mutex queue_lock;
    bool has_queue = false;
    bool ended = false;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<sent_message>> sent;  // sent to this thread, not yet handled
    bool quit = false;
    int quit_code = 0;
    UINT wake_bits = 0;     // kinds of input in the queue
    UINT changed_bits = 0;  // kinds that arrived since the queue was last looked at
    std::vector<timer_entry> timers;

    // Set for threads made by CreateThread: signalled with exit_code when the thread has ended.
    std::shared_ptr<thread_object> handle_object;
    DWORD exit_code = 0;
};

struct state {
    std::mutex lock;
    handle_table<object> handles{0x1000};
    std::unordered_map<DWORD, std::shared_ptr<thread_info>> threads;
    DWORD next_thread_id = 0x100;
    std::atomic<UINT_PTR> next_timer_id{1};
};

// The process-wide state; never destroyed, so threads ending during exit still find it.
state& global();

// The calling thread's record (made on first use).
thread_info& current_thread();
std::shared_ptr<thread_info> current_thread_ptr();
// Makes the record of a thread about to be started (its id is known before it runs).
std::shared_ptr<thread_info> new_thread_info(std::unique_lock<std::mutex>& lk);
// The new thread adopts the record its creator made.
void adopt_thread_info(std::shared_ptr<thread_info> info);

// Enters `obj` in the handle table; the handle value, or 0 when every slot is live.
uint32_t insert_handle(std::unique_lock<std::mutex>& lk, std::shared_ptr<object> obj);
std::shared_ptr<object> find_handle(std::unique_lock<std::mutex>& lk, uint32_t value);
// Takes the object out; the caller releases it (after the lock, where its end may call out).
std::shared_ptr<object> erase_handle(std::unique_lock<std::mutex>& lk, uint32_t value);

inline uint32_t value_of(const void* h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
// Only values that fit in 32 bits name anything; a wider one is never a handle of ours.
inline bool fits_handle(const void* h) { return reinterpret_cast<uintptr_t>(h) <= 0xFFFFFFFFu; }

// Wakes every thread waiting on `w`.
void wake_waiters(waitable& w);
// Sets an object's state and wakes its waiters.
void signal(waitable& w);

// The one wait loop, with the process-wide lock held. Waits until one of `objects` (any) or all of
// them (`all`) are signalled, `ready()` answers true, or `deadline` passes; `wake_time()` may name
// an earlier moment at which to look again (a timer falling due). Both are called with the lock
// held and may take the thread's queue lock. Answers the index of the object taken,
// objects.size() when ready() answered true, or WAIT_TIMEOUT. For `all`, ready() must hold as
// well (MWMO_WAITALL).
using wait_ready = function_ref<bool()>;
using wait_wake_time = function_ref<std::optional<clock::time_point>()>;
DWORD wait_locked(std::unique_lock<std::mutex>& lk, thread_info& self, std::span<const std::shared_ptr<waitable>> objects,
                  bool all, std::optional<clock::time_point> deadline, const wait_ready* ready,
                  const wait_wake_time* wake_time);

// Resolves wait handles; false (last error ERROR_INVALID_HANDLE) when any is not a waitable object.
bool resolve_waitables(std::unique_lock<std::mutex>& lk, DWORD count, const HANDLE* handles,
                       std::vector<std::shared_ptr<waitable>>& out);

inline std::optional<clock::time_point> deadline_after(DWORD milliseconds)
{
    if (milliseconds == INFINITE)
        return std::nullopt;
    return clock::now() + std::chrono::milliseconds(milliseconds);
}

// Called with the lock held when a thread ends: drops its queue, windows and timers and answers
// the messages sent to it (user side).
void queue_thread_ended(std::unique_lock<std::mutex>& lk, thread_info& info);

}  // namespace platform::detail
