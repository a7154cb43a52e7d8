// The POSIX side of the sockets layer. Its functions take plain integers, so that the POSIX
// headers (posix_bridge.cpp) and the platform's names of the same things (net.h, wsa.cpp) never
// meet in one translation unit. Addresses and ports are in network order; failures return
// -errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::detail::posix {

enum class bool_option { broadcast, reuse_address };
enum class time_option { receive, send };
enum class int_option { receive_buffer, send_buffer, error, type };

int open_socket(int type, int protocol);
void close_socket(int fd);
// Wakes every call blocked on fd (before the last user closes it).
void shut_down(int fd);
int bind_ipv4(int fd, uint32_t address, uint16_t port);
int local_name(int fd, uint32_t* address, uint16_t* port);
// Bytes sent or -errno.
long send_to(int fd, const void* data, size_t size, uint32_t address, uint16_t port);
// The full length of the datagram (may exceed size: the rest was discarded) or -errno.
long receive_from(int fd, void* data, size_t size, bool peek, uint32_t* address, uint16_t* port);
int set_nonblocking(int fd, bool on);
int set_bool(int fd, bool_option option, bool on);
int set_timeout(int fd, time_option option, uint32_t milliseconds);
int set_int(int fd, int_option option, int value);
int get_int(int fd, int_option option, int* value);
int get_bool(int fd, bool_option option, bool* on);
// Bytes of the next datagram, 0 when none is queued, or -errno.
long next_datagram_size(int fd);

struct poll_entry {
    int fd;  // negative: skipped
    bool want_read;
    bool want_write;
    bool readable = false;
    bool writable = false;
    bool error = false;
    bool hangup = false;
};
// Number of entries with events, 0 on time-out, or -errno; timeout_ms < 0 waits without limit.
int poll_entries(std::vector<poll_entry>& entries, int timeout_ms);

// The watch behind socket events: one epoll set whose entries fire once and stay quiet until they
// are armed again.
int watch_open();
// Arms fd (ADD or MOD) for the readiness asked for; key comes back with its events.
int watch_arm(int watch, int fd, uint64_t key, bool read, bool write);
int watch_remove(int watch, int fd);
struct watch_event {
    uint64_t key = 0;
    bool readable = false;
    bool writable = false;
};
// Blocks until entries fire; their number or -errno.
int watch_wait(int watch, std::vector<watch_event>& out);

struct interface_entry {
    std::string name;
    uint32_t address = 0;  // host order
    uint32_t netmask = 0;
    uint32_t broadcast = 0;
    bool up = false;
    bool broadcast_capable = false;
    bool loopback = false;
    bool point_to_point = false;
    bool multicast = false;
};
// 0 or -errno.
int list_interfaces(std::vector<interface_entry>& out);

}  // namespace platform::detail::posix
