// Network namespaces that a test makes inside the private one: a thread of its own namespace,
// and two such namespaces joined by a veth pair, so that broadcasts over a real interface stay
// between them. Nothing is made outside the private namespace.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vkq::test {

// A thread in a network namespace of its own; run() executes a task on it and waits for it.
// Sockets made there stay in that namespace; commands started there (fork) run in it too. The
// namespace vanishes with the thread.
class namespace_thread {
public:
    namespace_thread();
    ~namespace_thread();
    namespace_thread(const namespace_thread&) = delete;
    namespace_thread& operator=(const namespace_thread&) = delete;

    bool ok() const { return m_ok; }
    long tid() const { return m_tid; }

    void run(std::function<void()> task);
    // A shell command run inside this namespace; true when it succeeded.
    bool shell(const std::string& command);
    // True when loopback is the only interface this thread sees.
    bool only_loopback();

private:
    void loop();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_ready = false;
    bool m_ok = false;
    bool m_quit = false;
    long m_tid = 0;
    std::thread m_thread;
};

// Two nested namespaces joined by a veth pair: the searcher's end vkqs0 and the terminal's end
// vkqt0, each with its address on one /24, up and carrying. The searcher's namespace routes
// everything (the limited broadcast too) through its end. The pair goes with the object.
class veth_link {
public:
    // Private addresses used only on the pair.
    static constexpr char searcher_address[] = "10.213.47.1";
    static constexpr char terminal_address[] = "10.213.47.2";
    static constexpr char subnet_broadcast[] = "10.213.47.255";

    enum class state { ready, unsupported, failed };

    veth_link() = default;
    ~veth_link();
    veth_link(const veth_link&) = delete;
    veth_link& operator=(const veth_link&) = delete;

    // Makes the pair, only inside the private namespace and only between namespaces that show
    // loopback alone; `why` tells what could not be done.
    state open(std::string& why);

    namespace_thread& searcher() { return *m_searcher; }
    namespace_thread& terminal() { return *m_terminal; }

private:
    std::unique_ptr<namespace_thread> m_terminal;
    std::unique_ptr<namespace_thread> m_searcher;
    bool m_made = false;
};

}  // namespace vkq::test

// Opens a veth_link in a test: skips where the machine cannot make one, fails when making it
// went wrong half-way.
#define OPEN_VETH_LINK(link)                                                                     \
    do {                                                                                         \
        std::string why_;                                                                        \
        switch ((link).open(why_)) {                                                             \
        case ::vkq::test::veth_link::state::ready: break;                                       \
        case ::vkq::test::veth_link::state::unsupported: GTEST_SKIP() << why_;                  \
        case ::vkq::test::veth_link::state::failed: FAIL() << why_;                             \
        }                                                                                        \
    } while (0)
