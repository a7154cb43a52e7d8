// The background scan over three fake HART channels: a worker starts each channel's scan in turn,
// waits for the channel to report it started (1005 TRUE) and ended, and holds 1014 TRUE meanwhile;
// StopScan ends it between channels. The fake channels scan on threads of their own.
#include "dtm/koFdtChannelCollection.h"
#include "thread/koFdtWorker.h"

#include "dtm_life_fixture.h"
#include "fake_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using vkq::test::describe;
using vkq::test::fake_channel;
using vkq::test::fake_channel_class;

constexpr const char16_t* kFakeClass = u"6B1B0C36-7D43-4C0E-9C57-3E1D8A2F4B10";

class background_scan : public vkq::test::dtm_life {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_classes.registered());
        dtm_life::SetUp();
        outer->own_channels = false;
    }
    void TearDown() override
    {
        // A scan left running would outlive the channels' script.
        if (outer)
            static_cast<void>(as<IVKQ_UDP_Dtm>()->StopScan());
        EXPECT_TRUE(wait_idle());
        dtm_life::TearDown();
    }

    // Configured, with a collection holding these channels (made in state 6, initialised by InitNew).
    void configured_with(std::initializer_list<const char16_t*> names)
    {
        to_environment();
        create_channels(kFakeClass, names);
        to_configured();
        fake_channel::log().clear();
    }
    void three_channels() { configured_with({u"Ch1", u"Ch2", u"Ch3"}); }

    static bool wait_until(const std::function<bool()>& done)
    {
        for (DWORD waited = 0; waited < vkq::test::message_bound_ms; waited += 5) {
            if (done())
                return true;
            Sleep(5);
        }
        return done();
    }
    // No scan worker left and no channel scanning.
    bool wait_idle()
    {
        return wait_until([&] { return RunningWorkerCount() == 0 && !dtm().IsChannelScanActive(); });
    }
    bool wait_logged(const std::string& entry)
    {
        return wait_until([&] { return fake_channel::log().count(entry) != 0; });
    }
    // The channels' scan starts (and what they saw of 1014), in order.
    static std::vector<std::string> scans()
    {
        std::vector<std::string> found;
        for (const std::string& entry : fake_channel::log().entries())
            if (entry.rfind("StartScan", 0) == 0 || entry.rfind("1014", 0) == 0)
                found.push_back(entry);
        return found;
    }
    // The values of 1014 the controls heard, in order.
    std::vector<std::string> overall_flag()
    {
        const std::string prefix = "FireActiveXEvent VT_I4 9985 [VT_UI4 1014, VT_BOOL ";
        std::vector<std::string> found;
        for (const std::string& entry : outer->controls.entries())
            if (entry.rfind(prefix, 0) == 0)
                found.push_back(entry.substr(prefix.size(), entry.size() - prefix.size() - 1));
        return found;
    }
    std::string value_of(ULONG id)
    {
        CComVariant value;
        EXPECT_EQ(dtm().GetParameterValue(CFdtVariant(id), &value), S_OK);
        return describe(value);
    }
    void set_scan_flag(const CComVariant& value)
    {
        ASSERT_EQ(dtm().SetParameterValue(CFdtVariant(PARAM_CHANNEL_SCAN_ACTIVE), value), S_OK);
    }

    CkoFdtChannelClassRegistration m_classes;
    fake_channel_class m_fakes;
};

// Fails if a channel is skipped or scanned twice, the order changes, or 1014 is not TRUE while
// each channel scans and FALSE after.
TEST_F(background_scan, EachChannelIsScannedOnceInOrderWhile1014IsTrue)
{
    three_channels();
    fake_channel::script().onStartScan = [](IUnknown* parent) {
        CComQIPtr<IkoFdtParameterHandler4> parameters(parent);
        CComVariant value;
        if (parameters && SUCCEEDED(parameters->GetParameterValue(CFdtVariant(PARAM_OVERALL_SCAN_ACTIVE), &value)))
            fake_channel::log().add("1014 " + describe(value));
    };
    outer->controls.clear();
    ASSERT_EQ(as<IVKQ_UDP_Dtm>()->StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(scans(), (std::vector<std::string>{"StartScan Ch1 TRUE", "1014 VT_BOOL TRUE", "StartScan Ch2 TRUE",
                                                 "1014 VT_BOOL TRUE", "StartScan Ch3 TRUE", "1014 VT_BOOL TRUE"}));
    EXPECT_EQ(overall_flag(), (std::vector<std::string>{"TRUE", "FALSE"}));
    EXPECT_EQ(value_of(PARAM_OVERALL_SCAN_ACTIVE), "VT_BOOL FALSE");
}

// Fails if the wait for a channel's start ends on a 1005 that is not VT_BOOL TRUE, or does not end
// on one.
TEST_F(background_scan, OnlyAVtBoolTrueEndsTheWaitForAChannelsStart)
{
    three_channels();
    vkq::test::scoped_value<DWORD> longer(dtm().m_scanStartTimeout, vkq::test::message_bound_ms);
    fake_channel::script().neverScan = {u"Ch1"};
    ASSERT_EQ(as<IVKQ_UDP_Dtm>()->StartScan(VARIANT_FALSE), S_OK);
    ASSERT_TRUE(wait_logged("StartScan Ch1 FALSE"));
    set_scan_flag(CComVariant(false));
    set_scan_flag(CComVariant(1));  // stored as TRUE, but no start report
    set_scan_flag(CComVariant(0));
    Sleep(200);
    EXPECT_EQ(fake_channel::log().count("StartScan Ch2"), 0u);

    set_scan_flag(CComVariant(true));
    set_scan_flag(CComVariant(false));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(scans(), (std::vector<std::string>{"StartScan Ch1 FALSE", "StartScan Ch2 FALSE", "StartScan Ch3 FALSE"}));
}

// Fails if a channel that never reports its start holds the scan up beyond the wait, or ends it.
TEST_F(background_scan, AChannelThatNeverStartsIsPassedOverAfterTheWait)
{
    three_channels();
    vkq::test::scoped_value<DWORD> shorter(dtm().m_scanStartTimeout, 100);
    fake_channel::script().neverScan = {u"Ch2"};
    ASSERT_EQ(as<IVKQ_UDP_Dtm>()->StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(scans(), (std::vector<std::string>{"StartScan Ch1 TRUE", "StartScan Ch2 TRUE", "StartScan Ch3 TRUE"}));
}

// Fails if a stop during the wait for a start, or while a channel scans, lets another channel
// start, or leaves a channel's own scan running.
TEST_F(background_scan, StopScanStartsNoFurtherChannel)
{
    three_channels();
    // The stop is seen when the wait ends.
    vkq::test::scoped_value<DWORD> shorter(dtm().m_scanStartTimeout, 1500);
    fake_channel::script().neverScan = {u"Ch1"};
    ASSERT_EQ(as<IVKQ_UDP_Dtm>()->StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(wait_logged("StartScan Ch1 TRUE"));
    EXPECT_EQ(as<IVKQ_UDP_Dtm>()->StopScan(), S_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(scans(), (std::vector<std::string>{"StartScan Ch1 TRUE"}));
    EXPECT_EQ(fake_channel::log().count("StopScan"), 3u);

    fake_channel::log().clear();
    fake_channel::script().neverScan.clear();
    fake_channel::script().scanMs = vkq::test::message_bound_ms;  // scans until stopped
    ASSERT_EQ(as<IVKQ_UDP_Dtm>()->StartScan(VARIANT_FALSE), S_OK);
    ASSERT_TRUE(wait_until([&] { return dtm().IsChannelScanActive(); }));
    EXPECT_EQ(as<IVKQ_UDP_Dtm>()->StopScan(), S_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(scans(), (std::vector<std::string>{"StartScan Ch1 FALSE"}));
    EXPECT_EQ(value_of(PARAM_OVERALL_SCAN_ACTIVE), "VT_BOOL FALSE");
}

// Fails if the stop is forgotten before the next StartScan, or a scan run without StartScan after
// a stop goes past the first HART channel; items without the HART interface are passed over.
TEST_F(background_scan, AfterStopScanADirectScanTakesTheFirstHartChannelOnly)
{
    three_channels();
    fake_channel::script().withoutHart = {u"Ch1"};
    EXPECT_EQ(as<IVKQ_UDP_Dtm>()->StopScan(), S_OK);
    EXPECT_EQ(fake_channel::log().count("StopScan"), 2u);
    EXPECT_EQ(as<IVKQ_UDP_Dtm>()->DoBackgroundScan(VARIANT_FALSE), S_OK);
    EXPECT_EQ(scans(), (std::vector<std::string>{"StartScan Ch2 FALSE"}));
    ASSERT_TRUE(wait_idle());

    fake_channel::log().clear();
    ASSERT_EQ(as<IVKQ_UDP_Dtm>()->StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(scans(), (std::vector<std::string>{"StartScan Ch2 TRUE", "StartScan Ch3 TRUE"}));
}

// Fails if a DTM without channels, or without a collection to ask, leaves 1014 TRUE.
TEST_F(background_scan, WithoutChannels1014IsTrueThenFalse)
{
    to_environment();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm().BuildChannelCollection(&ok), S_OK);
    outer->controls.clear();
    EXPECT_EQ(as<IVKQ_UDP_Dtm>()->DoBackgroundScan(VARIANT_TRUE), S_OK);  // state 6: no collection handed out
    EXPECT_EQ(overall_flag(), (std::vector<std::string>{"TRUE", "FALSE"}));

    to_configured();
    outer->controls.clear();
    ASSERT_EQ(as<IVKQ_UDP_Dtm>()->StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(overall_flag(), (std::vector<std::string>{"TRUE", "FALSE"}));
}

// Fails if a scan worker that cannot start is kept (a leak under the sanitizers) or reported as
// started.
TEST_F(background_scan, StartScanWithoutAFrameCallbackFails)
{
    EXPECT_EQ(as<IVKQ_UDP_Dtm>()->StartScan(VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(RunningWorkerCount(), 0);
    EXPECT_EQ(value_of(PARAM_OVERALL_SCAN_ACTIVE), "VT_BOOL FALSE");
}

}  // namespace
