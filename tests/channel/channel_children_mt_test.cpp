// Child DTMs that call back into their channel while it writes their parameters, from several
// threads, while the channel's worker scans the device list: nothing may deadlock, and every
// write must end in the child's record.
#include "channel_test_support.h"
#include "fdt_values.h"

#include "fake_child_dtm.h"
#include "frame_standin/frame_standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using vkq::test::child_parameters;
using vkq::test::fake_child_dtm;
using vkq::test::kHartBusCategoryText;

using vkq::test::ui1;

// Runs two writer threads against one channel while its scan is held and later let go, with
// children whose set hook calls straight back into that channel. The fixture links the channel to
// a scripted frame, which hands out the child DTMs by system tag, and puts three devices on the
// parent for the scan to find. Each test body registers its children in the shared vector.
// Teardown then frees the scan, stops the worker and checks that no DTM object is still handed
// out.
class channel_children_threads : public vkq::test::channel_test {
protected:
    void SetUp() override
    {
        channel_test::SetUp();
        topology = vkq::frame::CFrameCallback::Create();
        const std::u16string schemas = platform::to_utf16(vkq::test::fixture_path("schemas"));
        topology->Script([&](auto& s) { s.schemaPath = schemas; });
        ASSERT_EQ(channel->SetFrameCallback(static_cast<IFrameContainerCallback*>(topology.p)), S_OK);
        // Module 1 and channel 2 must match the values given to the devices below, and both are
        // set before InitChannel.
        ASSERT_EQ(channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_MODULE), ui1(1)), S_OK);
        ASSERT_EQ(channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_NUMBER), ui1(2)), S_OK);
        for (BYTE address : {0, 7, 40}) {
            vkq::test::fake_field_device device;
            device.module = 1;
            device.channel = 2;
            device.pollAddress = address;
            device.deviceId = 0x010200u + address;
            parent->devices.add(device);
        }
        ASSERT_EQ(channel->InitChannel(), S_OK);
    }
    void TearDown() override
    {
        // Comes before StopWorker, because a test that failed early may have left the scan waiting
        // in its held exchange.
        parent->devices.release();
        static_cast<void>(channel->StopWorker());
        // The count has to be read while the topology still exists, so it precedes the release
        // below.
        for (const auto& tag : {u"C1", u"C2"})
            EXPECT_EQ(topology->HandedOutDtms(tag), 0);
        channel->SetFrameCallback(nullptr);
        topology.Release();
        for (fake_child_dtm* child : children)
            child->Release();
        channel_test::TearDown();
    }

    vkq::frame::frame_callback_ptr topology;
    std::vector<fake_child_dtm*> children;
};

// Fails if the channel holds its list lock while it calls a child (the child's calls back would
// deadlock) or loses a write that raced another one or the scan.
TEST_F(channel_children_threads, children_call_back_during_their_write_while_a_scan_runs)
{
    for (const char16_t* tag : {u"C1", u"C2"}) {
        fake_child_dtm* child = vkq::test::make_fake<fake_child_dtm>(
            child_parameters(u"TT", std::nullopt, std::nullopt, {{kHartBusCategoryText, std::nullopt}}));
        children.push_back(child);
        // The frame must know the object before OnAddChild, which reads the child's record through
        // it; otherwise the record gets an empty tag and address 0xFF.
        topology->Script([&](auto& s) { s.dtms[tag] = child->GetUnknown(); });
        ASSERT_EQ(channel->OnAddChild(CComBSTR(tag)), S_OK);
    }
    // Atomic because the hooks of both children increment it from different writer threads.
    std::atomic<int> callbacks{0};
    for (fake_child_dtm* child : children) {
        child->onSet = [&] {
            DWORD count = 0;
            EXPECT_EQ(channel->GetChildCount(&count), S_OK);
            CComBSTR dtmTag;
            BYTE address = 0;
            // Both hooks ask for C1, so C2's write also reads a record the other thread may be
            // changing; only the result code is checked.
            EXPECT_EQ(channel->GetChildDtmInfoBySysTag(CComBSTR(u"C1"), &dtmTag, &address), S_OK);
            LONG devices = 0;
            EXPECT_EQ(channel->GetNumberOfDevices(&devices), S_OK);
            ++callbacks;
        };
    }

    // The scan waits inside its first exchange until the writers run.
    parent->devices.hold(0);
    ASSERT_EQ(channel->StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(parent->devices.wait_held(static_cast<int>(vkq::test::message_bound_ms)));

    constexpr int kRounds = 20;
    auto writer = [&](const char16_t* tag) {
        // The tag is captured by value since the parameter ends when writer returns, before the
        // thread is done.
        return std::async(std::launch::async, [&, tag] {
            for (int i = 0; i < kRounds; ++i) {
                CComBSTR systemTag(tag);
                CComBSTR dtmTag(u"TT");
                EXPECT_EQ(channel->SetDeviceDtmInfo(systemTag, static_cast<BYTE>(i), dtmTag), S_OK);
                EXPECT_EQ(channel->ChildDtmChanged(systemTag), S_OK);
                // Rounds 0 to 10 of the faster writer run against the held scan, the later ones
                // can overlap its progress; the second release must be harmless.
                if (i == kRounds / 2)
                    parent->devices.release();
            }
        });
    };
    auto first = writer(u"C1");
    auto second = writer(u"C2");
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // 2 * 20 = 40: one hook call per SetDeviceDtmInfo, and none from ChildDtmChanged.
    EXPECT_EQ(callbacks.load(), 2 * kRounds);

    for (ULONG i = 0; i < 2; ++i) {
        CComBSTR systemTag, dtmTag;
        BYTE address = 0;
        ASSERT_EQ(channel->GetChildDtmInfoByIndex(i, &systemTag, &dtmTag, &address), S_OK);
        // Both writers end with address 19, so the check doesn't depend on which child has which
        // index.
        EXPECT_EQ(address, kRounds - 1);
    }
    static_cast<void>(channel->StopScan());
}

}  // namespace
