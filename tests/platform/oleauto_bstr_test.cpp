// BSTR: the byte-length prefix, null as the empty text, embedded NULs, reallocation.
#include "platform/oleauto.h"
#include "platform/holder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks how BSTRs are measured, allocated and replaced. The length is a byte count in the four
// bytes before the text, so 4 two-byte characters store 8 and embedded NULs survive. A unique_bstr
// owns the strings, except in the reallocation test, where one raw pointer is updated in place and
// ends as null.
TEST(Bstr, LengthsComeFromThePrefixNotFromTheNul)
{
    const OLECHAR text[] = {u'a', 0, u'b', u'c'};
    platform::unique_bstr s(SysAllocStringLen(text, 4));
    ASSERT_TRUE(s);
    EXPECT_EQ(SysStringLen(s.get()), 4u);
    EXPECT_EQ(SysStringByteLen(s.get()), 8u);
    EXPECT_EQ(s.get()[1], 0);
    EXPECT_EQ(s.get()[4], 0);  // terminated after the counted text
    uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<const char*>(s.get()) - 4, 4);
    EXPECT_EQ(prefix, 8u);
}

TEST(Bstr, NullIsTheEmptyText)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    platform::unique_bstr empty(SysAllocString(u""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
}

TEST(Bstr, LenFormWithoutSourceIsZeroed)
{
    platform::unique_bstr s(SysAllocStringLen(nullptr, 3));
    ASSERT_TRUE(s);
    EXPECT_EQ(SysStringLen(s.get()), 3u);
    EXPECT_EQ(s.get()[0], 0);
    EXPECT_EQ(s.get()[2], 0);
}

TEST(Bstr, ByteLenKeepsAnOddLengthAndTerminates)
{
    platform::unique_bstr s(SysAllocStringByteLen("abc", 3));
    ASSERT_TRUE(s);
    EXPECT_EQ(SysStringByteLen(s.get()), 3u);
    // Three bytes hold one whole two-byte character, so the character count rounds down: 3 / 2 =
    // 1.
    EXPECT_EQ(SysStringLen(s.get()), 1u);
    EXPECT_EQ(std::memcmp(s.get(), "abc\0\0", 5), 0);
}

TEST(Bstr, ReAllocReplacesEvenFromItsOwnText)
{
    BSTR s = SysAllocString(u"hello");
    // The source points into the string being replaced, so the old block may be freed only after
    // its text is copied.
    ASSERT_TRUE(SysReAllocString(&s, s + 2));
    EXPECT_EQ(std::u16string(s), u"llo");
    ASSERT_TRUE(SysReAllocStringLen(&s, s, 2));
    EXPECT_EQ(SysStringLen(s), 2u);
    EXPECT_EQ(std::u16string(s), u"ll");
    ASSERT_TRUE(SysReAllocString(&s, nullptr));
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

}  // namespace
