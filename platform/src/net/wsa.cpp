// Windows Sockets functions over the POSIX bridge: the socket table, the per-thread last error
// and the platform's argument checks and error codes.
#include "platform/net.h"

#include "net_internal.h"
#include "posix_bridge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace posix = platform::detail::posix;

namespace platform::detail {

// Implements the Windows Sockets calls on top of the bridge. socket stores a shared entry holding
// the descriptor in the table; later calls fetch it through lookup, check their arguments, call
// the bridge and turn a negative errno into a WSA code kept as the thread's last error. WSAStartup
// has to come first, as lookup and socket refuse to work while the start count is zero. The table
// lock guards the count and the entries but is not held while a call blocks, so closesocket can
// remove an entry, mark it closed and wake its users.
socket_entry::socket_entry(int descriptor) : fd(descriptor) {}

// Runs when the last shared pointer goes, which may be in a call that outlives closesocket.
socket_entry::~socket_entry() { posix::close_socket(fd); }

socket_table& table()
{
    // Initialisation of a local static is thread-safe, so several first callers get the same
    // table.
    static socket_table* t = new socket_table;
    return *t;
}

// The answer is a snapshot, since WSACleanup may run once the lock is released. Calling this with
// the table lock held would deadlock, because std::mutex is not recursive.
bool started()
{
    auto& t = table();
    std::lock_guard guard(t.lock);
    return t.startups > 0;
}

void set_error(int code) { SetLastError(static_cast<DWORD>(code)); }

// Returning SOCKET_ERROR lets a caller record the code and leave in one statement. socket sets the
// error itself, as it has to return INVALID_SOCKET.
int fail(int code)
{
    set_error(code);
    return SOCKET_ERROR;
}

// EWOULDBLOCK has the same value as EAGAIN on Linux, so it needs no label, and a second one would
// not compile there. An errno without a case becomes WSAEINVAL.
int wsa_from_errno(int e)
{
    switch (e) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

// Takes a failed bridge result as it comes: -EADDRINUSE is negated, translated and recorded as
// WSAEADDRINUSE.
int fail_errno(long negative_errno) { return fail(wsa_from_errno(static_cast<int>(-negative_errno))); }

// The entry of s, or null with the last error set (WSANOTINITIALISED, WSAENOTSOCK).
std::shared_ptr<socket_entry> lookup(SOCKET s)
{
    // The start count and the search are covered by one hold of the lock. The returned pointer
    // keeps the descriptor open for the caller even if the socket is closed meanwhile.
    auto& t = table();
    std::lock_guard guard(t.lock);
    if (t.startups == 0) {
        set_error(WSANOTINITIALISED);
        return nullptr;
    }
    // The range test comes before the cast, as a larger value would lose its upper bits and could
    // match another socket's handle.
    auto entry = s <= 0xFFFFFFFFu ? t.entries.find(static_cast<uint32_t>(s)) : nullptr;
    if (!entry)
        set_error(WSAENOTSOCK);
    return entry;
}

namespace {

// An IPv4 address argument: WSAEFAULT when too short, WSAEAFNOSUPPORT for another family.
int read_ipv4(const sockaddr* name, int namelen, uint32_t* address, uint16_t* port)
{
    if (name == nullptr || namelen < static_cast<int>(sizeof(sockaddr_in)))
        return WSAEFAULT;
    // The caller's pointer may not be aligned for sockaddr_in, so the bytes are copied before any
    // field is read. Address and port stay in network order.
    sockaddr_in sa;
    std::memcpy(&sa, name, sizeof sa);
    if (sa.sin_family != AF_INET)
        return WSAEAFNOSUPPORT;
    *address = sa.sin_addr.S_un.S_addr;
    *port = sa.sin_port;
    return 0;
}

// A null name means that the address is not wanted and counts as success. Otherwise *namelen must
// have room for a whole sockaddr_in; if it is too short nothing is written, and on success it
// becomes the size stored.
int write_ipv4(sockaddr* name, int* namelen, uint32_t address, uint16_t port)
{
    if (name == nullptr)
        return 0;
    if (namelen == nullptr || *namelen < static_cast<int>(sizeof(sockaddr_in)))
        return WSAEFAULT;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = port;
    sa.sin_addr.S_un.S_addr = address;
    std::memcpy(name, &sa, sizeof sa);
    *namelen = sizeof sa;
    return 0;
}

// One part of a dotted address: decimal, octal after 0, hex after 0x.
bool parse_address_part(const char*& p, uint64_t& value)
{
    // The prefix picks the base: 10 is ten, 010 is eight and 0x10 is sixteen. The octal zero is
    // left in place and read as a digit, while 0x with no digit after it fails.
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    const char* start = p;
    value = 0;
    for (;; ++p) {
        int digit;
        const char c = *p;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Reached by 8 or 9 in an octal part, so 08 is refused.
        if (digit >= base)
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Testing after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot overflow.
        if (value > 0xFFFFFFFFu)
            return false;
    }
    return p != start || base == 8;  // "0" alone is an octal zero
}

// A null source stands for the system's own list. The lock guards the pointer, not the running of
// the source.
struct interface_source_slot {
    std::mutex lock;
    std::shared_ptr<const platform::interface_list_source> source;
};

interface_source_slot& interface_source()
{
    static interface_source_slot* s = new interface_source_slot;
    return *s;
}

// The interfaces from the installed source, else from getifaddrs: 0, or a Windows Sockets error.
int read_interfaces(std::vector<platform::ipv4_interface>& out)
{
    std::shared_ptr<const platform::interface_list_source> source;
    {
        // The copied pointer keeps the source alive if it is replaced during the call. Running it
        // outside the lock lets the source call set_interface_list_source without a deadlock.
        std::lock_guard guard(interface_source().lock);
        source = interface_source().source;
    }
    if (source)
        return (*source)(out);
    std::vector<posix::interface_entry> list;
    if (const int r = posix::list_interfaces(list); r < 0)
        return wsa_from_errno(-r);
    for (auto& e : list) {
        platform::ipv4_interface i;
        i.name = std::move(e.name);
        i.address = e.address;
        i.netmask = e.netmask;
        i.broadcast = e.broadcast;
        // Rebuilt bit by bit because the platform's IFF_ values differ from those of Linux.
        i.flags = (e.up ? IFF_UP : 0) | (e.broadcast_capable ? IFF_BROADCAST : 0) | (e.loopback ? IFF_LOOPBACK : 0) |
                  (e.point_to_point ? IFF_POINTTOPOINT : 0) | (e.multicast ? IFF_MULTICAST : 0);
        out.push_back(std::move(i));
    }
    return 0;
}

}  // namespace

}  // namespace platform::detail

using namespace platform::detail;

// ---------------------------------------------------------------------------------------------
// Start and last error
// ---------------------------------------------------------------------------------------------
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData)
{
    // Failures are returned as the code itself, without touching the last error. They do not raise
    // the count, so a failed start must not be paired with WSACleanup.
    if (lpWSAData == nullptr)
        return WSAEFAULT;
    // The major version sits in the low byte: 0x0101 is 1.1 and 0x0202 is 2.2. Requests below 1.1
    // are refused.
    const BYTE major = LOBYTE(wVersionRequested);
    const BYTE minor = HIBYTE(wVersionRequested);
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    // The highest version offered is 2.2; a higher request is answered with 2.2.
    lpWSAData->wVersion = (major > 2 || (major == 2 && minor >= 2)) ? MAKEWORD(2, 2) : wVersionRequested;
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::snprintf(lpWSAData->szDescription, sizeof lpWSAData->szDescription, "%s", "WinSock 2.0 over POSIX");
    std::snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "%s", "Running");
    auto& t = table();
    std::lock_guard guard(t.lock);
    // Starts are counted, so independent users can each start and clean up; the calls work until
    // the last one has cleaned up.
    ++t.startups;
    return 0;
}

int WSACleanup()
{
    auto& t = table();
    std::lock_guard guard(t.lock);
    // Tested before the decrement so that an unmatched call cannot take the count below zero.
    if (t.startups == 0) {
        set_error(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    --t.startups;
    return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

// ---------------------------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------------------------
SOCKET socket(int af, int type, int protocol)
{
    if (!started()) {
        set_error(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    if (af != AF_INET) {
        set_error(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_DGRAM && type != SOCK_STREAM) {
        set_error(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    // Protocol 0 leaves the choice to the system. Any other value must fit the type, so a stream
    // socket with IPPROTO_UDP is refused.
    if (protocol != 0 && !(type == SOCK_DGRAM && protocol == IPPROTO_UDP) &&
        !(type == SOCK_STREAM && protocol == IPPROTO_TCP)) {
        set_error(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    const int fd = posix::open_socket(type, protocol);
    if (fd < 0) {
        set_error(wsa_from_errno(-fd));
        return INVALID_SOCKET;
    }
    // From here on the entry owns the descriptor, so a full table needs no explicit close:
    // dropping the entry does it.
    auto entry = std::make_shared<socket_entry>(fd);
    auto& t = table();
    std::lock_guard guard(t.lock);
    // The reference is taken before the move empties the pointer. The handle is filled in while
    // the table lock is still held, so lookup cannot return an entry without it.
    socket_entry& placed = *entry;
    const uint32_t s = t.entries.insert(std::move(entry));
    if (s == 0) {
        set_error(WSAEMFILE);
        return INVALID_SOCKET;
    }
    placed.handle = s;
    return s;
}

int closesocket(SOCKET s)
{
    // Declared outside the block so that the selection is ended and the socket shut down after the
    // table lock is released. If two threads close the same handle, one gets the entry and the
    // other WSAENOTSOCK.
    std::shared_ptr<socket_entry> entry;
    {
        auto& t = table();
        std::lock_guard guard(t.lock);
        if (t.startups == 0)
            return fail(WSANOTINITIALISED);
        if (s <= 0xFFFFFFFFu)
            entry = t.entries.erase(static_cast<uint32_t>(s));
        if (!entry)
            return fail(WSAENOTSOCK);
    }
    // Must be set before the shutdown: a woken recvfrom reads it to return WSAEINTR, and WSAPoll
    // to report POLLNVAL.
    entry->closed = true;
    end_selection(*entry);
    // Wakes a receive or poll blocked in another thread; the descriptor closes with the last user.
    posix::shut_down(entry->fd);
    return 0;
}

int bind(SOCKET s, const sockaddr* name, int namelen)
{
    const auto entry = lookup(s);
    if (!entry)
        return SOCKET_ERROR;
    uint32_t address = 0;
    uint16_t port = 0;
    // The address is judged before the bound state, so a malformed one is reported as such even on
    // a bound socket.
    if (const int error = read_ipv4(name, namelen, &address, &port))
        return fail(error);
    if (entry->bound)
        return fail(WSAEINVAL);
    if (const int r = posix::bind_ipv4(entry->fd, address, port); r < 0)
        return fail_errno(r);
    // Set only once the kernel has accepted the address, so a failed bind can be tried again.
    // getsockname and recvfrom depend on this flag.
    entry->bound = true;
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen)
{
    const auto entry = lookup(s);
    if (!entry)
        return SOCKET_ERROR;
    if (name == nullptr || namelen == nullptr)
        return fail(WSAEFAULT);
    if (!entry->bound)
        return fail(WSAEINVAL);
    uint32_t address = 0;
    uint16_t port = 0;
    if (const int r = posix::local_name(entry->fd, &address, &port); r < 0)
        return fail_errno(r);
    if (const int error = write_ipv4(name, namelen, address, port))
        return fail(error);
    return 0;
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen)
{
    const auto entry = lookup(s);
    if (!entry)
        return SOCKET_ERROR;
    // A null buffer is accepted with length 0, which on a datagram socket sends an empty datagram.
    if (len < 0 || (buf == nullptr && len > 0))
        return fail(WSAEFAULT);
    if (flags != 0)
        return fail(WSAEOPNOTSUPP);
    uint32_t address = 0;
    uint16_t port = 0;
    if (const int error = read_ipv4(to, tolen, &address, &port))
        return fail(error);
    // Linux would take 0.0.0.0 as this machine; the platform refuses it, and port 0, at once.
    if (address == 0 || port == 0)
        return fail(WSAEADDRNOTAVAIL);
    const long n = posix::send_to(entry->fd, buf, static_cast<size_t>(len), address, port);
    if (n < 0) {
        // Done before the error is returned, so that a caller who then waits for FD_WRITE finds
        // its recording enabled.
        if (-n == EAGAIN || -n == EWOULDBLOCK)
            rearm_write(*entry);
        return fail_errno(n);
    }
    entry->bound = true;  // the system gave it a local port
    return static_cast<int>(n);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen)
{
    const auto entry = lookup(s);
    if (!entry)
        return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0))
        return fail(WSAEFAULT);
    if ((flags & ~MSG_PEEK) != 0)
        return fail(WSAEOPNOTSUPP);
    // Checked before the receive, because that takes the datagram off the queue, and a bad fromlen
    // found afterwards would cost the caller the data.
    if (from != nullptr && (fromlen == nullptr || *fromlen < static_cast<int>(sizeof(sockaddr_in))))
        return fail(WSAEFAULT);
    if (!entry->bound)
        return fail(WSAEINVAL);  // the platform refuses to receive on a socket without an address
    // Gives the kernel a valid pointer when len is 0; nothing is stored in it, as the size passed
    // is 0.
    char dummy = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    const long n = posix::receive_from(entry->fd, len > 0 ? buf : &dummy, static_cast<size_t>(len),
                                       (flags & MSG_PEEK) != 0, &address, &port);
    // Placed ahead of the result checks so that failed and cut receives re-enable FD_READ too.
    rearm_read(*entry);
    // Tested before n, since a receive ended by the shutdown can return 0 and would pass for an
    // empty datagram.
    if (entry->closed)
        return fail(WSAEINTR);
    if (n < 0) {
        // The kernel returns EAGAIN both for an empty queue on a non-blocking socket and for an
        // expired receive time-out. The flag tells the two apart.
        if (-n == EAGAIN || -n == EWOULDBLOCK)
            return fail(entry->nonblocking ? WSAEWOULDBLOCK : WSAETIMEDOUT);
        return fail_errno(n);
    }
    if (const int error = write_ipv4(from, fromlen, address, port))
        return fail(error);
    // With len 100 and a datagram of 300 bytes, n is 300 and the call fails, although the sender's
    // address has already been stored in from.
    if (n > len)
        return fail(WSAEMSGSIZE);  // the buffer holds the first len bytes, the rest is gone
    return static_cast<int>(n);
}

int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp)
{
    const auto entry = lookup(s);
    if (!entry)
        return SOCKET_ERROR;
    if (argp == nullptr)
        return fail(WSAEFAULT);
    if (cmd == FIONBIO) {
        const bool on = *argp != 0;
        if (!on) {
            // A socket with selected events stays non-blocking, as on the platform.
            std::lock_guard guard(entry->select_lock);
            if (entry->selected != 0)
                return fail(WSAEINVAL);
        }
        if (const int r = posix::set_nonblocking(entry->fd, on); r < 0)
            return fail_errno(r);
        // Changed only after the kernel has switched, so that recvfrom picks the error that fits
        // the real mode.
        entry->nonblocking = on;
        return 0;
    }
    if (cmd == FIONREAD) {
        // Gives the size of the next datagram, not the sum: with 300 and 50 bytes queued the
        // answer is 300.
        const long n = posix::next_datagram_size(entry->fd);
        if (n < 0)
            return fail_errno(n);
        *argp = static_cast<ULONG>(n);
        return 0;
    }
    return fail(WSAEINVAL);
}

int ioctlsocket(SOCKET s, LONG cmd, unsigned long* argp)
{
    // The cast selects the ULONG overload, which reports the null pointer with its usual checks; a
    // bare nullptr would be ambiguous.
    if (argp == nullptr)
        return ioctlsocket(s, cmd, static_cast<ULONG*>(nullptr));
    // unsigned long is a different type from ULONG here, so the value passes through a local
    // variable and is copied back on success only.
    ULONG value = static_cast<ULONG>(*argp);
    const int r = ioctlsocket(s, cmd, &value);
    if (r == 0)
        *argp = value;
    return r;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    const auto entry = lookup(s);
    if (!entry)
        return SOCKET_ERROR;
    if (optval == nullptr || optlen < 1)
        return fail(WSAEFAULT);
    if (level != SOL_SOCKET)
        return fail(WSAENOPROTOOPT);
    int r = 0;
    switch (optname) {
    case SO_BROADCAST:
    case SO_REUSEADDR: {
        // A BOOL option also takes a single byte, as the platform allows.
        int value = 0;
        // With one to three bytes given, just the first is read, as copying a whole int would run
        // past the caller's buffer.
        if (optlen >= static_cast<int>(sizeof(int)))
            std::memcpy(&value, optval, sizeof value);
        else
            value = optval[0];
        r = posix::set_bool(entry->fd, optname == SO_BROADCAST ? posix::bool_option::broadcast : posix::bool_option::reuse_address,
                            value != 0);
        break;
    }
    case SO_RCVTIMEO:
    case SO_SNDTIMEO: {
        if (optlen < static_cast<int>(sizeof(DWORD)))
            return fail(WSAEFAULT);
        DWORD ms = 0;  // milliseconds, 0 without limit
        std::memcpy(&ms, optval, sizeof ms);
        r = posix::set_timeout(entry->fd, optname == SO_RCVTIMEO ? posix::time_option::receive : posix::time_option::send, ms);
        // Remembered only when the kernel has taken it. getsockopt answers from this field, so the
        // caller reads back the exact milliseconds it set.
        if (r == 0)
            (optname == SO_RCVTIMEO ? entry->receive_timeout : entry->send_timeout) = ms;
        break;
    }
    case SO_RCVBUF:
    case SO_SNDBUF: {
        if (optlen < static_cast<int>(sizeof(int)))
            return fail(WSAEFAULT);
        int value = 0;
        std::memcpy(&value, optval, sizeof value);
        r = posix::set_int(entry->fd, optname == SO_RCVBUF ? posix::int_option::receive_buffer : posix::int_option::send_buffer,
                           value);
        break;
    }
    default:
        return fail(WSAENOPROTOOPT);
    }
    return r < 0 ? fail_errno(r) : 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen)
{
    const auto entry = lookup(s);
    if (!entry)
        return SOCKET_ERROR;
    // Each option is returned as an int, so a smaller buffer is refused before the option is
    // looked at.
    if (optval == nullptr || optlen == nullptr || *optlen < static_cast<int>(sizeof(int)))
        return fail(WSAEFAULT);
    if (level != SOL_SOCKET)
        return fail(WSAENOPROTOOPT);
    int value = 0;
    int r = 0;
    switch (optname) {
    case SO_BROADCAST:
    case SO_REUSEADDR: {
        bool on = false;
        r = posix::get_bool(entry->fd, optname == SO_BROADCAST ? posix::bool_option::broadcast : posix::bool_option::reuse_address,
                            &on);
        value = on ? TRUE : FALSE;
        break;
    }
    case SO_RCVTIMEO:
    case SO_SNDTIMEO:
        value = static_cast<int>(optname == SO_RCVTIMEO ? entry->receive_timeout.load() : entry->send_timeout.load());
        break;
    case SO_RCVBUF: r = posix::get_int(entry->fd, posix::int_option::receive_buffer, &value); break;
    case SO_SNDBUF: r = posix::get_int(entry->fd, posix::int_option::send_buffer, &value); break;
    case SO_ERROR:
        // Reading SO_ERROR clears it in the kernel, so a second query gives 0. The value is a
        // positive errno and is translated without negation; 0 has to skip the translation, whose
        // default would make it WSAEINVAL.
        r = posix::get_int(entry->fd, posix::int_option::error, &value);
        if (r == 0 && value != 0)
            value = wsa_from_errno(value);
        break;
    case SO_TYPE: r = posix::get_int(entry->fd, posix::int_option::type, &value); break;
    default: return fail(WSAENOPROTOOPT);
    }
    if (r < 0)
        return fail_errno(r);
    std::memcpy(optval, &value, sizeof value);
    *optlen = sizeof value;
    return 0;
}

int WSAPoll(LPWSAPOLLFD fdArray, ULONG fds, INT timeout)
{
    if (!started())
        return fail(WSANOTINITIALISED);
    if (fdArray == nullptr)
        return fail(WSAEFAULT);
    if (fds == 0)
        return fail(WSAEINVAL);
    // Holds the entries for the whole wait, so a socket closed by another thread keeps its
    // descriptor number until poll is done with it.
    std::vector<std::shared_ptr<socket_entry>> held(fds);
    std::vector<posix::poll_entry> entries(fds);
    int invalid = 0;
    for (ULONG i = 0; i < fds; ++i) {
        fdArray[i].revents = 0;
        held[i] = lookup(fdArray[i].fd);
        // poll skips a negative descriptor, which keeps the indexes of entries and fdArray in
        // step.
        entries[i].fd = held[i] ? held[i]->fd : -1;
        entries[i].want_read = (fdArray[i].events & (POLLRDNORM | POLLRDBAND)) != 0;
        entries[i].want_write = (fdArray[i].events & POLLWRNORM) != 0;
        if (!held[i]) {
            fdArray[i].revents = POLLNVAL;
            ++invalid;
        }
    }
    // An unknown socket answers at once, as the platform does.
    const int n = posix::poll_entries(entries, invalid > 0 ? 0 : timeout);
    if (n < 0)
        return fail_errno(n);
    // Counted afresh because n leaves out the unknown sockets: with one unknown and one readable
    // socket n is 1, but the result is 2.
    int ready = 0;
    for (ULONG i = 0; i < fds; ++i) {
        if (!held[i]) {
            ++ready;
            continue;
        }
        SHORT revents = 0;
        // The socket was closed during the wait, so what poll saw may stem from the shutdown and
        // is replaced.
        if (held[i]->closed)
            revents = POLLNVAL;
        else {
            if (entries[i].readable)
                revents |= static_cast<SHORT>(fdArray[i].events & (POLLRDNORM | POLLRDBAND)) != 0 ? POLLRDNORM : 0;
            if (entries[i].writable)
                revents |= POLLWRNORM;
            if (entries[i].error)
                revents |= POLLERR;
            if (entries[i].hangup)
                revents |= POLLHUP;
        }
        fdArray[i].revents = revents;
        if (revents != 0)
            ++ready;
    }
    return ready;
}

int WSAIoctl(SOCKET s, DWORD dwIoControlCode, LPVOID /*lpvInBuffer*/, DWORD /*cbInBuffer*/, LPVOID lpvOutBuffer,
             DWORD cbOutBuffer, LPDWORD lpcbBytesReturned, LPWSAOVERLAPPED lpOverlapped,
             LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine)
{
    const auto entry = lookup(s);
    if (!entry)
        return SOCKET_ERROR;
    if (lpOverlapped != nullptr || lpCompletionRoutine != nullptr)
        return fail(WSAEINVAL);
    if (dwIoControlCode != SIO_GET_INTERFACE_LIST)
        return fail(WSAEINVAL);
    if (lpvOutBuffer == nullptr || lpcbBytesReturned == nullptr)
        return fail(WSAEFAULT);
    *lpcbBytesReturned = 0;
    std::vector<platform::ipv4_interface> list;
    if (const int error = read_interfaces(list))
        return fail(error);
    const size_t needed = list.size() * sizeof(INTERFACE_INFO);
    // A buffer that is too small gets no partial list; the call fails and the byte count stays 0.
    if (needed > cbOutBuffer)
        return fail(WSAEFAULT);
    auto* out = static_cast<unsigned char*>(lpvOutBuffer);
    // The list holds host order, while the caller's structures need network order. The port stays
    // 0.
    const auto gen = [](uint32_t host_order) {
        sockaddr_gen g{};
        g.AddressIn.sin_family = AF_INET;
        g.AddressIn.sin_addr.S_un.S_addr = htonl(host_order);
        return g;
    };
    for (const auto& e : list) {
        INTERFACE_INFO info{};
        info.iiFlags = e.flags;
        info.iiAddress = gen(e.address);
        info.iiBroadcastAddress = gen(e.broadcast);
        info.iiNetmask = gen(e.netmask);
        // The output buffer has no promised alignment, so each record is built locally and copied
        // as bytes.
        std::memcpy(out, &info, sizeof info);
        out += sizeof info;
    }
    *lpcbBytesReturned = static_cast<DWORD>(needed);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------------------------
ULONG inet_addr(const char* cp)
{
    if (cp == nullptr || *cp == '\0')
        return INADDR_NONE;
    uint64_t parts[4] = {};
    int count = 0;
    const char* p = cp;
    for (;;) {
        // The count is tested first, so a fifth part, as in 1.2.3.4.5, fails before parts is
        // indexed past its end.
        if (count == 4 || !parse_address_part(p, parts[count]))
            return INADDR_NONE;
        ++count;
        if (*p != '.')
            break;
        ++p;
    }
    // A space ends the address and whatever follows it is ignored; other trailing characters make
    // it invalid.
    if (*p != '\0' && *p != ' ')
        return INADDR_NONE;
    // The last part fills the bytes that are left: a.b.c is 8.8.16 bits, a.b 8.24, a 32.
    uint64_t value = 0;
    // For 10.1.258 the loop places 10 at bit 24 and 1 at bit 16. The last part then has 16 bits,
    // and 258 fills them as 1 and 2, which gives 10.1.1.2.
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF)
            return INADDR_NONE;
        value |= parts[i] << (24 - 8 * i);
    }
    // A single number has all 32 bits, a limit that parse_address_part has already enforced.
    const int last_bits = 32 - 8 * (count - 1);
    if (last_bits < 32 && parts[count - 1] >= (uint64_t{1} << last_bits))
        return INADDR_NONE;
    value |= parts[count - 1];
    return htonl(static_cast<ULONG>(value));
}

char* inet_ntoa(in_addr in)
{
    thread_local char text[16];
    const uint32_t a = ntohl(in.S_un.S_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------
namespace platform {

// A failed start is kept in m_result rather than thrown. The destructor reads it so that it undoes
// a start only if there was one, which keeps the count balanced.
wsa_session::wsa_session()
{
    WSADATA data;
    m_result = WSAStartup(MAKEWORD(2, 2), &data);
}

wsa_session::~wsa_session()
{
    if (m_result == 0)
        WSACleanup();
}

std::vector<ipv4_interface> list_ipv4_interfaces()
{
    std::vector<ipv4_interface> result;
    // A source may have added entries before it failed, so they are dropped. The error is not
    // passed on: to the caller a failure looks like a machine without interfaces.
    if (read_interfaces(result) != 0)
        result.clear();
    return result;
}

// An empty function is stored as null and so brings back the system's list. The source returned
// can be passed in again later to restore it, and is empty if none was installed.
interface_list_source set_interface_list_source(interface_list_source source)
{
    auto next = source ? std::make_shared<const interface_list_source>(std::move(source)) : nullptr;
    auto& slot = interface_source();
    std::lock_guard guard(slot.lock);
    auto previous = std::exchange(slot.source, std::move(next));
    return previous ? *previous : interface_list_source{};
}

sockaddr_in make_sockaddr_in(uint32_t address_host_order, USHORT port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.S_un.S_addr = htonl(address_host_order);
    return sa;
}

// Expects host order, so 0xC0A80001 becomes 192.168.0.1. The result is a string of its own and,
// unlike that of inet_ntoa, survives later calls.
std::string format_ipv4(uint32_t a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
    return text;
}

}  // namespace platform
