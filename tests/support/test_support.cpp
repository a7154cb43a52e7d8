#include "test_support.h"

#include "netns/network_namespace.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vkq::test {

bool in_private_network()
{
    const char* flag = std::getenv("VKQ_IN_NETNS");
    if (flag == nullptr || std::string(flag) != "1")
        return false;
    // Only loopback may be visible: then nothing a test sends can leave the machine. /proc/self/net
    // shows this process's namespace (/sys/class/net would show the mounter's).
    std::vector<std::string> names;
    return vkq::netns::read_interfaces(vkq::netns::process_interfaces, names) && vkq::netns::only_loopback(names);
}

bool message_within(DWORD ms, HWND hwnd, UINT first, UINT last)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (bool woken = false;; woken = true) {
        MSG probe;
        if (PeekMessageA(&probe, hwnd, first, last, PM_NOREMOVE))
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // The wait wakes for any input, also outside the range, and at once while such input
        // stays queued: then look again a little later.
        if (woken)
            Sleep(1);
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

std::string fixture_path(const std::string& relative)
{
    return std::string(VKQ_FIXTURES_DIR) + "/" + relative;
}

std::string temp_path(const std::string& name)
{
    return ::testing::TempDir() + "vkq" + std::to_string(::getpid()) + "_" + name;
}

std::pair<std::string, int> run_command(const std::string& command, bool with_errors)
{
    std::string output;
    FILE* pipe = ::popen((command + (with_errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace vkq::test
