// Internals shared by the sockets layer's files: the socket table and its entries, the last-error
// helpers, and the hooks through which the socket calls keep socket events up to date.
#pragma once

#include "platform/net.h"

#include "../kernel/handle_table.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform::detail {

// One open socket. The descriptor is closed when the last user lets go of the entry, so a call
// running in another thread never sees its descriptor reused under it.
struct socket_entry {
    explicit socket_entry(int descriptor);
    ~socket_entry();
    socket_entry(const socket_entry&) = delete;
    socket_entry& operator=(const socket_entry&) = delete;

    const int fd;
    SOCKET handle = INVALID_SOCKET;
    std::atomic<bool> nonblocking{false};
    std::atomic<bool> bound{false};
    std::atomic<bool> closed{false};
    // As set: the kernel rounds time-outs to its tick.
    std::atomic<uint32_t> receive_timeout{0};
    std::atomic<uint32_t> send_timeout{0};

    // Socket events (events.cpp), guarded by select_lock.
    std::mutex select_lock;
    WSAEVENT select_event = nullptr;
    LONG selected = 0;         // FD_ bits asked for; 0: no selection
    LONG recorded = 0;         // bits seen since the last WSAEnumNetworkEvents
    bool read_armed = false;   // the next readiness is recorded
    bool write_armed = false;
};

struct socket_table {
    std::mutex lock;
    // Generation-tagged like kernel handles: a closed socket's value stays unknown.
    handle_table<socket_entry> entries{0x100};
    int startups = 0;
};

// Never destroyed: the event watch may still look sockets up while the process exits.
socket_table& table();
bool started();
void set_error(int code);
int fail(int code);
// errno as the platform reports it.
int wsa_from_errno(int e);
int fail_errno(long negative_errno);
// The entry of s, or null with the last error set (WSANOTINITIALISED, WSAENOTSOCK).
std::shared_ptr<socket_entry> lookup(SOCKET s);

// A receive re-enables the recording of FD_READ, a send that would block that of FD_WRITE, as
// on the platform; closing ends the selection.
void rearm_read(socket_entry& entry);
void rearm_write(socket_entry& entry);
void end_selection(socket_entry& entry);

}  // namespace platform::detail
