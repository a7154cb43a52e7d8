// Network namespaces nested in the one a program runs in: a thread of its own namespace, and a
// veth pair joining two namespaces, so that broadcasts over a real interface stay between them.
// Nothing here reaches beyond the namespace the program was started in.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vkq::netns {

// A shell command in the calling thread's network namespace, its output dropped; true when it
// succeeded.
bool shell_here(const std::string& command);
// The listings of interfaces under /proc: the process's namespace (its main thread's) and the
// calling thread's.
inline constexpr char process_interfaces[] = "/proc/self/net/dev";
inline constexpr char thread_interfaces[] = "/proc/thread-self/net/dev";
// The interfaces such a listing names; false when it cannot be read.
bool read_interfaces(const char* listing, std::vector<std::string>& names);
// The interfaces the calling thread's namespace shows; none when the listing cannot be read.
std::vector<std::string> interfaces_here();

// A thread in a network namespace of its own; run() executes a task on it and waits for it.
// Sockets made there stay in that namespace; commands started there (fork) run in it too. The
// namespace vanishes with the thread.
class namespace_thread {
public:
    namespace_thread();
    ~namespace_thread();
    namespace_thread(const namespace_thread&) = delete;
    namespace_thread& operator=(const namespace_thread&) = delete;

    // False when the namespace could not be made (the thread then runs in the caller's).
    bool ok() const { return m_ok; }
    long tid() const { return m_tid; }

    // The tasks must end by themselves: the caller waits for each.
    void run(const std::function<void()>& task);
    // A shell command run inside this namespace; true when it succeeded.
    bool shell(const std::string& command);
    // True when loopback is the only interface this namespace shows.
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

// True when loopback is the only interface in the list.
bool only_loopback(const std::vector<std::string>& interfaces);

// A veth pair: the near end in one namespace, the far end moved into a namespace_thread's, each
// end with its address on one /24 (broadcast set), up and carrying. Deleting the near end when
// the object goes removes both.
class veth_pair {
public:
    struct end {
        const char* name;
        const char* address;
    };
    enum class state { ready, unsupported, failed };

    veth_pair() = default;
    ~veth_pair() { remove(); }
    veth_pair(const veth_pair&) = delete;
    veth_pair& operator=(const veth_pair&) = delete;

    // `near_side` null: the near end stays in the calling thread's namespace. The namespaces
    // must outlive the pair. `unsupported` when the machine cannot make a pair at all, `failed`
    // when making it went wrong half-way (the pair is then removed again); `why` tells which step.
    state open(namespace_thread* near_side, end near_end, namespace_thread& far_side, end far_end, std::string& why);
    // A command in the near end's namespace.
    bool shell_near(const std::string& command);
    void remove();

private:
    namespace_thread* m_near = nullptr;
    std::string m_nearName;
    bool m_made = false;
};

}  // namespace vkq::netns
