// VARIANT: clear frees and releases, copy is deep, CopyInd follows one VT_BYREF level.
#include "platform/oleauto.h"
#include "platform/holder.h"

#include "fake_unknown.h"

#include <gtest/gtest.h>

#include <string>

using vkq::test::fake_unknown;

namespace {

// Checks that clearing, copying and dereferencing VARIANTs keep ownership straight. nested_array
// builds a two-level array whose innermost element holds one reference to a fake object, so the
// object's count rises by one with a deep copy and falls again when an array is cleared. Owned
// values sit mostly in unique_variant holders that free them at scope end, while by-reference
// values own nothing and stay in raw VARIANTs. The helper here reads a BSTR by its counted length
// and takes null as empty text.
std::u16string text_of(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// A VT_ARRAY|VT_VARIANT holding {VT_BSTR "a", VT_ARRAY|VT_VARIANT {VT_UNKNOWN obj}}.
SAFEARRAY* nested_array(IUnknown* obj)
{
    SAFEARRAY* inner = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    platform::unique_variant e;
    e.vt = VT_UNKNOWN;
    e.punkVal = obj;
    // e releases its content when it goes out of scope, so it needs its own reference; the stored
    // element adds another.
    obj->AddRef();
    LONG i = 0;
    SafeArrayPutElement(inner, &i, e.get());

    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    platform::unique_variant s;
    s.vt = VT_BSTR;
    s.bstrVal = SysAllocString(u"a");
    SafeArrayPutElement(outer, &i, s.get());
    platform::unique_variant n;
    n.vt = VT_ARRAY | VT_VARIANT;
    // n takes ownership of inner while outer receives a deep copy. When n is destroyed the first
    // inner array goes with it, leaving outer with exactly one reference to obj.
    n.parray = inner;
    i = 1;
    SafeArrayPutElement(outer, &i, n.get());
    return outer;
}

TEST(Variant, ClearReleasesInterfacesAndFreesArrays)
{
    auto* obj = vkq::test::make_fake<fake_unknown>();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = nested_array(obj);
    EXPECT_EQ(obj->refs(), 2u);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(obj->refs(), 1u);
    obj->Release();
    EXPECT_EQ(fake_unknown::live(), 0);
}

TEST(Variant, CopyOfNestedArraysIsDeep)
{
    auto* obj = vkq::test::make_fake<fake_unknown>();
    platform::unique_variant src;
    src.vt = VT_ARRAY | VT_VARIANT;
    src.parray = nested_array(obj);
    {
        platform::unique_variant copy;
        ASSERT_EQ(VariantCopy(copy.get(), src.get()), S_OK);
        EXPECT_NE(copy.parray, src.parray);
        // Creator, source and copy: the reference sits two arrays down, so 3 shows that the copy
        // reached the innermost level.
        EXPECT_EQ(obj->refs(), 3u);

        LONG i = 0;
        VARIANT* first = nullptr;
        // The pointers obtained here are borrowed views into the arrays; the holders still free
        // the elements.
        ASSERT_EQ(SafeArrayPtrOfIndex(copy.parray, &i, reinterpret_cast<void**>(&first)), S_OK);
        VARIANT* original = nullptr;
        ASSERT_EQ(SafeArrayPtrOfIndex(src.parray, &i, reinterpret_cast<void**>(&original)), S_OK);
        EXPECT_EQ(first->vt, VT_BSTR);
        EXPECT_NE(first->bstrVal, original->bstrVal);
        EXPECT_EQ(text_of(first->bstrVal), u"a");

        i = 1;
        VARIANT* nested = nullptr;
        ASSERT_EQ(SafeArrayPtrOfIndex(copy.parray, &i, reinterpret_cast<void**>(&nested)), S_OK);
        ASSERT_EQ(nested->vt, VT_ARRAY | VT_VARIANT);
        i = 0;
        VARIANT* leaf = nullptr;
        ASSERT_EQ(SafeArrayPtrOfIndex(nested->parray, &i, reinterpret_cast<void**>(&leaf)), S_OK);
        EXPECT_EQ(leaf->vt, VT_UNKNOWN);
        // Interfaces are shared rather than duplicated: same pointer, one more reference.
        EXPECT_EQ(leaf->punkVal, obj);
    }
    EXPECT_EQ(obj->refs(), 2u);
    src.reset();
    obj->Release();
    EXPECT_EQ(fake_unknown::live(), 0);
}

TEST(Variant, CopyKeepsEmbeddedNulsAndClearsTheOldDestination)
{
    const OLECHAR text[] = {u'x', 0, u'y'};
    platform::unique_variant src;
    src.vt = VT_BSTR;
    src.bstrVal = SysAllocStringLen(text, 3);
    platform::unique_variant dest;
    dest.vt = VT_BSTR;
    dest.bstrVal = SysAllocString(u"old");  // freed by the copy (checked by the leak check)
    ASSERT_EQ(VariantCopy(dest.get(), src.get()), S_OK);
    EXPECT_EQ(SysStringLen(dest.bstrVal), 3u);
    EXPECT_EQ(text_of(dest.bstrVal), std::u16string(text, 3));
    // Copying onto itself must not clear the destination first, since that would free the source
    // text.
    EXPECT_EQ(VariantCopy(dest.get(), dest.get()), S_OK);
    EXPECT_EQ(SysStringLen(dest.bstrVal), 3u);
}

TEST(Variant, BadTypesAreRefusedAndLeaveTheDestination)
{
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x0FFE;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    bad.vt = VT_RECORD;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    bad.vt = VT_VARIANT;  // only by reference or as an array element
    platform::unique_variant dest;
    dest.vt = VT_I4;
    dest.lVal = 9;
    // The source type is refused before the destination is cleared, so dest still holds its VT_I4.
    EXPECT_EQ(VariantCopy(dest.get(), &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(dest.vt, VT_I4);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, ClearOfAByrefDoesNotFreeTheTarget)
{
    BSTR target = SysAllocString(u"mine");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &target;
    // Only the reference is dropped. target still belongs to the test, which frees it below.
    EXPECT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(text_of(target), u"mine");
    SysFreeString(target);
}

TEST(Variant, CopyIndFollowsOneReference)
{
    LONG value = 42;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &value;
    platform::unique_variant out;
    ASSERT_EQ(VariantCopyInd(out.get(), &ref), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 42);

    BSTR text = SysAllocString(u"t");
    // ref can be overwritten without clearing because a by-reference value owns nothing.
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text;
    ASSERT_EQ(VariantCopyInd(out.get(), &ref), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_NE(out.bstrVal, text);
    EXPECT_EQ(text_of(out.bstrVal), u"t");
    SysFreeString(text);

    platform::unique_variant inner;
    inner.vt = VT_BOOL;
    inner.boolVal = VARIANT_TRUE;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = inner.get();
    // The referenced VARIANT's own type is taken over, so out becomes VT_BOOL, not VT_VARIANT.
    ASSERT_EQ(VariantCopyInd(out.get(), &ref), S_OK);
    EXPECT_EQ(out.vt, VT_BOOL);
    EXPECT_EQ(out.boolVal, VARIANT_TRUE);

    DECIMAL dec{};
    // 12345 with scale 2 means 123.45. In the standard VARIANT layout decVal overlays vt, so the
    // type has to be written after the decimal.
    dec.Lo64 = 12345;
    dec.scale = 2;
    ref.vt = VT_BYREF | VT_DECIMAL;
    ref.pdecVal = &dec;
    ASSERT_EQ(VariantCopyInd(out.get(), &ref), S_OK);
    EXPECT_EQ(out.vt, VT_DECIMAL);
    EXPECT_EQ(out.decVal.Lo64, 12345u);
    EXPECT_EQ(out.decVal.scale, 2);
}

TEST(Variant, CopyIndOfReferencedArraysAndInterfacesCopiesThem)
{
    auto* obj = vkq::test::make_fake<fake_unknown>();
    IUnknown* held = obj;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_UNKNOWN;
    ref.ppunkVal = &held;
    {
        platform::unique_variant out;
        ASSERT_EQ(VariantCopyInd(out.get(), &ref), S_OK);
        EXPECT_EQ(out.vt, VT_UNKNOWN);
        EXPECT_EQ(obj->refs(), 2u);

        platform::unique_safearray list(SafeArrayCreateVector(VT_BSTR, 0, 1));
        LONG i = 0;
        platform::unique_bstr s = platform::make_bstr(u"e");
        SafeArrayPutElement(list.get(), &i, s.get());
        // pparray points to a variable holding the array pointer, not to the array itself, so slot
        // must live until the copy is done.
        SAFEARRAY* slot = list.get();
        ref.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
        ref.pparray = &slot;
        ASSERT_EQ(VariantCopyInd(out.get(), &ref), S_OK);
        EXPECT_EQ(obj->refs(), 1u);  // the old content was cleared
        EXPECT_EQ(out.vt, VT_ARRAY | VT_BSTR);
        EXPECT_NE(out.parray, list.get());
    }
    // A reference to a reference is not followed.
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_BYREF | VT_UNKNOWN;
    inner.ppunkVal = &held;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &inner;
    platform::unique_variant out;
    EXPECT_EQ(VariantCopyInd(out.get(), &ref), E_INVALIDARG);
    obj->Release();
    EXPECT_EQ(fake_unknown::live(), 0);
}

TEST(Variant, CopyIndInPlaceReplacesTheReference)
{
    DOUBLE d = 2.5;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_R8;
    v.pdblVal = &d;
    // Source and destination are the same, so the pointed-to value must be fetched before the
    // reference is overwritten. Afterwards v holds 2.5 itself and no longer depends on d.
    ASSERT_EQ(VariantCopyInd(&v, &v), S_OK);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, 2.5);
}

}  // namespace
