// The simulator's oversize fault at the 1000-byte boundary of the system's receive buffer: the
// padded reply has exactly the size the fault gives, a protocol reply's closing NUL included.
#include "platform/net.h"
#include "test_support.h"
#include "vkq_terminal/simulator.h"

#include <string>

namespace {

constexpr uint32_t terminal = 0x7F000002;

class TerminalOversize : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(m_wsa.ok());
        vkq::sim::simulator_config config;
        std::string error;
        ASSERT_TRUE(vkq::sim::parse_config("[terminal]\naddress = 127.0.0.2\nname = BOUNDARY\ndiscovery = yes\n", config,
                                           error))
            << error;
        m_sim = std::make_unique<vkq::sim::simulator>(std::move(config));
        ASSERT_TRUE(m_sim->start(error)) << error;
        m_client.reset(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
        ASSERT_TRUE(m_client);
        const sockaddr_in local = platform::make_sockaddr_in(INADDR_LOOPBACK, 0);
        ASSERT_EQ(bind(m_client.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        const DWORD timeout_ms = 3000;
        setsockopt(m_client.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    }
    void TearDown() override
    {
        if (m_sim)
            m_sim->stop();
    }

    // Sends text to the port and answers the whole reply (a buffer far larger than any reply
    // here), or "(no reply)".
    std::string exchange(u_short port, const std::string& text)
    {
        const sockaddr_in to = platform::make_sockaddr_in(terminal, port);
        EXPECT_EQ(sendto(m_client.get(), text.data(), static_cast<int>(text.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<int>(text.size()));
        char buffer[4000];
        sockaddr_in from{};
        int from_len = sizeof from;
        const int got = recvfrom(m_client.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (got < 0)
            return "(no reply)";
        return std::string(buffer, static_cast<size_t>(got));
    }

    platform::wsa_session m_wsa;
    std::unique_ptr<vkq::sim::simulator> m_sim;
    platform::unique_socket m_client;
};

// Fails if the padding counts the reply's closing NUL twice or not at all: a reply meant to be
// 1000 bytes would then fit the system's 1000-byte buffer with a byte to spare, or one meant to be
// 1001 would fit at all, and the boundary goes untested.
TEST_F(TerminalOversize, AProtocolReplyHasExactlyTheGivenSize)
{
    for (uint32_t size : {999u, 1000u, 1001u}) {
        vkq::sim::fault_set f;
        f.oversize = size;
        m_sim->set_terminal_fault(terminal, f);
        const std::string reply = exchange(991, std::string("dm") + '\0');
        EXPECT_EQ(reply.size(), size) << "oversize " << size;
        EXPECT_EQ(reply.substr(0, 2), "=0") << size;  // no module in this terminal
        EXPECT_EQ(reply.back(), '\0') << size;
    }
    m_sim->set_terminal_fault(terminal, {});
    EXPECT_EQ(exchange(991, std::string("dm") + '\0'), std::string("=0") + '\0');
}

// Fails if only replies that end with a NUL reach the given size: a discovery answer has none.
TEST_F(TerminalOversize, ADiscoveryAnswerHasExactlyTheGivenSize)
{
    for (uint32_t size : {999u, 1000u, 1001u}) {
        vkq::sim::fault_set f;
        f.oversize = size;
        m_sim->set_terminal_fault(terminal, f);
        const std::string answer = exchange(990, "WhereAreYou.01");
        EXPECT_EQ(answer.size(), size) << "oversize " << size;
        EXPECT_EQ(answer.substr(0, 14), "WhereAreYou.02") << size;
    }
}

}  // namespace
