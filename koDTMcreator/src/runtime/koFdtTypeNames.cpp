// Type names, FDT name tables, hexadecimal form of raw values and enumeration lists.
#include "runtime/koFdtTypeNames.h"

#include "platform/com.h"
#include "platform/comutil.h"
#include "runtime/koFdtInternal.h"
#include "runtime/koFdtText.h"

#include <cmath>
#include <cstring>
#include <string>

using namespace kofdt::detail;

namespace {

// The returned pointer aims into the table passed in, so it is valid as long as that table and
// must not be freed. If two entries share a value, the first one wins.
template <size_t N>
const FdtNamedValue* find_by_value(const std::array<FdtNamedValue, N>& table, ULONG value)
{
    for (const auto& entry : table)
        if (entry.value == value)
            return &entry;
    return nullptr;
}

// Stores the value of the first entry whose name matches. A null value pointer gives E_POINTER,
// while a null name is treated like an unknown one and gives E_FAIL. On failure *value keeps what
// it held, so callers must test the result before using it.
template <size_t N>
HRESULT parse_name(const std::array<FdtNamedValue, N>& table, LPCOLESTR name, ULONG* value)
{
    if (!value)
        return E_POINTER;
    if (!name)
        return E_FAIL;
    const std::u16string_view text(name);
    for (const auto& entry : table) {
        if (equals_ascii(text, entry.name)) {
            *value = entry.value;
            return S_OK;
        }
    }
    return E_FAIL;
}

// Counterpart of parse_name. The caller owns the new BSTR. *name is written last, so it is
// unchanged after E_FAIL (no entry with this value) and after E_OUTOFMEMORY.
template <size_t N>
HRESULT name_of(const std::array<FdtNamedValue, N>& table, ULONG value, BSTR* name)
{
    if (!name)
        return E_POINTER;
    const FdtNamedValue* entry = find_by_value(table, value);
    if (!entry)
        return E_FAIL;
    BSTR s = alloc_bstr_ascii(entry->name);
    if (!s)
        return E_OUTOFMEMORY;
    *name = s;
    return S_OK;
}

// Tries the starts at which name still fits: with a text of 6 characters and a name of 5 these are
// 0 and 1.
bool contains_ascii(std::u16string_view text, std::string_view name)
{
    if (name.size() > text.size())
        return false;
    for (size_t i = 0; i + name.size() <= text.size(); ++i)
        if (equals_ascii(text.substr(i, name.size()), name))
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Type names
// ---------------------------------------------------------------------------------------------
void VarTypeToName(VARTYPE type, BSTR* name)
{
    if (!name)
        return;
    std::string text;
    // Separates the base type from the flag bits. For VT_ARRAY | VT_UI1 the base is VT_UI1, and
    // the array bit is left to the flag loop below. A base without a table entry is written as its
    // decimal number.
    const VARTYPE base = type & VT_TYPEMASK;
    if (const FdtNamedValue* entry = find_by_value(kVarTypeNames, base))
        text = entry->name;
    else
        text = FormatStdString("Unknown (%d)", static_cast<int>(base));
    for (const auto& flag : kVarTypeFlagNames) {
        if (type & flag.value) {
            text += " | ";
            text += flag.name;
        }
    }
    // Failure is reported by an exception here, not by an HRESULT, and *name is then unchanged.
    BSTR s = alloc_bstr_ascii(text);
    if (!s)
        _com_issue_error(E_OUTOFMEMORY);
    *name = s;
}

void VarTypeFromName(LPCOLESTR name, VARTYPE* type)
{
    if (!type)
        return;
    const std::u16string_view text = wide_view(name);
    VARTYPE result = VT_EMPTY;
    // Candidates are sought as parts of the text and the first hit ends the search. A name that
    // contains another must therefore stand before it in kVarTypeSearchOrder, or the shorter one
    // would be taken.
    for (auto candidate : kVarTypeSearchOrder) {
        if (contains_ascii(text, candidate)) {
            for (const auto& entry : kVarTypeNames)
                if (entry.name == candidate)
                    result = static_cast<VARTYPE>(entry.value);
            break;
        }
    }
    // Flags are sought independently of the base type, so several can be set by one text. A flag
    // name without a known base name gives the flag bit on top of VT_EMPTY.
    for (const auto& flag : kVarTypeFlagNames)
        if (contains_ascii(text, flag.name))
            result = static_cast<VARTYPE>(result | flag.value);
    *type = result;
}

// S_FALSE still delivers a string: a type without a case of its own becomes "hexString", which the
// caller must free as after S_OK. VT_EMPTY is the one type that fails, with *name set to null.
// Integer widths share a name, so VT_I1 and VT_I4 both give "int" and the width cannot be
// recovered from it.
HRESULT VarTypeToFdtDataType(VARTYPE vt, BSTR* name)
{
    if (!name)
        return E_INVALIDARG;
    std::string_view text;
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: text = "int"; break;
    case VT_R4: text = "float"; break;
    case VT_R8: text = "double"; break;
    case VT_UI1: text = "byte"; break;
    case VT_UI2: case VT_UI4: text = "unsigned"; break;
    case VT_EMPTY:
        *name = nullptr;
        return E_FAIL;
    default:
        text = "hexString";
        hr = S_FALSE;
        break;
    }
    BSTR s = alloc_bstr_ascii(text);
    if (!s)
        return E_OUTOFMEMORY;
    *name = s;
    return hr;
}

// *type is written only on a match, so after false it still holds the caller's old value.
bool FdtDataTypeToVarType(LPCOLESTR name, VARTYPE* type)
{
    if (!name || !type)
        return false;
    const std::u16string_view text(name);
    for (const auto& entry : kFdtDataTypes) {
        if (equals_ascii(text, entry.name)) {
            *type = entry.vt;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Hexadecimal form of raw values
// ---------------------------------------------------------------------------------------------
namespace {

// Writes the low `bytes` bytes of bits, most significant first unless lsbFirst.
std::u16string hex_of(uint64_t bits, int bytes, bool lsbFirst)
{
    std::u16string out;
    for (int i = 0; i < bytes; ++i) {
        // For bits 0x1234 and two bytes the shifts are 8 then 0, giving 12 34; with lsbFirst they
        // are 0 then 8, giving 34 12.
        const int shift = lsbFirst ? 8 * i : 8 * (bytes - 1 - i);
        append_hex_byte(out, static_cast<BYTE>(bits >> shift));
    }
    return out;
}

// Exchanges the 16-bit halves and keeps the byte order inside them: 0x11223344 becomes 0x33441122.
uint32_t swap_halves(uint32_t v) { return (v << 16) | (v >> 16); }

// Milliseconds of the day of a date, rounded to the second as the platform's date split does.
uint32_t milliseconds_of_day(DATE date)
{
    if (!std::isfinite(date))
        return 0;
    // The time of day is the size of the fraction even for negative dates, so -1.25 means 06:00
    // just as 1.25 does.
    double fraction = std::fabs(date - std::trunc(date));
    auto seconds = static_cast<uint32_t>(std::llround(fraction * 86400.0));
    // A time less than half a second before midnight rounds up to 86400, which is no second of the
    // day; it becomes 0 and the day is not carried. The largest result is 86399000, well within 32
    // bits.
    if (seconds >= 86400)
        seconds = 0;
    return seconds * 1000;
}

}  // namespace

HRESULT VariantToHexText(VARIANT value, BSTR* text, ULONG flags)
{
    if (!text)
        return E_INVALIDARG;
    if (value.vt == (VT_ARRAY | VT_UI1))
        return ByteArrayToHexText(&value, text, FALSE);

    // Bit 0x1 puts the lowest byte first and bit 0x2 exchanges the 16-bit halves. The second is
    // applied to the four-byte types VT_I4, VT_UI4 and VT_R4 alone; the other cases ignore it.
    const bool lsbFirst = (flags & 0x1) != 0;
    const bool swap = (flags & 0x2) != 0;
    std::u16string out;
    switch (value.vt) {
    case VT_I1:
    case VT_UI1:
        out = hex_of(value.bVal, 1, false);
        break;
    case VT_BOOL:
        out = value.boolVal == VARIANT_TRUE ? u"01" : u"00";
        break;
    case VT_I2:
    case VT_UI2:
        out = hex_of(value.uiVal, 2, lsbFirst);
        break;
    case VT_I4:
    case VT_UI4:
    case VT_R4: {
        uint32_t bits = value.ulVal;
        if (value.vt == VT_R4)
            std::memcpy(&bits, &value.fltVal, sizeof bits);
        // The halves are exchanged before the bytes are ordered. For 0x11223344 both flags
        // together give 0x33441122 first and then the bytes 22 11 44 33.
        out = hex_of(swap ? swap_halves(bits) : bits, 4, lsbFirst);
        break;
    }
    case VT_R8:
    case VT_I8:
    case VT_UI8: {
        uint64_t bits = value.ullVal;
        if (value.vt == VT_R8)
            std::memcpy(&bits, &value.dblVal, sizeof bits);
        out = hex_of(bits, 8, lsbFirst);
        break;
    }
    case VT_DATE:
        out = hex_of(milliseconds_of_day(value.date), 4, lsbFirst);
        break;
    case VT_BSTR:
        // One byte per character: ASCII as it stands, '?' for what no single byte can hold.
        for (char16_t c : bstr_view(value.bstrVal))
            append_hex_byte(out, c < 0x80 ? static_cast<BYTE>(c) : static_cast<BYTE>('?'));
        break;
    default:
        // S_FALSE passes a SUCCEEDED test although *text was not written, so callers must compare
        // with S_OK before using the text.
        return S_FALSE;
    }
    BSTR s = alloc_bstr(out);
    if (!s)
        return E_OUTOFMEMORY;
    *text = s;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// FDT name tables
// ---------------------------------------------------------------------------------------------
HRESULT ParseOperationPhase(LPCOLESTR name, ULONG* value) { return parse_name(kFdtOperationPhases, name, value); }
// Uses the same table as GetApplicationIdName, so an entry added there serves both directions.
HRESULT ParseApplicationId(LPCOLESTR name, ULONG* value) { return parse_name(kFdtApplicationIds, name, value); }
HRESULT GetApplicationIdName(ULONG value, BSTR* name) { return name_of(kFdtApplicationIds, value, name); }
// The whole value is compared with one entry at a time; a combination of bits is not split into
// its flags.
HRESULT GetStatusFlagName(ULONG value, BSTR* name) { return name_of(kFdtDeviceStatus, value, name); }
HRESULT GetStorageStateName(ULONG value, BSTR* name) { return name_of(kFdtStorageStates, value, name); }
HRESULT GetDataSetStateName(ULONG value, BSTR* name) { return name_of(kFdtDataSetStates, value, name); }

// ---------------------------------------------------------------------------------------------
// Enumeration lists
// ---------------------------------------------------------------------------------------------
namespace {

// The single dimension of an enumeration list, or the failure the accessors answer.
HRESULT list_array(const VARIANT& list, SAFEARRAY** psa)
{
    // The type must match exactly, so an array passed by reference (VT_BYREF) is refused too. The
    // array handed out still belongs to the caller's VARIANT and must not be destroyed.
    if (list.vt != (VT_ARRAY | VT_BSTR))
        return E_INVALIDARG;
    if (!list.parray)
        return E_UNEXPECTED;
    if (SafeArrayGetDim(list.parray) != 1)
        return E_INVALIDARG;
    *psa = list.parray;
    return S_OK;
}

// Reads the first bound directly, which is enough because list_array has already required a single
// dimension.
ULONG entry_count(SAFEARRAY* psa) { return psa->rgsabound[0].cElements; }

// Parses one entry "value;text" (see GetEnumEntry).
void parse_entry(std::u16string_view entry, LONG* value, std::u16string_view* text)
{
    // The first of these characters decides the form. "12;On" meets the semicolon first and is
    // decimal; "0x1F;On" meets the x first and is hexadecimal, value 31. With none of them, as in
    // "12", the value is 0 and the text empty.
    const size_t marker = entry.find_first_of(u";xX");
    if (marker == std::u16string_view::npos) {
        *value = 0;
        *text = {};
        return;
    }
    const bool hex = entry[marker] != u';';
    const size_t semicolon = entry.find(u';');
    const size_t numberEnd = semicolon == std::u16string_view::npos ? entry.size() : semicolon;
    // Hexadecimal digits start after the x, so the leading 0 is not counted. The loop still begins
    // at 0 to find a minus sign before the prefix: "-0x10;Off" gives -16.
    const size_t digitsStart = hex ? marker + 1 : 0;
    // Unsigned arithmetic: a value written beyond 32 bits wraps instead of overflowing.
    uint32_t number = 0;
    bool negative = false;
    for (size_t i = 0; i < numberEnd; ++i) {
        const char16_t c = entry[i];
        // Each minus sign flips the sign wherever it stands before the semicolon. Other characters
        // that are not digits are skipped without an error.
        if (c == u'-') {
            negative = !negative;
            continue;
        }
        if (i < digitsStart)
            continue;
        if (hex) {
            const int d = hex_value(c);
            if (d >= 0)
                number = number * 16u + static_cast<uint32_t>(d);
        } else if (c >= u'0' && c <= u'9') {
            number = number * 10u + static_cast<uint32_t>(c - u'0');
        }
    }
    *value = static_cast<LONG>(negative ? 0u - number : number);
    *text = semicolon == std::u16string_view::npos ? std::u16string_view() : entry.substr(semicolon + 1);
}

// Entry index of a checked list: its value and its text, a view into the entry, which lives as
// long as the caller's list.
HRESULT read_entry(SAFEARRAY* psa, ULONG index, LONG* value, std::u16string_view* text)
{
    // The index counts from 0 whatever the array's lower bound, because the data pointer below
    // starts at the first element.
    if (index >= entry_count(psa))
        return E_UNEXPECTED;
    BSTR* entries = nullptr;
    RETURN_IF_FAILED(SafeArrayAccessData(psa, reinterpret_cast<void**>(&entries)));
    parse_entry(bstr_view(entries[index]), value, text);
    // The view in *text survives the unlock, since it points at the characters of the entry and
    // not at a copy.
    SafeArrayUnaccessData(psa);
    return S_OK;
}

}  // namespace

HRESULT GetEnumEntry(VARIANT list, ULONG index, LONG* value, BSTR* text)
{
    if (!value || !text)
        return E_INVALIDARG;
    SAFEARRAY* psa = nullptr;
    RETURN_IF_FAILED_EXPECTED(list_array(list, &psa));
    LONG v = 0;
    std::u16string_view t;
    RETURN_IF_FAILED(read_entry(psa, index, &v, &t));
    // The text is copied before either result is stored, so a failure leaves *value and *text as
    // they were. The caller frees the copy.
    BSTR copy = alloc_bstr(t);
    if (!copy)
        return E_OUTOFMEMORY;
    *value = v;
    *text = copy;
    return S_OK;
}

HRESULT GetEnumEntryCount(VARIANT list, ULONG* count)
{
    if (!count)
        return E_INVALIDARG;
    *count = 0;
    SAFEARRAY* psa = nullptr;
    RETURN_IF_FAILED_EXPECTED(list_array(list, &psa));
    *count = entry_count(psa);
    return S_OK;
}

// The text must match exactly, including case. With duplicates the lowest index wins, and on false
// neither *index nor *value is written.
bool FindEnumEntryByText(VARIANT list, LPCOLESTR text, ULONG* index, LONG* value)
{
    if (!index || !value)
        return false;
    SAFEARRAY* psa = nullptr;
    if (FAILED(list_array(list, &psa)))
        return false;
    const std::u16string_view wanted = wide_view(text);
    const ULONG count = entry_count(psa);
    for (ULONG i = 0; i < count; ++i) {
        LONG v = 0;
        std::u16string_view t;
        if (FAILED(read_entry(psa, i, &v, &t)))
            return false;
        if (t == wanted) {
            *index = i;
            *value = v;
            return true;
        }
    }
    return false;
}

// False can mean that no entry has the value, that the list is unusable or that memory ran out. On
// true the caller owns *text.
bool FindEnumEntryByValue(VARIANT list, LONG value, ULONG* index, BSTR* text)
{
    if (!index || !text)
        return false;
    SAFEARRAY* psa = nullptr;
    if (FAILED(list_array(list, &psa)))
        return false;
    const ULONG count = entry_count(psa);
    for (ULONG i = 0; i < count; ++i) {
        LONG v = 0;
        std::u16string_view t;
        if (FAILED(read_entry(psa, i, &v, &t)))
            return false;
        if (v == value) {
            BSTR copy = alloc_bstr(t);
            if (!copy)
                return false;
            *index = i;
            *text = copy;
            return true;
        }
    }
    return false;
}
