// Moving a field device to another polling address all the way to the device: the channel of a
// real DTM checks, writes and verifies through the terminal simulator serving its default
// configuration on 127.0.0.2 (HART wire times shortened), and a later scan of the channel finds
// the device only at its new address.
#include "HARTCommChannel.h"
#include "VKQ_UDP_Dtm.h"
#include "frame_standin/frame_standin.h"
#include "test_support.h"
#include "vkq_terminal/simulator.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

CFdtVariant ui1(BYTE value)
{
    CFdtVariant v;
    v.value().vt = VT_UI1;
    v.value().bVal = value;
    return v;
}

class hart_address : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        std::ifstream file(VKQ_TERMINAL_DEFAULT_CONFIG);
        std::stringstream text;
        text << file.rdbuf();
        std::string configText = text.str();
        // A scan of 64 addresses need not wait as long as on a real wire.
        const size_t terminal = configText.find("[terminal]\n");
        ASSERT_NE(terminal, std::string::npos);
        configText.insert(terminal + 11, "wire_time = 0\nabsent_time = 0\n");
        vkq::sim::simulator_config config;
        std::string error;
        ASSERT_TRUE(vkq::sim::parse_config(configText, config, error)) << error;
        ASSERT_TRUE(config.strict);
        m_sim = std::make_unique<vkq::sim::simulator>(std::move(config));
        ASSERT_TRUE(m_sim->start(error)) << error;

        CComObject<CVKQ_UDP_Dtm>* dtm = nullptr;
        ASSERT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&dtm), S_OK);
        m_dtm = static_cast<IVKQ_UDP_Dtm*>(dtm);
        CComQIPtr<IkoFdtParameterHandler4> parameters(m_dtm.p);
        ASSERT_TRUE(parameters);
        ASSERT_EQ(parameters->SetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_TERMINAL_IP)),
                                                CFdtVariant(vkq::sim::ipv4("127.0.0.2"))),
                  S_OK);
        m_frame = vkq::frame::CFrameCallback::Create();
        m_frame->Script([](vkq::frame::frame_script& s) {
            s.schemaPath = platform::to_utf16(vkq::test::fixture_path("schemas"));
        });

        CComObject<CHARTCommChannel>* raw = nullptr;
        ASSERT_EQ(CComObject<CHARTCommChannel>::CreateInstance(&raw), S_OK);
        m_channel = raw;
        ASSERT_EQ(m_channel->SetParentDtm(m_dtm), S_OK);
        ASSERT_EQ(m_channel->SetFrameCallback(m_frame->GetControllingUnknown()), S_OK);
        // The HART 5 device of the default configuration: module 0, channel 1, polling address 3.
        ASSERT_EQ(m_channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_MODULE), ui1(0)), S_OK);
        ASSERT_EQ(m_channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_NUMBER), ui1(1)), S_OK);
    }
    void TearDown() override
    {
        if (m_channel)
            static_cast<void>(m_channel->StopWorker());
        m_channel.Release();
        m_dtm.Release();
        m_frame.Release();
        if (m_sim) {
            m_sim->stop();
            EXPECT_EQ(m_sim->strict().total(), 0u) << m_sim->strict().text();
        }
    }

    // The polling addresses of the channel's device list.
    std::vector<int> listed_addresses()
    {
        std::vector<int> addresses;
        LONG count = 0;
        EXPECT_EQ(m_channel->GetNumberOfDevices(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            BYTE address = 0, manufacturer = 0, type = 0, hardware = 0, software = 0;
            BOOL inUse = FALSE;
            CComBSTR tag;
            LONG id = 0;
            EXPECT_EQ(m_channel->GetDeviceInfo(i, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware,
                                               &software),
                      S_OK);
            addresses.push_back(address);
        }
        return addresses;
    }

    std::unique_ptr<vkq::sim::simulator> m_sim;
    CComPtr<IVKQ_UDP_Dtm> m_dtm;
    vkq::frame::frame_callback_ptr m_frame;
    CComPtr<CComObject<CHARTCommChannel>> m_channel;
};

// Fails if the device does not take the new address, or a scan still finds it at the old one.
TEST_F(hart_address, a_hart5_device_moves_from_3_to_5)
{
    ASSERT_EQ(m_channel->BackgroundScan(true), S_OK);
    ASSERT_EQ(listed_addresses(), (std::vector<int>{3}));

    EXPECT_EQ(m_channel->ChangeAddress(3, 5), S_OK);
    EXPECT_EQ(listed_addresses(), (std::vector<int>{5}));
    // Moving it back onto itself finds the target taken.
    EXPECT_EQ(m_channel->ChangeAddress(5, 5), E_CHADD_TARGET_EXISTS);
    EXPECT_EQ(m_channel->ChangeAddress(3, 6), E_CHADD_NO_SOURCE);

    ASSERT_EQ(m_channel->BackgroundScan(true), S_OK);
    EXPECT_EQ(listed_addresses(), (std::vector<int>{5}));
}

}  // namespace
