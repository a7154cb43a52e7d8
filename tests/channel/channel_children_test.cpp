// The device DTMs below a channel: adding and removing them as the frame asks, their records read
// from their own parameters, writing tag and address back into them, the lists brought in line
// with the frame's topology, and the address assignment of a device list. Every DTM object the
// channel takes from the frame must be given back (checked after every test).
#include "channel_test_support.h"

#include "fake_child_dtm.h"
#include "frame_standin/frame_standin.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using vkq::test::child_bus_category;
using vkq::test::child_parameters;
using vkq::test::fake_child_dtm;
using vkq::test::kHartBusCategoryText;

constexpr char16_t kChannelPath[] = u"T/Module 01 Channel 2";

std::u16string child_list(const std::vector<std::u16string>& tags)
{
    std::u16string text = u"<FDT xmlns=\"x-schema:DTMSystemTagListSchema.xml\"><DtmChildList><DtmSystemTagList>";
    for (const std::u16string& tag : tags)
        text += u"<DtmSystemTag systemTag=\"" + tag + u"\"/>";
    return text + u"</DtmSystemTagList></DtmChildList></FDT>";
}

std::u16string device_list(const std::u16string& mode, const std::vector<std::pair<std::u16string, std::vector<std::u16string>>>& devices)
{
    std::u16string text = u"<FDT xmlns=\"x-schema:DTMDeviceListSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
                          u"<DeviceList";
    if (!mode.empty())
        text += u" showUserInterface=\"" + mode + u"\"";
    text += u">";
    for (const auto& [tag, addresses] : devices) {
        text += u"<Device fdt:systemTag=\"" + tag + u"\"><BusAddressList>";
        for (const std::u16string& address : addresses)
            text += u"<BusAddress fdt:busAddress=\"" + address + u"\"/>";
        text += u"</BusAddressList></Device>";
    }
    return text + u"</DeviceList></FDT>";
}

size_t count_of(const std::u16string& text, const std::u16string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class channel_children : public vkq::test::channel_test {
protected:
    void SetUp() override
    {
        channel_test::SetUp();
        topology = vkq::frame::CFrameCallback::Create();
        const std::u16string schemas = platform::to_utf16(vkq::test::fixture_path("schemas"));
        topology->Script([&](auto& s) { s.schemaPath = schemas; });
        ASSERT_EQ(channel->SetFrameCallback(static_cast<IFrameContainerCallback*>(topology.p)), S_OK);
    }
    void TearDown() override
    {
        for (const std::u16string& tag : handedTags)
            EXPECT_EQ(topology->HandedOutDtms(tag), 0) << platform::to_utf8(tag);
        channel->SetFrameCallback(nullptr);
        topology.Release();
        for (fake_child_dtm* child : children)
            child->Release();
        channel_test::TearDown();
    }

    // A child DTM the frame hands out under tag.
    fake_child_dtm* child(const std::u16string& tag, const std::u16string& parameters)
    {
        fake_child_dtm* made = vkq::test::make_fake<fake_child_dtm>(parameters);
        children.push_back(made);
        handedTags.push_back(tag);
        topology->Script([&](auto& s) { s.dtms[tag] = made->GetUnknown(); });
        return made;
    }
    // A HART child added as the frame adds it.
    fake_child_dtm* add_child(const std::u16string& tag, const std::u16string& dtmTag, std::optional<int> slave,
                              std::optional<int> bus = std::nullopt)
    {
        fake_child_dtm* made = child(tag, child_parameters(dtmTag, slave, bus, {{kHartBusCategoryText, std::nullopt}}));
        CComBSTR systemTag(tag.c_str());
        EXPECT_EQ(channel->OnAddChild(systemTag), S_OK);
        return made;
    }
    struct record {
        std::string systemTag;
        std::string dtmTag;
        int address = -1;
        bool operator==(const record&) const = default;
    };
    std::vector<record> records()
    {
        std::vector<record> all;
        for (ULONG i = 0;; ++i) {
            CComBSTR systemTag, dtmTag;
            BYTE address = 0;
            if (channel->GetChildDtmInfoByIndex(i, &systemTag, &dtmTag, &address) != S_OK)
                return all;
            all.push_back({vkq::test::narrow_bstr(systemTag), vkq::test::narrow_bstr(dtmTag), address});
        }
    }
    std::vector<std::string> child_tags()
    {
        std::vector<std::string> tags;
        for (LONG i = 0;; ++i) {
            CComBSTR tag;
            if (channel->GetChildSystemTag(i, &tag) != S_OK)
                return tags;
            tags.push_back(vkq::test::narrow_bstr(tag));
        }
    }
    ULONG revision() { return parent->value(1004).value().ulVal; }
    std::u16string assign(const std::u16string& list)
    {
        CComBSTR request(list.c_str());
        BSTR answer = nullptr;
        EXPECT_EQ(channel->SetChildrenAddresses(request, &answer), S_OK);
        CComBSTR kept;
        kept.Attach(answer);
        return std::u16string(platform::bstr_view(kept.m_str));
    }

    vkq::frame::frame_callback_ptr topology;
    std::vector<fake_child_dtm*> children;
    std::vector<std::u16string> handedTags;
};

// ---------------------------------------------------------------------------------------------
// Adding and removing
// ---------------------------------------------------------------------------------------------

// Fails if a DTM is accepted below the channel that does not speak HART as it must, or refused
// when it does, or if a refusal is answered with the wrong result.
TEST_F(channel_children, validating_an_addition_reads_the_device_type)
{
    struct row {
        const char* name;
        std::vector<child_bus_category> categories;
        HRESULT hr;
        VARIANT_BOOL answer;
    };
    const row rows[] = {
        {"HART required", {{kHartBusCategoryText, u"required"}}, S_OK, VARIANT_TRUE},
        {"HART without a communication type", {{kHartBusCategoryText, std::nullopt}}, S_OK, VARIANT_TRUE},
        {"HART braced", {{u"{036D1498-387B-11D4-86E1-00E0987270B9}", std::nullopt}}, S_OK, VARIANT_TRUE},
        {"HART only optional", {{kHartBusCategoryText, u"optional"}}, S_OK, VARIANT_FALSE},
        {"another bus", {{u"036D1497-387B-11D4-86E1-00E0987270B9", u"required"}}, S_OK, VARIANT_FALSE},
        {"optional not-a-UUID passed over", {{u"fieldbus", u"optional"}, {kHartBusCategoryText, u"required"}}, S_OK,
         VARIANT_TRUE},
        {"a category that is no UUID", {{u"fieldbus", std::nullopt}, {kHartBusCategoryText, u"required"}}, S_FALSE,
         VARIANT_FALSE},
        {"no categories", {}, S_OK, VARIANT_FALSE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        child(u"C1", child_parameters(u"TT", 1, std::nullopt, r.categories));
        VARIANT_BOOL answer = 7;
        EXPECT_EQ(channel->ValidateAddChild(CComBSTR(u"C1"), &answer), r.hr);
        EXPECT_EQ(answer, r.answer);
    }
    EXPECT_EQ(children.back()->paths().back(), u"FDT");
}

// Fails if ValidateAddChild answers when it must not, or what it answers without the frame's
// topology, the DTM object or a readable device type.
TEST_F(channel_children, validating_an_addition_needs_state_frame_and_object)
{
    fake_child_dtm* c1 = child(u"C1", child_parameters(u"TT", 1, std::nullopt, {{kHartBusCategoryText, std::nullopt}}));
    VARIANT_BOOL answer = 7;
    EXPECT_EQ(channel->ValidateAddChild(nullptr, &answer), S_FALSE);
    EXPECT_EQ(answer, 7);
    parent->state = 6;
    EXPECT_EQ(channel->ValidateAddChild(CComBSTR(u"C1"), &answer), S_FALSE);
    EXPECT_EQ(answer, 7);
    parent->state = 12;
    EXPECT_EQ(channel->ValidateAddChild(CComBSTR(u"C1"), nullptr), E_POINTER);
    EXPECT_EQ(channel->ValidateAddChild(CComBSTR(u"C9"), &answer), S_FALSE);
    EXPECT_EQ(answer, VARIANT_FALSE);
    c1->getFailure = E_FAIL;
    answer = 7;
    EXPECT_EQ(channel->ValidateAddChild(CComBSTR(u"C1"), &answer), S_FALSE);
    EXPECT_EQ(answer, VARIANT_FALSE);
    topology->SetOffered(vkq::frame::fi_topology, false);
    EXPECT_EQ(channel->ValidateAddChild(CComBSTR(u"C1"), &answer), E_FAIL);
    EXPECT_EQ(topology->CallsOf("IFrameTopology::ReleaseDtmForSystemTag").size(), 1u);
}

// Fails if an added child is not listed, its record not read from its parameters, or the parent
// not told; or if a removed one stays.
TEST_F(channel_children, adding_and_removing_a_child)
{
    add_child(u"C1", u"TT-1", 4);
    add_child(u"C2", u"TT-2", std::nullopt, 9);
    // A DTM of another bus is refused by the validation, but keeps a record all the same.
    child(u"C3", child_parameters(u"X", 2, std::nullopt, {{u"036D1497-387B-11D4-86E1-00E0987270B9", u"required"}}));
    EXPECT_EQ(channel->OnAddChild(CComBSTR(u"C3")), S_OK);

    DWORD count = 0;
    EXPECT_EQ(channel->GetChildCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(channel->GetChildCount(nullptr), E_POINTER);
    EXPECT_EQ(child_tags(), (std::vector<std::string>{"C1", "C2"}));
    EXPECT_EQ(records(), (std::vector<record>{{"C1", "TT-1", 4}, {"C2", "TT-2", 9}, {"C3", "X", 2}}));
    EXPECT_EQ(revision(), 3u);
    const auto log = parent->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "DeviceDtmAdded C1 Module 01 Channel 2"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "DeviceDtmAdded C3 Module 01 Channel 2"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "SetStorageModified TRUE"), 3);

    CComBSTR tag;
    BYTE address = 0;
    EXPECT_EQ(channel->GetChildDtmInfoBySysTag(CComBSTR(u"C2"), &tag, &address), S_OK);
    EXPECT_EQ(vkq::test::narrow_bstr(tag), "TT-2");
    EXPECT_EQ(address, 9);
    EXPECT_EQ(channel->GetChildDtmInfoBySysTag(CComBSTR(u"C9"), &tag, &address), E_FAIL);
    EXPECT_EQ(channel->GetChildDtmInfoBySysTag(nullptr, &tag, &address), E_INVALIDARG);
    CComBSTR systemTag;
    EXPECT_EQ(channel->GetChildDtmInfoByIndex(3, &systemTag, &tag, &address), E_INVALIDARG);
    EXPECT_EQ(channel->GetChildSystemTag(-1, &systemTag), E_FAIL);
    EXPECT_EQ(channel->GetChildSystemTag(0, nullptr), E_POINTER);

    VARIANT_BOOL mayGo = VARIANT_FALSE;
    EXPECT_EQ(channel->ValidateRemoveChild(CComBSTR(u"C1"), &mayGo), S_OK);
    EXPECT_EQ(mayGo, VARIANT_TRUE);
    EXPECT_EQ(channel->ValidateRemoveChild(CComBSTR(u"C1"), nullptr), E_INVALIDARG);
    EXPECT_EQ(channel->OnRemoveChild(CComBSTR(u"C1")), S_OK);
    EXPECT_EQ(channel->ValidateRemoveChild(CComBSTR(u"C1"), &mayGo), S_FALSE);
    EXPECT_EQ(mayGo, VARIANT_FALSE);
    EXPECT_EQ(child_tags(), (std::vector<std::string>{"C2"}));
    EXPECT_EQ(records(), (std::vector<record>{{"C2", "TT-2", 9}, {"C3", "X", 2}}));
    EXPECT_EQ(revision(), 4u);
}

// Fails if a child whose parameters do not read is left without a record, or gets anything but
// an empty tag and address 0xFF.
TEST_F(channel_children, an_unreadable_child_keeps_an_empty_record)
{
    fake_child_dtm* c1 = child(u"C1", u"");
    EXPECT_EQ(channel->OnAddChild(CComBSTR(u"C1")), S_OK);
    child(u"C2", u"<FDT><DtmDevice/></FDT>");
    EXPECT_EQ(channel->OnAddChild(CComBSTR(u"C2")), S_OK);
    EXPECT_EQ(channel->OnAddChild(CComBSTR(u"C9")), S_OK);  // no object at all
    EXPECT_EQ(records(), (std::vector<record>{{"C1", "", 0xFF}, {"C2", "", 0xFF}, {"C9", "", 0xFF}}));
    EXPECT_EQ(c1->paths().back(), u"/FDT");
}

// Fails if a re-read that finds nothing new counts as a change, or a real change is not stored
// and counted.
TEST_F(channel_children, a_changed_child_counts_only_when_it_changed)
{
    fake_child_dtm* c1 = add_child(u"C1", u"TT-1", 4);
    const ULONG before = revision();
    EXPECT_EQ(channel->ChildDtmChanged(CComBSTR(u"C1")), S_OK);
    EXPECT_EQ(revision(), before);
    c1->set_document(child_parameters(u"TT-1", 6, std::nullopt));
    EXPECT_EQ(channel->ChildDtmChanged(CComBSTR(u"C1")), S_OK);
    EXPECT_EQ(revision(), before + 1);
    c1->set_document(child_parameters(u"TT-9", 6, std::nullopt));
    EXPECT_EQ(channel->ChildDtmChanged(CComBSTR(u"C1")), S_OK);
    EXPECT_EQ(revision(), before + 2);
    EXPECT_EQ(records(), (std::vector<record>{{"C1", "TT-9", 6}}));
    EXPECT_EQ(channel->ChildDtmChanged(CComBSTR(u"C9")), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// The frame's topology
// ---------------------------------------------------------------------------------------------

// Fails if the lists are rebuilt when they agree with the frame, or kept when a child went.
TEST_F(channel_children, updating_rebuilds_only_after_a_change_in_the_frame)
{
    fake_child_dtm* c1 = add_child(u"C1", u"TT-1", 1);
    add_child(u"C2", u"TT-2", 2);
    topology->Script([&](auto& s) { s.channelChildLists[kChannelPath] = child_list({u"C1", u"C2"}); });
    const size_t reads = c1->paths().size();
    const size_t modified = parent->log().size();
    EXPECT_EQ(channel->UpdateChildList(), S_OK);
    EXPECT_EQ(c1->paths().size(), reads);
    EXPECT_EQ(parent->log().size(), modified);
    const auto asked = topology->CallsOf("IFrameTopology::GetChildNodes");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].arguments, (std::vector<std::string>{"T", "T/Module 01 Channel 2"}));

    topology->Script([&](auto& s) { s.channelChildLists[kChannelPath] = child_list({u"C2"}); });
    EXPECT_EQ(channel->UpdateChildList(), S_OK);
    EXPECT_EQ(child_tags(), (std::vector<std::string>{"C2"}));
    EXPECT_EQ(records(), (std::vector<record>{{"C2", "TT-2", 2}}));

    // The same number of children, one of them another.
    child(u"C4", child_parameters(u"TT-4", 4, std::nullopt));
    topology->Script([&](auto& s) { s.channelChildLists[kChannelPath] = child_list({u"C4"}); });
    EXPECT_EQ(channel->UpdateChildList(), S_OK);
    EXPECT_EQ(child_tags(), (std::vector<std::string>{"C4"}));
    EXPECT_EQ(records(), (std::vector<record>{{"C4", "TT-4", 4}}));

    topology->Script([&](auto& s) { s.channelChildLists[kChannelPath] = u"<FDT><unclosed></FDT>"; });
    EXPECT_EQ(channel->UpdateChildList(), S_FALSE);
    topology->SetOffered(vkq::frame::fi_topology, false);
    EXPECT_EQ(channel->UpdateChildList(), E_FAIL);
    EXPECT_EQ(child_tags(), (std::vector<std::string>{"C4"}));
}

// Fails if event 0x2707 does not append the frame's children to the child list, or touches the
// records.
TEST_F(channel_children, the_rebuild_event_appends_the_frame_children)
{
    topology->Script([&](auto& s) { s.channelChildLists[kChannelPath] = child_list({u"A", u"B"}); });
    CFdtVariant id(static_cast<ULONG>(0x2707));
    EXPECT_EQ(channel->OnChannelEvent(id.value(), CFdtVariant().value()), S_OK);
    EXPECT_EQ(child_tags(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(records().empty());
}

// ---------------------------------------------------------------------------------------------
// Writing tag and address into a child
// ---------------------------------------------------------------------------------------------

// Fails if the address of a child without SlaveAddress is not written as the busAddress of one
// MasterSlaveBus, or a second write adds elements again.
TEST_F(channel_children, a_child_without_slave_address_gets_a_bus_address)
{
    fake_child_dtm* c1 = add_child(u"C1", u"TT-1", std::nullopt);
    EXPECT_EQ(channel->SetDeviceDtmInfo(CComBSTR(u"C1"), 7, CComBSTR(u"New & \"tag\"")), S_OK);
    EXPECT_EQ(channel->SetDeviceDtmInfo(CComBSTR(u"C1"), 12, CComBSTR(u"New & \"tag\"")), S_OK);
    const std::vector<std::u16string> written = c1->written();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(count_of(written[1], u"<BusInformation"), 1u) << platform::to_utf8(written[1]);
    EXPECT_EQ(count_of(written[1], u"<MasterSlaveBus"), 1u);
    EXPECT_EQ(count_of(written[1], u"busAddress=\"12\""), 1u);
    EXPECT_EQ(c1->paths().back(), u"/FDT");
    EXPECT_EQ(records(), (std::vector<record>{{"C1", "New & \"tag\"", 12}}));
    // What the child took reads back as the channel wrote it.
    EXPECT_EQ(channel->ChildDtmChanged(CComBSTR(u"C1")), S_OK);
    EXPECT_EQ(records(), (std::vector<record>{{"C1", "New & \"tag\"", 12}}));
}

// Fails if a SlaveAddress present is not the one written, or a child that refuses the document
// changes the record or is not reported.
TEST_F(channel_children, a_refused_document_leaves_the_record)
{
    fake_child_dtm* c1 = add_child(u"C1", u"TT-1", 3);
    const ULONG before = revision();
    EXPECT_EQ(channel->SetDeviceDtmInfo(CComBSTR(u"C1"), 9, CComBSTR(u"TT-9")), S_OK);
    EXPECT_EQ(count_of(c1->written().back(), u"slaveAddress=\"9\""), 1u);
    EXPECT_EQ(count_of(c1->written().back(), u"MasterSlaveBus"), 0u);
    EXPECT_EQ(revision(), before + 1);

    struct row {
        const char* name;
        HRESULT result;
        VARIANT_BOOL answer;
    };
    for (const row& r : {row{"FALSE", S_OK, VARIANT_FALSE}, row{"failure", E_ACCESSDENIED, VARIANT_TRUE}}) {
        SCOPED_TRACE(r.name);
        c1->setResult = r.result;
        c1->setAnswer = r.answer;
        const size_t traces = vkq::test::trace_texts(*parent).size();
        EXPECT_EQ(channel->SetDeviceDtmInfo(CComBSTR(u"C1"), 20, CComBSTR(u"TT-20")), E_FAIL);
        const auto texts = vkq::test::trace_texts(*parent);
        ASSERT_EQ(texts.size(), traces + 1);
        EXPECT_EQ(texts.back(), "SetParameters failed!");
        EXPECT_EQ(records(), (std::vector<record>{{"C1", "TT-9", 9}}));
        EXPECT_EQ(revision(), before + 1);
    }
    EXPECT_EQ(channel->SetDeviceDtmInfo(CComBSTR(u"C9"), 1, CComBSTR(u"X")), E_POINTER);
    c1->getFailure = E_ACCESSDENIED;
    EXPECT_EQ(channel->SetDeviceDtmInfo(CComBSTR(u"C1"), 1, CComBSTR(u"X")), E_ACCESSDENIED);
}

// ---------------------------------------------------------------------------------------------
// The address assignment of a device list
// ---------------------------------------------------------------------------------------------

// Fails if the next valid address is not the lowest no child holds, or the answer document is not
// the one the frame expects.
TEST_F(channel_children, the_next_valid_address_is_the_lowest_free)
{
    add_child(u"C1", u"TT-1", 0);
    add_child(u"C2", u"TT-2", 1);
    fake_child_dtm* c3 = add_child(u"C3", u"TT-3", 3);
    const std::u16string answer = assign(device_list(u"setNextValidAddress", {{u"C3", {}}}));
    EXPECT_EQ(platform::to_utf8(answer),
              "<?xml version=\"1.0\"?>\n"
              "<FDT xmlns=\"x-schema:DTMDeviceListSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n"
              "<DeviceList errorInfo=\"ok\"   showUserInterface=\"setNextValidAddress\">\n"
              "<Device fdt:systemTag=\"C3\" errorInfo=\"ok\"  >\n"
              "<BusAddressList> \n"
              "</BusAddressList>\n"
              "</Device>\n"
              "\n"
              "</DeviceList>\n"
              "</FDT>");
    EXPECT_EQ(count_of(c3->written().back(), u"slaveAddress=\"2\""), 1u);
    EXPECT_EQ(records()[2], (record{"C3", "TT-3", 2}));
}

// Fails if the frame's own dialogue mode writes anything, or a device is not answered
// "failedToSet".
TEST_F(channel_children, with_the_user_interface_nothing_is_written)
{
    fake_child_dtm* c1 = add_child(u"C1", u"TT-1", 0);
    fake_child_dtm* c2 = add_child(u"C2", u"TT-2", 1);
    const std::u16string answer = assign(device_list(u"openUserInterface", {{u"C1", {u"5"}}, {u"C2", {u"6"}}}));
    EXPECT_EQ(count_of(answer, u"errorInfo=\"failedToSet\""), 3u) << platform::to_utf8(answer);
    EXPECT_EQ(count_of(answer, u"showUserInterface=\"openUserInterface\""), 1u);
    EXPECT_TRUE(c1->written().empty());
    EXPECT_TRUE(c2->written().empty());
}

// Fails if the offered addresses are not tried in order, an address out of range does not end the
// attempt, or an unknown child is anything but "failedToSet".
TEST_F(channel_children, offered_addresses_are_tried_in_order)
{
    fake_child_dtm* c1 = add_child(u"C1", u"TT-1", 0);
    fake_child_dtm* c2 = add_child(u"C2", u"TT-2", 1);
    std::u16string answer = assign(device_list(u"", {{u"C1", {u"70", u"5"}}, {u"C2", {u"5", u"70"}}}));
    EXPECT_TRUE(c1->written().empty());
    ASSERT_EQ(c2->written().size(), 1u);
    EXPECT_EQ(count_of(c2->written()[0], u"slaveAddress=\"5\""), 1u);
    EXPECT_NE(answer.find(u"<DeviceList errorInfo=\"failedToSet\"    >"), std::u16string::npos)
        << platform::to_utf8(answer);
    EXPECT_NE(answer.find(u"<Device fdt:systemTag=\"C1\" errorInfo=\"failedToSet\"  >\n<BusAddressList>"
                          u"<BusAddress fdt:busAddress=\"70\" />\n<BusAddress fdt:busAddress=\"5\" />\n\n"),
              std::u16string::npos);
    EXPECT_NE(answer.find(u"<Device fdt:systemTag=\"C2\" errorInfo=\"ok\"  >"), std::u16string::npos);

    // A text without a number reads as 0.
    answer = assign(device_list(u"noUserInterface", {{u"C1", {u"x"}}}));
    EXPECT_EQ(count_of(c1->written().back(), u"slaveAddress=\"0\""), 1u);
    EXPECT_NE(answer.find(u"<DeviceList errorInfo=\"ok\"   showUserInterface=\"noUserInterface\">"),
              std::u16string::npos);

    answer = assign(device_list(u"setNextValidAddress", {{u"C9", {}}}));
    EXPECT_NE(answer.find(u"<DeviceList errorInfo=\"failedToSet\""), std::u16string::npos);
    EXPECT_NE(answer.find(u"<Device fdt:systemTag=\"C9\" errorInfo=\"failedToSet\""), std::u16string::npos);
}

// Fails if the texts of the answer are not escaped, or an argument or document the assignment
// must refuse is taken.
TEST_F(channel_children, the_answer_escapes_its_texts_and_refusals)
{
    add_child(u"A&\"B", u"TT", 0);
    const std::u16string request =
        u"<FDT xmlns=\"x-schema:DTMDeviceListSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
        u"<DeviceList errorInfo=\"bogus\" errorDescription=\"a &lt; b\"><Device fdt:systemTag=\"A&amp;&quot;B\" "
        u"errorDescription=\"&quot;x&quot;\"><BusAddressList><BusAddress fdt:busAddress=\"4&amp;\"/>"
        u"</BusAddressList></Device></DeviceList></FDT>";
    EXPECT_EQ(platform::to_utf8(assign(request)),
              "<?xml version=\"1.0\"?>\n"
              "<FDT xmlns=\"x-schema:DTMDeviceListSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n"
              "<DeviceList errorInfo=\"ok\" errorDescription=\"a &lt; b\"  >\n"
              "<Device fdt:systemTag=\"A&amp;&quot;B\" errorInfo=\"ok\" errorDescription=\"&quot;x&quot;\">\n"
              "<BusAddressList><BusAddress fdt:busAddress=\"4&amp;\" />\n"
              "\n"
              "</BusAddressList>\n"
              "</Device>\n"
              "\n"
              "</DeviceList>\n"
              "</FDT>");

    BSTR answer = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(channel->SetChildrenAddresses(CComBSTR(request.c_str()), nullptr), E_INVALIDARG);
    EXPECT_EQ(channel->SetChildrenAddresses(nullptr, &answer), S_FALSE);
    EXPECT_EQ(answer, nullptr);
    struct row {
        const char* name;
        std::u16string list;
        HRESULT hr;
    };
    const row rows[] = {
        {"unknown mode", device_list(u"sometimes", {{u"A&amp;&quot;B", {u"1"}}}), E_FAIL},
        {"no system tag",
         u"<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><DeviceList><Device/></DeviceList></FDT>", E_FAIL},
        {"no bus address text",
         u"<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><DeviceList><Device fdt:systemTag=\"x\">"
         u"<BusAddressList><BusAddress/></BusAddressList></Device></DeviceList></FDT>",
         E_FAIL},
        {"no devices", device_list(u"", {}), S_OK},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        answer = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(channel->SetChildrenAddresses(CComBSTR(r.list.c_str()), &answer), r.hr);
        EXPECT_EQ(answer, nullptr);
    }
    parent->state = 5;
    EXPECT_EQ(channel->SetChildrenAddresses(CComBSTR(request.c_str()), &answer), S_FALSE);
}

}  // namespace
