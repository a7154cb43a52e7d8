// The simulator answers "WhereAreYou.01" on port 990. The test builds its own two network
// namespaces, nested inside the private one and joined by a veth pair, so that the directed
// broadcast stays between them; both vanish with the threads that hold them.
#include "platform/net.h"
#include "test_support.h"
#include "vkq_terminal/simulator.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A thread in a network namespace of its own; run() executes a task on it and waits for it.
// Sockets made there stay in that namespace; commands started there (fork) run in it too.
class namespace_thread {
public:
    namespace_thread()
    {
        m_thread = std::thread([this] {
            const bool ok = ::unshare(CLONE_NEWNET) == 0;
            {
                std::lock_guard guard(m_lock);
                m_ok = ok;
                m_tid = static_cast<long>(::gettid());
                m_ready = true;
            }
            m_changed.notify_all();
            loop();
        });
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_ready; });
    }
    ~namespace_thread()
    {
        {
            std::lock_guard guard(m_lock);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    namespace_thread(const namespace_thread&) = delete;
    namespace_thread& operator=(const namespace_thread&) = delete;

    bool ok() const { return m_ok; }
    long tid() const { return m_tid; }

    void run(std::function<void()> task)
    {
        bool done = false;
        {
            std::lock_guard guard(m_lock);
            m_tasks.push_back([&] {
                task();
                std::lock_guard inner(m_lock);
                done = true;
            });
        }
        m_changed.notify_all();
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return done; });
    }

    // A shell command run inside this namespace; true when it succeeded.
    bool shell(const std::string& command)
    {
        int status = -1;
        run([&] { status = std::system((command + " >/dev/null 2>&1").c_str()); });
        return status == 0;
    }

private:
    void loop()
    {
        std::unique_lock guard(m_lock);
        for (;;) {
            m_changed.wait(guard, [this] { return m_quit || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            guard.unlock();
            task();
            m_changed.notify_all();
            guard.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_ready = false;
    bool m_ok = false;
    bool m_quit = false;
    long m_tid = 0;
    std::thread m_thread;
};

// Private addresses used only on the veth pair between the two nested namespaces.
constexpr char searcher_address[] = "10.213.47.1";
constexpr char terminal_address[] = "10.213.47.2";
constexpr char subnet_broadcast[] = "10.213.47.255";

TEST(Discovery, TerminalAnswersTheBroadcastRequest)
{
    REQUIRE_PRIVATE_NETWORK();
    namespace_thread terminal_side;
    namespace_thread searcher_side;
    if (!terminal_side.ok() || !searcher_side.ok())
        GTEST_SKIP() << "cannot make nested network namespaces here";
    if (!searcher_side.shell("ip link add vkqs0 type veth peer name vkqt0 netns " + std::to_string(terminal_side.tid())))
        GTEST_SKIP() << "cannot make a veth pair here (ip link add ... type veth)";
    ASSERT_TRUE(searcher_side.shell(std::string("ip addr add ") + searcher_address + "/24 broadcast + dev vkqs0"));
    ASSERT_TRUE(searcher_side.shell("ip link set vkqs0 up"));
    // The limited broadcast needs a route; inside this namespace the veth is the only way out.
    ASSERT_TRUE(searcher_side.shell("ip route add default dev vkqs0"));
    ASSERT_TRUE(terminal_side.shell(std::string("ip addr add ") + terminal_address + "/24 broadcast + dev vkqt0"));
    ASSERT_TRUE(terminal_side.shell("ip link set vkqt0 up"));
    // The pair carries nothing until both ends have their carrier; wait for it, for 5 s at most.
    bool carrier = false;
    for (int i = 0; i < 100 && !carrier; ++i) {
        carrier = searcher_side.shell("ip link show vkqs0 | grep -q LOWER_UP") &&
                  terminal_side.shell("ip link show vkqt0 | grep -q LOWER_UP");
        if (!carrier)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(carrier) << "the veth pair did not come up";

    const std::string config_text = std::string("allow_non_loopback = yes\n[terminal]\nname = NESTED\naddress = ") + terminal_address +
                                    "\ndiscovery = yes\ndiscovery_listen = " + subnet_broadcast + ", 255.255.255.255\n";
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::parse_config(config_text, config, error)) << error;
    vkq::sim::simulator sim(config);
    bool started = false;
    terminal_side.run([&] { started = sim.start(error); });
    ASSERT_TRUE(started) << error;

    // The searcher does what the configuration page's search does: port 990 on every local
    // address, the interface list, a directed broadcast per broadcast-capable interface, then the
    // limited broadcast.
    std::vector<std::string> replies;
    std::vector<std::string> broadcasts;
    searcher_side.run([&] {
        platform::wsa_session wsa;
        ASSERT_TRUE(wsa.ok());
        platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
        ASSERT_TRUE(s);
        const BOOL on = TRUE;
        ASSERT_EQ(setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on), 0);
        const sockaddr_in any = platform::make_sockaddr_in(INADDR_ANY, 990);
        ASSERT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0) << WSAGetLastError();
        char list[1000];
        DWORD bytes = 0;
        ASSERT_EQ(WSAIoctl(s.get(), SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &bytes, nullptr, nullptr), 0);
        u_long nonblocking = 1;
        ASSERT_EQ(ioctlsocket(s.get(), FIONBIO, &nonblocking), 0);
        ASSERT_EQ(setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on), 0);
        for (DWORD offset = 0; offset + sizeof(INTERFACE_INFO) <= bytes; offset += sizeof(INTERFACE_INFO)) {
            INTERFACE_INFO info;
            std::memcpy(&info, list + offset, sizeof info);
            if ((info.iiFlags & IFF_UP) == 0 || (info.iiFlags & IFF_BROADCAST) == 0 || (info.iiFlags & IFF_LOOPBACK) != 0)
                continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(990);
            to.sin_addr.S_un.S_addr = info.iiAddress.AddressIn.sin_addr.S_un.S_addr | ~info.iiNetmask.AddressIn.sin_addr.S_un.S_addr;
            broadcasts.push_back(inet_ntoa(to.sin_addr));
            EXPECT_EQ(sendto(s.get(), "WhereAreYou.01", 14, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 14)
                << WSAGetLastError();
        }
        const sockaddr_in limited = platform::make_sockaddr_in(INADDR_BROADCAST, 990);
        EXPECT_EQ(sendto(s.get(), "WhereAreYou.01", 14, 0, reinterpret_cast<const sockaddr*>(&limited), sizeof limited), 14)
            << WSAGetLastError();
        const auto deadline = std::chrono::steady_clock::now() + 2000ms;
        while (std::chrono::steady_clock::now() < deadline) {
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
            if (replies.size() == 2)
                break;
        }
    });
    sim.stop();
    searcher_side.shell("ip link del vkqs0");

    EXPECT_EQ(broadcasts, std::vector<std::string>{subnet_broadcast});
    // One answer through each broadcast.
    ASSERT_EQ(replies.size(), 2u) << "missing answers to the discovery requests";
    for (const std::string& r : replies) {
        ASSERT_GE(r.size(), 30u);
        EXPECT_EQ(r.substr(0, 14), "WhereAreYou.02");
        EXPECT_EQ(r.substr(14, 16), "NESTED          ");
        EXPECT_EQ(r.substr(30), terminal_address);
    }
    std::vector<uint32_t> heard_on;
    for (const auto& e : sim.log())
        if (e.direction == vkq::sim::log_entry::in) {
            heard_on.push_back(e.local_address);
            EXPECT_EQ(e.local_port, 990);
        }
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
    const DWORD timeout = 300;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    const sockaddr_in to = platform::make_sockaddr_in(0x7F000002, 990);
    const auto ask = [&](const std::string& request) -> std::string {
        sendto(s.get(), request.data(), static_cast<int>(request.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        char buffer[1024];
        const int n = recvfrom(s.get(), buffer, sizeof buffer, 0, nullptr, nullptr);
        return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
    };
    EXPECT_EQ(ask("WHEREAREYOU.01"), "WhereAreYou.02LOOP            127.0.0.2");
    EXPECT_EQ(ask("WhereAreYou.02"), "");
    EXPECT_EQ(ask("WhereAreYou."), "");
    EXPECT_EQ(ask("dm"), "");
}

}  // namespace
