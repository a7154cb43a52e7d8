// Debugger output reaches the sink that stands in for a debugger, and nothing without one.
#include "platform/debugapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DebugOutput, TextsReachTheSinkAsTheyStand)
{
    std::vector<std::string> seen;
    const auto earlier = platform::set_debug_output_sink([&](std::string_view text) { seen.emplace_back(text); });
    OutputDebugStringA("broadcast to 127.000.000.255\n");
    OutputDebugString(u"Wide \u00e4\n");
    OutputDebugStringA(nullptr);
    OutputDebugStringW(nullptr);
    OutputDebugStringA("");
    // The replaced sink comes back, so a test can restore what was there.
    const auto ours = platform::set_debug_output_sink(earlier);
    ASSERT_TRUE(ours);
    OutputDebugStringA("after");
    EXPECT_EQ(seen, (std::vector<std::string>{"broadcast to 127.000.000.255\n", "Wide \xc3\xa4\n", ""}));
}

TEST(DebugOutput, WithoutASinkTextsGoNowhere)
{
    const auto earlier = platform::set_debug_output_sink({});
    OutputDebugStringA("nobody listens");  // fails if the call needs a listener
    EXPECT_FALSE(platform::set_debug_output_sink(earlier));
}

}  // namespace
