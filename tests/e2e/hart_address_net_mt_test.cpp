// Moving a field device to another polling address all the way to the device: the channel of a
// real DTM checks, writes and verifies through the terminal simulator serving its default
// configuration on 127.0.0.2 (HART wire times shortened), and a later scan of the channel finds
// the device only at its new address.
#include "HARTCommChannel.h"
#include "terminal_dtm_fixture.h"

#include <gtest/gtest.h>

namespace {

using vkq::test::ui1;

class hart_address : public vkq::test::terminal_dtm {
protected:
    void SetUp() override
    {
        StartTerminal(true);
        if (HasFatalFailure() || IsSkipped())
            return;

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
        StopTerminal();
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
