// Translation files and language, text lookups, toolkit and user messages, supported languages
// and the About document.
#include "translation_test_support.h"

#include "platform/resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace translation_test;

namespace {

// The test DTM with the translation of the "full" fixture folder loaded through the registry.
class LoadedTranslation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the DTM exists, so that TearDown can ask for the same number after the
        // release. A document or node reference kept by mistake shows up as a difference.
        m_domObjects = platform::xml_live_object_count();
        m_dtm = make_dtm();
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(m_dtm->LoadTranslation(&ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
    }
    void TearDown() override
    {
        // The translation document and every node a lookup touched go with the DTM.
        m_dtm.Release();
        EXPECT_EQ(platform::xml_live_object_count(), m_domObjects);
    }
    // A plain cast to the interface base takes no reference, so the pointer is good only while
    // m_dtm holds the DTM.
    IkoFdtTranslation* translation() { return static_cast<IkoFdtTranslation*>(m_dtm.p); }
    // Only the flag is checked, because SetLanguage returns S_FALSE for a selected language as
    // well. The ASSERT leaves just this helper on failure; the calling test goes on.
    void select(LCID lcid)
    {
        VARIANT_BOOL ok = VARIANT_FALSE;
        m_dtm->SetLanguage(lcid, &ok);
        ASSERT_EQ(ok, VARIANT_TRUE) << lcid;
    }

    // Members are constructed before SetUp runs, so the registry value is in place when SetUp
    // calls LoadTranslation.
    scoped_translation_path m_path{fixture("full").string()};
    LONG m_domObjects = 0;
    CComPtr<CComObject<CTestDtm>> m_dtm;
};

// Loads an inline translation document into a fresh test DTM.
CComPtr<CComObject<CTestDtm>> dtm_with(const char16_t* xml)
{
    CComPtr<CComObject<CTestDtm>> dtm = make_dtm();
    CComBSTR text(xml);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // EXPECT instead of ASSERT: a gtest ASSERT returns without a value, which does not compile in
    // a function that returns a pointer.
    EXPECT_EQ(dtm->LoadTranslationXml(text.m_str, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    return dtm;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Folder
// ---------------------------------------------------------------------------------------------
TEST(TranslationFolder, RegistryValueIsUsedAsGivenWithATrailingBackslash)
{
    struct row {
        const char* value;
        const char* folder;
    };
    // Only the first value gains a backslash. The third ends in a forward slash, which counts as a
    // trailing separator too, so nothing is added to it.
    const row rows[] = {
        {"D:\\texts", "D:\\texts\\"},
        {"D:\\texts\\", "D:\\texts\\"},
        {"/opt/vkq/texts/", "/opt/vkq/texts/"},
    };
    for (const row& r : rows) {
        scoped_translation_path path(r.value);
        CComBSTR folder;
        ASSERT_EQ(GetTranslationFolder(kTestTranslationFilesKey, &folder.m_str), S_OK);
        EXPECT_EQ(utf8(folder.m_str), r.folder) << r.value;
    }
}

TEST(TranslationFolder, WithoutAValueTheDefaultBelowTheLibrarysFolder)
{
    scratch_folder scratch;
    scoped_module_folder module(scratch.path());
    // The comparison is on the text, not on the folder it leads to, so the mixed separators and
    // the "." belong to the expected result: a module folder /tmp/x gives /tmp/x/.\htm\.
    const std::string expected = scratch.path().string() + "/.\\htm\\";
    // The first round runs without the key, the second with the key present but its value empty.
    // Both must end at the same default.
    for (const bool emptyValue : {false, true}) {
        scoped_translation_path path("");  // no key
        if (emptyValue) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestTranslationFilesKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                      &key, nullptr),
                      ERROR_SUCCESS);
            const char16_t empty[] = u"";
            RegSetValueExW(key, kTranslationPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof(empty));
            RegCloseKey(key);
        }
        CComBSTR folder;
        ASSERT_EQ(GetTranslationFolder(kTestTranslationFilesKey, &folder.m_str), S_OK);
        EXPECT_EQ(utf8(folder.m_str), expected) << (emptyValue ? "empty value" : "no key");
    }
    // A null result pointer gives E_INVALIDARG here, while many of the other calls tested below
    // answer E_POINTER.
    EXPECT_EQ(GetTranslationFolder(kTestTranslationFilesKey, nullptr), E_INVALIDARG);
}

// Fails if the folder is read from a key other than the owner's.
TEST(TranslationFolder, OnlyTheOwnersKeyIsRead)
{
    scratch_folder scratch;
    scoped_module_folder module(scratch.path());
    scoped_translation_path path("D:\\texts");
    const std::string fallback = scratch.path().string() + "/.\\htm\\";
    // The value D:\texts stands under the owner's key during both rounds, so finding it through
    // another key or a null key would be an error. The casts give the braced list a single element
    // type, which the loop needs to deduce it.
    for (LPCOLESTR key : {static_cast<LPCOLESTR>(u"SOFTWARE\\Another DTM\\Files"), static_cast<LPCOLESTR>(nullptr)}) {
        CComBSTR folder;
        ASSERT_EQ(GetTranslationFolder(key, &folder.m_str), S_OK);
        EXPECT_EQ(utf8(folder.m_str), fallback);
    }
    // The counter-check: the DTM asks with its own key and gets D:\texts\. This proves the value
    // was there all along and that the two fallbacks above did not come from a missing entry.
    CComPtr<CComObject<CTestDtm>> dtm = make_dtm();
    CComBSTR folder;
    ASSERT_EQ(dtm->GetTranslationFolder(&folder.m_str), S_OK);
    EXPECT_EQ(utf8(folder.m_str), "D:\\texts\\");
}

TEST(TranslationFolder, TheDefaultFolderIsLoaded)
{
    scratch_folder scratch;
    // The files go into "htm" below the scratch folder, because that is where the default path
    // leads once the scratch folder stands in as the module folder.
    copy_fixture_folder("full", scratch.path() / "htm");
    scoped_module_folder module(scratch.path());
    scoped_translation_path path("");
    CComPtr<CComObject<CTestDtm>> dtm = make_dtm();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm->LoadTranslation(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // The suffix "(from file)" sets this text apart from the built-in "DTM Warning", so the check
    // cannot pass on the fallback alone.
    EXPECT_EQ(text_at(dtm, u"localization/ToolkitMessages/Message[@id=\"3002\"]"), "DTM Warning (from file)");
}

// ---------------------------------------------------------------------------------------------
// Loading and merging
// ---------------------------------------------------------------------------------------------
TEST_F(LoadedTranslation, EveryFileOfTheFolderIsMergedBesideEnglish)
{
    // English from the main file, German and French from the two further files, in folder order;
    // the text file and the subfolder's file add nothing.
    ULONG count = 0;
    ASSERT_EQ(m_dtm->GetLanguageCount(&count), S_OK);
    ASSERT_EQ(count, 3u);
    std::vector<ULONG> lcids;
    for (ULONG i = 0; i < count; ++i) {
        ULONG lcid = 0;
        ASSERT_EQ(m_dtm->GetLanguageLcid(i, &lcid), S_OK);
        lcids.push_back(lcid);
    }
    // The numbers are the lcid values written in the files, in merge order. German is listed as
    // the bare language 7, not as 1031, which is why selecting 1031 has to go through the low
    // byte.
    EXPECT_EQ(lcids, (std::vector<ULONG>{1033, 7, 1036}));

    const char16_t* name = u"localization/DTM/ParameterList/Parameter[@parId=\"1\"]/Name";
    EXPECT_EQ(text_at(translation(), name), "Device address");
    // 0x0407 is 1031, which the list does not hold; its low byte 7 finds German. Selecting through
    // SetLanguage adds nothing to Changes(), so the list checked at the end still holds only the
    // 1033 from loading.
    select(0x0407);
    EXPECT_EQ(text_at(translation(), name), "Geräteadresse");
    EXPECT_EQ(text_at(translation(), u"localization/DTM/EnumerationList/Enumeration[@id=\"5\"]/EnumerationEntry[@id=\"1\"]/Label"),
              "Automatisch");
    select(1036);
    EXPECT_EQ(text_at(translation(), name), "Adresse de l'appareil");

    // GetLocalizedText takes the language as an argument. Dutch is not in the files, and the
    // French selected just before must not stand in for it: the answer is S_FALSE with the flag
    // cleared.
    CComBSTR dutch(u"nl");
    CComBSTR query(u"localization/ToolkitMessages/Message[@id=\"3002\"]");
    CComBSTR text;
    VARIANT_BOOL found = VARIANT_TRUE;
    EXPECT_EQ(m_dtm->GetLocalizedText(dutch.m_str, query.m_str, &text.m_str, &found), S_FALSE);
    EXPECT_EQ(found, VARIANT_FALSE);

    // Loading selected the default locale's language and told the translated texts.
    EXPECT_EQ(m_dtm->Changes(), (std::vector<LCID>{1033}));
    // A text that is not found is an ordinary result, not an error, so the Dutch lookup leaves no
    // trace.
    EXPECT_TRUE(m_dtm->Traces().empty());
}

// The main file is found despite the different case, so the scan for further files must recognise
// it in the same way. If it compared names exactly, it would merge the main file again and English
// could be listed twice, giving more than 3.
TEST(TranslationLoad, AMainFileInAnotherCaseIsNotMergedIntoItself)
{
    scratch_folder scratch;
    copy_fixture_folder("full", scratch.path());
    fs::rename(scratch.path() / "VKQ_UDP_Translation.xml", scratch.path() / "vkq_udp_translation.xml");
    scoped_translation_path path(scratch.path().string());
    CComPtr<CComObject<CTestDtm>> dtm = make_dtm();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(dtm->LoadTranslation(&ok), S_OK);
    ULONG count = 0;
    ASSERT_EQ(dtm->GetLanguageCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
}

// Fails if the main file's name is fixed instead of the owner's.
TEST(TranslationLoad, TheMainFileIsTheOwners)
{
    scratch_folder scratch;
    copy_fixture_folder("full", scratch.path());
    fs::rename(scratch.path() / "VKQ_UDP_Translation.xml", scratch.path() / "Texts.xml");
    scoped_translation_path path(scratch.path().string());
    CComPtr<CComObject<CTestDtm>> dtm = make_dtm();
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The German and French files are still in the folder, yet the load fails: further files do
    // not stand in for the main one.
    EXPECT_EQ(dtm->LoadTranslation(&ok), E_FAIL);
    // The same object loads after its earlier failure once the name is right, so a failed load
    // leaves nothing behind that blocks the next.
    dtm->m_mainFile = u"Texts.xml";
    ASSERT_EQ(dtm->LoadTranslation(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    ULONG count = 0;
    ASSERT_EQ(dtm->GetLanguageCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
}

TEST(TranslationLoad, AMissingMainFileIsReportedAndFailsTheLoad)
{
    // The folder's name holds conversions: the parser's reason names the path, and it must reach
    // the trace as it stands.
    scratch_folder scratch;
    const fs::path folder = scratch.path() / "texts %s%d%n";
    fs::create_directories(folder);
    scoped_translation_path path(folder.string());
    CComPtr<CComObject<CTestDtm>> dtm = make_dtm();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(dtm->LoadTranslation(&ok), E_FAIL);
    EXPECT_EQ(ok, VARIANT_FALSE);
    const std::vector<std::string> traces = dtm->Traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_TRUE(traces[0].starts_with("Invalid translation file:\r\n")) << traces[0];
    EXPECT_NE(traces[0].find("texts %s%d%n"), std::string::npos) << traces[0];
    EXPECT_NE(traces[0].find("VKQ_UDP_Translation.xml"), std::string::npos) << traces[0];
    // A failed load selects no language, so nobody is told of a change.
    EXPECT_TRUE(dtm->Changes().empty());
}

TEST(TranslationLoad, ABrokenMainFileKeepsTheLoadedTranslation)
{
    CComPtr<CComObject<CTestDtm>> dtm = make_dtm();
    {
        // The inner block ends this registry override before the one for the broken folder begins,
        // while the DTM keeps the document it has loaded.
        scoped_translation_path path(fixture("full").string());
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(dtm->LoadTranslation(&ok), S_OK);
    }
    scoped_translation_path path(fixture("broken").string());
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(dtm->LoadTranslation(&ok), E_FAIL);
    EXPECT_EQ(ok, VARIANT_FALSE);
    const std::vector<std::string> traces = dtm->Traces();
    ASSERT_EQ(traces.size(), 1u);
    // For a file that is found but malformed, the error code follows the heading directly, and the
    // parser's reason comes after it.
    EXPECT_TRUE(traces[0].starts_with("Invalid translation file:\r\nError 0x")) << traces[0];
    EXPECT_NE(traces[0].find("End tag does not match the start tag."), std::string::npos) << traces[0];
    // The text still comes from the first folder; a DTM that had dropped its document would have
    // no entry at this path.
    EXPECT_EQ(text_at(dtm, u"localization/ToolkitMessages/Message[@id=\"3002\"]"), "DTM Warning (from file)");
}

TEST(TranslationLoad, ATranslationThatCannotBeLoadedDoesNotFailTheCreation)
{
    scratch_folder scratch;
    scoped_translation_path path(scratch.path().string());
    // The flag is static and read while the object is created, so it must be set before
    // CreateInstance. An object with scope holds it, to keep the setting out of other tests.
    vkq::test::scoped_value<bool> loadOnCreate(CTestDtm::s_loadOnCreate, true);
    CComObject<CTestDtm>* raw = nullptr;
    ASSERT_EQ(CComObject<CTestDtm>::CreateInstance(&raw), S_OK);
    // ATL's CreateInstance hands out an object with a reference count of zero. The CComPtr takes
    // the first reference, and its release destroys the object.
    CComPtr<CComObject<CTestDtm>> dtm(raw);
    ASSERT_EQ(dtm->Traces().size(), 1u);
    EXPECT_TRUE(dtm->Traces()[0].starts_with("Invalid translation file:\r\n"));
    CComBSTR text;
    // With no document loaded the toolkit messages still work, from the built-in table.
    EXPECT_EQ(GetToolkitMessageText(dtm->GetControllingUnknown(), tkm_invalid_parameters, &text.m_str), S_OK);
    EXPECT_EQ(utf8(text.m_str), "There are invalid parameters in the data set");
}

TEST(TranslationLoad, LoadTranslationXmlKeepsTheOldDocumentOnAParseError)
{
    // This document has no language list at all. The lookup further down still finds the en-us
    // text, so English is the language in use without any selection.
    CComPtr<CComObject<CTestDtm>> dtm =
        dtm_with(u"<localization><StringList><AboutFile><locale code=\"en-us\">A.htm</locale></AboutFile></StringList></localization>");
    CComBSTR broken(u"<localization><oops></localization>");
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(dtm->LoadTranslationXml(broken.m_str, &ok), E_FAIL);
    EXPECT_EQ(ok, VARIANT_FALSE);
    ASSERT_EQ(dtm->Traces().size(), 1u);
    EXPECT_TRUE(dtm->Traces()[0].starts_with("Invalid translation file:\r\n"));
    EXPECT_EQ(text_at(dtm, kAboutFileXPath), "A.htm");
    // The missing flag pointer is answered with E_POINTER, not with the E_FAIL that the same
    // broken text gave above.
    EXPECT_EQ(dtm->LoadTranslationXml(broken.m_str, nullptr), E_POINTER);
}

TEST(TranslationLoad, OutFlagsAreSetOnEveryPath)
{
    // Each call starts from TRUE and must leave FALSE where it fails or finds nothing.
    scratch_folder scratch;
    scoped_translation_path path(scratch.path().string());
    CComPtr<CComObject<CTestDtm>> dtm = make_dtm();  // no document
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(dtm->LoadTranslation(&flag), E_FAIL);
    EXPECT_EQ(flag, VARIANT_FALSE);
    flag = VARIANT_TRUE;
    EXPECT_EQ(dtm->SetLanguage(1031, &flag), E_FAIL);
    EXPECT_EQ(flag, VARIANT_FALSE);
    flag = VARIANT_TRUE;
    EXPECT_EQ(dtm->ChangeLanguage(1031, &flag), E_FAIL);
    EXPECT_EQ(flag, VARIANT_FALSE);
    flag = VARIANT_TRUE;
    CComBSTR query(kAboutFileXPath);
    EXPECT_EQ(dtm->HasEntry(query.m_str, &flag), E_FAIL);
    EXPECT_EQ(flag, VARIANT_FALSE);
    flag = VARIANT_TRUE;
    // An invalid pointer as the start value shows whether GetText writes its result on failure. It
    // must be replaced by null, since a caller that frees the string afterwards would otherwise
    // free garbage.
    BSTR text = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(dtm->GetText(query.m_str, &text, &flag), E_FAIL);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(text, nullptr);
    // Without a document the count is S_FALSE with 0, not an error, while the lookups and language
    // changes above give E_FAIL. The start value 5 proves that the 0 is written.
    ULONG count = 5;
    EXPECT_EQ(dtm->GetLanguageCount(&count), S_FALSE);
    EXPECT_EQ(count, 0u);
    BSTR result = reinterpret_cast<BSTR>(0x1);
    CComBSTR info(u"<FDT/>");
    // With no languages to add, the caller gets its own copy of the input and S_OK. The copy is
    // the caller's to free, hence SysFreeString below.
    EXPECT_EQ(CompleteSupportedLanguages(dtm->GetControllingUnknown(), dtm.p, info.m_str, &result), S_OK);
    EXPECT_EQ(utf8(result), "<FDT/>");
    SysFreeString(result);

    EXPECT_EQ(dtm->LoadTranslation(nullptr), E_POINTER);
    EXPECT_EQ(dtm->ChangeLanguage(7, nullptr), E_POINTER);
    EXPECT_EQ(dtm->CanTranslate(nullptr), E_POINTER);
    // A null text pointer is E_INVALIDARG, while null flag pointers are E_POINTER.
    EXPECT_EQ(dtm->GetText(query.m_str, nullptr, &flag), E_INVALIDARG);
    // The flag starts from FALSE this time because TRUE is expected: CanTranslate says yes even
    // though no document is loaded.
    flag = VARIANT_FALSE;
    EXPECT_EQ(dtm->CanTranslate(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
}

// ---------------------------------------------------------------------------------------------
// Language
// ---------------------------------------------------------------------------------------------
TEST_F(LoadedTranslation, LanguageByLcidOrItsLowByte)
{
    struct row {
        LCID lcid;
        VARIANT_BOOL ok;
        const char* code;  // selected afterwards
    };
    // The order of the rows matters, because a refused language must leave the code of the row
    // before it. In the last row the value is 0x10409: the whole number is compared, so it does
    // not match 1033 (0x0409), and its low byte 9 is not in the list either.
    const row rows[] = {
        {1031, VARIANT_TRUE, "de"},     // 0x0407: no "1031", its low byte 7
        {1033, VARIANT_TRUE, "en-us"},  // by the lcid itself
        {3079, VARIANT_TRUE, "de"},     // de-AT 0x0C07: low byte 7
        {0x0411, VARIANT_FALSE, "de"},  // Japanese: not there, the previous language stays
        {1036, VARIANT_TRUE, "fr"},
        {0x0409 | 0x10000, VARIANT_FALSE, "fr"},  // low byte 9: no element "9"
    };
    for (const row& r : rows) {
        // Starts as the opposite of the expected flag, so a call that leaves the flag alone fails
        // the row.
        VARIANT_BOOL ok = r.ok == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
        // The return value is S_FALSE for selected and refused languages alike; the flag alone
        // tells them apart.
        EXPECT_EQ(m_dtm->SetLanguage(r.lcid, &ok), S_FALSE) << r.lcid;
        EXPECT_EQ(ok, r.ok) << r.lcid;
        EXPECT_EQ(utf8(m_dtm->GetLanguageCode()), r.code) << r.lcid;
    }
    EXPECT_EQ(m_dtm->SetLanguage(7, nullptr), E_POINTER);
}

TEST_F(LoadedTranslation, ChangeLanguage)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    // m_lcid is the DTM's own locale and is separate from the language the translation has
    // selected. Here the two differ on purpose, 1031 against "en-us".
    m_dtm->m_lcid = 1031;
    // The DTM's current locale: nothing to do, even though the translation selects English.
    EXPECT_EQ(m_dtm->ChangeLanguage(1031, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(utf8(m_dtm->GetLanguageCode()), "en-us");
    // Now 1031 differs from the DTM's locale, so the same call goes through to the translation and
    // selects "de". On success ChangeLanguage returns S_OK, where SetLanguage returns S_FALSE.
    m_dtm->m_lcid = 1033;
    EXPECT_EQ(m_dtm->ChangeLanguage(1031, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(utf8(m_dtm->GetLanguageCode()), "de");
    EXPECT_EQ(m_dtm->ChangeLanguage(0x0411, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(utf8(m_dtm->GetLanguageCode()), "de");
}

TEST(TranslationLanguage, LanguageListErrors)
{
    // Three elements, of which two have an lcid. Indexes run over those two: 0 is 1033, 1 is the
    // entry with "seven", and 2 is already beyond the end. An lcid that is not a number still
    // counts, and only reading it fails.
    CComPtr<CComObject<CTestDtm>> dtm = dtm_with(
        u"<localization><general><languages>"
        u"<language lcid=\"1033\" code=\"en-us\"/><language code=\"xx\"/><language lcid=\"seven\" code=\"de\"/>"
        u"</languages></general></localization>");
    ULONG count = 0;
    ASSERT_EQ(dtm->GetLanguageCount(&count), S_OK);
    EXPECT_EQ(count, 2u);  // the element without lcid does not count
    ULONG lcid = 0;
    EXPECT_EQ(dtm->GetLanguageLcid(0, &lcid), S_OK);
    EXPECT_EQ(lcid, 1033u);
    EXPECT_EQ(dtm->GetLanguageLcid(1, &lcid), E_FAIL);  // not a number
    EXPECT_EQ(dtm->GetLanguageLcid(2, &lcid), E_FAIL);  // beyond the list
    EXPECT_EQ(dtm->GetLanguageLcid(0, nullptr), E_POINTER);
    EXPECT_EQ(dtm->GetLanguageCount(nullptr), E_POINTER);
    CComPtr<CComObject<CTestDtm>> empty = make_dtm();
    // Without a document the answer is S_FALSE; E_FAIL is for a list that exists but has no usable
    // entry at the index.
    EXPECT_EQ(empty->GetLanguageLcid(0, &lcid), S_FALSE);
}

// ---------------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------------
TEST(TranslationLookup, RegionalLanguageFallsBackToItsBaseLanguageOnly)
{
    CComPtr<CComObject<CTestDtm>> dtm = dtm_with(
        u"<localization><general><languages>"
        u"<language lcid=\"1033\" code=\"en-us\"/><language lcid=\"3079\" code=\"de-at\"/>"
        u"</languages></general><E>"
        u"<Both><locale code=\"en-us\">English</locale><locale code=\"de\">Deutsch</locale></Both>"
        u"<EnglishOnly><locale code=\"en-us\">English</locale></EnglishOnly>"
        u"<Regional><locale code=\"de\">Deutsch</locale><locale code=\"de-at\">Österreichisch</locale></Regional>"
        u"</E></localization>");
    VARIANT_BOOL ok = VARIANT_FALSE;
    // 3079 is in the list itself, so the exact match gives "de-at" and the low byte 7 is not
    // needed.
    dtm->SetLanguage(3079, &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
    ASSERT_EQ(utf8(dtm->GetLanguageCode()), "de-at");
    // There is no "de-at" text here, so the code is cut to "de" and found. In the next entry both
    // exist and the regional text wins, although "de" comes first in the document.
    EXPECT_EQ(text_at(dtm, u"localization/E/Both"), "Deutsch");
    EXPECT_EQ(text_at(dtm, u"localization/E/Regional"), "Österreichisch");
    // Neither "de-at" nor "de" has a text here. English must not be substituted: the caller gets
    // S_FALSE and a null string, and can apply its own fallback.
    CComBSTR query(u"localization/E/EnglishOnly");
    CComBSTR text;
    VARIANT_BOOL found = VARIANT_TRUE;
    EXPECT_EQ(dtm->GetText(query.m_str, &text.m_str, &found), S_FALSE);
    EXPECT_EQ(found, VARIANT_FALSE);
    EXPECT_EQ(text.m_str, nullptr);
}

TEST(TranslationLookup, ALanguageCodeIsComparedNotPastedIntoThePattern)
{
    // A code holding a double quote would end the quoted value of a pasted pattern.
    CComPtr<CComObject<CTestDtm>> dtm = dtm_with(
        u"<localization><general><languages><language lcid=\"1\" code='q\"x'/></languages></general>"
        u"<T><locale code='q\"x'>quoted</locale><locale code='q'>plain</locale></T></localization>");
    VARIANT_BOOL ok = VARIANT_FALSE;
    dtm->SetLanguage(1, &ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
    // The second locale, with code q, is a decoy: a comparison that stopped at the double quote
    // would return "plain".
    EXPECT_EQ(text_at(dtm, u"localization/T"), "quoted");
}

TEST_F(LoadedTranslation, HasEntryAndTextContent)
{
    CComBSTR present(u"localization/UserMessages/Message[@resId=\"101\"]");
    CComBSTR absent(u"localization/UserMessages/Message[@resId=\"999\"]");
    VARIANT_BOOL exists = VARIANT_FALSE;
    // A missing entry is S_FALSE with a cleared flag, not an error; E_FAIL is kept for a DTM
    // without a document.
    EXPECT_EQ(m_dtm->HasEntry(present.m_str, &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_TRUE);
    EXPECT_EQ(m_dtm->HasEntry(absent.m_str, &exists), S_FALSE);
    EXPECT_EQ(exists, VARIANT_FALSE);
    EXPECT_EQ(m_dtm->HasEntry(present.m_str, nullptr), E_POINTER);
    // Markup inside a text gives its text content.
    EXPECT_EQ(text_at(translation(), u"localization/UserMessages/Message[@resId=\"ScanDone\"]"), "Scan finished");
}

TEST_F(LoadedTranslation, TranslateTextFormatsTheXPath)
{
    select(7);
    CComBSTR text;
    // The path with parameter 1 filled in leads to the Parameter element, which has no text of its
    // own for the language. Only with "/Name" appended does it reach an element that has one.
    EXPECT_EQ(TranslateTextF(m_dtm->GetControllingUnknown(), &text.m_str, kParameterTextXPath, 1), S_FALSE);
    // The raw m_str address is passed as the result pointer, so a string still held there would be
    // overwritten and leaked. Hence the Empty before each reuse.
    text.Empty();
    std::u16string name(kParameterTextXPath);
    name.append(u"/Name");
    EXPECT_EQ(TranslateTextF(m_dtm->GetControllingUnknown(), &text.m_str, name.c_str(), 1), S_OK);
    EXPECT_EQ(utf8(text.m_str), "Geräteadresse");
    text.Empty();
    // The number is formatted into the path, so 2 asks for a parameter without a German name and
    // finds nothing.
    EXPECT_EQ(TranslateTextF(m_dtm->GetControllingUnknown(), &text.m_str, name.c_str(), 2), S_FALSE);
    // A channel whose m_parent was not set leads to no translation interface. That is
    // E_NOINTERFACE, to be told apart from the S_FALSE of a missing text.
    CComPtr<CComObject<CTestChannel>> orphan;
    CComObject<CTestChannel>* raw = nullptr;
    ASSERT_EQ(CComObject<CTestChannel>::CreateInstance(&raw), S_OK);
    orphan = raw;
    EXPECT_EQ(TranslateTextF(orphan->GetControllingUnknown(), &text.m_str, name.c_str(), 1), E_NOINTERFACE);
}

// ---------------------------------------------------------------------------------------------
// Toolkit and user messages
// ---------------------------------------------------------------------------------------------
TEST(ToolkitMessages, BuiltInEnglishTexts)
{
    struct row {
        ULONG id;
        const char* text;
    };
    const row rows[] = {
        {1009, "UploadRequest failed, because DTM is not online!"},
        {1010, "DownloadRequest failed, because DTM is not online!"},
        {1011, "UnlockDataSet failed. Please clean up the database!"},
        {2001, "An error occurred during IDtmParameter::SetParameters"},
        {2002, "There are invalid parameters in the data set"},
        {2003, "Error occured during lock of DTM data set"},
        {2004, "Unable to unlock DTM data set"},
        {3001, "There are active connections to the DTM.\nShall they be terminated now?"},
        {3002, "DTM Warning"},
        {6001, "DTM is forced to shutdown. There are ActiveX open. Discard all changes?"},
        {6002, "Release DTM"},
    };
    // Ties this table to the one in the code: a message added there without a row here fails the
    // test at once.
    ASSERT_EQ(std::size(rows), std::size(kToolkitMessages));
    // No translation object at all, and one without a document: the built-in texts.
    CComPtr<CComObject<CTestDtm>> dtm = make_dtm();
    for (IUnknown* object : {static_cast<IUnknown*>(nullptr), dtm->GetControllingUnknown()}) {
        for (const row& r : rows) {
            CComBSTR text;
            EXPECT_EQ(GetToolkitMessageText(object, r.id, &text.m_str), S_OK);
            EXPECT_EQ(utf8(text.m_str), r.text) << r.id;
        }
        // Unknown ids, some of them directly beside known ones (1008 before 1009, 3003 after
        // 3002). They give S_OK and a null string, so callers must test the text and not the
        // result code.
        for (ULONG id : {0u, 1007u, 1008u, 3003u, 0xFFFFFFFFu}) {
            BSTR text = reinterpret_cast<BSTR>(0x1);
            EXPECT_EQ(GetToolkitMessageText(object, id, &text), S_OK);
            EXPECT_EQ(text, nullptr) << id;
        }
    }
    EXPECT_EQ(GetToolkitMessageText(nullptr, 3002, nullptr), E_POINTER);
}

TEST_F(LoadedTranslation, ToolkitMessagesFromTheFileInTheSelectedLanguage)
{
    struct row {
        LCID language;
        ULONG id;
        const char* text;
    };
    // A message is looked up in the file under the selected language, and if that has no text, in
    // the built-in table. The file's English is not a step in between, as message 3002 under
    // French shows.
    const row rows[] = {
        {1033, 3002, "DTM Warning (from file)"},
        {1033, 2003, "Lock of the data set failed (from file)"},
        {1033, 2002, "There are invalid parameters in the data set"},  // not in the file
        {1031, 3002, "DTM-Warnung"},
        {1031, 2003, "Error occured during lock of DTM data set"},  // no German text: built-in
        {1036, 3002, "DTM Warning"},  // no French text: built-in, not the file's English
        {1036, 2003, "Échec du verrouillage"},
    };
    for (const row& r : rows) {
        select(r.language);
        CComBSTR text;
        EXPECT_EQ(GetToolkitMessageText(m_dtm->GetControllingUnknown(), r.id, &text.m_str), S_OK);
        EXPECT_EQ(utf8(text.m_str), r.text) << r.language << " " << r.id;
    }
}

namespace {
// 101 is also in the translation file but with another text, so the answer shows which source it
// came from. 102 is found here alone.
constexpr platform::string_resource kTestStrings[] = {
    {101, u"Channel busy (string table)"},
    {102, u"Only in the string table"},
};
}  // namespace

TEST_F(LoadedTranslation, UserMessagesByIdOrKeyWithTheStringTableFallback)
{
    platform::register_string_table(kTestStrings);
    CComObject<CTestChannel>* raw = nullptr;
    ASSERT_EQ(CComObject<CTestChannel>::CreateInstance(&raw), S_OK);
    CComPtr<CComObject<CTestChannel>> channel(raw);
    // The channel has no translation of its own; it reaches the DTM's through this parent.
    channel->m_parent = m_dtm->GetControllingUnknown();

    struct row {
        LCID language;
        LONG resourceId;
        const char16_t* key;
        HRESULT hr;
        const char* text;
    };
    // The rows follow the order of the search: the id in the file, the key in the file, then the
    // id in the string table. If none gives a text in the selected language, the result is E_FAIL.
    // An id of 0 is E_INVALIDARG without a key, but E_FAIL with one, because the key is a valid
    // question that has no answer.
    const row rows[] = {
        {7, 101, nullptr, S_OK, "Kanal belegt"},
        {7, 101, u"ScanDone", S_OK, "Kanal belegt"},      // the id is looked for first
        {1033, 5, u"ScanDone", S_OK, "Scan finished"},    // no entry for the id: the key's
        {7, 5, u"ScanDone", E_FAIL, nullptr},             // no German text, no string resource 5
        {1033, 102, nullptr, S_OK, "Only in the string table"},
        {1033, 103, u"Unknown", E_FAIL, nullptr},
        {1033, 0, u"Unknown", E_FAIL, nullptr},
        {1033, 0, nullptr, E_INVALIDARG, nullptr},
        {1033, -1, u"", E_INVALIDARG, nullptr},
        {1033, 102, u"Scan\"Done", S_OK, "Only in the string table"},  // a key that would end the quoted value
    };
    for (const row& r : rows) {
        select(r.language);
        // A null row key stays null in the CComBSTR, so the call really receives a null key.
        CComBSTR key(r.key);
        // Each outcome, failures included, must overwrite this start value; otherwise the
        // conversion and the SysFreeString below would work on an invalid pointer. Freeing a null
        // string is allowed, so the failing rows need no special case.
        BSTR text = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(channel->GetUserMessage(r.resourceId, key.m_str, &text), r.hr) << r.resourceId;
        // Null on either side is turned into "(null)", because neither std::string nor the
        // comparison can take a null pointer.
        EXPECT_EQ(text ? utf8(text) : std::string("(null)"), r.text ? r.text : "(null)") << r.resourceId;
        SysFreeString(text);
    }
    EXPECT_EQ(channel->GetUserMessage(101, nullptr, nullptr), E_INVALIDARG);

    // Without a parent translation: the string table.
    channel->m_parent.Release();
    CComBSTR text;
    // 101 gave the file's text while the parent was set; the same id now reaches the string table.
    EXPECT_EQ(channel->GetUserMessage(101, nullptr, &text.m_str), S_OK);
    EXPECT_EQ(utf8(text.m_str), "Channel busy (string table)");
    platform::unregister_string_table(kTestStrings);
}

// ---------------------------------------------------------------------------------------------
// Supported languages
// ---------------------------------------------------------------------------------------------
namespace {

// Type A already lists 1033 and has a further element behind its list; type B has an empty list.
// Completing the document must fill both without doubling 1033 and without moving what follows the
// list.
constexpr char16_t kDtmInformation[] =
    u"<FDT xmlns=\"x-schema:DTMInformationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
    u"<DtmInfo><DtmDeviceTypes>"
    u"<fdt:DtmDeviceType name=\"A\"><fdt:SupportedLanguages><fdt:LanguageId languageId=\"1033\"/>"
    u"</fdt:SupportedLanguages><fdt:Other/></fdt:DtmDeviceType>"
    u"<fdt:DtmDeviceType name=\"B\"><fdt:SupportedLanguages/></fdt:DtmDeviceType>"
    u"</DtmDeviceTypes></DtmInfo></FDT>";

// Collects the ids in document order and keeps duplicates, so comparing the vector checks order
// and repetition as well as content.
std::vector<std::string> language_ids(BSTR xml, const char16_t* deviceType)
{
    CComPtr<IXMLDOMDocument2> document;
    EXPECT_TRUE(TryLoadXmlString(xml, &document));
    std::u16string query = u"FDT/DtmInfo/DtmDeviceTypes/fdt:DtmDeviceType[@name=\"";
    // The name goes between double quotes in the query unescaped, so it must not contain one.
    query += deviceType;
    query += u"\"]/fdt:SupportedLanguages/fdt:LanguageId/@languageId";
    CComBSTR q(query);
    CComPtr<IXMLDOMNodeList> list;
    EXPECT_EQ(document->selectNodes(q.m_str, &list), S_OK);
    std::vector<std::string> ids;
    for (;;) {
        CComPtr<IXMLDOMNode> node;
        // nextNode returns S_FALSE at the end of the list, which ends the loop. The null check is
        // needed because the EXPECT above does not stop the function when the query fails. The
        // node pointer is declared inside the loop, so each round starts empty and releases its
        // node.
        if (!list || list->nextNode(&node) != S_OK)
            break;
        CComBSTR text;
        node->get_text(&text.m_str);
        ids.push_back(utf8(text.m_str));
    }
    return ids;
}

}  // namespace

TEST_F(LoadedTranslation, GetSupportedLanguagesCompletesTheInformationDocument)
{
    // The information document names its schemas by x-schema, so the cache is filled from the
    // fixture's schema folder before the document is completed.
    CComBSTR schemas(platform::to_utf16(vkq::test::fixture_path("schemas")));
    ASSERT_EQ(m_dtm->InitializeSchemaCache(schemas.m_str), S_OK);
    CComBSTR info(kDtmInformation);
    CComBSTR result;
    ASSERT_EQ(CompleteSupportedLanguages(m_dtm->GetControllingUnknown(), m_dtm.p, info.m_str, &result.m_str), S_OK);
    // The same ids in the same order as GetLanguageLcid gives them. Type A had 1033 before and
    // must still have it just once.
    const std::vector<std::string> expected{"1033", "7", "1036"};
    EXPECT_EQ(language_ids(result.m_str, u"A"), expected);
    EXPECT_EQ(language_ids(result.m_str, u"B"), expected);
    // The rest of the device type stays, in its place.
    EXPECT_NE(utf8(result.m_str).find("</fdt:SupportedLanguages><fdt:Other/>"), std::string::npos) << utf8(result.m_str);
    EXPECT_EQ(CompleteSupportedLanguages(m_dtm->GetControllingUnknown(), m_dtm.p, info.m_str, nullptr), E_POINTER);
}

TEST_F(LoadedTranslation, GetSupportedLanguagesFailsWithoutLosingTheDocument)
{
    CComBSTR schemas(platform::to_utf16(vkq::test::fixture_path("schemas")));
    ASSERT_EQ(m_dtm->InitializeSchemaCache(schemas.m_str), S_OK);
    // A device type without fdt:SupportedLanguages: the failure, and the input unchanged.
    CComBSTR info(
        u"<FDT xmlns=\"x-schema:DTMInformationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
        u"<DtmInfo><DtmDeviceTypes><fdt:DtmDeviceType name=\"A\"/></DtmDeviceTypes></DtmInfo></FDT>");
    CComBSTR result;
    // Even with E_FAIL the result holds the unchanged input, so a caller can pass the document on
    // whatever the result code says.
    EXPECT_EQ(CompleteSupportedLanguages(m_dtm->GetControllingUnknown(), m_dtm.p, info.m_str, &result.m_str), E_FAIL);
    EXPECT_EQ(result.view(), info.view());
    // A document that does not load: a copy of the input.
    CComBSTR broken(u"<FDT><unclosed></FDT>");
    result.Empty();
    // An unreadable document is not treated as a failure. Only success in general is asked for,
    // which leaves the exact success code open.
    EXPECT_TRUE(SUCCEEDED(CompleteSupportedLanguages(m_dtm->GetControllingUnknown(), m_dtm.p, broken.m_str, &result.m_str)));
    EXPECT_EQ(result.view(), broken.view());
}

TEST(SupportedLanguages, WithoutLanguagesTheInputIsCopied)
{
    // Here a document is loaded but its language list is empty, a different case from the DTM
    // without a document tested above. Both return the input as it came.
    CComPtr<CComObject<CTestDtm>> dtm = dtm_with(u"<localization><general><languages/></general></localization>");
    CComBSTR info(kDtmInformation);
    CComBSTR result;
    EXPECT_EQ(CompleteSupportedLanguages(dtm->GetControllingUnknown(), dtm.p, info.m_str, &result.m_str), S_OK);
    EXPECT_EQ(result.view(), info.view());
}

// ---------------------------------------------------------------------------------------------
// About document
// ---------------------------------------------------------------------------------------------
namespace {
// The hook is a plain function without a context argument, so it can report only through a
// variable of the file. SetUp clears it to keep one test's paths out of the next.
std::vector<std::u16string> g_opened;
// Records the path and reports success without starting anything, so the tests can see what would
// have been opened.
HRESULT record_open(LPCOLESTR path)
{
    g_opened.emplace_back(path);
    return S_OK;
}
}  // namespace

class AboutDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program folder holds "htm" and its own AboutFile.htm, while outside.htm lies beside
        // it. The outside file really exists, so refusing it must be due to its place and not to
        // its absence.
        copy_fixture_folder("full", m_scratch.path() / "program" / "htm");
        // The temporary stream is destroyed at the end of the statement, so the file is written
        // and closed before a test looks for it.
        std::ofstream(m_scratch.path() / "program" / "AboutFile.htm") << "<html/>";
        std::ofstream(m_scratch.path() / "outside.htm") << "<html/>";
        g_opened.clear();
        // The returned hook is kept for TearDown, which gtest runs even after a failed ASSERT in
        // the test body.
        m_previous = set_shell_open_hook(&record_open);
    }
    void TearDown() override { set_shell_open_hook(m_previous); }

    // A DTM whose translation names the About file name (none: no entry).
    CComPtr<CComObject<CTestDtm>> dtm_naming(const char16_t* name)
    {
        // The name is put into the XML as it is, so it must not contain characters that are markup
        // there. A null name leaves the AboutFile element out altogether.
        std::u16string xml = u"<localization><StringList>";
        if (name) {
            xml += u"<AboutFile><locale code=\"en-us\">";
            xml += name;
            xml += u"</locale></AboutFile>";
        }
        xml += u"</StringList></localization>";
        return dtm_with(xml.c_str());
    }
    fs::path program() const { return m_scratch.path() / "program"; }

    // Must stay ahead of m_module, whose initializer uses its path: members are constructed in
    // this order and destroyed in reverse, so the scratch folder also outlives the override that
    // points into it.
    scratch_folder m_scratch;
    scoped_module_folder m_module{m_scratch.path() / "program"};
    scoped_translation_path m_path{""};
    shell_open_hook m_previous = nullptr;
};

TEST_F(AboutDocument, GetAboutFile)
{
    const std::string folder = program().string() + "/.\\htm\\";
    struct row {
        const char16_t* name;
        std::string path;
    };
    // A name found in the translation folder gives the path there; otherwise the name is joined to
    // the program folder. Missing.htm is in neither and still gives S_OK with a path, so
    // GetAboutFile does not promise that the file exists.
    const row rows[] = {
        {u"About_de.htm", folder + "About_de.htm"},
        {nullptr, program().string() + "/AboutFile.htm"},  // not in the folder: the program's folder
        {u"Missing.htm", program().string() + "/Missing.htm"},
    };
    for (const row& r : rows) {
        CComPtr<CComObject<CTestDtm>> dtm = dtm_naming(r.name);
        CComBSTR path;
        ASSERT_EQ(dtm->GetAboutFile(&path.m_str), S_OK);
        EXPECT_EQ(utf8(path.m_str), r.path);
    }
    // The default name now exists in both places, and the translation folder must win. Before this
    // file was made, the same lookup gave the one in the program folder.
    std::ofstream(program() / "htm" / "AboutFile.htm") << "<html/>";
    CComPtr<CComObject<CTestDtm>> dtm = dtm_naming(nullptr);
    CComBSTR path;
    ASSERT_EQ(dtm->GetAboutFile(&path.m_str), S_OK);
    EXPECT_EQ(utf8(path.m_str), folder + "AboutFile.htm");
    EXPECT_EQ(dtm->GetAboutFile(nullptr), E_POINTER);
}

TEST_F(AboutDocument, OnlyALocalFileBelowTheProgramFolderIsOpened)
{
    CComPtr<CComObject<CTestDtm>> local = dtm_naming(u"About_en.htm");
    EXPECT_EQ(OpenAboutFile(local->GetControllingUnknown()), S_OK);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(utf8(g_opened[0]), program().string() + "/.\\htm\\About_en.htm");

    g_opened.clear();
    CComPtr<CComObject<CTestDtm>> outside = dtm_naming(u"..\\..\\outside.htm");
    EXPECT_EQ(OpenAboutFile(outside->GetControllingUnknown()), E_ACCESSDENIED);
    EXPECT_TRUE(g_opened.empty());

    // By its name the link lies below the program folder. It can be refused only if links are
    // resolved before the folders are compared.
    fs::create_symlink(m_scratch.path() / "outside.htm", program() / "htm" / "Linked.htm");
    const std::u16string folder = platform::to_utf16(program().string()) + u"/";
    struct row {
        std::u16string path;
        bool allowed;
    };
    // What counts is where the path ends, not how it is written: htm\..\AboutFile.htm stays inside
    // and is allowed despite its "..", while ..\outside.htm leaves the folder. The target must
    // also be an existing file, and a URL is refused even when it names a file that would be
    // allowed as a plain path.
    const row rows[] = {
        {folder + u"htm\\About_de.htm", true},
        {folder + u"HTM\\about_DE.htm", true},  // names without regard to case
        {folder + u"htm\\..\\AboutFile.htm", true},
        {folder + u"htm", false},  // a folder
        {folder + u"htm\\Missing.htm", false},
        {folder + u"..\\outside.htm", false},
        {folder + u"htm\\Linked.htm", false},  // a link that leads outside
        {u"http://127.0.0.1/about.htm", false},
        {u"file://" + folder + u"AboutFile.htm", false},
        {u"file:" + folder + u"AboutFile.htm", false},
        {u"", false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(IsLocalFileBelowModuleFolder(r.path.c_str()), r.allowed) << utf8(r.path);
        // Opening must apply the same rule by itself, so that a caller who skips the check gets
        // E_ACCESSDENIED.
        EXPECT_EQ(ShellOpenLocalDocument(r.path.c_str()), r.allowed ? S_OK : E_ACCESSDENIED) << utf8(r.path);
    }
    // The list was cleared before the rows, so it holds just the three allowed ones; a refused
    // path that still reached the hook would raise the number.
    EXPECT_EQ(g_opened.size(), 3u);
    EXPECT_EQ(ShellOpenLocalDocument(nullptr), E_POINTER);
    EXPECT_EQ(OpenAboutFile(nullptr), E_POINTER);
}

TEST(ShellOpen, TheDefaultHookOpensNothing)
{
    // Setting null brings back the default hook instead of leaving none. The second call returns
    // that default and puts the earlier hook back in the same step, so nothing changes for later
    // tests.
    shell_open_hook previous = set_shell_open_hook(nullptr);
    shell_open_hook defaultHook = set_shell_open_hook(previous);
    ASSERT_NE(defaultHook, nullptr);
    EXPECT_EQ(defaultHook(u"/"), S_OK);
}
