// The locale table, the process defaults and GetLocaleInfo.
#include "platform/locale.h"
#include "platform/lasterror.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>

namespace platform {
namespace {

using namespace std::string_view_literals;

// Sorted by id (checked below), searched by find_locale.
constexpr std::array<locale_info, 6> k_locales{{
    {LOCALE_INVARIANT, u""sv, u"iv"sv, u"IV"sv, u"Invariant Language"sv, u"Invariant Country"sv, u"."sv, u","sv, u","sv,
     u"True"sv, u"False"sv},
    {LCID_DE_DE, u"de-DE"sv, u"de"sv, u"DE"sv, u"German"sv, u"Germany"sv, u","sv, u"."sv, u";"sv, u"Wahr"sv, u"Falsch"sv},
    {LCID_EN_US, u"en-US"sv, u"en"sv, u"US"sv, u"English"sv, u"United States"sv, u"."sv, u","sv, u","sv, u"True"sv,
     u"False"sv},
    {LCID_FR_FR, u"fr-FR"sv, u"fr"sv, u"FR"sv, u"French"sv, u"France"sv, u","sv, u"\u00A0"sv, u";"sv, u"Vrai"sv,
     u"Faux"sv},
    {LCID_EN_GB, u"en-GB"sv, u"en"sv, u"GB"sv, u"English"sv, u"United Kingdom"sv, u"."sv, u","sv, u","sv, u"True"sv,
     u"False"sv},
    {LCID_DE_AT, u"de-AT"sv, u"de"sv, u"AT"sv, u"German"sv, u"Austria"sv, u","sv, u"."sv, u";"sv, u"Wahr"sv,
     u"Falsch"sv},
}};

// Runs at compile time. Strictly ascending ids are what the binary search in find_exact relies on,
// and they rule out duplicates as well. The separators and the true and false names must not be
// empty.
constexpr bool table_is_sorted_and_complete()
{
    for (size_t i = 0; i < k_locales.size(); ++i) {
        const locale_info& l = k_locales[i];
        if (i > 0 && k_locales[i - 1].lcid >= l.lcid)
            return false;
        if (l.decimal.empty() || l.thousand.empty() || l.true_name.empty() || l.false_name.empty())
            return false;
    }
    return true;
}
static_assert(table_is_sorted_and_complete(), "locale table: ids ascending and unique, separators present");

// Holds the id of a table entry: set_default stores the id it found, not the one it was given.
// find_locale can therefore put it in place of a default id without a second round.
std::atomic<LCID> g_user_default{LCID_EN_US};
std::atomic<LCID> g_system_default{LCID_EN_US};
thread_local LCID t_thread_locale = 0;  // 0: follow the user default

// lower_bound stops at the first id not below lcid, which may be a different locale, hence the
// equality test. 0x0408 stops at en-US (0x0409) and gives nullptr.
const locale_info* find_exact(LCID lcid)
{
    auto it = std::lower_bound(k_locales.begin(), k_locales.end(), lcid,
                               [](const locale_info& l, LCID id) { return l.lcid < id; });
    return it != k_locales.end() && it->lcid == lcid ? &*it : nullptr;
}

// One item of a locale as text; empty when the item is not served.
std::u16string locale_item(const locale_info& l, LCTYPE item)
{
    switch (item) {
    case LOCALE_ILANGUAGE: {
        constexpr char16_t digits[] = u"0123456789abcdef";
        std::u16string s(4, u'0');
        const LANGID lang = LANGIDFROMLCID(l.lcid);
        // Fills the four digits from the right, lowest four bits first. For 0x0409 it writes 9, 0,
        // 4, 0 into places 3 to 0, which reads "0409".
        for (unsigned i = 0; i < 4; ++i)
            s[3 - i] = digits[(lang >> (4 * i)) & 0xF];
        return s;
    }
    case LOCALE_SLIST: return std::u16string(l.list);
    case LOCALE_SDECIMAL: return std::u16string(l.decimal);
    case LOCALE_STHOUSAND: return std::u16string(l.thousand);
    case LOCALE_SISO639LANGNAME: return std::u16string(l.iso639);
    case LOCALE_SISO3166CTRYNAME: return std::u16string(l.iso3166);
    case LOCALE_SNAME: return std::u16string(l.name);
    case LOCALE_SENGLANGUAGE: return std::u16string(l.english_language);
    case LOCALE_SENGCOUNTRY: return std::u16string(l.english_country);
    default: return {};
    }
}

// Must list the same items as locale_item. An item missing here is refused with
// ERROR_INVALID_FLAGS, while one missing only there would be reported as a successful empty text.
bool item_is_served(LCTYPE item)
{
    switch (item) {
    case LOCALE_ILANGUAGE:
    case LOCALE_SLIST:
    case LOCALE_SDECIMAL:
    case LOCALE_STHOUSAND:
    case LOCALE_SISO639LANGNAME:
    case LOCALE_SISO3166CTRYNAME:
    case LOCALE_SNAME:
    case LOCALE_SENGLANGUAGE:
    case LOCALE_SENGCOUNTRY: return true;
    default: return false;
    }
}

// Used for the narrow form of GetLocaleInfo. The French thousands separator U+00A0 takes the
// two-byte branch and becomes C2 A0.
std::string to_utf8(std::u16string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Each half of a pair carries 10 bits above 0x10000. D83D DE00 gives 0x10000 + 0xF400
            // + 0x200 = 0x1F600. The second half is then skipped so that it is not written again.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Copies text plus its zero into a buffer of cch units, as GetLocaleInfo does.
template <typename Char, typename Text>
int copy_out(const Text& text, Char* buffer, int cch)
{
    // Counts the closing zero in units of Char, so the two forms can differ: the French thousands
    // separator needs 2 units in UTF-16 and 3 bytes in UTF-8.
    const int needed = static_cast<int>(text.size()) + 1;
    // A size of 0 asks for the needed length. It comes before the null test because callers may
    // pass no buffer with it.
    if (cch == 0)
        return needed;
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Nothing is written when the text does not fit. "de-DE" needs 6 units, so a buffer of 5 fails
    // and stays as it was.
    if (cch < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = Char{};
    return needed;
}

// GetLocaleInfo's checks and the item's text, for both forms; nullopt with the last error set.
std::optional<std::u16string> locale_info_text(LCID lcid, LCTYPE type, int cch)
{
    // These two flags are removed and have no further effect; other unknown bits stay in item and
    // make it fail the test below.
    const LCTYPE item = type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP);
    const locale_info* l = find_locale(lcid);
    // Refusing a negative cch here means that copy_out sees only 0 or a positive size. A bad
    // locale is reported ahead of a bad item.
    if (l == nullptr || cch < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    if (!item_is_served(item)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return std::nullopt;
    }
    return locale_item(*l, item);
}

// Returns the previous default, or 0 when lcid is refused and nothing has changed.
LCID set_default(std::atomic<LCID>& slot, LCID lcid)
{
    const locale_info* l = find_locale(lcid);
    // The defaults themselves must name a real locale, never another default id.
    if (l == nullptr || lcid == LOCALE_NEUTRAL || lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT)
        return 0;
    // Stores the table's id, so a bare language id is kept as the full locale it resolved to.
    // exchange makes the returned value exactly the one replaced, even when two threads set the
    // default at once.
    return slot.exchange(l->lcid);
}

}  // namespace

// Resolves in three steps: default ids are replaced by the current defaults, then the exact id is
// looked up, then a bare language falls back to its default country. Returns nullptr if no step
// finds an entry.
const locale_info* find_locale(LCID lcid)
{
    // Drops the sort bits, so ids that differ only in sort order find the same entry.
    LANGID lang = LANGIDFROMLCID(lcid);
    if (lang == LANGIDFROMLCID(LOCALE_NEUTRAL) || lang == LANG_USER_DEFAULT)
        lang = LANGIDFROMLCID(g_user_default.load(std::memory_order_relaxed));
    else if (lang == LANG_SYSTEM_DEFAULT)
        lang = LANGIDFROMLCID(g_system_default.load(std::memory_order_relaxed));
    if (const locale_info* l = find_exact(lang))
        return l;
    // Only an id without a country falls back: 0x0007 becomes 0x0407, de-DE. An id with a country
    // that is not in the table, such as 0x0C09, is not replaced by a relative.
    if (SUBLANGID(lang) == SUBLANG_NEUTRAL)
        return find_exact(MAKELANGID(PRIMARYLANGID(lang), SUBLANG_DEFAULT));
    return nullptr;
}

LCID set_user_default_lcid(LCID lcid) { return set_default(g_user_default, lcid); }
LCID set_system_default_lcid(LCID lcid) { return set_default(g_system_default, lcid); }

}  // namespace platform

LCID GetUserDefaultLCID() { return platform::g_user_default.load(std::memory_order_relaxed); }
LCID GetSystemDefaultLCID() { return platform::g_system_default.load(std::memory_order_relaxed); }
LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }
LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(GetSystemDefaultLCID()); }

// A thread that has set no locale of its own follows later changes of the user default.
LCID GetThreadLocale()
{
    return platform::t_thread_locale != 0 ? platform::t_thread_locale : GetUserDefaultLCID();
}

BOOL SetThreadLocale(LCID Locale)
{
    const platform::locale_info* l = platform::find_locale(Locale);
    if (l == nullptr)
        return FALSE;
    // Stores the resolved id, so passing LOCALE_USER_DEFAULT pins the default of this moment, and
    // later changes no longer reach the thread.
    platform::t_thread_locale = l->lcid;
    return TRUE;
}

// Default ids and bare languages count as valid when find_locale can resolve them. The flags are
// ignored.
BOOL IsValidLocale(LCID Locale, DWORD /*dwFlags*/)
{
    return platform::find_locale(Locale) != nullptr ? TRUE : FALSE;
}

int GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData)
{
    const std::optional<std::u16string> text = platform::locale_info_text(Locale, LCType, cchData);
    return text ? platform::copy_out(*text, lpLCData, cchData) : 0;
}

// Converts to UTF-8 before copying, so cchData and the result count bytes, including the closing
// zero.
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData)
{
    const std::optional<std::u16string> text = platform::locale_info_text(Locale, LCType, cchData);
    return text ? platform::copy_out(platform::to_utf8(*text), lpLCData, cchData) : 0;
}
