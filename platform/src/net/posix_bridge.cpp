// POSIX calls behind the sockets layer (see posix_bridge.h for why they live apart).
#include "posix_bridge.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform::detail::posix {

namespace {

// Wraps the Linux socket, poll, epoll and interface calls as functions that take plain integers
// and return -errno on failure, so callers need not read errno themselves. fail has to run
// directly after the failing call, since a later system call could overwrite errno. The other
// helpers turn the bridge's enumerators and network-order numbers into system names and
// structures. The watch functions form a cycle: watch_open makes the set, watch_arm enables a
// descriptor for one report, watch_wait delivers it, and the descriptor stays silent until it is
// armed again.
int fail() { return -errno; }

// Both numbers must already be in network order, as they are stored unchanged; a host-order port
// 80 would mean port 20480 on a little-endian machine.
sockaddr_in ipv4(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = port;
    sa.sin_addr.s_addr = address;
    return sa;
}

int bool_name(bool_option option) { return option == bool_option::broadcast ? SO_BROADCAST : SO_REUSEADDR; }
int time_name(time_option option) { return option == time_option::receive ? SO_RCVTIMEO : SO_SNDTIMEO; }
int int_name(int_option option)
{
    switch (option) {
    case int_option::receive_buffer: return SO_RCVBUF;
    case int_option::send_buffer: return SO_SNDBUF;
    case int_option::error: return SO_ERROR;
    case int_option::type: return SO_TYPE;
    }
    return -1;
}

}  // namespace

// SOCK_CLOEXEC keeps a program started by exec from inheriting the socket. Descriptor 0 is a valid
// result, so callers test for a negative value.
int open_socket(int type, int protocol)
{
    // The platform's SOCK_ and IPPROTO_ values are the same numbers as Linux's.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? fail() : fd;
}

void close_socket(int fd) { ::close(fd); }

void shut_down(int fd) { ::shutdown(fd, SHUT_RDWR); }

int bind_ipv4(int fd, uint32_t address, uint16_t port)
{
    const sockaddr_in sa = ipv4(address, port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0 ? fail() : 0;
}

int local_name(int fd, uint32_t* address, uint16_t* port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        return fail();
    *address = sa.sin_addr.s_addr;
    *port = sa.sin_port;
    return 0;
}

long send_to(int fd, const void* data, size_t size, uint32_t address, uint16_t port)
{
    const sockaddr_in sa = ipv4(address, port);
    // Without MSG_NOSIGNAL a send on a broken stream connection would raise SIGPIPE, which ends
    // the process by default.
    const ssize_t n = ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return n < 0 ? fail() : static_cast<long>(n);
}

// A 300-byte datagram read into 100 bytes returns 300, which lets the caller notice the cut. The
// sender's address and port are written on success only.
long receive_from(int fd, void* data, size_t size, bool peek, uint32_t* address, uint16_t* port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // MSG_TRUNC makes the kernel report the datagram's real length, so a cut is seen.
    const int flags = MSG_TRUNC | (peek ? MSG_PEEK : 0);
    const ssize_t n = ::recvfrom(fd, data, size, flags, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0)
        return fail();
    *address = sa.sin_addr.s_addr;
    *port = sa.sin_port;
    return static_cast<long>(n);
}

int set_nonblocking(int fd, bool on)
{
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and just
    // the one bit is changed.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return fail();
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) < 0 ? fail() : 0;
}

int set_bool(int fd, bool_option option, bool on)
{
    const int value = on ? 1 : 0;
    return ::setsockopt(fd, SOL_SOCKET, bool_name(option), &value, sizeof value) < 0 ? fail() : 0;
}

int get_bool(int fd, bool_option option, bool* on)
{
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, bool_name(option), &value, &len) < 0)
        return fail();
    *on = value != 0;
    return 0;
}

int set_timeout(int fd, time_option option, uint32_t milliseconds)
{
    // The kernel wants seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us. Zero in
    // both fields means no limit, so 0 ms waits without end.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, time_name(option), &tv, sizeof tv) < 0 ? fail() : 0;
}

int set_int(int fd, int_option option, int value)
{
    return ::setsockopt(fd, SOL_SOCKET, int_name(option), &value, sizeof value) < 0 ? fail() : 0;
}

int get_int(int fd, int_option option, int* value)
{
    socklen_t len = sizeof *value;
    return ::getsockopt(fd, SOL_SOCKET, int_name(option), value, &len) < 0 ? fail() : 0;
}

long next_datagram_size(int fd)
{
    char probe = 0;
    // One byte of room is enough, because MSG_TRUNC supplies the full length and MSG_PEEK leaves
    // the datagram queued. MSG_DONTWAIT keeps the query from blocking on a blocking socket. An
    // empty datagram gives 0 too, just like an empty queue.
    const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (n >= 0)
        return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : fail();
}

int poll_entries(std::vector<poll_entry>& entries, int timeout_ms)
{
    std::vector<pollfd> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = entries[i].fd;
        fds[i].events = static_cast<short>((entries[i].want_read ? POLLIN : 0) | (entries[i].want_write ? POLLOUT : 0));
    }
    int n;
    do {
        // An interrupted wait is restarted only when it has no limit. Restarting a finite one
        // would begin its full time again, so that case returns -EINTR.
        n = ::poll(fds.data(), fds.size(), timeout_ms);
    } while (n < 0 && errno == EINTR && timeout_ms < 0);
    if (n < 0)
        return fail();
    for (size_t i = 0; i < entries.size(); ++i) {
        // The kernel sets POLLERR and POLLHUP unasked, so an entry that wants neither direction
        // can still have events.
        entries[i].readable = (fds[i].revents & POLLIN) != 0;
        entries[i].writable = (fds[i].revents & POLLOUT) != 0;
        entries[i].error = (fds[i].revents & POLLERR) != 0;
        entries[i].hangup = (fds[i].revents & POLLHUP) != 0;
    }
    return n;
}

int watch_open()
{
    const int watch = ::epoll_create1(EPOLL_CLOEXEC);
    return watch < 0 ? fail() : watch;
}

int watch_arm(int watch, int fd, uint64_t key, bool read, bool write)
{
    epoll_event ev{};
    ev.events = EPOLLONESHOT | (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    ev.data.u64 = key;
    // A descriptor that has fired stays in the set, merely disabled, so MOD is tried first. ENOENT
    // means it is not in the set yet, and ADD follows.
    if (::epoll_ctl(watch, EPOLL_CTL_MOD, fd, &ev) == 0)
        return 0;
    if (errno != ENOENT)
        return fail();
    return ::epoll_ctl(watch, EPOLL_CTL_ADD, fd, &ev) < 0 ? fail() : 0;
}

int watch_remove(int watch, int fd)
{
    return ::epoll_ctl(watch, EPOLL_CTL_DEL, fd, nullptr) < 0 ? fail() : 0;
}

int watch_wait(int watch, std::vector<watch_event>& out)
{
    // One call takes up to 16 events; further ready descriptors stay pending for the next call.
    epoll_event events[16];
    int n;
    do {
        n = ::epoll_wait(watch, events, 16, -1);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return fail();
    out.clear();
    for (int i = 0; i < n; ++i) {
        watch_event e;
        e.key = events[i].data.u64;
        // An error or hang-up is reported by the next receive or send: wake both.
        const bool trouble = (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
        e.readable = (events[i].events & EPOLLIN) != 0 || trouble;
        e.writable = (events[i].events & EPOLLOUT) != 0 || trouble;
        out.push_back(e);
    }
    return n;
}

int list_interfaces(std::vector<interface_entry>& out)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) < 0)
        return fail();
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface may have no address at all. One with two IPv4 addresses gives two entries,
        // one with IPv6 alone gives none.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        interface_entry e;
        e.name = it->ifa_name != nullptr ? it->ifa_name : "";
        e.address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        if (it->ifa_netmask != nullptr)
            e.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
        e.up = (it->ifa_flags & IFF_UP) != 0;
        e.broadcast_capable = (it->ifa_flags & IFF_BROADCAST) != 0;
        e.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        e.point_to_point = (it->ifa_flags & IFF_POINTOPOINT) != 0;
        e.multicast = (it->ifa_flags & IFF_MULTICAST) != 0;
        // The broadcast address shares its storage with the peer address of a point-to-point link,
        // so the flag decides whether it may be read as a broadcast address.
        if (e.broadcast_capable && it->ifa_broadaddr != nullptr)
            e.broadcast = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_broadaddr)->sin_addr.s_addr);
        out.push_back(std::move(e));
    }
    ::freeifaddrs(list);
    return 0;
}

}  // namespace platform::detail::posix
