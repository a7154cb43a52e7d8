// Locales: the table behind GetLocaleInfo, the default ids and the process defaults.
#include "platform/locale.h"  // first: the header stands on its own

#include "platform/lasterror.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

std::u16string info_w(LCID lcid, LCTYPE item)
{
    char16_t buf[64] = {};
    const int n = GetLocaleInfoW(lcid, item, buf, 64);
    return n > 0 ? std::u16string(buf, static_cast<size_t>(n - 1)) : std::u16string(u"<none>");
}

struct item_row {
    LCID lcid;
    LCTYPE item;
    std::u16string_view want;
};

TEST(GetLocaleInfo, ItemsOfTheTable)
{
    // 1031 is 0x0407, which is why LOCALE_ILANGUAGE gives "0407". MAKELCID(1031, 1) sets a bit
    // above the low 16, giving 0x10407, and must still find the same row.
    const item_row rows[] = {
        {1033, LOCALE_SDECIMAL, u"."},
        {1033, LOCALE_STHOUSAND, u","},
        {1031, LOCALE_SDECIMAL, u","},
        {1031, LOCALE_STHOUSAND, u"."},
        {1036, LOCALE_STHOUSAND, u"\u00A0"},
        {2057, LOCALE_SENGCOUNTRY, u"United Kingdom"},
        {3079, LOCALE_SNAME, u"de-AT"},
        {1031, LOCALE_SENGLANGUAGE, u"German"},
        {1031, LOCALE_SISO639LANGNAME, u"de"},
        {1033, LOCALE_SISO3166CTRYNAME, u"US"},
        {1031, LOCALE_ILANGUAGE, u"0407"},
        {1031, LOCALE_SLIST, u";"},
        {LOCALE_INVARIANT, LOCALE_SDECIMAL, u"."},
        {1031, LOCALE_SDECIMAL | LOCALE_NOUSEROVERRIDE, u","},  // no overrides exist
        {MAKELCID(1031, 1), LOCALE_SDECIMAL, u","},               // sort bits are ignored
        {0x0007, LOCALE_SNAME, u"de-DE"},                         // a language alone: its first locale
        {0x000C, LOCALE_SNAME, u"fr-FR"},
    };
    for (const item_row& row : rows)
        EXPECT_EQ(info_w(row.lcid, row.item), row.want) << row.lcid << " " << row.item;
}

TEST(GetLocaleInfo, SizesAndFailures)
{
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SENGCOUNTRY, nullptr, 0), 14);  // "United States" and its zero
    char16_t small[3] = {u'x', u'x', u'x'};
    // Cleared first, so the error checked below must come from the failing call.
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SENGCOUNTRY, small, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // An unknown locale and an unknown item are told apart by their error codes.
    EXPECT_EQ(GetLocaleInfoW(0x0411, LOCALE_SDECIMAL, small, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetLocaleInfoW(1033, 0x7777, small, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    // A null buffer asks for the size only when the count is 0; with a count of 3 it is an error.
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SDECIMAL, nullptr, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The narrow form counts UTF-8 bytes.
    char buf[8] = {};
    // U+00A0 takes two bytes in UTF-8, so with the zero the result is 3. The same text fails below
    // with a buffer of 2.
    EXPECT_EQ(GetLocaleInfo(1036, LOCALE_STHOUSAND, buf, 8), 3);
    EXPECT_EQ(std::string(buf), "\xC2\xA0");
    EXPECT_EQ(GetLocaleInfoA(1031, LOCALE_SDECIMAL, buf, 8), 2);
    EXPECT_EQ(std::string(buf), ",");
    EXPECT_EQ(GetLocaleInfoA(1036, LOCALE_STHOUSAND, buf, 2), 0);
}

TEST(DefaultLocales, DefaultIdsFollowTheProcessSettings)
{
    EXPECT_EQ(GetUserDefaultLCID(), 1033u);
    EXPECT_EQ(GetSystemDefaultLCID(), 1033u);
    {
        // User and system get different locales, so an answer taken from the wrong one would show.
        // The previous values are back once the scope closes.
        platform::scoped_default_lcid defaults(1031, 1036);
        EXPECT_EQ(GetUserDefaultLCID(), 1031u);
        EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
        // The primary language is the low ten bits: 0x0407 gives 0x07.
        EXPECT_EQ(PRIMARYLANGID(GetUserDefaultLangID()), LANG_GERMAN);
        EXPECT_EQ(GetSystemDefaultLCID(), 1036u);
        EXPECT_EQ(GetSystemDefaultLangID(), 0x040C);
        EXPECT_EQ(info_w(LOCALE_USER_DEFAULT, LOCALE_SNAME), u"de-DE");
        EXPECT_EQ(info_w(LOCALE_NEUTRAL, LOCALE_SNAME), u"de-DE");
        EXPECT_EQ(info_w(LOCALE_SYSTEM_DEFAULT, LOCALE_SNAME), u"fr-FR");
        // A thread that has not chosen its own locale follows the user default.
        EXPECT_EQ(GetThreadLocale(), 1031u);
    }
    EXPECT_EQ(GetUserDefaultLCID(), 1033u);
    EXPECT_EQ(GetSystemDefaultLCID(), 1033u);
}

// The setters return the previous id, or 0 when they refuse. The placeholder ids
// LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT are refused as well, although IsValidLocale
// accepts the first of them.
TEST(DefaultLocales, OnlyLocalesOfTheTableCanBeDefaults)
{
    EXPECT_EQ(platform::set_user_default_lcid(0x0411), 0u);
    EXPECT_EQ(platform::set_system_default_lcid(LOCALE_SYSTEM_DEFAULT), 0u);
    EXPECT_EQ(platform::set_user_default_lcid(LOCALE_USER_DEFAULT), 0u);
    EXPECT_EQ(GetUserDefaultLCID(), 1033u);
    EXPECT_EQ(platform::set_user_default_lcid(2057), 1033u);
    EXPECT_EQ(platform::set_user_default_lcid(1033), 2057u);
    EXPECT_TRUE(IsValidLocale(3079, LCID_SUPPORTED));
    EXPECT_TRUE(IsValidLocale(LOCALE_USER_DEFAULT, LCID_INSTALLED));
    EXPECT_FALSE(IsValidLocale(0x0411, LCID_SUPPORTED));
    // The sublanguage sits above the ten language bits: 3 * 1024 + 7 = 3079, and 2 * 1024 + 9 =
    // 2057 for the next one.
    static_assert(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_AUSTRIAN), SORT_DEFAULT) == 3079);
    static_assert(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK) == 2057);
    static_assert(SUBLANGID(LANGIDFROMLCID(LOCALE_SYSTEM_DEFAULT)) == SUBLANG_SYS_DEFAULT);
}

TEST(ThreadLocale, IsPerThread)
{
    ASSERT_TRUE(SetThreadLocale(1036));
    EXPECT_EQ(GetThreadLocale(), 1036u);
    // Starts at 0 so that 1033 can only have been written by the new thread, which gets the
    // default and not this thread's 1036.
    LCID other = 0;
    std::thread([&other] { other = GetThreadLocale(); }).join();
    EXPECT_EQ(other, 1033u);
    // A refused locale leaves the thread's earlier choice in place.
    EXPECT_FALSE(SetThreadLocale(0x0411));
    EXPECT_EQ(GetThreadLocale(), 1036u);
    ASSERT_TRUE(SetThreadLocale(1033));
}

}  // namespace
