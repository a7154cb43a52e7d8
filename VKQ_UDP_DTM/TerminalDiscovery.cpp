// Terminal discovery over Windows Sockets.
#include "TerminalDiscovery.h"

#include "platform/debugapi.h"
#include "platform/kernel.h"
#include "platform/net.h"
#include "runtime/koFdtText.h"

#include <algorithm>

static_assert(DISCOVERY_REQUEST_LENGTH == 14 && DISCOVERY_REPLY_MARK_LENGTH == 14);
static_assert(DISCOVERY_REPLY_ADDRESS_OFFSET < DISCOVERY_RECEIVE_BUFFER_SIZE);

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One "%u" of the address text: blanks, an optional sign, at least one digit. Only the value
// modulo 256 is kept, which a sign or a number too long for 32 bits leaves well defined.
bool read_number(const char*& p, const char* end, unsigned& value)
{
    while (p != end && is_space(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* digits = p;
    unsigned v = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p)
        v = (v * 10u + static_cast<unsigned>(*p - '0')) & 0xFFu;
    if (p == digits)
        return false;
    value = negative ? (0x100u - v) & 0xFFu : v;
    return true;
}

// The interface list, in a buffer grown until it holds every interface the platform reports.
std::vector<INTERFACE_INFO> read_interface_list(SOCKET s)
{
    // 13 entries fill the customary 1000-byte buffer; a machine may have many more.
    constexpr size_t first_capacity = 16;
    constexpr size_t most_entries = size_t{1} << 16;
    for (size_t capacity = first_capacity; capacity <= most_entries; capacity *= 2) {
        std::vector<INTERFACE_INFO> list(capacity);
        DWORD bytes = 0;
        if (WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, list.data(), static_cast<DWORD>(capacity * sizeof(INTERFACE_INFO)),
                     &bytes, nullptr, nullptr) == 0) {
            list.resize(bytes / sizeof(INTERFACE_INFO));
            return list;
        }
        if (WSAGetLastError() != WSAEFAULT)
            break;
    }
    return {};
}

void send_request(SOCKET s, const sockaddr_in& to)
{
    // A failed send goes unnoticed: the other destinations may still reach a terminal.
    sendto(s, DISCOVERY_REQUEST, static_cast<int>(DISCOVERY_REQUEST_LENGTH), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

}  // namespace

bool ParseDiscoveryReply(const char* datagram, size_t size, DWORD* address)
{
    if (datagram == nullptr || address == nullptr || size < DISCOVERY_REPLY_ADDRESS_OFFSET)
        return false;
    for (size_t i = 0; i < DISCOVERY_REPLY_CASELESS_LENGTH; ++i)
        if (lower(datagram[i]) != lower(DISCOVERY_REPLY[i]))
            return false;
    if (!std::equal(datagram + DISCOVERY_REPLY_CASELESS_LENGTH, datagram + DISCOVERY_REPLY_MARK_LENGTH,
                    DISCOVERY_REPLY + DISCOVERY_REPLY_CASELESS_LENGTH))
        return false;
    const char* p = datagram + DISCOVERY_REPLY_ADDRESS_OFFSET;
    const char* const end = datagram + size;
    DWORD value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.')
                return false;
            ++p;
        }
        unsigned number = 0;
        if (!read_number(p, end, number))
            return false;
        value = (value << 8) | number;
    }
    *address = value;
    return true;
}

void DiscoverTerminals(std::vector<DWORD>& addresses, DWORD windowMs)
{
    platform::wsa_session wsa;
    if (!wsa.ok())
        return;
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!s)
        return;
    const BOOL on = TRUE;
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    const sockaddr_in local = platform::make_sockaddr_in(INADDR_ANY, DISCOVERY_UDP_PORT);
    if (bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR)
        return;

    const std::vector<INTERFACE_INFO> interfaces = read_interface_list(s.get());

    // A blocking socket would wait past the window for a datagram that never comes.
    ULONG nonblocking = 1;
    if (ioctlsocket(s.get(), FIONBIO, &nonblocking) == SOCKET_ERROR)
        return;
    setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);

    for (const INTERFACE_INFO& info : interfaces) {
        if ((info.iiFlags & IFF_UP) == 0 || (info.iiFlags & IFF_BROADCAST) == 0 || (info.iiFlags & IFF_LOOPBACK) != 0)
            continue;
        const ULONG address = ntohl(info.iiAddress.AddressIn.sin_addr.S_un.S_addr);
        const ULONG netmask = ntohl(info.iiNetmask.AddressIn.sin_addr.S_un.S_addr);
        const ULONG destination = address | ~netmask;
        OutputDebugStringA(FormatStdString("broadcast to %03u.%03u.%03u.%03u\n", (destination >> 24) & 0xFFu,
                                           (destination >> 16) & 0xFFu, (destination >> 8) & 0xFFu, destination & 0xFFu)
                               .c_str());
        send_request(s.get(), platform::make_sockaddr_in(destination, DISCOVERY_UDP_PORT));
    }
    send_request(s.get(), platform::make_sockaddr_in(INADDR_BROADCAST, DISCOVERY_UDP_PORT));

    // Elapsed time in unsigned arithmetic, so that a wrap of the tick count keeps the window whole.
    const DWORD start = GetTickCount();
    char buffer[DISCOVERY_RECEIVE_BUFFER_SIZE];
    while (GetTickCount() - start < windowMs) {
        Sleep(1);
        const int n = recvfrom(s.get(), buffer, sizeof buffer, 0, nullptr, nullptr);
        if (n == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            // Too long for the buffer: no reply of a terminal, and the next datagram comes whole.
            if (error == WSAEWOULDBLOCK || error == WSAEMSGSIZE)
                continue;
            break;
        }
        DWORD address = 0;
        if (ParseDiscoveryReply(buffer, static_cast<size_t>(n), &address) &&
            std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
}
