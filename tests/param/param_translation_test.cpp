// Translated parameter texts and enumerations: names, descriptions, enumeration labels and choices
// follow the selected language of the DTM's translation (the translation fixtures and small inline
// documents), texts the translation lacks stay, the enumeration description XML is escaped, texts
// stay wide, the handler's enumeration list after a relation, and a channel's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param/handler/koParamHandlerBodies.h"  // the handlers of this test's own owners are compiled here
#include "param/koParamTranslation.h"
#include "runtime/koFdtTranslation.h"
#include "platform/atlcom.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using platform::unique_variant;

constexpr ULONG kDevice = 1;    // named by the fixture's ParameterList
constexpr ULONG kMode = 5;      // named by the fixture's EnumerationList
constexpr ULONG kRange = 6;     // a range parameter listed under EnumerationList inline
constexpr ULONG kBits = 7;      // a bit enumeration

// The owners' translation names: a key of the tests' own, the fixtures' main file.
constexpr char16_t kTestTranslationFilesKey[] = u"SOFTWARE\\VKQ Tests\\Translation";
constexpr char16_t kTestTranslationMainFile[] = u"VKQ_UDP_Translation.xml";

// A device DTM's parts as far as the translation of its parameters needs them.
class CTestDtm : public CComObjectRootEx<CComMultiThreadModel>,
                 public CkoFDT_ParameterHandlerImpl<CTestDtm>,
                 public CkoFDT_DtmTranslationImpl<CTestDtm>,
                 public CkoFDT_DtmTranslationEventImpl<CTestDtm> {
public:
    using interfaces =
        platform::interface_table<CTestDtm, platform::entry<IkoFdtParameterHandler4>,
                                  platform::entry<IkoFdtParameterInfo>, platform::entry<IkoFdtTranslation>,
                                  platform::entry<IkoFdtDtmTranslation>, platform::entry<IkoFdtTranslationEvent>>;

    HRESULT FinalConstruct()
    {
        static const char* const mode[] = {"1;Auto", "0;Manual", "2;", ""};
        static const char* const bits[] = {"1;Low", "2;High", ""};
        CParamCollection fresh;
        AddStringParameter(&fresh, 0, kDevice, -1, "Tag", 0, VT_BSTR, "", "", "", "T");
        AddEnumerationParameter(&fresh, 0, kMode, "", "Operating mode", 0, VT_UI4, PCK_ENUMERATION, mode, 0, 0);
        AddNumericParameter(&fresh, 0, kRange, -1, "Range", 0, VT_UI4, 0, 10, 0, 0);
        AddEnumerationParameter(&fresh, 0, kBits, "", "Bits", 0, VT_UI4, PCK_BIT_ENUMERATION, bits, 0, 0);
        SwapParamCollection(fresh);
        return S_OK;
    }

    HRESULT GetLanguage(LCID* lcid)
    {
        *lcid = m_lcid;
        return S_OK;
    }
    LCID GetDefaultLcid() { return 1033; }
    LPCOLESTR GetTranslationFilesKey() { return kTestTranslationFilesKey; }
    LPCOLESTR GetTranslationMainFile() { return kTestTranslationMainFile; }
    template <typename... A>
    void Trace(const char* format, const A&... args)
    {
        m_traces.push_back(FormatStdString(format, args...));
    }
    HRESULT GetParseError(IXMLDOMDocument2*, BSTR* text)
    {
        *text = nullptr;
        return S_OK;
    }

    LCID m_lcid = 0x409;
    std::vector<std::string> m_traces;
};

// A translation without parameters.
class CTranslationOnly : public CComObjectRootEx<CComMultiThreadModel>,
                         public CkoFDT_DtmTranslationImpl<CTranslationOnly> {
public:
    using interfaces = platform::interface_table<CTranslationOnly, platform::entry<IkoFdtTranslation>,
                                                 platform::entry<IkoFdtDtmTranslation>>;
    HRESULT GetLanguage(LCID* lcid)
    {
        *lcid = 0x409;
        return S_OK;
    }
    LCID GetDefaultLcid() { return 1033; }
    LPCOLESTR GetTranslationFilesKey() { return kTestTranslationFilesKey; }
    LPCOLESTR GetTranslationMainFile() { return kTestTranslationMainFile; }
    template <typename... A>
    void Trace(const char*, const A&...)
    {
    }
    HRESULT GetParseError(IXMLDOMDocument2*, BSTR* text)
    {
        *text = nullptr;
        return S_OK;
    }
};

// A HART channel's parameters: the handler alone.
class CTestChannel : public CComObjectRootEx<CComMultiThreadModel>, public CkoFDT_ParameterHandlerImpl<CTestChannel> {
public:
    using interfaces = platform::interface_table<CTestChannel, platform::entry<IkoFdtParameterHandler4>,
                                                 platform::entry<IkoFdtParameterInfo>>;
    HRESULT FinalConstruct()
    {
        CParamCollection fresh;
        AddStringParameter(&fresh, 0, 1001, -1, "Channel Tag", 0, VT_BSTR, "", "", "", "C");
        AddNumericParameter(&fresh, 0, 1002, -1, "Module", 0, VT_UI1, 0, 0, 0, 0);
        SwapParamCollection(fresh);
        return S_OK;
    }
};

template <typename T>
CComPtr<CComObject<T>> make()
{
    CComObject<T>* raw = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&raw), S_OK);
    return CComPtr<CComObject<T>>(raw);
}

unique_variant ui4(ULONG v)
{
    unique_variant x;
    x.vt = VT_UI4;
    x.ulVal = v;
    return x;
}

std::u16string field_text(IkoFdtParameterInfo* info, ULONG id, DWORD bit)
{
    unique_variant out;
    EXPECT_EQ(info->GetParameterAttribute(ui4(id), ui4(bit), out.get()), S_OK);
    return out.vt == VT_BSTR ? std::u16string(platform::bstr_view(out.bstrVal)) : u"<not a text>";
}
std::vector<std::u16string> choices(IkoFdtParameterInfo* info, ULONG id)
{
    unique_variant list;
    EXPECT_EQ(info->GetParameterAttribute(ui4(id), ui4(PIF_ENUMERATION), list.get()), S_OK);
    EXPECT_EQ(list.vt, VT_ARRAY | VT_BSTR);
    std::vector<std::u16string> out;
    ULONG count = 0;
    GetEnumEntryCount(list, &count);
    for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
        BSTR entry = nullptr;
        SafeArrayGetElement(list.parray, &i, &entry);
        out.emplace_back(platform::bstr_view(entry));
        SysFreeString(entry);
    }
    return out;
}

// The registry names a translation folder for the scope.
class scoped_translation_folder {
public:
    explicit scoped_translation_folder(const std::string& folder)
    {
        platform::registry_reset_for_test("");
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestTranslationFilesKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        const std::u16string value = platform::to_utf16(folder);
        EXPECT_EQ(RegSetValueExW(key, kTranslationPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ~scoped_translation_folder() { platform::registry_reset_for_test(""); }
};

// The DTM with an inline translation document in place (no event raised yet).
CComPtr<CComObject<CTestDtm>> dtm_with(const char16_t* xml)
{
    auto dtm = make<CTestDtm>();
    CComBSTR text(xml);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(dtm->LoadTranslationXml(text.m_str, &ok), S_OK);
    return dtm;
}

constexpr char16_t kInline[] =
    u"<localization><general><languages><language lcid=\"1033\" code=\"en-us\"/>"
    u"<language lcid=\"7\" code=\"de\"/></languages></general><DTM>"
    u"<ParameterList><Parameter parId=\"99\"><Name><locale code=\"en-us\">Ghost</locale></Name></Parameter>"
    u"</ParameterList><EnumerationList>"
    u"<Enumeration id=\"5\"><Description><locale code=\"en-us\">a &lt; b &amp; c</locale></Description>"
    u"<EnumerationEntry id=\"1\"><Label><locale code=\"en-us\">On</locale></Label>"
    u"<Description><locale code=\"en-us\">runs &lt;always&gt;</locale></Description>"
    u"<locale code=\"en-us\">Entry on</locale><locale code=\"de\">Eintrag an</locale></EnumerationEntry>"
    u"<EnumerationEntry id=\"0\"><Label><locale code=\"de\">Aus</locale></Label></EnumerationEntry>"
    u"</Enumeration>"
    u"<Enumeration id=\"6\"><Label><locale code=\"en-us\">Not an enumeration</locale></Label></Enumeration>"
    u"<Enumeration id=\"7\"><EnumerationEntry id=\"2\"><Label><locale code=\"en-us\">Upper"
    u"</locale></Label></EnumerationEntry></Enumeration>"
    u"</EnumerationList></DTM></localization>";

// ---------------------------------------------------------------------------------------------
// With the translation fixture, through loading and a language change
// ---------------------------------------------------------------------------------------------

TEST(ParameterTranslation, TextsFollowTheLanguageOfTheFixture)
{
    scoped_translation_folder folder(vkq::test::fixture_path("translation/full"));
    auto dtm = make<CTestDtm>();
    IkoFdtParameterInfo* info = dtm;
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm->LoadTranslation(&ok), S_OK);  // selects English and raises the event
    ASSERT_EQ(ok, VARIANT_TRUE);

    EXPECT_EQ(field_text(info, kDevice, PIF_NAME), u"Device address");
    EXPECT_EQ(field_text(info, kDevice, PIF_DESCRIPTION), u"Address of the terminal");
    EXPECT_EQ(field_text(info, kMode, PIF_NAME), u"Mode");
    EXPECT_EQ(choices(info, kMode), (std::vector<std::u16string>{u"1;Automatic", u"0;Manual", u"2;EnumValue = 2"}));
    // No description is translated: the Description element stays empty.
    EXPECT_EQ(field_text(info, kMode, PIF_DESCRIPTION),
              u"<Enumeration id=\"5\"><Description id=\"5\"></Description><EnumerationEntries>"
              u"</EnumerationEntries></Enumeration>");

    // German: what has a "de" locale changes, the rest keeps the English text it has now.
    ASSERT_EQ(dtm->ChangeLanguage(0x407, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    ASSERT_EQ(dtm->OnTranslationChanged(0x407), S_OK);
    EXPECT_EQ(field_text(info, kDevice, PIF_NAME), u"Ger\u00e4teadresse");
    EXPECT_EQ(field_text(info, kDevice, PIF_DESCRIPTION), u"Address of the terminal");
    EXPECT_EQ(field_text(info, kMode, PIF_NAME), u"Mode");
    EXPECT_EQ(choices(info, kMode),
              (std::vector<std::u16string>{u"1;Automatisch", u"0;Manual", u"2;EnumValue = 2"}));
    // Values are not touched.
    unique_variant value;
    ASSERT_EQ(static_cast<IkoFdtParameterHandler4*>(dtm)->GetParameterValue(ui4(kDevice), value.get()), S_OK);
    EXPECT_EQ(std::u16string(platform::bstr_view(value.bstrVal)), u"T");
}

// ---------------------------------------------------------------------------------------------
// Inline documents
// ---------------------------------------------------------------------------------------------

TEST(ParameterTranslation, EnumerationDescriptionsAreEscapedAndOnlyEnumerationsChange)
{
    auto dtm = dtm_with(kInline);
    IkoFdtParameterInfo* info = dtm;
    ASSERT_EQ(dtm->TranslateParameterTexts(), S_OK);
    ASSERT_EQ(dtm->TranslateEnumerations(), S_OK);

    // The Parameter element of an undefined id changes nothing; Tag keeps its name.
    EXPECT_EQ(field_text(info, kDevice, PIF_NAME), u"Tag");
    // No label translated: the name stays.
    EXPECT_EQ(field_text(info, kMode, PIF_NAME), u"Operating mode");
    EXPECT_EQ(choices(info, kMode), (std::vector<std::u16string>{u"1;On", u"0;Manual", u"2;EnumValue = 2"}));
    const std::u16string description = field_text(info, kMode, PIF_DESCRIPTION);
    EXPECT_EQ(description, u"<Enumeration id=\"5\"><Description id=\"5\">a &lt; b &amp; c</Description>"
                           u"<EnumerationEntries><Description id=\"1\">runs &lt;always&gt;</Description>"
                           u"</EnumerationEntries></Enumeration>");
    // It is well-formed XML that gives the texts back.
    CComPtr<IXMLDOMDocument2> parsed;
    VARIANT_BOOL created = VARIANT_FALSE;
    CComBSTR xml(description.c_str());
    ASSERT_EQ(LoadXmlString(xml.m_str, &parsed, &created), S_OK);
    CComBSTR path(u"Enumeration/Description");
    CComBSTR text;
    ASSERT_EQ(SelectNodeText(parsed, path.m_str, &text.m_str), S_OK);
    EXPECT_EQ(text.view(), u"a < b & c");

    // A range parameter listed under EnumerationList is left alone.
    EXPECT_EQ(field_text(info, kRange, PIF_NAME), u"Range");
    EXPECT_NE(field_text(info, kRange, PIF_DESCRIPTION).rfind(u"<Enumeration", 0), 0u);
    // A bit enumeration is translated too.
    EXPECT_EQ(choices(info, kBits), (std::vector<std::u16string>{u"1;Low", u"2;Upper"}));
}

// Choice texts go from the list to the record without a narrow text in between: a text the
// narrow code page cannot carry (an unpaired surrogate) comes back unchanged.
TEST(ParameterTranslation, ChoiceTextsStayWide)
{
    auto dtm = dtm_with(kInline);
    IkoFdtParameterInfo* info = dtm;
    const std::u16string odd = u"3;\xD800 half \u65e5\u672c";
    unique_variant list;
    list.vt = VT_ARRAY | VT_BSTR;
    list.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    BSTR first = SysAllocString(u"1;x");
    BSTR second = SysAllocStringLen(odd.data(), static_cast<UINT>(odd.size()));
    LONG i = 0;
    SafeArrayPutElement(list.parray, &i, first);
    i = 1;
    SafeArrayPutElement(list.parray, &i, second);
    SysFreeString(first);
    SysFreeString(second);
    ASSERT_EQ(info->SetParameterAttribute(ui4(kMode), ui4(PIF_ENUMERATION), list), S_OK);

    ASSERT_EQ(dtm->TranslateEnumerations(), S_OK);
    EXPECT_EQ(choices(info, kMode), (std::vector<std::u16string>{u"1;On", odd}));
    ASSERT_EQ(dtm->GetTranslatedEnumList(kMode), S_OK);
    EXPECT_EQ(choices(info, kMode)[1], odd);
}

TEST(ParameterTranslation, WithoutADocumentOrInterfaces)
{
    auto dtm = make<CTestDtm>();
    EXPECT_EQ(dtm->TranslateParameterTexts(), E_POINTER);
    EXPECT_EQ(dtm->TranslateEnumerations(), E_POINTER);
    EXPECT_EQ(dtm->OnTranslationChanged(7), S_OK);
    EXPECT_EQ(field_text(dtm, kDevice, PIF_NAME), u"Tag");
    // An object with parameters but no translation, and one with a translation but no parameters.
    auto channel = make<CTestChannel>();
    EXPECT_EQ(kofdt::TranslateEnumerations(channel->GetControllingUnknown()), E_POINTER);
    EXPECT_EQ(kofdt::TranslateParameterTexts(channel->GetControllingUnknown()), E_POINTER);
    auto texts = make<CTranslationOnly>();
    CComBSTR xml(kInline);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(texts->LoadTranslationXml(xml.m_str, &ok), S_OK);
    EXPECT_EQ(kofdt::TranslateEnumerations(texts->GetControllingUnknown()), S_FALSE);
    EXPECT_EQ(kofdt::TranslateParameterTexts(texts->GetControllingUnknown()), S_FALSE);
    EXPECT_EQ(kofdt::TranslateParameterTexts(nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// The handler's list after a relation, and a channel
// ---------------------------------------------------------------------------------------------

TEST(ParameterTranslation, HandlerTranslatesAReplacedListFromTheEntriesOwnLocales)
{
    auto dtm = dtm_with(kInline);
    IkoFdtParameterInfo* info = dtm;
    ASSERT_EQ(dtm->GetTranslatedEnumList(kMode), S_OK);
    EXPECT_EQ(choices(info, kMode), (std::vector<std::u16string>{u"1;Entry on", u"0;Manual", u"2;"}));
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm->ChangeLanguage(7, &ok), S_OK);
    ASSERT_EQ(dtm->GetTranslatedEnumList(kMode), S_OK);
    EXPECT_EQ(choices(info, kMode)[0], u"1;Eintrag an");
    // Not enumerated: nothing written; not defined: the read's failure.
    EXPECT_EQ(dtm->GetTranslatedEnumList(kRange), S_OK);
    EXPECT_EQ(dtm->GetTranslatedEnumList(4242), E_INVALIDARG);
    // Without a translation on the object nothing happens.
    auto channel = make<CTestChannel>();
    EXPECT_EQ(channel->GetTranslatedEnumList(1001), S_OK);
}

TEST(ParameterTranslation, ChannelTextsComeFromTheParentsTranslation)
{
    auto dtm = dtm_with(
        u"<localization><general><languages><language lcid=\"1033\" code=\"en-us\"/></languages></general>"
        u"<ChannelList><Channel><ParameterList><Parameter parId=\"1001\"><Name><locale code=\"en-us\">Tag of "
        u"the channel</locale></Name><Description><locale code=\"en-us\">Long tag</locale></Description>"
        u"</Parameter></ParameterList></Channel></ChannelList></localization>");
    auto channel = make<CTestChannel>();
    IkoFdtParameterInfo* info = channel;
    ASSERT_EQ(kofdt::TranslateChannelParameterTexts(dtm->GetControllingUnknown(), info), S_OK);
    EXPECT_EQ(field_text(info, 1001, PIF_NAME), u"Tag of the channel");
    EXPECT_EQ(field_text(info, 1001, PIF_DESCRIPTION), u"Long tag");
    EXPECT_EQ(field_text(info, 1002, PIF_NAME), u"Module");
    // No parent: nothing done.
    EXPECT_EQ(kofdt::TranslateChannelParameterTexts(nullptr, info), S_OK);
}

}  // namespace
