// What the tests of the way to the terminal over real UDP share: the simulator they start and
// check, the requests it received, a gate for holding a thread at a hook, and the UDP call.
#pragma once

#include "test_support.h"
#include "vkq_terminal/simulator.h"

#include "platform/text.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vkq::test {

// Holds a thread at a hook until the test lets it go.
class gate {
public:
    void pass_and_wait()
    {
        std::unique_lock lock(m_lock);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool wait_reached(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [this] { return m_reached; });
    }
    void open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

// Starts a simulator of the configuration text (call under ASSERT_NO_FATAL_FAILURE).
inline void start_simulator(const char* config_text, std::unique_ptr<vkq::sim::simulator>& sim)
{
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::parse_config(config_text, config, error)) << error;
    sim = std::make_unique<vkq::sim::simulator>(std::move(config));
    ASSERT_TRUE(sim->start(error)) << error;
}

// Stops a started simulator: every request had its form, every transaction was closed.
inline void stop_simulator(vkq::sim::simulator* sim)
{
    if (sim) {
        sim->stop();
        EXPECT_EQ(sim->strict().total(), 0u) << sim->strict().text();
    }
}

// The requests the simulator received, in order.
inline std::vector<std::string> received_requests(const vkq::sim::simulator& sim)
{
    std::vector<std::string> out;
    for (const vkq::sim::log_entry& e : sim.log())
        if (e.direction == vkq::sim::log_entry::in)
            out.push_back(e.text());
    return out;
}

// The answer of an object's UDP method to a request text.
template <typename Object>
std::string udp_exchange(Object& object, const std::string& request)
{
    platform::unique_bstr in(SysAllocString(platform::to_utf16(request).c_str()));
    BSTR out = nullptr;
    EXPECT_EQ(object.UDP(in.get(), &out), S_OK);
    platform::unique_bstr hold(out);
    return platform::to_utf8(platform::bstr_view(out));
}

}  // namespace vkq::test
