// UTF-8 <-> UTF-16 conversion with the platform's size and error rules, and the UTF-16 helpers.
#include "platform/text.h"

#include <climits>
#include <cstring>

namespace {

// Converts between UTF-8 and UTF-16 and compares or case-maps UTF-16 text. Two decoders turn input
// into code points and hand each to a callback; the callbacks either add up sizes or write encoded
// units. The two Win32-style functions decode twice, first to validate and measure, then to write,
// while the string helpers decode once and append. Ill-formed input becomes this character unless
// the caller asked for an error. Case mapping works on single UTF-16 units through range checks,
// and the case-blind comparisons are built on the lower-case mapping.
constexpr char32_t replacement = 0xFFFD;

// The ANSI, OEM and thread code pages all mean UTF-8 here; any other page is refused by both
// conversion functions.
bool is_utf8_code_page(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

// Calls emit(code point) for each character of `s`; an ill-formed subpart becomes one U+FFFD
// (the longest prefix of a valid sequence is consumed, the offending byte starts the next one).
// Returns whether any input was invalid.
template <typename Emit>
bool decode_utf8(const unsigned char* s, size_t n, Emit&& emit)
{
    bool invalid = false;
    size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            emit(char32_t{b0});
            ++i;
            continue;
        }
        int need = 0;
        // These bounds apply to the second byte alone. Narrowing them for a few lead bytes rules
        // out overlong forms, surrogates and values above U+10FFFF without checking the finished
        // code point.
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        // C0 and C1 could only start overlong forms, so they fall to the last branch, together
        // with stray continuation bytes and F5 to FF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0)
                lo = 0xA0;  // no overlong forms
            else if (b0 == 0xED)
                hi = 0x9F;  // no encoded surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0)
                lo = 0x90;
            else if (b0 == 0xF4)
                hi = 0x8F;  // nothing above U+10FFFF
        } else {
            invalid = true;
            emit(replacement);
            ++i;
            continue;
        }
        size_t k = 1;
        bool ok = true;
        // Each continuation byte adds six bits. E2 82 AC starts with cp = 2, becomes 0x82 and ends
        // as 0x20AC.
        for (; k <= static_cast<size_t>(need); ++k) {
            if (i + k >= n) {
                ok = false;
                break;
            }
            const unsigned char b = s[i + k];
            const unsigned char min = k == 1 ? lo : 0x80;
            const unsigned char max = k == 1 ? hi : 0xBF;
            if (b < min || b > max) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            invalid = true;
            emit(replacement);
            // k counts the lead byte and the continuation bytes accepted so far, so it is at least
            // 1 and the loop moves on. E2 82 41 gives one U+FFFD for the first two bytes, then 41
            // is decoded as "A".
            i += k;
            continue;
        }
        emit(cp);
        i += static_cast<size_t>(need) + 1;
    }
    return invalid;
}

// Calls emit(code point) for each character of UTF-16 `s`; a lone surrogate becomes U+FFFD.
template <typename Emit>
bool decode_utf16(const char16_t* s, size_t n, Emit&& emit)
{
    bool invalid = false;
    for (size_t i = 0; i < n; ++i) {
        const char32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment below skips
            // the low half, which would otherwise be taken for a lone surrogate.
            emit(0x10000 + ((u - 0xD800) << 10) + (char32_t{s[i + 1]} - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Also reached by a high surrogate that is the last unit of the input.
            invalid = true;
            emit(replacement);
        } else {
            emit(u);
        }
    }
    return invalid;
}

// Must agree with put_utf16: buffer checks and output positions use this count, not what was
// really written.
size_t utf16_units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// Must agree with put_utf8 in the same way; U+20AC takes 3 bytes.
size_t utf8_bytes(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes one or two units without a bounds check, so the caller makes room first. For 0x1F600 the
// reduced value 0xF600 splits into 0x3D and 0x200, giving D83D DE00.
template <typename Out>
void put_utf16(char32_t cp, Out* out)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
        out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out[0] = static_cast<char16_t>(cp);
    }
}

// Writes one to four bytes, unchecked like put_utf16. U+20AC gives E2 82 AC: the lead byte carries
// the top bits and each following byte six more.
void put_utf8(char32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Lets a caller set the last error and return in one statement. Zero is free to mean failure,
// because accepted input is never empty and yields at least one unit.
int fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar)
{
    if (!is_utf8_code_page(CodePage))
        return fail(ERROR_INVALID_PARAMETER);
    // MB_PRECOMPOSED is accepted but changes nothing in the conversion.
    if ((dwFlags & ~(MB_ERR_INVALID_CHARS | MB_PRECOMPOSED)) != 0)
        return fail(ERROR_INVALID_FLAGS);
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr))
        return fail(ERROR_INVALID_PARAMETER);

    // With -1 the terminator is converted and counted: "abc" returns 4. With an explicit length of
    // 3 it returns 3 and no terminator is written.
    const size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* in = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    size_t needed = 0;
    const bool invalid = decode_utf8(in, n, [&](char32_t cp) { needed += utf16_units(cp); });
    // Tested before the writing pass, so strict mode fails with the output buffer untouched.
    if (invalid && (dwFlags & MB_ERR_INVALID_CHARS))
        return fail(ERROR_NO_UNICODE_TRANSLATION);
    // The count is returned as an int, so a larger one could not be reported.
    if (needed > INT_MAX)
        return fail(ERROR_INVALID_PARAMETER);
    if (cchWideChar == 0)
        return static_cast<int>(needed);

    // Write what fits, as the platform does, and report the shortage.
    size_t written = 0;
    bool overflow = false;
    // The decoder cannot be stopped early, so the flag turns the remaining calls into no-ops.
    // Without it, a short character could still be written after a longer one had been dropped:
    // with room for one unit, a surrogate pair would be skipped and the "A" behind it stored.
    decode_utf8(in, n, [&](char32_t cp) {
        const size_t units = utf16_units(cp);
        if (overflow || written + units > static_cast<size_t>(cchWideChar)) {
            overflow = true;
            return;
        }
        put_utf16(cp, lpWideCharStr + written);
        written += units;
    });
    if (overflow)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<int>(written);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    if (!is_utf8_code_page(CodePage))
        return fail(ERROR_INVALID_PARAMETER);
    // WC_ERR_INVALID_CHARS is the one flag allowed; without it lone surrogates are converted to
    // U+FFFD.
    if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0)
        return fail(ERROR_INVALID_FLAGS);
    if (lpDefaultChar || lpUsedDefaultChar)
        return fail(ERROR_INVALID_PARAMETER);  // UTF-8 has no default character
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr))
        return fail(ERROR_INVALID_PARAMETER);

    // As in the other direction, -1 brings the terminator into both the output and the count.
    const size_t n =
        cchWideChar == -1 ? platform::u16len(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    size_t needed = 0;
    const bool invalid = decode_utf16(lpWideCharStr, n, [&](char32_t cp) { needed += utf8_bytes(cp); });
    if (invalid && (dwFlags & WC_ERR_INVALID_CHARS))
        return fail(ERROR_NO_UNICODE_TRANSLATION);
    if (needed > INT_MAX)
        return fail(ERROR_INVALID_PARAMETER);
    if (cbMultiByte == 0)
        return static_cast<int>(needed);

    size_t written = 0;
    bool overflow = false;
    // With room for 4 bytes and two U+20AC, the first takes 3 and the second would end at 6, so 3
    // bytes are written and the call fails with ERROR_INSUFFICIENT_BUFFER.
    decode_utf16(lpWideCharStr, n, [&](char32_t cp) {
        const size_t bytes = utf8_bytes(cp);
        if (overflow || written + bytes > static_cast<size_t>(cbMultiByte)) {
            overflow = true;  // a character is never split
            return;
        }
        put_utf8(cp, lpMultiByteStr + written);
        written += bytes;
    });
    if (overflow)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<int>(written);
}

namespace platform {

std::u16string to_utf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input: no UTF-8 sequence yields more units than it has bytes, and an
    // ill-formed part yields one.
    out.reserve(text.size());
    decode_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), [&](char32_t cp) {
        char16_t units[2];
        put_utf16(cp, units);
        // For a character of one unit, units[1] was never set, so the count decides what is
        // appended.
        out.append(units, utf16_units(cp));
    });
    return out;
}

// A null pointer gives an empty string; string_view could not be built from it.
std::u16string to_utf16(const char* text) { return text ? to_utf16(std::string_view(text)) : std::u16string(); }

std::string to_utf8(std::u16string_view text)
{
    std::string out;
    // A lower bound only, as one unit may need up to three bytes; the string grows when the text
    // is not ASCII.
    out.reserve(text.size());
    decode_utf16(text.data(), text.size(), [&](char32_t cp) {
        char bytes[4];
        put_utf8(cp, bytes);
        out.append(bytes, utf8_bytes(cp));
    });
    return out;
}

std::string to_utf8(const char16_t* text) { return text ? to_utf8(std::u16string_view(text)) : std::string(); }

// Counts units, not characters, up to the terminator; null counts as empty.
size_t u16len(const char16_t* text)
{
    if (!text)
        return 0;
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

namespace {

// Stands in for a null pointer, so null and "" compare equal.
const char16_t empty_text[1] = {0};
const char16_t* or_empty(const char16_t* s) { return s ? s : empty_text; }

// Stops at the first difference or at a terminator common to both, so SIZE_MAX serves as "no
// limit". If one string ends first, its 0 differs from the other's unit and nothing past the end
// is read: "ab" against "abc" gives -1. The order is that of mapped UTF-16 units, not of a
// language.
template <typename Map>
int compare_n(const char16_t* a, const char16_t* b, size_t count, Map map)
{
    a = or_empty(a);
    b = or_empty(b);
    for (size_t i = 0; i < count; ++i) {
        const char16_t x = map(a[i]);
        const char16_t y = map(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
    return 0;
}

char16_t same(char16_t c) { return c; }

}  // namespace

int u16cmp(const char16_t* a, const char16_t* b) { return compare_n(a, b, SIZE_MAX, same); }
int u16ncmp(const char16_t* a, const char16_t* b, size_t count) { return compare_n(a, b, count, same); }
int u16icmp(const char16_t* a, const char16_t* b)
{
    return compare_n(a, b, SIZE_MAX, [](char16_t c) { return to_lower(c); });
}
int u16nicmp(const char16_t* a, const char16_t* b, size_t count)
{
    return compare_n(a, b, count, [](char16_t c) { return to_lower(c); });
}

// Lengths decide once the common part is equal, so "AB" against "abc" gives -1. Unlike compare_n,
// an embedded zero does not end the comparison.
int compare_ignore_case(std::u16string_view a, std::u16string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = to_lower(a[i]);
        const char16_t y = to_lower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Maps one unit and returns whatever no range covers unchanged, surrogates included, so letters
// outside the 16-bit range keep their case.
char16_t to_lower(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    // 0xD7 is the multiplication sign, which sits among the letters but has no case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 32);
    // Capitals are even here and their small forms follow, so setting the low bit maps 0x100 to
    // 0x101 and leaves 0x101 alone. 0x130, the dotted capital I, is left out because the bit would
    // turn it into the dotless i, 0x131.
    if (c >= 0x100 && c <= 0x137 && c != 0x130)
        return static_cast<char16_t>(c | 1);
    // In these two runs capitals are odd: 0x139 becomes 0x13A, so the low-bit trick of the
    // neighbouring ranges would fail.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    if (c >= 0x14A && c <= 0x177)
        return static_cast<char16_t>(c | 1);
    if (c == 0x178)
        return 0xFF;
    if (c == 0x386)
        return 0x3AC;  // Greek letters with tonos
    if (c >= 0x388 && c <= 0x38A)
        return static_cast<char16_t>(c + 37);
    if (c == 0x38C || c == 0x38E || c == 0x38F)
        return static_cast<char16_t>(c + 64);
    // 0x3A2 is an unassigned gap in the Greek capitals.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return static_cast<char16_t>(c + 32);
    if (c >= 0x410 && c <= 0x42F)
        return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<char16_t>(c + 80);
    return c;
}

char16_t to_upper(char16_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    // 0xF7 is the division sign. The range starts at 0xE0, so the sharp s at 0xDF stays as it is.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 32);
    if (c == 0xFF)
        return 0x178;
    // Clears the low bit to reach the even capital; the dotless i, 0x131, would wrongly become
    // 0x130.
    if (c >= 0x100 && c <= 0x137 && c != 0x131)
        return static_cast<char16_t>(c & ~1);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c : static_cast<char16_t>(c - 1);
    if (c >= 0x14A && c <= 0x177)
        return static_cast<char16_t>(c & ~1);
    // Must come before the general Greek range, where subtracting 32 would give the unassigned
    // 0x3A2. Both small sigmas share this capital, so mapping up and down again turns a final
    // sigma into 0x3C3.
    if (c == 0x3C2)
        return 0x3A3;  // final sigma
    if (c == 0x3AC)
        return 0x386;
    if (c >= 0x3AD && c <= 0x3AF)
        return static_cast<char16_t>(c - 37);
    if (c == 0x3CC || c == 0x3CD || c == 0x3CE)
        return static_cast<char16_t>(c - 64);
    if (c >= 0x3B1 && c <= 0x3CB)
        return static_cast<char16_t>(c - 32);
    if (c >= 0x430 && c <= 0x44F)
        return static_cast<char16_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 80);
    return c;
}

// Works unit by unit, so the length never changes.
std::u16string to_lower(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        c = to_lower(c);
    return out;
}

std::u16string to_upper(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        c = to_upper(c);
    return out;
}

// The order is by UTF-16 unit, and different ill-formed bytes may compare equal since each becomes
// U+FFFD.
int compare_ignore_case(std::string_view a, std::string_view b)
{
    return compare_ignore_case(std::u16string_view(to_utf16(a)), std::u16string_view(to_utf16(b)));
}

std::string to_lower(std::string_view text)
{
    // Names compared without regard to case are mostly ASCII; those need no round trip.
    bool ascii = true;
    for (char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // On this path ill-formed bytes come back as the three bytes of U+FFFD, so the result can
    // differ in length from the input.
    if (!ascii)
        return to_utf8(to_lower(std::u16string_view(to_utf16(text))));
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Takes the round trip through UTF-16 for ASCII text too.
std::string to_upper(std::string_view text) { return to_utf8(to_upper(std::u16string_view(to_utf16(text)))); }

}  // namespace platform
