#include "network_namespace.h"

#include "test_support.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace vkq::test {

using namespace std::chrono_literals;

namespace_thread::namespace_thread()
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

namespace_thread::~namespace_thread()
{
    {
        std::lock_guard guard(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void namespace_thread::run(std::function<void()> task)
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

bool namespace_thread::shell(const std::string& command)
{
    int status = -1;
    run([&] { status = std::system((command + " >/dev/null 2>&1").c_str()); });
    return status == 0;
}

bool namespace_thread::only_loopback()
{
    bool only = false;
    run([&] {
        // This thread's namespace, not the process's (the main thread's).
        std::ifstream dev("/proc/thread-self/net/dev");
        std::string line;
        int interfaces = 0;
        bool other = false;
        while (std::getline(dev, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;  // the two header lines
            const auto start = line.find_first_not_of(' ');
            if (line.substr(start, colon - start) != "lo")
                other = true;
            ++interfaces;
        }
        only = !other && interfaces == 1;
    });
    return only;
}

void namespace_thread::loop()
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

veth_link::~veth_link()
{
    if (m_made)
        m_searcher->shell("ip link del vkqs0");
}

veth_link::state veth_link::open(std::string& why)
{
    if (!in_private_network()) {
        why = "needs the private network namespace: run through scripts/test.sh";
        return state::unsupported;
    }
    m_terminal = std::make_unique<namespace_thread>();
    m_searcher = std::make_unique<namespace_thread>();
    if (!m_terminal->ok() || !m_searcher->ok()) {
        why = "cannot make nested network namespaces here";
        return state::unsupported;
    }
    if (!m_terminal->only_loopback() || !m_searcher->only_loopback()) {
        why = "a nested namespace shows more than loopback";
        return state::failed;
    }
    if (!m_searcher->shell("ip link add vkqs0 type veth peer name vkqt0 netns " + std::to_string(m_terminal->tid()))) {
        why = "cannot make a veth pair here (ip link add ... type veth)";
        return state::unsupported;
    }
    m_made = true;
    const auto step = [&](namespace_thread& side, const std::string& command) {
        if (side.shell(command))
            return true;
        why = "failed: " + command;
        return false;
    };
    if (!step(*m_searcher, std::string("ip addr add ") + searcher_address + "/24 broadcast + dev vkqs0") ||
        !step(*m_searcher, "ip link set vkqs0 up") ||
        // The limited broadcast needs a route; inside this namespace the veth is the only way out.
        !step(*m_searcher, "ip route add default dev vkqs0") ||
        !step(*m_terminal, std::string("ip addr add ") + terminal_address + "/24 broadcast + dev vkqt0") ||
        !step(*m_terminal, "ip link set vkqt0 up"))
        return state::failed;
    // The pair carries nothing until both ends have their carrier; wait for it, for 5 s at most.
    for (int i = 0; i < 100; ++i) {
        if (m_searcher->shell("ip link show vkqs0 | grep -q LOWER_UP") && m_terminal->shell("ip link show vkqt0 | grep -q LOWER_UP"))
            return state::ready;
        std::this_thread::sleep_for(50ms);
    }
    why = "the veth pair did not come up";
    return state::failed;
}

}  // namespace vkq::test
