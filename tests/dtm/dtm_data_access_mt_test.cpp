// The terminal DTM's data access: the synchronous item list, read and write from the data set, and
// the asynchronous requests answered through the frame stand-in's IFrameDataAccessEvents.
#include "dtm/koFdtChannelCollection.h"

#include "dtm_life_fixture.h"
#include "fake_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vkq::test::dtm_life;
using vkq::test::narrow;

constexpr const char16_t* kFakeClass = u"6B1B0C36-7D43-4C0E-9C57-3E1D8A2F4B10";
constexpr const char* kInvalidValue = "itemErrorDescription=\"invalidValue\"";
constexpr const char* kNoLock = "itemErrorDescription=\"noLock\"";
constexpr const char* kNoConnection = "communicationError=\"noConnection\"";

std::u16string items_document(const std::u16string& list, const std::u16string& body)
{
    return u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:DTMItemListSchema.xml\" "
           u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><" +
           list + u">" + body + u"</" + list + u"></FDT>";
}
std::u16string selection(std::initializer_list<const char16_t*> ids)
{
    std::u16string body;
    for (const char16_t* id : ids)
        body += u"<DtmItemSelection fdt:id=\"" + std::u16string(id) + u"\"/>";
    return items_document(u"DtmItemSelectionList", body);
}
// One DtmItem of a write: its id, its own time stamp, and an fdt:Variant of dataType and value
// (none when dataType is null).
std::u16string write_item(const char16_t* id, const char16_t* time, const char16_t* dataType, const char16_t* element)
{
    std::u16string item = u"<DtmItem fdt:id=\"" + std::u16string(id) + u"\"><TimeStamp fdt:time=\"" + time + u"\"/>";
    if (dataType)
        item += u"<fdt:Variant dataType=\"" + std::u16string(dataType) + u"\">" + element + u"</fdt:Variant>";
    return item + u"</DtmItem>";
}

// The DtmItem elements of an answer, each as its text.
std::vector<std::string> items_of(const std::string& list)
{
    std::vector<std::string> items;
    size_t at = list.find("<DtmItem ");
    while (at != std::string::npos) {
        const size_t end = list.find("</DtmItem>", at);
        items.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = list.find("<DtmItem ", at + 1);
    }
    return items;
}
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class dtm_data_access : public dtm_life {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_classes.registered());
        dtm_life::SetUp();
        to_environment();
    }
    void with_channels(std::initializer_list<const char16_t*> names)
    {
        outer->own_channels = false;
        create_channels(kFakeClass, names);
    }
    CComPtr<IDtmSingleInstanceDataAccess> sync() { return as<IDtmSingleInstanceDataAccess>(); }
    std::string read(const std::u16string& document)
    {
        CComBSTR text(document.c_str());
        CComBSTR list;
        EXPECT_EQ(sync()->Read(text.m_str, &list.m_str), S_OK);
        EXPECT_TRUE(loads(list.m_str)) << narrow(list.m_str);
        return narrow(list.m_str);
    }
    std::string write(const std::u16string& body)
    {
        CComBSTR text(items_document(u"DtmItemList", body).c_str());
        CComBSTR list;
        EXPECT_EQ(sync()->Write(text.m_str, &list.m_str), S_OK);
        EXPECT_TRUE(loads(list.m_str)) << narrow(list.m_str);
        return narrow(list.m_str);
    }
    bool loads(BSTR text)
    {
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        return SUCCEEDED(dtm().LoadXMLDocument(text, &document, &loaded)) && loaded == VARIANT_TRUE;
    }
    std::u16string tag()
    {
        platform::unique_variant value;
        EXPECT_EQ(dtm().GetParameterValue(CFdtVariant(PARAM_TAG), value.get()), S_OK);
        return std::u16string(platform::bstr_view(value.get()->bstrVal));
    }
    // The answer of the data-access method (1 item list, 3 read, 4 write) for an invoke id.
    std::string answer(int method, const std::string& invokeId)
    {
        static const char* const names[] = {"", "OnItemListResponse", "", "OnReadResponse", "OnWriteResponse"};
        const std::string name = std::string("IFrameDataAccessEvents::") + names[method];
        EXPECT_TRUE(frame->WaitFor(
            [&](const std::vector<vkq::frame::frame_call>& calls) {
                for (const auto& c : calls)
                    if (c.qualified() == name && c.arguments.at(0) == invokeId)
                        return true;
                return false;
            },
            vkq::test::message_bound_ms))
            << name << " " << invokeId;
        for (const auto& c : frame->CallsOf(name))
            if (c.arguments.at(0) == invokeId)
                return c.arguments.at(1);
        return {};
    }

    CkoFdtChannelClassRegistration m_classes;
    vkq::test::fake_channel_class m_fakes;
};

}  // namespace

// Fails if the terminal's item list (no parameter is an item) is not the bare list, or it is
// answered outside states 8 to 12 or to an observer.
TEST_F(dtm_data_access, TheItemListOfTheTerminalHasNoItem)
{
    CComBSTR list;
    EXPECT_EQ(sync()->GetItemList(&list.m_str), S_FALSE) << "state 6";
    to_configured();
    EXPECT_EQ(sync()->GetItemList(nullptr), S_FALSE);
    ASSERT_EQ(sync()->GetItemList(&list.m_str), S_OK);
    EXPECT_EQ(narrow(list.m_str),
              "<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMItemListSchema.xml\" "
              "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n\t<DtmItemInfoList>\n\t</DtmItemInfoList>\n</FDT>\n");
}

// Fails if a read does not serve the parameters by id, an unknown id is not invalidValue with
// "good", or an id from the request is echoed without escaping.
TEST_F(dtm_data_access, ReadServesParametersById)
{
    to_configured();
    const auto items = items_of(read(selection({u"1006", u"1", u"77", u"x&quot;&lt;y", u"-3"})));
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(has(items[0], "fdt:id=\"1006\""));
    EXPECT_TRUE(has(items[0], "qualityBits=\"good\""));
    EXPECT_TRUE(has(items[0], "dataType=\"unsigned\""));
    EXPECT_TRUE(has(items[1], "dataType=\"ascii\""));
    EXPECT_TRUE(has(items[1], "string=\"VKQ-Terminal DTM\""));
    for (size_t i = 2; i < items.size(); ++i) {
        EXPECT_TRUE(has(items[i], kInvalidValue)) << items[i];
        EXPECT_TRUE(has(items[i], "qualityBits=\"good\"")) << items[i];
    }
    EXPECT_TRUE(has(items[3], "fdt:id=\"x&quot;&lt;y\"")) << items[3];

    CComBSTR text(selection({u"1"}).c_str());
    CComBSTR list;
    EXPECT_EQ(sync()->Read(nullptr, &list.m_str), S_FALSE);
    EXPECT_EQ(sync()->Read(text.m_str, nullptr), S_FALSE);
    CComBSTR broken(u"<FDT");
    EXPECT_EQ(sync()->Read(broken.m_str, &list.m_str), S_FALSE);
    EXPECT_EQ(list.m_str, nullptr);
}

// Fails if a write takes an item that is not writable offline, loses the request's own time for an
// item it could not read, does not set and read back a writable one, or echoes unescaped texts.
TEST_F(dtm_data_access, WriteSetsWritableItemsAndAnswersEveryItem)
{
    to_configured();
    const std::u16string unsignedValue = u"<fdt:NumberData number=\"5\"/>";
    const std::u16string asciiValue = u"<fdt:StringData string=\"new &lt;tag&gt;\"/>";
    const auto items = items_of(write(write_item(u"1006", u"2001-01-01T00:00:00", u"unsigned", unsignedValue.c_str()) +
                                      write_item(u"1", u"2001-01-01T00:00:00", nullptr, nullptr) +
                                      write_item(u"1", u"2001-01-01T00:00:00", u"ascii", asciiValue.c_str()) +
                                      write_item(u"q&quot;", u"a&quot;&lt;b", nullptr, nullptr)));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(has(items[0], kInvalidValue));
    EXPECT_TRUE(has(items[0], "qualityBits=\"good\""));
    EXPECT_FALSE(has(items[0], "2001-01-01")) << "the current time";
    EXPECT_TRUE(has(items[1], kInvalidValue));
    EXPECT_TRUE(has(items[1], "qualityBits=\"bad\""));
    EXPECT_TRUE(has(items[1], "fdt:time=\"2001-01-01T00:00:00\""));
    EXPECT_TRUE(has(items[2], "qualityBits=\"good\""));
    EXPECT_TRUE(has(items[2], "string=\"new &lt;tag&gt;\"")) << items[2];
    EXPECT_TRUE(has(items[3], "fdt:id=\"q&quot;\""));
    EXPECT_TRUE(has(items[3], "fdt:time=\"a&quot;&lt;b\""));
    EXPECT_EQ(tag(), u"new <tag>");
    EXPECT_EQ(dtm().GetDataSetLockCount(), 0) << "the lock is given back";
}

// Fails if a write goes on without the frame's lock, or one that cannot be asked for is not
// refused.
TEST_F(dtm_data_access, WriteNeedsTheDataSetLock)
{
    to_configured();
    frame->Script([](auto& s) { s.lockGranted = VARIANT_FALSE; });
    const std::u16string asciiValue = u"<fdt:StringData string=\"x\"/>";
    const auto items = items_of(write(write_item(u"1", u"t1", u"ascii", asciiValue.c_str()) +
                                      write_item(u"2", u"t2", u"ascii", asciiValue.c_str())));
    ASSERT_EQ(items.size(), 2u);
    for (const std::string& item : items) {
        EXPECT_TRUE(has(item, kNoLock)) << item;
        EXPECT_TRUE(has(item, "qualityBits=\"bad\"")) << item;
    }
    EXPECT_TRUE(has(items[1], "fdt:time=\"t2\""));
    EXPECT_EQ(tag(), u"VKQ-Terminal DTM");

    dtm().SetFrame(nullptr);
    CComBSTR text(items_document(u"DtmItemList", write_item(u"1", u"t", u"ascii", asciiValue.c_str())).c_str());
    CComBSTR list;
    EXPECT_EQ(sync()->Write(text.m_str, &list.m_str), S_FALSE);
    EXPECT_EQ(list.m_str, nullptr);
    EXPECT_EQ(tag(), u"VKQ-Terminal DTM");
}

// Fails if the asynchronous requests are taken outside their states, or an offline read or write
// is not answered with noConnection under its invoke id.
TEST_F(dtm_data_access, OfflineRequestsAnswerNoConnection)
{
    with_channels({});
    to_configured();
    CComBSTR invoke(u"R1");
    CComBSTR text(selection({u"1", u"1006"}).c_str());
    EXPECT_EQ(dtm().ReadRequest(invoke.m_str, text.m_str), S_FALSE) << "state 8";
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(dtm().CancelRequest(invoke.m_str, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(dtm().CancelRequest(invoke.m_str, nullptr), E_INVALIDARG);
    CComBSTR list(u"L1");
    EXPECT_EQ(dtm().ItemListRequest(list.m_str), S_OK);
    EXPECT_TRUE(has(answer(1, "L1"), "<DtmItemInfoList>\n\t</DtmItemInfoList>"));

    // Without channels going online falls back to state 9: the job finds the DTM offline.
    dtm().SetState(DtmStateCommunicationSet);
    ASSERT_EQ(dtm().ReadRequest(invoke.m_str, text.m_str), S_OK);
    const auto items = items_of(answer(3, "R1"));
    ASSERT_EQ(items.size(), 2u);
    for (const std::string& item : items) {
        EXPECT_TRUE(has(item, kNoConnection)) << item;
        EXPECT_TRUE(has(item, "qualityBits=\"bad\"")) << item;
    }
    CComBSTR writeId(u"W1");
    const std::u16string asciiValue = u"<fdt:StringData string=\"x\"/>";
    CComBSTR writeText(items_document(u"DtmItemList", write_item(u"1", u"t", u"ascii", asciiValue.c_str())).c_str());
    ASSERT_EQ(dtm().WriteRequest(writeId.m_str, writeText.m_str), S_OK);
    EXPECT_TRUE(has(answer(4, "W1"), kNoConnection));
    EXPECT_EQ(dtm().CancelRequest(invoke.m_str, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // A job whose record does not unpack is refused without an answer.
    const size_t answers = frame->Calls().size();
    EXPECT_EQ(dtm().ReadSdaItems(VARIANT{}), S_FALSE);
    EXPECT_EQ(dtm().WriteSdaItems(VARIANT{}), S_FALSE);
    EXPECT_EQ(frame->Calls().size(), answers);
    CComBSTR empty(u"");
    EXPECT_EQ(dtm().ReadRequest(empty.m_str, text.m_str), S_FALSE);
    EXPECT_EQ(dtm().ReadRequest(invoke.m_str, nullptr), S_FALSE);
}

// Fails if a request in state 9 does not take the DTM online first, or an online read that can
// read no device value leaves the frame without an answer.
TEST_F(dtm_data_access, ARequestInStateNineGoesOnlineAndIsAnswered)
{
    with_channels({u"Ch1"});
    to_configured();
    dtm().SetState(DtmStateCommunicationSet);
    CComBSTR invoke(u"R2");
    CComBSTR text(selection({u"1006", u"77"}).c_str());
    ASSERT_EQ(dtm().ReadRequest(invoke.m_str, text.m_str), S_OK);
    EXPECT_EQ(state(), DtmStateOnline);
    const auto items = items_of(answer(3, "R2"));
    ASSERT_EQ(items.size(), 2u);
    for (const std::string& item : items) {
        EXPECT_FALSE(has(item, kNoConnection)) << item;
        EXPECT_TRUE(has(item, "<TimeStamp fdt:time=\"")) << item;
    }
    EXPECT_TRUE(has(items[1], kInvalidValue));

    CComBSTR writeId(u"W2");
    const std::u16string unsignedValue = u"<fdt:NumberData number=\"5\"/>";
    CComBSTR writeText(
        items_document(u"DtmItemList", write_item(u"1006", u"t", u"unsigned", unsignedValue.c_str())).c_str());
    ASSERT_EQ(dtm().WriteRequest(writeId.m_str, writeText.m_str), S_OK);
    const auto written = items_of(answer(4, "W2"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(has(written[0], "qualityBits=\"bad\""));
}
