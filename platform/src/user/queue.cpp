// Thread message queues: posted, sent and thread messages, WM_QUIT, timers, MsgWaitForMultipleObjects
// and the pumped wait.
#include "user_internal.h"

#include <algorithm>

namespace platform::detail {

namespace {

// The platform's limit of posted messages waiting in one queue.
constexpr size_t posted_limit = 10000;
const HWND thread_messages_only = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// How many procedures this thread is running for sends from other threads. It is a count because
// such a procedure can itself wait in a send and answer another one meanwhile.
thread_local int t_in_send = 0;

// The functions a thread runs when it wakes for a timer are marked hot: the linker puts them side by
// side, so that the wake of an idle thread touches few code pages.

// A thread's queue lock, held.
using queue_guard = std::unique_lock<std::mutex>;

// Locks the calling thread's queue, making it on first use.
[[gnu::hot]] queue_guard open_queue(thread_info& self)
{
    queue_guard q(self.queue_lock);
    // post_to and send_message refuse a thread without this flag, so a thread can be reached only
    // after its first call that comes through here.
    self.has_queue = true;
    return q;
}

// What a look into the queue may take.
struct queue_filter {
    HWND hwnd = nullptr;
    UINT first = 0;
    UINT last = 0;
    UINT kinds = QS_ALLINPUT;    // QS_ bits of the kinds looked at
    bool window_only = false;    // leave thread messages (pumped waits)
};

// Only a filter naming a window looks at the window tree, and so needs the process-wide lock.
bool names_window(HWND filter) { return filter && filter != thread_messages_only; }

// The helpers below run with the queue lock of `t` held.

void update_post_bits(thread_info& t)
{
    // A pending WM_QUIT counts as posted input, so the bits stay until both the list and the quit
    // flag are clear.
    if (t.posted.empty() && !t.quit)
        t.wake_bits &= ~(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}

[[gnu::hot]] void update_timer_bits(thread_info& t)
{
    bool any = std::any_of(t.timers.begin(), t.timers.end(), [](const timer_entry& e) { return e.due; });
    if (!any)
        t.wake_bits &= ~QS_TIMER;
}

// wake_bits tells what is in the queue now, changed_bits what has arrived since the last look.
// Waits for new input test the second, so both must be set here for a thread to wake and then find
// its message.
void mark_input(thread_info& t, UINT bits)
{
    t.wake_bits |= bits;
    t.changed_bits |= bits;
    t.wake.notify();
}

// Marks the timers that have fallen due; each becomes due once until its WM_TIMER is taken.
[[gnu::hot]] void refresh_timers(thread_info& t, clock::time_point now)
{
    for (timer_entry& e : t.timers) {
        // A timer already due is skipped, so missed periods do not pile up: a 10 ms timer left
        // alone for 50 ms yields one WM_TIMER.
        if (!e.due && now >= e.next_due) {
            e.due = true;
            t.wake_bits |= QS_TIMER;
            t.changed_bits |= QS_TIMER;
        }
    }
}

// Timers already due are left out. Their time has passed, so a wait bounded by it would return at
// once, over and over, while the caller's filter refuses WM_TIMER.
[[gnu::hot]] std::optional<clock::time_point> next_timer(const thread_info& t)
{
    std::optional<clock::time_point> best;
    for (const timer_entry& e : t.timers)
        if (!e.due && (!best || e.next_due < *best))
            best = e.next_due;
    return best;
}

bool in_range(UINT message, const queue_filter& f)
{
    if (f.first == 0 && f.last == 0)
        return true;
    // WM_QUIT passes whatever the range is, so a loop that filters by message can still be ended.
    return message == WM_QUIT || (message >= f.first && message <= f.last);
}

// `held` is the process-wide lock, held whenever the filter names a window.
bool hwnd_matches(std::unique_lock<std::mutex>* held, HWND msg_hwnd, const queue_filter& f)
{
    if (f.window_only && !msg_hwnd)
        return false;
    if (!f.hwnd)
        return true;
    if (f.hwnd == thread_messages_only)
        return msg_hwnd == nullptr;
    return msg_hwnd && is_self_or_descendant(*held, f.hwnd, msg_hwnd);
}

// Answers one message sent to this thread: calls the procedure without the locks, then wakes the
// sender.
void handle_one_sent(queue_guard& q, std::unique_lock<std::mutex>* held, thread_info& self)
{
    // Taken off the list before the call, so that the procedure, if it looks into the queue
    // itself, does not answer the same message twice.
    std::shared_ptr<sent_message> sm = std::move(self.sent.front());
    self.sent.pop_front();
    if (self.sent.empty())
        self.wake_bits &= ~QS_SENDMESSAGE;
    // The procedure may send, post or peek, which takes these locks again, and they are not
    // recursive. The queue can change meanwhile, so callers must not keep iterators across this
    // call.
    q.unlock();
    if (held)
        held->unlock();
    ++t_in_send;
    LRESULT r = call_window(sm->hwnd, sm->message, sm->wparam, sm->lparam);
    --t_in_send;
    // The process-wide lock comes first, then the queue lock, as in post_message and send_message.
    // The reverse order could deadlock with them.
    if (held)
        held->lock();
    q.lock();
    // Written under this thread's queue lock, the same one under which send_message reads these
    // fields. `answered` tells a real reply from the 0 that queue_thread_ended gives out. The
    // sender is null once its wait has timed out, and then nobody is woken.
    sm->result = r;
    sm->done = true;
    sm->answered = true;
    if (sm->sender)
        sm->sender->wake.notify();
}

// PeekMessage's look into the queue, with the queue lock held (and the process-wide lock when the
// filter names a window); both are let go while sent messages are handled.
[[gnu::hot]] bool peek_queue(queue_guard& q, std::unique_lock<std::mutex>* held, thread_info& self, MSG* out, const queue_filter& f,
                bool remove)
{
    for (;;) {
        // A look counts as having seen the input so far, so a later wait on changed_bits ends only
        // for what arrives next.
        self.changed_bits = 0;
        // Sent messages go first, whatever the window and range filters say. The search starts
        // again after each one, because its procedure ran without the locks and may have changed
        // the queue.
        if ((f.kinds & QS_SENDMESSAGE) && !self.sent.empty()) {
            handle_one_sent(q, held, self);
            continue;
        }
        const auto now = clock::now();
        refresh_timers(self, now);
        if (f.kinds & QS_POSTMESSAGE) {
            for (auto it = self.posted.begin(); it != self.posted.end(); ++it) {
                if (in_range(it->message, f) && hwnd_matches(held, it->hwnd, f)) {
                    *out = *it;
                    if (remove) {
                        self.posted.erase(it);
                        update_post_bits(self);
                    }
                    return true;
                }
            }
            // WM_QUIT is made from the flag only when no posted message matches, so what was
            // posted before PostQuitMessage is still delivered. It belongs to the thread: a filter
            // naming a window or a pumped wait does not take it, while a message range does not
            // hold it back.
            if (self.quit && !f.window_only && (!f.hwnd || f.hwnd == thread_messages_only)) {
                *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(self.quit_code), 0, GetTickCount(), {}};
                if (remove) {
                    self.quit = false;
                    update_post_bits(self);
                }
                return true;
            }
        }
        // Timers come last, so a busy queue delays them. WM_TIMER is built here from the entry and
        // is not stored in the posted list.
        if (f.kinds & QS_TIMER) {
            for (timer_entry& e : self.timers) {
                if (e.due && in_range(WM_TIMER, f) && hwnd_matches(held, e.hwnd, f)) {
                    *out = MSG{e.hwnd, WM_TIMER, e.id, reinterpret_cast<LPARAM>(e.proc), GetTickCount(), {}};
                    if (remove) {
                        e.due = false;
                        // The next period counts from now and not from the missed time: a 100 ms
                        // timer due at 0 but taken at 30 falls due next at 130.
                        e.next_due = now + std::chrono::milliseconds(e.interval);
                        update_timer_bits(self);
                    }
                    return true;
                }
            }
        }
        return false;
    }
}

// Validates a window filter: NULL, -1, or a window of this thread.
bool filter_valid(std::unique_lock<std::mutex>& lk, thread_info& self, HWND hwnd)
{
    if (!names_window(hwnd))
        return true;
    auto w = find_window(lk, hwnd);
    if (!w || w->thread.get() != &self) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

// Posts to `t`'s queue; takes its queue lock.
BOOL post_to(thread_info& t, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    queue_guard q(t.queue_lock);
    // `ended` is set before has_queue is cleared, so posts already fail while the thread's windows
    // are being discarded.
    if (!t.has_queue || t.ended) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    if (t.posted.size() >= posted_limit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    t.posted.push_back(MSG{hwnd, message, wparam, lparam, GetTickCount(), {}});
    mark_input(t, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
    return TRUE;
}

BOOL post_message(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (!hWnd)
        return post_to(current_thread(), nullptr, Msg, wParam, lParam);
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return post_to(*w->thread, hWnd, Msg, wParam, lParam);
}

BOOL post_thread_message(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    std::unique_lock lk(global().lock);
    auto it = global().threads.find(idThread);
    if (it == global().threads.end()) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return post_to(*it->second, nullptr, Msg, wParam, lParam);
}

// SendMessage; `timeout` bounds the wait for another thread (nullopt: none). `ok` is false when
// the message could not be delivered or timed out.
LRESULT send_message(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, std::optional<DWORD> timeout, bool& ok)
{
    ok = false;
    std::shared_ptr<thread_info> self = current_thread_ptr();
    std::shared_ptr<thread_info> target;
    auto sm = std::make_shared<sent_message>();
    sm->hwnd = hWnd;
    sm->message = Msg;
    sm->wparam = wParam;
    sm->lparam = lParam;
    sm->sender = self;
    {
        std::unique_lock lk(global().lock);
        auto w = find_window(lk, hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // For a window of the calling thread the procedure is called directly, ahead of anything
        // queued and with no time limit. The lock goes first, since the procedure may come back
        // for it.
        if (w->thread == self) {
            lk.unlock();
            ok = true;
            return call_window(hWnd, Msg, wParam, lParam);
        }
        target = w->thread;
        open_queue(*self);  // a sender can be sent to meanwhile
        queue_guard q(target->queue_lock);
        if (target->ended || !target->has_queue) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        target->sent.push_back(sm);
        mark_input(*target, QS_SENDMESSAGE);
    }

    const auto deadline = timeout ? deadline_after(*timeout) : std::nullopt;
    for (;;) {
        // Taken before the checks below, so that a notify arriving between them and the wait is
        // not missed.
        const uint32_t seen = self->wake.mark();
        {
            queue_guard q(target->queue_lock);
            if (sm->done) {
                ok = sm->answered;
                return sm->result;
            }
            if (deadline && clock::now() >= *deadline) {
                // If the target has not started on the message, it is withdrawn here. If its
                // procedure is already running, the message is no longer in the list; clearing the
                // sender then keeps the late reply from waking this thread, and its result is
                // dropped.
                auto it = std::find(target->sent.begin(), target->sent.end(), sm);
                if (it != target->sent.end())
                    target->sent.erase(it);
                if (target->sent.empty())
                    target->wake_bits &= ~QS_SENDMESSAGE;
                sm->sender.reset();
                SetLastError(ERROR_TIMEOUT);
                return 0;
            }
        }
        {
            queue_guard q(self->queue_lock);
            // The thread answers sends to itself while it waits; otherwise two threads sending to
            // each other would both wait for ever. Posted messages stay queued.
            if (!self->sent.empty()) {
                handle_one_sent(q, nullptr, *self);
                continue;
            }
        }
        self->wake.wait(seen, deadline);
    }
}

}  // namespace

thread_info& ensure_queue()
{
    thread_info& self = current_thread();
    open_queue(self);
    return self;
}

// Drops the posted messages and timers of one window and brings the wake bits into line. Messages
// sent to it stay in the list, so that handle_one_sent still releases their senders. The unnamed
// parameter shows that the caller holds the process-wide lock, which must be taken before the
// queue lock.
void forget_window_locked(std::unique_lock<std::mutex>& /*held*/, thread_info& t, HWND hwnd)
{
    queue_guard q(t.queue_lock);
    std::erase_if(t.posted, [&](const MSG& m) { return m.hwnd == hwnd; });
    update_post_bits(t);
    std::erase_if(t.timers, [&](const timer_entry& e) { return e.hwnd == hwnd; });
    update_timer_bits(t);
}

void queue_thread_ended(std::unique_lock<std::mutex>& lk, thread_info& info)
{
    {
        // Nothing is posted or sent to the thread from here on.
        queue_guard q(info.queue_lock);
        info.ended = true;
    }
    std::vector<std::shared_ptr<window>> mine;
    // Collected first and discarded after the loop, so that nothing done to a window can disturb
    // the walk over the handle table.
    global().handles.for_each([&](uint32_t, const std::shared_ptr<object>& obj) {
        if (obj->kind == object_kind::window) {
            auto w = std::static_pointer_cast<window>(obj);
            if (w->thread.get() == &info)
                mine.push_back(std::move(w));
        }
    });
    for (auto& w : mine)
        discard_window_locked(lk, *w);
    queue_guard q(info.queue_lock);
    // Senders still waiting get 0 at once.
    for (auto& sm : info.sent) {
        // `answered` stays false, so send_message reports a failure and SendMessageTimeoutW
        // returns 0, not a reply of 0.
        sm->result = 0;
        sm->done = true;
        if (sm->sender)
            sm->sender->wake.notify();
    }
    info.sent.clear();
    info.posted.clear();
    info.timers.clear();
    info.quit = false;
    info.has_queue = false;
    info.wake_bits = info.changed_bits = 0;
}

}  // namespace platform::detail

using namespace platform::detail;

// ---------------------------------------------------------------------------------------------
// Posting and sending
// ---------------------------------------------------------------------------------------------
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) { return post_message(hWnd, Msg, wParam, lParam); }
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) { return post_message(hWnd, Msg, wParam, lParam); }

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return post_thread_message(idThread, Msg, wParam, lParam);
}
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return post_thread_message(idThread, Msg, wParam, lParam);
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    bool ok = false;
    return send_message(hWnd, Msg, wParam, lParam, std::nullopt, ok);
}
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    bool ok = false;
    return send_message(hWnd, Msg, wParam, lParam, std::nullopt, ok);
}

// The return value tells only whether the message was answered. The procedure's own result goes to
// lpdwResult, which is left untouched on failure. The time limit bounds the wait for another
// thread; it does not cut short a procedure that runs on the calling one.
LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT, UINT uTimeout,
                            PDWORD_PTR lpdwResult)
{
    bool ok = false;
    LRESULT r = send_message(hWnd, Msg, wParam, lParam, uTimeout, ok);
    if (!ok)
        return 0;
    if (lpdwResult)
        *lpdwResult = static_cast<DWORD_PTR>(r);
    return 1;
}
LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult)
{
    return SendMessageTimeoutA(hWnd, Msg, wParam, lParam, fuFlags, uTimeout, lpdwResult);
}

BOOL InSendMessage() { return t_in_send > 0 ? TRUE : FALSE; }

// ---------------------------------------------------------------------------------------------
// Taking messages
// ---------------------------------------------------------------------------------------------
namespace {

BOOL peek_message(LPMSG lpMsg, HWND hWnd, UINT first, UINT last, UINT remove)
{
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    thread_info& self = current_thread();
    std::unique_lock<std::mutex> held;
    if (names_window(hWnd)) {
        held = std::unique_lock(global().lock);
        if (!filter_valid(held, self, hWnd))
            return FALSE;
    }
    queue_guard q = open_queue(self);
    // The high word of the flags picks the kinds of input to look at, and 0 there means all of
    // them: (QS_TIMER << 16) | PM_REMOVE takes timers and leaves posted and sent messages alone.
    const queue_filter f{hWnd, first, last, (remove >> 16) ? (remove >> 16) : QS_ALLINPUT, false};
    return peek_queue(q, held ? &held : nullptr, self, lpMsg, f, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// The thread's own loop takes its messages and timers under its queue lock alone, unless the
// filter names a window.
[[gnu::hot]] BOOL get_message(LPMSG lpMsg, HWND hWnd, UINT first, UINT last)
{
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // An error is -1, apart from the 0 for WM_QUIT, so a loop that tests only for nonzero
        // would carry on after it.
        return -1;
    }
    thread_info& self = current_thread();
    const queue_filter f{hWnd, first, last, QS_ALLINPUT, false};
    for (;;) {
        const uint32_t seen = self.wake.mark();
        std::unique_lock<std::mutex> held;
        if (names_window(hWnd)) {
            held = std::unique_lock(global().lock);
            if (!filter_valid(held, self, hWnd))
                return -1;
        }
        queue_guard q = open_queue(self);
        if (peek_queue(q, held ? &held : nullptr, self, lpMsg, f, true))
            return lpMsg->message == WM_QUIT ? 0 : 1;
        // The filter may have been removed meanwhile (its window destroyed by a sent message).
        if (held && !filter_valid(held, self, hWnd))
            return -1;
        const auto until = next_timer(self);
        // Both locks are let go before the wait, because another thread needs them to deliver the
        // message that ends it.
        q.unlock();
        if (held)
            held.unlock();
        self.wake.wait(seen, until);
    }
}

}  // namespace

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    return peek_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
}
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    return peek_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
}
[[gnu::hot]] BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    return get_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax);
}
[[gnu::hot]] BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    return get_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax);
}

BOOL WaitMessage()
{
    // MWMO_INPUTAVAILABLE is not passed, so a message that an earlier peek saw and left in the
    // queue does not end this wait.
    return MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0) == WAIT_FAILED ? FALSE : TRUE;
}

// Sets a flag and queues nothing, so the limit on posted messages does not apply. A second call
// before WM_QUIT is taken only replaces the exit code.
void PostQuitMessage(int nExitCode)
{
    thread_info& self = current_thread();
    queue_guard q = open_queue(self);
    self.quit = true;
    self.quit_code = nExitCode;
    mark_input(self, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}

BOOL TranslateMessage(const MSG* lpMsg)
{
    if (!lpMsg || lpMsg->message != WM_KEYDOWN)
        return FALSE;
    const int vk = static_cast<int>(lpMsg->wParam);
    // GetKeyState puts the down state in the top bit of a SHORT, so a negative value means that
    // the key is down.
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool control = GetKeyState(VK_CONTROL) < 0;
    // Key 'C' (0x43) gives 0x63 ('c') alone, 0x43 with shift and 0x43 - 0x41 + 1 = 3 with control.
    // If this stays 0, the key makes no character and nothing is posted.
    WPARAM ch = 0;
    if (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE)
        ch = static_cast<WPARAM>(vk);
    else if (vk >= '0' && vk <= '9' && !control)
        ch = static_cast<WPARAM>(vk);
    else if (vk >= 'A' && vk <= 'Z')
        ch = control ? static_cast<WPARAM>(vk - 'A' + 1) : static_cast<WPARAM>(shift ? vk : vk - 'A' + 'a');
    if (!ch)
        return FALSE;
    return PostMessageW(lpMsg->hwnd, WM_CHAR, ch, lpMsg->lParam);
}

namespace {

[[gnu::hot]] LRESULT dispatch_message(const MSG* lpMsg)
{
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    thread_info& self = current_thread();
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        // Only the procedure of a live timer of this thread is called, never an address a poster chose.
        TIMERPROC proc = nullptr;
        {
            queue_guard q(self.queue_lock);
            for (const timer_entry& e : self.timers)
                if (e.id == lpMsg->wParam && e.hwnd == lpMsg->hwnd && reinterpret_cast<LPARAM>(e.proc) == lpMsg->lParam)
                    proc = e.proc;
        }
        // A timer killed after its WM_TIMER was taken is no longer found, and the message is
        // dropped. The call below comes after the queue lock is let go, since the procedure may
        // set or kill timers, which needs that lock.
        if (!proc)
            return 0;
        proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
        return 0;
    }
    if (!lpMsg->hwnd)
        return 0;
    {
        std::unique_lock lk(global().lock);
        auto w = find_window(lk, lpMsg->hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->thread.get() != &self) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    return call_window(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

}  // namespace

[[gnu::hot]] LRESULT DispatchMessageA(const MSG* lpMsg) { return dispatch_message(lpMsg); }
[[gnu::hot]] LRESULT DispatchMessageW(const MSG* lpMsg) { return dispatch_message(lpMsg); }

DWORD GetQueueStatus(UINT flags)
{
    thread_info& self = current_thread();
    queue_guard q = open_queue(self);
    refresh_timers(self, clock::now());
    // The low word holds what has arrived since the last look, the high word what is there now.
    // Only the changed bits asked for are cleared below, so the other kinds remain to be reported.
    DWORD status = MAKELONG(static_cast<WORD>(self.changed_bits & flags), static_cast<WORD>(self.wake_bits & flags));
    self.changed_bits &= ~flags;
    return status;
}

// ---------------------------------------------------------------------------------------------
// Waits
// ---------------------------------------------------------------------------------------------
DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags)
{
    // One handle fewer than the limit, because the index after the last handle stands for input:
    // with 2 handles, 0 and 1 are the handles and 2 is input.
    if (nCount >= MAXIMUM_WAIT_OBJECTS || (nCount > 0 && !pHandles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    thread_info& self = ensure_queue();
    std::unique_lock lk(global().lock);
    std::vector<std::shared_ptr<waitable>> objects;
    if (!resolve_waitables(lk, nCount, pHandles, objects))
        return WAIT_FAILED;
    // With this flag, input that was seen before and left in the queue also ends the wait; without
    // it only changed_bits does.
    const bool any_input = (dwFlags & MWMO_INPUTAVAILABLE) != 0;
    const bool all = (dwFlags & MWMO_WAITALL) != 0 && nCount > 0;
    auto input = [&] {
        queue_guard q(self.queue_lock);
        // A timer that falls due sets no bit by itself, so the timers are checked against the
        // clock before the bits are read.
        refresh_timers(self, clock::now());
        return ((any_input ? self.wake_bits : self.changed_bits) & dwWakeMask) != 0;
    };
    auto timer_due = [&]() -> std::optional<clock::time_point> {
        // Nothing notifies the thread when a timer falls due, so the wait needs the time at which
        // to look again. Without QS_TIMER in the mask a timer cannot end the wait and gives no
        // wake time.
        if (!(dwWakeMask & QS_TIMER))
            return std::nullopt;
        queue_guard q(self.queue_lock);
        return next_timer(self);
    };
    const wait_ready ready(input);
    const wait_wake_time wake_time(timer_due);
    DWORD r = wait_locked(lk, self, objects, all, deadline_after(dwMilliseconds), &ready, &wake_time);
    if (r == WAIT_TIMEOUT)
        return WAIT_TIMEOUT;
    return WAIT_OBJECT_0 + r;
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask)
{
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

// ---------------------------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------------------------
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    thread_info& self = current_thread();
    const DWORD interval = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    if (hWnd) {
        // Only this thread destroys its windows, so the answer holds after the lock.
        std::unique_lock lk(global().lock);
        auto w = find_window(lk, hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->thread.get() != &self) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    queue_guard q = open_queue(self);
    const auto due = clock::now() + std::chrono::milliseconds(interval);
    auto existing = std::find_if(self.timers.begin(), self.timers.end(), [&](const timer_entry& e) {
        // Window and id together name a timer. A null window with id 0 matches nothing, so such a
        // call makes a new timer, with an id chosen below.
        return e.hwnd == hWnd && e.id == nIDEvent && (hWnd || nIDEvent != 0);
    });
    if (existing != self.timers.end()) {
        existing->interval = interval;
        existing->proc = lpTimerFunc;
        existing->next_due = due;
        // Setting a timer again withdraws a WM_TIMER that was due but not taken, so the full new
        // interval passes first.
        existing->due = false;
        update_timer_bits(self);
        self.wake.notify();
        return hWnd && nIDEvent == 0 ? 1 : nIDEvent;
    }
    timer_entry e;
    e.hwnd = hWnd;
    if (hWnd) {
        e.id = nIDEvent;
    } else {
        // The counter serves the whole process. It can wrap round to 0, which is skipped because
        // SetTimer returns 0 for failure.
        do
            e.id = global().next_timer_id.fetch_add(1);
        while (e.id == 0);
    }
    e.interval = interval;
    e.proc = lpTimerFunc;
    e.next_due = due;
    self.timers.push_back(e);
    // A thread blocked in a wait must learn the earlier wake time.
    self.wake.notify();
    // A window's timer may have id 0, but a result of 0 means failure, so 1 is returned while the
    // entry keeps id 0.
    return hWnd && e.id == 0 ? 1 : e.id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    thread_info& self = current_thread();
    {
        queue_guard q(self.queue_lock);
        auto it = std::find_if(self.timers.begin(), self.timers.end(),
                               [&](const timer_entry& e) { return e.hwnd == hWnd && e.id == uIDEvent; });
        if (it != self.timers.end()) {
            self.timers.erase(it);
            update_timer_bits(self);
            return TRUE;
        }
    }
    // The window is looked up only to choose the error code, and after the queue lock is let go,
    // which keeps the order of the two locks.
    std::unique_lock lk(global().lock);
    SetLastError(hWnd && !find_window(lk, hWnd) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Pumped waits
// ---------------------------------------------------------------------------------------------
namespace {

// Looks at a handle without taking its signal (an auto-reset event stays set for the caller's wait).
bool is_signalled(HANDLE h)
{
    std::unique_lock lk(global().lock);
    std::vector<std::shared_ptr<waitable>> objects;
    return resolve_waitables(lk, 1, &h, objects) && objects[0]->signalled;
}

}  // namespace

// Takes one message or timer that belongs to a window, and answers sent messages on the way.
// Thread messages, timers without a window and the pending quit flag stay for the thread's own
// loop, so a pump inside a wait does not swallow the request to quit.
bool platform::peek_window_message(MSG& msg)
{
    thread_info& self = current_thread();
    queue_guard q = open_queue(self);
    const queue_filter f{nullptr, 0, 0, QS_ALLINPUT, true};
    return peek_queue(q, nullptr, self, &msg, f, true);
}

size_t platform::dispatch_window_messages(HANDLE stop)
{
    size_t count = 0;
    MSG msg;
    while (peek_window_message(msg)) {
        TranslateMessage(&msg);
        if (IsWindowUnicode(msg.hwnd))
            DispatchMessageW(&msg);
        else
            DispatchMessageA(&msg);
        ++count;
        // Tested after each message and not before the first, so one waiting message is dispatched
        // even if `stop` is already set.
        if (stop && is_signalled(stop))
            break;
    }
    return count;
}

// Tests the handles, dispatches messages with a new test after each, and sleeps when there are
// none left. A signal therefore waits for at most one dispatch, even with a full queue. Input is
// dealt with in here, and its index is not passed on to the caller.
DWORD platform::wait_pumping_window_messages(DWORD count, const HANDLE* handles, DWORD milliseconds)
{
    if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const auto deadline = deadline_after(milliseconds);
    // A zero time limit makes this a test, but a successful one still resets an auto-reset event,
    // so its result must be returned and not asked for again.
    auto look = [&]() -> DWORD { return count ? WaitForMultipleObjects(count, handles, FALSE, 0) : WAIT_TIMEOUT; };
    for (;;) {
        DWORD r = look();
        if (r != WAIT_TIMEOUT)
            return r;
        MSG msg;
        while (peek_window_message(msg)) {
            TranslateMessage(&msg);
            if (IsWindowUnicode(msg.hwnd))
                DispatchMessageW(&msg);
            else
                DispatchMessageA(&msg);
            r = look();
            if (r != WAIT_TIMEOUT)
                return r;
        }
        DWORD remaining = INFINITE;
        if (deadline) {
            const auto now = clock::now();
            if (now >= *deadline)
                return WAIT_TIMEOUT;
            // The cast cuts off part of a millisecond, so 1 is added: 0.4 ms left gives 1, where 0
            // would make the loop spin. The cap below keeps a long wait from reading as INFINITE.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1;
            remaining = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        }
        // Wakes only for input that arrives from now on: thread messages left queued do not count.
        r = MsgWaitForMultipleObjectsEx(count, handles, remaining, QS_ALLINPUT, 0);
        if (r == WAIT_FAILED)
            return WAIT_FAILED;
        // A handle ended the wait, and an auto-reset event is already reset by it, so the result
        // must go out now. A value equal to `count` means input.
        if (r < WAIT_OBJECT_0 + count)
            return r;
        // Input or time-out: dispatch, then look at the handles and the clock again.
    }
}
