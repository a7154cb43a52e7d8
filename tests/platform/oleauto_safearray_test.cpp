// SAFEARRAY: bounds in the platform's order, index errors, the lock count, Redim, element copies.
#include "platform/oleauto.h"
#include "platform/holder.h"

#include "fake_unknown.h"

#include <gtest/gtest.h>

#include <string>

using vkq::test::fake_unknown;

namespace {

// Exercises array creation, element access, locking, resizing and copying, looking into the
// descriptor where the layout matters. Elements go in and out by copy: strings are duplicated and
// interfaces gain a reference, so the fake object's count tells how many owners exist at a given
// step. Tests using that object drop the holders first and the creating reference last, after
// which no live fake may remain. The helper reads a BSTR by its counted length and takes null as
// empty text.
std::u16string text_of(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

TEST(SafeArray, BoundsFollowThePlatformOrder)
{
    // Two dimensions: the left-most [1..3], the right-most [-1..0].
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, -1}};
    platform::unique_safearray a(SafeArrayCreate(VT_I4, 2, bounds));
    ASSERT_TRUE(a);
    EXPECT_EQ(SafeArrayGetDim(a.get()), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(a.get()), 4u);
    // Stored right-most first.
    EXPECT_EQ(a.get()->rgsabound[0].cElements, 2u);
    EXPECT_EQ(a.get()->rgsabound[1].lLbound, 1);
    LONG lb = 0, ub = 0;
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, &ub), S_OK);
    EXPECT_EQ(lb, 1);
    // Upper bounds are inclusive: 1 + 3 - 1 = 3 here, and -1 + 2 - 1 = 0 for the other dimension.
    EXPECT_EQ(ub, 3);
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 2, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 2, &ub), S_OK);
    EXPECT_EQ(lb, -1);
    EXPECT_EQ(ub, 0);
    // Dimensions are numbered from 1 at the left, so both 0 and 3 fall outside a two-dimensional
    // array.
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 0, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 3, &ub), DISP_E_BADINDEX);
}

TEST(SafeArray, LeftMostIndexVariesFastest)
{
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, -1}};
    platform::unique_safearray a(SafeArrayCreate(VT_I4, 2, bounds));
    ASSERT_TRUE(a);
    for (LONG j = -1; j <= 0; ++j)
        for (LONG i = 1; i <= 3; ++i) {
            LONG idx[2] = {i, j};
            LONG value = i * 10 + j;
            ASSERT_EQ(SafeArrayPutElement(a.get(), idx, &value), S_OK);
        }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a.get(), reinterpret_cast<void**>(&data)), S_OK);
    // The offset is (i - 1) + 3 * (j + 1), so (3,0) lands at 2 + 3 = 5 with the value 3 * 10 + 0 =
    // 30.
    EXPECT_EQ(data[0], 9);    // (1,-1)
    EXPECT_EQ(data[1], 19);   // (2,-1)
    EXPECT_EQ(data[3], 10);   // (1,0)
    EXPECT_EQ(data[5], 30);   // (3,0)
    EXPECT_EQ(SafeArrayUnaccessData(a.get()), S_OK);
    LONG idx[2] = {2, 0};
    LONG got = 0;
    EXPECT_EQ(SafeArrayGetElement(a.get(), idx, &got), S_OK);
    EXPECT_EQ(got, 20);
}

TEST(SafeArray, IndexErrors)
{
    platform::unique_safearray a(SafeArrayCreateVector(VT_UI1, 5, 2));
    ASSERT_TRUE(a);
    BYTE b = 1;
    struct Case {
        LONG index;
        HRESULT expected;
    };
    // Two elements from lower bound 5 make 5 and 6 the valid indexes. The last case is the
    // smallest LONG, where subtracting the lower bound in 32 bits would overflow, so it must be
    // refused without wrapping into range.
    for (Case c : {Case{4, DISP_E_BADINDEX}, Case{5, S_OK}, Case{6, S_OK}, Case{7, DISP_E_BADINDEX},
                   Case{-2147483647 - 1, DISP_E_BADINDEX}}) {
        LONG i = c.index;
        EXPECT_EQ(SafeArrayPutElement(a.get(), &i, &b), c.expected) << c.index;
        EXPECT_EQ(SafeArrayGetElement(a.get(), &i, &b), c.expected) << c.index;
        void* p = nullptr;
        EXPECT_EQ(SafeArrayPtrOfIndex(a.get(), &i, &p), c.expected) << c.index;
    }
    LONG i = 5;
    EXPECT_EQ(SafeArrayGetElement(nullptr, &i, &b), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(a.get(), nullptr, &b), E_INVALIDARG);
    EXPECT_EQ(SafeArrayPutElement(a.get(), &i, nullptr), E_INVALIDARG);
}

TEST(SafeArray, CreateRefusesTypesWithoutElements)
{
    SAFEARRAYBOUND bound{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    // A vector of zero elements is still a valid array; its upper bound is 0 + 0 - 1 = -1, one
    // below the lower bound.
    platform::unique_safearray empty(SafeArrayCreateVector(VT_I4, 0, 0));
    ASSERT_TRUE(empty);
    LONG ub = 0;
    EXPECT_EQ(SafeArrayGetUBound(empty.get(), 1, &ub), S_OK);
    EXPECT_EQ(ub, -1);
}

TEST(SafeArray, VartypeKeptInTheHeaderWord)
{
    for (VARTYPE vt : {VT_I2, VT_R8, VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH, VT_DECIMAL, VT_BOOL, VT_UI8}) {
        platform::unique_safearray a(SafeArrayCreateVector(vt, 0, 1));
        ASSERT_TRUE(a) << vt;
        EXPECT_TRUE(a.get()->fFeatures & FADF_HAVEVARTYPE);
        VARTYPE got = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(a.get(), &got), S_OK);
        EXPECT_EQ(got, vt);
    }
}

TEST(SafeArray, LockCountBlocksDestroyAndRedim)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 3);
    ASSERT_NE(a, nullptr);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    ASSERT_EQ(SafeArrayLock(a), S_OK);
    // SafeArrayAccessData takes a lock of its own, so with the explicit SafeArrayLock the count is
    // 2, and each needs its matching release.
    EXPECT_EQ(a->cLocks, 2u);
    EXPECT_EQ(data, a->pvData);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND bound{5, 0};
    EXPECT_EQ(SafeArrayRedim(a, &bound), DISP_E_ARRAYISLOCKED);
    // Element access still works while locked.
    LONG i = 2, v = 7;
    EXPECT_EQ(SafeArrayPutElement(a, &i, &v), S_OK);
    EXPECT_EQ(SafeArrayUnlock(a), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    // The count is already back at 0, so one release too many is reported and does not wrap the
    // counter; the destroy that follows succeeds.
    EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, RedimKeepsElementsAndFreesTheCutOnes)
{
    auto* obj = vkq::test::make_fake<fake_unknown>();
    platform::unique_safearray a(SafeArrayCreateVector(VT_UNKNOWN, 1, 3));
    ASSERT_TRUE(a);
    for (LONG i = 1; i <= 3; ++i)
        ASSERT_EQ(SafeArrayPutElement(a.get(), &i, obj), S_OK);
    // One reference from creation and one per stored element: 1 + 3 = 4.
    EXPECT_EQ(obj->refs(), 4u);

    SAFEARRAYBOUND shrink{1, 1};
    ASSERT_EQ(SafeArrayRedim(a.get(), &shrink), S_OK);
    // Two of the three elements were cut and released: 4 - 2 = 2.
    EXPECT_EQ(obj->refs(), 2u);
    SAFEARRAYBOUND grow{4, 0};  // the lower bound may change too
    ASSERT_EQ(SafeArrayRedim(a.get(), &grow), S_OK);
    LONG lb = 9, ub = 0;
    SafeArrayGetLBound(a.get(), 1, &lb);
    SafeArrayGetUBound(a.get(), 1, &ub);
    EXPECT_EQ(lb, 0);
    EXPECT_EQ(ub, 3);
    IUnknown* got = nullptr;
    LONG i = 0;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &i, &got), S_OK);
    // Elements keep their position, not their index: the survivor stored at 1 is found at 0 once
    // the lower bound moves.
    EXPECT_EQ(got, obj);
    // The fetch handed out its own reference, which the caller has to give back, or the later
    // count of 1 would not be reached.
    got->Release();
    i = 3;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &i, &got), S_OK);
    EXPECT_EQ(got, nullptr);
    SAFEARRAYBOUND none{0, 0};
    ASSERT_EQ(SafeArrayRedim(a.get(), &none), S_OK);
    EXPECT_EQ(obj->refs(), 1u);
    a.reset();
    obj->Release();
    EXPECT_EQ(fake_unknown::live(), 0);
}

TEST(SafeArray, RedimChangesTheRightMostDimension)
{
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    platform::unique_safearray a(SafeArrayCreate(VT_I2, 2, bounds));
    ASSERT_TRUE(a);
    LONG idx[2] = {1, 1};
    SHORT v = 11;
    // Element (1,1) sits at offset 1 + 2 * 1 = 3. Growing the right-most, slowest-varying
    // dimension adds elements behind it, so existing offsets stay valid.
    ASSERT_EQ(SafeArrayPutElement(a.get(), idx, &v), S_OK);
    SAFEARRAYBOUND grow{3, 0};
    ASSERT_EQ(SafeArrayRedim(a.get(), &grow), S_OK);
    LONG ub = 0;
    SafeArrayGetUBound(a.get(), 2, &ub);
    EXPECT_EQ(ub, 2);
    SafeArrayGetUBound(a.get(), 1, &ub);
    EXPECT_EQ(ub, 1);
    SHORT got = 0;
    ASSERT_EQ(SafeArrayGetElement(a.get(), idx, &got), S_OK);
    EXPECT_EQ(got, 11);
}

TEST(SafeArray, BstrElementsAreCopiedInAndOut)
{
    platform::unique_safearray a(SafeArrayCreateVector(VT_BSTR, 0, 2));
    ASSERT_TRUE(a);
    platform::unique_bstr s = platform::make_bstr(u"one");
    LONG i = 0;
    // For strings the BSTR itself is passed, not the address of a BSTR variable, unlike numeric
    // elements, which are passed by address.
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, s.get()), S_OK);
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, s.get()), S_OK);  // replaces: the first copy is freed
    BSTR stored = static_cast<BSTR*>(a.get()->pvData)[0];
    EXPECT_NE(stored, s.get());
    platform::unique_bstr got;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &i, got.put()), S_OK);
    EXPECT_NE(got.get(), stored);
    EXPECT_EQ(text_of(got.get()), u"one");
    i = 1;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &i, got.put()), S_OK);
    // Element 1 was never written, and an unset string comes back as null with success.
    EXPECT_EQ(got.get(), nullptr);
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, nullptr), S_OK);
}

TEST(SafeArray, VariantElementsAreDeepCopies)
{
    auto* obj = vkq::test::make_fake<fake_unknown>();
    platform::unique_safearray a(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    ASSERT_TRUE(a);
    platform::unique_variant v;
    v.vt = VT_UNKNOWN;
    v.punkVal = obj;
    // The holder releases what it contains when reset, so it needs a reference of its own beside
    // the creating one.
    obj->AddRef();
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, v.get()), S_OK);
    EXPECT_EQ(obj->refs(), 3u);
    platform::unique_variant got;
    got.vt = VT_BSTR;
    got.bstrVal = SysAllocString(u"cleared");  // freed by the fetch (the leak check shows it)
    ASSERT_EQ(SafeArrayGetElement(a.get(), &i, got.get()), S_OK);
    EXPECT_EQ(got.vt, VT_UNKNOWN);
    // Owners are now the creator, v, the array element and got.
    EXPECT_EQ(obj->refs(), 4u);
    got.reset();
    v.reset();
    a.reset();
    EXPECT_EQ(obj->refs(), 1u);
    obj->Release();
    EXPECT_EQ(fake_unknown::live(), 0);
}

TEST(SafeArray, CopyDuplicatesBstrVariantAndInterfaceElements)
{
    auto* obj = vkq::test::make_fake<fake_unknown>();
    SAFEARRAYBOUND bounds[2] = {{2, 3}, {1, -4}};
    platform::unique_safearray strings(SafeArrayCreate(VT_BSTR, 2, bounds));
    platform::unique_safearray units(SafeArrayCreateVector(VT_UNKNOWN, 0, 2));
    platform::unique_safearray variants(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    ASSERT_TRUE(strings && units && variants);
    // The bounds are 3..4 and -4..-4, so this is the last of two elements.
    LONG idx[2] = {4, -4};
    platform::unique_bstr s = platform::make_bstr(u"s");
    ASSERT_EQ(SafeArrayPutElement(strings.get(), idx, s.get()), S_OK);
    LONG i = 1;
    ASSERT_EQ(SafeArrayPutElement(units.get(), &i, obj), S_OK);
    platform::unique_variant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"v");
    i = 0;
    ASSERT_EQ(SafeArrayPutElement(variants.get(), &i, v.get()), S_OK);

    platform::unique_safearray c1, c2, c3;
    ASSERT_EQ(SafeArrayCopy(strings.get(), c1.put()), S_OK);
    ASSERT_EQ(SafeArrayCopy(units.get(), c2.put()), S_OK);
    ASSERT_EQ(SafeArrayCopy(variants.get(), c3.put()), S_OK);
    // Creator, source array and copied array hold one reference each; the string and variant
    // arrays do not touch obj.
    EXPECT_EQ(obj->refs(), 3u);

    EXPECT_EQ(SafeArrayGetDim(c1.get()), 2u);
    LONG lb = 0;
    SafeArrayGetLBound(c1.get(), 2, &lb);
    EXPECT_EQ(lb, -4);
    BSTR* in_copy = nullptr;
    // SafeArrayPtrOfIndex yields the address of the slot inside the array, so these strings stay
    // owned by the arrays and must not be freed here.
    ASSERT_EQ(SafeArrayPtrOfIndex(c1.get(), idx, reinterpret_cast<void**>(&in_copy)), S_OK);
    BSTR* in_source = nullptr;
    ASSERT_EQ(SafeArrayPtrOfIndex(strings.get(), idx, reinterpret_cast<void**>(&in_source)), S_OK);
    EXPECT_NE(*in_copy, *in_source);
    EXPECT_EQ(text_of(*in_copy), u"s");

    VARIANT* vc = static_cast<VARIANT*>(c3.get()->pvData);
    EXPECT_EQ(vc->vt, VT_BSTR);
    EXPECT_NE(vc->bstrVal, v.bstrVal);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(c3.get(), &vt);
    EXPECT_EQ(vt, VT_VARIANT);

    // A non-null marker that is never dereferenced, so that the null written by copying a null
    // array can be seen.
    SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
    EXPECT_EQ(none, nullptr);

    c2.reset();
    units.reset();
    EXPECT_EQ(obj->refs(), 1u);
    obj->Release();
    EXPECT_EQ(fake_unknown::live(), 0);
}

}  // namespace
