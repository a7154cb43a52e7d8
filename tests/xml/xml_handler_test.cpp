// The XML document handler: the schema cache of an owner, the search for schema files in the
// frame's folder and the registry's, the retry for a schema a document names, and the reports.
#include "xml_test_support.h"
#include "fake_unknown.h"

#include "platform/registry.h"

#include <gmock/gmock.h>

#include <atomic>

using namespace vkq::test::xml;
using ::testing::HasSubstr;

namespace {

// The DTM and the channel owner look under different keys of HKEY_LOCAL_MACHINE, so a folder set
// for one is not seen by the other.
constexpr const char* kDtmKey = "Software\\Ubravo\\ko FDT Toolkit\\XML\\SchemaPaths";
constexpr const char* kChannelKey = "Software\\Ubravo\\ko DTMcreator DDXML\\XML\\SchemaPaths";

// The registry is shared by the whole process while the fixture is made per test. It is emptied on
// both sides, so no test inherits a schema folder or leaves one behind.
class XmlHandler : public ::testing::Test {
protected:
    void SetUp() override { platform::registry_reset_for_test(""); }
    void TearDown() override { platform::registry_reset_for_test(""); }

    // The handler's cache, seen through a document that reports it.
    template <typename Owner>
    static std::vector<std::string> cached(Owner& owner)
    {
        // Loading a trivial document proves the cache exists; the namespaces come from the cache
        // attached to it.
        CComPtr<IXMLDOMDocument2> doc;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        auto text = bstr(u"<a/>");
        EXPECT_EQ(owner.LoadXMLDocument(text.get(), &doc, &loaded), S_OK);
        platform::unique_variant schemas;
        // The VARIANT owns the interface it receives, and QueryInterface adds a reference of its
        // own for the CComPtr, so both can let go independently.
        EXPECT_EQ(doc->get_schemas(schemas.get()), S_OK);
        CComPtr<IXMLDOMSchemaCollection> cache;
        schemas.pdispVal->QueryInterface(IID_IXMLDOMSchemaCollection, reinterpret_cast<void**>(&cache));
        return namespaces_of(cache.p);
    }

    temp_tree m_tree;
};

// The table ends at a null pointer or at an empty name, and the pointer has to be tested first.
// Order is kept because the callers compare whole vectors, which also checks the order in which
// schemas were added. DTMInitSchema.xml becomes x-schema:DTMInitSchema.xml.
std::vector<std::string> namespaces_for(const char* const* table)
{
    std::vector<std::string> out;
    for (const char* const* name = table; *name && **name; ++name)
        out.push_back(std::string("x-schema:") + *name);
    return out;
}

// A document that declares each namespace on its root.
std::u16string document_with(const std::vector<std::string>& namespaces)
{
    // Each namespace gets a numbered prefix, since an element may not declare the same one twice.
    // Two names A.xml and B.xml give <Doc xmlns:n0="x-schema:A.xml" xmlns:n1="x-schema:B.xml"/>.
    // The declarations alone make the parser ask for the schemas.
    std::string xml = "<Doc";
    for (size_t i = 0; i < namespaces.size(); ++i)
        xml += " xmlns:n" + std::to_string(i) + "=\"" + namespaces[i] + "\"";
    xml += "/>";
    return platform::to_utf16(xml);
}

}  // namespace

TEST_F(XmlHandler, NoCacheBeforeInitialisation)
{
    dtm_owner owner;
    CComPtr<IXMLDOMDocument2> doc;
    VARIANT_BOOL loaded = VARIANT_TRUE;
    // Counted before the call, so an XML object that the refused load made and kept would show as
    // a difference.
    const LONG live = platform::xml_live_object_count();
    auto text = bstr(u"<a/>");
    EXPECT_EQ(owner.LoadXMLDocument(text.get(), &doc, &loaded), E_POINTER);
    EXPECT_FALSE(doc);
    EXPECT_EQ(platform::xml_live_object_count(), live);  // no document was made
    EXPECT_FALSE(owner.HasSchemaCache());

    // Argument checks once the cache exists.
    auto folder = bstr(m_tree.win());
    // The folder holds no schema, yet the call succeeds and the cache exists, which the argument
    // checks below need to get past the "no cache" answer.
    ASSERT_EQ(owner.InitializeSchemaCache(folder.get()), S_OK);
    // A null text is E_INVALIDARG, while a null document or null flag is E_POINTER.
    EXPECT_EQ(owner.LoadXMLDocument(nullptr, &doc, &loaded), E_INVALIDARG);
    EXPECT_EQ(owner.LoadXMLDocument(text.get(), nullptr, &loaded), E_POINTER);
    EXPECT_EQ(owner.LoadXMLDocument(text.get(), &doc, nullptr), E_POINTER);
}

TEST_F(XmlHandler, EachOwnerAddsItsTableInOrderFromTheFrameFolder)
{
    // Both tables go into one folder, so what each cache holds depends on the owner's own table
    // and not on what lies on disk. The control's schemas are found among these files too.
    write_table(m_tree, "frame", kDtmXmlSchemaTable);
    write_table(m_tree, "frame", kChannelXmlSchemaTable);
    auto folder = bstr(m_tree.win("frame"));
    dtm_owner dtm;
    channel_owner channel;
    control_owner control;
    EXPECT_EQ(dtm.InitializeSchemaCache(folder.get()), S_OK);
    EXPECT_EQ(channel.InitializeSchemaCache(folder.get()), S_OK);
    EXPECT_EQ(control.InitializeSchemaCache(folder.get()), S_OK);
    // A comparison of vectors, so a missing, an extra and a misplaced namespace all fail.
    EXPECT_EQ(cached(dtm), namespaces_for(kDtmXmlSchemaTable));
    EXPECT_EQ(cached(channel), namespaces_for(kChannelXmlSchemaTable));
    EXPECT_EQ(cached(control), namespaces_for(kControlXmlSchemaTable));
    EXPECT_TRUE(dtm.reports().empty());
    EXPECT_TRUE(channel.reports().empty());

    // Again: the same cache, the same namespaces, no duplicates.
    EXPECT_EQ(dtm.InitializeSchemaCache(folder.get()), S_OK);
    EXPECT_EQ(cached(dtm), namespaces_for(kDtmXmlSchemaTable));
}

TEST_F(XmlHandler, SchemaTwoFoldersDownFoundBehindFilesAndOtherFolders)
{
    // The folder lists a file first and an unrelated folder before the one holding the schema.
    m_tree.schema("frame/aaa.txt");
    fs::create_directories(m_tree.root() / "frame" / "Apple");
    const fs::path file = m_tree.schema("frame/Zeta/Deeper/DTMParameterSchema.xml");
    dtm_owner owner;
    auto folder = bstr(m_tree.win("frame"));  // no trailing backslash
    // Schemas that cannot be found do not fail the call; they end up in the reports checked below.
    ASSERT_EQ(owner.InitializeSchemaCache(folder.get()), S_OK);

    platform::unique_bstr path;
    // Spelled in another case than the file. The match ignores case, and the path that comes back
    // has the spelling on disk.
    auto name = bstr(u"dtmparameterschema.XML");
    ASSERT_EQ(owner.FindSchemaFile(folder.get(), name.get(), path.put()), S_OK);
    EXPECT_EQ(utf8(path.get()), m_tree.found("frame", "Zeta\\Deeper\\DTMParameterSchema.xml"));

    EXPECT_THAT(cached(owner), ::testing::Contains("x-schema:DTMParameterSchema.xml"));
    // The nine files that are not there are each reported with S_FALSE's code.
    const auto reports = owner.reports();
    // An ASSERT because the first report is read next. One of the table's names was found, and
    // each of the others left one report.
    ASSERT_EQ(reports.size(), 9u);
    EXPECT_EQ(reports[0], "::InitializeSchemaCache\nProblems while loading schema \"DTMInformationSchema.xml\".\n"
                          "IXMLDOMSchemaCollection->add() returns 00000001.");
}

TEST_F(XmlHandler, FindSchemaFileArguments)
{
    // No cache is set up here, since the search for a file does not need one.
    dtm_owner owner;
    platform::unique_bstr path;
    auto folder = bstr(m_tree.win());
    auto name = bstr(u"x.xml");
    auto empty = bstr(u"");
    EXPECT_EQ(owner.FindSchemaFile(nullptr, name.get(), path.put()), E_INVALIDARG);
    // An empty folder would start the search at the root of the file system.
    EXPECT_EQ(owner.FindSchemaFile(empty.get(), name.get(), path.put()), E_INVALIDARG);
    EXPECT_EQ(owner.FindSchemaFile(folder.get(), empty.get(), path.put()), E_INVALIDARG);
    EXPECT_EQ(owner.FindSchemaFile(folder.get(), name.get(), nullptr), E_INVALIDARG);
    // A file that is not there and a folder that is not there both answer S_FALSE; the error codes
    // are kept for bad arguments.
    EXPECT_EQ(owner.FindSchemaFile(folder.get(), name.get(), path.put()), S_FALSE);
    EXPECT_EQ(path.get(), nullptr);
    auto missing = bstr(m_tree.win("missing"));
    EXPECT_EQ(owner.FindSchemaFile(missing.get(), name.get(), path.put()), S_FALSE);
}

TEST_F(XmlHandler, SearchKeepsOutOfLinkedFoldersAndStopsAtDepth32)
{
    // A link back up the tree must not send the search round for ever; the file behind the link
    // is not found through it.
    fs::create_directories(m_tree.root() / "frame" / "a");
    // The link leads to its own ancestor, so following it would give a/loop/a/loop and so on
    // without end.
    fs::create_directory_symlink(m_tree.root() / "frame", m_tree.root() / "frame" / "a" / "loop");
    m_tree.schema("elsewhere/Linked.xml");
    // The second link leads out of the tree to a folder that does hold Linked.xml. Finding the
    // file would prove that links are followed.
    fs::create_directory_symlink(m_tree.root() / "elsewhere", m_tree.root() / "frame" / "b");
    dtm_owner owner;
    platform::unique_bstr path;
    auto folder = bstr(m_tree.win("frame"));
    auto linked = bstr(u"Linked.xml");
    EXPECT_EQ(owner.FindSchemaFile(folder.get(), linked.get(), path.put()), S_FALSE);

    // 32 folders down is searched, 33 is not.
    std::string deep32, deep33;
    // The start folder counts as depth 0, and each d/ goes one further. After the loop deep32
    // names the last folder that is still searched.
    for (int i = 0; i < 32; ++i)
        deep32 += "d/";
    deep33 = deep32 + "d/";
    // Both files lie in one chain of folders, so the two searches differ only in how deep they
    // have to go.
    m_tree.schema("deep/" + deep32 + "At32.xml");
    m_tree.schema("deep/" + deep33 + "At33.xml");
    auto deep = bstr(m_tree.win("deep"));
    auto at32 = bstr(u"At32.xml");
    auto at33 = bstr(u"At33.xml");
    EXPECT_EQ(owner.FindSchemaFile(deep.get(), at32.get(), path.put()), S_OK);
    EXPECT_EQ(owner.FindSchemaFile(deep.get(), at33.get(), path.put()), S_FALSE);
}

TEST_F(XmlHandler, RegistryFallbackBecomesTheSchemaFolderAndTheFrameFolderStaysSearched)
{
    // The registry's folder holds the first schema of the list; the frame's folder the second and
    // the one a document names later.
    m_tree.schema("registry/DTMInformationSchema.xml");
    // The frame's folder has no DTMInformationSchema.xml, so the first name of the table forces
    // the fallback. The names after it then test whether the frame's folder is still searched.
    m_tree.schema("frame/DTMInitSchema.xml");
    m_tree.schema("frame/DTMDeviceListSchema.xml");
    set_registry_folder(kDtmKey, m_tree.win("registry"));
    dtm_owner owner;
    auto frame = bstr(m_tree.win("frame"));
    ASSERT_EQ(owner.InitializeSchemaCache(frame.get()), S_OK);

    platform::unique_bstr folder(owner.GetSchemaFolder());
    // After the fallback the owner names the registry's folder, not the one it was given.
    EXPECT_EQ(utf8(folder.get()), m_tree.win("registry"));
    const auto ns = cached(owner);
    EXPECT_THAT(ns, ::testing::Contains("x-schema:DTMInformationSchema.xml"));
    EXPECT_THAT(ns, ::testing::Contains("x-schema:DTMInitSchema.xml"));

    CComPtr<IXMLDOMDocument2> doc;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    auto text = bstr(document_with({"x-schema:DTMDeviceListSchema.xml"}));
    // DTMDeviceListSchema.xml lies in the frame's folder alone, so this load succeeds only if the
    // retry searches there as well as in the registry's folder.
    EXPECT_EQ(owner.LoadXMLDocument(text.get(), &doc, &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE);

    // The channel reads its own key: the DTM's folder is nothing to it.
    channel_owner channel;
    ASSERT_EQ(channel.InitializeSchemaCache(frame.get()), S_OK);
    EXPECT_THAT(cached(channel), ::testing::Not(::testing::Contains("x-schema:DTMInformationSchema.xml")));
    // Now the channel's own key names the folder. Calling InitializeSchemaCache again is enough:
    // it tries the missing names once more and reads the new value.
    set_registry_folder(kChannelKey, m_tree.win("registry"));
    ASSERT_EQ(channel.InitializeSchemaCache(frame.get()), S_OK);
    EXPECT_THAT(cached(channel), ::testing::Contains("x-schema:DTMInformationSchema.xml"));
}

TEST_F(XmlHandler, RegistryValuesThatAreNotUsable)
{
    m_tree.schema("registry/DTMInformationSchema.xml");
    auto name = bstr(u"DTMInformationSchema.xml");
    // Nothing is put under this folder in the test, so the schema can come only through the
    // registry value.
    auto frame = bstr(m_tree.win("frame"));
    struct Case {
        const char* what;
        DWORD type;
        std::string data;  // stored as given, terminator included where wanted
    };
    // The folder really holds the schema, so in the cases built on it only the type or the missing
    // terminator can be why the value is refused.
    const std::string folder = m_tree.win("registry");
    const Case cases[] = {
        {"not terminated", REG_SZ, folder},
        {"not a string", REG_BINARY, folder + '\0'},
        {"too long", REG_SZ, std::string(600, 'x') + '\0'},
        {"empty", REG_SZ, std::string(1, '\0')},
        {"expandable", REG_EXPAND_SZ, folder + '\0'},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that a value from the previous row cannot answer for this one.
        platform::registry_reset_for_test("");
        platform::unique_hkey k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDtmKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr),
                  ERROR_SUCCESS);
        // Written by hand to choose type and length freely. The size counts the terminator only
        // where the row has added one, which is the whole point of "not terminated".
        ASSERT_EQ(RegSetValueExA(k.get(), "value0", 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
        dtm_owner owner;
        ASSERT_EQ(owner.InitializeSchemaCache(frame.get()), S_OK);
        // Starts as TRUE, so the FALSE expected for the refused values has to be written by
        // AddSchema.
        BOOL added = TRUE;
        // Of the five rows only the expandable string is usable. The others leave AddSchema with
        // no folder that holds the file, which is S_FALSE and not an error.
        const HRESULT expected = c.type == REG_EXPAND_SZ ? S_OK : S_FALSE;
        EXPECT_EQ(owner.AddSchema(name.get(), &added), expected) << c.what;
        EXPECT_EQ(added, expected == S_OK ? TRUE : FALSE) << c.what;
    }
    // No key at all.
    platform::registry_reset_for_test("");
    dtm_owner owner;
    ASSERT_EQ(owner.InitializeSchemaCache(frame.get()), S_OK);
    BOOL added = TRUE;
    EXPECT_EQ(owner.AddSchema(name.get(), &added), S_FALSE);
    EXPECT_FALSE(added);
    // And no cache: nothing is tried.
    dtm_owner fresh;
    EXPECT_EQ(fresh.AddSchema(name.get(), &added), S_FALSE);
}

TEST_F(XmlHandler, MissingSchemaIsAddedAndTheDocumentParsedAgain)
{
    write_table(m_tree, "frame", kDtmXmlSchemaTable);
    // Placed one folder down, so the retry has to search below the frame's folder. The device list
    // is not among the schemas the cache starts with.
    m_tree.schema("frame/lists/DTMDeviceListSchema.xml");
    dtm_owner owner;
    auto frame = bstr(m_tree.win("frame"));
    ASSERT_EQ(owner.InitializeSchemaCache(frame.get()), S_OK);

    CComPtr<IXMLDOMDocument2> doc;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    auto text = bstr(u"<DTMDeviceList xmlns=\"x-schema:DTMDeviceListSchema.xml\" "
                     u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><fdt:x/></DTMDeviceList>");
    // The first parse fails for want of the device list schema. The handler takes the name from
    // the parser's reason, adds the file to the cache and parses again, and the caller sees only
    // the success.
    EXPECT_EQ(owner.LoadXMLDocument(text.get(), &doc, &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(select(doc.p, u"DTMDeviceList/fdt:x"));
    EXPECT_THAT(cached(owner), ::testing::Contains("x-schema:DTMDeviceListSchema.xml"));
    // The failed first pass is not reported, since the retry put it right.
    EXPECT_TRUE(owner.reports().empty());

    // A document pointer the caller passed in is released and replaced.
    CComPtr<IXMLDOMDocument2> again(doc.p);
    // Detach hands the reference over to slot without releasing it, as the call is going to
    // release it. The extra reference in again keeps the old document alive, so its address cannot
    // be reused and the comparison below is sound.
    IXMLDOMDocument2* slot = doc.Detach();
    EXPECT_EQ(owner.LoadXMLDocument(text.get(), &slot, &loaded), S_OK);
    EXPECT_NE(slot, again.p);
    // The raw slot owns the new document and nothing else releases it.
    slot->Release();
}

TEST_F(XmlHandler, RetryStopsWhenAPassAddsNothingNew)
{
    // The reason names "x-schema:sub-A.xml"; the name taken from it is A.xml, which is found and
    // added, but the document still lacks its schema: the next pass adds nothing new.
    m_tree.schema("frame/A.xml");
    dtm_owner owner;
    auto frame = bstr(m_tree.win("frame"));
    ASSERT_EQ(owner.InitializeSchemaCache(frame.get()), S_OK);
    // Drops the reports about the table's missing schemas, so that the count below covers the load
    // alone.
    owner.clear_reports();

    CComPtr<IXMLDOMDocument2> doc;
    VARIANT_BOOL loaded = VARIANT_TRUE;
    auto text = bstr(document_with({"x-schema:sub-A.xml"}));
    // A text that does not parse is no failed call: the result is S_OK, and only loaded and the
    // null document tell the caller.
    EXPECT_EQ(owner.LoadXMLDocument(text.get(), &doc, &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_FALSE);
    EXPECT_FALSE(doc);
    // One report for the whole load, however many passes were made.
    ASSERT_EQ(owner.reports().size(), 1u);
    EXPECT_THAT(owner.reports()[0], HasSubstr("sub-A.xml"));
}

TEST_F(XmlHandler, RetryMakesAtMostSixteenPasses)
{
    std::vector<std::string> sixteen, seventeen;
    // All seventeen files exist, so when the second load fails it is the limit on passes that
    // stops it and not a missing file.
    for (int i = 1; i <= 17; ++i) {
        const std::string name = "Extra" + std::to_string(i) + ".xml";
        m_tree.schema("frame/" + name);
        if (i <= 16)
            sixteen.push_back("x-schema:" + name);
        seventeen.push_back("x-schema:" + name);
    }
    {
        // This owner has its own scope and cache. Were it used for the second load too, sixteen of
        // the schemas would already be cached and a single pass would do.
        dtm_owner owner;
        auto frame = bstr(m_tree.win("frame"));
        ASSERT_EQ(owner.InitializeSchemaCache(frame.get()), S_OK);
        CComPtr<IXMLDOMDocument2> doc;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        auto text = bstr(document_with(sixteen));
        // Sixteen missing schemas are just within the limit: each pass adds one, and the text
        // still gets parsed after the last has been added.
        EXPECT_EQ(owner.LoadXMLDocument(text.get(), &doc, &loaded), S_OK);
        EXPECT_EQ(loaded, VARIANT_TRUE);
    }
    dtm_owner owner;
    auto frame = bstr(m_tree.win("frame"));
    ASSERT_EQ(owner.InitializeSchemaCache(frame.get()), S_OK);
    CComPtr<IXMLDOMDocument2> doc;
    VARIANT_BOOL loaded = VARIANT_TRUE;
    auto text = bstr(document_with(seventeen));
    EXPECT_EQ(owner.LoadXMLDocument(text.get(), &doc, &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_FALSE);
    // After sixteen passes the seventeenth schema is still missing and is the one named. The last
    // report is read because InitializeSchemaCache left others before it.
    EXPECT_THAT(owner.reports().back(), HasSubstr("Extra17.xml"));
}

TEST_F(XmlHandler, ParseErrorReportText)
{
    dtm_owner owner;
    auto frame = bstr(m_tree.win());
    ASSERT_EQ(owner.InitializeSchemaCache(frame.get()), S_OK);
    owner.clear_reports();

    CComPtr<IXMLDOMDocument2> doc;
    VARIANT_BOOL loaded = VARIANT_TRUE;
    // The wrong end tag stands on the second line, which the check of line relies on.
    auto text = bstr(u"<a>\n  <b></c>\n</a>");
    EXPECT_EQ(owner.LoadXMLDocument(text.get(), &doc, &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_FALSE);
    EXPECT_FALSE(doc);

    // The text the parser gives, as GetParseError formats it.
    CComPtr<IXMLDOMDocument2> raw;
    VARIANT_BOOL created = VARIANT_FALSE;
    // The same text goes into a scratch document without retry or report. The expected message is
    // built from that parser's own error, so the test does not depend on how the reason is worded.
    ASSERT_EQ(LoadXmlString(text.get(), &raw, &created), S_OK);
    CComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(raw->get_parseError(&error), S_OK);
    LONG code = 0, line = 0, column = 0;
    platform::unique_bstr reason;
    error->get_errorCode(&code);
    error->get_line(&line);
    error->get_linepos(&column);
    error->get_reason(reason.put());
    char head[64];
    // The longest result has 55 characters, with two numbers of 11 characters each, and so fits
    // the 64 bytes with its terminator. The code is padded to eight digits.
    std::snprintf(head, sizeof head, "Error 0x%08x\nLine %d, Column %d\n\n", static_cast<unsigned>(code), line, column);
    ASSERT_EQ(owner.reports().size(), 1u);
    EXPECT_EQ(owner.reports()[0], "::LoadXMLDocument (ParseError)\n" + std::string(head) + utf8(reason.get()));
    EXPECT_EQ(line, 2);
    EXPECT_NE(std::string(head).find("Error 0xc00ce"), std::string::npos);  // lower-case digits

    // GetParseError frees what the text pointer held.
    BSTR slot = SysAllocString(u"old");
    // The text pointer is an in-out value: on entry it has to be null or a real BSTR, because it
    // is freed. The new string belongs to the caller.
    EXPECT_EQ(owner.GetParseError(raw.p, &slot), S_OK);
    EXPECT_EQ(utf8(slot), std::string(head) + utf8(reason.get()));
    SysFreeString(slot);
    EXPECT_EQ(owner.GetParseError(nullptr, &slot), E_POINTER);
    EXPECT_EQ(owner.GetParseError(raw.p, nullptr), E_POINTER);

    // With the flag clear nothing is reported and the parse's S_FALSE comes back.
    owner.set_report_parse_errors(FALSE);
    owner.clear_reports();
    // The result depends on the flag: the same bad text gives S_OK when it was reported and
    // S_FALSE when it was not.
    EXPECT_EQ(owner.LoadXMLDocument(text.get(), &doc, &loaded), S_FALSE);
    EXPECT_TRUE(owner.reports().empty());
}

TEST(XmlHandlerReason, SchemaNamesTakenFromTheReason)
{
    // The flag any says whether ".xml" occurred at all, even if no name could be taken from it.
    // "only .xml here" therefore gives no names but true.
    struct Case {
        const char16_t* reason;
        std::vector<std::u16string> names;
        bool any;
    };
    // A name reaches back from ".xml" to the nearest character that cannot belong to it. The colon
    // ends it in x-schema:B.xml and the hyphen in sub-A.xml, while the underscore and digit of
    // A_1.xml stay in.
    const Case cases[] = {
        {u"The schema 'x-schema:DTMDeviceListSchema.xml' is not in the schema collection.",
         {u"DTMDeviceListSchema.xml"}, true},
        {u"\"x-schema:A_1.xml\" and x-schema:B.xml", {u"A_1.xml", u"B.xml"}, true},
        {u"sub-A.xml", {u"A.xml"}, true},
        {u"only .xml here", {}, true},
        {u"no schema", {}, false},
        // The character right after ".xml" is not searched again.
        {u"A.xmlB.xml", {u"A.xml"}, true},
        {u"A.xml B.xml", {u"A.xml", u"B.xml"}, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so a function that forgets to write it
        // fails in every row.
        bool any = !c.any;
        EXPECT_EQ(kofdt::detail::schema_names_in_reason(c.reason, &any), c.names) << platform::to_utf8(c.reason);
        EXPECT_EQ(any, c.any) << platform::to_utf8(c.reason);
    }
}

TEST_F(XmlHandler, LoadMissingSchemaResults)
{
    m_tree.schema("frame/B.xml");
    dtm_owner owner;
    auto frame = bstr(m_tree.win("frame"));
    ASSERT_EQ(owner.InitializeSchemaCache(frame.get()), S_OK);
    VARIANT_BOOL added = VARIANT_TRUE;

    // A plain syntax error is not about a schema.
    CComPtr<IXMLDOMDocument2> broken;
    VARIANT_BOOL created = VARIANT_FALSE;
    auto bad = bstr(u"<a>");
    ASSERT_EQ(LoadXmlString(bad.get(), &broken, &created), S_OK);
    // S_FALSE means the reason named no schema, so another parse would be pointless. The added
    // flag, set to true before, has to be cleared.
    EXPECT_EQ(owner.LoadMissingSchema(broken.p, &added), S_FALSE);
    EXPECT_EQ(added, VARIANT_FALSE);

    // A document that names a schema the folder lacks: S_OK (a name was there), nothing added.
    CComPtr<IXMLDOMDocument2> doc;
    // The document gets an empty cache of its own, so its parse fails for want of a schema
    // whatever the owner's cache holds.
    CComPtr<IXMLDOMSchemaCollection> emptyCache;
    ASSERT_EQ(CreateXmlObject(CLSID_XMLSchemaCache, IID_IXMLDOMSchemaCollection, reinterpret_cast<void**>(&emptyCache)), S_OK);
    ASSERT_EQ(CreateXmlObject(CLSID_DOMDocument, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc)), S_OK);
    platform::unique_variant schemas;
    schemas.vt = VT_UNKNOWN;
    schemas.punkVal = emptyCache.p;
    // The VARIANT will release the pointer it was given and so needs a reference besides the one
    // emptyCache holds; without it the cache would be released once too often.
    emptyCache->AddRef();
    // The cache has to be attached before loadXML, since the parse is what looks the schemas up.
    ASSERT_EQ(doc->putref_schemas(schemas), S_OK);
    VARIANT_BOOL ok = VARIANT_TRUE;
    auto missing = bstr(document_with({"x-schema:Nowhere.xml"}));
    // The load is meant to fail. It leaves the error on the document, and LoadMissingSchema reads
    // the schema's name from there.
    doc->loadXML(missing.get(), &ok);
    EXPECT_EQ(owner.LoadMissingSchema(doc.p, &added), S_OK);
    EXPECT_EQ(added, VARIANT_FALSE);
    auto present = bstr(document_with({"x-schema:B.xml"}));
    doc->loadXML(present.get(), &ok);
    // The result is S_OK both for Nowhere.xml and for B.xml. Only added tells whether a file was
    // found and a new parse can get further.
    EXPECT_EQ(owner.LoadMissingSchema(doc.p, &added), S_OK);
    EXPECT_EQ(added, VARIANT_TRUE);
    EXPECT_EQ(owner.LoadMissingSchema(nullptr, &added), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// SetControlFrameCallback
// ---------------------------------------------------------------------------------------------
namespace {

// A frame that can do just what the handler needs: name its schema folder, or refuse with a chosen
// code. It counts the questions, and its base counts the references, so the test can check both.
class fake_frame final : public vkq::test::counted_dispatch<fake_frame, IFrameContainerCallback> {
public:
    using interfaces = platform::interface_table<fake_frame, platform::entry<IFrameContainerCallback>,
                                                 platform::entry_as<IDispatch, IFrameContainerCallback>>;

    explicit fake_frame(std::string folder, HRESULT answer = S_OK) : m_folder(std::move(folder)), m_answer(answer) {}
    HRESULT DataModified(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT LockDataSet(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT UnlockDataSet(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    // Counts the question even when it is going to fail. On failure path is left untouched; on
    // success the caller owns the string.
    HRESULT GetSchemaPath(BSTR* path) override
    {
        ++m_asked;
        if (FAILED(m_answer))
            return m_answer;
        *path = SysAllocString(platform::to_utf16(m_folder).c_str());
        return S_OK;
    }
    int asked() const { return m_asked; }

private:
    std::string m_folder;
    HRESULT m_answer;
    int m_asked = 0;
};

}  // namespace

TEST_F(XmlHandler, ControlFrameCallback)
{
    write_table(m_tree, "frame", kControlXmlSchemaTable);
    control_owner owner;
    // The owner's slot for the frame it keeps. It is a raw pointer, so its reference is managed by
    // SetControlFrameCallback alone, and the test has to pass null at the end to give it back.
    IFrameContainerCallback* kept = nullptr;
    // With no frame there is no folder to ask for, so no cache is made either.
    EXPECT_EQ(owner.SetControlFrameCallback(nullptr, &kept), S_FALSE);
    EXPECT_EQ(kept, nullptr);
    EXPECT_FALSE(owner.HasSchemaCache());

    auto* frame = vkq::test::make_fake<fake_frame>(m_tree.win("frame"));
    EXPECT_EQ(owner.SetControlFrameCallback(frame, &kept), S_FALSE);  // success answers S_FALSE too
    EXPECT_EQ(kept, frame);
    // One reference belongs to the test and one to kept.
    EXPECT_EQ(frame->refs(), 2u);
    EXPECT_EQ(cached(owner), namespaces_for(kControlXmlSchemaTable));

    // The same frame again: still one reference kept, the folder asked again.
    EXPECT_EQ(owner.SetControlFrameCallback(frame, &kept), S_FALSE);
    // Setting the same frame again must neither add a reference nor drop the one that is kept.
    EXPECT_EQ(frame->refs(), 2u);
    EXPECT_EQ(frame->asked(), 2);

    // A frame that cannot name its folder: its failure comes back.
    auto* failing = vkq::test::make_fake<fake_frame>("", E_ACCESSDENIED);
    // The failure of GetSchemaPath comes back unchanged, and the frame kept before is given up all
    // the same.
    EXPECT_EQ(owner.SetControlFrameCallback(failing, &kept), E_ACCESSDENIED);
    EXPECT_EQ(frame->refs(), 1u);  // the old one released

    // A null frame releases what is kept and keeps none.
    EXPECT_EQ(owner.SetControlFrameCallback(nullptr, &kept), S_FALSE);
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(failing->refs(), 1u);
    // The test's own references go last. Each count was down to 1, so these calls end both fakes.
    frame->Release();
    failing->Release();
    EXPECT_TRUE(owner.reports().empty());
}
