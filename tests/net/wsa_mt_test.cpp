// The sockets layer keeps the platform's rules: handles, error codes, oversized datagrams
// reported, 0.0.0.0 refused, waits bounded, the interface list.
#include "platform/kernel.h"
#include "platform/net.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t loopback2 = 0x7F000002;  // 127.0.0.2

// Holds one started session for the whole of each test. The session is a member, so it outlives
// the sockets that a test keeps as locals. A test that counts starts and cleanups must not use
// this fixture: the extra start would keep the count above zero.
class Wsa : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_session.ok()); }

    // A datagram socket bound to 127.0.0.x on a port the system picks.
    static platform::unique_socket bound_socket(uint32_t address, USHORT port = 0)
    {
        platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void. After a failure the socket is still returned and the test goes on.
        EXPECT_TRUE(s);
        const sockaddr_in sa = platform::make_sockaddr_in(address, port);
        EXPECT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0) << WSAGetLastError();
        return s;
    }

    // Gives the bound address with the port the system picked, in network byte order, ready to be
    // passed to sendto. The tests learn the port this way instead of fixing one that might be in
    // use.
    static sockaddr_in local_name(SOCKET s)
    {
        sockaddr_in sa{};
        int len = sizeof sa;
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len), 0);
        return sa;
    }

    // The option takes a DWORD of milliseconds here, not a timeval. A failed ASSERT leaves just
    // this helper; the calling test carries on.
    static void set_receive_timeout(SOCKET s, DWORD ms)
    {
        ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms), 0);
    }

    platform::wsa_session m_session;
};

// The count runs 1, 2, 1, 0, and the third cleanup fails. The two refused starts must not count,
// or that third cleanup would still succeed.
TEST(WsaStartup, CountsCallsAndChecksArguments)
{
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
    // MAKEWORD puts its first argument, the major version, in the low byte, so this asks for
    // version 0.9.
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(WSACleanup(), 0);
    // Still started once: sockets can be made.
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    // With the count back at zero, a new socket is refused with the same code as the surplus
    // cleanup.
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

// Slots are reused (the table never runs out) but with the next generation, so a closed socket's
// value stays unknown; fails if a reused slot hands out the old value again.
TEST_F(Wsa, HandlesAreCheckedAndAClosedOneStaysUnknown)
{
    const SOCKET a = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(a, INVALID_SOCKET);
    ASSERT_EQ(closesocket(a), 0);
    // More creations than the table holds back, so that a's slot serves again.
    for (size_t i = 0; i <= platform::held_back_handle_slots; ++i) {
        const SOCKET c = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_NE(c, INVALID_SOCKET);
        // Each round closes its socket before the next one opens, so slots keep going back to the
        // table. Whichever round is given a's slot, the value must differ from a.
        ASSERT_NE(c, a);
        ASSERT_EQ(closesocket(c), 0);
    }
    const SOCKET b = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(b, INVALID_SOCKET);
    EXPECT_NE(a, b);
    // The stale value is tried while b is open. If it were taken for b, this call would close b,
    // and the last close of b below would fail.
    EXPECT_EQ(closesocket(a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    u_long on = 1;
    EXPECT_EQ(ioctlsocket(a, FIONBIO, &on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(closesocket(b), 0);

    EXPECT_EQ(socket(AF_INET6, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    // The family and type are fine by themselves; it is the protocol that does not go with a
    // datagram socket, hence another code than for the family above.
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, IPPROTO_TCP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEPROTONOSUPPORT);
}

TEST_F(Wsa, LastErrorIsPerThreadAndSharedWithGetLastError)
{
    WSASetLastError(WSAEINVAL);
    // Starts at -1, so that the 0 expected below must have come from the thread, whose own last
    // error begins at 0 whatever this thread has set.
    int other = -1;
    std::thread([&] { other = WSAGetLastError(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // One value with the thread's last error, as on the platform.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEINVAL));
    // The other direction: a value set through the general call is seen by the sockets call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WSAGetLastError(), 0);
}

// Every send here is expected to fail, so the test needs neither a receiver nor a bound port.
TEST_F(Wsa, SendToAnyAddressOrPortZeroFailsAtOnce)
{
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
    const char text[] = "dm";
    // The address alone is zero, then the port alone, then both, so that neither check can hide
    // behind the other.
    for (const auto& [address, port] : {std::pair<uint32_t, USHORT>{0, 991}, {loopback2, 0}, {0, 0}}) {
        const sockaddr_in to = platform::make_sockaddr_in(address, port);
        EXPECT_EQ(sendto(s.get(), text, sizeof text, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    }
    // The address is a good one this time and just the length is short, 8 of the 16 bytes of a
    // sockaddr_in, so the failure can only be about the length.
    const sockaddr_in to = platform::make_sockaddr_in(loopback2, 991);
    EXPECT_EQ(sendto(s.get(), text, sizeof text, 0, reinterpret_cast<const sockaddr*>(&to), 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

// Without a bound port no datagram could arrive. The socket is blocking and has no timeout, so a
// receive that waited instead of failing would hang the test.
TEST_F(Wsa, ReceiveOnUnboundSocketIsRefused)
{
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
    char buffer[8];
    EXPECT_EQ(recvfrom(s.get(), buffer, sizeof buffer, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(Wsa, DatagramRoundTripReportsSender)
{
    REQUIRE_PRIVATE_NETWORK();
    auto server = bound_socket(loopback2);
    // Bound explicitly, so that the sender's address and port are known and can be compared with
    // what the receive reports.
    auto client = bound_socket(INADDR_LOOPBACK);
    const sockaddr_in to = local_name(server.get());
    EXPECT_EQ(ntohl(to.sin_addr.S_un.S_addr), loopback2);
    // Six bytes are the five letters and the terminating zero; the string comparison below needs
    // that zero in the buffer.
    ASSERT_EQ(sendto(client.get(), "hello", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 6);
    set_receive_timeout(server.get(), 5000);
    char buffer[100];
    sockaddr_in from{};
    // Goes in as the room available and comes out as the length written, so it must be set before
    // the call.
    int from_len = sizeof from;
    ASSERT_EQ(recvfrom(server.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len), 6);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(from_len, static_cast<int>(sizeof from));
    EXPECT_STREQ(inet_ntoa(from.sin_addr), "127.0.0.1");
    // Both ports are in network byte order, so they are compared without conversion.
    EXPECT_EQ(from.sin_port, local_name(client.get()).sin_port);
}

TEST_F(Wsa, OversizedDatagramIsReportedNotCut)
{
    REQUIRE_PRIVATE_NETWORK();
    auto server = bound_socket(loopback2);
    auto client = bound_socket(INADDR_LOOPBACK);
    const sockaddr_in to = local_name(server.get());
    std::string big(1001, 'x');
    // Marks the last byte that fits a 1000-byte buffer: indexes 0 to 998 are 'x', 999 is 'y', and
    // 1000 is the one too many.
    big[999] = 'y';
    ASSERT_EQ(sendto(client.get(), big.data(), static_cast<int>(big.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              1001);
    // Sent before the first receive, so both datagrams are queued. If the leftover byte of the
    // long one stayed behind, the second receive would return 1 and not 5.
    ASSERT_EQ(sendto(client.get(), "next", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 5);
    set_receive_timeout(server.get(), 5000);
    char buffer[1000];
    sockaddr_in from{};
    int from_len = sizeof from;
    // The call fails, yet the buffer and the sender's address are filled in; the checks that
    // follow depend on both.
    EXPECT_EQ(recvfrom(server.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(buffer[998], 'x');
    EXPECT_EQ(buffer[999], 'y');  // the buffer holds the first bytes
    EXPECT_STREQ(inet_ntoa(from.sin_addr), "127.0.0.1");
    // The rest of the long datagram is gone; the next one comes whole.
    ASSERT_EQ(recvfrom(server.get(), buffer, sizeof buffer, 0, nullptr, nullptr), 5);
    EXPECT_STREQ(buffer, "next");
    // Exactly the buffer's size fits.
    ASSERT_EQ(sendto(client.get(), big.data(), 1000, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1000);
    EXPECT_EQ(recvfrom(server.get(), buffer, sizeof buffer, 0, nullptr, nullptr), 1000);
}

TEST_F(Wsa, NonBlockingAndTimedReceiveEndWithTheirCodes)
{
    REQUIRE_PRIVATE_NETWORK();
    auto s = bound_socket(loopback2);
    char buffer[16];
    u_long on = 1;
    ASSERT_EQ(ioctlsocket(s.get(), FIONBIO, &on), 0);
    // Nothing was sent to this socket, so a non-blocking receive has to return at once.
    EXPECT_EQ(recvfrom(s.get(), buffer, sizeof buffer, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // The socket must block again before the timed part. Left non-blocking, the receive would end
    // with WSAEWOULDBLOCK and the timeout would never be used.
    ULONG off = 0;
    ASSERT_EQ(ioctlsocket(s.get(), FIONBIO, &off), 0);
    set_receive_timeout(s.get(), 50);
    DWORD timeout = 0;
    int len = sizeof timeout;
    ASSERT_EQ(getsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout), &len), 0);
    EXPECT_EQ(timeout, 50u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recvfrom(s.get(), buffer, sizeof buffer, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // A wide upper bound that a slow machine can meet; it shows that the wait ends, not that it
    // took exactly 50 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(Wsa, PollWaitsForADatagramAndFlagsUnknownSockets)
{
    REQUIRE_PRIVATE_NETWORK();
    auto server = bound_socket(loopback2);
    auto client = bound_socket(INADDR_LOOPBACK);
    WSAPOLLFD fd{server.get(), POLLRDNORM, 0};
    // The queue is empty, so the poll runs out its 10 ms and reports no socket.
    EXPECT_EQ(WSAPoll(&fd, 1, 10), 0);
    const sockaddr_in to = local_name(server.get());
    ASSERT_EQ(sendto(client.get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
    EXPECT_EQ(WSAPoll(&fd, 1, 5000), 1);
    EXPECT_EQ(fd.revents, POLLRDNORM);
    u_long pending = 0;
    // Polling takes nothing from the queue: the one byte is still pending, and the same datagram
    // makes the server ready again in the next poll.
    EXPECT_EQ(ioctlsocket(server.get(), FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 1u);

    // 0x7777 stands for a value that is no open socket. The result counts entries with any event
    // set, so one ready socket and one flagged entry give 2, and the bad entry does not fail the
    // call.
    WSAPOLLFD both[2] = {{server.get(), POLLRDNORM, 0}, {0x7777, POLLRDNORM, 0}};
    EXPECT_EQ(WSAPoll(both, 2, 5000), 2);
    EXPECT_EQ(both[1].revents, POLLNVAL);
}

TEST_F(Wsa, ClosingWakesABlockedReceive)
{
    REQUIRE_PRIVATE_NETWORK();
    auto s = bound_socket(loopback2);
    // Longer than the 10 s allowed below, so a receive that ended by its timeout instead of by the
    // close would fail the test, though without hanging it.
    set_receive_timeout(s.get(), 20000);
    std::atomic<int> result{0};
    std::atomic<int> error{0};
    // The handle is copied when the lambda is made. Reading s inside the thread would race with
    // the reset below.
    std::thread waiter([&, sock = s.get()] {
        char buffer[8];
        result = recvfrom(sock, buffer, sizeof buffer, 0, nullptr, nullptr);
        // Must be read in this thread, because the last error is kept per thread.
        error = WSAGetLastError();
    });
    std::this_thread::sleep_for(50ms);  // let the receive block; it also works if it has not yet
    const auto start = std::chrono::steady_clock::now();
    s.reset();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(result, SOCKET_ERROR);
    // WSAEINTR if the receive was already blocked when the socket closed, WSAENOTSOCK if the close
    // came first. The sleep makes the first likely but cannot guarantee it.
    EXPECT_TRUE(error == WSAEINTR || error == WSAENOTSOCK) << error;
}

TEST_F(Wsa, ClosingWakesABlockedPoll)
{
    REQUIRE_PRIVATE_NETWORK();
    auto s = bound_socket(loopback2);
    // WSAPoll returns -1, 0 or a count, so -2 would show that the thread never stored a result.
    std::atomic<int> result{-2};
    std::atomic<SHORT> revents{0};
    std::thread waiter([&, sock = s.get()] {
        WSAPOLLFD fd{sock, POLLRDNORM, 0};
        result = WSAPoll(&fd, 1, 20000);
        revents = fd.revents;
    });
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    s.reset();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The close is reported as an event on the entry, not as a failed call, and gives the same
    // result whether it came before or during the wait.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(revents, POLLNVAL);
}

TEST_F(Wsa, BroadcastNeedsTheOption)
{
    REQUIRE_PRIVATE_NETWORK();
    auto s = bound_socket(INADDR_LOOPBACK);
    const sockaddr_in to = platform::make_sockaddr_in(INADDR_BROADCAST, 990);
    EXPECT_EQ(sendto(s.get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEACCES);
    // Without the option the send was refused. From here on just the stored value is checked; no
    // broadcast is sent.
    const BOOL on = TRUE;
    EXPECT_EQ(setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on), 0);
    BOOL value = FALSE;
    int len = sizeof value;
    EXPECT_EQ(getsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&value), &len), 0);
    EXPECT_EQ(value, TRUE);
    EXPECT_EQ(setsockopt(s.get(), SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&on), sizeof on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
}

TEST_F(Wsa, InterfaceListOfThePrivateNamespace)
{
    REQUIRE_PRIVATE_NETWORK();
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
    char buffer[1000];
    DWORD returned = 0;
    ASSERT_EQ(WSAIoctl(s.get(), SIO_GET_INTERFACE_LIST, nullptr, 0, buffer, sizeof buffer, &returned, nullptr, nullptr), 0);
    ASSERT_EQ(returned, sizeof(INTERFACE_INFO));  // loopback only
    INTERFACE_INFO info;
    // Copied out, because a char array need not be aligned for the structure.
    std::memcpy(&info, buffer, sizeof info);
    EXPECT_EQ(info.iiFlags & (IFF_UP | IFF_LOOPBACK), IFF_UP | IFF_LOOPBACK);
    EXPECT_EQ(info.iiFlags & IFF_BROADCAST, 0u);
    EXPECT_EQ(info.iiAddress.AddressIn.sin_family, AF_INET);
    EXPECT_STREQ(inet_ntoa(info.iiAddress.AddressIn.sin_addr), "127.0.0.1");
    EXPECT_STREQ(inet_ntoa(info.iiNetmask.AddressIn.sin_addr), "255.0.0.0");

    // Ten bytes are too few for even one entry, which is a different failure from the unknown
    // control code that follows.
    EXPECT_EQ(WSAIoctl(s.get(), SIO_GET_INTERFACE_LIST, nullptr, 0, buffer, 10, &returned, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(WSAIoctl(s.get(), 0x12345678, nullptr, 0, buffer, sizeof buffer, &returned, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    const auto list = platform::list_ipv4_interfaces();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "lo");
    EXPECT_EQ(list[0].address, INADDR_LOOPBACK);
}

TEST_F(Wsa, InterfaceListComesFromTheSourceInPlaceOfTheMachine)
{
    std::vector<platform::ipv4_interface> given(20);
    for (size_t i = 0; i < given.size(); ++i) {
        given[i].address = 0x7F010001u + (static_cast<uint32_t>(i) << 8);
        given[i].netmask = 0xFFFFFF00u;
        given[i].broadcast = given[i].address | 0xFFu;
        // Neighbouring entries have different flags, so an entry filled from the wrong one is
        // noticed.
        given[i].flags = i % 2 == 0 ? IFF_UP | IFF_BROADCAST : IFF_LOOPBACK;
    }
    int error = 0;
    // The source captures given and error by reference: changing error later changes what it
    // returns, and it must be taken out again before these locals go. The call returns the source
    // that was set before.
    auto machine = platform::set_interface_list_source([&](std::vector<platform::ipv4_interface>& out) {
        out = given;
        return error;
    });
    EXPECT_FALSE(machine);  // nothing was set before
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
    std::vector<INTERFACE_INFO> list(given.size());
    DWORD returned = 0;
    // Fails if the list is cut to what fits: a short buffer must fail whole.
    EXPECT_EQ(WSAIoctl(s.get(), SIO_GET_INTERFACE_LIST, nullptr, 0, list.data(), 19 * sizeof(INTERFACE_INFO), &returned, nullptr,
                       nullptr),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // Room for exactly 20 entries is enough; one entry less failed above.
    ASSERT_EQ(WSAIoctl(s.get(), SIO_GET_INTERFACE_LIST, nullptr, 0, list.data(), 20 * sizeof(INTERFACE_INFO), &returned, nullptr,
                       nullptr),
              0);
    ASSERT_EQ(returned, 20 * sizeof(INTERFACE_INFO));
    for (size_t i = 0; i < given.size(); ++i) {
        EXPECT_EQ(list[i].iiFlags, given[i].flags);
        EXPECT_EQ(list[i].iiAddress.AddressIn.sin_family, AF_INET);
        EXPECT_EQ(ntohl(list[i].iiAddress.AddressIn.sin_addr.S_un.S_addr), given[i].address);
        EXPECT_EQ(ntohl(list[i].iiNetmask.AddressIn.sin_addr.S_un.S_addr), given[i].netmask);
        EXPECT_EQ(ntohl(list[i].iiBroadcastAddress.AddressIn.sin_addr.S_un.S_addr), given[i].broadcast);
    }
    EXPECT_EQ(platform::list_ipv4_interfaces().size(), given.size());

    // The source still fills in its 20 entries but now returns an error. The entries must not be
    // used: the control call passes the code on, and the list function returns nothing.
    error = WSAENETDOWN;
    EXPECT_EQ(WSAIoctl(s.get(), SIO_GET_INTERFACE_LIST, nullptr, 0, list.data(), 20 * sizeof(INTERFACE_INFO), &returned, nullptr,
                       nullptr),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENETDOWN);
    EXPECT_TRUE(platform::list_ipv4_interfaces().empty());

    // An empty source gives the machine's list back.
    EXPECT_TRUE(platform::set_interface_list_source(std::move(machine)));
    // Elsewhere the number of interfaces depends on the machine, so it is checked just in the
    // private namespace.
    if (vkq::test::in_private_network()) {
        EXPECT_EQ(platform::list_ipv4_interfaces().size(), 1u);
    }
}

// INADDR_NONE as the expected value means that the text must be refused. The text 4294967295 gives
// the same bits, so a caller cannot tell that address from a failure.
struct address_case {
    const char* text;
    ULONG expected_host_order;
};

TEST(InetAddr, ReadsTheDottedForms)
{
    // The last part fills all bytes that are left: 70000 is 0x11170, so 1.70000 gives 0x01011170,
    // while 65536 does not fit the two bytes left in 1.2.65536. A leading 0 means octal, so 017 is
    // 15 and 09 is refused.
    const address_case cases[] = {
        {"127.0.0.2", 0x7F000002u},  {"127.168.0.44", 0x7FA8002Cu}, {"0x7f.1", 0x7F000001u},
        {"127.1", 0x7F000001u},      {"127.1.2", 0x7F010002u},      {"017.0.0.1", 0x0F000001u},
        {"4294967295", 0xFFFFFFFFu}, {"0", 0u},                     {"1.2.3.4 ", 0x01020304u},
        {"", INADDR_NONE},           {"1.2.3.256", INADDR_NONE},    {"1.2.3.4.5", INADDR_NONE},
        {"a.b.c.d", INADDR_NONE},    {"1..2", INADDR_NONE},         {"09.1.1.1", INADDR_NONE},
        {"1.2.3.4x", INADDR_NONE},   {"1.70000", 0x01011170u},      {"1.2.65536", INADDR_NONE},
    };
    for (const auto& c : cases) {
        const ULONG network = inet_addr(c.text);
        EXPECT_EQ(c.expected_host_order == INADDR_NONE ? network : ntohl(network), c.expected_host_order) << c.text;
    }
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
    in_addr a{};
    a.s_addr = inet_addr("127.20.30.40");
    EXPECT_STREQ(inet_ntoa(a), "127.20.30.40");
    // The first byte in memory is the first part of the address, because the value is in network
    // order.
    EXPECT_EQ(a.S_un.S_un_b.s_b1, 127);
    // Takes host byte order, unlike inet_ntoa.
    EXPECT_EQ(platform::format_ipv4(0x7F000002u), "127.0.0.2");
}

}  // namespace
