// Hexadecimal text, formatting limits, GUID texts and list helpers.
#include "runtime/koFdtText.h"

#include "runtime/koFdtInternal.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/text.h"

#include <algorithm>
#include <new>
#include <vector>

using namespace kofdt::detail;

namespace kofdt::detail {

// The result is written only on success; a text that is too long gives E_FAIL and is not cut.
HRESULT format_bstr_finish(BSTR* result, std::u16string_view text)
{
    // The text and its zero must fit the largest buffer the format functions would try.
    if (text.size() + 1 > kFormatBstrMaxChars)
        return E_FAIL;
    BSTR s = alloc_bstr(text);
    if (!s)
        return E_OUTOFMEMORY;
    *result = s;
    return S_OK;
}

void format_string_finish(std::string& result, std::string&& text)
{
    // The added 1 counts the terminating zero. A text over the limit is replaced by a fixed text,
    // since this function has no way to return an error.
    if (text.size() + 1 > kFormatStringMaxBytes)
        result = kFormatStringTooLongText;
    else
        result = std::move(text);
}

}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// Hexadecimal text
// ---------------------------------------------------------------------------------------------
LONG HexTextToByteBuffer(BSTR text, BYTE* buffer, ULONG size)
{
    if (!buffer)
        return -1;
    const std::u16string_view t = bstr_view(text);
    if (t.empty())
        return 0;
    // All checks come before decoding, so a refused text leaves the buffer untouched.
    if (t.size() % 2 != 0 || t.size() / 2 > size || !all_hex_digits(t))
        return -1;
    decode_hex_pairs(t, buffer);
    return static_cast<LONG>(t.size() / 2);
}

// Lenient covers only a value of another type, which becomes an empty text. A byte array with a
// null pointer or with several dimensions fails in both modes.
HRESULT ByteArrayToHexText(const VARIANT* value, BSTR* text, BOOL lenient)
{
    if (!value || !text)
        return E_POINTER;
    if (value->vt != (VT_ARRAY | VT_UI1)) {
        if (!lenient)
            return E_INVALIDARG;
        BSTR empty = SysAllocString(u"");
        if (!empty)
            return E_OUTOFMEMORY;
        *text = empty;
        return S_OK;
    }
    SAFEARRAY* psa = value->parray;
    if (!psa)
        return E_UNEXPECTED;
    if (SafeArrayGetDim(psa) != 1)
        return E_INVALIDARG;
    const ULONG count = psa->rgsabound[0].cElements;
    std::u16string out;
    if (count > 0) {
        void* data = nullptr;
        RETURN_IF_FAILED(SafeArrayAccessData(psa, &data));
        try {
            out.reserve(static_cast<size_t>(count) * 2);
            const BYTE* bytes = static_cast<const BYTE*>(data);
            for (ULONG i = 0; i < count; ++i)
                append_hex_byte(out, bytes[i]);
        } catch (const std::bad_alloc&) {
            // The access lock must be released on this path too, because a locked array cannot be
            // destroyed by its owner.
            SafeArrayUnaccessData(psa);
            return E_OUTOFMEMORY;
        }
        SafeArrayUnaccessData(psa);
    }
    BSTR s = alloc_bstr(out);
    if (!s)
        return E_OUTOFMEMORY;
    *text = s;
    return S_OK;
}

// For an empty text, keepEmpty chooses between a byte array with no elements and a cleared result;
// both count as success. Invalid text leaves the result unchanged.
HRESULT HexTextToByteArray(VARIANT* result, BSTR text, BOOL keepEmpty)
{
    if (!result)
        return E_POINTER;
    const std::u16string_view t = bstr_view(text);
    if (t.empty() && !keepEmpty)
        return VariantClear(result);
    if (t.size() % 2 != 0 || !all_hex_digits(t))
        return E_INVALIDARG;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(t.size() / 2));
    if (!psa)
        return E_FAIL;
    if (!t.empty()) {
        void* data = nullptr;
        HRESULT hr = SafeArrayAccessData(psa, &data);
        if (FAILED(hr)) {
            SafeArrayDestroy(psa);
            return hr;
        }
        decode_hex_pairs(t, static_cast<BYTE*>(data));
        // The lock must end before the array is handed over, or a later clear of the result could
        // not destroy it.
        SafeArrayUnaccessData(psa);
    }
    // text may belong to result (a conversion in place): it is not read after this clear.
    VariantClear(result);
    result->vt = VT_ARRAY | VT_UI1;
    result->parray = psa;
    return S_OK;
}

// The length is the buffer's capacity on entry and the number of bytes written on success.
HRESULT HexTextToBytes(BYTE* buffer, DWORD* length, BSTR text)
{
    if (!buffer || !length || !text)
        return E_INVALIDARG;
    const std::u16string_view t = bstr_view(text);
    if (t.size() % 2 != 0 || t.size() > kHexTextToBytesMaxChars)
        return E_INVALIDARG;
    const DWORD needed = static_cast<DWORD>(t.size() / 2);
    // The size is tested before the digits: "zzzz" with a capacity of 1 reports 2 needed bytes,
    // and only a retry with enough room finds the bad digits.
    if (*length < needed) {
        *length = needed;
        return E_OUTOFMEMORY;
    }
    if (!all_hex_digits(t))
        return E_INVALIDARG;
    decode_hex_pairs(t, buffer);
    *length = needed;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// GUID text
// ---------------------------------------------------------------------------------------------
HRESULT GuidToString(const GUID* guid, BSTR* text)
{
    if (!guid || !text)
        return E_POINTER;
    RPC_WSTR raw = nullptr;
    const RPC_STATUS status = UuidToStringW(guid, &raw);
    if (status != RPC_S_OK)
        return status;
    // The upper-case copy is taken first because the RPC runtime owns raw, which must go back
    // through RpcStringFreeW.
    std::u16string upper = platform::to_upper(wide_view(raw));
    RpcStringFreeW(&raw);
    BSTR b = alloc_bstr(upper);
    if (!b)
        return E_OUTOFMEMORY;
    *text = b;
    return S_OK;
}

HRESULT CreateGuidString(BSTR* text)
{
    if (!text)
        return E_INVALIDARG;
    GUID guid{};
    const RPC_STATUS status = UuidCreate(&guid);
    // A GUID that is only guaranteed unique on this computer is accepted as well.
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY)
        return E_FAIL;
    return GuidToString(&guid, text);
}

RPC_STATUS GuidFromString(LPCOLESTR text, GUID* guid)
{
    if (!guid)
        return E_POINTER;
    // For a null text UuidFromStringA produces the nil GUID, so null is not an error here.
    if (!text)
        return UuidFromStringA(nullptr, guid);
    std::string narrow = platform::to_utf8(text);
    return UuidFromStringA(reinterpret_cast<RPC_CSTR>(narrow.data()), guid);
}

// ---------------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------------
namespace {

// Removes the space character only; tabs and line breaks stay and take part in the comparison.
std::u16string without_blanks(LPCOLESTR text)
{
    std::u16string s(wide_view(text));
    s.erase(std::remove(s.begin(), s.end(), u' '), s.end());
    return s;
}

// One direction of the match: a's first two parts inside b, or a equal to b without a '|'.
bool parts_occur_in(const std::u16string& a, const std::u16string& b)
{
    const size_t bar = a.find(u'|');
    if (bar == std::u16string::npos)
        return a == b;
    const size_t next = a.find(u'|', bar + 1);
    const std::u16string_view whole(a);
    const std::u16string_view part1 = whole.substr(0, bar);
    // For "ab|cd|ef" bar is 2 and next is 5, so the second part starts at 3 with length 2. The
    // third part is ignored.
    const std::u16string_view part2 =
        whole.substr(bar + 1, next == std::u16string::npos ? std::u16string_view::npos : next - bar - 1);
    // This is a plain substring search, so a part may occur anywhere in b, and an empty part is
    // found in every text.
    return b.find(part1) != std::u16string::npos && b.find(part2) != std::u16string::npos;
}

}  // namespace

// The order of the parts does not matter: "A|B" matches "B | A". "A" does not match "A|B", since a
// text without a bar must equal the other one. Case counts.
bool MatchPipeSeparatedValue(LPCOLESTR first, LPCOLESTR second)
{
    const std::u16string a = without_blanks(first);
    const std::u16string b = without_blanks(second);
    return parts_occur_in(a, b) && parts_occur_in(b, a);
}

HRESULT MakeUInt32Array(ULONG value, VARIANT* result)
{
    if (!result)
        return E_INVALIDARG;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    if (!psa)
        return E_POINTER;
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_UI4;
    element.ulVal = value;
    LONG index = 0;
    HRESULT hr = SafeArrayPutElement(psa, &index, &element);
    if (FAILED(hr)) {
        SafeArrayDestroy(psa);
        return hr;
    }
    // The old value is cleared only now that the array is complete, so earlier failures leave it
    // intact.
    VariantClear(result);
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = psa;
    return S_OK;
}

// The list ends at a null pointer or an empty string. A null or empty list and a failed allocation
// all return VT_EMPTY, so the caller cannot tell them apart.
VARIANT StringListToSafeArray(const char* const* list)
{
    VARIANT result;
    VariantInit(&result);
    if (!list)
        return result;
    ULONG count = 0;
    while (list[count] && list[count][0] != '\0')
        ++count;
    if (count == 0)
        return result;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, count);
    if (!psa)
        return result;
    for (ULONG i = 0; i < count; ++i) {
        BSTR text = nullptr;
        try {
            text = alloc_bstr(platform::to_utf16(list[i]));
        } catch (const std::bad_alloc&) {
        }
        LONG index = static_cast<LONG>(i);
        // A BSTR element is passed as the pointer itself, not its address. The array stores its
        // own copy, so the local text is freed in each round. A text that could not be allocated
        // is still null here and ends the loop.
        const HRESULT hr = text ? SafeArrayPutElement(psa, &index, text) : E_OUTOFMEMORY;
        SysFreeString(text);
        if (FAILED(hr)) {
            SafeArrayDestroy(psa);
            return result;
        }
    }
    result.vt = VT_ARRAY | VT_BSTR;
    result.parray = psa;
    return result;
}
