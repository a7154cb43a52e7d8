// Small pieces shared by the value and text helpers of the runtime; not part of its interface.
#pragma once

#include "platform/oleauto.h"

#include <string>
#include <string_view>

namespace kofdt::detail {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit of either case, -1 for any other character.
constexpr int hex_value(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// True when every character is a hexadecimal digit.
constexpr bool all_hex_digits(std::u16string_view text)
{
    for (char16_t c : text)
        if (hex_value(c) < 0)
            return false;
    return true;
}

// Decodes pairs of digits (already checked) into out, which holds text.size() / 2 bytes.
inline void decode_hex_pairs(std::u16string_view text, BYTE* out)
{
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out[i / 2] = static_cast<BYTE>((hex_value(text[i]) << 4) | hex_value(text[i + 1]));
}

// Appends the two upper-case digits of one byte.
inline void append_hex_byte(std::u16string& out, BYTE b)
{
    out.push_back(static_cast<char16_t>(kHexDigits[b >> 4]));
    out.push_back(static_cast<char16_t>(kHexDigits[b & 0xF]));
}

// The characters of a BSTR by its length prefix (null is empty).
using platform::bstr_view;

// The characters of a zero-terminated wide text (null is empty).
inline std::u16string_view wide_view(LPCOLESTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// A new BSTR holding text; null when it cannot be allocated.
inline BSTR alloc_bstr(std::u16string_view text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// ASCII text widened (names of the constant tables are ASCII).
inline BSTR alloc_bstr_ascii(std::string_view text)
{
    BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (!s)
        return nullptr;
    for (size_t i = 0; i < text.size(); ++i)
        s[i] = static_cast<unsigned char>(text[i]);
    return s;
}

// True when a wide text equals an ASCII name character by character.
constexpr bool equals_ascii(std::u16string_view text, std::string_view name)
{
    if (text.size() != name.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != static_cast<unsigned char>(name[i]))
            return false;
    return true;
}

}  // namespace kofdt::detail
