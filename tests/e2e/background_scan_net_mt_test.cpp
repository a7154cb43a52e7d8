// The terminal's background scan all the way to the field devices: the DTM takes the module list the
// simulator (its default configuration on 127.0.0.2, HART wire times shortened) reports, makes its
// HART channels from it, and a full scan finds in each channel exactly the devices configured there.
#include "dtm_life_fixture.h"

#include "HARTCommChannel.h"
#include "ModuleData.h"
#include "dtm/koFdtChannelCollection.h"
#include "vkq_terminal/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vkq::test::dtm_life;

bool wait_until(const std::function<bool()>& done, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 5) {
        if (done())
            return true;
        Sleep(5);
    }
    return done();
}

class background_scan : public dtm_life {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(m_classes.registered());
        m_channelClass.reset(platform::register_class(CLSID_HARTCommChannel, [](IUnknown* outerUnknown, REFIID riid, void** ppv) {
            return CHARTCommChannel::_CreatorClass::CreateInstance(outerUnknown, riid, ppv);
        }));
        std::ifstream file(VKQ_TERMINAL_DEFAULT_CONFIG);
        std::stringstream text;
        text << file.rdbuf();
        std::string config_text = text.str();
        // The HART exchanges need not last as long as on a real wire.
        const size_t terminal = config_text.find("[terminal]\n");
        ASSERT_NE(terminal, std::string::npos);
        config_text.insert(terminal + 11, "wire_time = 0\nabsent_time = 0\n");
        vkq::sim::simulator_config config;
        std::string error;
        ASSERT_TRUE(vkq::sim::parse_config(config_text, config, error)) << error;
        ASSERT_TRUE(config.strict);
        m_sim = std::make_unique<vkq::sim::simulator>(std::move(config));
        ASSERT_TRUE(m_sim->start(error)) << error;

        dtm_life::SetUp();
        outer->own_channels = false;
        ASSERT_EQ(as<IkoFdtParameterHandler4>()->SetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_TERMINAL_IP)),
                                                                   CFdtVariant(vkq::sim::ipv4("127.0.0.2"))),
                  S_OK);
    }
    void TearDown() override
    {
        for (const SChannelEntry& entry : dtm().Records())
            if (CComQIPtr<IkoFdtBaseChannel> channel{entry.object}) {
                VARIANT_BOOL released = VARIANT_FALSE;
                static_cast<void>(channel->ReleaseChannel(&released));
            }
        dtm_life::TearDown();
        m_channelClass.reset();
        if (m_sim) {
            m_sim->stop();
            EXPECT_EQ(m_sim->strict().total(), 0u) << m_sim->strict().text();
        }
    }

    std::string udp(const std::string& request)
    {
        CComBSTR in(platform::to_utf16(request).c_str());
        CComBSTR out;
        EXPECT_EQ(dtm().UDP(in.m_str, &out), S_OK) << request;
        return vkq::test::narrow(out.m_str);
    }
    // The module list as the terminal reports it: "dm" and "dm<n>" for the modules, "ht" for the
    // HART modules and "ht<n>" for their channel counts.
    std::vector<CModuleData> terminal_modules()
    {
        std::vector<CModuleData> modules;
        const std::string count = udp("dm");
        EXPECT_EQ(count.rfind('=', 0), 0u) << count;
        const int n = std::stoi(count.substr(1));
        std::vector<int> hart;
        const std::string list = udp("ht");
        const size_t second = list.find('=', 1);
        if (second != std::string::npos) {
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
    // Each channel's devices as "address id", by channel name.
    std::map<std::string, std::vector<std::string>> listed_devices()
    {
        std::map<std::string, std::vector<std::string>> found;
        for (const SChannelEntry& entry : dtm().Records()) {
            CComQIPtr<IHARTCommChannel> channel(entry.object);
            auto& devices = found[platform::to_utf8(entry.name)];
            LONG count = 0;
            if (!channel || FAILED(channel->GetNumberOfDevices(&count))) {
                devices.push_back("unreadable");
                continue;
            }
            for (LONG i = 0; i < count; ++i) {
                BYTE address = 0, manufacturer = 0, type = 0, hardware = 0, software = 0;
                BOOL inUse = FALSE;
                CComBSTR tag;
                LONG id = 0;
                EXPECT_EQ(channel->GetDeviceInfo(i, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware,
                                                 &software),
                          S_OK);
                char text[64];
                std::snprintf(text, sizeof text, "%u 0x%06X %s", address, static_cast<unsigned>(id),
                              vkq::test::narrow(tag.m_str).c_str());
                devices.push_back(text);
            }
        }
        return found;
    }
    LONG overall_scan_flag()
    {
        CFdtVariant value;
        if (FAILED(as<IkoFdtParameterHandler4>()->GetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_OVERALL_SCAN_ACTIVE)),
                                                                     &value.value())))
            return -1;
        CFdtVariant flag;
        if (FAILED(VariantChangeType(&flag.value(), &value.value(), 0, VT_I4)))
            return -1;
        return flag.value().lVal;
    }

    std::unique_ptr<vkq::sim::simulator> m_sim;
    CkoFdtChannelClassRegistration m_classes;
    platform::unique_class_registration m_channelClass;
};

// Fails if a full scan over the channels made from the terminal's module list misses a configured
// device, finds one in the wrong channel or at the wrong address, or finds one that is not there.
TEST_F(background_scan, a_full_scan_lists_every_configured_device_in_its_channel)
{
    to_environment();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm().BuildChannelCollection(&ok), S_OK);
    to_configured();
    frame->Script([](auto& s) { s.childLists[u"DTM1"] = u"<FDT><DtmChildList><DtmSystemTagList/></DtmChildList></FDT>"; });

    const std::vector<CModuleData> modules = terminal_modules();
    ASSERT_EQ(modules.size(), 3u);
    CComVariant packed;
    ASSERT_TRUE(PackModuleDataVector(modules, &packed));
    ASSERT_EQ(as<IkoFdtParameterHandler4>()->SetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_MODULE_DATA)), packed),
              S_OK);
    ASSERT_EQ(dtm().Records().size(), 6u);
    for (const SChannelEntry& entry : dtm().Records()) {
        CComQIPtr<IkoFdtBaseChannel> channel(entry.object);
        ASSERT_TRUE(channel);
        ASSERT_EQ(channel->InitChannel(), S_OK);
    }

    ASSERT_EQ(dtm().StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(wait_until([&] { return overall_scan_flag() != 0; }, vkq::test::message_bound_ms));
    ASSERT_TRUE(wait_until([&] { return overall_scan_flag() == 0; }, 240000));

    const std::map<std::string, std::vector<std::string>> expected = {
        {"Module 00 Channel 0", {"0 0x010203 Pressure transmitter feed line 1"}},
        {"Module 00 Channel 1", {"3 0x0A0B0C TT-202  "}},
        {"Module 00 Channel 2", {}},
        {"Module 00 Channel 3", {}},
        {"Module 01 Channel 0", {"0 0x123456 Flow valve 301"}},
        {"Module 01 Channel 1", {"1 0x123457 Flow valve 302"}},
    };
    EXPECT_EQ(listed_devices(), expected);
    // The channels hold their parent until the DTM lets them go.
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
}

}  // namespace
