// UTF-8 <-> UTF-16 for the registry and file layers' narrow and wide forms. Malformed input
// becomes U+FFFD rather than failing, so every name and text has a form in both encodings.
#pragma once

#include "platform/types.h"

#include <string>
#include <string_view>

namespace platform::detail {

// Converts text between UTF-8 and UTF-16 one code point at a time, with no state kept between
// calls. Each direction decodes a code point, puts U+FFFD in place of what is not well formed,
// then encodes the result, so neither reports an error. Text with replaced parts therefore does
// not convert back to what it was. narrow puts a null check and the search for the terminator in
// front of utf16_to_utf8.
inline std::u16string utf8_to_utf16(std::string_view in)
{
    std::u16string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            size_t need = 0;
            char32_t min = 0;
            if ((c & 0xE0) == 0xC0) { need = 1; cp = c & 0x1F; min = 0x80; }
            else if ((c & 0xF0) == 0xE0) { need = 2; cp = c & 0x0F; min = 0x800; }
            else if ((c & 0xF8) == 0xF0) { need = 3; cp = c & 0x07; min = 0x10000; }
            // Compares the continuation bytes needed with what is left, so the loop below cannot
            // read past the end. With 2 bytes left, a lead byte that needs 2 more fails, since 2 <
            // 2 is false.
            bool ok = need != 0 && need < in.size() - i;
            for (size_t k = 1; ok && k <= need; ++k) {
                const auto cc = static_cast<unsigned char>(in[i + k]);
                if ((cc & 0xC0) != 0x80) { ok = false; break; }
                cp = (cp << 6) | (cc & 0x3F);
            }
            // Refuses overlong forms, encoded surrogates and values past the Unicode range. C0 80
            // decodes to 0, below its minimum of 0x80.
            if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
                ok = false;
            // On failure len stays 1, so decoding resumes at the very next byte: C0 80 gives two
            // U+FFFD.
            if (ok)
                len = need + 1;
            else
                cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

inline std::string utf16_to_utf8(std::u16string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// A null-terminated wide text as UTF-8 (null: empty).
inline std::string narrow(LPCWSTR text)
{
    if (!text)
        return {};
    return utf16_to_utf8(std::u16string_view(text));
}

}  // namespace platform::detail
