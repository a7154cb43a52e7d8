// The configuration page's search for terminals, on port 990 of the test's own namespace.
//
// On loopback the interface list comes from the test: an interface 127.0.0.1/24 that can
// broadcast sends its directed broadcast to 127.0.0.255, where a responder stands in for a
// terminal and answers every request with the datagrams of its script. The machine's own list is
// read only between two namespaces that the test makes and joins by a veth pair, with the
// simulator as the terminal.
#include "TerminalDiscovery.h"

#include "network_namespace.h"
#include "platform/debugapi.h"
#include "platform/net.h"
#include "test_support.h"
#include "vkq_terminal/simulator.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using vkq::test::veth_link;

// Short windows: a reply comes on loopback at once, and the window's end is not under test.
constexpr DWORD reply_window_ms = 600;
constexpr DWORD silent_window_ms = 100;
constexpr DWORD link_window_ms = 1000;

DWORD host_order(const char* text) { return ntohl(inet_addr(text)); }

platform::ipv4_interface interface_entry(const char* address, const char* netmask, ULONG flags)
{
    platform::ipv4_interface i;
    i.name = "test";
    i.address = host_order(address);
    i.netmask = host_order(netmask);
    i.flags = flags;
    return i;
}

// The interface whose directed broadcast reaches the responder.
platform::ipv4_interface responder_interface() { return interface_entry("127.0.0.1", "255.255.255.0", IFF_UP | IFF_BROADCAST); }

// Puts a list, or a failure, in place of the machine's interfaces for the scope.
class scoped_interfaces {
public:
    explicit scoped_interfaces(std::vector<platform::ipv4_interface> list, int error = 0)
        : m_previous(platform::set_interface_list_source([list = std::move(list), error](std::vector<platform::ipv4_interface>& out) {
              if (error != 0)
                  return error;
              out = list;
              return 0;
          }))
    {
    }
    ~scoped_interfaces() { platform::set_interface_list_source(std::move(m_previous)); }
    scoped_interfaces(const scoped_interfaces&) = delete;
    scoped_interfaces& operator=(const scoped_interfaces&) = delete;

private:
    platform::interface_list_source m_previous;
};

// The debugger output of the scope, line by line.
class debug_output {
public:
    debug_output()
        : m_previous(platform::set_debug_output_sink([this](std::string_view text) {
              std::lock_guard guard(m_lock);
              m_lines.emplace_back(text);
          }))
    {
    }
    ~debug_output() { platform::set_debug_output_sink(std::move(m_previous)); }
    debug_output(const debug_output&) = delete;
    debug_output& operator=(const debug_output&) = delete;

    std::vector<std::string> lines()
    {
        std::lock_guard guard(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    platform::debug_output_sink m_previous;
};

// A terminal stand-in on 127.0.0.255 port 990: keeps every request it hears and answers each
// with its script, datagram by datagram, to the sender.
class responder {
public:
    explicit responder(std::vector<std::string> script) : m_script(std::move(script))
    {
        m_socket.reset(socket(AF_INET, SOCK_DGRAM, 0));
        const BOOL on = TRUE;
        setsockopt(m_socket.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
        const sockaddr_in at = platform::make_sockaddr_in(host_order("127.0.0.255"), DISCOVERY_UDP_PORT);
        m_bound = bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
        if (m_bound)
            m_thread = std::thread([this] { serve(); });
    }
    ~responder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    responder(const responder&) = delete;
    responder& operator=(const responder&) = delete;

    bool bound() const { return m_bound; }
    std::vector<std::string> requests()
    {
        std::lock_guard guard(m_lock);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stop) {
            WSAPOLLFD fd{m_socket.get(), POLLRDNORM, 0};
            if (WSAPoll(&fd, 1, 20) <= 0)
                continue;
            char buffer[2048];
            sockaddr_in from{};
            int from_len = sizeof from;
            const int n = recvfrom(m_socket.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 0)
                continue;
            {
                std::lock_guard guard(m_lock);
                m_requests.emplace_back(buffer, static_cast<size_t>(n));
            }
            for (const std::string& datagram : m_script)
                sendto(m_socket.get(), datagram.data(), static_cast<int>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&from),
                       sizeof from);
        }
    }

    platform::wsa_session m_wsa;
    platform::unique_socket m_socket;
    const std::vector<std::string> m_script;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A terminal's reply: the head, 16 bytes that are not read, the address text.
std::string reply(const std::string& text, const std::string& head = DISCOVERY_REPLY)
{
    return head + "VKQ-TERMINAL    " + text;
}

size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Port 990 is free again: the search closed its socket.
bool port_free()
{
    platform::wsa_session wsa;
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in any = platform::make_sockaddr_in(INADDR_ANY, DISCOVERY_UDP_PORT);
    return bind(s.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

struct script_case {
    const char* what;
    std::vector<std::string> script;
    std::vector<DWORD> expected;
};

TEST(TerminalDiscovery, RepliesOfOneWindowAreListedOnceInTheOrderOfTheirFirstReply)
{
    REQUIRE_PRIVATE_NETWORK();
    const std::string oversized = reply("127.0.0.9" + std::string(1100, ' '));
    const script_case cases[] = {
        {"two replies from one terminal", {reply("127.0.0.2"), reply("127.0.0.2")}, {0x7F000002u}},
        {"order of the first reply", {reply("127.0.0.3"), reply("127.0.0.2"), reply("127.0.0.3")}, {0x7F000003u, 0x7F000002u}},
        {"head in upper case", {reply("127.0.0.2", "WHEREAREYOU.02")}, {0x7F000002u}},
        {"a request heard back is no reply", {"WhereAreYou.01", reply("127.0.0.7", "WhereAreYou.01"), reply("127.0.0.2")}, {0x7F000002u}},
        {"each number modulo 256, the rest ignored", {reply("127.0.0.300, VKQ")}, {0x7F00002Cu}},
        {"datagrams under 14 and under 30 bytes, three numbers",
         {"WhereAreYou.0", "WhereAreYou.02VKQ", reply("127.0.0"), reply("127.0.0.2")},
         {0x7F000002u}},
        // Fails if a datagram longer than the buffer ends the wait, or if its first bytes count.
        {"an oversized datagram, then a reply", {oversized, reply("127.0.0.2")}, {0x7F000002u}},
    };
    scoped_interfaces interfaces({responder_interface()});
    for (const script_case& c : cases) {
        SCOPED_TRACE(c.what);
        responder terminal(c.script);
        ASSERT_TRUE(terminal.bound()) << WSAGetLastError();
        std::vector<DWORD> found;
        DiscoverTerminals(found, reply_window_ms);
        EXPECT_EQ(found, c.expected);
        // One directed broadcast, the 14 bytes without a NUL.
        EXPECT_EQ(terminal.requests(), std::vector<std::string>{"WhereAreYou.01"});
    }
}

TEST(TerminalDiscovery, EveryInterfaceThatIsUpAndCanBroadcastGetsItsDirectedBroadcast)
{
    REQUIRE_PRIVATE_NETWORK();
    // Many more entries than the 13 of a 1000-byte list, the responder's the last of them.
    std::vector<platform::ipv4_interface> list;
    std::vector<std::string> expected;
    list.push_back(interface_entry("127.5.6.7", "255.255.0.0", IFF_UP | IFF_BROADCAST | IFF_MULTICAST));
    expected.push_back("broadcast to 127.005.255.255\n");
    for (int i = 0; i < 20; ++i) {
        const std::string net = "127." + std::to_string(i + 10) + ".";
        list.push_back(interface_entry((net + "1.1").c_str(), "255.255.255.0", IFF_UP | IFF_BROADCAST));
        expected.push_back("broadcast to 127.0" + std::to_string(i + 10) + ".001.255\n");
        list.push_back(interface_entry((net + "2.1").c_str(), "255.255.255.0", IFF_BROADCAST));           // down
        list.push_back(interface_entry((net + "3.1").c_str(), "255.255.255.0", IFF_UP | IFF_BROADCAST | IFF_LOOPBACK));
        list.push_back(interface_entry((net + "4.1").c_str(), "255.255.255.0", IFF_UP | IFF_POINTTOPOINT));  // no broadcast
    }
    list.push_back(responder_interface());
    expected.push_back("broadcast to 127.000.000.255\n");
    scoped_interfaces interfaces(list);
    debug_output output;
    responder terminal({reply("127.0.0.2")});
    ASSERT_TRUE(terminal.bound()) << WSAGetLastError();

    std::vector<DWORD> found;
    DiscoverTerminals(found, reply_window_ms);
    EXPECT_EQ(output.lines(), expected);
    EXPECT_EQ(terminal.requests(), std::vector<std::string>{"WhereAreYou.01"});
    EXPECT_EQ(found, std::vector<DWORD>{0x7F000002u});
}

TEST(TerminalDiscovery, WithoutAReplyTheListStaysEmptyAndEverythingIsReleased)
{
    REQUIRE_PRIVATE_NETWORK();
    scoped_interfaces interfaces({responder_interface()});
    std::vector<DWORD> found;
    DiscoverTerminals(found, silent_window_ms);  // the first use may open what the process keeps
    const size_t descriptors = open_descriptors();
    DiscoverTerminals(found, silent_window_ms);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_TRUE(port_free());
    // Windows Sockets is shut down as often as it was started.
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(TerminalDiscovery, PortTakenGivesAnEmptyListAndReleasesEverything)
{
    REQUIRE_PRIVATE_NETWORK();
    scoped_interfaces interfaces({responder_interface()});
    debug_output output;
    std::vector<DWORD> found;
    {
        platform::wsa_session wsa;
        // Taken without address reuse, so the search's bind fails.
        platform::unique_socket holder(socket(AF_INET, SOCK_DGRAM, 0));
        const sockaddr_in any = platform::make_sockaddr_in(INADDR_ANY, DISCOVERY_UDP_PORT);
        ASSERT_EQ(bind(holder.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0) << WSAGetLastError();
        DiscoverTerminals(found, silent_window_ms);
        const size_t descriptors = open_descriptors();
        DiscoverTerminals(found, silent_window_ms);
        EXPECT_EQ(open_descriptors(), descriptors);
        // It stops before it sends anything.
        EXPECT_TRUE(output.lines().empty());
    }
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

struct link_case {
    const char* what;
    bool machine_list;  // else the test's list, or its failure
    std::vector<platform::ipv4_interface> list;
    int error;
    std::vector<std::string> broadcasts;
    std::vector<uint32_t> heard_on;
};

TEST(TerminalDiscovery, BetweenTwoNamespacesTheTerminalIsFoundOnce)
{
    veth_link link;
    OPEN_VETH_LINK(link);
    const std::string config_text = std::string("allow_non_loopback = yes\n[terminal]\nname = NESTED\naddress = ") +
                                    veth_link::terminal_address + "\ndiscovery = yes\ndiscovery_listen = " +
                                    veth_link::subnet_broadcast + ", 255.255.255.255\n";
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::parse_config(config_text, config, error)) << error;
    vkq::sim::simulator sim(config);
    bool started = false;
    link.terminal().run([&] { started = sim.start(error); });
    ASSERT_TRUE(started) << error;

    const uint32_t subnet = vkq::sim::ipv4(veth_link::subnet_broadcast);
    const link_case cases[] = {
        // The searcher's namespace holds loopback and its end of the pair.
        {"the machine's list", true, {}, 0, {"broadcast to 010.213.047.255\n"}, {subnet, INADDR_BROADCAST}},
        {"no interface up and able to broadcast",
         false,
         {interface_entry(veth_link::searcher_address, "255.255.255.0", IFF_BROADCAST),
          interface_entry(veth_link::searcher_address, "255.255.255.0", IFF_UP),
          interface_entry("127.0.0.1", "255.0.0.0", IFF_UP | IFF_BROADCAST | IFF_LOOPBACK)},
         0,
         {},
         {INADDR_BROADCAST}},
        {"the list cannot be read", false, {}, WSAENETDOWN, {}, {INADDR_BROADCAST}},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<scoped_interfaces> interfaces;
        if (!c.machine_list)
            interfaces.emplace(c.list, c.error);
        debug_output output;
        sim.clear_log();
        std::vector<DWORD> found;
        link.searcher().run([&] { DiscoverTerminals(found, link_window_ms); });
        EXPECT_EQ(found, std::vector<DWORD>{vkq::sim::ipv4(veth_link::terminal_address)});
        EXPECT_EQ(output.lines(), c.broadcasts);
        std::vector<uint32_t> heard_on;
        for (const auto& e : sim.log())
            if (e.direction == vkq::sim::log_entry::in)
                heard_on.push_back(e.local_address);
        EXPECT_EQ(heard_on, c.heard_on);
    }
    sim.stop();
}

}  // namespace
