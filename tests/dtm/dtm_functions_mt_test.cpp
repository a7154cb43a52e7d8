// The terminal DTM's functions and documents: the function list by state, level and phase, its
// texts from the translation and from string resources, invoking, documentation, function calls
// and the document manager.
#include "dtm_life_fixture.h"

#include "platform/resource.h"

namespace {

using vkq::test::dtm_life;

CComBSTR phase_document(const char16_t* phase)
{
    return CComBSTR((std::u16string(u"<?xml version=\"1.0\" ?><FDT xmlns=\"x-schema:FDTOperationPhaseSchema.xml\" "
                                    u"operationPhase=\"") +
                     phase + u"\"/>")
                        .c_str());
}

CComBSTR function_call(LONG id)
{
    CComBSTR call;
    EXPECT_EQ(kofdt::BuildFunctionCallXml(id, &call.m_str), S_OK);
    return call;
}

std::string narrow_text(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }

constexpr char16_t kStatusHidden[] =
    u"<Status \ttoggle =\"0\" \tchecked =\"0\" \tenabled =\"1\" \thidden =\"1\" \tseparator =\"0\" />";

// The terminal's list as the frame gets it in state 8 at level planningEngineer.
const std::u16string kTerminalList =
    u"<StandardFunction \tfdt:name =\"Configuration\" \thelp =\"Configuration\" \tfunctionId =\"2\" "
    u"\tprintableStandardFunction=\"0\" \tresizableStandardFunction=\"1\"> \t<Status \ttoggle =\"0\" \tchecked "
    u"=\"0\" \tenabled =\"1\" \thidden =\"0\" \tseparator =\"0\" /> \t<appId:ApplicationId "
    u"applicationId=\"fdtConfiguration\"/> </StandardFunction>"
    u"<Function \tlabel =\"Change DeviceDTM Address\" \tfdt:name =\"Change DeviceDTM Address\" \thelp =\"Change tag "
    u"and address of deviceDTM\" \thasGUI =\"1\" \tfunctionId =\"4\" \tprintable=\"0\" \tresizable=\"0\"> \t" +
    std::u16string(kStatusHidden) +
    u" </Function>"
    u"<Function \tlabel =\"Set DeviceDTM Address\" \tfdt:name =\"Set DeviceDTM Address\" \thelp =\"Set tag and "
    u"address of newly added deviceDTM\" \thasGUI =\"1\" \tfunctionId =\"5\" \tprintable=\"0\" \tresizable=\"0\"> \t" +
    std::u16string(kStatusHidden) +
    u" </Function>"
    u"<Function \tlabel =\"Change Slave Address\" \tfdt:name =\"Change Slave Address\" \thelp =\"Change address of "
    u"HART slave device\" \thasGUI =\"1\" \tfunctionId =\"6\" \tprintable=\"0\" \tresizable=\"0\"> \t" +
    std::u16string(kStatusHidden) + u" </Function>";

std::u16string functions_document(const std::u16string& list)
{
    return u"<?xml version=\"1.0\"?> <FDT xmlns          =\"x-schema:DTMFunctionsSchema.xml\" \t xmlns:fdt      "
           u"=\"x-schema:FDTDataTypesSchema.xml\" \t xmlns:appId =\"x-schema:FDTApplicationIdSchema.xml\"> \t<Functions "
           u"\t\tlabel    =\"Functions\" \t\tfdt:name =\"\" \t\thelp     =\"\" \t> \t\t" +
           list + u" \t</Functions> </FDT>";
}

class dtm_functions : public dtm_life {
protected:
    bool controls_stand_in() override { return false; }

    HRESULT functions(const char16_t* phase, CComBSTR& out)
    {
        CComBSTR request = phase_document(phase);
        return as<IDtm>()->GetFunctions(request, &out.m_str);
    }
    bool loads(BSTR document)
    {
        CComPtr<IXMLDOMDocument2> dom;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        return SUCCEEDED(dtm().LoadXMLDocument(document, &dom, &loaded)) && loaded == VARIANT_TRUE;
    }
};

class dtm_functions_translated : public dtm_functions {
protected:
    std::string translation_folder() override { return vkq::test::fixture_path("translation/functions"); }
};

}  // namespace

// Fails if the list is answered in a state that has none, or state 7 fetches the list.
TEST_F(dtm_functions, TheListFollowsTheState)
{
    CComBSTR out;
    EXPECT_EQ(functions(u"notSupported", out), S_FALSE) << "state 1";
    EXPECT_EQ(out.view(), u"");
    to_environment();
    out.Empty();
    EXPECT_EQ(functions(u"notSupported", out), S_FALSE) << "state 6";
    EXPECT_EQ(out.view(), u"");
    ASSERT_TRUE(vkq::frame::DriveInitNew(unknown()).succeeded());
    out.Empty();
    ASSERT_EQ(functions(u"notSupported", out), S_OK) << "state 7";
    EXPECT_EQ(out.view(), functions_document(u" "));
    EXPECT_EQ(as<IDtm>()->GetFunctions(nullptr, &out.m_str), S_FALSE);
    EXPECT_EQ(as<IDtm>()->GetFunctions(out, nullptr), E_INVALIDARG);
}

// Fails if the terminal's list differs from its golden text, does not load, or a phase or level
// filters the wrong records.
TEST_F(dtm_functions, TheTerminalsListByPhaseAndLevel)
{
    to_environment();
    to_configured();
    CComBSTR out;
    ASSERT_EQ(functions(u"notSupported", out), S_OK);
    EXPECT_EQ(out.view(), functions_document(kTerminalList));
    EXPECT_TRUE(loads(out));
    // Every record of the terminal has all phases: each phase name is taken and lists them all.
    for (const char16_t* phase : {u"service", u"Service", u"engineering"}) {
        out.Empty();
        ASSERT_EQ(functions(phase, out), S_OK);
        EXPECT_EQ(out.view(), functions_document(kTerminalList)) << narrow_text(CComBSTR(phase));
    }
    EXPECT_EQ(dtm().GetOperationPhase(), 1u);
    out.Empty();
    ASSERT_EQ(functions(u"sometimes", out), S_OK);
    EXPECT_EQ(dtm().GetOperationPhase(), 1u) << "an unknown phase keeps the previous one";
    out.Empty();
    ASSERT_EQ(functions(u"Service", out), S_OK);
    EXPECT_EQ(dtm().GetOperationPhase(), 8u);
}

// Fails if a record whose phase mask lacks the phase, or whose level is above the user's, is listed.
TEST(FunctionRecords, AreListedByLevelPhaseAndReservedWord)
{
    SFunctionTableEntry record;
    record.minimumUserLevel = 4;
    record.phaseMask = 0x1 | 0x2;
    struct row {
        ULONG level;
        ULONG phase;
        ULONG reserved;
        bool listed;
    } rows[] = {
        {4, 0, 0, true}, {8, 1, 0, true}, {2, 0, 0, false}, {8, 8, 0, false}, {8, 3, 0, true}, {8, 1, 1, false},
    };
    for (const row& r : rows) {
        record.reserved = r.reserved;
        EXPECT_EQ(kofdt::IsFunctionListed(record, r.level, r.phase), r.listed) << r.level << " " << r.phase;
    }
}

// Fails if the observer level hides records of level 1 or may invoke and document functions.
TEST_F(dtm_functions, TheObserverSeesTheListButInvokesNothing)
{
    to_environment();
    to_configured(u"observer");
    CComBSTR out;
    ASSERT_EQ(functions(u"notSupported", out), S_OK);
    EXPECT_EQ(out.view(), functions_document(kTerminalList));
    VARIANT_BOOL result = VARIANT_TRUE;
    CComBSTR invoke(u"I1");
    EXPECT_EQ(as<IDtm>()->InvokeFunctionRequest(invoke, function_call(2), &result), S_FALSE);
    EXPECT_EQ(result, VARIANT_FALSE);
    CComBSTR documentation;
    EXPECT_EQ(as<IDtmDocumentation>()->GetDocumentation(function_call(2), &documentation.m_str), S_FALSE);
    EXPECT_EQ(documentation.view(), u"");
}

// Fails if a terminal function without a handler is invoked, or a documentation is refused for
// a function that has none to print.
TEST_F(dtm_functions, InvokingAndDocumentingTheTerminalsFunctions)
{
    to_environment();
    to_configured();
    for (LONG id : {2, 4, 5, 6, 99}) {
        VARIANT_BOOL result = VARIANT_TRUE;
        CComBSTR invoke(u"I1");
        EXPECT_EQ(as<IDtm>()->InvokeFunctionRequest(invoke, function_call(id), &result), S_FALSE) << id;
        EXPECT_EQ(result, VARIANT_FALSE) << id;
    }
    EXPECT_EQ(as<IDtm>()->InvokeFunctionRequest(nullptr, nullptr, nullptr), E_POINTER);
    CComBSTR documentation;
    EXPECT_EQ(as<IDtmDocumentation>()->GetDocumentation(function_call(2), &documentation.m_str), S_OK);
    EXPECT_NE(documentation.m_str, nullptr);
    EXPECT_EQ(documentation.view(), u"");
    CComBSTR none;
    EXPECT_EQ(as<IDtmDocumentation>()->GetDocumentation(function_call(99), &none.m_str), S_FALSE);
    EXPECT_EQ(none.m_str, nullptr);
    EXPECT_EQ(count_calls("IFrameDtmEvents::OnFunctionFinished"), 0u);
}

// Fails if the control class of a function is not found from its ProgID, or is answered outside
// states 6 to 12.
TEST_F(dtm_functions, TheControlClassOfAFunction)
{
    // The ProgID as the control's registration leaves it.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Tavro.VkqUdp_ConfigAx\\CLSID", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string clsid = u"{76AE6E48-F720-45C1-A6C0-C05906C8C4F3}";
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                             static_cast<DWORD>((clsid.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    CComBSTR guid;
    EXPECT_EQ(as<IDtmActiveXInformation>()->GetActiveXGuid(function_call(2), &guid.m_str), S_FALSE) << "state 1";
    to_environment();
    EXPECT_EQ(as<IDtmActiveXInformation>()->GetActiveXGuid(function_call(2), &guid.m_str), S_OK);
    EXPECT_EQ(guid.view(), u"76AE6E48-F720-45C1-A6C0-C05906C8C4F3");
    CComBSTR progId;
    EXPECT_EQ(as<IDtmActiveXInformation>()->GetActiveXProgId(function_call(4), &progId.m_str), S_OK);
    EXPECT_EQ(progId.view(), u"Tavro.VkqUdp_SetAddressCtrl");
    CComBSTR missing;
    EXPECT_EQ(as<IDtmActiveXInformation>()->GetActiveXGuid(function_call(99), &missing.m_str), S_FALSE);
    EXPECT_EQ(missing.m_str, nullptr);
    EXPECT_EQ(as<IDtmActiveXInformation>()->GetActiveXGuid(function_call(2), nullptr), E_POINTER);
}

// Fails if a translated text is written into the list unescaped, or the list does not load.
TEST_F(dtm_functions_translated, TranslatedTextsAreEscaped)
{
    to_environment();
    to_configured();
    CComBSTR out;
    ASSERT_EQ(functions(u"notSupported", out), S_OK);
    EXPECT_NE(out.view().find(u"fdt:name =\"Setup &amp; &lt;check&gt; &quot;now&quot;\""), std::u16string_view::npos)
        << narrow_text(out);
    EXPECT_NE(out.view().find(u"label =\"Address of a &lt;device&gt;\""), std::u16string_view::npos);
    EXPECT_TRUE(loads(out));
}

// Fails if a function text is not taken from the translation first, then from the string
// resource or the record's own text.
TEST_F(dtm_functions_translated, FunctionTextsComeFromTheTranslationThenTheResource)
{
    static constexpr platform::string_resource kStrings[] = {{4711, u"Text of a resource"}};
    platform::register_string_table(kStrings);
    struct row {
        kofdt::ResourceText fallback;
        LONG id;
        const char* item;
        HRESULT hr;
        const char16_t* text;
    } rows[] = {
        {kofdt::ResourceText::FromText("Own"), 2, "Name", S_OK, u"Setup & <check> \"now\""},
        {kofdt::ResourceText::FromText("Own"), 2, "Help", S_OK, u"Own"},
        {kofdt::ResourceText::FromId(4711), 3, "Name", S_OK, u"Text of a resource"},
        {kofdt::ResourceText::FromId(4712), 3, "Name", E_FAIL, nullptr},
        {kofdt::ResourceText::FromText("Own"), 2, "Name\"]|//x", S_OK, u"Own"},
    };
    for (const row& r : rows) {
        CComBSTR text;
        EXPECT_EQ(as<IkoFdtActiveXContainer>()->GetFunctionText(r.fallback, r.id, r.item, &text.m_str), r.hr) << r.item;
        if (r.text) {
            EXPECT_EQ(text.view(), r.text) << r.item;
        }
    }
    platform::unregister_string_table(kStrings);
}

// Fails if the frame does not hear of the function list on entering 8, or hears of it after a
// language change that leaves the texts as they were.
TEST_F(dtm_functions_translated, TheFrameHearsOfAChangedList)
{
    to_environment();
    to_configured();
    drain_dtm_thread();
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnFunctionsChanged", 1));
    const auto first = frame->CallsOf("IFrameDtmEvents::OnFunctionsChanged");
    EXPECT_EQ(first.at(0).arguments.at(0), "DTM1") << "the frame gets the system tag and asks GetFunctions";
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->SetLanguage(1036, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    drain_dtm_thread();
    EXPECT_EQ(count_calls("IFrameDtmEvents::OnFunctionsChanged"), 1u) << "the same texts in French";
    ASSERT_EQ(as<IDtm>()->SetLanguage(1031, &ok), S_OK);
    drain_dtm_thread();
    EXPECT_EQ(count_calls("IFrameDtmEvents::OnFunctionsChanged"), 2u) << "other texts in German";
}

// Fails if the document lists match the wrong records, or write a path or label unescaped.
TEST(DocumentManager, ListsMatchByKeyAndAreEmptyWithoutRecords)
{
    CComBSTR key(u"K1");
    CComBSTR empty(u"");
    kofdt::CkoFDT_ExtDocumentMgr none;
    CComBSTR xml;
    EXPECT_EQ(none.GetDtmDocuments(&xml.m_str, key), S_OK);
    EXPECT_EQ(xml.m_str, nullptr);
    EXPECT_EQ(none.GetDeviceIcon(&xml.m_str, key), S_OK);
    EXPECT_EQ(xml.m_str, nullptr);

    kofdt::CkoFDT_ExtDocumentMgr documents({
        {u"Manual & more", u"help", 2, 1033, 2, u"http://127.0.0.1/a?b=1&c=2", 0, u"", u""},
        {u"Skipped", u"", 9, 1033, 1, u"x.pdf", 0, u"", u""},
        {u"Other", u"", 1, 1033, 1, u"x.pdf", 0, u"", u"K2"},
        {u"", u"", 0, 0, 5, u"http://127.0.0.1/any.ico", 1, u"", u""},
        {u"", u"", 0, 0, 5, u"http://127.0.0.1/k1.ico", 2, u"", u"K1"},
    });
    CComBSTR docs;
    ASSERT_EQ(documents.GetDtmDocuments(&docs.m_str, key), S_OK);
    EXPECT_EQ(narrow_text(docs), narrow_text(CComBSTR( u"<fdt:DtmDocument xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" label=\"Manual &amp; more\" "
                           u"help=\"help\"  documentClassification=\"technicalDocumentation\" "
                           u"documentLanguageId=\"1033\">\t<fdt:DocumentUrl url=\"http://127.0.0.1/a?b=1&amp;c=2\" "
                           u"/></fdt:DtmDocument>\n")));
    CComBSTR icons;
    ASSERT_EQ(documents.GetDeviceIcon(&icons.m_str, empty), S_OK);
    EXPECT_EQ(narrow_text(icons), narrow_text(CComBSTR( u"<fdt:DeviceIcon xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" "
                            u"deviceGraphicState=\"device\" path=\"http://127.0.0.1/any.ico\" />\n")));
    CComBSTR keyed;
    ASSERT_EQ(documents.GetDeviceIcon(&keyed.m_str, key), S_OK);
    EXPECT_EQ(narrow_text(keyed), narrow_text(CComBSTR( u"<fdt:DeviceIcon xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" "
                            u"deviceGraphicState=\"diagnosis\" path=\"http://127.0.0.1/k1.ico\" />\n")));
}
