// The simulator answers "WhereAreYou.01" on port 990. The test builds its own two network
// namespaces, nested inside the private one and joined by a veth pair, so that the directed
// broadcast stays between them.
#include "network_namespace.h"
#include "platform/net.h"
#include "test_support.h"
#include "vkq_terminal/simulator.h"

#include <chrono>
#include <cstring>

namespace {

using namespace std::chrono_literals;

using vkq::test::veth_link;

constexpr const char* searcher_address = veth_link::searcher_address;
constexpr const char* terminal_address = veth_link::terminal_address;
constexpr const char* subnet_broadcast = veth_link::subnet_broadcast;

TEST(Discovery, TerminalAnswersTheBroadcastRequest)
{
    veth_link link;
    OPEN_VETH_LINK(link);
    auto& terminal_side = link.terminal();
    auto& searcher_side = link.searcher();

    // The simulator listens on both broadcast addresses, the subnet's and the limited one, because
    // the searcher sends one request to each and expects an answer to both.
    const std::string config_text = std::string("allow_non_loopback = yes\n[terminal]\nname = NESTED\naddress = ") + terminal_address +
                                    "\ndiscovery = yes\ndiscovery_listen = " + subnet_broadcast + ", 255.255.255.255\n";
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::parse_config(config_text, config, error)) << error;
    vkq::sim::simulator sim(config);
    bool started = false;
    // A socket belongs to the network namespace of the thread that opens it, so the start has to
    // run on the terminal's side. The result is carried out and asserted outside, where a failure
    // ends the test itself.
    terminal_side.run([&] { started = sim.start(error); });
    ASSERT_TRUE(started) << error;

    // The searcher does what the configuration page's search does: port 990 on every local
    // address, the interface list, a directed broadcast per broadcast-capable interface, then the
    // limited broadcast.
    std::vector<std::string> replies;
    std::vector<std::string> broadcasts;
    // A fatal assertion in here leaves only the lambda. The checks after it still run and fail on
    // the missing broadcasts or replies.
    searcher_side.run([&] {
        platform::wsa_session wsa;
        ASSERT_TRUE(wsa.ok());
        platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
        ASSERT_TRUE(s);
        const BOOL on = TRUE;
        // The option has to be set before bind to have an effect on it.
        ASSERT_EQ(setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on), 0);
        const sockaddr_in any = platform::make_sockaddr_in(INADDR_ANY, 990);
        ASSERT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0) << WSAGetLastError();
        char list[1000];
        DWORD bytes = 0;
        ASSERT_EQ(WSAIoctl(s.get(), SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &bytes, nullptr, nullptr), 0);
        // With a non-blocking socket, recvfrom cannot hang if a datagram announced by the poll is
        // gone, so the deadline below holds.
        u_long nonblocking = 1;
        ASSERT_EQ(ioctlsocket(s.get(), FIONBIO, &nonblocking), 0);
        // Without this option the system refuses a send to a broadcast address.
        ASSERT_EQ(setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on), 0);
        // The call reports how many bytes it filled. Only whole records within that count are
        // read, so the unset rest of the buffer is never taken for an interface.
        for (DWORD offset = 0; offset + sizeof(INTERFACE_INFO) <= bytes; offset += sizeof(INTERFACE_INFO)) {
            INTERFACE_INFO info;
            // The char buffer has no alignment promise for the structure, so the record is copied
            // out and not read in place.
            std::memcpy(&info, list + offset, sizeof info);
            if ((info.iiFlags & IFF_UP) == 0 || (info.iiFlags & IFF_BROADCAST) == 0 || (info.iiFlags & IFF_LOOPBACK) != 0)
                continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(990);
            // Setting every host bit gives the subnet's broadcast address: where the mask byte is
            // 0, a host byte of 1 becomes 1 | 255 = 255, and where it is 255 the byte stays. Both
            // values are in network order already, so nothing is swapped.
            to.sin_addr.S_un.S_addr = info.iiAddress.AddressIn.sin_addr.S_un.S_addr | ~info.iiNetmask.AddressIn.sin_addr.S_un.S_addr;
            broadcasts.push_back(inet_ntoa(to.sin_addr));
            // 14 is the length of the text without its closing NUL, which is not sent.
            EXPECT_EQ(sendto(s.get(), "WhereAreYou.01", 14, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 14)
                << WSAGetLastError();
        }
        const sockaddr_in limited = platform::make_sockaddr_in(INADDR_BROADCAST, 990);
        EXPECT_EQ(sendto(s.get(), "WhereAreYou.01", 14, 0, reinterpret_cast<const sockaddr*>(&limited), sizeof limited), 14)
            << WSAGetLastError();
        const auto deadline = std::chrono::steady_clock::now() + 2000ms;
        while (std::chrono::steady_clock::now() < deadline) {
            // Waiting in steps of 50 ms brings the loop back to its deadline check even when
            // nothing arrives.
            WSAPOLLFD fd{s.get(), POLLRDNORM, 0};
            if (WSAPoll(&fd, 1, 50) <= 0)
                continue;
            char buffer[1024];
            sockaddr_in from{};
            int from_len = sizeof from;
            const int n = recvfrom(s.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 0)
                break;
            const std::string datagram(buffer, static_cast<size_t>(n));
            if (datagram.compare(0, 14, "WhereAreYou.01") == 0)
                continue;  // our own request, heard back
            replies.push_back(datagram);
            EXPECT_STREQ(inet_ntoa(from.sin_addr), terminal_address);
            // One answer for each of the two broadcasts is expected, so the usual run ends here
            // and not after the full two seconds.
            if (replies.size() == 2)
                break;
        }
    });
    sim.stop();

    EXPECT_EQ(broadcasts, std::vector<std::string>{subnet_broadcast});
    // One answer through each broadcast.
    ASSERT_EQ(replies.size(), 2u) << "missing answers to the discovery requests";
    for (const std::string& r : replies) {
        // 14 bytes of signature and 16 of name come before the address. A shorter reply must stop
        // the test here, as substr(30) would throw on it.
        ASSERT_GE(r.size(), 30u);
        EXPECT_EQ(r.substr(0, 14), "WhereAreYou.02");
        // The name is padded with spaces to 16 characters: six letters and ten spaces.
        EXPECT_EQ(r.substr(14, 16), "NESTED          ");
        EXPECT_EQ(r.substr(30), terminal_address);
    }
    std::vector<uint32_t> heard_on;
    for (const auto& e : sim.log())
        if (e.direction == vkq::sim::log_entry::in) {
            heard_on.push_back(e.local_address);
            EXPECT_EQ(e.local_port, 990);
        }
    // The order matters as well: the directed broadcast was sent first, then the limited one. It
    // also shows that each request was received just once, on the address it was sent to.
    EXPECT_EQ(heard_on, (std::vector<uint32_t>{vkq::sim::ipv4(subnet_broadcast), INADDR_BROADCAST}));
}

TEST(Discovery, OnlyRequestsAreAnswered)
{
    REQUIRE_PRIVATE_NETWORK();
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::parse_config("[terminal]\naddress = 127.0.0.2\nname = LOOP\ndiscovery = yes\n", config, error)) << error;
    vkq::sim::simulator sim(config);
    ASSERT_TRUE(sim.start(error)) << error;
    platform::wsa_session wsa;
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in local = platform::make_sockaddr_in(INADDR_LOOPBACK, 0);
    ASSERT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    // Each request that gets no answer costs this wait in milliseconds, and three of the four
    // below are such requests.
    const DWORD timeout = 300;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    const sockaddr_in to = platform::make_sockaddr_in(0x7F000002, 990);
    // One socket serves all requests in turn. An answer that came after its own wait would be read
    // by the next call and fail that check.
    const auto ask = [&](const std::string& request) -> std::string {
        sendto(s.get(), request.data(), static_cast<int>(request.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        char buffer[1024];
        const int n = recvfrom(s.get(), buffer, sizeof buffer, 0, nullptr, nullptr);
        return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
    };
    // Letter case in the request does not matter, while the answer keeps its fixed spelling. LOOP
    // is filled up with twelve spaces to 16 characters.
    EXPECT_EQ(ask("WHEREAREYOU.01"), "WhereAreYou.02LOOP            127.0.0.2");
    // The answer's own signature must get no answer, or two terminals could keep replying to each
    // other. The shortened text and a protocol command are ignored too.
    EXPECT_EQ(ask("WhereAreYou.02"), "");
    EXPECT_EQ(ask("WhereAreYou."), "");
    EXPECT_EQ(ask("dm"), "");
}

}  // namespace
