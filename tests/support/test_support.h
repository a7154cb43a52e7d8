// Helpers shared by the tests of every area.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vkq::test {

// True inside the private network namespace that the test command makes: the environment says
// so and loopback is the only interface. Tests that send datagrams call REQUIRE_PRIVATE_NETWORK().
bool in_private_network();

// Path of a file below tests/fixtures.
std::string fixture_path(const std::string& relative);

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
