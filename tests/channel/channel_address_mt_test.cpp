// Moving a field device of the channel to another polling address: the checks with command 0,
// the write with command 6, the verification at the new address, and what the device list and
// the parent see afterwards. The worker runs for the case of a device a child is connected to.
#include "channel_test_support.h"
#include "fdt_values.h"

#include "hart_dtm_standin/hart_dtm_standin.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vkq::test::fake_field_device;
using vkq::test::field_fault;

using vkq::test::ui1;

// The frames the parent tunnelled, in order.
std::vector<std::string> hart_frames(const vkq::test::fake_parent_dtm& parent)
{
    std::vector<std::string> frames;
    for (const std::string& entry : parent.log())
        if (entry.rfind("HartCommand ", 0) == 0)
            frames.push_back(entry.substr(entry.rfind(' ') + 1));
    return frames;
}

size_t writes_of(const vkq::test::fake_parent_dtm& parent, ULONG id)
{
    size_t count = 0;
    for (const auto& write : parent.writes())
        count += write.id == id ? 1 : 0;
    return count;
}

fake_field_device device_at(BYTE pollAddress)
{
    fake_field_device device;
    device.module = 1;
    device.channel = 2;
    device.pollAddress = pollAddress;
    return device;
}

class channel_address : public vkq::test::channel_test {
protected:
    void SetUp() override
    {
        channel_test::SetUp();
        keep_frame();
        ASSERT_EQ(channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_MODULE), ui1(1)), S_OK);
        ASSERT_EQ(channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_NUMBER), ui1(2)), S_OK);
    }
    void TearDown() override
    {
        if (channel)
            static_cast<void>(channel->StopWorker());
        channel_test::TearDown();
    }
    // The device at the address enters the channel's list, as a scan would put it there.
    void list_device(BYTE pollAddress)
    {
        std::unique_ptr<HartDeviceRecord> record;
        ASSERT_EQ(channel->IdentifyAtPollAddress(pollAddress, &record), S_OK);
        channel->AddDevice(std::move(record));
    }
    BYTE listed_address()
    {
        BYTE poll = 0xEE, manufacturer = 0, type = 0, hardware = 0, software = 0;
        BOOL inUse = FALSE;
        LONG id = 0;
        CComBSTR tag;
        EXPECT_EQ(channel->GetDeviceInfo(0, &poll, &inUse, &tag, &manufacturer, &type, &id, &hardware, &software),
                  S_OK);
        return poll;
    }
};

// Fails if a step of the address change answers another result than its own, sends a frame it
// must not, changes the device list on a failure or leaves it unchanged on success.
TEST_F(channel_address, each_step_answers_its_own_result)
{
    struct row {
        const char* name;
        BYTE from;
        BYTE to;
        bool device;                      // a device at polling address 3 (listed)
        field_fault deviceFault;
        std::vector<field_fault> faults;  // per exchange
        // Rewrites the answer of the n-th exchange (counted from 1), when given.
        std::function<HRESULT(int, HRESULT, std::string&)> rewrite;
        HRESULT expected;
        size_t frames;
    };
    // Byte 17 of a command 0 answer (the last identification byte) changed; or one byte more.
    auto other_device = [](int n, HRESULT hr, std::string& answer) {
        if (n == 4 && SUCCEEDED(hr))
            answer.replace(34, 2, "FF");
        return hr;
    };
    auto longer_answer = [](int n, HRESULT hr, std::string& answer) {
        if (n == 4 && SUCCEEDED(hr))
            answer += "00";
        return hr;
    };
    // The terminal answers the exchange at the target without any bytes.
    auto empty_target = [](int n, HRESULT hr, std::string& answer) {
        if (n != 1)
            return hr;
        answer.clear();
        return S_OK;
    };
    const row rows[] = {
        {"target above 63", 3, 64, true, field_fault::none, {}, {}, E_CHADD_ADDR_OUT_OF_RANGE, 0},
        {"source above 63", 64, 5, true, field_fault::none, {}, {}, E_INVALIDARG, 0},
        {"target answers empty", 3, 5, true, field_fault::none, {}, empty_target, E_CHADD_TARGET_EXISTS, 1},
        {"same address", 3, 3, true, field_fault::none, {}, {}, E_CHADD_TARGET_EXISTS, 1},
        {"no source", 3, 5, false, field_fault::none, {}, {}, E_CHADD_NO_SOURCE, 2},
        {"short source", 3, 5, true, field_fault::none, {field_fault::none, field_fault::short_answer}, {},
         E_CHADD_NO_SOURCE, 2},
        {"command 6 unanswered", 3, 5, true, field_fault::none,
         {field_fault::none, field_fault::none, field_fault::nobody}, {}, E_CHADD_FAILED, 3},
        {"silent after command 6", 3, 5, true, field_fault::silent_after_6, {}, {}, E_CHADD_FAILED, 4},
        {"short at the new address", 3, 5, true, field_fault::none,
         {field_fault::none, field_fault::none, field_fault::none, field_fault::short_answer}, {},
         E_CHADD_NO_DEV_AT_NEW_ADDR, 4},
        {"another device at the new address", 3, 5, true, field_fault::none, {}, other_device, E_CHADD_FAILED, 4},
        {"another length at the new address", 3, 5, true, field_fault::none, {}, longer_answer, E_CHADD_FAILED, 4},
        {"moved", 3, 5, true, field_fault::none, {}, {}, S_OK, 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        if (r.device) {
            fake_field_device device = device_at(3);
            parent->devices.add(device);
            list_device(3);
            device.fault = r.deviceFault;
            parent->devices.reset();
            parent->devices.add(device);
        }
        int exchanges = 0;
        parent->hart = [&](BYTE module, BYTE number, const std::string& request, std::string& answer) {
            const int n = ++exchanges;
            if (static_cast<size_t>(n) <= r.faults.size())
                parent->devices.next_faults({r.faults[static_cast<size_t>(n - 1)]});
            const HRESULT hr = parent->devices.exchange(module, number, request, answer);
            return r.rewrite ? r.rewrite(n, hr, answer) : hr;
        };
        const size_t before = hart_frames(*parent).size();
        const size_t timesBefore = writes_of(*parent, kofdt::kParamLastScanTime);

        EXPECT_EQ(channel->ChangeAddress(r.from, r.to), r.expected);

        const std::vector<std::string> frames = hart_frames(*parent);
        EXPECT_EQ(frames.size() - before, r.frames);
        if (r.device) {
            EXPECT_EQ(listed_address(), r.expected == S_OK ? r.to : 3);
            EXPECT_EQ(writes_of(*parent, kofdt::kParamLastScanTime) - timesBefore, r.expected == S_OK ? 1u : 0u);
        }
        if (r.expected == S_OK) {
            // Command 6 by long frame carries the new address as its one data byte.
            ASSERT_EQ(frames.size() - before, 4u);
            EXPECT_EQ(frames[before + 2].substr(0, 18), "82A606010203060105");
            EXPECT_EQ(parent->devices.device(0).pollAddress, 5);
            const auto writes = parent->writes();
            EXPECT_EQ(writes.back().id, kofdt::kParamLastScanTime);
            EXPECT_EQ(writes.back().data.value().vt, VT_UI4);
        }
    }
}

// Fails if a device a child DTM is connected to is moved, or if more than the two command 0
// exchanges are sent to find that out.
TEST_F(channel_address, a_connected_device_is_not_moved)
{
    parent->devices.add(device_at(3));
    ASSERT_EQ(channel->InitChannel(), S_OK);
    vkq::hartdtm::hart_dtm_ptr dtm = vkq::hartdtm::CHartDeviceDtm::Create();
    ASSERT_TRUE(dtm);
    const auto sent = dtm->Connect(static_cast<IFdtCommunication*>(channel.p), vkq::hartdtm::short_address(3));
    ASSERT_TRUE(sent.accepted());
    const auto answer = dtm->WaitForAnswer(sent.invokeId, vkq::test::message_bound_ms);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(vkq::hartdtm::ReferenceOf(answer->document).size(), 36u) << answer->document;
    const size_t before = hart_frames(*parent).size();

    EXPECT_EQ(channel->ChangeAddress(3, 5), E_CHADD_DEV_HAS_CONNECTION);

    const std::vector<std::string> frames = hart_frames(*parent);
    ASSERT_EQ(frames.size() - before, 2u);
    EXPECT_EQ(frames[before].substr(0, 4), "0285");
    EXPECT_EQ(frames[before + 1].substr(0, 4), "0283");
    EXPECT_EQ(parent->devices.device(0).pollAddress, 3);
    static_cast<void>(channel->StopWorker());
    dtm.Release();
}

}  // namespace
