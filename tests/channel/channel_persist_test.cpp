// The channel's path and parameters document, its own stream, its progress, its fail-safe data and
// the translation of its parameters.
#include "channel_test_support.h"

#include "platform/stream.h"
#include "platform/xml.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace vkq::test;
using channel_persist = channel_test;

CFdtVariant ui4(ULONG value) { return CFdtVariant(value); }

// Checks the result against the expected code but returns the text in either case; when no path
// was given the text is empty, which callers compare as well.
std::string path_of(CHARTCommChannel& channel, HRESULT expected = S_OK)
{
    CComBSTR path;
    EXPECT_EQ(channel.GetChannelPath(&path), expected);
    return narrow_bstr(path);
}

// The first two arguments are passed as null, which the channel accepts. A failure is recorded
// here, so callers compare only the text.
std::string parameters_of(CHARTCommChannel& channel)
{
    CComBSTR document;
    EXPECT_EQ(channel.GetChannelParameters(nullptr, nullptr, &document), S_OK);
    return narrow_bstr(document);
}

// A channel parameters document for the id and tag (the tag escaped by the caller).
CComBSTR parameters_document(const std::string& id, const std::string& tag)
{
    const std::string text = "<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:FDTBasicChannelParameterSchema.xml\" "
                             "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><FDTBasicChannel fdt:tag=\"" +
                             tag + "\" fdt:id=\"" + id + "\"/></FDT>";
    return CComBSTR(platform::to_utf16(text).c_str());
}

// A value that is not a text gives a marker instead of an empty string, so that a wrong type
// cannot pass for an empty tag.
std::string tag_of(CHARTCommChannel& channel)
{
    platform::unique_variant value;
    EXPECT_EQ(channel.GetParameterValue(ui4(PARAM_CHANNEL_TAG), value.get()), S_OK);
    return value.get()->vt == VT_BSTR ? narrow_bstr(value.get()->bstrVal) : std::string("(not a text)");
}

TEST_F(channel_persist, channel_path)
{
    parent->state = 7;
    // The path is the parent's tag, a slash and the channel's name. With an empty name the slash
    // stays, which gives "T/" below.
    EXPECT_EQ(path_of(*channel), "T/Module 01 Channel 2");
    CComBSTR empty(u"");
    channel->SetChannelName(empty.m_str);
    EXPECT_EQ(path_of(*channel), "T/");
    // The parent's state decides whether there is a path: state 7 still gave "T/" for the same
    // empty name, while state 6 gives S_FALSE and no text.
    parent->state = 6;
    EXPECT_EQ(path_of(*channel, S_FALSE), "");
    // The parent is still in state 6, so the missing output is reported ahead of the S_FALSE that
    // the state would give.
    EXPECT_EQ(channel->GetChannelPath(nullptr), E_INVALIDARG);
    ChannelPtr orphan = make_channel();
    EXPECT_EQ(path_of(*orphan, E_FAIL), "");
}

TEST_F(channel_persist, parameters_document_is_kept_until_a_tag_is_taken)
{
    keep_frame();
    const std::string first = parameters_of(*channel);
    EXPECT_NE(first.find("fdt:tag=\"ChannelTag\""), std::string::npos);
    EXPECT_NE(first.find("fdt:id=\"Module 01 Channel 2\""), std::string::npos);
    EXPECT_NE(first.find("name=\"ChannelTag\""), std::string::npos);
    EXPECT_NE(first.find("vendor=\"TAVRO\""), std::string::npos);
    EXPECT_NE(first.find("version=\"1.3\""), std::string::npos);
    EXPECT_NE(first.find("date=\"2017-08-15\""), std::string::npos);

    // Setting the tag directly does not refresh the document: the next call returns the earlier
    // text unchanged, still with the old tag.
    ASSERT_EQ(channel->SetParameterValue(ui4(PARAM_CHANNEL_TAG), CFdtVariant(u"Changed")), S_OK);
    EXPECT_EQ(parameters_of(*channel), first);

    VARIANT_BOOL taken = VARIANT_FALSE;
    // The id must be the channel's name for the document to be accepted. Taking its tag also drops
    // the kept document, so the next one is built with "X".
    CComBSTR document = parameters_document("Module 01 Channel 2", "X");
    EXPECT_EQ(channel->SetChannelParameters(nullptr, nullptr, document.m_str, &taken), S_OK);
    EXPECT_EQ(taken, VARIANT_TRUE);
    EXPECT_EQ(tag_of(*channel), "X");
    EXPECT_NE(parameters_of(*channel).find("fdt:tag=\"X\""), std::string::npos);
    // The parent was not modified yet: it is marked now.
    EXPECT_TRUE(parent->storageFlag.load());
}

TEST_F(channel_persist, parameters_document_of_another_channel_is_refused_and_traced)
{
    keep_frame();
    struct row {
        const char* what;
        CComBSTR document;
    };
    // The first row shows that the id is compared with regard to case; the last cannot be parsed
    // at all. The three are refused in the same way.
    const row rows[] = {
        {"another letter case", parameters_document("module 01 channel 2", "X")},
        {"another channel", parameters_document("Module 01 Channel 3", "X")},
        {"not a document", CComBSTR(u"<FDT")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Starts as true, so the false below proves that the call wrote it. A refusal shows only
        // in this flag, because the result is S_OK even for text that is no document.
        VARIANT_BOOL taken = VARIANT_TRUE;
        EXPECT_EQ(channel->SetChannelParameters(nullptr, nullptr, r.document.m_str, &taken), S_OK);
        EXPECT_EQ(taken, VARIANT_FALSE);
        EXPECT_EQ(tag_of(*channel), "ChannelTag");
    }
    const auto traces = trace_texts(*parent);
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back(), "An error occurred during IFdtChannel::SetChannelParameters");
    EXPECT_EQ(channel->SetChannelParameters(nullptr, nullptr, rows[0].document.m_str, nullptr), E_INVALIDARG);
    // In this state even a matching document is not taken: the call answers S_FALSE and still
    // clears the flag.
    parent->state = 5;
    VARIANT_BOOL taken = VARIANT_TRUE;
    CComBSTR good = parameters_document("Module 01 Channel 2", "X");
    EXPECT_EQ(channel->SetChannelParameters(nullptr, nullptr, good.m_str, &taken), S_FALSE);
    EXPECT_EQ(taken, VARIANT_FALSE);
}

TEST_F(channel_persist, the_toolkit_message_comes_from_the_translation_first)
{
    keep_frame();
    // The text is stored for language 1033 under the message's path, and it replaces the English
    // sentence that the channel traces when the parent has no translation.
    parent->set_text(1033, u"localization/ToolkitMessages/Message[@id=\"5001\"]", u"Übersetzt %s");
    VARIANT_BOOL taken = VARIANT_TRUE;
    CComBSTR other = parameters_document("other", "X");
    EXPECT_EQ(channel->SetChannelParameters(nullptr, nullptr, other.m_str, &taken), S_OK);
    EXPECT_EQ(trace_texts(*parent).back(), "Übersetzt %s");  // passed as text, not as a format
}

TEST_F(channel_persist, a_tag_with_markup_characters_still_gives_a_document)
{
    keep_frame();
    // The tag ends up inside a quoted attribute, where a bare ampersand, angle bracket or quote
    // would break the document, so it has to be escaped on the way out.
    ASSERT_EQ(channel->SetParameterValue(ui4(PARAM_CHANNEL_TAG), CFdtVariant(u"A&B <\"C\">")), S_OK);
    CComBSTR document;
    ASSERT_EQ(channel->GetChannelParameters(nullptr, nullptr, &document), S_OK);
    CComPtr<IXMLDOMDocument2> loaded;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Parsing is reported separately from the call: the result and the flag must both be good
    // before the document counts as loaded.
    ASSERT_EQ(channel->LoadXMLDocument(document.m_str, &loaded, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    // The document reads back into the same tag.
    VARIANT_BOOL taken = VARIANT_FALSE;
    ASSERT_EQ(channel->SetChannelParameters(nullptr, nullptr, document.m_str, &taken), S_OK);
    EXPECT_EQ(taken, VARIANT_TRUE);
    EXPECT_EQ(tag_of(*channel), "A&B <\"C\">");
}

// Saves into a fresh memory stream and returns all its bytes. By default the save also clears the
// dirty flag, which matters to callers that check IsDirty afterwards.
std::vector<BYTE> saved(CHARTCommChannel& channel, BOOL clearDirty = TRUE)
{
    CComPtr<IStream> stream;
    EXPECT_EQ(platform::create_memory_stream(&stream.p), S_OK);
    EXPECT_EQ(channel.Save(stream, clearDirty), S_OK);
    std::vector<BYTE> content;
    EXPECT_EQ(platform::stream_content(stream, content), S_OK);
    return content;
}

// Returns the channel's own result without checking it, so that the same helper serves both good
// streams and refused ones.
HRESULT load(CHARTCommChannel& channel, const std::vector<BYTE>& content)
{
    CComPtr<IStream> stream;
    EXPECT_EQ(platform::create_memory_stream(content, &stream.p), S_OK);
    return channel.Load(stream);
}

TEST_F(channel_persist, save_and_load_restore_the_parameters)
{
    EXPECT_EQ(channel->InitNew(), S_OK);
    // For IsDirty, S_OK means there is something to save and S_FALSE means there is not. InitNew
    // leaves the channel dirty.
    EXPECT_EQ(channel->IsDirty(), S_OK);
    CFdtVariant module;
    module.value().vt = VT_UI1;
    module.value().bVal = 4;
    CFdtVariant number;
    number.value().vt = VT_UI1;
    number.value().bVal = 1;
    ASSERT_EQ(channel->SetParameterValue(ui4(PARAM_CHANNEL_TAG), CFdtVariant(u"Stored")), S_OK);
    ASSERT_EQ(channel->SetParameterValue(ui4(PARAM_CHANNEL_MODULE), module), S_OK);
    ASSERT_EQ(channel->SetParameterValue(ui4(PARAM_CHANNEL_NUMBER), number), S_OK);
    const std::vector<BYTE> content = saved(*channel);
    EXPECT_EQ(channel->IsDirty(), S_FALSE);
    ASSERT_GE(content.size(), 4u);
    // The stream ends in these four bytes, and Load depends on them: the next test alters or cuts
    // them and is refused.
    EXPECT_EQ(std::vector<BYTE>(content.end() - 4, content.end()), (std::vector<BYTE>{0x00, 0x0C, 0x00, 0x00}));

    ChannelPtr other = make_channel();
    // Makes the second channel dirty first, so the S_FALSE after loading shows that Load cleared
    // the flag.
    EXPECT_EQ(other->InitNew(), S_OK);
    EXPECT_EQ(load(*other, content), S_OK);
    EXPECT_EQ(other->IsDirty(), S_FALSE);
    EXPECT_EQ(tag_of(*other), "Stored");
    LONG m = 0;
    LONG c = 0;
    // GetChannelInfo refuses values of another type, so its S_OK also shows that module and number
    // came back with the types they were saved with.
    EXPECT_EQ(other->GetChannelInfo(&m, &c), S_OK);
    EXPECT_EQ(m, 4);
    EXPECT_EQ(c, 1);

    // A save that keeps the dirty flag keeps it.
    EXPECT_EQ(other->InitNew(), S_OK);
    static_cast<void>(saved(*other, FALSE));
    EXPECT_EQ(other->IsDirty(), S_OK);
}

TEST_F(channel_persist, a_newer_or_cut_stream_is_refused)
{
    std::vector<BYTE> content = saved(*channel);
    std::vector<BYTE> newer = content;
    // Changes only the first of the four closing bytes, so everything before them is still a valid
    // saved channel.
    newer[newer.size() - 4] = 0x01;
    EXPECT_EQ(load(*channel, newer), E_FAIL);
    // Loses half of the closing four bytes. A stream that ends early must fail, even though the
    // parameters before that point are complete.
    std::vector<BYTE> cut(content.begin(), content.end() - 2);
    EXPECT_EQ(load(*channel, cut), E_FAIL);
    EXPECT_EQ(channel->Load(nullptr), E_POINTER);
    EXPECT_EQ(channel->Save(nullptr, TRUE), E_POINTER);
    CLSID clsid{};
    EXPECT_EQ(channel->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_HARTCommChannel);
}

TEST_F(channel_persist, progress_of_three_steps)
{
    CComBSTR title(u"Export");
    // The call with 0 done opens the progress at 0 percent; the loop then reports each finished
    // step.
    channel->ReportProgress(0, 3, title.m_str);
    for (ULONG done = 1; done <= 3; ++done)
        channel->ReportProgress(done, 3, title.m_str);
    std::vector<LONG> percents;
    for (const parent_call& call : parent->events()) {
        ASSERT_EQ(call.id, 18u);
        SProgressEvent progress;
        ASSERT_TRUE(progress.Unpack(call.data.value()));
        percents.push_back(progress.lPercent);
    }
    // Percentages are rounded down: 1 of 3 gives 33 and 2 of 3 gives 66, while the last step
    // reaches exactly 100.
    EXPECT_EQ(percents, (std::vector<LONG>{0, 33, 66, 100}));
    // The remembered value is not the percentage last sent: it reads 15 here although the last
    // event carried 100.
    EXPECT_EQ(channel->GetLastProgress(), 15);
}

TEST_F(channel_persist, fail_safe_data_is_empty)
{
    CComBSTR document;
    EXPECT_EQ(channel->GetFailSafeData(nullptr, nullptr), E_INVALIDARG);
    // The first argument may be null, as here; the refusal above was for the missing output.
    ASSERT_EQ(channel->GetFailSafeData(nullptr, &document), S_OK);
    // The text is compared as a whole, so even the space before the closing bracket and the line
    // break are part of what must stay the same.
    EXPECT_EQ(narrow_bstr(document), "<?xml version=\"1.0\"?> <FDT xmlns=\"x-schema:FDTFailSafeDataSchema.xml\" "
                                     "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" >\n</FDT>");
    VARIANT_BOOL blocks = VARIANT_TRUE;
    EXPECT_EQ(channel->Slot7(&blocks), S_OK);
    EXPECT_EQ(blocks, VARIANT_FALSE);
    EXPECT_EQ(channel->Slot7(nullptr), E_INVALIDARG);
}

TEST_F(channel_persist, a_changed_parameter_marks_the_parent_and_its_audit_trail)
{
    ASSERT_EQ(channel->SetParameterValue(ui4(PARAM_CHANNEL_TAG), CFdtVariant(u"New")), S_OK);
    // One changed value has to reach the parent in three ways: as modified storage, as the
    // channel's persist flag and as an audit entry. Without the first two the parent would not
    // learn that there is something to save.
    const auto log = parent->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "SetStorageModified TRUE"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SetChannelPersistFlag -1"), log.end());
    const auto audits = parent->audits();
    // Exactly one entry is expected for one change. Its label joins the parameter's name with its
    // variant type, and the old text has to be read before the new value replaces it.
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].label, "Channel Tag (VT_BSTR)");
    EXPECT_EQ(audits[0].oldText, "ChannelTag");
    EXPECT_EQ(audits[0].newText, "New");
}

// A value that is not a text comes back as an empty string, so a wrong type fails the comparison
// in the caller and is not reported on its own.
std::string attribute_text(CHARTCommChannel& channel, ULONG id, ULONG attribute)
{
    platform::unique_variant value;
    EXPECT_EQ(channel.GetParameterAttribute(ui4(id), ui4(attribute), value.get()), S_OK);
    return value.get()->vt == VT_BSTR ? narrow_bstr(value.get()->bstrVal) : std::string();
}

TEST_F(channel_persist, parameter_names_follow_the_language)
{
    // Name and description are looked up beneath one node that is selected by the parameter's
    // number, so both keys share this beginning.
    const std::u16string base = u"localization/ChannelList/Channel/ParameterList/Parameter[@parId=\"1001\"]";
    parent->set_text(1031, base + u"/Name", u"Kanal-Tag");
    parent->set_text(1031, base + u"/Description", u"Der Tag des Kanals");
    parent->set_text(1033, base + u"/Name", u"Channel tag");
    // The parent's language is changed before the event is sent, and both carry the same id, so
    // the texts looked up match the language the channel reports.
    parent->language = 1031;
    EXPECT_EQ(channel->OnChannelEvent(ui4(0x2700), ui4(1031)), S_OK);
    EXPECT_EQ(channel->GetLanguageId(), 1031u);
    EXPECT_EQ(attribute_text(*channel, PARAM_CHANNEL_TAG, 0x4), "Kanal-Tag");
    EXPECT_EQ(attribute_text(*channel, PARAM_CHANNEL_TAG, 0x8000), "Der Tag des Kanals");
    // A parameter without a translation keeps its built-in name, so a partly filled table never
    // leaves a name empty.
    EXPECT_EQ(attribute_text(*channel, PARAM_CHANNEL_MODULE, 0x4), "Module");  // not in the table
    parent->language = 1033;
    // A second switch must replace the German name taken before, which shows that translated names
    // are not fixed by the first lookup.
    EXPECT_EQ(channel->OnChannelEvent(ui4(0x2700), ui4(1033)), S_OK);
    EXPECT_EQ(attribute_text(*channel, PARAM_CHANNEL_TAG, 0x4), "Channel tag");
    // The channel's parameters have no enumerations: their lists stay as they are.
    EXPECT_EQ(channel->GetTranslatedEnumList(PARAM_CHANNEL_TAG), S_OK);
}

}  // namespace

namespace {

using namespace vkq::test;

// Reads the enumeration attribute as an array of texts. Anything other than an array of BSTR gives
// an empty list, which a caller sees as missing entries.
std::vector<std::string> enumeration_of(CHARTCommChannel& channel, ULONG id)
{
    platform::unique_variant list;
    EXPECT_EQ(channel.GetParameterAttribute(CFdtVariant(id), CFdtVariant(static_cast<ULONG>(0x10000)), list.get()),
              S_OK);
    std::vector<std::string> entries;
    if (list.get()->vt != (VT_ARRAY | VT_BSTR))
        return entries;
    // The bounds start as an empty range, so the loop does not run if they cannot be read. The
    // upper bound is inclusive.
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(list.get()->parray, 1, &lower);
    SafeArrayGetUBound(list.get()->parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR entry = nullptr;
        // SafeArrayGetElement copies the text, so each entry belongs to this loop and must be
        // freed after it has been converted.
        SafeArrayGetElement(list.get()->parray, &i, &entry);
        entries.push_back(narrow_bstr(entry));
        SysFreeString(entry);
    }
    return entries;
}

TEST_F(channel_test, enumeration_texts_come_from_the_parents_translation)
{
    // The channel's own rows have no enumeration; one added for the test shows the channel's
    // lookup reaching the parent's translation.
    static constexpr const char* kChoices[] = {"1;One", "2;Two", ""};
    // The new parameter goes into a separate collection first; only AddMissingParameters brings it
    // into the channel.
    CParamCollection extra;
    channel->AddEnumerationParameter(&extra, 0, 1100, "", "Choice", 0, VT_UI4, PCK_ENUMERATION, kChoices, 1, 1);
    ASSERT_EQ(channel->AddMissingParameters(&extra), S_OK);
    parent->language = 1031;
    // Only entry 2 has a translation. The number before the semicolon is kept and the text after
    // it replaced, so "2;Two" becomes "2;Zwei" while "1;One" stays.
    parent->set_text(1031, u"localization/DTM/EnumerationList/Enumeration[@id=\"1100\"]/EnumerationEntry[@id=\"2\"]",
                     u"Zwei");
    EXPECT_EQ(channel->GetTranslatedEnumList(1100), S_OK);
    EXPECT_EQ(enumeration_of(*channel, 1100), (std::vector<std::string>{"1;One", "2;Zwei"}));
}

TEST_F(channel_test, posted_events_run_on_the_worker_with_its_parent)
{
    keep_frame();
    ASSERT_EQ(channel->InitChannel(), S_OK);
    // The id is converted while posting, so a bad one is reported to the caller at once and does
    // not get lost on the worker.
    EXPECT_EQ(channel->PostChannelEvent(CFdtVariant(u"x"), CFdtVariant()), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(channel->PostChannelEvent(CFdtVariant(static_cast<ULONG>(0x2702)), CFdtVariant()), S_OK);
    // Posting returns before the event has run, so the test polls for its effect. The limit of
    // 5000 rounds turns a lost event into a failed check below instead of an endless wait.
    for (int i = 0; i < 5000 && parent->state.load() != 12; ++i)
        Sleep(1);
    EXPECT_EQ(parent->state.load(), 12);
    VARIANT_BOOL released = VARIANT_FALSE;
    EXPECT_EQ(channel->ReleaseChannel(&released), S_OK);
    // Once the release has ended the worker nobody would run the event, so posting is refused and
    // the event is not queued.
    EXPECT_EQ(channel->PostChannelEvent(CFdtVariant(static_cast<ULONG>(0x2702)), CFdtVariant()), E_UNEXPECTED);
}

}  // namespace
