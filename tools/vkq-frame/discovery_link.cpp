#include "discovery_link.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace vkq::frame_run {

namespace {

using namespace std::chrono_literals;

// A command in the calling thread's network namespace; true when it succeeded.
bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The interfaces this thread's namespace shows.
std::vector<std::string> interfaces_here()
{
    std::ifstream dev("/proc/thread-self/net/dev");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(dev, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const size_t start = line.find_first_not_of(' ');
        names.push_back(line.substr(start, colon - start));
    }
    return names;
}

std::string text_ipv4(uint32_t a)
{
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

}  // namespace

void discovery_link::nested_loop()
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
        guard.lock();
        m_changed.notify_all();
    }
}

void discovery_link::run_nested(const std::function<void()>& task)
{
    bool done = false;
    std::unique_lock guard(m_lock);
    m_tasks.push_back([&] {
        task();
        std::lock_guard inner(m_lock);
        done = true;
    });
    m_changed.notify_all();
    // The tasks are commands and socket set-ups that end by themselves (ip, the simulator's start).
    m_changed.wait(guard, [&] { return done; });
}

bool discovery_link::shell_nested(const std::string& command)
{
    bool ok = false;
    run_nested([&] { ok = shell(command); });
    return ok;
}

bool discovery_link::open(const std::string& announced, std::string& why)
{
    const std::vector<std::string> here = interfaces_here();
    if (here.size() != 1 || here[0] != "lo") {
        why = "the run's namespace shows more than loopback";
        return false;
    }
    m_thread = std::thread([this] {
        const bool ok = ::unshare(CLONE_NEWNET) == 0;
        {
            std::lock_guard guard(m_lock);
            m_nestedOk = ok;
            m_nestedTid = static_cast<long>(::gettid());
            m_ready = true;
        }
        m_changed.notify_all();
        nested_loop();
    });
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_ready; });
    }
    const auto fail = [&](const std::string& reason) {
        why = reason;
        close();
        return false;
    };
    if (!m_nestedOk)
        return fail("a nested network namespace cannot be made here");
    std::vector<std::string> nested;
    run_nested([&] { nested = interfaces_here(); });
    if (nested.size() != 1 || nested[0] != "lo")
        return fail("the nested namespace shows more than loopback");
    if (!shell("ip link add vkqf0 type veth peer name vkqr0 netns " + std::to_string(m_nestedTid)))
        return fail("a veth pair cannot be made here (ip link add ... type veth)");
    m_pairMade = true;
    const auto step_here = [&](const std::string& command) { return shell(command) || (why = "failed: " + command, false); };
    const auto step_nested = [&](const std::string& command) {
        return shell_nested(command) || (why = "failed in the nested namespace: " + command, false);
    };
    if (!step_here(std::string("ip addr add ") + run_address + "/24 broadcast + dev vkqf0") ||
        !step_here("ip link set vkqf0 up") ||
        // The limited broadcast needs a route; only the pair has one.
        !step_here("ip route add 255.255.255.255/32 dev vkqf0") ||
        !step_nested(std::string("ip addr add ") + responder_address + "/24 broadcast + dev vkqr0") ||
        !step_nested("ip link set vkqr0 up") || !step_nested("ip link set lo up")) {
        const std::string reason = why;
        return fail(reason);
    }
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        up = shell("ip link show vkqf0 | grep -q LOWER_UP") && shell_nested("ip link show vkqr0 | grep -q LOWER_UP");
        if (!up)
            std::this_thread::sleep_for(50ms);
    }
    if (!up)
        return fail("the veth pair did not come up");

    // The responder: a terminal at the announced address inside the nested namespace, answering
    // discovery on the pair's broadcasts.
    const std::string config = "allow_non_loopback = yes\nstrict = no\n[terminal]\nname = DISCOVERY\naddress = " +
                               announced + "\ndiscovery = yes\ndiscovery_listen = " + subnet_broadcast +
                               ", 255.255.255.255\n";
    vkq::sim::simulator_config parsed;
    std::string error;
    if (!vkq::sim::parse_config(config, parsed, error))
        return fail("the responder's configuration: " + error);
    auto sim = std::make_unique<vkq::sim::simulator>(parsed);
    bool started = false;
    run_nested([&] { started = sim->start(error); });
    if (!started)
        return fail("the discovery responder does not start: " + error);
    m_sim = std::move(sim);
    return true;
}

void discovery_link::close()
{
    if (m_sim) {
        m_sim->stop();
        m_sim.reset();
    }
    if (m_pairMade) {
        // Deleting one end removes both; the route goes with its interface.
        shell("ip link del vkqf0");
        m_pairMade = false;
    }
    if (m_thread.joinable()) {
        {
            std::lock_guard guard(m_lock);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    std::lock_guard guard(m_lock);
    m_tasks.clear();
    m_ready = false;
    m_quit = false;
    m_nestedOk = false;
}

std::vector<std::string> discovery_link::requests_heard() const
{
    std::vector<std::string> heard;
    if (!m_sim)
        return heard;
    for (const vkq::sim::log_entry& e : m_sim->log())
        if (e.direction == vkq::sim::log_entry::in && e.local_port == 990)
            heard.push_back("\"" + e.text() + "\" from " + text_ipv4(e.peer_address) + ":" +
                            std::to_string(e.peer_port) + " on " + text_ipv4(e.local_address) + ":990");
    return heard;
}

}  // namespace vkq::frame_run
