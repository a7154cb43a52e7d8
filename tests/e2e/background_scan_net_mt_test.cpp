// The terminal's background scan all the way to the field devices: the DTM takes the module list the
// simulator (its default configuration on 127.0.0.2, HART wire times shortened) reports, makes its
// HART channels from it, and a full scan finds in each channel exactly the devices configured there.
#include "terminal_dtm_life_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using vkq::test::wait_until;

class background_scan : public vkq::test::terminal_dtm_life {
protected:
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
};

// Fails if a full scan over the channels made from the terminal's module list misses a configured
// device, finds one in the wrong channel or at the wrong address, or finds one that is not there.
TEST_F(background_scan, a_full_scan_lists_every_configured_device_in_its_channel)
{
    ASSERT_NO_FATAL_FAILURE(to_configured_with_terminal_channels());
    ASSERT_NO_FATAL_FAILURE(full_scan());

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
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
}

}  // namespace
