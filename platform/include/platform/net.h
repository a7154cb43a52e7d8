// Stand-in for Windows Sockets 2 (winsock2.h / ws2tcpip.h / mstcpip.h subset) over POSIX sockets.
//
// Subset: IPv4 datagram and stream sockets as the system uses them: WSAStartup/WSACleanup,
// socket, bind, sendto, recvfrom, getsockname, closesocket, ioctlsocket (FIONBIO, FIONREAD),
// setsockopt (SO_BROADCAST, SO_REUSEADDR, SO_RCVTIMEO, SO_SNDTIMEO, SO_RCVBUF, SO_SNDBUF), WSAPoll,
// socket events (WSACreateEvent, WSAEventSelect with FD_READ and FD_WRITE, WSAEnumNetworkEvents,
// WSAWaitForMultipleEvents), WSAGetLastError/WSASetLastError with the WSA error codes,
// WSAIoctl(SIO_GET_INTERFACE_LIST), the byte-order functions, inet_addr and inet_ntoa.
//
// Behaviour kept from the platform, where POSIX differs:
// - SOCKET is a handle from a table, generation-tagged as HANDLE is (kernel.h), never a reused
//   file descriptor; a closed or unknown SOCKET fails with WSAENOTSOCK. closesocket wakes a call blocked on the socket in another thread.
// - Every function except the byte-order and address helpers needs WSAStartup first
//   (WSANOTINITIALISED otherwise).
// - recvfrom of a datagram longer than the buffer fills the buffer, discards the rest and fails
//   with WSAEMSGSIZE; it is never cut silently.
// - sendto to address 0.0.0.0 or to port 0 fails at once with WSAEADDRNOTAVAIL (Linux would deliver
//   a datagram for 0.0.0.0 to this machine).
// - SO_RCVTIMEO/SO_SNDTIMEO take a DWORD of milliseconds; a blocking receive that runs out of time
//   fails with WSAETIMEDOUT, a non-blocking one that finds nothing with WSAEWOULDBLOCK.
// - A WSAEVENT is a kernel event (kernel.h), so WaitForMultipleObjects waits on sockets and other
//   events at once. FD_READ is recorded when a datagram is queued and again only after the next
//   recvfrom; FD_WRITE when sending is possible and again only after a send that would block.
//   WSAEventSelect makes the socket non-blocking; FIONBIO cannot turn that off while it holds.
// - The interface list of SIO_GET_INTERFACE_LIST and list_ipv4_interfaces comes from getifaddrs,
//   or from the source a test puts in its place (platform::set_interface_list_source), so that
//   code that walks the machine's interfaces can be tested without touching them.
// Knowing divergences: no select()/fd_set (glibc's own fd_set and select are visible in every
// translation unit, so the platform's cannot be declared beside them; WSAPoll does the waiting);
// the final WSACleanup does not close sockets that are still open; no overlapped I/O; of the
// network events only FD_READ and FD_WRITE can be selected (others fail with WSAEINVAL), and
// iErrorCode is always 0: errors come from the next receive or send.
//
// A translation unit that includes this header must not include the POSIX socket headers
// (<sys/socket.h>, <netinet/in.h>, <arpa/inet.h>, <net/if.h>): their names are the same.
#pragma once

#include "platform/holder.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
using SOCKET = UINT_PTR;
inline constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
inline constexpr int SOCKET_ERROR = -1;

// glibc's <sys/types.h>, visible everywhere, already names UCHAR, USHORT, u_int and a 64-bit
// u_long; the declarations below spell the platform's 32-bit widths out instead.
using ADDRESS_FAMILY = USHORT;

inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;

struct in_addr {
    union {
        union {
            struct {
                UCHAR s_b1, s_b2, s_b3, s_b4;
            } S_un_b;
            struct {
                USHORT s_w1, s_w2;
            } S_un_w;
            ULONG S_addr;
        } S_un;
        ULONG s_addr;  // the platform spells it as a macro for S_un.S_addr
    };
};
static_assert(sizeof(in_addr) == 4);

struct sockaddr {
    ADDRESS_FAMILY sa_family;
    char sa_data[14];
};
struct sockaddr_in {
    ADDRESS_FAMILY sin_family;
    USHORT sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
struct sockaddr_in6_old {
    SHORT sin6_family;
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    UCHAR sin6_addr[16];
};
union sockaddr_gen {
    sockaddr Address;
    sockaddr_in AddressIn;
    sockaddr_in6_old AddressIn6;
};
static_assert(sizeof(sockaddr) == 16 && sizeof(sockaddr_in) == 16 && sizeof(sockaddr_gen) == 24);
using SOCKADDR = sockaddr;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR_IN = sockaddr_in*;
using IN_ADDR = in_addr;

// One entry of the SIO_GET_INTERFACE_LIST answer, 76 bytes as on the platform.
struct INTERFACE_INFO {
    ULONG iiFlags;
    sockaddr_gen iiAddress;
    sockaddr_gen iiBroadcastAddress;
    sockaddr_gen iiNetmask;
};
static_assert(sizeof(INTERFACE_INFO) == 76);
using LPINTERFACE_INFO = INTERFACE_INFO*;

// Flags of INTERFACE_INFO::iiFlags (the platform's values, not Linux's IFF_ bits).
inline constexpr ULONG IFF_UP = 0x00000001;
inline constexpr ULONG IFF_BROADCAST = 0x00000002;
inline constexpr ULONG IFF_LOOPBACK = 0x00000004;
inline constexpr ULONG IFF_POINTTOPOINT = 0x00000008;
inline constexpr ULONG IFF_MULTICAST = 0x00000010;

struct WSAPOLLFD {
    SOCKET fd;
    SHORT events;
    SHORT revents;
};
using LPWSAPOLLFD = WSAPOLLFD*;
inline constexpr SHORT POLLRDNORM = 0x0100;
inline constexpr SHORT POLLRDBAND = 0x0200;
inline constexpr SHORT POLLIN = POLLRDNORM | POLLRDBAND;
inline constexpr SHORT POLLPRI = 0x0400;
inline constexpr SHORT POLLWRNORM = 0x0010;
inline constexpr SHORT POLLOUT = POLLWRNORM;
inline constexpr SHORT POLLWRBAND = 0x0020;
inline constexpr SHORT POLLERR = 0x0001;
inline constexpr SHORT POLLHUP = 0x0002;
inline constexpr SHORT POLLNVAL = 0x0004;

// Socket events.
using WSAEVENT = HANDLE;
using LPWSAEVENT = HANDLE*;
inline const WSAEVENT WSA_INVALID_EVENT = nullptr;
inline constexpr DWORD WSA_MAXIMUM_WAIT_EVENTS = MAXIMUM_WAIT_OBJECTS;
inline constexpr DWORD WSA_WAIT_EVENT_0 = WAIT_OBJECT_0;
inline constexpr DWORD WSA_WAIT_IO_COMPLETION = WAIT_IO_COMPLETION;
inline constexpr DWORD WSA_WAIT_TIMEOUT = WAIT_TIMEOUT;
inline constexpr DWORD WSA_WAIT_FAILED = WAIT_FAILED;
inline constexpr DWORD WSA_INFINITE = INFINITE;

inline constexpr LONG FD_READ_BIT = 0;
inline constexpr LONG FD_READ = 1 << FD_READ_BIT;
inline constexpr LONG FD_WRITE_BIT = 1;
inline constexpr LONG FD_WRITE = 1 << FD_WRITE_BIT;
inline constexpr LONG FD_OOB_BIT = 2;
inline constexpr LONG FD_OOB = 1 << FD_OOB_BIT;
inline constexpr LONG FD_ACCEPT_BIT = 3;
inline constexpr LONG FD_ACCEPT = 1 << FD_ACCEPT_BIT;
inline constexpr LONG FD_CONNECT_BIT = 4;
inline constexpr LONG FD_CONNECT = 1 << FD_CONNECT_BIT;
inline constexpr LONG FD_CLOSE_BIT = 5;
inline constexpr LONG FD_CLOSE = 1 << FD_CLOSE_BIT;
inline constexpr int FD_MAX_EVENTS = 10;

struct WSANETWORKEVENTS {
    LONG lNetworkEvents;
    int iErrorCode[FD_MAX_EVENTS];
};
using LPWSANETWORKEVENTS = WSANETWORKEVENTS*;

struct WSAOVERLAPPED;
using LPWSAOVERLAPPED = WSAOVERLAPPED*;
using LPWSAOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD dwError, DWORD cbTransferred,
                                                    LPWSAOVERLAPPED lpOverlapped, DWORD dwFlags);

inline constexpr int AF_UNSPEC = 0;
inline constexpr int AF_INET = 2;
inline constexpr int PF_INET = AF_INET;
inline constexpr int AF_INET6 = 23;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int IPPROTO_IP = 0;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int IPPROTO_UDP = 17;

inline constexpr ULONG INADDR_ANY = 0x00000000u;
inline constexpr ULONG INADDR_LOOPBACK = 0x7F000001u;
inline constexpr ULONG INADDR_BROADCAST = 0xFFFFFFFFu;
inline constexpr ULONG INADDR_NONE = 0xFFFFFFFFu;

inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_REUSEADDR = 0x0004;
inline constexpr int SO_BROADCAST = 0x0020;
inline constexpr int SO_SNDBUF = 0x1001;
inline constexpr int SO_RCVBUF = 0x1002;
inline constexpr int SO_SNDTIMEO = 0x1005;
inline constexpr int SO_RCVTIMEO = 0x1006;
inline constexpr int SO_ERROR = 0x1007;
inline constexpr int SO_TYPE = 0x1008;

inline constexpr int MSG_PEEK = 0x2;

inline constexpr LONG FIONREAD = static_cast<LONG>(0x4004667Fu);
inline constexpr LONG FIONBIO = static_cast<LONG>(0x8004667Eu);
inline constexpr DWORD SIO_GET_INTERFACE_LIST = 0x4004747Fu;

// Windows Sockets error codes (WSAGetLastError, and WSAStartup's result).
// The event calls share the kernel's codes.
inline constexpr int WSA_INVALID_HANDLE = 6;
inline constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int WSA_INVALID_PARAMETER = 87;
inline constexpr int WSABASEERR = 10000;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;

// ---------------------------------------------------------------------------------------------
// Functions (the platform's names and parameter order)
// ---------------------------------------------------------------------------------------------
// Returns 0, or the error itself (not through WSAGetLastError): WSAEFAULT for a null lpWSAData,
// WSAVERNOTSUPPORTED below version 1.1. Calls are counted; each needs its WSACleanup.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// SOCKET_ERROR with WSANOTINITIALISED when there was no WSAStartup left to undo.
int WSACleanup();
// The calling thread's last Windows Sockets error: the thread's last error (GetLastError), as on
// the platform.
int WSAGetLastError();
void WSASetLastError(int iError);

// IPv4 only (WSAEAFNOSUPPORT otherwise); INVALID_SOCKET on failure.
SOCKET socket(int af, int type, int protocol);
// SOCKET_ERROR with WSAENOTSOCK for an unknown or closed socket.
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* name, int namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
// Fails at once with WSAEADDRNOTAVAIL for address 0.0.0.0 or port 0; a broadcast address needs
// SO_BROADCAST (WSAEACCES otherwise).
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
// The length of the datagram; SOCKET_ERROR with WSAEMSGSIZE when it was longer than len (the
// buffer then holds its first len bytes), WSAEWOULDBLOCK when a non-blocking socket has nothing,
// WSAETIMEDOUT when SO_RCVTIMEO ran out.
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
// FIONBIO (non-zero *argp: non-blocking) and FIONREAD (bytes of the next datagram).
int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp);
// The same for code that keeps its argument in glibc's 64-bit u_long.
int ioctlsocket(SOCKET s, LONG cmd, unsigned long* argp);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
// Number of sockets with events, 0 when timeout (ms; negative waits without limit) passed first.
// An unknown socket in the array reports POLLNVAL.
int WSAPoll(LPWSAPOLLFD fdArray, ULONG fds, INT timeout);
// Only SIO_GET_INTERFACE_LIST: the IPv4 interfaces as INTERFACE_INFO entries; WSAEFAULT when the
// buffer cannot hold them all. Overlapped calls are refused (WSAEINVAL).
int WSAIoctl(SOCKET s, DWORD dwIoControlCode, LPVOID lpvInBuffer, DWORD cbInBuffer, LPVOID lpvOutBuffer,
             DWORD cbOutBuffer, LPDWORD lpcbBytesReturned, LPWSAOVERLAPPED lpOverlapped,
             LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);

// A manual-reset event, not signalled; WSA_INVALID_EVENT with the last error set on failure.
WSAEVENT WSACreateEvent();
// FALSE with WSA_INVALID_HANDLE for a closed or unknown event.
BOOL WSACloseEvent(WSAEVENT hEvent);
BOOL WSASetEvent(WSAEVENT hEvent);
BOOL WSAResetEvent(WSAEVENT hEvent);
// Signals hEventObject when one of lNetworkEvents (FD_READ, FD_WRITE) is recorded for s; replaces
// the socket's earlier selection and clears its record; lNetworkEvents 0 ends the selection.
// Makes the socket non-blocking. WSAEINVAL for other bits or a null event with bits.
int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents);
// The events recorded for s since the last call, which are then cleared; resets hEventObject (if
// not null) in the same step, so that no event recorded meanwhile is lost.
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents);
// WaitForMultipleObjectsEx over the events: WSA_WAIT_EVENT_0 + i, WSA_WAIT_TIMEOUT or
// WSA_WAIT_FAILED (WSA_INVALID_HANDLE, WSA_INVALID_PARAMETER).
DWORD WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll, DWORD dwTimeout,
                               BOOL fAlertable);

constexpr USHORT htons(USHORT hostshort)
{
    return static_cast<USHORT>(((hostshort & 0xFFu) << 8) | ((hostshort >> 8) & 0xFFu));
}
constexpr USHORT ntohs(USHORT netshort) { return htons(netshort); }
constexpr ULONG htonl(ULONG hostlong)
{
    return ((hostlong & 0xFFu) << 24) | ((hostlong & 0xFF00u) << 8) | ((hostlong >> 8) & 0xFF00u) |
           ((hostlong >> 24) & 0xFFu);
}
constexpr ULONG ntohl(ULONG netlong) { return htonl(netlong); }
static_assert(htons(0x1234) == 0x3412 && htonl(0x01020304u) == 0x04030201u, "little-endian host");

// Dotted text ("a.b.c.d", also "a.b.c", "a.b", "a"; parts decimal, octal with 0, hex with 0x) to
// an address in network order; INADDR_NONE for anything else (as the platform, "255.255.255.255"
// gives the same value).
ULONG inet_addr(const char* cp);
// "a.b.c.d" in a buffer of the calling thread, valid until its next call.
char* inet_ntoa(in_addr in);

// ---------------------------------------------------------------------------------------------
// Holders
// ---------------------------------------------------------------------------------------------
namespace platform {

// Owns one SOCKET and closes it.
using unique_socket = unique_any<close_traits<SOCKET, &closesocket, INVALID_SOCKET>>;

// Holds one WSAStartup(2.2) for its scope; ok() tells whether it succeeded.
class wsa_session {
public:
    wsa_session();
    ~wsa_session();
    wsa_session(const wsa_session&) = delete;
    wsa_session& operator=(const wsa_session&) = delete;
    bool ok() const { return m_result == 0; }
    int result() const { return m_result; }

private:
    int m_result;
};

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

// One IPv4 interface of the machine; addresses in host order (first octet most significant).
struct ipv4_interface {
    std::string name;
    uint32_t address = 0;
    uint32_t netmask = 0;
    uint32_t broadcast = 0;  // 0 when the interface has none
    ULONG flags = 0;         // IFF_UP, IFF_BROADCAST, ... (the platform's values)
};

// The machine's IPv4 interfaces in the order the system lists them; empty when it cannot say.
std::vector<ipv4_interface> list_ipv4_interfaces();

// Where the interface lists come from in place of the machine: fills the list and answers 0, or
// answers the Windows Sockets error (WSAENETDOWN, ...) that the list's reader then fails with.
using interface_list_source = std::function<int(std::vector<ipv4_interface>& out)>;
// Installs a source for the process (empty: the machine's interfaces again) and answers the one
// it replaced. The source is called without any lock of the layer held.
interface_list_source set_interface_list_source(interface_list_source source);

// A sockaddr_in for an address in host order and a port.
sockaddr_in make_sockaddr_in(uint32_t address_host_order, USHORT port);

// "a.b.c.d" of an address in host order.
std::string format_ipv4(uint32_t address_host_order);

}  // namespace platform
