// Text helpers of the generic DTM layer: hexadecimal text and bytes, printf-style formatting into
// BSTRs and narrow strings, GUID texts, the order-insensitive match of '|'-joined type texts, and
// the small list helpers the parameter tables use.
//
// Hexadecimal text is two digits per byte, high nibble first, no separators and no prefix; it is
// written in upper case and read in either case. GUID text is the 36-character 8-4-4-4-12 form in
// upper case without braces. The format functions take their arguments through a variadic template,
// so the formatter checks each argument against its conversion ("%s" is a wide text in FormatBstr,
// a narrow one in FormatString); they never call the C library's printf.
#pragma once

#include "platform/format.h"
#include "platform/guid.h"
#include "platform/oleauto.h"

#include <cstddef>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------------------------
// FormatBstr: the largest buffer in characters, terminating zero included.
inline constexpr size_t kFormatBstrMaxChars = 0x80000;
// FormatString: the stack buffer tried first and the largest heap buffer, in bytes with the zero.
inline constexpr size_t kFormatStringStackBytes = 8192;
inline constexpr size_t kFormatStringMaxBytes = 0x200000;
// What FormatString answers for a text that does not fit its largest buffer.
inline constexpr const char* kFormatStringTooLongText = "(error: string too long for FormatString function)";
// HexTextToBytes reads at most this many characters (256 bytes).
inline constexpr size_t kHexTextToBytesMaxChars = 512;

namespace kofdt::detail {
// Ends FormatBstr once the whole text is known: E_FAIL when it does not fit the largest buffer.
HRESULT format_bstr_finish(BSTR* result, std::u16string_view text);
// Ends FormatString: the text, or the fixed error text when it does not fit the largest buffer.
void format_string_finish(std::string& result, std::string&& text);
}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// Hexadecimal text
// ---------------------------------------------------------------------------------------------
// The bytes of an even-length hexadecimal text into buffer; the byte count, 0 for an empty text,
// -1 for a null buffer, an odd length, a character that is no digit or more bytes than size
// (buffer then untouched).
LONG HexTextToByteBuffer(BSTR text, BYTE* buffer, ULONG size);

// A one-dimensional VT_ARRAY|VT_UI1 as upper-case hexadecimal text. E_POINTER for null pointers;
// any other VARIANT gives an empty text when lenient, else E_INVALIDARG; E_INVALIDARG for an array
// of other than one dimension, E_UNEXPECTED for a null array.
HRESULT ByteArrayToHexText(const VARIANT* value, BSTR* text, BOOL lenient);

// The hexadecimal text as a new one-dimensional VT_ARRAY|VT_UI1 (lower bound 0) in result. An empty
// or null text gives an empty array with keepEmpty, a cleared result without it; E_INVALIDARG for
// an odd length or a character that is no digit (result untouched); E_POINTER for a null result.
HRESULT HexTextToByteArray(VARIANT* result, BSTR text, BOOL keepEmpty);

// Part of the parameter model: bytes of a hexadecimal text of at most 512 characters into the
// caller's buffer. On entry *length is the capacity; on success the byte count. E_INVALIDARG for
// a null argument, an odd length, more than 512 characters or a character that is no digit;
// E_OUTOFMEMORY with the needed size in *length when the capacity is too small (buffer untouched).
HRESULT HexTextToBytes(BYTE* buffer, DWORD* length, BSTR text);

// ---------------------------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------------------------
// printf-style formatting into a new BSTR in *result (the old content is not released: it is an
// output). E_POINTER for a null result or format; E_FAIL when the text, with its terminating zero,
// needs more than 0x80000 characters; E_OUTOFMEMORY when the BSTR cannot be had.
template <typename... A>
HRESULT FormatBstr(BSTR* result, LPCOLESTR format, const A&... args)
{
    if (!result || !format)
        return E_POINTER;
    try {
        const std::u16string text = platform::format(format, args...);
        return kofdt::detail::format_bstr_finish(result, text);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// printf-style formatting into result. A null format gives an empty string; a text of 2 MB or more
// (its terminating zero included) gives "(error: string too long for FormatString function)".
template <typename... A>
void FormatString(std::string& result, const char* format, const A&... args)
{
    if (!format) {
        result.clear();
        return;
    }
    kofdt::detail::format_string_finish(result, platform::format(format, args...));
}

// FormatString returning the string; empty for a null format.
template <typename... A>
std::string FormatStdString(const char* format, const A&... args)
{
    std::string result;
    FormatString(result, format, args...);
    return result;
}

// ---------------------------------------------------------------------------------------------
// GUID text
// ---------------------------------------------------------------------------------------------
// The GUID as upper-case text without braces. E_POINTER for null pointers, a failure status of the
// platform's UUID service unchanged, E_OUTOFMEMORY when the BSTR cannot be had.
HRESULT GuidToString(const GUID* guid, BSTR* text);

// A new UUID as text (a UUID that is only locally unique counts as success). E_INVALIDARG for a
// null pointer, E_FAIL when no UUID can be made.
HRESULT CreateGuidString(BSTR* text);

// Parses a GUID text without braces with the platform's UUID service and answers its status:
// RPC_S_OK, or RPC_S_INVALID_STRING_UUID (1705) for a text that is no UUID (braces included). A
// null text gives GUID_NULL, as the service does. E_POINTER for a null guid.
RPC_STATUS GuidFromString(LPCOLESTR text, GUID* guid);

// ---------------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------------
// True when two '|'-joined texts such as "VT_I4 | VT_ARRAY" and "VT_ARRAY|VT_I4" name the same
// parts, whatever their order: blanks are removed; a text without '|' must equal the other exactly,
// otherwise each of its first two parts must occur inside the other text, checked both ways.
// Case-sensitive; parts after the second are not examined; an empty part (a leading, trailing or
// doubled '|') occurs in any text. Null counts as empty.
bool MatchPipeSeparatedValue(LPCOLESTR first, LPCOLESTR second);

// A VT_ARRAY|VT_VARIANT of one VT_UI4 element (lower bound 0) in result. E_INVALIDARG for a null
// result, E_POINTER when the array cannot be created.
HRESULT MakeUInt32Array(ULONG value, VARIANT* result);

// Part of the parameter model: a static table of narrow (UTF-8) texts, ended by an empty text, as
// a one-dimensional VT_ARRAY|VT_BSTR (lower bound 0) owned by the caller. A null list, a list that
// begins with its end, or a failed allocation gives VT_EMPTY. A null pointer also ends the list.
VARIANT StringListToSafeArray(const char* const* list);
