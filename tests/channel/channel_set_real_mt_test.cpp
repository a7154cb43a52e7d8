// The terminal DTM's channel set with real HART channels: the module list makes channels that know
// their module and channel numbers and their path, and a later list takes the childless ones away.
#include "real_channel_fixture.h"

#include "HARTCommChannel.h"
#include "ModuleData.h"
#include "dtm/koFdtChannelCollection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class real_channel_set : public vkq::test::real_channel_life {
protected:
    HRESULT set_modules(const std::vector<LONG>& counts)
    {
        std::vector<CModuleData> modules;
        for (LONG count : counts) {
            CModuleData module;
            module.HartChannelCount = count;
            modules.push_back(module);
        }
        CComVariant value;
        EXPECT_TRUE(PackModuleDataVector(modules, &value));
        return as<IkoFdtParameterHandler4>()->SetParameterValue(CFdtVariant(PARAM_MODULE_DATA), value);
    }
    // Each channel as "name module channel path".
    std::vector<std::string> channels()
    {
        std::vector<std::string> found;
        for (const SChannelEntry& entry : dtm().Records()) {
            CComQIPtr<IHARTCommChannel> hart(entry.object);
            CComQIPtr<IFdtChannel> fdt(entry.object);
            LONG module = -1;
            LONG channel = -1;
            CComBSTR path;
            if (!hart || !fdt || FAILED(hart->GetChannelInfo(&module, &channel)) || FAILED(fdt->GetChannelPath(&path))) {
                found.push_back(platform::to_utf8(entry.name) + " unreadable");
                continue;
            }
            found.push_back(platform::to_utf8(entry.name) + " " + std::to_string(module) + " " + std::to_string(channel) +
                            " " + vkq::test::narrow(path));
        }
        return found;
    }
};

// Fails if a real channel of the set lacks its name, its path or its VT_UI1 numbers, or a module
// that left the list keeps its childless channels.
TEST_F(real_channel_set, TheModuleListMakesHartChannelsThatKnowTheirNumbers)
{
    to_environment();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm().BuildChannelCollection(&ok), S_OK);
    to_configured();
    frame->Script([](auto& s) { s.childLists[u"DTM1"] = u"<FDT><DtmChildList><DtmSystemTagList/></DtmChildList></FDT>"; });

    ASSERT_EQ(set_modules({-1, 2}), S_OK);
    EXPECT_EQ(channels(), (std::vector<std::string>{"Module 01 Channel 0 1 0 DTM1/Module 01 Channel 0",
                                                    "Module 01 Channel 1 1 1 DTM1/Module 01 Channel 1"}));
    ASSERT_EQ(set_modules({1}), S_OK);
    EXPECT_EQ(channels(), (std::vector<std::string>{"Module 00 Channel 0 0 0 DTM1/Module 00 Channel 0"}));
    // The channels hold their parent until the DTM lets them go.
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
}

}  // namespace
