// Socket events keep the platform's rules: a kernel event that a datagram signals, recorded once
// until the next receive, cleared with the reset in one step, and usable in a wait beside other
// events.
#include "platform/net.h"
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t loopback2 = 0x7F000002;  // 127.0.0.2
constexpr DWORD long_wait = 10000;          // ms; only reached when the code under test is wrong

class WsaEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_session.ok());
        m_event.reset(WSACreateEvent());
        ASSERT_NE(m_event.get(), WSA_INVALID_EVENT);
    }

    static platform::unique_socket bound_socket(uint32_t address)
    {
        platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
        EXPECT_TRUE(s);
        const sockaddr_in sa = platform::make_sockaddr_in(address, 0);
        EXPECT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0) << WSAGetLastError();
        return s;
    }

    static void send_to(SOCKET from, SOCKET to, const char* text)
    {
        sockaddr_in sa{};
        int len = sizeof sa;
        ASSERT_EQ(getsockname(to, reinterpret_cast<sockaddr*>(&sa), &len), 0);
        const int size = static_cast<int>(std::strlen(text)) + 1;
        ASSERT_EQ(sendto(from, text, size, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), size);
    }

    // The events recorded for s (and the event reset with them).
    LONG take_events(SOCKET s)
    {
        WSANETWORKEVENTS events{};
        EXPECT_EQ(WSAEnumNetworkEvents(s, m_event.get(), &events), 0) << WSAGetLastError();
        return events.lNetworkEvents;
    }

    bool signalled(DWORD ms = 0) { return WaitForSingleObject(m_event.get(), ms) == WAIT_OBJECT_0; }

    platform::wsa_session m_session;
    platform::unique_handle m_event;
};

TEST_F(WsaEvents, ADatagramSignalsTheEventOnceUntilTheNextReceive)
{
    REQUIRE_PRIVATE_NETWORK();
    auto server = bound_socket(loopback2);
    auto client = bound_socket(INADDR_LOOPBACK);
    ASSERT_EQ(WSAEventSelect(server.get(), m_event.get(), FD_READ), 0);
    EXPECT_FALSE(signalled(20));

    send_to(client.get(), server.get(), "one");
    send_to(client.get(), server.get(), "two");
    ASSERT_TRUE(signalled(long_wait));
    EXPECT_EQ(take_events(server.get()), FD_READ);
    EXPECT_FALSE(signalled());  // reset in the same step
    // Fails if a second datagram records FD_READ again before a receive re-enables it.
    EXPECT_FALSE(signalled(20));

    char buffer[16];
    ASSERT_EQ(recvfrom(server.get(), buffer, sizeof buffer, 0, nullptr, nullptr), 4);
    EXPECT_STREQ(buffer, "one");
    // "two" is still queued: the receive re-enabled the record, and it comes at once.
    ASSERT_TRUE(signalled(long_wait));
    EXPECT_EQ(take_events(server.get()), FD_READ);
    ASSERT_EQ(recvfrom(server.get(), buffer, sizeof buffer, 0, nullptr, nullptr), 4);
    EXPECT_STREQ(buffer, "two");
    // The selection made the socket non-blocking.
    EXPECT_EQ(recvfrom(server.get(), buffer, sizeof buffer, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_FALSE(signalled(20));
    EXPECT_EQ(take_events(server.get()), 0);
}

TEST_F(WsaEvents, DatagramAndOtherEventWakeTheSameWait)
{
    REQUIRE_PRIVATE_NETWORK();
    auto server = bound_socket(loopback2);
    auto client = bound_socket(INADDR_LOOPBACK);
    platform::unique_handle queued(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ASSERT_EQ(WSAEventSelect(server.get(), m_event.get(), FD_READ), 0);
    const HANDLE both[2] = {queued.get(), m_event.get()};

    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT);
    std::thread poster([&] { SetEvent(queued.get()); });
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, long_wait), WAIT_OBJECT_0);
    poster.join();

    std::thread sender([&] { send_to(client.get(), server.get(), "x"); });
    EXPECT_EQ(WSAWaitForMultipleEvents(2, both, FALSE, long_wait, FALSE), WSA_WAIT_EVENT_0 + 1);
    sender.join();
    EXPECT_EQ(take_events(server.get()), FD_READ);
}

TEST_F(WsaEvents, WriteIsRecordedAtSelectionAndOneEventServesSeveralSockets)
{
    REQUIRE_PRIVATE_NETWORK();
    auto a = bound_socket(loopback2);
    auto b = bound_socket(INADDR_LOOPBACK);
    ASSERT_EQ(WSAEventSelect(a.get(), m_event.get(), FD_READ | FD_WRITE), 0);
    ASSERT_TRUE(signalled(long_wait));
    EXPECT_EQ(take_events(a.get()), FD_WRITE);
    // Sending does not record FD_WRITE again: only a send that would block re-enables it.
    send_to(a.get(), b.get(), "x");
    EXPECT_FALSE(signalled(20));

    ASSERT_EQ(WSAEventSelect(b.get(), m_event.get(), FD_READ), 0);
    ASSERT_TRUE(signalled(long_wait));  // "x" was already queued at b
    EXPECT_EQ(take_events(a.get()), 0);
    EXPECT_EQ(take_events(b.get()), FD_READ);
}

TEST_F(WsaEvents, EndingTheSelectionOrClosingStopsTheSignals)
{
    REQUIRE_PRIVATE_NETWORK();
    auto server = bound_socket(loopback2);
    auto client = bound_socket(INADDR_LOOPBACK);
    ASSERT_EQ(WSAEventSelect(server.get(), m_event.get(), FD_READ), 0);
    ASSERT_EQ(WSAEventSelect(server.get(), nullptr, 0), 0);
    send_to(client.get(), server.get(), "x");
    EXPECT_FALSE(signalled(50));
    // Still non-blocking, and the datagram is there.
    char buffer[4];
    EXPECT_EQ(recvfrom(server.get(), buffer, sizeof buffer, 0, nullptr, nullptr), 2);

    ASSERT_EQ(WSAEventSelect(server.get(), m_event.get(), FD_READ), 0);
    const SOCKET closed = server.get();
    server.reset();
    EXPECT_FALSE(signalled(50));
    WSANETWORKEVENTS events{};
    EXPECT_EQ(WSAEnumNetworkEvents(closed, m_event.get(), &events), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(WSAEventSelect(closed, m_event.get(), FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(WsaEvents, ArgumentsAreChecked)
{
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
    for (const LONG bits : {FD_CLOSE, FD_ACCEPT | FD_READ, FD_OOB, FD_CONNECT}) {
        EXPECT_EQ(WSAEventSelect(s.get(), m_event.get(), bits), SOCKET_ERROR) << bits;
        EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    }
    EXPECT_EQ(WSAEventSelect(s.get(), nullptr, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(WSAEnumNetworkEvents(s.get(), nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    ASSERT_EQ(WSAEventSelect(s.get(), m_event.get(), FD_READ), 0);
    ULONG off = 0;
    EXPECT_EQ(ioctlsocket(s.get(), FIONBIO, &off), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    // The event calls are the kernel's on a manual-reset event.
    EXPECT_TRUE(WSASetEvent(m_event.get()));
    EXPECT_TRUE(signalled());
    EXPECT_TRUE(signalled());
    EXPECT_TRUE(WSAResetEvent(m_event.get()));
    EXPECT_FALSE(signalled());
    const WSAEVENT other = WSACreateEvent();
    ASSERT_NE(other, WSA_INVALID_EVENT);
    EXPECT_TRUE(WSACloseEvent(other));
    EXPECT_FALSE(WSACloseEvent(other));
    EXPECT_EQ(WSAGetLastError(), WSA_INVALID_HANDLE);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &other, FALSE, 0, FALSE), WSA_WAIT_FAILED);
    EXPECT_EQ(WSAGetLastError(), WSA_INVALID_HANDLE);
    EXPECT_EQ(WSAWaitForMultipleEvents(0, &other, FALSE, 0, FALSE), WSA_WAIT_FAILED);
    EXPECT_EQ(WSAGetLastError(), WSA_INVALID_PARAMETER);
}

TEST(WsaEventsWithoutStartup, AreRefused)
{
    EXPECT_EQ(WSACreateEvent(), WSA_INVALID_EVENT);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    platform::unique_handle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    const HANDLE h = event.get();
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &h, FALSE, 0, FALSE), WSA_WAIT_FAILED);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

// Fails if a datagram that arrives between a receive finding nothing and the next wait is lost:
// the receiver would then wait for datagrams already queued until its wait runs out.
TEST_F(WsaEvents, NoDatagramIsMissedByAReceiverThatWaitsOnTheEvent)
{
    REQUIRE_PRIVATE_NETWORK();
    auto server = bound_socket(loopback2);
    auto client = bound_socket(INADDR_LOOPBACK);
    ASSERT_EQ(WSAEventSelect(server.get(), m_event.get(), FD_READ), 0);
    constexpr int bursts = 100;
    constexpr int burst = 20;  // small enough for the socket's receive buffer
    std::atomic<int> received{0};
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        for (int b = 0; b < bursts && !stop; ++b) {
            for (int i = 0; i < burst; ++i)
                send_to(client.get(), server.get(), "d");
            while (received < (b + 1) * burst && !stop)
                std::this_thread::yield();
        }
    });
    const HANDLE event = m_event.get();
    while (received < bursts * burst) {
        if (WSAWaitForMultipleEvents(1, &event, FALSE, long_wait, FALSE) != WSA_WAIT_EVENT_0)
            break;
        take_events(server.get());
        char buffer[4];
        while (recvfrom(server.get(), buffer, sizeof buffer, 0, nullptr, nullptr) == 2)
            ++received;
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    stop = true;
    sender.join();
    EXPECT_EQ(received, bursts * burst);
}

}  // namespace
