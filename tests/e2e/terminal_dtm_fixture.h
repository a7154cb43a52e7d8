// The terminal's DTM against the simulator serving its default configuration on 127.0.0.2 in the
// private namespace, with the frame stand-in as its frame. The simulator runs strict: a test ends
// with no request in an improper form.
#pragma once

#include "VKQ_UDP_Dtm.h"
#include "fdt_values.h"
#include "frame_standin/frame_standin.h"
#include "test_support.h"
#include "vkq_terminal/simulator.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace vkq::test {

// The simulator on its default configuration, started into sim. fastWire: no HART wire or
// absent-address time, for scans that need not wait as on a wire.
inline void StartTerminalSimulator(bool fastWire, std::unique_ptr<vkq::sim::simulator>& sim)
{
    std::ifstream file(VKQ_TERMINAL_DEFAULT_CONFIG);
    std::stringstream text;
    text << file.rdbuf();
    std::string configText = text.str();
    if (fastWire) {
        const size_t terminal = configText.find("[terminal]\n");
        ASSERT_NE(terminal, std::string::npos);
        configText.insert(terminal + 11, "wire_time = 0\nabsent_time = 0\n");
    }
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::parse_config(configText, config, error)) << error;
    ASSERT_TRUE(config.strict);
    sim = std::make_unique<vkq::sim::simulator>(std::move(config));
    ASSERT_TRUE(sim->start(error)) << error;
}

// Stops a started simulator; a request in an improper form fails the test.
inline void StopTerminalSimulator(std::unique_ptr<vkq::sim::simulator>& sim)
{
    if (!sim)
        return;
    sim->stop();
    EXPECT_EQ(sim->strict().total(), 0u) << sim->strict().text();
}

// The terminal's DTM on its own, given the simulator's address (127.0.0.2).
inline void MakeTerminalDtm(CComPtr<IVKQ_UDP_Dtm>& dtm)
{
    CComObject<CVKQ_UDP_Dtm>* made = nullptr;
    ASSERT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&made), S_OK);
    dtm = static_cast<IVKQ_UDP_Dtm*>(made);
    CComQIPtr<IkoFdtParameterHandler4> parameters(dtm.p);
    ASSERT_TRUE(parameters);
    ASSERT_EQ(parameters->SetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_TERMINAL_IP)),
                                            CFdtVariant(vkq::sim::ipv4("127.0.0.2"))),
              S_OK);
}

class terminal_dtm : public ::testing::Test {
protected:
    // fastWire: no HART wire or absent-address time, for scans that need not wait as on a wire.
    void StartTerminal(bool fastWire)
    {
        REQUIRE_PRIVATE_NETWORK();
        StartTerminalSimulator(fastWire, m_sim);
        if (::testing::Test::HasFatalFailure())
            return;

        MakeTerminalDtm(m_dtm);
        if (::testing::Test::HasFatalFailure())
            return;
        m_frame = vkq::frame::CFrameCallback::Create();
        m_frame->Script([](vkq::frame::frame_script& s) { s.schemaPath = platform::to_utf16(fixture_path("schemas")); });
    }
    // After the test's own objects are gone.
    void StopTerminal()
    {
        m_dtm.Release();
        m_frame.Release();
        StopTerminalSimulator(m_sim);
    }

    std::unique_ptr<vkq::sim::simulator> m_sim;
    CComPtr<IVKQ_UDP_Dtm> m_dtm;
    vkq::frame::frame_callback_ptr m_frame;
};

}  // namespace vkq::test
