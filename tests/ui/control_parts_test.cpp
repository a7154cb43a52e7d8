// The smaller parts of the control base: the DTM's translation handed out as the control's own,
// the toolkit question texts, and the copies of a parameter map.
#include "control_test_support.h"

#include <cstring>

namespace {

using vkq::test::control_base;

// Fails if the control hands out a translation before it has a DTM, another object's than the
// DTM's once it has one, or answers a null out pointer otherwise than E_INVALIDARG.
TEST_F(control_base, TheControlsTranslationIsTheDtms)
{
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(control.unknown()->QueryInterface(IID_IkoFdtTranslation, &none), E_NOINTERFACE);
    ASSERT_EQ(init(), S_OK);
    CComPtr<IkoFdtTranslation> translation;
    ASSERT_EQ(control.unknown()->QueryInterface(IID_IkoFdtTranslation, reinterpret_cast<void**>(&translation.p)), S_OK);
    EXPECT_EQ(translation.p, static_cast<IkoFdtTranslation*>(&dtm));
    EXPECT_EQ(control->QueryTranslation(IID_IkoFdtTranslation, nullptr), E_INVALIDARG);
    translation.Release();
    dtm.refuse(IID_IkoFdtTranslation);
    EXPECT_EQ(control.unknown()->QueryInterface(IID_IkoFdtTranslation, reinterpret_cast<void**>(&translation.p)),
              E_NOINTERFACE);
}

// Fails if a question text is not taken from the translation when it has one, or the built-in
// text (or null for an id without one) otherwise.
TEST_F(control_base, ToolkitQuestionsComeFromTheTranslationOrTheBuiltInTexts)
{
    CComBSTR text;
    EXPECT_EQ(control->GetToolkitMessage(4002, &text), S_OK);
    EXPECT_EQ(platform::bstr_view(text), u"Apply changes?");
    text.Empty();
    EXPECT_EQ(control->GetToolkitMessage(4003, &text), S_OK);
    EXPECT_EQ(text.m_str, nullptr);
    EXPECT_EQ(control->GetToolkitMessage(1001, nullptr), E_POINTER);
    ASSERT_EQ(init(), S_OK);
    dtm.texts[u"localization/ToolkitMessages/Message[@id=\"1002\"]"] = u"Parameter hochladen";
    EXPECT_EQ(control->GetToolkitMessage(1002, &text), S_OK);
    EXPECT_EQ(platform::bstr_view(text), u"Parameter hochladen");
    text.Empty();
    EXPECT_EQ(control->GetToolkitMessage(1004, &text), S_OK);
    EXPECT_EQ(platform::bstr_view(text), u"Download Parameters") << "no entry: the built-in text";
}

// Fails if a map copy does not end with a default row, shares an owned name with its table, or
// needs a count pointer.
TEST(ParameterMap, ACopyHasCountPlusOneRowsAndOwnsItsNames)
{
    CActXParInfo table[3];
    table[0].m_lId = 1006;
    table[0].m_pszName = "IP";
    table[0].m_ulRefreshInterval = 500;
    char* owned = new char[6];
    std::memcpy(owned, "owned", 6);
    table[1].m_lId = 1007;
    table[1].m_pszName = owned;
    table[1].m_bOwnsName = TRUE;
    ULONG count = 0;
    EXPECT_EQ(kofdt::ParameterMapOf(table, &count, FALSE), table);
    EXPECT_EQ(count, 2u);
    CActXParInfo* copy = kofdt::ParameterMapOf(table, nullptr, TRUE);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0].m_lId, 1006);
    EXPECT_EQ(copy[0].m_ulRefreshInterval, 500u);
    EXPECT_STREQ(copy[1].m_pszName, "owned");
    EXPECT_NE(copy[1].m_pszName, owned);
    EXPECT_EQ(copy[2].m_pszName, nullptr) << "a default row ends the copy";
    EXPECT_EQ(copy[2].m_lId, -1);
    EXPECT_EQ(copy[2].m_dwFlags, 0x71u);
    delete[] copy;
}

}  // namespace
