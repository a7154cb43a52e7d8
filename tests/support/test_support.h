// Helpers shared by the tests of every area.
#pragma once

#include "platform/user.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vkq::test {

// True inside the private network namespace that the test command makes: the environment says
// so and loopback is the only interface. Tests that send datagrams call REQUIRE_PRIVATE_NETWORK().
bool in_private_network();

// Path of a file below tests/fixtures.
std::string fixture_path(const std::string& relative);

// A path in the temporary folder that ends in `name` and names this process: two test runs at
// once (two builds' suites, say) do not write each other's files.
std::string temp_path(const std::string& name);

// Runs a shell command line; its standard output and exit code (-1 when it did not exit). The
// standard error joins the output when `with_errors`, else it is dropped.
std::pair<std::string, int> run_command(const std::string& command, bool with_errors);

// How long a test waits for a message, a reply or a wake-up that must come: far above what any
// of them takes, far below the test's own time-out.
inline constexpr DWORD message_bound_ms = 20000;

// True when a message in the range (a posted or sent message, a due timer, WM_QUIT) is waiting
// for this thread or comes within ms; a GetMessage with the same filter then cannot block. Bounds
// every message wait of the tests: `while (message_within() && GetMessageA(...) > 0)`.
bool message_within(DWORD ms = message_bound_ms, HWND hwnd = nullptr, UINT first = 0, UINT last = 0);

// Sets a variable for the scope and restores its old value after (settings, time-outs, hooks).
template <typename T>
class scoped_value {
public:
    scoped_value(T& target, T value) : m_target(target), m_old(std::move(target)) { m_target = std::move(value); }
    ~scoped_value() { m_target = std::move(m_old); }
    scoped_value(const scoped_value&) = delete;
    scoped_value& operator=(const scoped_value&) = delete;

private:
    T& m_target;
    T m_old;
};

}  // namespace vkq::test

#define REQUIRE_PRIVATE_NETWORK()                                                                  \
    do {                                                                                           \
        if (!::vkq::test::in_private_network())                                                    \
            GTEST_SKIP() << "needs the private network namespace: run through scripts/test.sh";    \
    } while (0)
