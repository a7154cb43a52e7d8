// CFdtVariant and the extended VARIANT conversions.
#include "runtime/koFdtVariant.h"

#include "fake_unknown.h"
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

// Copies the characters into a string, so a comparison tests the content and not the pointer.
// Tests that care about ownership compare the BSTR pointers themselves.
std::u16string text_of(BSTR s) { return std::u16string(platform::bstr_view(s)); }

unique_variant i4(LONG v)
{
    unique_variant r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

// Gives the variant a BSTR of its own; release() ends the ownership of the temporary holder, so
// the text is freed once.
unique_variant text(std::u16string_view s)
{
    unique_variant r;
    r.vt = VT_BSTR;
    r.bstrVal = make_bstr(s).release();
    return r;
}

// Builds a one-dimensional array whose first index is the given lower bound. T has to be the C++
// type that belongs to the VARTYPE, because SafeArrayPutElement reads the value as raw memory of
// that element type.
template <typename T>
unique_variant vector_of(VARTYPE vt, const std::vector<T>& values, LONG lower = 0)
{
    unique_variant r;
    r.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    r.parray = SafeArrayCreateVector(vt, lower, static_cast<ULONG>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        // Indexes count from the lower bound: with a bound of 5, the second value goes to index 6.
        LONG index = lower + static_cast<LONG>(i);
        T value = values[i];
        // SafeArrayPutElement takes a BSTR itself but the address of any other value used here.
        // The choice is made at compile time from T.
        if constexpr (std::is_pointer_v<T>)
            EXPECT_EQ(SafeArrayPutElement(r.parray, &index, value), S_OK);
        else
            EXPECT_EQ(SafeArrayPutElement(r.parray, &index, &value), S_OK);
    }
    return r;
}

unique_variant bstr_vector(const std::vector<std::u16string>& texts)
{
    // The holders keep the texts alive while vector_of copies them into the array. Afterwards the
    // array has its own copies, and the originals are freed on return.
    std::vector<unique_bstr> holders;
    std::vector<BSTR> raw;
    for (const auto& t : texts) {
        holders.push_back(make_bstr(t));
        raw.push_back(holders.back().get());
    }
    return vector_of<BSTR>(VT_BSTR, raw);
}

unique_variant bytes(std::vector<BYTE> b) { return vector_of<BYTE>(VT_UI1, b); }

// Reads the array memory directly, so T must match the element type and the array must have one
// dimension. BSTR and VARIANT elements are copied bit by bit and still belong to the array: the
// caller must not free them or use them after the array is gone. Anything that is not an array
// gives an empty vector.
template <typename T>
std::vector<T> elements_of(const VARIANT& v)
{
    std::vector<T> out;
    if (!(v.vt & VT_ARRAY) || !v.parray)
        return out;
    const ULONG n = v.parray->rgsabound[0].cElements;
    const T* data = static_cast<const T*>(v.parray->pvData);
    out.assign(data, data + n);
    return out;
}

// Copies the characters, so unlike the result of elements_of<BSTR> these texts may outlive the
// array.
std::vector<std::u16string> texts_of(const VARIANT& v)
{
    std::vector<std::u16string> out;
    for (BSTR b : elements_of<BSTR>(v))
        out.push_back(text_of(b));
    return out;
}

// The value is the 96-bit integer divided by ten to the power of scale: lo 25 with scale 1 and the
// sign set is -2.5.
unique_variant decimal(ULONG hi, ULONGLONG lo, BYTE scale, bool negative)
{
    unique_variant r;
    DECIMAL d{};
    d.Hi32 = hi;
    d.Lo64 = lo;
    d.scale = scale;
    d.sign = negative ? DECIMAL_NEG : 0;
    r.decVal = d;
    // The type must be set after decVal. DECIMAL covers the whole VARIANT, and its first word lies
    // on vt, so the other order would overwrite the type.
    r.vt = VT_DECIMAL;
    return r;
}

// Returns the text of VariantToText as a string, so a row can be checked in one comparison.
std::u16string display(const VARIANT& v)
{
    unique_bstr t;
    VariantToText(&v, t.put());
    return text_of(t.get());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CFdtVariant
// ---------------------------------------------------------------------------------------------
TEST(CFdtVariant, ConstructorsGiveTheirTypes)
{
    EXPECT_EQ(CFdtVariant().vt(), VT_EMPTY);
    // The unsigned literal selects the constructor that stores VT_UI4.
    const CFdtVariant id(1001u);
    EXPECT_EQ(id.vt(), VT_UI4);
    EXPECT_EQ(id.value().ulVal, 1001u);
    const CFdtVariant name(u"Channel Tag");
    ASSERT_EQ(name.vt(), VT_BSTR);
    EXPECT_EQ(text_of(name.value().bstrVal), u"Channel Tag");
    // The cast selects the text constructor. A null pointer still gives a VT_BSTR that reads as
    // empty, not VT_EMPTY.
    const CFdtVariant none(static_cast<LPCOLESTR>(nullptr));
    ASSERT_EQ(none.vt(), VT_BSTR);
    EXPECT_EQ(text_of(none.value().bstrVal), u"");
}

TEST(CFdtVariant, CopiesAreDeep)
{
    unique_variant original = text(u"abc");
    CFdtVariant fromVariant(*original.get());
    ASSERT_EQ(fromVariant.vt(), VT_BSTR);
    // Different pointers show that the text was duplicated. Equal content alone would also hold
    // for a shared BSTR that both owners free.
    EXPECT_NE(fromVariant.value().bstrVal, original.bstrVal);

    // Copying and assigning a CFdtVariant duplicates the text and the array: each object frees
    // its own (a shallow copy would free the same text twice).
    CFdtVariant copy(fromVariant);
    EXPECT_NE(copy.value().bstrVal, fromVariant.value().bstrVal);
    EXPECT_EQ(text_of(copy.value().bstrVal), u"abc");

    unique_variant array = bytes({1, 2, 3});
    CFdtVariant a(*array.get());
    CFdtVariant b;
    b = a;
    EXPECT_NE(b.value().parray, a.value().parray);
    EXPECT_EQ(elements_of<BYTE>(b.value()), (std::vector<BYTE>{1, 2, 3}));
    // Assigning an object to itself must not free the array before copying from it.
    b = b;
    EXPECT_EQ(elements_of<BYTE>(b.value()), (std::vector<BYTE>{1, 2, 3}));

    CFdtVariant moved(std::move(a));
    // The source is left as VT_EMPTY, so its destructor has nothing to free and the array has a
    // single owner.
    EXPECT_EQ(a.vt(), VT_EMPTY);
    EXPECT_EQ(elements_of<BYTE>(moved.value()), (std::vector<BYTE>{1, 2, 3}));

    // An interface is shared with a reference of its own.
    auto* object = vkq::test::make_fake<vkq::test::fake_unknown>();
    {
        // A plain VARIANT that borrows the object: it takes no reference and is never cleared. The
        // count of 3 is therefore the creator's reference plus one each for holder and second.
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UNKNOWN;
        v.punkVal = object;
        CFdtVariant holder(v);
        CFdtVariant second(holder);
        EXPECT_EQ(object->refs(), 3u);
    }
    // Both holders have gone out of scope and returned their references. The creator's is the last
    // one, and the Release below gives it back.
    EXPECT_EQ(object->refs(), 1u);
    object->Release();
}

TEST(CFdtVariant, AFailedCopyRaisesTheCopysCode)
{
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 15;  // no such type
    VARIANT probe;
    VariantInit(&probe);
    // The expected code comes from VariantCopy itself, so the test checks that the constructor
    // passes on the platform's own code and does not fix a number.
    const HRESULT expected = VariantCopy(&probe, &bad);
    ASSERT_TRUE(FAILED(expected));
    try {
        CFdtVariant v(bad);
        FAIL() << "no exception";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), expected);
    }
}

TEST(CFdtVariant, ChangeTypeConvertsItsOwnValueOrASource)
{
    // Without a second argument ChangeType converts the value the object already holds; with one,
    // it converts that source and replaces the value.
    CFdtVariant v(42u);
    ASSERT_EQ(v.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(text_of(v.value().bstrVal), u"42");
    unique_variant source = text(u"0aFF");
    // The hexadecimal digits may be in either case: "0aFF" gives the bytes 0A and FF.
    ASSERT_EQ(v.ChangeType(VT_ARRAY | VT_UI1, source.get()), S_OK);
    EXPECT_EQ(elements_of<BYTE>(v.value()), (std::vector<BYTE>{0x0A, 0xFF}));
    // A failed change keeps the value.
    unique_variant bad = text(u"x");
    EXPECT_EQ(v.ChangeType(VT_I4, bad.get()), DISP_E_TYPEMISMATCH);
    // Still the byte array from the step before: the old value is given up only after the
    // conversion has succeeded.
    EXPECT_EQ(v.vt(), VT_ARRAY | VT_UI1);
}

// ---------------------------------------------------------------------------------------------
// ChangeVariantType
// ---------------------------------------------------------------------------------------------
TEST(ChangeVariantType, SameTypeCopiesDeeplyOrLeavesItself)
{
    unique_variant source = text(u"abc");
    unique_variant destination = i4(1);
    ASSERT_EQ(ChangeVariantType(destination.get(), source.get(), VT_BSTR, 0, 0), S_OK);
    ASSERT_EQ(destination.vt, VT_BSTR);
    EXPECT_NE(destination.bstrVal, source.bstrVal);
    EXPECT_EQ(text_of(destination.bstrVal), u"abc");
    const BSTR before = source.bstrVal;
    // With the same variant as source and destination and no change of type, nothing is copied.
    // The BSTR keeps its address, so pointers to it stay valid.
    EXPECT_EQ(ChangeVariantType(source.get(), source.get(), VT_BSTR, 0, 0), S_OK);
    EXPECT_EQ(source.bstrVal, before);
    EXPECT_EQ(ChangeVariantType(nullptr, source.get(), VT_BSTR, 0, 0), E_INVALIDARG);
    EXPECT_EQ(ChangeVariantType(source.get(), nullptr, VT_BSTR, 0, 0), E_INVALIDARG);
}

// Each row gives a DECIMAL by its parts and expects either the 64-bit result or an error that
// leaves the destination as it was.
TEST(ChangeVariantType, DecimalToSixtyFourBitsRoundsHalfEvenAndReportsOverflow)
{
    struct Row {
        ULONG hi;
        ULONGLONG lo;
        BYTE scale;
        bool negative;
        VARTYPE target;
        HRESULT expected;
        // Compared through ullVal, so signed and unsigned targets share one column; a negative
        // result is given as its two's complement bits.
        ULONGLONG bits;
    };
    const ULONGLONG minI8 = 0x8000000000000000ull;
    // 2^63 fits VT_I8 only with the sign set. 1234567 with scale 4 is 123.4567 and gives 123. 2^64
    // divided by 10 is 1844674407370955161.6 and rounds up to end in 162. For VT_UI8 the sign is
    // judged after rounding: -0.4 becomes 0, while -5 overflows. Scale 29 is above the DECIMAL
    // maximum of 28.
    const Row rows[] = {
        {0, 123, 0, false, VT_I8, S_OK, 123},
        {0, 123, 0, true, VT_I8, S_OK, static_cast<ULONGLONG>(-123)},
        {0, minI8, 0, true, VT_I8, S_OK, minI8},  // the smallest value, no signed overflow
        {0, minI8, 0, false, VT_I8, DISP_E_OVERFLOW, 0},
        {0, 25, 1, false, VT_I8, S_OK, 2},   // 2.5 to even
        {0, 35, 1, false, VT_I8, S_OK, 4},   // 3.5 to even
        {0, 26, 1, false, VT_I8, S_OK, 3},
        {0, 25, 1, true, VT_I8, S_OK, static_cast<ULONGLONG>(-2)},
        {0, 1234567, 4, false, VT_I8, S_OK, 123},
        {1, 0, 0, false, VT_I8, DISP_E_OVERFLOW, 0},  // the high 32 bits count
        {1, 0, 0, false, VT_UI8, DISP_E_OVERFLOW, 0},
        {1, 0, 1, false, VT_UI8, S_OK, 1844674407370955162ull},  // 2^64 / 10, rounded
        {0, ~0ull, 0, false, VT_UI8, S_OK, ~0ull},
        {0, 5, 0, true, VT_UI8, DISP_E_OVERFLOW, 0},
        {0, 4, 1, true, VT_UI8, S_OK, 0},    // -0.4 rounds to 0
        {0, 15, 1, false, VT_UI8, S_OK, 2},  // a scale is divided out, not refused
        {0, 1, 29, false, VT_I8, E_INVALIDARG, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.lo) + " scale " + std::to_string(row.scale) + (row.negative ? " negative" : ""));
        unique_variant source = decimal(row.hi, row.lo, row.scale, row.negative);
        // Filled with another type beforehand, so the failing rows can show that the destination
        // was not changed.
        unique_variant result = i4(-7);
        EXPECT_EQ(ChangeVariantType(result.get(), source.get(), row.target, 0, 0), row.expected);
        if (row.expected == S_OK) {
            EXPECT_EQ(result.vt, row.target);
            EXPECT_EQ(result.ullVal, row.bits);
        } else {
            EXPECT_EQ(result.vt, VT_I4);
        }
    }
}

TEST(ChangeVariantType, SixtyFourBitsToDecimal)
{
    unique_variant source;
    source.vt = VT_I8;
    // The magnitude of LLONG_MIN is 2^63, one more than the largest LONGLONG. It has to arrive in
    // Lo64 as an unsigned value, with the sign kept apart.
    source.llVal = LLONG_MIN;
    unique_variant result;
    ASSERT_EQ(ChangeVariantType(result.get(), source.get(), VT_DECIMAL, 0, 0), S_OK);
    ASSERT_EQ(result.vt, VT_DECIMAL);
    EXPECT_EQ(result.decVal.sign, DECIMAL_NEG);
    EXPECT_EQ(result.decVal.scale, 0);
    EXPECT_EQ(result.decVal.Hi32, 0u);
    EXPECT_EQ(result.decVal.Lo64, 0x8000000000000000ull);

    // VT_UI8 uses the same 64 bits without a sign: all bits set must stay the largest value and
    // not turn into -1.
    source.vt = VT_UI8;
    source.ullVal = ~0ull;
    ASSERT_EQ(ChangeVariantType(result.get(), source.get(), VT_DECIMAL, 0, 0), S_OK);
    EXPECT_EQ(result.decVal.sign, 0);
    EXPECT_EQ(result.decVal.Lo64, ~0ull);
}

TEST(ChangeVariantType, AnEmptyTextIsZeroOrAnEmptyArray)
{
    // A null BSTR and a BSTR of length zero are two forms of the same empty text and must give
    // equal results.
    for (BSTR empty : {static_cast<BSTR>(nullptr), make_bstr(u"").release()}) {
        unique_variant source;
        source.vt = VT_BSTR;
        // The variant takes over the BSTR and frees it at the end of the pass.
        source.bstrVal = empty;
        for (VARTYPE target : {VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8,
                               VT_INT, VT_UINT}) {
            SCOPED_TRACE(target);
            unique_variant result;
            ASSERT_EQ(ChangeVariantType(result.get(), source.get(), target, 0, 0), S_OK);
            EXPECT_EQ(result.vt, target);
            // Converting the result once more to VT_R8 lets one comparison with 0.0 serve all
            // targets, whichever union member they use.
            unique_variant number;
            ASSERT_EQ(VariantChangeType(number.get(), result.get(), 0, VT_R8), S_OK);
            EXPECT_EQ(number.dblVal, 0.0);
        }
        unique_variant flag;
        ASSERT_EQ(ChangeVariantType(flag.get(), source.get(), VT_BOOL, 0, 0), S_OK);
        EXPECT_EQ(flag.vt, VT_BOOL);
        EXPECT_EQ(flag.boolVal, VARIANT_FALSE);

        // An empty text gives a real array with one dimension and no elements, not a null array
        // pointer, so the bounds can be read without a special case.
        unique_variant list;
        ASSERT_EQ(ChangeVariantType(list.get(), source.get(), VT_ARRAY | VT_VARIANT, 0, 0), S_OK);
        ASSERT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
        EXPECT_EQ(SafeArrayGetDim(list.parray), 1u);
        EXPECT_EQ(list.parray->rgsabound[0].cElements, 0u);

        unique_variant raw;
        ASSERT_EQ(ChangeVariantType(raw.get(), source.get(), VT_ARRAY | VT_UI1, 0, 0), S_OK);
        ASSERT_EQ(raw.vt, VT_ARRAY | VT_UI1);
        EXPECT_EQ(raw.parray->rgsabound[0].cElements, 0u);
    }
}

TEST(ChangeVariantType, ByteArraysAndHexadecimalText)
{
    unique_variant raw = bytes({0x0A, 0xFF});
    unique_variant result;
    ASSERT_EQ(ChangeVariantType(result.get(), raw.get(), VT_BSTR, 0, 0), S_OK);
    // The text is written in capitals without separators, two digits for each byte.
    EXPECT_EQ(text_of(result.bstrVal), u"0AFF");

    unique_variant hex = text(u"0aff");
    // The source is destroyed by storing the result, so the function must finish reading the text
    // before it replaces the variant.
    ASSERT_EQ(ChangeVariantType(hex.get(), hex.get(), VT_ARRAY | VT_UI1, 0, 0), S_OK);  // in place
    EXPECT_EQ(elements_of<BYTE>(*hex.get()), (std::vector<BYTE>{0x0A, 0xFF}));

    unique_variant odd = text(u"ABC");
    // Three digits do not make whole bytes. The call fails, and result keeps the text from the
    // first conversion.
    EXPECT_EQ(ChangeVariantType(result.get(), odd.get(), VT_ARRAY | VT_UI1, 0, 0), E_INVALIDARG);
    EXPECT_EQ(result.vt, VT_BSTR);
}

TEST(ChangeVariantType, PlatformConversionWithFlagsAndLocale)
{
    unique_variant flag;
    flag.vt = VT_BOOL;
    flag.boolVal = VARIANT_TRUE;
    unique_variant result;
    // Without flags a true value becomes the number -1 as text, which is the value of
    // VARIANT_TRUE. VARIANT_ALPHABOOL asks for the word instead.
    ASSERT_EQ(ChangeVariantType(result.get(), flag.get(), VT_BSTR, 0, 0), S_OK);
    EXPECT_EQ(text_of(result.bstrVal), u"-1");
    ASSERT_EQ(ChangeVariantType(result.get(), flag.get(), VT_BSTR, 0, VARIANT_ALPHABOOL), S_OK);
    EXPECT_EQ(text_of(result.bstrVal), u"True");
    // Bits above the low five are never passed on.
    ASSERT_EQ(ChangeVariantType(result.get(), flag.get(), VT_BSTR, 0, 0xFFFFFF00u | VARIANT_ALPHABOOL), S_OK);
    EXPECT_EQ(text_of(result.bstrVal), u"True");

    unique_variant number = text(u"1,5");
    // The result depends on the locale passed in: 1031 reads the comma as the decimal separator,
    // so "1,5" is 1.5.
    ASSERT_EQ(ChangeVariantType(result.get(), number.get(), VT_R8, 1031, 0), S_OK);
    EXPECT_EQ(result.dblVal, 1.5);
}

TEST(ChangeVariantType, DateFallsBackToANumber)
{
    unique_variant number = text(u"2.5");
    unique_variant result;
    // "2.5" is accepted as the number behind a DATE, which counts days, and is stored unchanged. A
    // text that is neither a date nor a number, like the "soon" below, still fails.
    ASSERT_EQ(ChangeVariantType(result.get(), number.get(), VT_DATE, 0x409, 0), S_OK);
    EXPECT_EQ(result.vt, VT_DATE);
    EXPECT_EQ(result.date, 2.5);
    unique_variant word = text(u"soon");
    EXPECT_TRUE(FAILED(ChangeVariantType(result.get(), word.get(), VT_DATE, 0x409, 0)));
}

TEST(ChangeVariantType, ArrayToScalarTakesTheFirstElement)
{
    // The second element is dropped without an error: {7, 8} becomes 7, or "7" as a text. A caller
    // that needs the whole array has to ask for an array type.
    unique_variant numbers = vector_of<LONG>(VT_I4, {7, 8});
    unique_variant result;
    ASSERT_EQ(ChangeVariantType(result.get(), numbers.get(), VT_I4, 0, 0), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);
    ASSERT_EQ(ChangeVariantType(result.get(), numbers.get(), VT_BSTR, 0, 0), S_OK);
    EXPECT_EQ(text_of(result.bstrVal), u"7");

    // The first element is the one at the lower bound, here index 5, and not the one at index 0.
    // It is also converted on the way, from VT_I4 to VT_UI1.
    unique_variant shifted = vector_of<LONG>(VT_I4, {9, 10}, 5);
    ASSERT_EQ(ChangeVariantType(result.get(), shifted.get(), VT_UI1, 0, 0), S_OK);
    EXPECT_EQ(result.vt, VT_UI1);
    EXPECT_EQ(result.bVal, 9);

    // "x" could not become a VT_I2, but only the first element is read, so the conversion
    // succeeds.
    unique_variant words = bstr_vector({u"12", u"x"});
    ASSERT_EQ(ChangeVariantType(words.get(), words.get(), VT_I2, 0, 0), S_OK);  // in place
    EXPECT_EQ(words.vt, VT_I2);
    EXPECT_EQ(words.iVal, 12);

    // Targets the fallback does not serve.
    EXPECT_EQ(ChangeVariantType(result.get(), numbers.get(), VT_I8, 0, 0), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(ChangeVariantType(result.get(), numbers.get(), VT_ERROR, 0, 0), DISP_E_TYPEMISMATCH);

    // The type says array but the pointer is null. This gives E_POINTER and not the type mismatch
    // of an unserved target.
    VARIANT noArray{};  // a null array
    noArray.vt = VT_ARRAY | VT_I4;
    EXPECT_EQ(ChangeVariantType(result.get(), &noArray, VT_I4, 0, 0), E_POINTER);
}

TEST(ChangeVariantType, ArrayToScalarReadsTheLowerBoundOfEveryDimension)
{
    // Each bound is a pair of count and first index, so the indexes run from 1 to 2 and from 4 to
    // 6.
    SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 4}};
    unique_variant grid;
    grid.vt = VT_ARRAY | VT_I4;
    grid.parray = SafeArrayCreate(VT_I4, 2, bounds);
    for (LONG a = 1; a <= 2; ++a) {
        for (LONG b = 4; b <= 6; ++b) {
            LONG index[2] = {a, b};
            // Every element encodes its own indexes. The expected 14 can only be the one at (1,
            // 4), the lower bound of both dimensions.
            LONG value = a * 10 + b;
            ASSERT_EQ(SafeArrayPutElement(grid.parray, index, &value), S_OK);
        }
    }
    unique_variant result;
    ASSERT_EQ(ChangeVariantType(result.get(), grid.get(), VT_I4, 0, 0), S_OK);
    EXPECT_EQ(result.lVal, 14);
}

TEST(ChangeVariantType, ScalarToArrayWrapsOneElement)
{
    unique_variant five = i4(5);
    unique_variant result;
    ASSERT_EQ(ChangeVariantType(result.get(), five.get(), VT_ARRAY | VT_BSTR, 0, 0), S_OK);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(texts_of(*result.get()), std::vector<std::u16string>{u"5"});
    // Starts at -1, so that the 0 has to come from the array.
    LONG lower = -1;
    SafeArrayGetLBound(result.parray, 1, &lower);
    EXPECT_EQ(lower, 0);

    unique_variant word = text(u"x");
    ASSERT_EQ(ChangeVariantType(result.get(), word.get(), VT_ARRAY | VT_VARIANT, 0, 0), S_OK);
    // These are bitwise copies of the elements. Their texts belong to result, so they are neither
    // cleared here nor used after result changes.
    auto items = elements_of<VARIANT>(*result.get());
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].vt, VT_BSTR);
    EXPECT_EQ(text_of(items[0].bstrVal), u"x");

    // Values without content wrap to an array with no elements, not to one element holding zero.
    for (VARTYPE empty : {VT_EMPTY, VT_NULL}) {
        unique_variant nothing;
        nothing.vt = empty;
        ASSERT_EQ(ChangeVariantType(result.get(), nothing.get(), VT_ARRAY | VT_I4, 0, 0), S_OK);
        ASSERT_EQ(result.vt, VT_ARRAY | VT_I4);
        EXPECT_EQ(result.parray->rgsabound[0].cElements, 0u);
    }

    // The value 1 would fit into a VT_I4. The refusal depends on the type: 64-bit values are not
    // served as array elements.
    unique_variant big;
    big.vt = VT_I8;
    big.llVal = 1;
    EXPECT_EQ(ChangeVariantType(result.get(), big.get(), VT_ARRAY | VT_I4, 0, 0), DISP_E_TYPEMISMATCH);
}

TEST(ChangeVariantType, ArrayToArrayConvertsEveryElementOrNone)
{
    unique_variant words = bstr_vector({u"1", u"2"});
    unique_variant result;
    ASSERT_EQ(ChangeVariantType(result.get(), words.get(), VT_ARRAY | VT_I4, 0, 0), S_OK);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(elements_of<LONG>(*result.get()), (std::vector<LONG>{1, 2}));

    // The first element converts and the second fails. No partly filled array may appear, so kept
    // still holds its VT_I4.
    unique_variant bad = bstr_vector({u"1", u"x"});
    unique_variant kept = i4(3);
    EXPECT_EQ(ChangeVariantType(kept.get(), bad.get(), VT_ARRAY | VT_I4, 0, 0), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(kept.vt, VT_I4);

    // The array starts at index 7. Unlike the wrapping of a scalar, a conversion from array to
    // array keeps the lower bound.
    unique_variant shifted = vector_of<SHORT>(VT_I2, {-1, 300}, 7);
    ASSERT_EQ(ChangeVariantType(shifted.get(), shifted.get(), VT_ARRAY | VT_BSTR, 0, 0), S_OK);  // in place
    EXPECT_EQ(texts_of(*shifted.get()), (std::vector<std::u16string>{u"-1", u"300"}));
    LONG lower = 0;
    SafeArrayGetLBound(shifted.parray, 1, &lower);
    EXPECT_EQ(lower, 7);
}

// ---------------------------------------------------------------------------------------------
// ConvertArrayElement and ConvertSafeArray
// ---------------------------------------------------------------------------------------------
TEST(ConvertArrayElement, ServedPairsAndTheirResults)
{
    // ConvertArrayElement works on raw element memory: both pointers are untyped, and the two
    // VARTYPEs say how to read and write them. A wrong VARTYPE would access memory of the wrong
    // size.
    SHORT small = -3;
    LONG number = 0;
    EXPECT_EQ(ConvertArrayElement(&small, &number, VT_I2, VT_I4, 0, 0), S_OK);
    EXPECT_EQ(number, -3);

    // VT_INT is served when the target is VT_I4, but not for VT_I2, even though 77 would fit.
    INT machine = 77;
    EXPECT_EQ(ConvertArrayElement(&machine, &number, VT_INT, VT_I4, 0, 0), S_OK);
    EXPECT_EQ(number, 77);
    SHORT out = 0;
    EXPECT_EQ(ConvertArrayElement(&machine, &out, VT_INT, VT_I2, 0, 0), DISP_E_TYPEMISMATCH);

    // 70000 is above the SHORT limit of 32767. A served pair with a value out of range gives an
    // overflow, and an unserved pair a type mismatch.
    LONG large = 70000;
    EXPECT_EQ(ConvertArrayElement(&large, &out, VT_I4, VT_I2, 0, 0), DISP_E_OVERFLOW);

    unique_bstr decimalText = make_bstr(u"1,5");
    // For a text the element is the BSTR pointer itself, so the function gets the address of a
    // BSTR variable and not the address of the characters.
    BSTR raw = decimalText.get();
    double real = 0;
    EXPECT_EQ(ConvertArrayElement(&raw, &real, VT_BSTR, VT_R8, 1031, 0), S_OK);
    EXPECT_EQ(real, 1.5);

    struct BoolRow {
        VARIANT_BOOL value;
        ULONG flags;
        const char16_t* text;
    };
    // Any value other than VARIANT_TRUE counts as false, so the stored 1 gives "0". The flag only
    // changes the wording, from -1 and 0 to True and False.
    const BoolRow bools[] = {{VARIANT_TRUE, 0, u"-1"}, {VARIANT_FALSE, 0, u"0"}, {1, 0, u"0"},
                             {VARIANT_TRUE, VARIANT_ALPHABOOL, u"True"}, {VARIANT_FALSE, VARIANT_ALPHABOOL, u"False"}};
    for (const auto& row : bools) {
        SCOPED_TRACE(row.value);
        // The converted text is a new BSTR that belongs to the caller, so every pass frees it.
        BSTR t = nullptr;
        ASSERT_EQ(ConvertArrayElement(&row.value, &t, VT_BOOL, VT_BSTR, 0, row.flags), S_OK);
        EXPECT_EQ(text_of(t), row.text);
        SysFreeString(t);
    }

    for (VARTYPE target : std::initializer_list<VARTYPE>{VT_DISPATCH, VT_ERROR, VT_UNKNOWN, 15, VT_I8, VT_UI8}) {
        SCOPED_TRACE(target);
        // Large and aligned enough for any element type in the list, so a target that was served
        // by mistake would not write outside the buffer.
        alignas(VARIANT) unsigned char storage[sizeof(VARIANT)] = {};
        EXPECT_EQ(ConvertArrayElement(&number, storage, VT_I4, target, 0, 0), DISP_E_TYPEMISMATCH);
    }
    EXPECT_EQ(ConvertArrayElement(nullptr, &number, VT_I4, VT_I4, 0, 0), E_INVALIDARG);
    EXPECT_EQ(ConvertArrayElement(&number, nullptr, VT_I4, VT_I4, 0, 0), E_INVALIDARG);
}

TEST(ConvertArrayElement, ToVariantWrapsEveryKindOfElement)
{
    // Left uninitialized: the function has to treat the target as raw memory and overwrite it.
    // Clearing it first would act on random content.
    VARIANT out;

    LONG number = 9;
    ASSERT_EQ(ConvertArrayElement(&number, &out, VT_I4, VT_VARIANT, 0, 0), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 9);

    unique_bstr word = make_bstr(u"w");
    BSTR raw = word.get();
    ASSERT_EQ(ConvertArrayElement(&raw, &out, VT_BSTR, VT_VARIANT, 0, 0), S_OK);
    ASSERT_EQ(out.vt, VT_BSTR);
    EXPECT_NE(out.bstrVal, raw);
    EXPECT_EQ(text_of(out.bstrVal), u"w");
    // The next call overwrites out without freeing it, so the copied text has to be cleared here.
    VariantClear(&out);

    // Decimals, error codes and interfaces are carried, not dropped as empty values.
    DECIMAL d{};
    d.Lo64 = 12345;
    d.scale = 2;
    ASSERT_EQ(ConvertArrayElement(&d, &out, VT_DECIMAL, VT_VARIANT, 0, 0), S_OK);
    ASSERT_EQ(out.vt, VT_DECIMAL);
    EXPECT_EQ(out.decVal.Lo64, 12345u);
    EXPECT_EQ(out.decVal.scale, 2);

    SCODE code = E_ABORT;
    ASSERT_EQ(ConvertArrayElement(&code, &out, VT_ERROR, VT_VARIANT, 0, 0), S_OK);
    ASSERT_EQ(out.vt, VT_ERROR);
    EXPECT_EQ(out.scode, E_ABORT);

    auto* object = vkq::test::make_fake<vkq::test::fake_unknown>();
    // The element type is IUnknown*, so its address must come from a variable of exactly that type
    // and not from the pointer to the derived object.
    IUnknown* unknown = object;
    ASSERT_EQ(ConvertArrayElement(&unknown, &out, VT_UNKNOWN, VT_VARIANT, 0, 0), S_OK);
    ASSERT_EQ(out.vt, VT_UNKNOWN);
    EXPECT_EQ(out.punkVal, unknown);
    // The wrapped pointer holds a reference of its own, which VariantClear returns below.
    EXPECT_EQ(object->refs(), 2u);
    VariantClear(&out);
    EXPECT_EQ(object->refs(), 1u);
    object->Release();

    // Type 15 is no valid type. Wrapped into a VARIANT it gives VT_EMPTY with S_OK, whereas the
    // same number as a target is refused in the test above.
    const unsigned char nothing[16] = {};
    ASSERT_EQ(ConvertArrayElement(nothing, &out, 15, VT_VARIANT, 0, 0), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);

    LONGLONG big = 1;
    EXPECT_EQ(ConvertArrayElement(&big, &out, VT_I8, VT_VARIANT, 0, 0), DISP_E_TYPEMISMATCH);
}

TEST(ConvertSafeArray, KeepsDimensionsAndBoundsAndWalksEveryElement)
{
    // The first index runs from -1 to 0 and the second from 2 to 4, so code that assumes
    // zero-based indexes would read the wrong elements or fail.
    SAFEARRAYBOUND bounds[2] = {{2, -1}, {3, 2}};
    unique_variant grid;
    grid.vt = VT_ARRAY | VT_I4;
    grid.parray = SafeArrayCreate(VT_I4, 2, bounds);
    for (LONG a = -1; a <= 0; ++a) {
        for (LONG b = 2; b <= 4; ++b) {
            LONG index[2] = {a, b};
            // The six values 2, 3, 4, 12, 13 and 14 are all different, so an element that ends up
            // in another position is noticed.
            LONG value = (a + 1) * 10 + b;
            ASSERT_EQ(SafeArrayPutElement(grid.parray, index, &value), S_OK);
        }
    }
    SAFEARRAY* result = reinterpret_cast<SAFEARRAY*>(1);
    ASSERT_EQ(ConvertSafeArray(grid.parray, &result, VT_I4, VT_BSTR, 0, 0), S_OK);
    // Takes ownership only after the call has succeeded; before that, result still holds the
    // marker address, which must not be destroyed.
    platform::unique_safearray owned(result);
    ASSERT_EQ(SafeArrayGetDim(result), 2u);
    // SafeArrayGetLBound and SafeArrayGetUBound count dimensions from 1.
    for (UINT d = 1; d <= 2; ++d) {
        LONG lo = 0, hi = 0, expectedLo = 0, expectedHi = 0;
        SafeArrayGetLBound(result, d, &lo);
        SafeArrayGetUBound(result, d, &hi);
        SafeArrayGetLBound(grid.parray, d, &expectedLo);
        SafeArrayGetUBound(grid.parray, d, &expectedHi);
        EXPECT_EQ(lo, expectedLo);
        EXPECT_EQ(hi, expectedHi);
    }
    for (LONG a = -1; a <= 0; ++a) {
        for (LONG b = 2; b <= 4; ++b) {
            LONG index[2] = {a, b};
            // SafeArrayGetElement returns a copy of the text, which the caller has to free.
            BSTR t = nullptr;
            ASSERT_EQ(SafeArrayGetElement(result, index, &t), S_OK);
            EXPECT_EQ(text_of(t), platform::to_utf16(std::to_string((a + 1) * 10 + b)));
            SysFreeString(t);
        }
    }
}

TEST(ConvertSafeArray, EmptyArraysAndRefusals)
{
    // An array without elements still has a lower bound, and the converted array must keep the 3.
    unique_variant empty = vector_of<LONG>(VT_I4, {}, 3);
    SAFEARRAY* result = nullptr;
    ASSERT_EQ(ConvertSafeArray(empty.parray, &result, VT_I4, VT_R8, 0, 0), S_OK);
    platform::unique_safearray owned(result);
    LONG lower = 0;
    SafeArrayGetLBound(result, 1, &lower);
    EXPECT_EQ(lower, 3);
    EXPECT_EQ(result->rgsabound[0].cElements, 0u);

    // The first array is already held by owned, so the variable can be reused. The marker shows
    // that a refused call sets the output to null and leaves no stale pointer.
    result = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(ConvertSafeArray(empty.parray, &result, VT_R8, VT_I4, 0, 0), E_INVALIDARG);  // not its element type
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(ConvertSafeArray(nullptr, &result, VT_I4, VT_R8, 0, 0), E_INVALIDARG);
    EXPECT_EQ(ConvertSafeArray(empty.parray, nullptr, VT_I4, VT_R8, 0, 0), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------------
TEST(VariantToText, DisplayTextsByType)
{
    struct Row {
        unique_variant value;
        std::u16string text;
    };
    // Fills the union member first and sets the type last, so that each row can name the member it
    // uses.
    auto make = [](VARTYPE vt, auto setter) {
        unique_variant v;
        setter(*v.get());
        v.vt = vt;
        return v;
    };
    std::vector<Row> rows;
    rows.push_back({make(VT_EMPTY, [](VARIANT&) {}), u""});
    rows.push_back({make(VT_NULL, [](VARIANT&) {}), u""});
    rows.push_back({make(VT_I2, [](VARIANT& v) { v.iVal = -3; }), u"-3"});
    rows.push_back({make(VT_I1, [](VARIANT& v) { v.cVal = static_cast<CHAR>(-5); }), u"-5"});
    rows.push_back({make(VT_I4, [](VARIANT& v) { v.lVal = INT_MIN; }), u"-2147483648"});
    rows.push_back({make(VT_INT, [](VARIANT& v) { v.intVal = 12; }), u"12"});
    // Floating-point values are shown with six decimals, whatever their precision.
    rows.push_back({make(VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; }), u"1.500000"});
    rows.push_back({make(VT_R8, [](VARIANT& v) { v.dblVal = -0.25; }), u"-0.250000"});
    rows.push_back({text(u"abc"), u"abc"});
    rows.push_back({make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), u""});
    // An error code is shown as eight hexadecimal digits and not as a negative number.
    rows.push_back({make(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; }), u"0x80004005"});
    rows.push_back({make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), u"True"});
    // Only VARIANT_TRUE is shown as True; a stored 1 counts as False, as it does in
    // ConvertArrayElement.
    rows.push_back({make(VT_BOOL, [](VARIANT& v) { v.boolVal = 1; }), u"False"});
    rows.push_back({make(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), u"200"});
    rows.push_back({make(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }), u"65535"});
    rows.push_back({make(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), u"4000000000"});
    rows.push_back({make(VT_UINT, [](VARIANT& v) { v.uintVal = 3; }), u"3"});
    rows.push_back({make(VT_I8, [](VARIANT& v) { v.llVal = LLONG_MIN; }), u"-9223372036854775808"});
    rows.push_back({make(VT_UI8, [](VARIANT& v) { v.ullVal = ~0ull; }), u"18446744073709551615"});
    // A byte array is the one kind of array here that has a text of its own; the VT_I4 array below
    // shows only the dots.
    rows.push_back({bytes({0x0A, 0xFF}), u"0AFF"});
    // Currency, date, decimal and other arrays give three dots in place of a value, so this text
    // is for display and cannot be converted back.
    rows.push_back({make(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 10000; }), u"..."});
    rows.push_back({make(VT_DATE, [](VARIANT& v) { v.date = 1.0; }), u"..."});
    rows.push_back({decimal(0, 1, 0, false), u"..."});
    rows.push_back({vector_of<LONG>(VT_I4, {1}), u"..."});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.vt);
        EXPECT_EQ(display(row.value), row.text);
    }
    LONG target = 5;
    VARIANT byRef;
    VariantInit(&byRef);
    // A reference is not followed: although target holds 5, the text is the dots and not "5".
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &target;
    EXPECT_EQ(display(byRef), u"...");
    VariantToText(&byRef, nullptr);  // nothing happens
}

// The text is written whole or not at all. What counts is the number of UTF-8 bytes plus the
// closing zero, not the number of characters.
TEST(VariantToAnsiText, ChecksTheConvertedBytesAgainstTheBuffer)
{
    // Three characters of two UTF-8 bytes each: six bytes and the zero.
    unique_variant umlauts = text(u"\u00C4\u00D6\u00DC");
    char buffer[16];
    // Filled with a visible character, so the empty result proves that a closing zero was written.
    std::memset(buffer, 'x', sizeof buffer);
    VariantToAnsiText(umlauts.get(), buffer, 6);
    EXPECT_STREQ(buffer, "");
    VariantToAnsiText(umlauts.get(), buffer, 7);
    EXPECT_STREQ(buffer, "\xC3\x84\xC3\x96\xC3\x9C");

    // Size 0 stands for 260 bytes.
    char large[260];
    // 259 bytes and the zero fill the 260 exactly; one more character, as in the next case, leaves
    // an empty text.
    unique_variant fits = text(std::u16string(259, u'a'));
    VariantToAnsiText(fits.get(), large, 0);
    EXPECT_EQ(std::strlen(large), 259u);
    unique_variant tooLong = text(std::u16string(260, u'a'));
    VariantToAnsiText(tooLong.get(), large, 0);
    EXPECT_STREQ(large, "");
}

TEST(VariantToUInt, DirectOrThroughThePlatform)
{
    struct Row {
        unique_variant value;
        HRESULT expected;
        ULONG result;
    };
    std::vector<Row> rows;
    unique_variant ui4;
    ui4.vt = VT_UI4;
    // Above the largest LONG, so this value only passes if it is not taken through a signed
    // number.
    ui4.ulVal = 0xFFFFFFFFu;
    rows.push_back({std::move(ui4), S_OK, 0xFFFFFFFFu});
    rows.push_back({i4(1001), S_OK, 1001});
    rows.push_back({text(u"17"), S_OK, 17});
    // A negative number is refused and not reinterpreted as a large unsigned one. The result stays
    // 0 in the failing rows.
    rows.push_back({i4(-1), DISP_E_OVERFLOW, 0});
    rows.push_back({text(u"x"), DISP_E_TYPEMISMATCH, 0});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.vt);
        ULONG result = 0;
        EXPECT_EQ(VariantToUInt(row.value.get(), &result), row.expected);
        EXPECT_EQ(result, row.result);
    }
    ULONG result = 0;
    EXPECT_EQ(VariantToUInt(nullptr, &result), E_POINTER);
}

TEST(VariantToBstr, CopiesTextsAndConvertsTheRest)
{
    unique_variant word = text(u"abc");
    unique_bstr out;
    ASSERT_EQ(VariantToBstr(*word.get(), out.put()), S_OK);
    // Even a text that needs no conversion is duplicated, so the result and the source can be
    // freed independently.
    EXPECT_NE(out.get(), word.bstrVal);
    EXPECT_EQ(text_of(out.get()), u"abc");
    ASSERT_EQ(VariantToBstr(*i4(-4).get(), out.put()), S_OK);
    EXPECT_EQ(text_of(out.get()), u"-4");
    EXPECT_EQ(VariantToBstr(*word.get(), nullptr), E_POINTER);
    unique_variant nothing;
    // VT_NULL is an error here, while VariantToText gives an empty text for it.
    nothing.vt = VT_NULL;
    EXPECT_TRUE(FAILED(VariantToBstr(*nothing.get(), out.put())));
}

// ---------------------------------------------------------------------------------------------
// Equality
// ---------------------------------------------------------------------------------------------
TEST(IsVariantEqual, ComparesByValueAndNeverReadsTheWrongType)
{
    // Writes all 64 bits of the union and then the type. Narrower types see only the low bytes, so
    // 0xC8 is -56 as a VT_I1 and 200 as a VT_UI1.
    auto make = [](VARTYPE vt, ULONGLONG bits) {
        unique_variant v;
        v.ullVal = bits;
        v.vt = vt;
        return v;
    };
    auto r8 = [](double d) {
        unique_variant v;
        v.vt = VT_R8;
        v.dblVal = d;
        return v;
    };
    auto r4 = [](float f) {
        unique_variant v;
        v.vt = VT_R4;
        v.fltVal = f;
        return v;
    };
    auto date = [](double d) {
        unique_variant v;
        v.vt = VT_DATE;
        v.date = d;
        return v;
    };
    struct Row {
        unique_variant a;
        unique_variant b;
        bool equal;
        // Printed when a row fails, because several rows share the same pair of types.
        const char* why;
    };
    std::vector<Row> rows;
    // Integers of the same width are equal when their bits are equal, whatever their sign: -1
    // equals 0xFFFFFFFF. Another width is never equal, even for the same number, and the order of
    // the two arguments does not matter.
    rows.push_back({i4(5), make(VT_UI4, 5), true, "I4 and UI4 by value"});
    rows.push_back({make(VT_UI4, 5), i4(5), true, "UI4 and I4 by value"});
    rows.push_back({i4(-1), make(VT_UI4, 0xFFFFFFFFu), true, "32 bits whatever the sign"});
    rows.push_back({make(VT_I2, 7), make(VT_UI2, 7), true, "16 bits"});
    rows.push_back({make(VT_I1, 0xC8), make(VT_UI1, 0xC8), true, "8 bits"});
    rows.push_back({make(VT_UI1, 0xC8), make(VT_I1, 0xC8), true, "8 bits, either order"});
    rows.push_back({make(VT_I8, 1ull << 40), make(VT_UI8, 1ull << 40), true, "64 bits"});
    rows.push_back({i4(5), make(VT_I2, 5), false, "another width"});
    rows.push_back({make(VT_I2, 5), i4(5), false, "another width"});
    rows.push_back({i4(5), r8(5.0), false, "another kind"});
    rows.push_back({i4(5), text(u"5"), false, "a text is no integer"});
    rows.push_back({make(VT_UI4, 0), unique_variant(), false, "empty is no integer"});
    rows.push_back({text(u"abc"), text(u"abc"), true, "texts"});
    rows.push_back({text(u"abc"), text(u"ABC"), false, "case-sensitive"});
    // The zero bits make a null BSTR, which equals a text of length zero. An empty variant, by
    // contrast, equals neither a text nor an integer.
    rows.push_back({text(u""), make(VT_BSTR, 0), true, "a null text is empty"});
    rows.push_back({text(u""), unique_variant(), false, "a text is not empty"});
    rows.push_back({text(u"5"), i4(5), false, "a number is no text"});
    rows.push_back({text(u"5"), r8(5.0), false, "a double is no text"});
    rows.push_back({unique_variant(), unique_variant(), true, "empty"});
    rows.push_back({make(VT_NULL, 0), make(VT_NULL, 0), true, "null"});
    rows.push_back({make(VT_NULL, 0), unique_variant(), false, "null is not empty"});
    // Both sides are exactly 1.0, but different floating-point types are not converted to each
    // other before comparing.
    rows.push_back({r8(1.0), r4(1.0f), false, "types differ"});
    rows.push_back({r8(1.5), r8(1.5), true, "doubles"});
    rows.push_back({r8(1.5), r8(2.5), false, "doubles"});
    // The cast stops the sign extension of VARIANT_TRUE, so only the 16 bits of the boolean are
    // set.
    rows.push_back({make(VT_BOOL, static_cast<USHORT>(VARIANT_TRUE)), make(VT_BOOL, static_cast<USHORT>(VARIANT_TRUE)),
                    true, "booleans"});
    rows.push_back({bytes({1, 2}), bytes({1, 2}), true, "bytes"});
    rows.push_back({bytes({1, 2}), bytes({1, 3}), false, "bytes"});
    // The common bytes are the same, so the lengths have to be compared as well.
    rows.push_back({bytes({1, 2}), bytes({1, 2, 3}), false, "lengths"});
    rows.push_back({bytes({1, 2}), text(u"0102"), false, "bytes and text"});
    rows.push_back({date(45000.5), date(45000.5), true, "dates by text"});
    rows.push_back({date(45000.5), date(45001.5), false, "dates by text"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(IsVariantEqual(row.a, row.b), row.equal);
    }
}

// ---------------------------------------------------------------------------------------------
// Arrays of VARIANT, bytes and bits
// ---------------------------------------------------------------------------------------------
TEST(VariantArrays, AppendReadAndBounds)
{
    // Starts as VT_EMPTY: the first append creates the array, and the later ones extend it by one
    // element each.
    unique_variant list;
    for (LONG i = 0; i < 3; ++i)
        ASSERT_EQ(AppendToVariantArray(i4(i * 10), list.get()), S_OK);
    ASSERT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
    ULONG count = 0;
    LONG lower = -1;
    ASSERT_EQ(GetVariantArrayBounds(&count, &lower, list), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(lower, 0);
    for (LONG i = 0; i < 3; ++i) {
        unique_variant element;
        ASSERT_EQ(GetVariantArrayElement(element.get(), i, list), S_OK);
        EXPECT_EQ(element.vt, VT_I4);
        EXPECT_EQ(element.lVal, i * 10);
    }
    unique_variant beyond;
    // Index 3 is one past the last of three elements.
    EXPECT_TRUE(FAILED(GetVariantArrayElement(beyond.get(), 3, list)));
    EXPECT_EQ(GetVariantArrayElement(nullptr, 0, list), E_INVALIDARG);
    EXPECT_EQ(GetVariantArrayElement(beyond.get(), 0, *i4(1).get()), E_INVALIDARG);

    // An appended text is a copy of its own.
    unique_variant word = text(u"w");
    ASSERT_EQ(AppendToVariantArray(word, list.get()), S_OK);
    unique_variant last;
    ASSERT_EQ(GetVariantArrayElement(last.get(), 3, list), S_OK);
    EXPECT_EQ(text_of(last.bstrVal), u"w");

    // An array that cannot grow keeps what it holds.
    ASSERT_EQ(SafeArrayLock(list.parray), S_OK);
    EXPECT_EQ(AppendToVariantArray(word, list.get()), DISP_E_ARRAYISLOCKED);
    // The lock must be released before list goes out of scope, because a locked array cannot be
    // destroyed.
    ASSERT_EQ(SafeArrayUnlock(list.parray), S_OK);
    ASSERT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(GetVariantArrayBounds(&count, &lower, list), S_OK);
    // Three numbers and one text: the refused append neither added an element nor lost one.
    EXPECT_EQ(count, 4u);

    // Another kind of VARIANT is left alone.
    unique_variant number = i4(1);
    EXPECT_EQ(AppendToVariantArray(word, number.get()), E_INVALIDARG);
    EXPECT_EQ(number.vt, VT_I4);
    EXPECT_EQ(AppendToVariantArray(word, nullptr), E_INVALIDARG);

    // The bounds can be read from an array of any element type, not only from arrays of VARIANT.
    unique_variant shifted = vector_of<LONG>(VT_I4, {1, 2, 3, 4}, -2);
    ASSERT_EQ(GetVariantArrayBounds(&count, &lower, shifted), S_OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(lower, -2);
    // A value that is no array counts as having zero elements and succeeds, while an array type
    // with a null pointer, as below, is an error.
    ASSERT_EQ(GetVariantArrayBounds(&count, &lower, number), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(lower, 0);
    VARIANT noArray{};  // a null array
    noArray.vt = VT_ARRAY | VT_VARIANT;
    EXPECT_EQ(GetVariantArrayBounds(&count, &lower, noArray), E_INVALIDARG);
    EXPECT_EQ(GetVariantArrayBounds(nullptr, &lower, number), E_INVALIDARG);
    EXPECT_EQ(GetVariantArrayBounds(&count, nullptr, number), E_INVALIDARG);
}

TEST(RemoveCharacters, RemovesEveryListedCharacterInPlace)
{
    struct Row {
        std::u16string text;
        const char16_t* characters;
        std::u16string result;
    };
    const Row rows[] = {
        {u"VT_I4 | VT_ARRAY", u" ", u"VT_I4|VT_ARRAY"},
        {u"a-b_c", u"-_", u"abc"},
        {u"abc", u"", u"abc"},
        {u"abc", nullptr, u"abc"},
        {u"aaa", u"a", u""},
        {u"", u"a", u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::to_utf8(row.text));
        unique_bstr t = make_bstr(row.text);
        // The text is passed in and out through the same pointer, and the holder stays the owner
        // of whatever BSTR the call leaves there.
        ASSERT_EQ(RemoveCharacters(t.addressof(), row.characters), S_OK);
        EXPECT_EQ(text_of(t.get()), row.result);
    }
    // A null text has nothing to remove and succeeds. Only a missing pointer to the text is an
    // error.
    BSTR none = nullptr;
    EXPECT_EQ(RemoveCharacters(&none, u"a"), S_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(RemoveCharacters(nullptr, u"a"), E_POINTER);
}

TEST(BytesToByteArrayVariant, CopiesTheBytes)
{
    const BYTE data[] = {0xDE, 0xAD};
    unique_variant v;
    ASSERT_EQ(BytesToByteArrayVariant(data, 2, v.get()), S_OK);
    EXPECT_EQ(elements_of<BYTE>(*v.get()), (std::vector<BYTE>{0xDE, 0xAD}));
    // No bytes give E_NOTIMPL and not an empty array. A caller that may have no data has to handle
    // that case itself.
    EXPECT_EQ(BytesToByteArrayVariant(data, 0, v.get()), E_NOTIMPL);
    EXPECT_EQ(BytesToByteArrayVariant(data, 2, nullptr), E_INVALIDARG);
}

// Bits are counted from the least significant bit of the first byte and run on into the next byte.
TEST(CopyBits, CopiesFieldsLeastSignificantBitFirst)
{
    struct Row {
        std::vector<BYTE> destination;
        ULONG destinationOffset;
        ULONG count;
        std::vector<BYTE> source;
        ULONG sourceOffset;
        std::vector<BYTE> expected;
    };
    // In the first row bits 1 to 3 of 0x0E are all set and land on bits 4 to 6, which is 0x70. In
    // the fourth, 0xAB is split at bit 4: its low half gives 0xB0 in the first byte and its high
    // half 0x0A in the second. A field that is too long is cut to the bits available: from source
    // bit 5 only three remain, hence 0x07.
    const Row rows[] = {
        {{0x00}, 4, 3, {0x0E}, 1, {0x70}},
        {{0xFF}, 4, 3, {0x00}, 1, {0x8F}},                       // bits are cleared too
        {{0x00, 0x00}, 8, 8, {0xAB, 0xCD}, 8, {0x00, 0xCD}},     // whole bytes as a block
        {{0x00, 0x00}, 4, 8, {0xAB}, 0, {0xB0, 0x0A}},           // across a byte boundary
        {{0x00}, 6, 8, {0xFF}, 0, {0xC0}},                       // limited by the destination
        {{0x00}, 0, 8, {0xFF}, 5, {0x07}},                       // limited by the source
        {{0x00}, 0, 8, {0xFF}, 9, {0x00}},                       // source offset beyond its bytes
    };
    for (const auto& row : rows) {
        // CopyBits changes its destination, so each row works on a copy. The length passed in is
        // what keeps it inside the buffer.
        std::vector<BYTE> destination = row.destination;
        EXPECT_EQ(CopyBits(destination.data(), static_cast<ULONG>(destination.size()), row.destinationOffset, row.count,
                           row.source.data(), static_cast<ULONG>(row.source.size()), row.sourceOffset),
                  S_OK);
        // The cut fields also return S_OK, so a caller does not learn from the result that fewer
        // bits were copied.
        EXPECT_EQ(destination, row.expected);
    }
    BYTE b = 0;
    EXPECT_EQ(CopyBits(nullptr, 1, 0, 1, &b, 1, 0), E_INVALIDARG);
    EXPECT_EQ(CopyBits(&b, 1, 0, 1, nullptr, 1, 0), E_INVALIDARG);
}

TEST(DoubleAndTextToVariant, ConvertOrLeaveAnEmptyValue)
{
    unique_variant v = i4(1);
    ASSERT_TRUE(DoubleToVariant(3.0, VT_UI1, v.get()));
    EXPECT_EQ(v.vt, VT_UI1);
    EXPECT_EQ(v.bVal, 3);
    // 300 does not fit into a byte. On failure the old value is replaced by an empty one, unlike
    // ChangeVariantType, which keeps its destination.
    EXPECT_FALSE(DoubleToVariant(300.0, VT_UI1, v.get()));
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_FALSE(DoubleToVariant(1.0, VT_I4, nullptr));

    ASSERT_TRUE(TextToVariant("12", VT_I4, v.get()));
    EXPECT_EQ(v.lVal, 12);
    ASSERT_TRUE(TextToVariant("0aFF", VT_ARRAY | VT_UI1, v.get()));
    EXPECT_EQ(elements_of<BYTE>(*v.get()), (std::vector<BYTE>{0x0A, 0xFF}));
    // An empty text is valid for a byte array and gives one without elements, where
    // BytesToByteArrayVariant refuses a length of 0.
    ASSERT_TRUE(TextToVariant("", VT_ARRAY | VT_UI1, v.get()));
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(v.parray->rgsabound[0].cElements, 0u);
    // The input is read as UTF-8: the two bytes C3 84 become the single character U+00C4.
    ASSERT_TRUE(TextToVariant("\xC3\x84", VT_BSTR, v.get()));
    EXPECT_EQ(text_of(v.bstrVal), u"\u00C4");
    EXPECT_FALSE(TextToVariant("x", VT_I4, v.get()));
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_FALSE(TextToVariant("1", VT_I4, nullptr));
}
