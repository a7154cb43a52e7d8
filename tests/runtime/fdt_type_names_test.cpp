// Type names, FDT name tables, hexadecimal form of raw values and enumeration lists.
#include "runtime/koFdtTypeNames.h"

#include "runtime/koFdtText.h"
#include "platform/com.h"
#include "platform/holder.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using platform::make_bstr;
using platform::unique_bstr;
using platform::unique_variant;

namespace {

// Makes an owning copy of the characters, so the result can be compared by content and stays valid
// after the BSTR is freed.
std::u16string text_of(BSTR s) { return std::u16string(platform::bstr_view(s)); }
std::u16string wide(std::string_view s) { return platform::to_utf16(s); }

// An enumeration list of the given entries, written as the parameter tables write them.
unique_variant enum_list(const std::vector<std::u16string>& entries)
{
    unique_variant v;
    v.vt = VT_ARRAY | VT_BSTR;
    // The list starts at index 0. With no entries this still gives an array of zero elements, not
    // a null array; FindByTextAndByValue needs that difference.
    v.parray = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        LONG index = static_cast<LONG>(i);
        // SafeArrayPutElement stores a copy of the text, so the holder may free its own BSTR at
        // the end of each pass.
        unique_bstr t = make_bstr(entries[i]);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_EQ(SafeArrayPutElement(v.parray, &index, t.get()), S_OK);
    }
    return v;
}

// Writes an entry through FormatBstr in the form the lists use, so that ValuesAndTextsOfEveryForm
// can read back a formatted entry: -17 and "Written" give "-17;Written".
std::u16string entry(LONG value, const char16_t* text)
{
    unique_bstr b;
    EXPECT_EQ(FormatBstr(b.put(), u"%ld;%s", value, text), S_OK);
    return text_of(b.get());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Type names
// ---------------------------------------------------------------------------------------------
TEST(VarTypeNames, NamesWithFlagSuffixes)
{
    struct Row {
        VARTYPE type;
        const char16_t* name;
    };
    // The low twelve bits select the base name and the high bits add suffixes, the vector before
    // the array. 0x3011 is 0x1000 + 0x2000 + 0x11, hence "VT_UI1 | VT_VECTOR | VT_ARRAY". A base
    // without a name is shown in decimal, so 0x0FFF gives 4095.
    const Row rows[] = {
        {0x2003, u"VT_I4 | VT_ARRAY"},
        {9, u"Unknown (9)"},
        {0x6008, u"VT_BSTR | VT_ARRAY"},  // the by-reference bit has no name
        {70, u"VT_BLOB_OBJECT"},
        {69, u"Unknown (69)"},
        {0x3011, u"VT_UI1 | VT_VECTOR | VT_ARRAY"},
        {0x800C, u"VT_VARIANT | VT_RESERVED"},
        {0, u"VT_EMPTY"},
        {0x0FFF, u"Unknown (4095)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        unique_bstr name;
        VarTypeToName(row.type, name.put());
        EXPECT_EQ(text_of(name.get()), row.name);
    }
    VarTypeToName(VT_I4, nullptr);  // nothing happens
}

// Reads fixed texts first and then sends every entry of kVarTypeNames through VarTypeToName and
// back, so both functions have to agree on the names and on the separator.
TEST(VarTypeNames, NamesReadBack)
{
    struct Row {
        const char16_t* name;
        VARTYPE type;
    };
    // The parts may stand in either order and the blanks around the bar are optional. An unknown
    // name, a name in lower case and an empty text all give 0, which is also the value of
    // VT_EMPTY, so a caller cannot tell these cases apart by the result.
    const Row rows[] = {
        {u"VT_ARRAY | VT_UI1", 0x2011},
        {u"VT_BLOB_OBJECT", 70},
        {u"VT_STREAMED_OBJECT", 68},
        {u"VT_DISPATCH", 0},
        {u"vt_i4", 0},
        {u"VT_UI4|VT_ARRAY", 0x2013},
        {u"VT_I8", VT_I8},
        {u"VT_UINT", VT_UINT},
        {u"", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::to_utf8(row.name));
        // Starts at a value that no row expects. The rows expecting 0 therefore pass only if the
        // function really writes the 0.
        VARTYPE type = 0xFFFF;
        VarTypeFromName(row.name, &type);
        EXPECT_EQ(type, row.type);
    }
    VARTYPE type = 0xFFFF;
    VarTypeFromName(nullptr, &type);
    EXPECT_EQ(type, 0);

    // Every named base type, with and without flags, reads back as written.
    for (const auto& entry : kVarTypeNames) {
        // 0xB000 sets all three named flags at once. The by-reference bit 0x4000 is left out
        // because VarTypeToName drops it, and such a type could not read back as written.
        for (VARTYPE flags : {0, 0x1000, 0x2000, 0x8000, 0xB000}) {
            const auto written = static_cast<VARTYPE>(entry.value | flags);
            unique_bstr name;
            VarTypeToName(written, name.put());
            VARTYPE back = 0xFFFF;
            VarTypeFromName(name.get(), &back);
            EXPECT_EQ(back, written) << platform::to_utf8(text_of(name.get()));
        }
    }
}

// The two directions are not inverses: VT_I1, VT_I2 and VT_I4 all become "int", while a name leads
// back to the single type its table entry holds. The way back is therefore checked from
// kFdtDataTypes and not from the rows.
TEST(FdtDataTypes, BothDirections)
{
    struct Row {
        VARTYPE vt;
        HRESULT expected;
        const char16_t* name;
    };
    // S_FALSE marks the types that are carried as "hexString". It is a success code and the name
    // is written all the same, so a caller testing only for S_OK would miss a valid name.
    const Row rows[] = {
        {VT_I1, S_OK, u"int"},          {VT_I2, S_OK, u"int"},        {VT_I4, S_OK, u"int"},
        {VT_R4, S_OK, u"float"},        {VT_R8, S_OK, u"double"},     {VT_UI1, S_OK, u"byte"},
        {VT_UI2, S_OK, u"unsigned"},    {VT_UI4, S_OK, u"unsigned"},  {VT_BSTR, S_FALSE, u"hexString"},
        {VT_ARRAY | VT_UI1, S_FALSE, u"hexString"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.vt);
        unique_bstr name;
        EXPECT_EQ(VarTypeToFdtDataType(row.vt, name.put()), row.expected);
        EXPECT_EQ(text_of(name.get()), row.name);
    }
    // A raw BSTR with an address that is never read or freed. It shows that a type without a name
    // sets the output to null; a holder would try to free the address 1 if the function left it
    // there.
    BSTR none = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(VarTypeToFdtDataType(VT_EMPTY, &none), E_FAIL);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(VarTypeToFdtDataType(VT_I4, nullptr), E_INVALIDARG);

    for (const auto& entry : kFdtDataTypes) {
        VARTYPE vt = 0;
        // The temporary string lives until the end of the full expression, so the pointer from
        // c_str() is valid during the call.
        EXPECT_TRUE(FdtDataTypeToVarType(wide(entry.name).c_str(), &vt));
        EXPECT_EQ(vt, entry.vt);
    }
    // One variable goes through all three refusals. Wrong case, an extra letter and a null name
    // must each leave the 99 in place.
    VARTYPE untouched = 99;
    EXPECT_FALSE(FdtDataTypeToVarType(u"Byte", &untouched));
    EXPECT_FALSE(FdtDataTypeToVarType(u"bytes", &untouched));
    EXPECT_FALSE(FdtDataTypeToVarType(nullptr, &untouched));
    EXPECT_EQ(untouched, 99);
    EXPECT_FALSE(FdtDataTypeToVarType(u"byte", nullptr));
}

// ---------------------------------------------------------------------------------------------
// Hexadecimal form of raw values
// ---------------------------------------------------------------------------------------------
TEST(VariantToHexText, RawBytesInEitherOrder)
{
    // Lets the setter fill the union member and writes the type afterwards, so each row names the
    // member that belongs to its type.
    auto make = [](VARTYPE vt, auto setter) {
        unique_variant v;
        setter(*v.get());
        v.vt = vt;
        return v;
    };
    struct Row {
        unique_variant value;
        // Bit 0 reverses the bytes and bit 1 exchanges the 16-bit words. For 0x12345678 the flags
        // 0, 1, 2 and 3 give 12345678, 78563412, 56781234 and 34127856.
        ULONG flags;
        const char16_t* text;
    };
    std::vector<Row> rows;
    rows.push_back({make(VT_UI2, [](VARIANT& v) { v.uiVal = 0x1234; }), 0, u"1234"});
    rows.push_back({make(VT_UI2, [](VARIANT& v) { v.uiVal = 0x1234; }), 1, u"3412"});
    rows.push_back({make(VT_I2, [](VARIANT& v) { v.iVal = -2; }), 0, u"FFFE"});
    rows.push_back({make(VT_I4, [](VARIANT& v) { v.lVal = 0x12345678; }), 0, u"12345678"});
    rows.push_back({make(VT_I4, [](VARIANT& v) { v.lVal = 0x12345678; }), 1, u"78563412"});
    rows.push_back({make(VT_I4, [](VARIANT& v) { v.lVal = 0x12345678; }), 2, u"56781234"});
    rows.push_back({make(VT_UI4, [](VARIANT& v) { v.ulVal = 0x12345678; }), 3, u"34127856"});
    // Floating-point values appear as their IEEE 754 bit pattern, not as a number: 1.0f is
    // 3F800000, and as a double 3FF0000000000000.
    rows.push_back({make(VT_R4, [](VARIANT& v) { v.fltVal = 1.0f; }), 0, u"3F800000"});
    rows.push_back({make(VT_R4, [](VARIANT& v) { v.fltVal = 1.0f; }), 2, u"00003F80"});
    rows.push_back({make(VT_R8, [](VARIANT& v) { v.dblVal = 1.0; }), 0, u"3FF0000000000000"});
    rows.push_back({make(VT_R8, [](VARIANT& v) { v.dblVal = 1.0; }), 1, u"000000000000F03F"});
    rows.push_back({make(VT_I8, [](VARIANT& v) { v.llVal = 0x0102030405060708; }), 0, u"0102030405060708"});
    rows.push_back({make(VT_UI8, [](VARIANT& v) { v.ullVal = 0x0102030405060708; }), 1, u"0807060504030201"});
    // A single byte has no order, so the flag changes nothing here.
    rows.push_back({make(VT_I1, [](VARIANT& v) { v.cVal = static_cast<CHAR>(-1); }), 1, u"FF"});
    rows.push_back({make(VT_UI1, [](VARIANT& v) { v.bVal = 0x0A; }), 0, u"0A"});
    // Only VARIANT_TRUE, which is -1, gives 01. The next row stores 1 in the same member and gets
    // 00.
    rows.push_back({make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), 0, u"01"});
    rows.push_back({make(VT_BOOL, [](VARIANT& v) { v.boolVal = 1; }), 0, u"00"});
    // 12:00:01 is 43201000 ms, 0x029331E8.
    rows.push_back({make(VT_DATE, [](VARIANT& v) { v.date = 45000.0 + 43201.0 / 86400.0; }), 0, u"029331E8"});
    // The 45000 whole days leave no trace in the text; only the time of day is written, as four
    // bytes. Reversed, 02 93 31 E8 becomes E8 31 93 02.
    rows.push_back({make(VT_DATE, [](VARIANT& v) { v.date = 45000.0 + 43201.0 / 86400.0; }), 1, u"E8319302"});
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::to_utf8(row.text));
        unique_bstr t;
        EXPECT_EQ(VariantToHexText(row.value, t.put(), row.flags), S_OK);
        EXPECT_EQ(text_of(t.get()), row.text);
    }

    unique_variant word;
    word.vt = VT_BSTR;
    // release() hands the BSTR to the variant, which frees it with its other content.
    word.bstrVal = make_bstr(u"AZ\u00C4").release();
    unique_bstr t;
    ASSERT_EQ(VariantToHexText(word, t.put(), 0), S_OK);
    // Each character gives one byte: 'A' is 41 and 'Z' is 5A. U+00C4 comes out as 3F, the code of
    // '?', so such a text cannot be restored from its hexadecimal form.
    EXPECT_EQ(text_of(t.get()), u"415A3F");
    unique_variant empty;
    empty.vt = VT_BSTR;
    empty.bstrVal = nullptr;
    ASSERT_EQ(VariantToHexText(empty, t.put(), 0), S_OK);
    EXPECT_EQ(text_of(t.get()), u"");

    unique_variant bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 2);
    static_cast<BYTE*>(bytes.parray->pvData)[0] = 0xAB;
    static_cast<BYTE*>(bytes.parray->pvData)[1] = 0x01;
    // The flag for reversed bytes is set, yet a byte array keeps its order: AB 01 stays AB01.
    ASSERT_EQ(VariantToHexText(bytes, t.put(), 1), S_OK);
    EXPECT_EQ(text_of(t.get()), u"AB01");

    // Types without a hexadecimal form return S_FALSE and do not touch the output. SUCCEEDED() is
    // true for that code, so a caller has to compare with S_OK before it uses the text.
    for (VARTYPE vt : std::initializer_list<VARTYPE>{VT_CY, VT_ERROR, VT_DISPATCH, VT_DECIMAL, VT_EMPTY, VT_ARRAY | VT_I4}) {
        SCOPED_TRACE(vt);
        VARIANT other{};  // no content to free
        other.vt = vt;
        BSTR untouched = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(VariantToHexText(other, &untouched, 0), S_FALSE);
        EXPECT_EQ(untouched, reinterpret_cast<BSTR>(1));
    }
    EXPECT_EQ(VariantToHexText(word, nullptr, 0), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// FDT name tables
// ---------------------------------------------------------------------------------------------
TEST(FdtNames, ParseAndNameEveryTableEntry)
{
    for (const auto& e : kFdtApplicationIds) {
        // GetApplicationIdName refuses 0 further down, so 0 is no application id and a parse that
        // wrote nothing would be noticed.
        ULONG value = 0;
        EXPECT_EQ(ParseApplicationId(wide(e.name).c_str(), &value), S_OK);
        EXPECT_EQ(value, e.value);
        unique_bstr name;
        EXPECT_EQ(GetApplicationIdName(e.value, name.put()), S_OK);
        EXPECT_EQ(text_of(name.get()), wide(e.name));
    }
    for (const auto& e : kFdtOperationPhases) {
        ULONG value = 99;
        EXPECT_EQ(ParseOperationPhase(wide(e.name).c_str(), &value), S_OK);
        EXPECT_EQ(value, e.value);
    }
    struct NameRow {
        // The lookups share one signature, so a single loop can run them all through this pointer.
        HRESULT (*lookup)(ULONG, BSTR*);
        ULONG value;
        HRESULT expected;
        const char16_t* name;
    };
    // The rows probe the ends of the ranges: status flag 3 has a name and 4 has none, storage
    // state 1 has one and 2 has none. Application ids do not start at 0, unlike the status flags
    // and data set states.
    const NameRow names[] = {
        {GetStatusFlagName, 0, S_OK, u"ok"},          {GetStatusFlagName, 3, S_OK, u"invalid"},
        {GetStatusFlagName, 4, E_FAIL, u""},          {GetStorageStateName, 1, S_OK, u"transient"},
        {GetStorageStateName, 2, E_FAIL, u""},        {GetDataSetStateName, 3, S_OK, u"allDataLoaded"},
        {GetDataSetStateName, 0, S_OK, u"default"},   {GetApplicationIdName, 0, E_FAIL, u""},
        {GetApplicationIdName, 13, S_OK, u"fdtMainOperation"},
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.value);
        unique_bstr name;
        EXPECT_EQ(row.lookup(row.value, name.put()), row.expected);
        EXPECT_EQ(text_of(name.get()), row.name);
        // The null output is refused before the value is looked up: status flag 4 gives E_POINTER
        // here, although the same value gives E_FAIL with a valid output.
        EXPECT_EQ(row.lookup(row.value, nullptr), E_POINTER);
    }
}

TEST(FdtNames, ParsingIsCaseSensitiveAndLeavesTheValueOnFailure)
{
    ULONG value = 77;
    EXPECT_EQ(ParseApplicationId(u"fdtObserve", &value), S_OK);
    EXPECT_EQ(value, 8u);
    // From here on, four failed parses share the 77. A changed first letter, a trailing blank, a
    // null name and a capitalised phase must all leave it alone.
    value = 77;
    EXPECT_EQ(ParseApplicationId(u"FdtObserve", &value), E_FAIL);
    EXPECT_EQ(ParseApplicationId(u"fdtObserve ", &value), E_FAIL);
    EXPECT_EQ(ParseApplicationId(nullptr, &value), E_FAIL);
    EXPECT_EQ(ParseOperationPhase(u"Runtime", &value), E_FAIL);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(ParseOperationPhase(u"runtime", nullptr), E_POINTER);
    EXPECT_EQ(ParseApplicationId(u"fdtObserve", nullptr), E_POINTER);
    EXPECT_EQ(ParseOperationPhase(u"service", &value), S_OK);
    // "service" is 8 as a phase, and "fdtObserve" is 8 as an application id. The two tables number
    // independently, so a bare value does not tell which one it came from.
    EXPECT_EQ(value, 8u);
}

// ---------------------------------------------------------------------------------------------
// Enumeration lists
// ---------------------------------------------------------------------------------------------
TEST(EnumEntries, ValuesAndTextsOfEveryForm)
{
    struct Row {
        std::u16string entry;
        LONG value;
        const char16_t* text;
    };
    // The first ';' ends the number and everything behind it is text, so "4;a;b" gives "a;b".
    // Without a ';' a decimal entry counts as 0 ("7"), but a hexadecimal one is still read ("0x10"
    // is 16). Decimal numbers wrap to 32 bits: 99999999999 becomes 1215752191.
    const Row rows[] = {
        {u"3;Three", 3, u"Three"},
        {u"-2;Minus two", -2, u"Minus two"},
        {u"0x1F;Flag", 31, u"Flag"},
        {u"0X1f;Flag", 31, u"Flag"},
        {u"7", 0, u""},
        {u"0x10", 16, u""},
        {u"4;a;b", 4, u"a;b"},
        {u"5;Exit", 5, u"Exit"},           // an 'x' behind the ';' is text
        {u"-0x10;Negative", -16, u"Negative"},
        {u"0xFFFFFFFF;All", -1, u"All"},   // 32 bits, no overflow
        {u"-2147483648;Min", INT_MIN, u"Min"},
        {u"99999999999;Wraps", static_cast<LONG>(99999999999ll & 0xFFFFFFFF), u"Wraps"},
        {u" 12 ;Spaced", 12, u"Spaced"},
        {u";Nothing", 0, u"Nothing"},
        {u"", 0, u""},
        {entry(-17, u"Written"), -17, u"Written"},
    };
    std::vector<std::u16string> entries;
    for (const auto& row : rows)
        entries.push_back(row.entry);
    unique_variant list = enum_list(entries);
    ULONG count = 0;
    ASSERT_EQ(GetEnumEntryCount(list, &count), S_OK);
    // Fatal on purpose: the loop below uses the same index for the list and for rows, and a larger
    // count would read past the end of rows.
    ASSERT_EQ(count, std::size(rows));
    for (ULONG i = 0; i < count; ++i) {
        SCOPED_TRACE(platform::to_utf8(rows[i].entry));
        // No row expects 12345, so entries with the value 0 pass only if the 0 is written.
        LONG value = 12345;
        unique_bstr text;
        ASSERT_EQ(GetEnumEntry(list, i, &value, text.put()), S_OK);
        EXPECT_EQ(value, rows[i].value);
        EXPECT_EQ(text_of(text.get()), rows[i].text);
    }
}

TEST(EnumEntries, RefusedListsAndIndexes)
{
    unique_variant list = enum_list({u"1;One", u"2;Two"});
    LONG value = 0;
    unique_bstr text;
    // Index 2 is one past the last of two entries. A bad index is E_UNEXPECTED, while missing
    // outputs are E_INVALIDARG.
    EXPECT_EQ(GetEnumEntry(list, 2, &value, text.put()), E_UNEXPECTED);
    EXPECT_EQ(GetEnumEntry(list, 0, nullptr, text.put()), E_INVALIDARG);
    EXPECT_EQ(GetEnumEntry(list, 0, &value, nullptr), E_INVALIDARG);

    unique_variant variants;
    variants.vt = VT_ARRAY | VT_VARIANT;
    variants.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    EXPECT_EQ(GetEnumEntry(variants, 0, &value, text.put()), E_INVALIDARG);
    // A refused list still sets the count to 0, so a caller that ignores the result loops over
    // nothing.
    ULONG count = 9;
    EXPECT_EQ(GetEnumEntryCount(variants, &count), E_INVALIDARG);
    EXPECT_EQ(count, 0u);

    VARIANT noArray{};  // a null array
    noArray.vt = VT_ARRAY | VT_BSTR;
    EXPECT_EQ(GetEnumEntry(noArray, 0, &value, text.put()), E_UNEXPECTED);
    EXPECT_EQ(GetEnumEntryCount(noArray, &count), E_UNEXPECTED);

    // Two dimensions of one element each, both starting at 0. The element type is right and index
    // 0 would exist, so only the number of dimensions is left as the reason for the refusal.
    SAFEARRAYBOUND bounds[2] = {{1, 0}, {1, 0}};
    unique_variant square;
    square.vt = VT_ARRAY | VT_BSTR;
    square.parray = SafeArrayCreate(VT_BSTR, 2, bounds);
    EXPECT_EQ(GetEnumEntry(square, 0, &value, text.put()), E_INVALIDARG);
    EXPECT_EQ(GetEnumEntryCount(square, &count), E_INVALIDARG);
    EXPECT_EQ(GetEnumEntryCount(list, nullptr), E_INVALIDARG);

    // A null entry counts as empty.
    unique_variant withNull;
    withNull.vt = VT_ARRAY | VT_BSTR;
    // SafeArrayCreateVector zeroes the elements, which leaves one null BSTR in the list.
    withNull.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    value = 5;
    ASSERT_EQ(GetEnumEntry(withNull, 0, &value, text.put()), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(text_of(text.get()), u"");
}

// Fails if the generic layer's early returns bypass the failure trace, or report a list that is
// no enumeration (an ordinary answer).
TEST(EnumEntries, AFailureReachesTheFailureTraceWithItsPlace)
{
    // Static, because the hook is a lambda without captures and cannot reach a local variable. It
    // is cleared first, as its content would outlast a repeated run in the same process.
    static std::vector<std::string> s_places;
    s_places.clear();
    const auto old = platform::set_failure_trace_hook(
        [](HRESULT, const char* file, int line, const char*) { s_places.push_back(file + (":" + std::to_string(line))); });
    unique_variant list = enum_list({u"1;One"});
    LONG value = 0;
    unique_bstr text;
    EXPECT_EQ(GetEnumEntry(list, 1, &value, text.put()), E_UNEXPECTED);
    // Exactly one report: the failure must not be traced a second time on its way out to the
    // caller.
    ASSERT_EQ(s_places.size(), 1u);
    EXPECT_NE(s_places[0].find("koFdtTypeNames.cpp"), std::string::npos) << s_places[0];

    s_places.clear();
    // An empty variant is no list at all. The caller still gets E_INVALIDARG, but nothing may
    // reach the hook.
    unique_variant none;
    ULONG count = 0;
    EXPECT_EQ(GetEnumEntryCount(none, &count), E_INVALIDARG);
    EXPECT_TRUE(s_places.empty());
    platform::set_failure_trace_hook(old);
}

TEST(EnumEntries, FindByTextAndByValue)
{
    // "Three" stands at index 0 and at index 3, and the search by text returns the first. "0x10"
    // shows that entries are compared by their parsed number, since the search by value finds it
    // as 16.
    unique_variant list = enum_list({u"3;Three", u"0x10;Sixteen", u"-1;Minus one", u"4;Three"});
    ULONG index = 99;
    LONG value = 0;
    ASSERT_TRUE(FindEnumEntryByText(list, u"Three", &index, &value));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(value, 3);
    ASSERT_TRUE(FindEnumEntryByText(list, u"Sixteen", &index, &value));
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(value, 16);
    EXPECT_FALSE(FindEnumEntryByText(list, u"three", &index, &value));
    // The text exists, but without a place for the index the search reports no match.
    EXPECT_FALSE(FindEnumEntryByText(list, u"Three", nullptr, &value));

    unique_bstr text;
    ASSERT_TRUE(FindEnumEntryByValue(list, -1, &index, text.put()));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(text_of(text.get()), u"Minus one");
    ASSERT_TRUE(FindEnumEntryByValue(list, 16, &index, text.put()));
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(FindEnumEntryByValue(list, 5, &index, text.put()));
    EXPECT_FALSE(FindEnumEntryByValue(list, 3, &index, nullptr));

    unique_variant empty = enum_list({});
    // An empty search text does not match an empty list, and neither does the value 0, although an
    // empty entry would be read as both.
    EXPECT_FALSE(FindEnumEntryByText(empty, u"", &index, &value));
    EXPECT_FALSE(FindEnumEntryByValue(empty, 0, &index, text.put()));
    unique_variant number;
    // A variant that holds no array is answered with false, just like a value that is not found.
    number.vt = VT_I4;
    EXPECT_FALSE(FindEnumEntryByValue(number, 0, &index, text.put()));
}
