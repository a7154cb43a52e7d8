// Names of value types and of FDT enumerated values, the hexadecimal form of raw values, and the
// accessors of enumeration lists.
//
// VARTYPEs are written by name ("VT_I4") with flag suffixes (" | VT_ARRAY") and read back by a
// substring search. FDT names are compared case-sensitively. An enumeration list is a VARIANT
// holding a one-dimensional VT_ARRAY|VT_BSTR whose entries are a value, a semicolon and the display
// text (written with "%ld;%s"; the value may be written in hexadecimal after "0x", and the text may
// itself hold semicolons). Lists are passed by value and not changed; texts returned belong to the
// caller.
#pragma once

#include "platform/oleauto.h"

#include <array>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------------------------
struct FdtNamedValue {
    std::string_view name;
    ULONG value;
};

// Base VARTYPEs that have a name, by value.
inline constexpr std::array<FdtNamedValue, 35> kVarTypeNames{{
    {"VT_EMPTY", 0}, {"VT_NULL", 1}, {"VT_I2", 2}, {"VT_I4", 3}, {"VT_R4", 4}, {"VT_R8", 5}, {"VT_CY", 6},
    {"VT_DATE", 7}, {"VT_BSTR", 8}, {"VT_ERROR", 10}, {"VT_BOOL", 11}, {"VT_VARIANT", 12}, {"VT_DECIMAL", 14},
    {"VT_I1", 16}, {"VT_UI1", 17}, {"VT_UI2", 18}, {"VT_UI4", 19}, {"VT_I8", 20}, {"VT_UI8", 21}, {"VT_INT", 22},
    {"VT_UINT", 23}, {"VT_VOID", 24}, {"VT_SAFEARRAY", 27}, {"VT_USERDEFINED", 29}, {"VT_LPSTR", 30},
    {"VT_LPWSTR", 31}, {"VT_RECORD", 36}, {"VT_FILETIME", 64}, {"VT_BLOB", 65}, {"VT_STREAM", 66},
    {"VT_STORAGE", 67}, {"VT_STREAMED_OBJECT", 68}, {"VT_BLOB_OBJECT", 70}, {"VT_CF", 71}, {"VT_CLSID", 72},
}};

// Flag bits with names, in the order their suffixes are written.
inline constexpr std::array<FdtNamedValue, 3> kVarTypeFlagNames{{
    {"VT_VECTOR", 0x1000}, {"VT_ARRAY", 0x2000}, {"VT_RESERVED", 0x8000},
}};

// The order in which VarTypeFromName looks for base names: a name that contains another comes first.
inline constexpr std::array<std::string_view, 35> kVarTypeSearchOrder{{
    "VT_EMPTY", "VT_NULL", "VT_I2", "VT_I4", "VT_I8", "VT_UI2", "VT_UI4", "VT_UI8", "VT_R4", "VT_R8", "VT_CY",
    "VT_DATE", "VT_BSTR", "VT_ERROR", "VT_BOOL", "VT_VARIANT", "VT_DECIMAL", "VT_I1", "VT_UI1", "VT_INT",
    "VT_UINT", "VT_VOID", "VT_SAFEARRAY", "VT_USERDEFINED", "VT_LPSTR", "VT_LPWSTR", "VT_RECORD",
    "VT_FILETIME", "VT_STREAMED_OBJECT", "VT_BLOB_OBJECT", "VT_BLOB", "VT_STREAM", "VT_STORAGE", "VT_CF",
    "VT_CLSID",
}};

inline constexpr std::array<FdtNamedValue, 5> kFdtOperationPhases{{
    {"notSupported", 0}, {"engineering", 1}, {"commissioning", 2}, {"runtime", 4}, {"service", 8},
}};

inline constexpr std::array<FdtNamedValue, 13> kFdtApplicationIds{{
    {"fdtAdjustSetValue", 1}, {"fdtAssetManagement", 2}, {"fdtAuditTrail", 3}, {"fdtConfiguration", 4},
    {"fdtDiagnosis", 5}, {"fdtForce", 6}, {"fdtManagement", 7}, {"fdtObserve", 8}, {"fdtOfflineCompare", 9},
    {"fdtOfflineParameterize", 10}, {"fdtOnlineCompare", 11}, {"fdtOnlineParameterize", 12},
    {"fdtMainOperation", 13},
}};

inline constexpr std::array<FdtNamedValue, 4> kFdtDeviceStatus{{
    {"ok", 0}, {"warning", 1}, {"error", 2}, {"invalid", 3},
}};

inline constexpr std::array<FdtNamedValue, 2> kFdtStorageStates{{
    {"persistent", 0}, {"transient", 1},
}};

inline constexpr std::array<FdtNamedValue, 4> kFdtDataSetStates{{
    {"default", 0}, {"validModified", 1}, {"invalidModified", 2}, {"allDataLoaded", 3},
}};

// FDT data types of item descriptions and their VARTYPEs (compared exactly).
struct FdtDataTypeEntry {
    std::string_view name;
    VARTYPE vt;
};
inline constexpr std::array<FdtDataTypeEntry, 8> kFdtDataTypes{{
    {"byte", VT_UI1}, {"float", VT_R4}, {"double", VT_R8}, {"int", VT_I4}, {"unsigned", VT_UI4},
    {"ascii", VT_BSTR}, {"hexString", VT_ARRAY | VT_UI1}, {"dateAndTime", VT_DATE},
}};

namespace kofdt::detail {
template <size_t N>
constexpr bool names_unique(const std::array<FdtNamedValue, N>& table)
{
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N; ++j)
            if (table[i].name == table[j].name || table[i].value == table[j].value)
                return false;
    return true;
}
template <size_t N>
constexpr bool sorted_by_value(const std::array<FdtNamedValue, N>& table)
{
    for (size_t i = 1; i < N; ++i)
        if (table[i - 1].value >= table[i].value)
            return false;
    return true;
}
// Every named type is searched for, and no name is found inside a name searched before it.
constexpr bool search_order_sound()
{
    for (const auto& entry : kVarTypeNames) {
        bool listed = false;
        for (auto n : kVarTypeSearchOrder)
            listed = listed || n == entry.name;
        if (!listed)
            return false;
    }
    for (size_t i = 0; i < kVarTypeSearchOrder.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (kVarTypeSearchOrder[i].find(kVarTypeSearchOrder[j]) != std::string_view::npos)
                return false;
    return true;
}
}  // namespace kofdt::detail

static_assert(kofdt::detail::names_unique(kVarTypeNames) && kofdt::detail::sorted_by_value(kVarTypeNames));
static_assert(kofdt::detail::search_order_sound());
static_assert(kofdt::detail::names_unique(kFdtOperationPhases) && kofdt::detail::names_unique(kFdtApplicationIds));
static_assert(kofdt::detail::names_unique(kFdtDeviceStatus) && kofdt::detail::names_unique(kFdtStorageStates));
static_assert(kofdt::detail::names_unique(kFdtDataSetStates));

// ---------------------------------------------------------------------------------------------
// Type names
// ---------------------------------------------------------------------------------------------
// The name of a VARTYPE into a new BSTR: the base name or "Unknown (%d)", then " | VT_VECTOR",
// " | VT_ARRAY" and " | VT_RESERVED" for those bits (the by-reference bit is not named). Nothing
// when name is null; raises _com_error(E_OUTOFMEMORY) when the text cannot be allocated.
void VarTypeToName(VARTYPE type, BSTR* name);

// The VARTYPE a name text stands for: the first base name found inside it (VT_EMPTY when none),
// plus the flag bits whose names occur. Null counts as empty; nothing when type is null.
void VarTypeFromName(LPCOLESTR name, VARTYPE* type);

// The FDT dataType of a VARTYPE: "int", "float", "double", "byte", "unsigned" (S_OK); VT_EMPTY
// gives E_FAIL and a null name; any other type "hexString" with S_FALSE. E_INVALIDARG for null.
HRESULT VarTypeToFdtDataType(VARTYPE vt, BSTR* name);

// The VARTYPE of an FDT dataType text (exact, case-sensitive); false, type untouched, for any
// other text or a null pointer.
bool FdtDataTypeToVarType(LPCOLESTR name, VARTYPE* type);

// The raw value as upper-case hexadecimal text, most significant byte first. Flag bit 0 writes the
// bytes least significant first (2-, 4- and 8-byte values and VT_DATE); bit 1 swaps the 16-bit
// halves of a VT_I4, VT_UI4 or VT_R4 first. A text gives two digits per character ("3F" for a
// character beyond ASCII). S_FALSE, text untouched, for a type without a hexadecimal form;
// E_INVALIDARG for a null text pointer.
HRESULT VariantToHexText(VARIANT value, BSTR* text, ULONG flags);

// ---------------------------------------------------------------------------------------------
// FDT name tables
// ---------------------------------------------------------------------------------------------
// The value of an FDT name (case-sensitive); E_FAIL for another or a null name (value untouched),
// E_POINTER for a null value pointer.
HRESULT ParseOperationPhase(LPCOLESTR name, ULONG* value);
HRESULT ParseApplicationId(LPCOLESTR name, ULONG* value);

// The FDT name of a value into a new BSTR; E_FAIL for a value without a name, E_POINTER for null.
HRESULT GetApplicationIdName(ULONG value, BSTR* name);
HRESULT GetStatusFlagName(ULONG value, BSTR* name);
HRESULT GetStorageStateName(ULONG value, BSTR* name);
HRESULT GetDataSetStateName(ULONG value, BSTR* name);

// ---------------------------------------------------------------------------------------------
// Enumeration lists
// ---------------------------------------------------------------------------------------------
// Entry index: its value (decimal, or hexadecimal behind an 'x' or 'X' that comes before the first
// ';'; each '-' before the ';' flips the sign; other characters there are skipped; the number wraps
// at 32 bits) and its text behind the first ';'. An entry without ';' and marker gives 0 and an
// empty text. E_INVALIDARG for null pointers, a list that is not VT_ARRAY|VT_BSTR or has other than
// one dimension; E_UNEXPECTED for a null array or an index beyond the list.
HRESULT GetEnumEntry(VARIANT list, ULONG index, LONG* value, BSTR* text);

// The number of entries (0 first); the failures of GetEnumEntry for the list.
HRESULT GetEnumEntryCount(VARIANT list, ULONG* count);

// The first entry whose text equals text (case-sensitive): its index and value, true. False for
// null pointers, a list of another kind, an empty list, an entry that cannot be read or no match.
bool FindEnumEntryByText(VARIANT list, LPCOLESTR text, ULONG* index, LONG* value);

// The first entry whose value equals value: its index and text (owned by the caller), true.
bool FindEnumEntryByValue(VARIANT list, LONG value, ULONG* index, BSTR* text);
