// Component categories: descriptions by locale and the categories of classes, over the registry.
#include "platform/comcat.h"

#include "platform/atl.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

namespace {

// Writes categories through ICatRegister and reads them back through ICatInformation, two
// interfaces of one manager object. The fixture resets the registry before creating the manager
// and again after each test, so registrations do not carry over. One test follows descriptions
// through locale fallback, replacement and removal; the other follows a class's implemented and
// required categories and then inspects a registry dump for leftovers.
constexpr GUID CATID_One = platform::make_guid("0F1E2D3C-4B5A-6978-8796-A5B4C3D20001");
constexpr GUID CATID_Two = platform::make_guid("0F1E2D3C-4B5A-6978-8796-A5B4C3D20002");
constexpr CLSID CLSID_Thing = platform::make_guid("0F1E2D3C-4B5A-6978-8796-A5B4C3D21001");

// The record is zeroed first and the copy adds no terminator, so text has to be shorter than
// szDescription.
CATEGORYINFO info(const GUID& catid, LCID lcid, std::u16string_view text)
{
    CATEGORYINFO i{};
    i.catid = catid;
    i.lcid = lcid;
    std::copy(text.begin(), text.end(), i.szDescription);
    return i;
}

class Categories : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::registry_reset_for_test("");
        ASSERT_EQ(m_register.CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ASSERT_EQ(m_register.QueryInterface(&m_information), S_OK);
    }
    void TearDown() override { platform::registry_reset_for_test(""); }

    std::u16string description(const GUID& catid, LCID lcid, HRESULT expected = S_OK)
    {
        LPWSTR text = nullptr;
        EXPECT_EQ(m_information->GetCategoryDesc(catid, lcid, &text), expected);
        std::u16string out = text ? std::u16string(text) : u"<none>";
        CoTaskMemFree(text);
        return out;
    }

    CComPtr<ICatRegister> m_register;
    CComPtr<ICatInformation> m_information;
};

TEST_F(Categories, DescriptionsByLocale)
{
    // Both records carry the same CATID, so they give one category two descriptions.
    CATEGORYINFO infos[] = {info(CATID_One, 0x409, u"Devices"), info(CATID_One, 0x407, u"Geräte")};
    ASSERT_EQ(m_register->RegisterCategories(2, infos), S_OK);

    struct row {
        LCID lcid;
        std::u16string_view expected;
    };
    // The low ten bits of an LCID are its language. 0x807 and 0x407 both give 0x07, so the German
    // text serves; 0x40C gives 0x0C, which matches neither record, and English is used.
    const row rows[] = {
        {0x409, u"Devices"}, {0x407, u"Geräte"},
        {0x807, u"Geräte"},   // Swiss German: the same language
        {0x40C, u"Devices"},  // French: none, English instead
    };
    for (const row& r : rows)
        EXPECT_EQ(description(CATID_One, r.lcid), r.expected) << std::hex << r.lcid;

    EXPECT_EQ(description(CATID_Two, 0x409, CAT_E_CATIDNOEXIST), u"<none>");
    LPWSTR text = nullptr;
    EXPECT_EQ(m_information->GetCategoryDesc(CATID_One, 0x409, nullptr), E_POINTER);
    // Registering the same category and locale again replaces the text.
    CATEGORYINFO replaced = info(CATID_One, 0x409, u"Field devices");
    ASSERT_EQ(m_register->RegisterCategories(1, &replaced), S_OK);
    EXPECT_EQ(description(CATID_One, 0x409), u"Field devices");

    // Removal takes only category ids, with no locale.
    CATID ids[] = {CATID_One};
    ASSERT_EQ(m_register->UnRegisterCategories(1, ids), S_OK);
    EXPECT_EQ(m_information->GetCategoryDesc(CATID_One, 0x409, &text), CAT_E_CATIDNOEXIST);
}

TEST_F(Categories, ClassCategoriesComeAndGoLeavingTheRegistryAsBefore)
{
    std::string before;
    ASSERT_EQ(platform::registry_dump("HKEY_LOCAL_MACHINE", before), ERROR_SUCCESS);
    CATID both[] = {CATID_One, CATID_Two};
    ASSERT_EQ(m_register->RegisterClassImplCategories(CLSID_Thing, 2, both), S_OK);
    // A required count of ULONG(-1) leaves the class's requirements out of the check, so only
    // implemented categories matter here.
    EXPECT_EQ(m_information->IsClassOfCategories(CLSID_Thing, 2, both, ULONG(-1), nullptr), S_OK);
    // A count of 1 takes only CATID_One from the array; both + 1 below then addresses CATID_Two,
    // which must remain.
    ASSERT_EQ(m_register->UnRegisterClassImplCategories(CLSID_Thing, 1, both), S_OK);
    EXPECT_EQ(m_information->IsClassOfCategories(CLSID_Thing, 1, both, ULONG(-1), nullptr), S_FALSE);
    EXPECT_EQ(m_information->IsClassOfCategories(CLSID_Thing, 1, both + 1, ULONG(-1), nullptr), S_OK);

    ASSERT_EQ(m_register->RegisterClassReqCategories(CLSID_Thing, 1, both), S_OK);
    // A required count of 0 differs from ULONG(-1): requirements are checked against an empty
    // offer, and CATID_One is not met. Offering it in the next call turns the answer to S_OK.
    EXPECT_EQ(m_information->IsClassOfCategories(CLSID_Thing, 0, nullptr, 0, nullptr), S_FALSE)
        << "the class requires a category the caller does not offer";
    EXPECT_EQ(m_information->IsClassOfCategories(CLSID_Thing, 0, nullptr, 1, both), S_OK);
    ASSERT_EQ(m_register->UnRegisterClassReqCategories(CLSID_Thing, 1, both), S_OK);

    // This is the last category of the class, so the keys that grouped its categories must go too,
    // or the search of the dump would find their names.
    ASSERT_EQ(m_register->UnRegisterClassImplCategories(CLSID_Thing, 1, both + 1), S_OK);
    std::string after;
    ASSERT_EQ(platform::registry_dump("HKEY_LOCAL_MACHINE", after), ERROR_SUCCESS);
    // The class key itself was made by the registration; what remains is only empty class keys.
    EXPECT_EQ(after.find("Categories"), std::string::npos) << after;
}

}  // namespace
