// The terminal's DTM as the life-cycle tests drive it (aggregated, with the frame stand-in), its
// HART channels real, against the simulator of terminal_dtm_fixture.h on 127.0.0.2: the fixture of
// the end-to-end tests of the background scan, the pages and the controls.
#pragma once

#include "dtm_life_fixture.h"
#include "terminal_dtm_fixture.h"

#include "HARTCommChannel.h"
#include "ModuleData.h"
#include "dtm/koFdtChannelCollection.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace vkq::test {

// Polls done every 5 ms up to ms; with pump, the thread's messages run between the polls.
inline bool wait_until(const std::function<bool()>& done, DWORD ms, bool pump = false)
{
    for (DWORD waited = 0; waited < ms; waited += 5) {
        if (done())
            return true;
        if (pump)
            platform::run_until_idle();
        Sleep(5);
    }
    return done();
}

class terminal_dtm_life : public dtm_life {
protected:
    // Whether the simulator runs without HART wire times (scans need not wait as on a wire).
    virtual bool fast_wire() { return true; }
    // Whether SetUp gives the DTM the simulator's address (else the test's steps set it).
    virtual bool terminal_address_set() { return true; }

    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(m_classes.registered());
        m_channelClass.reset(platform::register_class(CLSID_HARTCommChannel, [](IUnknown* outerUnknown, REFIID riid, void** ppv) {
            return CHARTCommChannel::_CreatorClass::CreateInstance(outerUnknown, riid, ppv);
        }));
        StartTerminalSimulator(fast_wire(), m_sim);
        if (HasFatalFailure())
            return;

        dtm_life::SetUp();
        if (HasFatalFailure())
            return;
        m_dtmMade = true;
        outer->own_channels = false;
        if (terminal_address_set()) {
            ASSERT_EQ(set(PARAM_TERMINAL_IP, CFdtVariant(vkq::sim::ipv4("127.0.0.2"))), S_OK);
        }
    }
    void TearDown() override
    {
        if (m_dtmMade) {
            for (const SChannelEntry& entry : dtm().Records())
                if (CComQIPtr<IkoFdtBaseChannel> channel{entry.object}) {
                    VARIANT_BOOL released = VARIANT_FALSE;
                    static_cast<void>(channel->ReleaseChannel(&released));
                }
            before_dtm_teardown();
        }
        dtm_life::TearDown();
        m_channelClass.reset();
        StopTerminalSimulator(m_sim);
    }
    // After the channels are released, before the DTM goes.
    virtual void before_dtm_teardown() {}

    HRESULT set(ULONG id, CFdtVariant value)
    {
        return as<IkoFdtParameterHandler4>()->SetParameterValue(CFdtVariant(id), value.value());
    }
    // One terminal request through the DTM; its reply.
    std::string udp(const std::string& request)
    {
        CComBSTR in(platform::to_utf16(request).c_str());
        CComBSTR out;
        EXPECT_EQ(dtm().UDP(in.m_str, &out), S_OK) << request;
        return narrow(out.m_str);
    }
    // The module list as the terminal reports it (and the configuration page reads it): "dm" and
    // "dm<n>" for the modules, "ht" for the HART modules and "ht<n>" for their channel counts.
    std::vector<CModuleData> terminal_modules()
    {
        std::vector<CModuleData> modules;
        const std::string count = udp("dm");
        EXPECT_EQ(count.rfind('=', 0), 0u) << count;
        const int n = std::stoi(count.substr(1));
        std::vector<int> hart;
        const std::string list = udp("ht");
        if (const size_t second = list.find('=', 1); second != std::string::npos) {
            std::stringstream items(list.substr(second + 1));
            for (std::string item; std::getline(items, item, ',');)
                hart.push_back(std::stoi(item));
        }
        for (int i = 0; i < n; ++i) {
            const std::string reply = udp("dm" + std::to_string(i));
            CModuleData module(std::string_view(reply).substr(1));
            if (std::find(hart.begin(), hart.end(), i) != hart.end())
                module.HartChannelCount = std::stoi(udp("ht" + std::to_string(i)).substr(1));
            modules.push_back(module);
        }
        return modules;
    }
    // The terminal's module list stored (1007), so that the DTM makes its HART channels, each
    // started: its three modules give six channels.
    void make_terminal_channels()
    {
        const std::vector<CModuleData> modules = terminal_modules();
        ASSERT_EQ(modules.size(), 3u);
        CComVariant packed;
        ASSERT_TRUE(PackModuleDataVector(modules, &packed));
        ASSERT_EQ(set(PARAM_MODULE_DATA, CFdtVariant(packed)), S_OK);
        ASSERT_EQ(dtm().Records().size(), 6u);
        for (const SChannelEntry& entry : dtm().Records()) {
            CComQIPtr<IkoFdtBaseChannel> channel(entry.object);
            ASSERT_TRUE(channel);
            ASSERT_EQ(channel->InitChannel(), S_OK);
        }
    }
    // Configured, with the channel collection built and no channel made yet.
    void to_configured_with_collection()
    {
        to_environment();
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(dtm().BuildChannelCollection(&ok), S_OK);
        to_configured();
    }
    // Configured, the project's child list empty, and the channels of the terminal's module list
    // made and started.
    void to_configured_with_terminal_channels()
    {
        to_configured_with_collection();
        frame->Script([](auto& s) { s.childLists[u"DTM1"] = u"<FDT><DtmChildList><DtmSystemTagList/></DtmChildList></FDT>"; });
        make_terminal_channels();
    }
    // A scan of all channels, started and waited for to its end.
    void full_scan()
    {
        ASSERT_EQ(dtm().StartScan(VARIANT_TRUE), S_OK);
        ASSERT_TRUE(wait_until([&] { return overall_scan_flag() != 0; }, vkq::test::message_bound_ms));
        ASSERT_TRUE(wait_until([&] { return overall_scan_flag() == 0; }, 240000));
    }
    // The overall scan flag (1014): 1 while a scan of all channels runs, 0 otherwise; -1 when it
    // cannot be read or is no VT_BOOL.
    LONG overall_scan_flag()
    {
        CFdtVariant value;
        if (FAILED(as<IkoFdtParameterHandler4>()->GetParameterValue(CFdtVariant(PARAM_OVERALL_SCAN_ACTIVE), &value.value())) ||
            value.value().vt != VT_BOOL)
            return -1;
        return value.value().boolVal ? 1 : 0;
    }

    std::unique_ptr<vkq::sim::simulator> m_sim;

private:
    CkoFdtChannelClassRegistration m_classes;
    platform::unique_class_registration m_channelClass;
    bool m_dtmMade = false;
};

}  // namespace vkq::test
