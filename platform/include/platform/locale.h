// Stand-in for the national-language settings (winnls.h / winnt.h subset): locale ids, the user,
// system and thread locales, and GetLocaleInfo for the few items the system reads.
//
// Subset: a fixed table of locales (en-US 1033, de-DE 1031, fr-FR 1036, en-GB 2057, de-AT 3079 and
// the invariant locale 127). Differences from the platform: there are no user overrides (so
// LOCALE_NOUSEROVERRIDE changes nothing), the user and system defaults are process settings that
// start as en-US and are changed with platform::set_user_default_lcid / set_system_default_lcid
// (never read from the environment), and an id outside the table is not a valid locale.
#pragma once

#include "platform/types.h"

#include <string_view>

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
using LCTYPE = DWORD;

constexpr LANGID MAKELANGID(WORD primary, WORD sub) { return static_cast<LANGID>((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(LANGID lgid) { return static_cast<WORD>(lgid & 0x3FF); }
constexpr WORD SUBLANGID(LANGID lgid) { return static_cast<WORD>(lgid >> 10); }
constexpr LCID MAKELCID(LANGID lgid, WORD sort) { return (static_cast<LCID>(sort) << 16) | lgid; }
constexpr LANGID LANGIDFROMLCID(LCID lcid) { return static_cast<LANGID>(lcid & 0xFFFF); }
constexpr WORD SORTIDFROMLCID(LCID lcid) { return static_cast<WORD>((lcid >> 16) & 0xF); }

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_INVARIANT = 0x7F;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD LANG_GERMAN = 0x07;
inline constexpr WORD LANG_FRENCH = 0x0C;

inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_SYS_DEFAULT = 0x02;
inline constexpr WORD SUBLANG_ENGLISH_US = 0x01;
inline constexpr WORD SUBLANG_ENGLISH_UK = 0x02;
inline constexpr WORD SUBLANG_GERMAN = 0x01;
inline constexpr WORD SUBLANG_GERMAN_AUSTRIAN = 0x03;
inline constexpr WORD SUBLANG_FRENCH = 0x01;

inline constexpr WORD SORT_DEFAULT = 0x0;

inline constexpr LANGID LANG_USER_DEFAULT = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
inline constexpr LANGID LANG_SYSTEM_DEFAULT = MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT);

// 0 (neutral) and 0x400 stand for the user default, 0x800 for the system default.
inline constexpr LCID LOCALE_NEUTRAL = MAKELCID(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), SORT_DEFAULT);
inline constexpr LCID LOCALE_USER_DEFAULT = MAKELCID(LANG_USER_DEFAULT, SORT_DEFAULT);
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = MAKELCID(LANG_SYSTEM_DEFAULT, SORT_DEFAULT);
inline constexpr LCID LOCALE_INVARIANT = MAKELCID(MAKELANGID(LANG_INVARIANT, SUBLANG_NEUTRAL), SORT_DEFAULT);

// The locales of the table, by number.
inline constexpr LCID LCID_EN_US = 1033;
inline constexpr LCID LCID_DE_DE = 1031;
inline constexpr LCID LCID_FR_FR = 1036;
inline constexpr LCID LCID_EN_GB = 2057;
inline constexpr LCID LCID_DE_AT = 3079;

// GetLocaleInfo items.
inline constexpr LCTYPE LOCALE_ILANGUAGE = 0x0001;         // language id, four hexadecimal digits
inline constexpr LCTYPE LOCALE_SLIST = 0x000C;             // list separator
inline constexpr LCTYPE LOCALE_SDECIMAL = 0x000E;          // decimal separator
inline constexpr LCTYPE LOCALE_STHOUSAND = 0x000F;         // thousands separator
inline constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x0059;   // "en"
inline constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x005A;  // "US"
inline constexpr LCTYPE LOCALE_SNAME = 0x005C;             // "en-US"
inline constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;      // "English"
inline constexpr LCTYPE LOCALE_SENGLISHLANGUAGENAME = LOCALE_SENGLANGUAGE;
inline constexpr LCTYPE LOCALE_SENGCOUNTRY = 0x1002;       // "United States"
inline constexpr LCTYPE LOCALE_SENGLISHCOUNTRYNAME = LOCALE_SENGCOUNTRY;
// Flags that may be or'ed into an LCTYPE.
inline constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000u;
inline constexpr LCTYPE LOCALE_USE_CP_ACP = 0x40000000u;

// IsValidLocale flags.
inline constexpr DWORD LCID_INSTALLED = 0x1;
inline constexpr DWORD LCID_SUPPORTED = 0x2;

// Text comparison flags (VarBstrCmp, VarCmp).
inline constexpr DWORD NORM_IGNORECASE = 0x00000001;
inline constexpr DWORD NORM_IGNORENONSPACE = 0x00000002;
inline constexpr DWORD NORM_IGNORESYMBOLS = 0x00000004;
inline constexpr DWORD NORM_IGNOREKANATYPE = 0x00010000;
inline constexpr DWORD NORM_IGNOREWIDTH = 0x00020000;

// ---------------------------------------------------------------------------------------------
// Platform functions
// ---------------------------------------------------------------------------------------------
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();
// The calling thread's locale: the user default until SetThreadLocale sets one for this thread.
LCID GetThreadLocale();
// FALSE (and the thread locale unchanged) for a locale outside the table.
BOOL SetThreadLocale(LCID Locale);
// TRUE for the locales of the table (and the default ids 0, 0x400, 0x800).
BOOL IsValidLocale(LCID Locale, DWORD dwFlags);

// The item's text with its terminating zero; returns the characters written including the zero, or
// with cchData 0 the size needed. 0 with the last error ERROR_INVALID_PARAMETER for an unknown
// locale or a null buffer, ERROR_INVALID_FLAGS for an unknown item, ERROR_INSUFFICIENT_BUFFER for a
// short buffer.
int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData);
// As GetLocaleInfoW, in UTF-8 (the narrow code page here); sizes count bytes.
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);
inline int GetLocaleInfo(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData)
{
    return GetLocaleInfoA(Locale, LCType, lpLCData, cchData);
}

// ---------------------------------------------------------------------------------------------
// Our helpers
// ---------------------------------------------------------------------------------------------
namespace platform {

// One locale of the table.
struct locale_info {
    LCID lcid;
    std::u16string_view name;             // "en-US"
    std::u16string_view iso639;           // "en"
    std::u16string_view iso3166;          // "US"
    std::u16string_view english_language; // "English"
    std::u16string_view english_country;  // "United States"
    std::u16string_view decimal;          // LOCALE_SDECIMAL
    std::u16string_view thousand;         // LOCALE_STHOUSAND
    std::u16string_view list;             // LOCALE_SLIST
    std::u16string_view true_name;        // the locale's name of True (VARIANT_LOCALBOOL)
    std::u16string_view false_name;
};

// The locale an id stands for: 0, 0x400 and 0x800 resolve to the current defaults, the sort bits
// are ignored and a language without a sublanguage (such as 7) means its first locale in the table.
// Null for an id outside the table.
const locale_info* find_locale(LCID lcid);

// Change the process-wide defaults (safe while other threads read them). Each returns the previous
// setting, or 0 and changes nothing when the id is not a locale of the table.
LCID set_user_default_lcid(LCID lcid);
LCID set_system_default_lcid(LCID lcid);

// Sets the user and system defaults for the lifetime of the object and restores them after.
class scoped_default_lcid {
public:
    explicit scoped_default_lcid(LCID user_and_system) : scoped_default_lcid(user_and_system, user_and_system) {}
    scoped_default_lcid(LCID user, LCID system)
        : m_user(set_user_default_lcid(user)), m_system(set_system_default_lcid(system))
    {
    }
    ~scoped_default_lcid()
    {
        if (m_user != 0)
            set_user_default_lcid(m_user);
        if (m_system != 0)
            set_system_default_lcid(m_system);
    }
    scoped_default_lcid(const scoped_default_lcid&) = delete;
    scoped_default_lcid& operator=(const scoped_default_lcid&) = delete;

private:
    LCID m_user;
    LCID m_system;
};

}  // namespace platform
