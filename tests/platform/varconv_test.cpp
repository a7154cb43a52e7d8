// VARIANT conversions: one table of rows (source, target, locale, flags, expected result), the
// VarCmp cases, and the cases that need objects, references or arrays.
#include "platform/varconv.h"  // first: the header stands on its own

#include "platform/holder.h"
#include "platform/oleauto.h"

#include "fake_unknown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using vkq::test::fake_unknown;

namespace {

// A VARIANT as a row describes it.
struct val {
    // Selects which of the fields below counts: make() and expect_value() both switch on it and
    // read just the one that belongs to the type. A default val is therefore VT_EMPTY and carries
    // no value.
    VARTYPE vt = VT_EMPTY;
    // Holds the signed integer types, and also CY as its raw count of ten-thousandths, BOOL as its
    // raw 16-bit value and ERROR as its SCODE. 64 bits let a row name both ends of I8.
    int64_t i = 0;
    // Kept apart from i because UI8 values above 9223372036854775807 do not fit a signed field.
    uint64_t u = 0;
    // Shared by R4, R8 and DATE. A float widened to double and narrowed again is the same float,
    // so R4 rows lose nothing here.
    double r = 0;
    // A view that owns nothing. The rows pass string literals, which live as long as the program;
    // a view of a temporary string would dangle by the time a test reads it.
    std::u16string_view s;
    DECIMAL dec{};
};

// Does no range check against vt, so a row can hold raw contents that the named helpers cannot
// express, such as of_int(VT_BOOL, 200).
val of_int(VARTYPE vt, int64_t i)
{
    val v;
    v.vt = vt;
    v.i = i;
    return v;
}
// Must be used for the unsigned types: make() takes those from u, and a value left in i would come
// out as 0.
val of_uint(VARTYPE vt, uint64_t u)
{
    val v;
    v.vt = vt;
    v.u = u;
    return v;
}
val of_real(VARTYPE vt, double r)
{
    val v;
    v.vt = vt;
    v.r = r;
    return v;
}

val empty() { return of_int(VT_EMPTY, 0); }
// VT_NULL is a type of its own, unlike VT_EMPTY: the rows convert EMPTY to 0 or an empty text, but
// NULL to no value at all.
val null() { return of_int(VT_NULL, 0); }
val i1(int v) { return of_int(VT_I1, v); }
val ui1(unsigned v) { return of_uint(VT_UI1, v); }
val i2(int v) { return of_int(VT_I2, v); }
val ui2(unsigned v) { return of_uint(VT_UI2, v); }
val i4(int64_t v) { return of_int(VT_I4, v); }
val ui4(uint64_t v) { return of_uint(VT_UI4, v); }
val int_(int64_t v) { return of_int(VT_INT, v); }
val uint_(uint64_t v) { return of_uint(VT_UINT, v); }
val i8(int64_t v) { return of_int(VT_I8, v); }
val ui8(uint64_t v) { return of_uint(VT_UI8, v); }
// Takes a float so that the literal is rounded to R4 before it is stored. r4(0.1f) keeps the float
// nearest 0.1, not the double nearest 0.1.
val r4(float v) { return of_real(VT_R4, v); }
val r8(double v) { return of_real(VT_R8, v); }
val date(double v) { return of_real(VT_DATE, v); }
// The amount is given in the unit that CY stores, so 12.3456 is written cy(123456) and the
// smallest step is cy(1).
val cy(int64_t ten_thousandths) { return of_int(VT_CY, ten_thousandths); }
// VARIANT_TRUE is -1, all 16 bits set, which is why the rows expect TRUE as -1 in I4 and as 255 in
// UI1.
val boolean(bool b) { return of_int(VT_BOOL, b ? VARIANT_TRUE : VARIANT_FALSE); }
// Stores the view without copying it. The BSTR is allocated later, in make(), once for each
// VARIANT built from the row.
val str(std::u16string_view s)
{
    val v = of_int(VT_BSTR, 0);
    v.s = s;
    return v;
}
val error(SCODE sc) { return of_int(VT_ERROR, sc); }
// The value is (hi * 2^64 + lo) / 10^scale, negated when neg is set. dec(12345, 2) is 123.45 and
// dec(0, 0, false, 1) is 2^64. The scale is not limited to the legal 0 to 28, because one row
// needs a malformed DECIMAL with scale 29.
val dec(uint64_t lo, int scale, bool neg = false, uint32_t hi = 0)
{
    val v = of_int(VT_DECIMAL, 0);
    v.dec.Lo64 = lo;
    v.dec.Hi32 = hi;
    v.dec.scale = static_cast<BYTE>(scale);
    v.dec.sign = neg ? DECIMAL_NEG : 0;
    return v;
}
val none() { return val{}; }  // the expected value of a failing row is not looked at

// Turns the row's description into a real VARIANT. The result owns what it holds, in practice the
// BSTR, so each call gives a fresh value that a test may change in place without touching the
// table.
platform::unique_variant make(const val& v)
{
    platform::unique_variant out;
    switch (v.vt) {
    case VT_I1: out.cVal = static_cast<CHAR>(v.i); break;
    case VT_UI1: out.bVal = static_cast<BYTE>(v.u); break;
    case VT_I2: out.iVal = static_cast<SHORT>(v.i); break;
    case VT_UI2: out.uiVal = static_cast<USHORT>(v.u); break;
    case VT_I4: out.lVal = static_cast<LONG>(v.i); break;
    case VT_UI4: out.ulVal = static_cast<ULONG>(v.u); break;
    case VT_INT: out.intVal = static_cast<INT>(v.i); break;
    case VT_UINT: out.uintVal = static_cast<UINT>(v.u); break;
    case VT_I8: out.llVal = v.i; break;
    case VT_UI8: out.ullVal = v.u; break;
    case VT_R4: out.fltVal = static_cast<float>(v.r); break;
    case VT_R8: out.dblVal = v.r; break;
    case VT_DATE: out.date = v.r; break;
    case VT_CY: out.cyVal.int64 = v.i; break;
    case VT_BOOL: out.boolVal = static_cast<VARIANT_BOOL>(v.i); break;
    case VT_ERROR: out.scode = static_cast<SCODE>(v.i); break;
    // The length is passed along, so the BSTR gets its size from the view and not from a
    // terminator. An empty view gives a BSTR of length 0, not a null pointer.
    case VT_BSTR: out.bstrVal = SysAllocStringLen(v.s.data(), static_cast<UINT>(v.s.size())); break;
    // The DECIMAL lies over the whole VARIANT, and its reserved first word shares its place with
    // vt. This assignment therefore overwrites the type with 0.
    case VT_DECIMAL: out.decVal = v.dec; break;
    default: break;
    }
    // Has to come after the switch: set earlier, the type would be wiped by the DECIMAL case. For
    // EMPTY and NULL this is the one thing that is set.
    out.vt = v.vt;
    return out;
}

std::string narrow(std::u16string_view s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\\u" + std::to_string(static_cast<unsigned>(c));
    return out;
}

// Reads a null BSTR as the empty text and takes the length from SysStringLen, so characters behind
// an embedded zero would be compared too. The result is a copy that outlives the BSTR.
std::u16string text_of(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// Checks the type first and then the one member that belongs to it. Numbers are compared exactly,
// except for dates.
void expect_value(const VARIANT& got, const val& want)
{
    // A fatal check, since reading a union member of another type below would give nonsense. It
    // leaves this function only; the calling test goes on.
    ASSERT_EQ(got.vt, want.vt);
    switch (want.vt) {
    // The cast makes the comparison signed whatever the signedness of CHAR. Without it -128 could
    // be read as 128.
    case VT_I1: EXPECT_EQ(static_cast<int8_t>(got.cVal), want.i); break;
    case VT_UI1: EXPECT_EQ(got.bVal, want.u); break;
    case VT_I2: EXPECT_EQ(got.iVal, want.i); break;
    case VT_UI2: EXPECT_EQ(got.uiVal, want.u); break;
    case VT_I4: EXPECT_EQ(got.lVal, want.i); break;
    case VT_UI4: EXPECT_EQ(got.ulVal, want.u); break;
    case VT_INT: EXPECT_EQ(got.intVal, want.i); break;
    case VT_UINT: EXPECT_EQ(got.uintVal, want.u); break;
    case VT_I8: EXPECT_EQ(got.llVal, want.i); break;
    case VT_UI8: EXPECT_EQ(got.ullVal, want.u); break;
    case VT_R4: EXPECT_EQ(got.fltVal, static_cast<float>(want.r)); break;
    case VT_R8: EXPECT_EQ(got.dblVal, want.r); break;
    // Dates computed from hours and seconds are not exact in binary, 2 + 1.0 / 86400 for one. The
    // tolerance of 1e-9 days is about 0.09 milliseconds, far below the one second that the texts
    // resolve.
    case VT_DATE: EXPECT_NEAR(got.date, want.r, 1e-9); break;
    case VT_CY: EXPECT_EQ(got.cyVal.int64, want.i); break;
    case VT_BOOL: EXPECT_EQ(got.boolVal, want.i); break;
    case VT_ERROR: EXPECT_EQ(got.scode, want.i); break;
    // Both sides go through narrow() so that a failure prints readable text.
    case VT_BSTR: EXPECT_EQ(narrow(text_of(got.bstrVal)), narrow(want.s)); break;
    // Compares the representation and not just the number: 2.5 stored as 25 with scale 1 differs
    // from 250 with scale 2. This is how the rows on trailing zeros get checked.
    case VT_DECIMAL:
        EXPECT_EQ(got.decVal.Lo64, want.dec.Lo64);
        EXPECT_EQ(got.decVal.Hi32, want.dec.Hi32);
        EXPECT_EQ(got.decVal.scale, want.dec.scale);
        EXPECT_EQ(got.decVal.sign, want.dec.sign);
        break;
    // EMPTY and NULL hold no value, so the type check above is all there is to compare.
    default: break;
    }
}

struct conversion_row {
    // Describes the case and also becomes part of the test's name through row_name(), which
    // replaces everything but letters and digits.
    const char* rule;
    val source;
    VARTYPE target;
    LCID lcid;
    USHORT flags;
    // The exact code, not just success or failure. It also decides how the row is judged: on
    // success want is compared, on failure the destination must be unchanged.
    HRESULT hr;
    val want;
};

// The point is the decimal separator and the comma groups thousands, so "12,5" reads as 125. The
// comma is dropped without checking that three digits follow it.
constexpr LCID en = 1033;
// The two separators are the other way round from en: "12,5" is 12.5 and "12.5" is 125. The same
// text under both locales is what shows that the locale is honoured.
constexpr LCID de = 1031;
// The comma is the decimal separator, and the rows use the no-break space U+00A0 for thousands. An
// ordinary blank between digits is refused, as the "1 2" row shows under en.
constexpr LCID fr = 1036;
// The short names keep a row on one line. The two differ in meaning: overflow is for a readable
// value that does not fit, mismatch for a source that has no such value.
constexpr HRESULT overflow = DISP_E_OVERFLOW;
constexpr HRESULT mismatch = DISP_E_TYPEMISMATCH;

// Range checks apply to the rounded value. For UI1, 255.4 rounds to 255 and fits, while 255.5 is a
// tie that goes to the even 256 and overflows; likewise -0.4 becomes 0 for UI8 and is accepted.
// Scaled values follow the same rule: 2^64 / 100 is 184467440737095516.16 and gives ...516, and
// 1234.56789 as CY is 12345678.9 steps, so 12345679. Hexadecimal texts are judged by width
// instead: &HFFFF fills the 16 bits of I2 and reads as -1, &H10000 needs a 17th bit and overflows.
const conversion_row k_rows[] = {
    // Integer ranges: both ends of every integer type, from an integer and from a text.
    {"I1 lowest", i4(-128), VT_I1, en, 0, S_OK, i1(-128)},
    {"I1 below", i4(-129), VT_I1, en, 0, overflow, none()},
    {"I1 highest", str(u"127"), VT_I1, en, 0, S_OK, i1(127)},
    {"I1 above", str(u"128"), VT_I1, en, 0, overflow, none()},
    {"UI1 lowest", i2(0), VT_UI1, en, 0, S_OK, ui1(0)},
    {"UI1 below", i2(-1), VT_UI1, en, 0, overflow, none()},
    {"UI1 highest", r8(255.4), VT_UI1, en, 0, S_OK, ui1(255)},
    {"UI1 above", r8(255.5), VT_UI1, en, 0, overflow, none()},
    {"I2 lowest", i4(-32768), VT_I2, en, 0, S_OK, i2(-32768)},
    {"I2 below", i4(-32769), VT_I2, en, 0, overflow, none()},
    {"I2 highest", ui4(32767), VT_I2, en, 0, S_OK, i2(32767)},
    {"I2 above", ui4(32768), VT_I2, en, 0, overflow, none()},
    {"UI2 lowest", str(u"0"), VT_UI2, en, 0, S_OK, ui2(0)},
    {"UI2 below", str(u"-1"), VT_UI2, en, 0, overflow, none()},
    {"UI2 highest", i4(65535), VT_UI2, en, 0, S_OK, ui2(65535)},
    {"UI2 above", i4(65536), VT_UI2, en, 0, overflow, none()},
    {"I4 lowest", i8(-2147483648LL), VT_I4, en, 0, S_OK, i4(-2147483648LL)},
    {"I4 below", i8(-2147483649LL), VT_I4, en, 0, overflow, none()},
    {"I4 highest", r8(2147483647.0), VT_I4, en, 0, S_OK, i4(2147483647)},
    {"I4 above", r8(2147483647.5), VT_I4, en, 0, overflow, none()},
    {"UI4 lowest", i4(0), VT_UI4, en, 0, S_OK, ui4(0)},
    {"UI4 below", i4(-1), VT_UI4, en, 0, overflow, none()},
    {"UI4 highest", i8(4294967295LL), VT_UI4, en, 0, S_OK, ui4(4294967295u)},
    {"UI4 above", i8(4294967296LL), VT_UI4, en, 0, overflow, none()},
    {"I8 lowest", str(u"-9223372036854775808"), VT_I8, en, 0, S_OK, i8(std::numeric_limits<int64_t>::min())},
    {"I8 below", str(u"-9223372036854775809"), VT_I8, en, 0, overflow, none()},
    {"I8 highest", ui8(9223372036854775807ULL), VT_I8, en, 0, S_OK, i8(9223372036854775807LL)},
    {"I8 above", ui8(9223372036854775808ULL), VT_I8, en, 0, overflow, none()},
    {"I8 above as double", r8(9223372036854775808.0), VT_I8, en, 0, overflow, none()},
    {"UI8 lowest", r8(-0.4), VT_UI8, en, 0, S_OK, ui8(0)},
    {"UI8 below", i8(-1), VT_UI8, en, 0, overflow, none()},
    {"UI8 highest", str(u"18446744073709551615"), VT_UI8, en, 0, S_OK, ui8(18446744073709551615ULL)},
    {"UI8 above", str(u"18446744073709551616"), VT_UI8, en, 0, overflow, none()},
    {"INT is 32 bits", i8(2147483648LL), VT_INT, en, 0, overflow, none()},
    {"UINT is 32 bits", i4(-1), VT_UINT, en, 0, overflow, none()},
    {"INT to I2", int_(-5), VT_I2, en, 0, S_OK, i2(-5)},
    {"UINT to R8", uint_(4000000000u), VT_R8, en, 0, S_OK, r8(4000000000.0)},

    // Floating values round half to even.
    {"2.5 rounds to 2", r8(2.5), VT_I4, en, 0, S_OK, i4(2)},
    {"3.5 rounds to 4", r8(3.5), VT_I4, en, 0, S_OK, i4(4)},
    {"-2.5 rounds to -2", r8(-2.5), VT_I4, en, 0, S_OK, i4(-2)},
    {"-3.5 rounds to -4", r4(-3.5f), VT_I2, en, 0, S_OK, i2(-4)},
    {"2.51 rounds up", r8(2.51), VT_I4, en, 0, S_OK, i4(3)},
    {"text 2.5 rounds to 2", str(u"2.5"), VT_I1, en, 0, S_OK, i1(2)},
    {"CY 2.5 rounds to 2", cy(25000), VT_I4, en, 0, S_OK, i4(2)},
    {"CY -1.5 rounds to -2", cy(-15000), VT_I4, en, 0, S_OK, i4(-2)},
    {"date noon rounds to the day", date(45296.5), VT_I4, en, 0, S_OK, i4(45296)},
    {"R8 to CY half even at 4 places", r8(1.00025), VT_CY, en, 0, S_OK, cy(10002)},
    {"NaN to I4", r8(std::nan("")), VT_I4, en, 0, overflow, none()},

    // DECIMAL with a scale.
    {"DECIMAL 123.45 to I8", dec(12345, 2), VT_I8, en, 0, S_OK, i8(123)},
    {"DECIMAL 2.5 to I8", dec(25, 1), VT_I8, en, 0, S_OK, i8(2)},
    {"DECIMAL -3.5 to I8", dec(35, 1, true), VT_I8, en, 0, S_OK, i8(-4)},
    {"DECIMAL 2^63 to I8", dec(9223372036854775808ULL, 0), VT_I8, en, 0, overflow, none()},
    {"DECIMAL 2^64 to UI8", dec(0, 0, false, 1), VT_UI8, en, 0, overflow, none()},
    {"DECIMAL 2^64 / 10^2 to UI8", dec(0, 2, false, 1), VT_UI8, en, 0, S_OK, ui8(184467440737095516ULL)},
    {"DECIMAL scale 29 is no DECIMAL", dec(1, 29), VT_I4, en, 0, E_INVALIDARG, none()},
    {"DECIMAL to CY", dec(123456789, 5), VT_CY, en, 0, S_OK, cy(12345679)},
    {"DECIMAL to R8", dec(15, 1, true), VT_R8, en, 0, S_OK, r8(-1.5)},
    {"DECIMAL to text", dec(150, 2), VT_BSTR, de, 0, S_OK, str(u"1,5")},
    {"I8 to DECIMAL", i8(-42), VT_DECIMAL, en, 0, S_OK, dec(42, 0, true)},
    {"R8 to DECIMAL with 15 digits", r8(0.1), VT_DECIMAL, en, 0, S_OK, dec(1, 1)},
    {"R8 1/3 to DECIMAL", r8(1.0 / 3), VT_DECIMAL, en, 0, S_OK, dec(333333333333333ULL, 15)},
    {"R8 beyond DECIMAL", r8(1e29), VT_DECIMAL, en, 0, overflow, none()},
    {"DECIMAL largest from text", str(u"79228162514264337593543950335"), VT_DECIMAL, en, 0, S_OK,
     dec(0xFFFFFFFFFFFFFFFFULL, 0, false, 0xFFFFFFFFu)},
    {"DECIMAL above from text", str(u"79228162514264337593543950336"), VT_DECIMAL, en, 0, overflow, none()},
    {"DECIMAL fraction beyond 28 places rounds", str(u"0.12345678901234567890123456785"), VT_DECIMAL, en, 0, S_OK,
     dec(0x6D797A91BE38F34EULL, 28, false, 0x03FD35EBu)},  // 0.1234567890123456789012345678 (half to even)
    {"DECIMAL from text without trailing zeros", str(u"2.50"), VT_DECIMAL, en, 0, S_OK, dec(25, 1)},
    {"DECIMAL just above a half rounds up", str(u"0.12345678901234567890123456785000001"), VT_DECIMAL, en, 0, S_OK,
     dec(0x6D797A91BE38F34FULL, 28, false, 0x03FD35EBu)},

    // CY.
    {"CY to text", cy(123456), VT_BSTR, en, 0, S_OK, str(u"12.3456")},
    {"CY to text without trailing zeros", cy(15000), VT_BSTR, de, 0, S_OK, str(u"1,5")},
    {"CY whole to text", cy(-1000000), VT_BSTR, en, 0, S_OK, str(u"-100")},
    {"CY smallest step to text", cy(-1), VT_BSTR, en, 0, S_OK, str(u"-0.0001")},
    {"CY from text", str(u"12.34565"), VT_CY, en, 0, S_OK, cy(123456)},
    {"CY beyond its range", r8(1e15), VT_CY, en, 0, overflow, none()},

    // Number texts and the locale's separators.
    {"12,5 under de-DE", str(u"12,5"), VT_R8, de, 0, S_OK, r8(12.5)},
    {"12,5 under en-US (thousands)", str(u"12,5"), VT_R8, en, 0, S_OK, r8(125)},
    {"1.234,5 under de-DE", str(u"1.234,5"), VT_R8, de, 0, S_OK, r8(1234.5)},
    {"1,234.5 under en-US", str(u"1,234.5"), VT_R8, en, 0, S_OK, r8(1234.5)},
    {"12.5 under de-DE (thousands)", str(u"12.5"), VT_I4, de, 0, S_OK, i4(125)},
    {"fr-FR thousands", str(u"1\u00A0234,5"), VT_R8, fr, 0, S_OK, r8(1234.5)},
    {"blanks, sign and exponent", str(u"  -1.5e2 "), VT_I4, en, 0, S_OK, i4(-150)},
    {"plus sign", str(u"+7"), VT_UI1, en, 0, S_OK, ui1(7)},
    {"negative exponent", str(u"25E-1"), VT_R8, en, 0, S_OK, r8(2.5)},
    {"exponent beyond R8", str(u"1e400"), VT_R8, en, 0, overflow, none()},
    {"tiny exponent is zero", str(u"1e-400"), VT_R8, en, 0, S_OK, r8(0)},
    {"exponent beyond I4", str(u"1e10"), VT_I4, en, 0, overflow, none()},
    {"text to R4 beyond its range", str(u"1e39"), VT_R4, en, 0, overflow, none()},
    {"unreadable text", str(u"abc"), VT_I4, en, 0, mismatch, none()},
    {"empty text", str(u""), VT_R8, en, 0, mismatch, none()},
    {"digits split by a blank", str(u"1 2"), VT_I4, en, 0, mismatch, none()},
    {"two decimal separators", str(u"1.2.3"), VT_R8, en, 0, mismatch, none()},
    {"exponent without digits", str(u"1e"), VT_R8, en, 0, mismatch, none()},
    {"hexadecimal", str(u"&HFF"), VT_I4, en, 0, S_OK, i4(255)},
    {"hexadecimal bit pattern of I2", str(u"&HFFFF"), VT_I2, en, 0, S_OK, i2(-1)},
    {"hexadecimal as UI2", str(u"&hffff"), VT_UI2, en, 0, S_OK, ui2(65535)},
    {"hexadecimal wider than I2", str(u"&H10000"), VT_I2, en, 0, overflow, none()},
    {"hexadecimal bit pattern of I4", str(u"&HFFFFFFFF"), VT_I4, en, 0, S_OK, i4(-1)},
    {"octal", str(u"&O17"), VT_I4, en, 0, S_OK, i4(15)},
    {"bad octal digit", str(u"&O8"), VT_I4, en, 0, mismatch, none()},
    {"hexadecimal beyond 64 bits", str(u"&H10000000000000000"), VT_UI8, en, 0, overflow, none()},
    {"hexadecimal to R8", str(u"&H10"), VT_R8, en, 0, S_OK, r8(16)},
    {"unknown locale", str(u"1"), VT_I4, 0x0411, 0, E_INVALIDARG, none()},
    {"language-only locale id", str(u"1,5"), VT_R8, 0x0007, 0, S_OK, r8(1.5)},

    // R4 and R8 texts: 7 and 15 significant digits, shortest general form, locale separator.
    {"R8 0.1 + 0.2", r8(0.1 + 0.2), VT_BSTR, en, 0, S_OK, str(u"0.3")},
    {"R8 1/3", r8(1.0 / 3), VT_BSTR, en, 0, S_OK, str(u"0.333333333333333")},
    {"R8 12.5 under de-DE", r8(12.5), VT_BSTR, de, 0, S_OK, str(u"12,5")},
    {"R8 large", r8(1e20), VT_BSTR, en, 0, S_OK, str(u"1E+20")},
    {"R8 small", r8(-1.5e-7), VT_BSTR, en, 0, S_OK, str(u"-1.5E-07")},
    {"R8 whole", r8(123456789012345.0), VT_BSTR, en, 0, S_OK, str(u"123456789012345")},
    {"R8 negative zero", r8(-0.0), VT_BSTR, en, 0, S_OK, str(u"0")},
    {"R4 0.1", r4(0.1f), VT_BSTR, en, 0, S_OK, str(u"0.1")},
    {"R4 1/3", r4(1.0f / 3), VT_BSTR, de, 0, S_OK, str(u"0,3333333")},
    {"R4 seven digits", r4(1234567.0f), VT_BSTR, en, 0, S_OK, str(u"1234567")},
    {"R4 beyond seven digits", r4(16777216.0f), VT_BSTR, en, 0, S_OK, str(u"1.677722E+07")},
    {"R8 to R4 beyond its range", r8(1e39), VT_R4, en, 0, overflow, none()},
    {"R8 to R4", r8(0.5), VT_R4, en, 0, S_OK, r4(0.5f)},
    {"integer to text", i8(-9223372036854775807LL - 1), VT_BSTR, en, 0, S_OK, str(u"-9223372036854775808")},
    {"UI1 to text", ui1(200), VT_BSTR, en, 0, S_OK, str(u"200")},

    // VT_BOOL.
    {"TRUE to text", boolean(true), VT_BSTR, en, 0, S_OK, str(u"-1")},
    {"FALSE to text", boolean(false), VT_BSTR, en, 0, S_OK, str(u"0")},
    {"TRUE to text, alpha", boolean(true), VT_BSTR, en, VARIANT_ALPHABOOL, S_OK, str(u"True")},
    {"FALSE to text, alpha", boolean(false), VT_BSTR, de, VARIANT_ALPHABOOL, S_OK, str(u"False")},
    {"TRUE to text, local", boolean(true), VT_BSTR, de, VARIANT_LOCALBOOL, S_OK, str(u"Wahr")},
    {"\"True\" to BOOL", str(u"True"), VT_BOOL, en, 0, S_OK, boolean(true)},
    {"\"false\" to BOOL", str(u" false "), VT_BOOL, en, VARIANT_ALPHABOOL, S_OK, boolean(false)},
    {"\"0\" to BOOL", str(u"0"), VT_BOOL, en, 0, S_OK, boolean(false)},
    {"\"-1\" to BOOL", str(u"-1"), VT_BOOL, en, VARIANT_ALPHABOOL, S_OK, boolean(true)},
    {"\"0,5\" to BOOL under de-DE", str(u"0,5"), VT_BOOL, de, 0, S_OK, boolean(true)},
    {"\"Wahr\" needs the local flag", str(u"Wahr"), VT_BOOL, de, 0, mismatch, none()},
    {"\"Wahr\" with the local flag", str(u"Wahr"), VT_BOOL, de, VARIANT_LOCALBOOL, S_OK, boolean(true)},
    {"\"yes\" to BOOL", str(u"yes"), VT_BOOL, en, 0, mismatch, none()},
    {"TRUE to I4", boolean(true), VT_I4, en, 0, S_OK, i4(-1)},
    {"TRUE to UI1 is its largest value", boolean(true), VT_UI1, en, 0, S_OK, ui1(255)},
    {"TRUE to UI4", boolean(true), VT_UI4, en, 0, S_OK, ui4(0xFFFFFFFFu)},
    {"TRUE to R8", boolean(true), VT_R8, en, 0, S_OK, r8(-1)},
    {"BOOL 200 to I1 keeps the low byte", of_int(VT_BOOL, 200), VT_I1, en, 0, S_OK, i1(-56)},
    {"BOOL -2 to UI1 keeps the low byte", of_int(VT_BOOL, -2), VT_UI1, en, 0, S_OK, ui1(254)},
    {"BOOL 0x101 to UI1 keeps the low byte", of_int(VT_BOOL, 0x101), VT_UI1, en, 0, S_OK, ui1(1)},
    {"BOOL 5 to DECIMAL is -1", of_int(VT_BOOL, 5), VT_DECIMAL, en, 0, S_OK, dec(1, 0, true)},
    {"BOOL 5 to I4 stays 5", of_int(VT_BOOL, 5), VT_I4, en, 0, S_OK, i4(5)},
    {"\"#TRUE#\" to BOOL", str(u"#TRUE#"), VT_BOOL, en, 0, S_OK, boolean(true)},
    {"\"#FALSE#\" to BOOL", str(u"#FALSE#"), VT_BOOL, de, 0, S_OK, boolean(false)},
    {"\"#True#\" is no BOOL", str(u"#True#"), VT_BOOL, en, 0, mismatch, none()},
    {"number to BOOL", r8(0.25), VT_BOOL, en, 0, S_OK, boolean(true)},
    {"zero to BOOL", dec(0, 3), VT_BOOL, en, 0, S_OK, boolean(false)},

    // VT_DATE: before and after 1899-12-30, one text form both ways.
    {"date and time after day 0", date(45296.5), VT_BSTR, en, 0, S_OK, str(u"2024-01-05 12:00:00")},
    {"date before day 0", date(-1.25), VT_BSTR, en, 0, S_OK, str(u"1899-12-29 06:00:00")},
    {"date only", date(2), VT_BSTR, de, 0, S_OK, str(u"1900-01-01")},
    {"date only before day 0", date(-36522), VT_BSTR, en, 0, S_OK, str(u"1800-01-01")},
    {"time only", date(0.75), VT_BSTR, en, 0, S_OK, str(u"18:00:00")},
    {"day 0 itself", date(0), VT_BSTR, en, 0, S_OK, str(u"00:00:00")},
    {"text to date after day 0", str(u"2024-01-05 12:00:00"), VT_DATE, en, 0, S_OK, date(45296.5)},
    {"text to date before day 0", str(u"1899-12-29 06:00:00"), VT_DATE, en, 0, S_OK, date(-1.25)},
    {"text date only", str(u"1800-01-01"), VT_DATE, en, 0, S_OK, date(-36522)},
    {"text time only", str(u"12:00:00"), VT_DATE, en, 0, S_OK, date(0.5)},
    {"text with T", str(u"2024-01-05T12:00"), VT_DATE, en, 0, S_OK, date(45296.5)},
    {"text with seconds", str(u"1900-01-01 00:00:01"), VT_DATE, en, 0, S_OK, date(2 + 1.0 / 86400)},
    {"29 February of a leap year", str(u"2024-02-29"), VT_DATE, en, 0, S_OK, date(45351)},
    {"30 February", str(u"2024-02-30"), VT_DATE, en, 0, mismatch, none()},
    {"hour 24", str(u"2024-01-01 24:00:00"), VT_DATE, en, 0, mismatch, none()},
    {"year before the range", str(u"0099-12-31"), VT_DATE, en, 0, overflow, none()},
    {"a number is no date text", str(u"45296"), VT_DATE, en, 0, mismatch, none()},
    {"date to R8", date(-1.25), VT_R8, en, 0, S_OK, r8(-1.25)},
    {"R8 to date beyond the range", r8(3e6), VT_DATE, en, 0, overflow, none()},
    {"I4 to date below the range", i4(-657435), VT_DATE, en, 0, overflow, none()},
    {"last day of the range", i4(2958465), VT_DATE, en, 0, S_OK, date(2958465)},
    {"date beyond the range to text", date(1e7), VT_BSTR, en, 0, overflow, none()},

    // VT_EMPTY, VT_NULL, VT_ERROR.
    {"EMPTY to I4", empty(), VT_I4, en, 0, S_OK, i4(0)},
    {"EMPTY to text", empty(), VT_BSTR, en, 0, S_OK, str(u"")},
    {"EMPTY to BOOL", empty(), VT_BOOL, en, 0, S_OK, boolean(false)},
    {"EMPTY to DECIMAL", empty(), VT_DECIMAL, en, 0, S_OK, dec(0, 0)},
    {"NULL to I4", null(), VT_I4, en, 0, mismatch, none()},
    {"NULL to text", null(), VT_BSTR, en, 0, mismatch, none()},
    {"NULL to EMPTY", null(), VT_EMPTY, en, 0, mismatch, none()},
    {"I4 to EMPTY", i4(3), VT_EMPTY, en, 0, S_OK, empty()},
    // A number becomes VT_NULL (this row once expected a mismatch, as for every other type).
    {"I4 to NULL", i4(3), VT_NULL, en, 0, S_OK, null()},
    {"R8 to NULL", r8(1.5), VT_NULL, en, 0, S_OK, null()},
    {"DECIMAL to NULL", dec(15, 1), VT_NULL, en, 0, S_OK, null()},
    {"text to NULL", str(u"1"), VT_NULL, en, 0, mismatch, none()},
    {"EMPTY to UNKNOWN is no null object", empty(), VT_UNKNOWN, en, 0, mismatch, none()},
    {"EMPTY to DISPATCH is no null object", empty(), VT_DISPATCH, en, 0, mismatch, none()},
    {"ERROR to EMPTY", error(E_FAIL), VT_EMPTY, en, 0, mismatch, none()},
    {"ERROR to I4", error(E_FAIL), VT_I4, en, 0, mismatch, none()},
    {"I4 to ERROR", i4(5), VT_ERROR, en, 0, mismatch, none()},
    {"ERROR to text", error(E_FAIL), VT_BSTR, en, 0, mismatch, none()},
    {"not a VARIANT type", i4(5), VT_VARIANT, en, 0, DISP_E_BADVARTYPE, none()},
    {"a vector target", i4(5), VT_VECTOR | VT_I4, en, 0, DISP_E_BADVARTYPE, none()},
    {"same type is a copy", str(u"abc"), VT_BSTR, 0x0411, 0, S_OK, str(u"abc")},
};

// Adds no state; it is there to hand each row of k_rows to the test body as its parameter.
class ConversionRows : public ::testing::TestWithParam<conversion_row> {};

// Runs one row from start to end: builds the source, converts it into a destination that already
// holds a value, compares the code, and then either checks the new value or checks that the old
// one survived.
TEST_P(ConversionRows, GiveTheExpectedResult)
{
    const conversion_row& row = GetParam();
    // Const, because the source is input only. Conversions in place have tests of their own
    // further down.
    const platform::unique_variant source = make(row.source);
    platform::unique_variant result;
    result.vt = VT_I2;  // a failing conversion must leave the destination as it was
    result.iVal = 77;
    const HRESULT hr = VariantChangeTypeEx(result.get(), source.get(), row.lcid, row.flags, row.target);
    // Stops the row on a wrong code, since the checks below pick their branch by it. The code is
    // printed in hexadecimal, the form in which HRESULT values are usually listed.
    ASSERT_EQ(hr, row.hr) << std::hex << static_cast<uint32_t>(hr);
    if (SUCCEEDED(hr)) {
        expect_value(result, row.want);
    } else {
        // Type and value are both needed. Several failing rows have VT_I2 as their target, so for
        // them the type alone would not show that the destination had been written; the 77 does.
        EXPECT_EQ(result.vt, VT_I2);
        EXPECT_EQ(result.iVal, 77);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique. "I1 lowest" at position 0 becomes I1_lowest_0.
std::string row_name(const ::testing::TestParamInfo<conversion_row>& info)
{
    std::string name;
    // The cast matters: std::isalnum takes an int that must be a valid unsigned char or EOF, and a
    // negative char would be undefined behaviour.
    for (const char* p = info.param.rule; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    // The position keeps names apart when two rules differ only in their punctuation. It also
    // means that a row inserted in the middle renames every test after it.
    return name + "_" + std::to_string(info.index);
}

// Makes one test out of each row, so a failing row is reported by name and does not stop the
// others.
INSTANTIATE_TEST_SUITE_P(VariantChangeTypeEx, ConversionRows, ::testing::ValuesIn(k_rows), row_name);

// Every pair of scalar types, with one sample value each: the answer is a value of the target
// type or one of the conversion failures, never anything else; VT_NULL and objects convert to no value.
TEST(VariantChangeTypeEx, EveryPairOfTypesGivesTheTargetOrAFailure)
{
    // One ordinary value for each type, some of them chosen so that they overflow narrower
    // targets: 70000 does not fit I2, -7 fits no unsigned type. Objects are missing as sources
    // here because the later tests cover them.
    const val samples[] = {empty(), null(), i2(-7), i4(70000), r4(1.5f), r8(-2.5), cy(123456), date(45296.5),
                           str(u"12"), error(E_FAIL), boolean(true), dec(1234, 2), i1(-3), ui1(200), ui2(60000),
                           ui4(4000000000u), i8(-5), ui8(5), int_(9), uint_(10)};
    // VT_DISPATCH and VT_UNKNOWN are included as targets, although no sample is an object: asking
    // for one must end in an ordinary failure and not in a null pointer of that type.
    const VARTYPE targets[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH,
                               VT_ERROR, VT_BOOL, VT_UNKNOWN, VT_DECIMAL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8,
                               VT_UI8, VT_INT, VT_UINT};
    for (const val& sample : samples) {
        for (VARTYPE target : targets) {
            // The loops run 440 pairs within a single test, so each failure needs the two type
            // numbers to be traced back to its pair.
            SCOPED_TRACE(testing::Message() << "from " << sample.vt << " to " << target);
            const platform::unique_variant source = make(sample);
            // Created anew for each pair. Its initial VT_EMPTY is what the failure branch expects
            // to find again.
            platform::unique_variant out;
            const HRESULT hr = VariantChangeTypeEx(out.get(), source.get(), 1033, 0, target);
            if (SUCCEEDED(hr)) {
                // SUCCEEDED also lets through codes such as S_FALSE, so success is pinned down to
                // S_OK.
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(out.vt, target);
            } else {
                // Any other failure, for instance DISP_E_BADVARTYPE or E_INVALIDARG, would mean
                // that a plain scalar type was not recognised.
                EXPECT_TRUE(hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) << std::hex << hr;
                EXPECT_EQ(out.vt, VT_EMPTY);
            }
            // EMPTY and NULL as targets carry no value, so the ERROR rule below leaves them to the
            // general check above.
            const bool value_target = target != VT_EMPTY && target != VT_NULL;
            // NULL to NULL is left out, being a copy of the same type; towards every other target,
            // EMPTY included, NULL must fail.
            if (sample.vt == VT_NULL && target != VT_NULL) {
                EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
            }
            // An error code is not a number: although E_FAIL is stored in 32 bits like an I4, it
            // must not turn into one. ERROR to ERROR is exempt as a plain copy.
            if (sample.vt == VT_ERROR && value_target && target != VT_ERROR) {
                EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
            }
        }
    }
}

// Values written as text under a locale read back to the same value under that locale (doubles
// of at most 15 significant digits, floats of 7).
TEST(VariantChangeTypeEx, TextsReadBackToTheSameValue)
{
    // Picks values that a detour through double would damage, such as the largest CY
    // (922337203685477.5807) and both 64-bit extremes, along with dates on both sides of day 0 and
    // a time without a date. The DECIMALs have no trailing zeros on purpose: 1.50 would be written
    // "1.5" and come back with scale 1, which expect_value() counts as different.
    const val values[] = {r8(1.5),        r8(-0.001),     r8(1.5e-7),         r8(123456.789), r8(1e20),
                          r4(3.25f),      r4(-1e-3f),         cy(-123456),    cy(9223372036854775807LL),
                          dec(1, 28),     dec(12345, 3, true), i8(std::numeric_limits<int64_t>::min()),
                          ui8(18446744073709551615ULL), date(-1.25), date(45296.75), date(0.5), date(DATE_MIN),
                          boolean(true),  boolean(false)};
    // Writing and reading must use one locale. 1.5 written under de is "1,5", which en would read
    // as 15 because the comma only groups digits there.
    for (LCID lcid : {en, de, fr}) {
        for (const val& v : values) {
            SCOPED_TRACE(testing::Message() << "type " << v.vt << " locale " << lcid);
            const platform::unique_variant source = make(v);
            platform::unique_variant text;
            // Fatal, as there is nothing to read back without a text. With flags 0 the booleans
            // are written "-1" and "0", so they return by way of a number text.
            ASSERT_EQ(VariantChangeTypeEx(text.get(), source.get(), lcid, 0, VT_BSTR), S_OK);
            platform::unique_variant back;
            // The target is the type of the original value, so the text has to be enough to
            // restore it once the type is known. On failure the text itself is printed.
            ASSERT_EQ(VariantChangeTypeEx(back.get(), text.get(), lcid, 0, v.vt), S_OK)
                << narrow(text_of(text.bstrVal));
            expect_value(back, v);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// VarCmp
// ---------------------------------------------------------------------------------------------
struct compare_row {
    // Serves as the test's name by way of compare_name(), in the same manner as the rule of a
    // conversion row.
    const char* rule;
    val left;
    val right;
    // The NORM_* bits for comparing texts. The rows that compare numbers leave it at 0.
    ULONG flags;
    // VarCmp returns the order itself as an HRESULT, and VARCMP_LT has the value of S_OK. The
    // result must be compared with the VARCMP_* constants; SUCCEEDED would be true for less,
    // equal, greater and null alike.
    HRESULT want;
};

// The numeric rows fail if either side is rounded to a common type first. 9007199254740993 is 2^53
// + 1, which no double can hold; converted to R8 it would equal its neighbour instead of being
// greater. In the 2^80 rows, 65536 in the high part is 2^16 * 2^64 and 268435456 is 2^28, so the
// next row differs by just 1 in about 1.2e24. For texts, letters decide before accents and case:
// "b" is greater than "A", yet "abc" comes before "ABC" when only the case differs.
const compare_row k_compare_rows[] = {
    {"equal across integer and double", i4(1), r8(1.0), 0, VARCMP_EQ},
    {"less", i4(1), i2(2), 0, VARCMP_LT},
    {"greater, unsigned against negative", ui8(18446744073709551615ULL), i8(-1), 0, VARCMP_GT},
    {"DECIMAL 1.50 equals CY 1.5", dec(150, 2), cy(15000), 0, VARCMP_EQ},
    {"DECIMAL fractions", dec(1234, 3), dec(12341, 4), 0, VARCMP_LT},
    {"negative DECIMALs", dec(15, 1, true), i4(-2), 0, VARCMP_GT},
    {"R8 against DECIMAL", r8(2.5), dec(25, 1), 0, VARCMP_EQ},
    // By exact values: the double nearest 0.1 lies above 1/10, the one nearest 0.3 below 3/10.
    {"R8 0.1 above DECIMAL 0.1", r8(0.1), dec(1, 1), 0, VARCMP_GT},
    {"R4 0.1 above DECIMAL 0.1", r4(0.1f), dec(1, 1), 0, VARCMP_GT},
    {"R8 0.3 below DECIMAL 0.3", r8(0.3), dec(3, 1), 0, VARCMP_LT},
    {"R8 2^80 + 2^28 against DECIMAL", r8(0x1p80 + 0x1p28), dec(268435456ULL, 0, false, 65536), 0, VARCMP_EQ},
    {"R8 2^80 + 2^28 against DECIMAL 1 above", r8(0x1p80 + 0x1p28), dec(268435457ULL, 0, false, 65536), 0, VARCMP_LT},
    {"R8 tiny against smallest DECIMAL", r8(1e-29), dec(1, 28), 0, VARCMP_LT},
    {"R8 beyond DECIMAL", r8(-1e30), dec(1, 0, true, 0xFFFFFFFFu), 0, VARCMP_LT},
    {"large I8 against R8", i8(9007199254740993LL), r8(9007199254740992.0), 0, VARCMP_GT},
    {"R4 against R8", r4(0.5f), r8(0.5), 0, VARCMP_EQ},
    {"date against double", date(45296.5), r8(45296.5), 0, VARCMP_EQ},
    {"TRUE is -1", boolean(true), i4(-1), 0, VARCMP_EQ},
    {"EMPTY is 0", empty(), ui1(0), 0, VARCMP_EQ},
    {"NULL left", null(), i4(1), 0, VARCMP_NULL},
    {"NULL right", str(u"a"), null(), 0, VARCMP_NULL},
    {"NULL both", null(), null(), 0, VARCMP_NULL},
    {"NaN", r8(std::nan("")), r8(1), 0, VARCMP_NULL},
    {"texts less", str(u"abc"), str(u"abd"), 0, VARCMP_LT},
    {"texts equal", str(u"Kanal 1"), str(u"Kanal 1"), 0, VARCMP_EQ},
    {"shorter text first", str(u"ab"), str(u"abc"), 0, VARCMP_LT},
    {"letter before case", str(u"b"), str(u"A"), 0, VARCMP_GT},
    {"lower case first", str(u"abc"), str(u"ABC"), 0, VARCMP_LT},
    {"case ignored", str(u"abc"), str(u"ABC"), NORM_IGNORECASE, VARCMP_EQ},
    {"accent after letter", str(u"\u00E4"), str(u"b"), 0, VARCMP_LT},
    {"accent differs", str(u"\u00E4"), str(u"a"), 0, VARCMP_GT},
    {"accent ignored", str(u"\u00C4"), str(u"a"), NORM_IGNORENONSPACE | NORM_IGNORECASE, VARCMP_EQ},
    {"symbols ignored", str(u"a-b"), str(u"ab"), NORM_IGNORESYMBOLS, VARCMP_EQ},
    {"symbols count", str(u"a-b"), str(u"ab"), 0, VARCMP_LT},
    {"EMPTY against empty text", empty(), str(u""), 0, VARCMP_EQ},
    {"number less than text", i4(5), str(u"5"), 0, VARCMP_LT},
    {"text greater than number", str(u"1"), r8(9), 0, VARCMP_GT},
    {"error codes", error(E_FAIL), error(E_FAIL), 0, VARCMP_EQ},
    {"error against number", error(E_FAIL), i4(1), 0, DISP_E_TYPEMISMATCH},
};

// As with ConversionRows, the fixture only carries the row; both VARIANTs are built in the test
// body.
class CompareRows : public ::testing::TestWithParam<compare_row> {};

// Each row is checked in both directions, so the table needs no mirrored entries.
TEST_P(CompareRows, GiveTheExpectedOrder)
{
    const compare_row& row = GetParam();
    platform::unique_variant left = make(row.left);
    platform::unique_variant right = make(row.right);
    // Texts are compared under the default locale, while the row supplies the flags.
    EXPECT_EQ(VarCmp(left.get(), right.get(), LOCALE_USER_DEFAULT, row.flags), row.want);
    // Swapping the sides reverses the order.
    const HRESULT swapped = row.want == VARCMP_LT ? VARCMP_GT : row.want == VARCMP_GT ? VARCMP_LT : row.want;
    // Only less and greater trade places. EQ, NULL and the mismatch error have no direction and
    // must come back unchanged: 1 against 2 gives LT and 2 against 1 gives GT, but NULL stays NULL
    // on either side.
    EXPECT_EQ(VarCmp(right.get(), left.get(), LOCALE_USER_DEFAULT, row.flags), swapped);
}

// Builds the name as row_name() does, for the other row type, with the position again keeping the
// names unique.
std::string compare_name(const ::testing::TestParamInfo<compare_row>& info)
{
    std::string name;
    for (const char* p = info.param.rule; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name + "_" + std::to_string(info.index);
}

// The VarCmp prefix puts these tests under a group name of their own, so a filter can run them
// without the conversions.
INSTANTIATE_TEST_SUITE_P(VarCmp, CompareRows, ::testing::ValuesIn(k_compare_rows), compare_name);

TEST(VarBstrCmp, NullIsTheEmptyTextAndTheLocaleMustExist)
{
    // An allocated BSTR of length 0, to be told apart from a null pointer. Both stand for the same
    // text and must compare equal.
    platform::unique_bstr empty_text(SysAllocString(u""));
    EXPECT_EQ(VarBstrCmp(nullptr, empty_text.get(), LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
    // Two null texts are equal too, and the German locale id is accepted even though there is
    // nothing to compare.
    EXPECT_EQ(VarBstrCmp(nullptr, nullptr, 1031, 0), VARCMP_EQ);
    // The locale is checked although both texts are empty and would be equal under any rules. A
    // bad id must not be hidden by a trivial comparison.
    EXPECT_EQ(VarBstrCmp(empty_text.get(), nullptr, 0x0411, 0), E_INVALIDARG);
}

TEST(VarCmp, FollowsReferencesAndRefusesObjectsAndArrays)
{
    // Lives on the stack and is only referred to by ref below. Clearing a VT_BYREF value does not
    // free what it points to.
    LONG five = 5;
    platform::unique_variant ref;
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &five;
    platform::unique_variant other = make(r8(5));
    // The reference is followed to the LONG 5, which is then compared by value with the double
    // 5.0, so the different types do not matter.
    EXPECT_EQ(VarCmp(ref.get(), other.get(), LOCALE_USER_DEFAULT, 0), VARCMP_EQ);

    // The new object arrives with one reference. Storing the pointer in unk below hands that
    // reference over, so unk releases it at the end and the test does not.
    auto* obj = vkq::test::make_fake<fake_unknown>();
    platform::unique_variant unk;
    unk.vt = VT_UNKNOWN;
    unk.punkVal = obj;
    // Both sides are the very same object, and still the answer is a mismatch and not equality:
    // objects have no order and identity is not considered.
    EXPECT_EQ(VarCmp(unk.get(), unk.get(), LOCALE_USER_DEFAULT, 0), DISP_E_TYPEMISMATCH);

    platform::unique_variant arr;
    arr.vt = VT_ARRAY | VT_I4;
    // The array belongs to arr from here on and is destroyed along with it.
    arr.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    EXPECT_EQ(VarCmp(arr.get(), other.get(), LOCALE_USER_DEFAULT, 0), DISP_E_TYPEMISMATCH);
    // A missing argument is an invalid argument, which callers can tell from the type mismatch
    // that unsuitable contents give.
    EXPECT_EQ(VarCmp(nullptr, other.get(), LOCALE_USER_DEFAULT, 0), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Objects, references, arrays, the destination
// ---------------------------------------------------------------------------------------------

// An object that answers IDispatch as well, counting its references.
class fake_dispatch final : public vkq::test::counted<fake_dispatch, IDispatch> {
public:
    // The members of IDispatch all answer E_NOTIMPL. A conversion that did ask the object for a
    // value would therefore fail as well, and only the count kept by Invoke gives it away.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        ++m_invokes;  // a default-value request would land here
        return E_NOTIMPL;
    }
    // Read by the test below, which requires it to be 0 after all its conversions.
    int m_invokes = 0;
};

// Covers VariantChangeType and the scalar VarI4FromDisp, since each could reach the object on a
// path of its own.
TEST(VariantChangeType, ObjectsAreNeverAskedForAValue)
{
    // A stack object whose count starts at 1. That first reference belongs to the test, so the
    // count must be back at 1 at the end.
    fake_dispatch obj;
    platform::unique_variant disp;
    disp.vt = VT_DISPATCH;
    // Stores the pointer without AddRef: disp only borrows the object and must give it up before
    // its destructor could release it.
    disp.pdispVal = &obj;
    // VARIANT_NOVALUEPROP forbids asking for the default value. The refusal has to be the same
    // without the flag, so both settings run.
    for (USHORT flags : {USHORT(0), VARIANT_NOVALUEPROP}) {
        for (VARTYPE target : {VT_I4, VT_BSTR, VT_BOOL, VT_DATE, VT_DECIMAL}) {
            platform::unique_variant out;
            EXPECT_EQ(VariantChangeType(out.get(), disp.get(), flags, target), DISP_E_TYPEMISMATCH);
            EXPECT_EQ(out.vt, VT_EMPTY);
        }
    }
    LONG l = 0;
    // The typed function takes the interface pointer directly, without a VARIANT around it, and
    // must refuse just the same.
    EXPECT_EQ(VarI4FromDisp(&obj, LOCALE_USER_DEFAULT, &l), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(obj.m_invokes, 0);
    // Shows that the failed conversions kept no reference: an AddRef without its Release would
    // leave the count above 1.
    EXPECT_EQ(obj.refs(), 1u);
    disp.vt = VT_EMPTY;  // the object lives on the stack
}

TEST(VariantChangeType, UnknownWithNoValuePropIsATypeMismatch)
{
    // On the heap this time, with its single reference passed to unk below. The object deletes
    // itself when that reference goes.
    auto* obj = vkq::test::make_fake<fake_unknown>();
    {
        platform::unique_variant unk;
        unk.vt = VT_UNKNOWN;
        unk.punkVal = obj;
        platform::unique_variant out;
        EXPECT_EQ(VariantChangeTypeEx(out.get(), unk.get(), 1033, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(VariantChangeTypeEx(out.get(), unk.get(), 1033, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
        // No IDispatch behind it.
        EXPECT_EQ(VariantChangeTypeEx(out.get(), unk.get(), 1033, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
        // Converting to EMPTY drops the value and asks nothing of the object, so it succeeds where
        // the conversions to a number or a text failed.
        EXPECT_EQ(VariantChangeTypeEx(out.get(), unk.get(), 1033, 0, VT_EMPTY), S_OK);
        EXPECT_EQ(out.vt, VT_EMPTY);
        // Still within the block, while unk keeps the object alive and the pointer can be used.
        // The failed query for IDispatch must not have left a reference behind.
        EXPECT_EQ(obj->refs(), 1u);
    }
    // Checks for a leak: the last reference went with unk, so no object of the class may remain.
    EXPECT_EQ(fake_unknown::live(), 0);
}

TEST(VariantChangeType, UnknownAndDispatchMeetThroughQueryInterface)
{
    fake_dispatch obj;
    platform::unique_variant unk;
    unk.vt = VT_UNKNOWN;
    // The cast picks the IUnknown base, which is what the VT_UNKNOWN member holds; the test then
    // asks for the way back to IDispatch.
    unk.punkVal = static_cast<IUnknown*>(&obj);
    // Gives unk a reference of its own, as its destructor will release one. The count is now 2:
    // one for the stack object and one for unk.
    obj.AddRef();
    {
        platform::unique_variant out;
        // Finds the IDispatch interface by QueryInterface, which adds the reference that out then
        // owns.
        ASSERT_EQ(VariantChangeType(out.get(), unk.get(), 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(out.vt, VT_DISPATCH);
        EXPECT_EQ(out.pdispVal, &obj);
        // One reference each for the stack object, unk and out.
        EXPECT_EQ(obj.refs(), 3u);
        ASSERT_EQ(VariantChangeType(out.get(), out.get(), 0, VT_UNKNOWN), S_OK);  // in place
        EXPECT_EQ(out.vt, VT_UNKNOWN);
        // Still 3, as the in-place conversion takes a reference for the new type and releases the
        // old one. Releasing first would be risky with an object held by nothing else.
        EXPECT_EQ(obj.refs(), 3u);
    }
    // The end of the block destroyed out and gave back its reference, now held under VT_UNKNOWN.
    EXPECT_EQ(obj.refs(), 2u);
    // VT_EMPTY is no object (it once became a null one, so an empty argument detached instead
    // of failing).
    platform::unique_variant empty;
    platform::unique_variant out;
    EXPECT_EQ(VariantChangeType(out.get(), empty.get(), 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(out.vt, VT_EMPTY);
    // Releases the reference taken with AddRef above, so that only the first one of the stack
    // object is left to count.
    unk.reset();
    EXPECT_EQ(obj.refs(), 1u);
}

TEST(VariantChangeType, ReferencesAreFollowed)
{
    // The SHORT outlives ref, which holds nothing but its address.
    SHORT s = 300;
    platform::unique_variant ref;
    ref.vt = VT_BYREF | VT_I2;
    ref.piVal = &s;
    platform::unique_variant out;
    // out receives a text of its own. The source stays a reference, so it can be used again in the
    // next call.
    ASSERT_EQ(VariantChangeTypeEx(out.get(), ref.get(), 1031, 0, VT_BSTR), S_OK);
    EXPECT_EQ(text_of(out.bstrVal), u"300");
    // Same type apart from VT_BYREF, yet it is not copied as it stands: the result must be a plain
    // I2 holding the value and no longer tied to s. out still holds the text "300", which the new
    // value replaces.
    ASSERT_EQ(VariantChangeTypeEx(out.get(), ref.get(), 1031, 0, VT_I2), S_OK);  // a reference to its own type
    EXPECT_EQ(out.vt, VT_I2);
    EXPECT_EQ(out.iVal, 300);

    platform::unique_variant inner = make(str(u"2,5"));
    platform::unique_variant vref;
    vref.vt = VT_BYREF | VT_VARIANT;
    // Borrowed from inner, which remains the owner of the BSTR.
    vref.pvarVal = inner.get();
    // Goes through two steps: the reference leads to the VARIANT, and its text "2,5" is then read
    // with the German comma as 2.5.
    ASSERT_EQ(VariantChangeTypeEx(out.get(), vref.get(), 1031, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 2.5);
    EXPECT_EQ(inner.vt, VT_BSTR);  // the referenced value is left alone

    // In place: the reference itself is replaced, never what it points to.
    ASSERT_EQ(VariantChangeTypeEx(ref.get(), ref.get(), 1033, 0, VT_R4), S_OK);
    EXPECT_EQ(ref.vt, VT_R4);
    // Had the R4 been written through the pointer, its four bytes would have run over the two of
    // the SHORT.
    EXPECT_EQ(s, 300);

    platform::unique_variant null_ref;
    null_ref.vt = VT_BYREF | VT_I4;
    null_ref.plVal = nullptr;
    // A null pointer under a typed reference is an invalid argument, unlike the null VARIANT
    // reference tested below.
    EXPECT_EQ(VariantChangeType(out.get(), null_ref.get(), 0, VT_BSTR), E_INVALIDARG);
    vref.pvarVal = vref.get();  // a reference chain is refused, not followed
    EXPECT_EQ(VariantChangeType(out.get(), vref.get(), 0, VT_BSTR), DISP_E_BADVARTYPE);
    vref.pvarVal = nullptr;  // a VARIANT reference to nothing holds no type (not a bad argument)
    EXPECT_EQ(VariantChangeType(out.get(), vref.get(), 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    vref.vt = VT_EMPTY;
    // By now ref holds a plain R4, and setting either type to EMPTY frees nothing, because neither
    // VARIANT owns memory at this point.
    ref.vt = VT_EMPTY;
}

// Source and destination are the same VARIANT, so the new value has to be worked out before the
// old one is released.
TEST(VariantChangeType, InPlaceReplacesTheText)
{
    platform::unique_variant v = make(str(u"42"));
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_UI1), S_OK);  // the text is freed (ASan)
    EXPECT_EQ(v.vt, VT_UI1);
    EXPECT_EQ(v.bVal, 42);
    // The way back: the byte 42 becomes a newly allocated text in the same VARIANT. The default
    // locale does not matter here, as the text has no separator.
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_BSTR), S_OK);
    EXPECT_EQ(text_of(v.bstrVal), u"42");
}

// Tries each direction that must fail (array to another element type, array to scalar, scalar to
// array) before the one that works, a reference to an array of the same type.
TEST(VariantChangeType, ArraysConvertOnlyToTheirOwnType)
{
    platform::unique_variant arr;
    arr.vt = VT_ARRAY | VT_I4;
    arr.parray = SafeArrayCreateVector(VT_I4, 0, 2);
    platform::unique_variant out;
    // The elements are not converted one by one, even though each LONG could be written as a text.
    EXPECT_EQ(VariantChangeType(out.get(), arr.get(), 0, VT_ARRAY | VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(out.get(), arr.get(), 0, VT_I4), DISP_E_TYPEMISMATCH);
    platform::unique_variant scalar = make(i4(1));
    EXPECT_EQ(VariantChangeType(out.get(), scalar.get(), 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
    // A vector target is a bad type before it is an array mismatch.
    EXPECT_EQ(VariantChangeType(out.get(), arr.get(), 0, VT_VECTOR | VT_I4), DISP_E_BADVARTYPE);

    // A reference to an array needs the address of a SAFEARRAY pointer, so the pointer gets a
    // variable of its own that stays in place while ref is used.
    SAFEARRAY* psa = arr.parray;
    platform::unique_variant ref;
    ref.vt = VT_BYREF | VT_ARRAY | VT_I4;
    ref.pparray = &psa;
    // The type without VT_BYREF equals the target, so this is the copy that is allowed. out owns
    // the new array and arr the old one; if both held the same pointer, it would be destroyed
    // twice.
    ASSERT_EQ(VariantChangeType(out.get(), ref.get(), 0, VT_ARRAY | VT_I4), S_OK);
    EXPECT_EQ(out.vt, VT_ARRAY | VT_I4);
    EXPECT_NE(out.parray, psa);  // a copy
    ref.vt = VT_EMPTY;  // psa belongs to arr
}

TEST(VariantChangeType, NullArgumentsAndDefaultLocale)
{
    platform::unique_variant v = make(r8(1.5));
    // The type and value of v are fine, so only the null destination can cause this failure. The
    // next line does the same for the source.
    EXPECT_EQ(VariantChangeType(nullptr, v.get(), 0, VT_BSTR), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(v.get(), nullptr, 0, VT_BSTR), E_INVALIDARG);

    // Makes German the default for the rest of this test. The results below would be "1.5" if the
    // calls ignored it.
    platform::scoped_default_lcid german(1031);
    platform::unique_variant out;
    // This form has no locale argument and therefore takes the default one.
    ASSERT_EQ(VariantChangeType(out.get(), v.get(), 0, VT_BSTR), S_OK);
    EXPECT_EQ(text_of(out.bstrVal), u"1,5");
    // LOCALE_NEUTRAL names no locale and also falls back to the default, in contrast to an unknown
    // id, which is refused.
    ASSERT_EQ(VariantChangeTypeEx(out.get(), v.get(), LOCALE_NEUTRAL, 0, VT_BSTR), S_OK);
    EXPECT_EQ(text_of(out.bstrVal), u"1,5");
    // A locale that is given wins over the default.
    ASSERT_EQ(VariantChangeTypeEx(out.get(), v.get(), 1033, 0, VT_BSTR), S_OK);
    EXPECT_EQ(text_of(out.bstrVal), u"1.5");
}

// ---------------------------------------------------------------------------------------------
// Scalar functions
// ---------------------------------------------------------------------------------------------
TEST(VarFrom, FailuresLeaveTheOutputAlone)
{
    // A value that none of the calls below would produce, so that any write to it shows.
    SHORT s = 9;
    // 40000 lies above the 32767 that I2 can hold.
    EXPECT_EQ(VarI2FromI4(40000, &s), DISP_E_OVERFLOW);
    EXPECT_EQ(s, 9);
    EXPECT_EQ(VarI2FromStr(u"x", 1033, 0, &s), DISP_E_TYPEMISMATCH);
    // A null text counts as an unreadable one and gives a mismatch. A null output or a null
    // DECIMAL, at the end of this test, is an invalid argument instead.
    EXPECT_EQ(VarI2FromStr(nullptr, 1033, 0, &s), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(s, 9);
    EXPECT_EQ(VarI2FromI4(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(VarI2FromDec(nullptr, &s), E_INVALIDARG);
}

// Calls the typed functions directly and expects the same rules as the table: the low byte for
// BOOL, half to even, the locale's separators and the range checks.
TEST(VarFrom, ScalarPairsUseTheEngine)
{
    BYTE b = 0;
    EXPECT_EQ(VarUI1FromBool(VARIANT_TRUE, &b), S_OK);
    EXPECT_EQ(b, 255);
    LONG64 i64 = 0;
    DECIMAL d{};
    d.Lo64 = 12345;
    d.scale = 2;
    // 123.45 loses its fraction: it lies less than half way to 124, so it rounds to 123.
    EXPECT_EQ(VarI8FromDec(&d, &i64), S_OK);
    EXPECT_EQ(i64, 123);
    // d still holds 123.45 from the step above, so the call has to set the sign and scale as well
    // as the digits. "-1,25" becomes 125 with scale 2 and the negative sign.
    EXPECT_EQ(VarDecFromStr(u"-1,25", 1031, 0, &d), S_OK);
    EXPECT_EQ(d.Lo64, 125u);
    EXPECT_EQ(d.scale, 2);
    EXPECT_EQ(d.sign, DECIMAL_NEG);
    // The reserved word must stay 0, because it shares its place with vt when the DECIMAL sits in
    // a VARIANT.
    EXPECT_EQ(d.wReserved, 0);
    CY c{};
    EXPECT_EQ(VarCyFromR8(-2.5, &c), S_OK);
    // CY counts ten-thousandths, so -2.5 * 10000 gives -25000.
    EXPECT_EQ(c.int64, -25000);
    DATE dt = 0;
    EXPECT_EQ(VarDateFromStr(u"1899-12-30 06:00:00", 1033, 0, &dt), S_OK);
    // Six hours are a quarter of a day, and 1899-12-30 is day 0. 0.25 is exact in binary, so no
    // tolerance is needed.
    EXPECT_EQ(dt, 0.25);
    VARIANT_BOOL vb = 0;
    // The German word is accepted only thanks to the flag; the table shows "Wahr" being refused
    // without it.
    EXPECT_EQ(VarBoolFromStr(u"Falsch", 1031, VAR_LOCALBOOL, &vb), S_OK);
    EXPECT_EQ(vb, VARIANT_FALSE);
    EXPECT_EQ(VarBoolFromStr(u"#TRUE#", 1033, 0, &vb), S_OK);
    EXPECT_EQ(vb, VARIANT_TRUE);
    // The #TRUE# and #FALSE# forms must be in capitals, while the plain words are accepted in any
    // case that the table tries.
    EXPECT_EQ(VarBoolFromStr(u"#false#", 1033, 0, &vb), DISP_E_TYPEMISMATCH);
    CHAR c1 = 0;
    EXPECT_EQ(VarI1FromUI8(128, &c1), DISP_E_OVERFLOW);
    // -127.5 lies half way between -127 and -128 and goes to the even -128, which is just inside
    // the range.
    EXPECT_EQ(VarI1FromR4(-127.5f, &c1), S_OK);
    EXPECT_EQ(c1, -128);
}

TEST(VarBstrFrom, TextsFollowTheLocaleAndFlags)
{
    BSTR b = nullptr;
    // The call runs before the text is taken (the arguments of text() have no fixed order).
    auto text = [&b](auto call) {
        // Cleared before each call, because it still holds the pointer of the previous text,
        // already freed by then. If a call failed without writing, owned would otherwise free it a
        // second time.
        b = nullptr;
        EXPECT_EQ(call(), S_OK);
        // Takes over the BSTR that the call returned. The returned std::u16string is a copy made
        // before owned frees it.
        platform::unique_bstr owned(b);
        return text_of(owned.get());
    };
    EXPECT_EQ(text([&] { return VarBstrFromR8(1.5, 1031, 0, &b); }), u"1,5");
    // The invariant locale writes a point. 2.25 is exact as a float, so no rounding can show in
    // the text.
    EXPECT_EQ(text([&] { return VarBstrFromR4(2.25f, LOCALE_INVARIANT, 0, &b); }), u"2.25");
    // The scalar form writes "True"/"False" whatever the flags, the locale's names with VAR_LOCALBOOL.
    EXPECT_EQ(text([&] { return VarBstrFromBool(VARIANT_TRUE, 1033, 0, &b); }), u"True");
    EXPECT_EQ(text([&] { return VarBstrFromBool(VARIANT_FALSE, 1036, VAR_LOCALBOOL, &b); }), u"Faux");
    // The value has both parts, and without a flag it would be written "2024-01-05 12:00:00". Each
    // flag keeps just one half, as this line and the next show.
    EXPECT_EQ(text([&] { return VarBstrFromDate(45296.5, 1033, VAR_DATEVALUEONLY, &b); }), u"2024-01-05");
    EXPECT_EQ(text([&] { return VarBstrFromDate(45296.5, 1033, VAR_TIMEVALUEONLY, &b); }), u"12:00:00");
    // Five ten-thousandths: the leading zeros after the comma must be filled in from the fixed
    // scale of 4.
    EXPECT_EQ(text([&] { return VarBstrFromCy(CY{.int64 = 5}, 1031, 0, &b); }), u"0,0005");
    // A whole number has no separator in its text, yet the unknown locale is still refused.
    EXPECT_EQ(VarBstrFromI4(1, 0x0411, 0, &b), E_INVALIDARG);
    EXPECT_EQ(VarBstrFromI4(1, 1033, 0, nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// DATE and SYSTEMTIME
// ---------------------------------------------------------------------------------------------
TEST(VariantTime, SystemTimeRoundTripsOverTheWholeRange)
{
    // Walks from the first day of the year 100 to the last of 9999. Steps of 997 days keep it to
    // about 3,600 days and make it land on varying months and weekdays.
    for (double day = DATE_MIN; day <= 2958465; day += 997) {
        // Midnight, 06:00 and 23:59:59. The last one is 86399 / 86400 and shows whether rounding
        // pushes a time into the next day.
        for (double time : {0.0, 0.25, 0.999988425925926}) {
            // Before day 0 the whole part counts days backwards, but the fraction is still the
            // time of day forwards, just with a minus sign. 06:00 on day -1 is -1.25, not -0.75.
            const double d = day < 0 ? day - time : day + time;
            SYSTEMTIME st{};
            ASSERT_TRUE(VariantTimeToSystemTime(d, &st)) << d;
            double back = 0;
            ASSERT_TRUE(SystemTimeToVariantTime(&st, &back)) << d;
            // 1e-6 days is about 0.09 seconds, enough for rounding in the double but too little to
            // let a lost second pass.
            EXPECT_NEAR(back, d, 1e-6) << d;
        }
    }
}

// Checks fixed values field by field, which a round trip cannot do: two conversions with the same
// mistake would cancel each other out.
TEST(VariantTime, FieldsAndLimits)
{
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(45296.5, &st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 5);
    EXPECT_EQ(st.wDayOfWeek, 5);  // a Friday
    EXPECT_EQ(st.wHour, 12);
    // The whole part -1 leads to 29 December 1899 and the 0.25 to 06:00 on that day. Simply taking
    // the floor would give day -2 and 18:00.
    ASSERT_TRUE(VariantTimeToSystemTime(-1.25, &st));
    EXPECT_EQ(st.wDay, 29);
    // Day 0 was a Saturday, so the day before is Friday, number 5 when Sunday is 0. A remainder
    // taken of a negative day number would go wrong here.
    EXPECT_EQ(st.wDayOfWeek, 5);
    EXPECT_EQ(st.wHour, 6);
    ASSERT_TRUE(VariantTimeToSystemTime(DATE_MIN, &st));
    EXPECT_EQ(st.wYear, 100);
    ASSERT_TRUE(VariantTimeToSystemTime(DATE_MAX, &st));
    EXPECT_EQ(st.wYear, 9999);
    // DATE_MAX carries the last second of its day and must not be rounded up into the year 10000.
    EXPECT_EQ(st.wSecond, 59);
    // One day past either end of the range is refused rather than wrapped or clamped.
    EXPECT_FALSE(VariantTimeToSystemTime(DATE_MAX + 1, &st));
    EXPECT_FALSE(VariantTimeToSystemTime(DATE_MIN - 1, &st));

    // The third field is the weekday and the fourth the day, so this is 29 February 2023, which
    // does not exist. It must be refused, not moved on to 1 March.
    SYSTEMTIME leap{2023, 2, 0, 29, 0, 0, 0, 0};
    double d = 0;
    EXPECT_FALSE(SystemTimeToVariantTime(&leap, &d));
    leap.wYear = 2024;
    // The same fields in a leap year are accepted. The weekday is still 0, although that day was a
    // Thursday, so the field is ignored on input.
    EXPECT_TRUE(SystemTimeToVariantTime(&leap, &d));
    EXPECT_EQ(d, 45351);
    // 31 December of the year 99 is a real date, but it lies one day before the first that a DATE
    // can hold.
    SYSTEMTIME early{99, 12, 0, 31, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToVariantTime(&early, &d));
}

}  // namespace
