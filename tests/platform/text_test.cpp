// UTF-8 <-> UTF-16: surrogate pairs, replacement of invalid input, the platform's sizes and errors.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace {

// "A", "ä" (2 bytes), "€" (3 bytes), U+1F600 (4 bytes, a surrogate pair).
const char utf8_sample[] = "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
// Five units for four characters, since U+1F600 takes the pair D83D DE00; the UTF-8 form has 1 + 2
// + 3 + 4 = 10 bytes. With a terminating NUL that makes 6 units and 11 bytes, the sizes expected
// further down.
const char16_t utf16_sample[] = u"A\u00E4\u20AC\U0001F600";

TEST(Text, BothWaysWithSurrogatePairs)
{
    EXPECT_EQ(platform::to_utf16(utf8_sample), utf16_sample);
    EXPECT_EQ(platform::to_utf8(utf16_sample), utf8_sample);
    EXPECT_EQ(std::u16string(utf16_sample).size(), 5u);
    // A null pointer converts to an empty string; the cast gives the null its character type.
    EXPECT_EQ(platform::to_utf8(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(platform::to_utf16(static_cast<const char*>(nullptr)), u"");
    // Embedded NULs travel through the views.
    EXPECT_EQ(platform::to_utf16(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

struct InvalidCase {
    const char* name;
    std::string utf8;
    std::u16string expected;
};

TEST(Text, InvalidUtf8BecomesOneReplacementPerIllFormedPart)
{
    // One U+FFFD stands for the longest start of a sequence that could still have become valid,
    // and decoding resumes at the byte that broke it. E2 82 is such a start, so it gives one and
    // the z survives. After E0 the second byte must be A0 to BF, so in E0 80 AF each byte fails
    // alone and gives three. ED (80 to 9F) and F4 (80 to 8F) limit their second byte in the same
    // way.
    const InvalidCase cases[] = {
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated 3-byte sequence", "a\xE2\x82z", u"a\uFFFDz"},
        {"truncated at end", "a\xF0\x9F\x98", u"a\uFFFD"},
        {"overlong 2-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong 3-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead byte", "\xFF" "b", u"\uFFFDb"},
        {"lead then ASCII", "\xC3" "A", u"\uFFFDA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::to_utf16(c.utf8), c.expected) << c.name;
}

TEST(Text, LoneSurrogatesBecomeReplacement)
{
    const char16_t high_alone[] = {u'a', 0xD83D, u'b', 0};
    const char16_t low_alone[] = {0xDE00, 0};
    // A low surrogate before a high one forms no pair, so each is replaced separately.
    const char16_t reversed[] = {0xDE00, 0xD83D, 0};
    // The literal is split because "\xBDb" would read b as another hex digit.
    EXPECT_EQ(platform::to_utf8(high_alone), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(platform::to_utf8(low_alone), "\xEF\xBF\xBD");
    EXPECT_EQ(platform::to_utf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// CP_ACP has to behave as UTF-8 here: a single-byte code page would count 11 characters, not 6.
// The explicit length of 3 covers "A" and the two bytes of "ä", hence 2 units.
TEST(Text, MultiByteSizesAsThePlatformReports)
{
    // -1: the NUL is converted and counted.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, utf8_sample, -1, nullptr, 0), 6);
    // An explicit length: no NUL added.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8_sample, 3, nullptr, 0), 2);
    char16_t out[8] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8_sample, -1, out, 8), 6);
    EXPECT_EQ(std::u16string(out), utf16_sample);

    SetLastError(0);
    // Five units hold the text but not its NUL, so the call fails instead of truncating.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8_sample, -1, out, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A surrogate pair is not split: 4 units do not hold "A ä € <pair>".
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8_sample, 10, out, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Text, WideCharSizesAsThePlatformReports)
{
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, utf16_sample, -1, nullptr, 0, nullptr, nullptr), 11);
    // Two units, "Aä", take 1 + 2 bytes, and no NUL is counted.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, utf16_sample, 2, nullptr, 0, nullptr, nullptr), 3);
    char out[16] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, utf16_sample, -1, out, 16, nullptr, nullptr), 11);
    EXPECT_STREQ(out, utf8_sample);
    SetLastError(0);
    // One byte short: the text fills all 10 and the NUL has no room.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, utf16_sample, -1, out, 10, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Text, ArgumentAndFlagErrors)
{
    char16_t w[4];
    char n[4];
    BOOL used = FALSE;
    struct Case {
        const char* name;
        // Deferred, so that the call runs only after the loop has cleared the last error; it also
        // lets calls to two different functions share one table.
        std::function<int()> call;
        DWORD error;
    };
    // Rows depart from a call that would succeed, so the expected error can be traced to the
    // argument named.
    const Case cases[] = {
        {"zero length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, w, 4); }, ERROR_INVALID_PARAMETER},
        {"null input", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, w, 4); }, ERROR_INVALID_PARAMETER},
        {"null output with size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 4); },
         ERROR_INVALID_PARAMETER},
        {"length below -1", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -2, w, 4); }, ERROR_INVALID_PARAMETER},
        {"unknown code page", [&] { return MultiByteToWideChar(1252, 0, "a", 1, w, 4); }, ERROR_INVALID_PARAMETER},
        {"unknown flag", [&] { return MultiByteToWideChar(CP_UTF8, 0x4, "a", 1, w, 4); }, ERROR_INVALID_FLAGS},
        {"strict invalid", [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\x80", 1, w, 4); },
         ERROR_NO_UNICODE_TRANSLATION},
        {"default char for UTF-8", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 4, "?", nullptr); },
         ERROR_INVALID_PARAMETER},
        {"used-default flag for UTF-8",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 4, nullptr, &used); }, ERROR_INVALID_PARAMETER},
        {"wide zero length", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 0, n, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"wide strict lone surrogate",
         [&] { return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, n, 4, nullptr, nullptr); },
         ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const Case& c : cases) {
        // Clears what the previous row left, so a call that fails without setting an error is
        // noticed.
        SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // Without the strict flag, invalid input is replaced and converts.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\x80", 1, w, 4), 1);
    EXPECT_EQ(w[0], 0xFFFD);
}

TEST(Text, LastErrorIsPerThread)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    // Starts as something other than ERROR_SUCCESS, so the check below proves that the thread
    // wrote it.
    DWORD seen = 1;
    std::thread([&] {
        seen = GetLastError();
        // A different code from the caller's, which would show up below if the two threads shared
        // the value.
        SetLastError(ERROR_ACCESS_DENIED);
    }).join();
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(TextHelpers, LengthAndOrdinalCompare)
{
    EXPECT_EQ(platform::u16len(u"abc"), 3u);
    EXPECT_EQ(platform::u16len(nullptr), 0u);
    EXPECT_EQ(platform::u16cmp(u"abc", u"abc"), 0);
    EXPECT_LT(platform::u16cmp(u"ab", u"abc"), 0);
    EXPECT_GT(platform::u16cmp(u"b", u"abc"), 0);
    EXPECT_LT(platform::u16cmp(u"Z", u"a"), 0);  // ordinal: upper case first
    // Null compares as an empty string, in line with its length of 0.
    EXPECT_EQ(platform::u16cmp(nullptr, u""), 0);
    // The limit stops the comparison before X and Y.
    EXPECT_EQ(platform::u16ncmp(u"abcX", u"abcY", 3), 0);
    // Code-unit order: a surrogate (0xD83D) sorts below U+FFFD.
    EXPECT_LT(platform::u16cmp(u"\U0001F600", u"\uFFFD"), 0);
}

TEST(TextHelpers, CaseMappingAndCaseInsensitiveCompare)
{
    // Mapping goes unit by unit and keeps the length: ß stays ß and does not become SS, while ÿ
    // (U+00FF) leaves Latin-1 for U+0178.
    EXPECT_EQ(platform::to_upper(std::u16string_view(u"straße äöü ÿ")), u"STRAßE ÄÖÜ Ÿ");
    // The distance between cases varies: 0x20 for Ä, 1 for Ł, 0x50 for Ё.
    EXPECT_EQ(platform::to_lower(std::u16string_view(u"ÄÖÜ ŁÓDŹ ΣΊΓΜΑ ПРИВЕТ Ё")), u"äöü łódź σίγμα привет ё");
    // × (U+00D7) and ÷ (U+00F7) lie 0x20 apart among letters paired by that distance, yet are not
    // a case pair.
    EXPECT_EQ(platform::to_upper(u'×'), u'×');
    EXPECT_EQ(platform::to_lower(u'÷'), u'÷');
    EXPECT_EQ(platform::u16icmp(u"Müller", u"MÜLLER"), 0);
    // By code unit, B (0x42) would sort before a (0x61); folding reverses that.
    EXPECT_LT(platform::u16icmp(u"a", u"B"), 0);
    EXPECT_EQ(platform::u16nicmp(u"HeLLo world", u"hello there", 5), 0);
    EXPECT_TRUE(platform::equals_ignore_case(u"DeviceID", u"deviceid"));
    EXPECT_FALSE(platform::equals_ignore_case(u"abc", u"abcd"));
    // Once case is ignored, the shorter text is a prefix and sorts first.
    EXPECT_LT(platform::compare_ignore_case(u"abc", u"ABCD"), 0);
    // UTF-8 texts compare by character, not by byte.
    EXPECT_TRUE(platform::equals_ignore_case("SOFTWARE\\Müller", "software\\MÜLLER"));
    EXPECT_FALSE(platform::equals_ignore_case("abc", "abd"));
    // The view type selects the UTF-8 overload, where ü is two bytes (C3 BC) and must become C3 9C
    // as one character.
    EXPECT_EQ(platform::to_upper(std::string_view("grüße")), "GRÜßE");
    EXPECT_EQ(platform::to_lower(std::string_view("ÄB")), "äb");
}

}  // namespace
