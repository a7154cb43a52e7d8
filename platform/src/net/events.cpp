// Socket events: kernel events that the sockets layer signals when a selected socket becomes
// readable or writable. One watch thread per process waits on every selected socket at once (an
// epoll set whose entries fire once) and records what it sees, as the platform's network event
// record does; a receive or a blocked send arms the socket's entry again.
#include "platform/net.h"

#include "net_internal.h"
#include "posix_bridge.h"

#include <chrono>
#include <thread>
#include <vector>

namespace posix = platform::detail::posix;

namespace platform::detail {

namespace {

constexpr LONG selectable_events = FD_READ | FD_WRITE;

struct watch_state {
    std::once_flag started;
    int fd = -1;  // the epoll set, or -errno when it could not be made
};

// Never destroyed: the watch thread runs until the process ends.
watch_state& watch()
{
    static watch_state* w = new watch_state;
    return *w;
}

std::shared_ptr<socket_entry> find_entry(SOCKET s)
{
    auto& t = table();
    std::lock_guard guard(t.lock);
    return s <= 0xFFFFFFFFu ? t.entries.find(static_cast<uint32_t>(s)) : nullptr;
}

// With entry.select_lock held: hands the armed kinds to the watch (nothing when none is armed).
int arm_locked(socket_entry& entry)
{
    if (entry.selected == 0 || (!entry.read_armed && !entry.write_armed))
        return 0;
    return posix::watch_arm(watch().fd, entry.fd, entry.handle, entry.read_armed, entry.write_armed);
}

void record(const posix::watch_event& e)
{
    const auto entry = find_entry(static_cast<SOCKET>(e.key));
    if (!entry)
        return;  // closed after it fired
    std::lock_guard guard(entry->select_lock);
    LONG seen = 0;
    if (e.readable && entry->read_armed && (entry->selected & FD_READ) != 0) {
        seen |= FD_READ;
        entry->read_armed = false;
    }
    if (e.writable && entry->write_armed && (entry->selected & FD_WRITE) != 0) {
        seen |= FD_WRITE;
        entry->write_armed = false;
    }
    // The entry fired once for all its kinds; the kind not seen keeps waiting.
    arm_locked(*entry);
    if (seen == 0)
        return;
    entry->recorded |= seen;
    SetEvent(entry->select_event);
}

void run_watch(int fd)
{
    std::vector<posix::watch_event> events;
    for (;;) {
        if (posix::watch_wait(fd, events) < 0) {
            // Not expected on a set that is never closed; no busy loop if it happens.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        for (const auto& e : events)
            record(e);
    }
}

// The watch's epoll set, made with its thread on first use; -errno when it cannot be made.
int watch_fd()
{
    watch_state& w = watch();
    std::call_once(w.started, [&w] {
        w.fd = posix::watch_open();
        if (w.fd >= 0)
            std::thread(run_watch, w.fd).detach();
    });
    return w.fd;
}

}  // namespace

void rearm_read(socket_entry& entry)
{
    std::lock_guard guard(entry.select_lock);
    if ((entry.selected & FD_READ) == 0 || entry.read_armed)
        return;
    entry.read_armed = true;
    arm_locked(entry);
}

void rearm_write(socket_entry& entry)
{
    std::lock_guard guard(entry.select_lock);
    if ((entry.selected & FD_WRITE) == 0 || entry.write_armed)
        return;
    entry.write_armed = true;
    arm_locked(entry);
}

void end_selection(socket_entry& entry)
{
    std::lock_guard guard(entry.select_lock);
    if (entry.selected == 0)
        return;
    entry.selected = 0;
    entry.select_event = nullptr;
    entry.read_armed = entry.write_armed = false;
    posix::watch_remove(watch().fd, entry.fd);
}

}  // namespace platform::detail

using namespace platform::detail;

WSAEVENT WSACreateEvent()
{
    if (!started()) {
        set_error(WSANOTINITIALISED);
        return WSA_INVALID_EVENT;
    }
    const HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (h == nullptr)
        set_error(WSA_NOT_ENOUGH_MEMORY);
    return h;
}

BOOL WSACloseEvent(WSAEVENT hEvent) { return CloseHandle(hEvent); }

BOOL WSASetEvent(WSAEVENT hEvent) { return SetEvent(hEvent); }

BOOL WSAResetEvent(WSAEVENT hEvent) { return ResetEvent(hEvent); }

int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents)
{
    const auto entry = lookup(s);
    if (!entry)
        return SOCKET_ERROR;
    if ((lNetworkEvents & ~selectable_events) != 0 || (lNetworkEvents != 0 && hEventObject == nullptr))
        return fail(WSAEINVAL);
    if (lNetworkEvents == 0) {
        end_selection(*entry);
        std::lock_guard guard(entry->select_lock);
        entry->recorded = 0;
        return 0;
    }
    if (const int fd = watch_fd(); fd < 0)
        return fail_errno(fd);
    if (const int r = posix::set_nonblocking(entry->fd, true); r < 0)
        return fail_errno(r);
    entry->nonblocking = true;
    std::lock_guard guard(entry->select_lock);
    entry->select_event = hEventObject;
    entry->selected = lNetworkEvents;
    entry->recorded = 0;
    entry->read_armed = (lNetworkEvents & FD_READ) != 0;
    entry->write_armed = (lNetworkEvents & FD_WRITE) != 0;
    if (const int r = arm_locked(*entry); r < 0) {
        entry->selected = 0;
        entry->select_event = nullptr;
        return fail_errno(r);
    }
    return 0;
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents)
{
    const auto entry = lookup(s);
    if (!entry)
        return SOCKET_ERROR;
    if (lpNetworkEvents == nullptr)
        return fail(WSAEFAULT);
    std::lock_guard guard(entry->select_lock);
    if (hEventObject != nullptr && !ResetEvent(hEventObject))
        return fail(WSAEINVAL);
    *lpNetworkEvents = WSANETWORKEVENTS{};
    lpNetworkEvents->lNetworkEvents = entry->recorded;
    entry->recorded = 0;
    return 0;
}

DWORD WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll, DWORD dwTimeout,
                               BOOL fAlertable)
{
    if (!started()) {
        set_error(WSANOTINITIALISED);
        return WSA_WAIT_FAILED;
    }
    return WaitForMultipleObjectsEx(cEvents, lphEvents, fWaitAll, dwTimeout, fAlertable);
}
