/*
 * Runs shell commands and tasks in chosen network namespaces and joins two of them with a veth
 * pair. A namespace_thread leaves the shared namespace on its own thread, then works through a
 * queue; callers block in run() until their task is done. One mutex and one condition variable
 * guard the queue and its flags in both directions. veth_pair makes its ends through those
 * threads, or through the calling thread when no near side is given, and needs both namespaces
 * alive until it has been removed.
 */
#include "netns/network_namespace.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace vkq::netns {

using namespace std::chrono_literals;

// The child process inherits the namespace of the thread that calls, so the choice of thread
// decides where the command acts. In a pipeline the redirection and the exit status are those of
// the last command, which is what the grep checks in open() rely on.
bool shell_here(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool read_interfaces(const char* listing, std::vector<std::string>& names)
{
    // Cleared before the file is opened, so a failed read leaves an empty list and no old names.
    names.clear();
    std::ifstream dev(listing);
    if (!dev)
        return false;
    std::string line;
    while (std::getline(dev, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;  // the two header lines
        const size_t start = line.find_first_not_of(' ');
        // Names are padded on the left: in "    lo: 0" the name starts at 4 and the colon is at 6,
        // which gives "lo".
        names.push_back(line.substr(start, colon - start));
    }
    return true;
}

std::vector<std::string> interfaces_here()
{
    // This thread's namespace, not the process's (the main thread's).
    std::vector<std::string> names;
    read_interfaces(thread_interfaces, names);
    return names;
}

bool only_loopback(const std::vector<std::string>& interfaces) { return interfaces.size() == 1 && interfaces[0] == "lo"; }

namespace_thread::namespace_thread()
{
    m_thread = std::thread([this] {
        // unshare moves the calling thread alone, so it has to run inside the new thread; the rest
        // of the process stays where it was.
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
    // The constructor returns once m_ok and m_tid are set, and they do not change later, so ok()
    // and tid() can read them without the lock.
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

// Must not be called from a task on the same namespace_thread: that thread would wait for work
// only it can do. The task is captured by reference, which holds because this call does not return
// before it has run.
void namespace_thread::run(const std::function<void()>& task)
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
    // Worker and callers wait on the same condition variable, so all are woken; a single wake-up
    // could reach another caller instead of the worker.
    m_changed.notify_all();
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [&] { return done; });
}

bool namespace_thread::shell(const std::string& command)
{
    bool ok = false;
    run([&] { ok = shell_here(command); });
    return ok;
}

bool namespace_thread::only_loopback()
{
    std::vector<std::string> names;
    run([&] { names = interfaces_here(); });
    return netns::only_loopback(names);
}

void namespace_thread::loop()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_quit || !m_tasks.empty(); });
        // Quitting counts only once the queue is empty, so tasks queued before the destructor are
        // still run.
        if (m_tasks.empty())
            return;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // The queued wrapper takes m_lock itself to set done, so the lock must be free while it
        // runs.
        guard.unlock();
        task();
        m_changed.notify_all();
        guard.lock();
    }
}

bool veth_pair::shell_near(const std::string& command) { return m_near ? m_near->shell(command) : shell_here(command); }

veth_pair::state veth_pair::open(namespace_thread* near_side, end near_end, namespace_thread& far_side, end far_end,
                                 std::string& why)
{
    // An earlier pair goes first, while m_near and m_nearName still say where it is.
    remove();
    m_near = near_side;
    m_nearName = near_end.name;
    // The far end is created straight in the other namespace, which ip finds through the thread
    // id.
    if (!shell_near("ip link add " + m_nearName + " type veth peer name " + far_end.name + " netns " +
                    std::to_string(far_side.tid()))) {
        why = "cannot make a veth pair here (ip link add ... type veth)";
        return state::unsupported;
    }
    // From here on remove() has something to delete, so each later failure calls it.
    m_made = true;
    // The comma expression stores the reason and yields false, which lets the steps below chain
    // and stop at the first failure.
    const auto near_step = [&](const std::string& command) { return shell_near(command) || (why = "failed: " + command, false); };
    const auto far_step = [&](const std::string& command) {
        return far_side.shell(command) || (why = "failed in the far end's namespace: " + command, false);
    };
    if (!near_step(std::string("ip addr add ") + near_end.address + "/24 broadcast + dev " + near_end.name) ||
        !near_step("ip link set " + m_nearName + " up") ||
        !far_step(std::string("ip addr add ") + far_end.address + "/24 broadcast + dev " + far_end.name) ||
        !far_step(std::string("ip link set ") + far_end.name + " up")) {
        remove();
        return state::failed;
    }
    // The pair carries nothing until both ends have their carrier; wait for it, for 5 s at most.
    for (int i = 0; i < 100; ++i) {
        if (shell_near("ip link show " + m_nearName + " | grep -q LOWER_UP") &&
            far_side.shell(std::string("ip link show ") + far_end.name + " | grep -q LOWER_UP"))
            return state::ready;
        std::this_thread::sleep_for(50ms);
    }
    why = "the veth pair did not come up";
    remove();
    return state::failed;
}

void veth_pair::remove()
{
    // Deleting one end removes both; routes go with their interface.
    if (m_made)
        shell_near("ip link del " + m_nearName);
    m_made = false;
}

}  // namespace vkq::netns
