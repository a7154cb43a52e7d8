// The owning holders: close exactly once, put() frees before exposing, release() hands over.
#include "platform/holder.h"

#include "fake_unknown.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records each value that the fake closer receives, so the tests can check both how often and in
// what order a holder closes. unique_fake wraps a plain int with -1 as its invalid value, which
// exercises the generic holder without any system resource. The OleHolders tests then apply the
// same ownership rules to strings, variants and arrays, using the reference count of a fake COM
// object to see when something is released.
std::vector<int> g_closed;
void close_fake(int value) { g_closed.push_back(value); }
using unique_fake = platform::unique_any<platform::close_traits<int, &close_fake, -1>>;

class HolderTest : public ::testing::Test {
protected:
    // The list is global, so it is emptied before each test to keep out closes made by an earlier
    // one.
    void SetUp() override { g_closed.clear(); }
};

TEST_F(HolderTest, ClosesOnceOnDestructionAndNeverTheInvalidValue)
{
    {
        unique_fake a(7);
        unique_fake b;
        EXPECT_TRUE(a);
        EXPECT_FALSE(b);
        EXPECT_EQ(b.get(), -1);
    }
    // Only 7 is recorded: b held -1, which is never passed to the closer.
    EXPECT_EQ(g_closed, std::vector<int>{7});
}

TEST_F(HolderTest, PutClosesTheOldValueThenExposesTheSlot)
{
    unique_fake a(3);
    int* slot = a.put();
    EXPECT_EQ(g_closed, std::vector<int>{3});
    EXPECT_EQ(*slot, -1);
    *slot = 4;
    EXPECT_EQ(a.get(), 4);
}

TEST_F(HolderTest, ReleaseHandsOverWithoutClosing)
{
    unique_fake a(5);
    EXPECT_EQ(a.release(), 5);
    EXPECT_FALSE(a);
    // After release() the holder is at -1, so reset(6) closes nothing, reset(8) closes 6 and the
    // plain reset() closes 8.
    a.reset(6);
    a.reset(8);
    EXPECT_EQ(g_closed, std::vector<int>{6});
    a.reset();
    EXPECT_EQ(g_closed, (std::vector<int>{6, 8}));
}

TEST_F(HolderTest, MoveTransfersOwnership)
{
    unique_fake a(1);
    unique_fake b(std::move(a));
    EXPECT_FALSE(a);
    unique_fake c(2);
    // c already owns 2, so the assignment must close it before taking 1, which passes from a
    // through b to c unclosed.
    c = std::move(b);
    EXPECT_EQ(g_closed, std::vector<int>{2});
    EXPECT_EQ(c.get(), 1);
    static_assert(!std::is_copy_constructible_v<unique_fake> && !std::is_copy_assignable_v<unique_fake>);
}

TEST(OleHolders, BstrHolderFreesAndPutServesOutParameters)
{
    platform::unique_bstr s = platform::make_bstr(u"abc");
    ASSERT_TRUE(s);
    EXPECT_EQ(SysStringLen(s.get()), 3u);
    // put() frees "abc" and exposes a null slot; whatever is stored there belongs to s and is
    // freed with it.
    BSTR* slot = s.put();
    EXPECT_EQ(*slot, nullptr);
    *slot = SysAllocString(u"de");
    EXPECT_EQ(SysStringLen(s.get()), 2u);
}

TEST(OleHolders, VariantHolderClearsWhatItHolds)
{
    auto* obj = vkq::test::make_fake<vkq::test::fake_unknown>();
    {
        platform::unique_variant v;
        EXPECT_EQ(v.vt, VT_EMPTY);
        v.vt = VT_UNKNOWN;
        v.punkVal = obj;
        // Gives the holder a reference of its own, taking the count from 1 to 2; the test keeps
        // the first one for its Release at the end.
        obj->AddRef();
        platform::unique_variant w(std::move(v));
        EXPECT_EQ(v.vt, VT_EMPTY);
        EXPECT_EQ(obj->refs(), 2u);
        // release() hands out a plain VARIANT that still carries the reference. back adopts it
        // without AddRef, and put() then clears it, so the count falls from 2 to 1.
        VARIANT out = w.release();
        EXPECT_EQ(w.vt, VT_EMPTY);
        platform::unique_variant back(out);
        VARIANT* put = back.put();
        EXPECT_EQ(obj->refs(), 1u);
        EXPECT_EQ(put->vt, VT_EMPTY);
        put->vt = VT_BSTR;
        put->bstrVal = SysAllocString(u"x");
    }
    obj->Release();
    EXPECT_EQ(vkq::test::fake_unknown::live(), 0);
}

// Fails if the holder does not destroy its array at the end of its scope: only SafeArrayDestroy
// releases the object element (and frees the text copy, which the leak check of the sanitizer
// builds would report).
TEST(OleHolders, SafeArrayHolderDestroys)
{
    auto* object = vkq::test::make_fake<vkq::test::fake_unknown>();
    {
        platform::unique_safearray objects(SafeArrayCreateVector(VT_UNKNOWN, 0, 2));
        platform::unique_safearray texts(SafeArrayCreateVector(VT_BSTR, 0, 2));
        ASSERT_TRUE(objects && texts);
        LONG i = 1;
        // Storing an object adds a reference and storing a string copies it, so the test and s
        // still own what they passed in.
        EXPECT_EQ(SafeArrayPutElement(objects.get(), &i, object), S_OK);
        platform::unique_bstr s = platform::make_bstr(u"kept");
        EXPECT_EQ(SafeArrayPutElement(texts.get(), &i, s.get()), S_OK);
        EXPECT_EQ(object->refs(), 2u);
    }
    EXPECT_EQ(object->refs(), 1u);
    object->Release();
}

TEST(OleHolders, SafeArrayAccessLocksForTheScope)
{
    platform::unique_safearray a(SafeArrayCreateVector(VT_I4, 0, 3));
    ASSERT_TRUE(a);
    {
        platform::safearray_access<LONG> data(a.get());
        ASSERT_TRUE(data);
        EXPECT_EQ(data.size(), 3u);
        EXPECT_EQ(a.get()->cLocks, 1u);
        // The access object holds a lock while it lives, and a locked array refuses to be
        // destroyed, so data stays valid.
        EXPECT_EQ(SafeArrayDestroy(a.get()), DISP_E_ARRAYISLOCKED);
        LONG n = 0;
        for (LONG& v : data)
            v = ++n;
    }
    EXPECT_EQ(a.get()->cLocks, 0u);
    LONG i = 2, v = 0;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &i, &v), S_OK);
    EXPECT_EQ(v, 3);
    // SHORT has two bytes and a VT_I4 element four, so access is refused, and no lock may stay
    // behind.
    platform::safearray_access<SHORT> wrong_size(a.get());
    EXPECT_FALSE(wrong_size);
    EXPECT_EQ(a.get()->cLocks, 0u);
    platform::safearray_access<LONG> none(nullptr);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.size(), 0u);
}

}  // namespace
