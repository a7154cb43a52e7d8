// The terminal DTM's HART channel set: the module list makes one channel per HART channel, named
// after its module and channel and told its numbers; channels with child DTMs survive a rebuild;
// a new child DTM opens the address control; a changed child reaches the channel that has it.
// Fake channels stand in for the HART channel class, the frame stand-in for the frame.
#include "VKQ_UDP_Dtm.h"
#include "HARTCommChannel.h"
#include "ModuleData.h"
#include "dtm/koFdtChannelCollection.h"

#include "fake_channel.h"
#include "test_support.h"

#include "frame_standin/frame_standin.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using vkq::test::fake_channel;
using vkq::test::fake_channel_class;
using DtmPtr = CComPtr<CComObject<CVKQ_UDP_Dtm>>;

constexpr const char16_t* kTag = u"DTM1";
constexpr const char16_t* kNoChildren = u"<FDT><DtmChildList><DtmSystemTagList/></DtmChildList></FDT>";

std::u16string child_list(std::initializer_list<const char16_t*> tags)
{
    std::u16string text = u"<FDT><DtmChildList><DtmSystemTagList>";
    for (const char16_t* tag : tags)
        text += u"<DtmSystemTag systemTag=\"" + std::u16string(tag) + u"\"/>";
    return text + u"</DtmSystemTagList></DtmChildList></FDT>";
}

// The module list value of modules with these HART channel counts.
CComVariant module_list(const std::vector<LONG>& counts)
{
    std::vector<CModuleData> modules;
    for (LONG count : counts) {
        CModuleData module;
        module.Number1 = 7;
        module.HartChannelCount = count;
        modules.push_back(module);
    }
    CComVariant value;
    EXPECT_TRUE(PackModuleDataVector(modules, &value));
    return value;
}

std::u16string channel_name(int module, int channel)
{
    char text[64];
    std::snprintf(text, sizeof text, "Module %02d Channel %d", module, channel);
    return platform::to_utf16(text);
}

// A DTM in state 8 with a collection, the frame stand-in (no child DTM anywhere unless a test
// lists some) and fake channels in place of the HART channel class.
class channel_set : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_classes.registered());
        frame = vkq::frame::CFrameCallback::Create();
        frame->Script([](auto& s) { s.childLists[kTag] = kNoChildren; });
        CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
        ASSERT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw), S_OK);
        dtm = raw;
        CComBSTR tag(kTag);
        dtm->SetSystemTag(tag.m_str);
        dtm->SetFrame(frame->GetControllingUnknown());
        CComBSTR schemas(platform::to_utf16(vkq::test::fixture_path("schemas")).c_str());
        ASSERT_EQ(dtm->InitializeSchemaCache(schemas.m_str), S_OK);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(dtm->BuildChannelCollection(&ok), S_OK);
        ASSERT_EQ(dtm->SetState(DtmStateConfigured), S_OK);
    }
    void TearDown() override
    {
        dtm.Release();
        EXPECT_EQ(fake_channel::live(), 0);
    }

    std::vector<std::u16string> names()
    {
        std::vector<std::u16string> found;
        for (const SChannelEntry& entry : dtm->Records())
            found.push_back(entry.name);
        return found;
    }
    IDispatch* object_of(const std::u16string& name)
    {
        for (const SChannelEntry& entry : dtm->Records())
            if (entry.name == name)
                return entry.object;
        return nullptr;
    }
    // A channel's parameter as "VT_UI1 n" (or "vt n", "none").
    std::string parameter(const std::u16string& name, ULONG id)
    {
        CComQIPtr<IkoFdtParameterHandler4> parameters(object_of(name));
        CComVariant value;
        if (!parameters || FAILED(parameters->GetParameterValue(CFdtVariant(id), &value)))
            return "none";
        return value.vt == VT_UI1 ? "VT_UI1 " + std::to_string(value.bVal) : "vt " + std::to_string(value.vt);
    }
    void children_below(const std::u16string& channel, std::initializer_list<const char16_t*> tags)
    {
        const std::u16string path = std::u16string(kTag) + u"/" + channel;
        const std::u16string list = child_list(tags);
        frame->Script([&](auto& s) { s.channelChildLists[path] = list; });
    }
    std::string parameter_text(ULONG id)
    {
        CComVariant value;
        EXPECT_EQ(dtm->GetParameterValue(CFdtVariant(id), &value), S_OK);
        if (value.vt != VT_BSTR)
            return "vt " + std::to_string(value.vt);
        return platform::to_utf8(platform::bstr_view(value.bstrVal));
    }

    CkoFdtChannelClassRegistration m_classes;
    fake_channel_class m_fakes{CLSID_HARTCommChannel};
    vkq::frame::frame_callback_ptr frame;
    DtmPtr dtm;
};

// Fails if modules without HART channels get channels, a name or a number is off, or setting the
// module list does not rebuild.
TEST_F(channel_set, TheHartChannelsOfTheModulesBecomeNamedChannelsWithTheirNumbers)
{
    const CComVariant modules = module_list({0, 4, -1});
    ASSERT_EQ(dtm->SetParameterValue(CFdtVariant(PARAM_MODULE_DATA), modules), S_OK);
    EXPECT_EQ(names(), (std::vector<std::u16string>{channel_name(1, 0), channel_name(1, 1), channel_name(1, 2),
                                                     channel_name(1, 3)}));
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(parameter(channel_name(1, c), PARAM_CHANNEL_MODULE), "VT_UI1 1");
        EXPECT_EQ(parameter(channel_name(1, c), PARAM_CHANNEL_NUMBER), "VT_UI1 " + std::to_string(c));
    }
    EXPECT_EQ(fake_channel::log().count("SetChannelName"), 4u);  // initialised at once in state 8
}

// Fails if a channel with a child DTM is recreated (losing its child), a childless one is kept, or
// a kept channel is not told its numbers again.
TEST_F(channel_set, TheSameListTwiceKeepsChannelsWithChildrenAndRecreatesTheOthers)
{
    const CComVariant modules = module_list({2});
    ASSERT_EQ(dtm->RebuildChannels(modules), S_OK);
    IDispatch* const childless = object_of(channel_name(0, 0));
    IDispatch* const parent = object_of(channel_name(0, 1));
    ASSERT_TRUE(childless && parent);
    CComPtr<IDispatch> holdChildless(childless);  // so a new object cannot reuse its address
    children_below(channel_name(0, 1), {u"child1"});
    fake_channel::log().clear();

    ASSERT_EQ(dtm->RebuildChannels(modules), S_OK);
    EXPECT_EQ(names(), (std::vector<std::u16string>{channel_name(0, 1), channel_name(0, 0)}));
    EXPECT_NE(object_of(channel_name(0, 0)), childless);
    EXPECT_EQ(object_of(channel_name(0, 1)), parent);
    EXPECT_EQ(fake_channel::log().count("SetParameterValue Module 00 Channel 1 1002 VT_UI1 0"), 1u);
    EXPECT_EQ(fake_channel::log().count("SetParameterValue Module 00 Channel 1 1003 VT_UI1 1"), 1u);
    EXPECT_EQ(parameter(channel_name(0, 0), PARAM_CHANNEL_NUMBER), "VT_UI1 0");
    const auto asked = frame->CallsOf("IFrameTopology::CanRemoveChild");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].arguments, (std::vector<std::string>{"child1", "DTM1/Module 00 Channel 1"}));
}

// Fails if a module that left the list takes a channel with a child DTM along, or an empty list
// leaves childless channels or makes new ones.
TEST_F(channel_set, ModulesGoneAndAnEmptyListKeepOnlyChannelsWithChildren)
{
    ASSERT_EQ(dtm->RebuildChannels(module_list({1, 1})), S_OK);
    children_below(channel_name(1, 0), {u"child1"});
    ASSERT_EQ(dtm->RebuildChannels(module_list({1})), S_OK);
    EXPECT_EQ(names(), (std::vector<std::u16string>{channel_name(1, 0), channel_name(0, 0)}));

    ASSERT_EQ(dtm->RebuildChannels(module_list({})), S_OK);
    EXPECT_EQ(names(), (std::vector<std::u16string>{channel_name(1, 0)}));
}

// Fails if a malformed module list is taken in part or changes the channels.
TEST_F(channel_set, MalformedModuleListsAreRefusedAndChangeNothing)
{
    ASSERT_EQ(dtm->RebuildChannels(module_list({2})), S_OK);
    const std::vector<std::u16string> before = names();

    auto packed_list = [](LONG lowerBound, const std::vector<CComVariant>& elements) {
        SAFEARRAYBOUND bound{static_cast<ULONG>(elements.size()), lowerBound};
        CComVariant list;
        list.vt = VT_ARRAY | VT_VARIANT;
        list.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
        for (size_t i = 0; i < elements.size(); ++i) {
            LONG index = lowerBound + static_cast<LONG>(i);
            SafeArrayPutElement(list.parray, &index, const_cast<CComVariant*>(&elements[i]));
        }
        return list;
    };
    auto record = [](std::vector<CComVariant> fields) {
        CComVariant element;
        element.vt = VT_ARRAY | VT_VARIANT;
        element.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(fields.size()));
        for (size_t i = 0; i < fields.size(); ++i) {
            LONG index = static_cast<LONG>(i);
            SafeArrayPutElement(element.parray, &index, &fields[i]);
        }
        return element;
    };
    CComVariant good = module_list({1});
    CComVariant goodRecord;
    LONG first = 0;
    ASSERT_EQ(SafeArrayGetElement(good.parray, &first, &goodRecord), S_OK);
    CComVariant nullArray;
    nullArray.vt = VT_ARRAY | VT_VARIANT;
    nullArray.parray = nullptr;

    struct row {
        const char* what;
        CComVariant value;
    };
    const row rows[] = {
        {"not an array", CComVariant(42)},
        {"no array", nullArray},
        {"lower bound 1", packed_list(1, {goodRecord})},
        {"element not an array", packed_list(0, {goodRecord, CComVariant(1)})},
        {"count as VT_UI4", packed_list(0, {record({CComVariant(1u), CComVariant(2u), CComVariant(3u)})})},
        {"number as VT_I4", packed_list(0, {record({CComVariant(1), CComVariant(2u), CComVariant(3)})})},
        {"fields missing", packed_list(0, {record({CComVariant(1u)})})},
    };
    for (const row& r : rows) {
        EXPECT_EQ(dtm->RebuildChannels(r.value), E_INVALIDARG) << r.what;
        EXPECT_EQ(names(), before) << r.what;
        std::vector<CModuleData> out(3);
        EXPECT_FALSE(CVKQ_UDP_Dtm::UnpackModuleData(out, r.value)) << r.what;
        EXPECT_TRUE(out.empty()) << r.what;
    }
    std::vector<CModuleData> out;
    ASSERT_TRUE(CVKQ_UDP_Dtm::UnpackModuleData(out, good));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Number1, 7u);
    EXPECT_EQ(out[0].HartChannelCount, 1);
}

// Fails if a rebuild outside states 7 to 12 does anything but answer E_NOINTERFACE.
TEST_F(channel_set, OutsideStates7To12ThereIsNoCollectionToRebuild)
{
    ASSERT_EQ(dtm->SetState(DtmStateEnvironmentSet), S_OK);
    EXPECT_EQ(dtm->RebuildChannels(module_list({2})), E_NOINTERFACE);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(dtm->RebuildChannels(module_list({})), E_NOINTERFACE);
}

// Fails if a count above 255 or a module beyond position 255 gives channels whose VT_UI1 numbers
// would wrap onto other channels.
TEST_F(channel_set, CountsAndModulePositionsAreCappedAt255)
{
    ASSERT_EQ(dtm->RebuildChannels(module_list({300})), S_OK);
    std::vector<std::u16string> found = names();
    ASSERT_EQ(found.size(), 255u);
    EXPECT_EQ(found.back(), channel_name(0, 254));
    EXPECT_EQ(parameter(found.back(), PARAM_CHANNEL_NUMBER), "VT_UI1 254");

    ASSERT_EQ(dtm->RebuildChannels(module_list(std::vector<LONG>(257, 1))), S_OK);
    found = names();
    ASSERT_EQ(found.size(), 256u);
    EXPECT_EQ(found.back(), u"Module 255 Channel 0");
    EXPECT_EQ(parameter(found.back(), PARAM_CHANNEL_MODULE), "VT_UI1 255");
}

// Fails if a removal is asked for without the frame's consent for each child, or a channel
// without children or with consenting children is kept back.
TEST_F(channel_set, CanRemoveChannelAsksTheFrameForEveryChild)
{
    ASSERT_EQ(dtm->RebuildChannels(module_list({1})), S_OK);
    IDispatch* channel = object_of(channel_name(0, 0));
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(dtm->CanRemoveChannel(channel));  // no children
    EXPECT_FALSE(dtm->CanRemoveChannel(nullptr));

    children_below(channel_name(0, 0), {u"a", u"b"});
    EXPECT_TRUE(dtm->CanRemoveChannel(channel));
    EXPECT_EQ(frame->CallsOf("IFrameTopology::CanRemoveChild").size(), 2u);
    frame->Script([](auto& s) { s.childMayGo = VARIANT_FALSE; });
    EXPECT_FALSE(dtm->CanRemoveChannel(channel));

    frame->Script([](auto& s) { s.channelChildLists.clear(); s.childLists.clear(); });
    EXPECT_FALSE(dtm->CanRemoveChannel(channel)) << "no child list to load";
    frame->SetOffered(vkq::frame::fi_topology, false);
    EXPECT_FALSE(dtm->CanRemoveChannel(channel));
}

// Fails if a new child DTM opens the address control where it must not, or opens it without
// naming the child and the channel first.
TEST_F(channel_set, DeviceDtmAddedOpensTheAddressControlOnlyWhenTheDataSetMayChange)
{
    CComBSTR child(u"child1");
    CComBSTR channel(u"Module 00 Channel 0");
    auto opened = [&] { return frame->CallsOf("IFrameActiveXRequests::OpenActiveXControlRequest").size(); };

    // The level is the observer's until the frame says otherwise.
    EXPECT_EQ(dtm->DeviceDtmAdded(child, channel), S_FALSE);
    ASSERT_EQ(dtm->SetUserLevel(CComVariant(u"planningEngineer")), S_OK);
    ASSERT_EQ(dtm->SetState(DtmStateCommunicationSet), S_OK);
    EXPECT_EQ(dtm->DeviceDtmAdded(child, channel), S_FALSE);
    ASSERT_EQ(dtm->SetState(DtmStateConfigured), S_OK);
    CComBSTR tag(kTag);
    static_cast<void>(dtm->OnLockDataSet(tag, tag));
    EXPECT_EQ(dtm->DeviceDtmAdded(child, channel), S_FALSE);
    VARIANT_BOOL unlocked = VARIANT_FALSE;
    static_cast<void>(dtm->OnUnlockDataSet(tag, tag, &unlocked));
    EXPECT_EQ(opened(), 0u);
    EXPECT_NE(parameter_text(PARAM_NEW_DEVICE_SYSTEM_TAG), "child1");

    for (LONG state : {DtmStateConfigured, DtmStateInitialized}) {
        ASSERT_EQ(dtm->SetState(state), S_OK);
        EXPECT_EQ(dtm->DeviceDtmAdded(child, channel), S_OK) << state;
    }
    EXPECT_EQ(parameter_text(PARAM_NEW_DEVICE_SYSTEM_TAG), "child1");
    EXPECT_EQ(parameter_text(PARAM_SELECTED_CHANNEL), "Module 00 Channel 0");
    const auto calls = frame->CallsOf("IFrameActiveXRequests::OpenActiveXControlRequest");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments[0], "DTM1");
    EXPECT_NE(calls[0].arguments[1].find("func:functionId=\"5\""), std::string::npos) << calls[0].arguments[1];

    frame->Script([](auto& s) { s.activeXRequestAnswer = VARIANT_FALSE; });
    EXPECT_EQ(dtm->DeviceDtmAdded(child, channel), S_OK) << "the request's result, not the frame's answer";
}

// Fails if a changed child goes past the channel that has it, or to an item without the HART
// channel interface.
TEST_F(channel_set, OnChildParameterChangedStopsAtTheChannelThatHasTheChild)
{
    ASSERT_EQ(dtm->RebuildChannels(module_list({4})), S_OK);
    fake_channel::script().withoutHart = {channel_name(0, 0)};
    fake_channel::script().childOwners = {channel_name(0, 2)};
    fake_channel::log().clear();
    CComBSTR child(u"child1");
    EXPECT_EQ(dtm->OnChildParameterChanged(child), S_OK);
    EXPECT_EQ(fake_channel::log().entries(), (std::vector<std::string>{"ChildDtmChanged Module 00 Channel 1 child1",
                                                                      "ChildDtmChanged Module 00 Channel 2 child1"}));

    ASSERT_EQ(dtm->SetState(DtmStateEnvironmentSet), S_OK);
    EXPECT_EQ(dtm->OnChildParameterChanged(child), E_POINTER);
}

}  // namespace
