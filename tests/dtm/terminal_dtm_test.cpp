// The terminal's DTM class on the generic base: its tables, the information document, the device
// type, the data-set preparation and the set hook.
#include "VKQ_UDP_Dtm.h"
#include "runtime/koFdtTypeNames.h"

#include "frame_standin/frame_standin.h"
#include "param_test_owner.h"
#include "test_support.h"

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DtmPtr = CComPtr<CComObject<CVKQ_UDP_Dtm>>;

// CreateInstance hands out the object with a reference count of zero. The returned smart pointer
// takes the first reference, so nothing may add and release a reference on the raw pointer before
// that, or the object would delete itself.
DtmPtr make_dtm()
{
    CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
    EXPECT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw), S_OK);
    return DtmPtr(raw);
}

// Converts to UTF-8 so that results can be compared with plain string literals and printed on
// failure.
std::string narrow(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }

// A fresh registry for each test; the translation folder named when given.
class registry_scope {
public:
    // The tests declare this before their DTM. The folder is thus in place when the DTM is
    // created, and the closing reset runs only after the DTM is gone, since locals are destroyed
    // in reverse order.
    explicit registry_scope(const std::string& translationFolder = {})
    {
        platform::registry_reset_for_test("");
        if (translationFolder.empty())
            return;
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTranslationFilesKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        const std::u16string value = platform::to_utf16(translationFolder + "/");
        // The size of a REG_SZ value is in bytes and includes the terminator: 11 characters give
        // (11 + 1) * 2 = 24.
        EXPECT_EQ(RegSetValueExW(key, kTranslationPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ~registry_scope() { platform::registry_reset_for_test(""); }
};

// The DTM with its schema cache on the fixture schemas, in the given state.
DtmPtr make_dtm_in_state(LONG state)
{
    DtmPtr dtm = make_dtm();
    CComBSTR schemas(platform::to_utf16(vkq::test::fixture_path("schemas")).c_str());
    EXPECT_EQ(dtm->InitializeSchemaCache(schemas.m_str), S_OK);
    // Sets the state directly instead of going through the calls that normally lead there. What
    // those calls would have stored, such as a device type, is missing until a test supplies it.
    EXPECT_EQ(dtm->SetState(state), S_OK);
    return dtm;
}

// Parses the text with the DTM's own loader. Both the result and the flag are checked, because a
// text that does not parse can be reported through the flag alone. These checks do not stop the
// test, so callers assert the document before using it.
CComPtr<IXMLDOMDocument2> load(CVKQ_UDP_Dtm& dtm, BSTR text)
{
    CComPtr<IXMLDOMDocument2> document;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(dtm.LoadXMLDocument(text, &document, &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE);
    return document;
}

// Gives the texts of the matches in the order of the node list. A null document, a failed query
// and a query without matches all give an empty vector, which is why the tests assert the document
// before they expect emptiness.
std::vector<std::string> select_texts(IXMLDOMDocument2* document, const char16_t* xpath)
{
    std::vector<std::string> texts;
    CComPtr<IXMLDOMNodeList> nodes;
    CComBSTR query(xpath);
    if (!document || FAILED(document->selectNodes(query.m_str, &nodes)) || !nodes)
        return texts;
    LONG count = 0;
    nodes->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> node;
        nodes->get_item(i, &node);
        CComBSTR text;
        node->get_text(&text.m_str);
        texts.push_back(platform::to_utf8(text.view()));
    }
    return texts;
}

// The expected value of a row, as the definition stores it.
platform::unique_variant expected_value(const STerminalParameter& row)
{
    platform::unique_variant value;
    // A string row whose type is not VT_BSTR matches neither branch and leaves the value empty.
    // expect_row takes that as the sign that the record must hold an array.
    if (row.definition == tpd_string && row.vt == VT_BSTR) {
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(platform::to_utf16(row.valueText).c_str());
    } else if (row.definition != tpd_string) {
        // The table keeps its numbers as double. Converting to the row's own type gives the
        // variant that the definition should have stored, for example a VT_UI4 for a row of that
        // type.
        platform::unique_variant number;
        number.vt = VT_R8;
        number.dblVal = row.value;
        EXPECT_EQ(VariantChangeType(value.get(), number.get(), 0, row.vt), S_OK);
    }
    return value;
}

// Checks one stored record against its row: value, VARTYPE, flags, level, name, export selection.
void expect_row(const ParInfo& record, const STerminalParameter& row, const char* who)
{
    // Adds the owner and the parameter id to each failure below, since both callers run this
    // inside a loop.
    SCOPED_TRACE(std::string(who) + " parameter " + std::to_string(row.id));
    EXPECT_EQ(record.kind, 0u);
    EXPECT_EQ(record.varType, row.vt);
    // Only the low 16 bits are compared with the table; higher bits in the record do not count
    // here.
    EXPECT_EQ(record.flags & 0xFFFF, row.flags);
    EXPECT_EQ(record.userLevel, row.level);
    EXPECT_EQ(record.persistent, row.exportSelection);
    EXPECT_EQ(narrow(record.name), row.name);
    platform::unique_variant expected = expected_value(row);
    if (expected.vt != VT_EMPTY) {
        // The type is compared on its own, because VarCmp can find values of different types
        // equal.
        EXPECT_EQ(record.value.vt, expected.vt);
        // VarCmp takes non-const pointers, hence the cast.
        EXPECT_EQ(VarCmp(const_cast<VARIANT*>(&record.value), expected.get(), 1033, 0), VARCMP_EQ);
    } else {
        // Only the presence of an array is checked, not its contents.
        EXPECT_EQ(record.value.vt & VT_ARRAY, VT_ARRAY);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------------------------

// Fails if the DTM's definitions or the test owner's copy of them drift from the one table.
TEST(TerminalDtm, TheFifteenParametersFollowTheTableAndTheTestOwnerKeepsToIt)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm();
    ULONG count = 0;
    ASSERT_EQ(dtm->GetParInfoCount(&count), S_OK);
    // The equal count makes the loop below complete: with each id of the table found and no more
    // parameters than rows, the DTM has none beyond the table.
    ASSERT_EQ(count, std::size(kTerminalParameters));
    for (const STerminalParameter& row : kTerminalParameters) {
        ParInfo record;
        ASSERT_EQ(dtm->GetParInfo(row.id, &record), S_OK);
        expect_row(record, row, "dtm");
    }

    // The test owner defines its parameters separately from the DTM, so the same row check is run
    // on it; other tests that use the owner then work with the real definitions.
    auto owner = vkq::test::param_test_owner::create();
    ASSERT_EQ(owner->define_terminal_parameters(), std::size(kTerminalParameters));
    for (const STerminalParameter& row : kTerminalParameters) {
        ParInfo record;
        ASSERT_EQ(owner->GetParInfo(row.id, &record), S_OK);
        expect_row(record, row, "test owner");
    }
}

TEST(TerminalDtm, ModuleStatusListsItsCodesOnceWithoutSixToEightOrAbove254)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm();
    ParInfo record;
    ASSERT_EQ(dtm->GetParInfo(PARAM_MODULE_STATUS, &record), S_OK);
    EXPECT_EQ(record.checkKind, PCK_ENUMERATION);
    ULONG count = 0;
    ASSERT_EQ(GetEnumEntryCount(record.enumeration, &count), S_OK);
    // Asserted before the loop, so a changed list is reported once as a wrong count.
    ASSERT_EQ(count, 146u);
    // Starts below zero so that code 0 is accepted. The strict comparison in the loop demands
    // ascending codes and so rules out duplicates as well.
    LONG previous = -1;
    for (ULONG i = 0; i < count; ++i) {
        LONG code = 0;
        platform::unique_bstr text;
        ASSERT_EQ(GetEnumEntry(record.enumeration, i, &code, text.put()), S_OK);
        EXPECT_GT(code, previous);
        EXPECT_FALSE(code >= 6 && code <= 8) << code;
        EXPECT_LE(code, 254);
        // One text with umlauts stands for the encoding: it must come through the conversion to
        // BSTR and back to UTF-8 unchanged.
        if (code == 14) {
            EXPECT_EQ(narrow(text.get()), "Schaltspielz\u00E4hlergrenzwert \u00FCberschritten");
        }
        previous = code;
    }
}

// Compares the table field by field with an expected copy, including the end row, which has
// neither names nor a class.
TEST(TerminalDtm, TheFunctionTableHoldsFourFunctionsAndItsEnd)
{
    struct row {
        LONG kind;
        LONG id;
        const char* label;
        const char* help;
        ULONG status;
        const GUID* clsid;
        const char* progId;
        BOOL printable;
        BOOL resizable;
    };
    const row rows[] = {
        {frk_standard_function, 2, "Configuration", "Configuration", 1, &CLSID_ConfigAx, "Tavro.VkqUdp_ConfigAx", 0, 1},
        {frk_function_with_ui, 4, "Change DeviceDTM Address", "Change tag and address of deviceDTM", 3,
         &CLSID_SetAddressCtrl, "Tavro.VkqUdp_SetAddressCtrl", 0, 0},
        {frk_function_with_ui, 5, "Set DeviceDTM Address", "Set tag and address of newly added deviceDTM", 3,
         &CLSID_SetAddressCtrl, "Tavro.VkqUdp_SetAddressCtrl", 0, 0},
        {frk_function_with_ui, 6, "Change Slave Address", "Change address of HART slave device", 3,
         &CLSID_SlaveConfigCtrl, "Tavro.VkqUdp_SlaveConfigCtrl", 0, 0},
        {frk_end, 0, nullptr, nullptr, 1, nullptr, nullptr, 1, 0},
    };
    // The caller owns this copy, and it stays alive to the end of the test, so the last check
    // compares the addresses of two living tables.
    const auto table = CVKQ_UDP_Dtm::GetFunctionTable();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const SFunctionTableEntry& entry = table[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(entry.kind, rows[i].kind);
        EXPECT_EQ(entry.functionId, rows[i].id);
        // Only the configuration entry in row 0 has an application id; the others, the end row
        // included, have 0.
        EXPECT_EQ(entry.applicationId, i == 0 ? 4 : 0);
        EXPECT_EQ(entry.status, rows[i].status);
        EXPECT_EQ(entry.minimumUserLevel, 1u);
        EXPECT_EQ(entry.phaseMask, 0xFFFFFFFFu);
        EXPECT_EQ(entry.reserved, 0u);
        EXPECT_EQ(entry.printable, rows[i].printable);
        EXPECT_EQ(entry.resizable, rows[i].resizable);
        // A null label marks the end row. The text and class checks are skipped for it, since
        // there is nothing to compare or dereference.
        if (rows[i].label) {
            EXPECT_STREQ(entry.name.Text(), rows[i].label);
            EXPECT_STREQ(entry.label.Text(), rows[i].label);
            EXPECT_STREQ(entry.help.Text(), rows[i].help);
            ASSERT_NE(entry.clsid, nullptr);
            // Compares the GUIDs themselves, not their addresses.
            EXPECT_EQ(*entry.clsid, *rows[i].clsid);
            EXPECT_STREQ(entry.progId, rows[i].progId);
        } else {
            EXPECT_TRUE(entry.name.IsEmpty());
            EXPECT_EQ(entry.clsid, nullptr);
        }
    }
    // Each call hands out a copy of its own.
    EXPECT_NE(CVKQ_UDP_Dtm::GetFunctionTable().get(), table.get());
}

TEST(TerminalDtm, EveryDeviceTypeTextSelectsTheOneFormat)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm();
    for (const char16_t* text : {u"", u"<FDT/>", u"anything at all"}) {
        CComBSTR deviceType(text);
        // The return value is the index of the chosen format, which is 0 even for a text that is
        // not XML.
        EXPECT_EQ(dtm->SelectDataSetFormat(deviceType.m_str), 0);
        EXPECT_EQ(dtm->GetDataSetFormatId(), kTerminalDataSetFormatId);
    }
}

// ---------------------------------------------------------------------------------------------
// Creation and the set hook
// ---------------------------------------------------------------------------------------------
TEST(TerminalDtm, ANewDtmIsCreatedWithoutATerminalAndHoldsItsStartValues)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm();
    LONG state = 0;
    EXPECT_EQ(dtm->GetState(&state), S_OK);
    EXPECT_EQ(state, DtmStateCreated);
    LCID lcid = 0;
    EXPECT_EQ(dtm->GetLanguage(&lcid), S_OK);
    EXPECT_EQ(lcid, 1033u);
    // Starts at 99 so that the expected 0 has to come from the call.
    DWORD dataSetState = 99;
    EXPECT_EQ(dtm->GetDataSetState(&dataSetState), S_OK);
    EXPECT_EQ(dataSetState, 0u);
    EXPECT_EQ(dtm->GetDataSetFormatIndex(), 0);
    // Masked, because the registered control classes are shared by the process and others may be
    // set too; only the ones the DTM needs must be there.
    EXPECT_EQ(platform::common_control_classes() & kofdt::kDtmCommonControlClasses, kofdt::kDtmCommonControlClasses);

    platform::unique_variant ip;
    EXPECT_EQ(dtm->GetParameterValue(CFdtVariant(PARAM_TERMINAL_IP), ip.get()), S_OK);
    // Without a terminal the address is already a typed zero and not an empty variant, so readers
    // may use ulVal directly.
    EXPECT_EQ(ip.vt, VT_UI4);
    EXPECT_EQ(ip.ulVal, 0u);
}

// Fails if the scan-started event follows anything but a VT_BOOL TRUE, or if a value that is no
// module list is taken for one. (The rebuild itself: channel_set_test.cpp.)
TEST(TerminalDtm, TheSetHookSignalsOnlyATrueScanFlagAndRefusesAForeignModuleList)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm();
    struct row {
        VARTYPE vt;
        LONG value;
        bool signals;
    };
    // The middle row is non-zero but of the wrong type, so a hook that tested only the value would
    // fail on it. The signalling row comes last, so an event that stays set cannot reach a row
    // that expects none. -1 is VARIANT_TRUE.
    const row rows[] = {{VT_BOOL, 0, false}, {VT_I4, 1, false}, {VT_BOOL, -1, true}};
    for (const row& r : rows) {
        platform::unique_variant value;
        value.vt = r.vt;
        // The type decides which union member is filled; a VT_BOOL is only 16 bits wide.
        if (r.vt == VT_BOOL)
            value.boolVal = static_cast<VARIANT_BOOL>(r.value);
        else
            value.lVal = r.value;
        dtm->SetParameterValue(CFdtVariant(PARAM_CHANNEL_SCAN_ACTIVE), value);
        // A timeout of 0 asks for the event's present state without waiting.
        EXPECT_EQ(WaitForSingleObject(dtm->GetScanStartedEvent(), 0) == WAIT_OBJECT_0, r.signals) << r.vt << " " << r.value;
    }

    platform::unique_variant notAList;
    notAList.vt = VT_UNKNOWN;
    // The null pointer lets the variant be cleared at the end of the test without releasing
    // anything.
    notAList.punkVal = nullptr;
    EXPECT_TRUE(FAILED(dtm->SetParameterValue(CFdtVariant(PARAM_MODULE_DATA), notAList)));
    // Called directly, the rebuild must name the bad argument; the path through the hook above
    // only has to fail in some way.
    EXPECT_EQ(dtm->RebuildChannels(notAList), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Information document and device type
// ---------------------------------------------------------------------------------------------
TEST(TerminalDtm, TheInformationDocumentIsRefusedBeforeTheEnvironment)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm_in_state(DtmStateLoaded);
    BSTR information = nullptr;
    // S_FALSE is a success code, so a caller that only tests with FAILED would go on with a null
    // document.
    EXPECT_EQ(dtm->GetInformation(&information), S_FALSE);
    EXPECT_EQ(information, nullptr);
    // The state is still too early here, yet the answer is E_INVALIDARG and not S_FALSE: the
    // pointer is checked before the state.
    EXPECT_EQ(dtm->GetInformation(nullptr), E_INVALIDARG);
}

TEST(TerminalDtm, AnFdt12FrameGetsTemplate2010WithTheLanguagesOfTheTranslation)
{
    // The language list below depends on this folder, so the test names the fixture that holds the
    // full translation.
    registry_scope registry(vkq::test::fixture_path("translation/full"));
    DtmPtr dtm = make_dtm_in_state(DtmStateEnvironmentSet);
    platform::unique_bstr information;
    ASSERT_EQ(dtm->GetInformation(information.put()), S_OK);
    CComPtr<IXMLDOMDocument2> document = load(*dtm, information.get());
    ASSERT_TRUE(document);
    EXPECT_EQ(select_texts(document, u"FDT/DtmInfo/FDTVersion/@minor"), std::vector<std::string>{"2"});
    // An absent release attribute tells this template from the one an FDT 1.2.1 frame gets, where
    // it is 1.
    EXPECT_TRUE(select_texts(document, u"FDT/DtmInfo/FDTVersion/@release").empty());
    EXPECT_EQ(select_texts(document, u"FDT/DtmInfo/fdt:VersionInformation/@vendor"),
              std::vector<std::string>{"Tavro AG & Co. KG"});
    EXPECT_EQ(select_texts(document, u"//fdt:DtmDeviceType/@nodeId"), std::vector<std::string>{"ID_0"});
    // The vector comparison fixes the order of the languages as well as their number.
    EXPECT_EQ(select_texts(document, u"//fdt:DtmDeviceType/fdt:SupportedLanguages/fdt:LanguageId/@languageId"),
              (std::vector<std::string>{"1033", "7", "1036"}));
    // Data-set ids and schema paths belong to the other template and must not appear for this
    // frame.
    EXPECT_TRUE(select_texts(document, u"//fdt:DataSetFormats/fdt:Current/@dataSetID").empty());
    EXPECT_TRUE(select_texts(document, u"//DtmSchemaPaths").empty());
}

// Covers the accepted GUID form, the braced form, a missing document and a state that is too
// early.
TEST(TerminalDtm, TheNodeIdOfADeviceTypeNeedsAGuidWithoutBraces)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm_in_state(DtmStateEnvironmentSet);
    CComBSTR deviceType(u"<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><fdt:DtmDeviceType nodeId=\"ID_0\"/></FDT>");
    platform::unique_bstr nodeId;
    CComBSTR plain(u"13F7C30B-143D-4877-9C27-A1DA397716E8");
    EXPECT_EQ(dtm->GetDeviceTypeNodeId(deviceType.m_str, plain.m_str, nodeId.put()), S_OK);
    EXPECT_EQ(narrow(nodeId.get()), "ID_0");
    CComBSTR braced(u"{13F7C30B-143D-4877-9C27-A1DA397716E8}");
    EXPECT_EQ(dtm->GetDeviceTypeNodeId(deviceType.m_str, braced.m_str, nodeId.put()), E_INVALIDARG);
    EXPECT_EQ(dtm->GetDeviceTypeNodeId(nullptr, plain.m_str, nodeId.put()), E_INVALIDARG);

    // The arguments are the ones that succeeded above, so only the state can cause the refusal.
    dtm->SetState(DtmStateLoaded);
    EXPECT_EQ(dtm->GetDeviceTypeNodeId(deviceType.m_str, plain.m_str, nodeId.put()), S_FALSE);
}

// Fails if the frame's name reaches a selection text: a quote or "||" in it would change what is
// selected.
TEST(TerminalDtm, TheDeviceTypeIsSelectedByItsVersionNameComparedAsText)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm_in_state(DtmStateEnvironmentSet);
    struct row {
        const char16_t* name;
        bool selected;
    };
    // Only the exact name selects. The name with a quote and a space behind it shows that nothing
    // is trimmed, and the two with a quote expression or "||" that such characters are plain text.
    const row rows[] = {
        {u"Tavro VKQ-Terminal", true},
        {u"Other terminal", false},
        {u"VKQ-Terminal DTM", false},  // the DTM's own name, not a device type's
        {u"x\" or \"1\"=\"1", false},
        {u"x||Tavro VKQ-Terminal", false},
        {u"Tavro VKQ-Terminal\" ", false},
    };
    for (const row& r : rows) {
        // The element is loaded without a name, which is added later through the DOM. Names with
        // quotes, put straight into this text, would break the XML before the selection was
        // reached.
        CComBSTR text(u"<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><fdt:DtmDeviceType><fdt:VersionInformation/>"
                      u"</fdt:DtmDeviceType></FDT>");
        CComPtr<IXMLDOMDocument2> document = load(*dtm, text.m_str);
        ASSERT_TRUE(document);
        CComPtr<IXMLDOMNode> deviceType;
        CComBSTR path(u"FDT/fdt:DtmDeviceType");
        // A search without a match answers S_FALSE, so S_OK also proves that the node was found.
        ASSERT_EQ(document->selectSingleNode(path.m_str, &deviceType), S_OK);
        CComPtr<IXMLDOMNode> version;
        CComBSTR versionPath(u"fdt:VersionInformation");
        ASSERT_EQ(deviceType->selectSingleNode(versionPath.m_str, &version), S_OK);
        // setAttribute belongs to the element interface, which the plain node from the search has
        // to be asked for.
        CComQIPtr<IXMLDOMElement> element(version);
        ASSERT_TRUE(element);
        CComVariant name(r.name);
        CComBSTR attribute(u"name");
        ASSERT_EQ(element->setAttribute(attribute.m_str, name), S_OK);
        EXPECT_EQ(dtm->SelectDeviceType(deviceType), r.selected) << platform::to_utf8(r.name);
    }
    // No node is answered with false and not with a crash.
    EXPECT_FALSE(dtm->SelectDeviceType(nullptr));
}

// Fails if the value is escaped twice in the written document.
TEST(TerminalDtm, ADisplayElementCarriesTheValueEscapedOnceWhenWritten)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm_in_state(DtmStateEnvironmentSet);
    CComBSTR text(u"<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><Variable/></FDT>");
    CComPtr<IXMLDOMDocument2> document = load(*dtm, text.m_str);
    ASSERT_TRUE(document);
    CComPtr<IXMLDOMNode> parent;
    CComBSTR path(u"FDT/Variable");
    ASSERT_EQ(document->selectSingleNode(path.m_str, &parent), S_OK);
    ParInfo record;
    record.value.vt = VT_BSTR;
    record.value.bstrVal = SysAllocString(u"a&b");
    ASSERT_EQ(dtm->WriteDisplayXml(document, parent, record), S_OK);
    // The value is stored as it is; the written document escapes it once.
    EXPECT_EQ(select_texts(document, u"FDT/Variable/fdt:Display/@string"), std::vector<std::string>{"a&b"});
    platform::unique_bstr xml;
    ASSERT_EQ(document->get_xml(xml.put()), S_OK);
    // An ampersand escaped twice would be written as a&amp;amp;b, which does not contain the text
    // searched for.
    EXPECT_NE(narrow(xml.get()).find("string=\"a&amp;b\""), std::string::npos) << narrow(xml.get());
    EXPECT_EQ(dtm->WriteDisplayXml(nullptr, parent, record), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Data set and resources
// ---------------------------------------------------------------------------------------------
TEST(TerminalDtm, PreparingTheDataSetNeedsADeviceTypeAndCopiesTheTopListsIntoTheWorkingCopy)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm_in_state(DtmStateEnvironmentSet);
    // The state alone is not enough: it was set directly, so no device type has been stored yet.
    EXPECT_EQ(dtm->PrepareDataSet(false), E_UNEXPECTED);

    VARIANT_BOOL ok = VARIANT_FALSE;
    CFdtVariant top(u"A");
    // The list is made before the preparation because only lists that exist by then are copied.
    // The three empty variants leave the optional arguments unset.
    ASSERT_EQ(dtm->CreateList(top, CFdtVariant(), CFdtVariant(), CFdtVariant(), &ok), S_OK);
    CComBSTR deviceType(u"<fdt:DtmDeviceType xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><fdt:VersionInformation "
                        u"name=\"Tavro VKQ-Terminal\"/></fdt:DtmDeviceType>");
    // The root here is the device type element itself, without the FDT element around it that the
    // other tests use, and its name is the one that SelectDeviceType accepts.
    dtm->SetDeviceTypeXml(deviceType.m_str);
    ASSERT_EQ(dtm->PrepareDataSet(false), S_OK);

    platform::unique_variant copies;
    ASSERT_EQ(dtm->GetDerivedListNames(CFdtVariant(kWorkingCopyListName), copies.get(), &ok), S_OK);
    ULONG count = 0;
    LONG lower = 0;
    ASSERT_EQ(GetVariantArrayBounds(&count, &lower, copies), S_OK);
    // One top list gives one copy. The lower bound from the call above then serves as the index of
    // that single element.
    ASSERT_EQ(count, 1u);
    platform::unique_variant name;
    ASSERT_EQ(SafeArrayGetElement(copies.parray, &lower, name.get()), S_OK);
    // The name of the copy is the name of the list with a suffix: A becomes A_COPY.
    EXPECT_EQ(narrow(name.bstrVal), "A_COPY");
    // The preparation also selects the data-set format, which this test does not do itself.
    EXPECT_EQ(dtm->GetDataSetFormatId(), kTerminalDataSetFormatId);
}

// An id of 0 and a default-made text count as bad arguments, while a well-formed id without a
// string behind it is a plain failure. A text is handed back as it is, converted to UTF-16.
TEST(TerminalDtm, ResourceStringsAreTaggedIdsOrTexts)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm();
    platform::unique_bstr text;
    EXPECT_EQ(dtm->GetResourceString(kofdt::ResourceText::FromId(0), text.put()), E_INVALIDARG);
    EXPECT_EQ(dtm->GetResourceString(kofdt::ResourceText(), text.put()), E_INVALIDARG);
    EXPECT_EQ(dtm->GetResourceString(kofdt::ResourceText::FromId(4321), text.put()), E_FAIL);
    EXPECT_EQ(dtm->GetResourceString(kofdt::ResourceText::FromText("Gr\u00FC\u00DFe"), text.put()), S_OK);
    EXPECT_EQ(narrow(text.get()), "Gr\u00FC\u00DFe");
    EXPECT_EQ(dtm->GetResourceString(kofdt::ResourceText::FromText("x"), nullptr), E_INVALIDARG);
}

// Fails if a long report overruns its buffer or a cut splits a character.
TEST(TerminalDtm, TracesAreCutToTheirBufferOnACharacterBoundary)
{
    const std::string longText(5000, 'a');
    // One byte of the buffer is kept for the terminator.
    EXPECT_EQ(kofdt::CutTraceText(longText).size(), kofdt::kTraceBufferBytes - 1);
    // The limit falls inside a character: the text has two bytes less than the buffer, and each
    // accented letter takes two bytes in UTF-8. One more byte would fit, but it would be half a
    // letter, so the cut goes back to the end of the plain text.
    std::string accented(kofdt::kTraceBufferBytes - 2, 'a');
    accented += "\u00E4\u00E4";
    const std::string cut = kofdt::CutTraceText(accented);
    EXPECT_EQ(cut.size(), kofdt::kTraceBufferBytes - 2);
    EXPECT_EQ(kofdt::CutTraceText("short"), "short");

    registry_scope registry;
    DtmPtr dtm = make_dtm();
    // Counted first, because creating the DTM may itself have left traces in the queue.
    const size_t before = dtm->ThreadManager().PendingTraces().size();
    // The percent sign is in the argument and not in the format. It must arrive unchanged, which
    // shows that the finished text is not formatted a second time.
    dtm->Trace("%s", "100% plain");
    dtm->Trace("");
    const auto traces = dtm->ThreadManager().PendingTraces();
    // Two calls add one trace: an empty text is not queued.
    ASSERT_EQ(traces.size(), before + 1);
    EXPECT_EQ(traces.back(), u"100% plain");
}

// Fails if the online event does not follow the states that mean communication is set or online.
TEST(TerminalDtm, TheOnlineEventIsSetInStatesNineAndTwelveOnly)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm();
    struct row {
        LONG state;
        bool set;
    };
    // The order matters because one DTM passes through all rows: each state that sets the event is
    // followed by one that must clear it again.
    const row rows[] = {{DtmStateConfigured, false}, {DtmStateCommunicationSet, true}, {DtmStateGoingOnline, false},
                        {DtmStateOnline, true},      {DtmStateGoingOffline, false}};
    for (const row& r : rows) {
        dtm->SetState(r.state);
        // Asks for the present state of the event with a timeout of 0.
        EXPECT_EQ(WaitForSingleObject(dtm->GetOnlineEvent(), 0) == WAIT_OBJECT_0, r.set) << r.state;
    }
}

TEST(TerminalDtm, AnFdt121FrameGetsTemplate2011WithItsDataSetFormat)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm_in_state(DtmStateEnvironmentSet);
    // Set before the document is requested, since GetInformation picks its template by this flag.
    dtm->SetFdt121(true);
    platform::unique_bstr information;
    ASSERT_EQ(dtm->GetInformation(information.put()), S_OK);
    CComPtr<IXMLDOMDocument2> document = load(*dtm, information.get());
    ASSERT_TRUE(document);
    EXPECT_EQ(select_texts(document, u"FDT/DtmInfo/FDTVersion/@release"), std::vector<std::string>{"1"});
    // The id has no braces, the same form that GetDeviceTypeNodeId accepts.
    EXPECT_EQ(select_texts(document, u"//fdt:DtmDeviceType/@dtmDevTypeID"),
              std::vector<std::string>{"13F7C30B-143D-4877-9C27-A1DA397716E8"});
    EXPECT_EQ(select_texts(document, u"//fdt:DataSetFormats/fdt:Current/@dataSetID"),
              std::vector<std::string>{"BBFD660F-40F4-43CB-8560-E387694A6FCA"});
    // No schema folder beside the program: no schema paths.
    EXPECT_TRUE(select_texts(document, u"FDT/DtmInfo/DtmSchemaPaths").empty());

    // With a folder, one path per bus category in front of the device types.
    ASSERT_EQ(kofdt::InsertDtmSchemaPaths(document, u"C:\\dtm\\FDT XML Schemas"), S_OK);
    EXPECT_EQ(select_texts(document, u"FDT/DtmInfo/DtmSchemaPaths/DtmSchemaPath/@fdt:busCategory"),
              std::vector<std::string>{"036D1498-387B-11D4-86E1-00E0987270B9"});
    // The path is the given folder, a backslash and the bus category without braces.
    EXPECT_EQ(select_texts(document, u"FDT/DtmInfo/DtmSchemaPaths/DtmSchemaPath/@fdt:path"),
              std::vector<std::string>{"C:\\dtm\\FDT XML Schemas\\036D1498-387B-11D4-86E1-00E0987270B9"});
}

// Fails if the document the frame stand-in hands to InitNew does not name one of the DTM's device
// types as InitNew reads it.
TEST(TerminalDtm, TheStandInsInitNewDocumentNamesTheInformationsDeviceType)
{
    registry_scope registry;
    DtmPtr dtm = make_dtm_in_state(DtmStateEnvironmentSet);
    platform::unique_bstr information;
    ASSERT_EQ(dtm->GetInformation(information.put()), S_OK);
    platform::unique_bstr deviceType;
    ASSERT_EQ(vkq::frame::DeviceTypeDocument(information.get(), deviceType.put()), S_OK);
    CComPtr<IXMLDOMDocument2> document = load(*dtm, deviceType.get());
    ASSERT_TRUE(document);
    CComPtr<IXMLDOMNode> node;
    CComBSTR path(u"FDT/fdt:DtmDeviceType");
    ASSERT_EQ(document->selectSingleNode(path.m_str, &node), S_OK);
    EXPECT_TRUE(dtm->SelectDeviceType(node));
}
