// A HART device DTM below a channel of the terminal's DTM, all the way to the field devices: the
// stand-in HART DTM connects through the channel, the DTM's transport tunnels each HART frame to
// the simulator serving its default configuration on 127.0.0.2, and the simulator's strict mode
// sees every request in its proper form.
#include "HARTCommChannel.h"
#include "hart_dtm_standin/hart_dtm_standin.h"
#include "terminal_dtm_fixture.h"
#include "vkq_terminal/hart.h"

#include <gtest/gtest.h>

namespace {

using vkq::hartdtm::AttributeOf;
using vkq::hartdtm::comm_answer;
using vkq::test::ui1;

constexpr DWORD kWait = vkq::test::message_bound_ms;

std::vector<uint8_t> bytes_of(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(vkq::sim::hart::from_hex(hex, bytes)) << hex;
    return bytes;
}

class hart_dtm_channel : public vkq::test::terminal_dtm {
protected:
    void SetUp() override
    {
        StartTerminal(false);
        if (HasFatalFailure() || IsSkipped())
            return;
        m_hartDtm = vkq::hartdtm::CHartDeviceDtm::Create();
    }
    void TearDown() override
    {
        for (auto& channel : m_channels)
            static_cast<void>(channel->StopWorker());
        m_channels.clear();
        m_hartDtm.Release();
        StopTerminal();
    }

    // A HART channel of the DTM for a module's channel, its worker running.
    IUnknown* channel(BYTE module, BYTE number)
    {
        CComObject<CHARTCommChannel>* raw = nullptr;
        EXPECT_EQ(CComObject<CHARTCommChannel>::CreateInstance(&raw), S_OK);
        CComPtr<CComObject<CHARTCommChannel>> made(raw);
        EXPECT_EQ(made->SetParentDtm(m_dtm), S_OK);
        EXPECT_EQ(made->SetFrameCallback(m_frame->GetControllingUnknown()), S_OK);
        EXPECT_EQ(made->SetParameterValue(CFdtVariant(PARAM_CHANNEL_MODULE), ui1(module)), S_OK);
        EXPECT_EQ(made->SetParameterValue(CFdtVariant(PARAM_CHANNEL_NUMBER), ui1(number)), S_OK);
        EXPECT_EQ(made->InitChannel(), S_OK);
        m_channels.push_back(made);
        return static_cast<IFdtCommunication*>(made.p);
    }
    comm_answer await(const vkq::hartdtm::request_result& sent)
    {
        EXPECT_TRUE(sent.accepted()) << std::hex << sent.hr;
        auto answer = m_hartDtm->WaitForAnswer(sent.invokeId, kWait);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(comm_answer{});
    }
    // The data of a command's DataExchangeResponse, after checking its response code is 0.
    std::vector<uint8_t> command(IUnknown* through, const std::string& reference, uint8_t number)
    {
        const comm_answer answer = await(m_hartDtm->DataExchange(through, reference, number));
        EXPECT_EQ(AttributeOf(answer.document, "FDT/DataExchangeResponse/Status/CommandResponse/@value"), "0")
            << answer.document;
        return bytes_of(AttributeOf(answer.document, "FDT/DataExchangeResponse/fdt:CommunicationData/@byteArray"));
    }
    void disconnect(IUnknown* through, const std::string& reference)
    {
        const comm_answer answer = await(m_hartDtm->Disconnect(through, reference));
        EXPECT_EQ(AttributeOf(answer.document, "FDT/DisconnectResponse/@communicationReference"), reference);
    }

    vkq::hartdtm::hart_dtm_ptr m_hartDtm;
    std::vector<CComPtr<CComObject<CHARTCommChannel>>> m_channels;
};

// Fails if a HART 7 device cannot be reached through the channel: its connect, its
// identification, its tag, its descriptor and its long tag.
TEST_F(hart_dtm_channel, commands_0_13_and_20_reach_a_hart7_device)
{
    IUnknown* through = channel(0, 0);
    const comm_answer connected = await(m_hartDtm->Connect(through, vkq::hartdtm::short_address(0)));
    const std::string reference = vkq::hartdtm::ReferenceOf(connected.document);
    ASSERT_EQ(reference.size(), 36u) << connected.document;
    EXPECT_EQ(AttributeOf(connected.document, "FDT/ConnectResponse/@fdt:tag"), "Pressure transmitter feed line 1");
    EXPECT_EQ(AttributeOf(connected.document, "FDT/ConnectResponse/LongAddress/@deviceTypeId"), "6");

    const std::vector<uint8_t> identity = command(through, reference, 0);
    ASSERT_GE(identity.size(), 12u);
    EXPECT_EQ(identity[1], 0x26);
    EXPECT_EQ(identity[2], 0x06);
    EXPECT_EQ(identity[4], 7);
    EXPECT_EQ(std::vector<uint8_t>(identity.begin() + 9, identity.begin() + 12), (std::vector<uint8_t>{1, 2, 3}));

    const std::vector<uint8_t> tag = command(through, reference, 13);
    ASSERT_GE(tag.size(), 18u);
    EXPECT_EQ(vkq::sim::hart::unpack_ascii(tag.data(), 6), "PT-101  ");
    EXPECT_EQ(vkq::sim::hart::unpack_ascii(tag.data() + 6, 12), "PRESSURE FEED   ");

    const std::vector<uint8_t> longTag = command(through, reference, 20);
    ASSERT_EQ(longTag.size(), 32u);
    EXPECT_EQ(std::string(longTag.begin(), longTag.begin() + 32).c_str(), std::string("Pressure transmitter feed line 1"));
    disconnect(through, reference);
}

// Fails if a HART 5 device's tag does not come by command 13 through its own channel.
TEST_F(hart_dtm_channel, command_13_reaches_a_hart5_device)
{
    IUnknown* through = channel(0, 1);
    const comm_answer connected = await(m_hartDtm->Connect(through, vkq::hartdtm::short_address(3)));
    const std::string reference = vkq::hartdtm::ReferenceOf(connected.document);
    ASSERT_EQ(reference.size(), 36u) << connected.document;
    EXPECT_EQ(AttributeOf(connected.document, "FDT/ConnectResponse/@fdt:tag"), "TT-202  ");
    const std::vector<uint8_t> tag = command(through, reference, 13);
    ASSERT_GE(tag.size(), 18u);
    EXPECT_EQ(vkq::sim::hart::unpack_ascii(tag.data(), 6), "TT-202  ");
    EXPECT_EQ(vkq::sim::hart::unpack_ascii(tag.data() + 6, 12), "TEMP REACTOR    ");
    disconnect(through, reference);
}

}  // namespace
