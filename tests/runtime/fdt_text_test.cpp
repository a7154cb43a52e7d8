// Hexadecimal text, formatting limits, GUID texts and the list helpers of the runtime.
#include "runtime/koFdtText.h"

#include "platform/holder.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::make_bstr;
using platform::unique_bstr;
using platform::unique_variant;

namespace {

// Checks the conversions between hexadecimal text and bytes, the two formatting families with
// their size limits, GUID texts, and the helpers for pipe-separated and string lists. Most tests
// run a table of rows through one function and compare both the return code and the output, often
// with the output prefilled so that an unwanted write shows. Results arrive as BSTR or VARIANT in
// holders that free them; the helpers here copy them into standard containers for comparison and
// build byte arrays as input.
std::u16string text_of(BSTR s) { return std::u16string(platform::bstr_view(s)); }

// Copies the bytes out, so the result stays valid after the variant is cleared. A wrong type is
// recorded as a failure, and for it or a null array the result is empty instead of a read through
// a bad pointer.
std::vector<BYTE> bytes_of(const VARIANT& v)
{
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray)
        return {};
    EXPECT_EQ(SafeArrayGetDim(v.parray), 1u);
    // Starts at a value the check below rejects, so a call that fails to set it is noticed.
    LONG lower = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    EXPECT_EQ(lower, 0);
    const ULONG n = v.parray->rgsabound[0].cElements;
    const BYTE* data = static_cast<const BYTE*>(v.parray->pvData);
    return std::vector<BYTE>(data, data + n);
}

// The returned holder owns the array. An empty vector still gives a real array with zero elements,
// which is not the same as VT_EMPTY.
unique_variant byte_array(std::vector<BYTE> bytes)
{
    unique_variant v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    // The data pointer of an empty vector may be null, and memcpy must not be given null even for
    // zero bytes.
    if (!bytes.empty())
        std::memcpy(v.parray->pvData, bytes.data(), bytes.size());
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hexadecimal text
// ---------------------------------------------------------------------------------------------
TEST(HexText, ByteBufferReadsPairsInEitherCaseAndRefusesBadTexts)
{
    struct Row {
        // A counted string, so the row with the embedded zero keeps its 4 characters. Its length
        // is even, which leaves the zero itself as the reason for the refusal.
        std::u16string text;
        // The size the function is told; the real buffer has 4 bytes in each row.
        ULONG size;
        LONG expected;
        std::vector<BYTE> bytes;
    };
    const Row rows[] = {
        {u"0aFF", 2, 2, {0x0A, 0xFF}},
        {u"0aFF", 4, 2, {0x0A, 0xFF}},
        {u"0aFF", 1, -1, {}},       // more bytes than the buffer holds
        {u"0G", 4, -1, {}},         // not a digit
        {u"ABC", 4, -1, {}},        // odd length
        {u"", 4, 0, {}},            // empty text
        {std::u16string(u"0a\0F", 4), 4, -1, {}},  // an embedded zero is no digit
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::to_utf8(row.text));
        unique_bstr text = make_bstr(row.text);
        // The filler makes written bytes visible. For "0aFF" the buffer must end as 0A FF 55 55,
        // and after a refusal as four times 55, so a bad text may not leave a converted first half
        // behind.
        std::vector<BYTE> buffer(4, 0x55);
        EXPECT_EQ(HexTextToByteBuffer(text.get(), buffer.data(), row.size), row.expected);
        for (size_t i = 0; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], i < row.bytes.size() ? row.bytes[i] : 0x55) << "byte " << i;
    }
    EXPECT_EQ(HexTextToByteBuffer(make_bstr(u"00").get(), nullptr, 4), -1);
    BYTE one = 0;
    EXPECT_EQ(HexTextToByteBuffer(nullptr, &one, 1), 0);  // null is the empty text
}

TEST(HexText, ByteArrayToTextIsUpperCaseStrictOrLenient)
{
    unique_bstr text;
    auto bytes = byte_array({0x0A, 0xFF, 0x00, 0x7c});
    ASSERT_EQ(ByteArrayToHexText(&bytes, text.put(), FALSE), S_OK);
    EXPECT_EQ(text_of(text.get()), u"0AFF007C");

    auto empty = byte_array({});
    ASSERT_EQ(ByteArrayToHexText(&empty, text.put(), FALSE), S_OK);
    // A null BSTR conventionally stands for empty text too, so the pointer is checked separately:
    // an empty array must give an allocated text.
    ASSERT_NE(text.get(), nullptr);
    EXPECT_EQ(text_of(text.get()), u"");

    unique_variant number;
    number.vt = VT_I4;
    number.lVal = 5;
    // The last argument chooses between strict and lenient. Strict refuses a variant that is no
    // byte array and leaves the holder null; lenient answers S_OK with an allocated empty text.
    EXPECT_EQ(ByteArrayToHexText(&number, text.put(), FALSE), E_INVALIDARG);
    EXPECT_EQ(text.get(), nullptr);
    ASSERT_EQ(ByteArrayToHexText(&number, text.put(), TRUE), S_OK);
    ASSERT_NE(text.get(), nullptr);
    EXPECT_EQ(text_of(text.get()), u"");

    EXPECT_EQ(ByteArrayToHexText(nullptr, text.put(), TRUE), E_POINTER);
    EXPECT_EQ(ByteArrayToHexText(&bytes, nullptr, TRUE), E_POINTER);

    // A plain VARIANT is enough, as there is no array to free.
    VARIANT nullArray{};  // a null array
    nullArray.vt = VT_ARRAY | VT_UI1;
    EXPECT_EQ(ByteArrayToHexText(&nullArray, text.put(), FALSE), E_UNEXPECTED);

    // Two dimensions of 2 elements each. Being lenient covers other types but not a byte array of
    // the wrong shape, which is refused even with TRUE.
    SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
    unique_variant square;
    square.vt = VT_ARRAY | VT_UI1;
    square.parray = SafeArrayCreate(VT_UI1, 2, two);
    EXPECT_EQ(ByteArrayToHexText(&square, text.put(), TRUE), E_INVALIDARG);
}

TEST(HexText, TextToByteArrayKeepsOrClearsEmptyAndRefusesBadTexts)
{
    unique_variant v;
    ASSERT_EQ(HexTextToByteArray(&v, make_bstr(u"0aFF").get(), FALSE), S_OK);
    EXPECT_EQ(bytes_of(v), (std::vector<BYTE>{0x0A, 0xFF}));

    // The flag decides what empty text becomes: FALSE clears the earlier bytes to VT_EMPTY, TRUE
    // gives an array without elements. Null text is treated as empty.
    ASSERT_EQ(HexTextToByteArray(&v, make_bstr(u"").get(), FALSE), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    ASSERT_EQ(HexTextToByteArray(&v, nullptr, TRUE), S_OK);
    EXPECT_EQ(bytes_of(v), std::vector<BYTE>{});

    // A refused text leaves the result as it was.
    ASSERT_EQ(HexTextToByteArray(&v, make_bstr(u"01").get(), FALSE), S_OK);
    EXPECT_EQ(HexTextToByteArray(&v, make_bstr(u"ABC").get(), TRUE), E_INVALIDARG);
    // The length is even here, so the refusal is for the x: a "0x" prefix is not accepted.
    EXPECT_EQ(HexTextToByteArray(&v, make_bstr(u"0x").get(), TRUE), E_INVALIDARG);
    EXPECT_EQ(bytes_of(v), std::vector<BYTE>{0x01});
    EXPECT_EQ(HexTextToByteArray(nullptr, make_bstr(u"01").get(), TRUE), E_POINTER);
}

TEST(HexText, BytesToTextRoundTripKeepsEveryByte)
{
    // Each byte value occurs once, so a wrong digit or a sign error in either direction shows. 256
    // bytes give 512 characters.
    std::vector<BYTE> all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<BYTE>(i);
    auto source = byte_array(all);
    unique_bstr text;
    ASSERT_EQ(ByteArrayToHexText(&source, text.put(), FALSE), S_OK);
    EXPECT_EQ(SysStringLen(text.get()), 512u);
    unique_variant back;
    ASSERT_EQ(HexTextToByteArray(&back, text.get(), TRUE), S_OK);
    EXPECT_EQ(bytes_of(back), all);
}

TEST(HexTextToBytes, NegotiatesTheSizeAndKeepsItsLimit)
{
    struct Row {
        std::u16string text;
        DWORD capacity;
        HRESULT expected;
        // The length goes in as the capacity and comes back as the count of bytes written or
        // needed. With E_INVALIDARG it keeps the capacity that was passed.
        DWORD length;
        std::vector<BYTE> bytes;
    };
    // 512 digits make 256 bytes, the most that is accepted. 514 is the next even length, so it is
    // refused for its size and not for being odd. It fails with a capacity of 300, which would
    // hold its 257 bytes, and with 1 it gives E_INVALIDARG rather than E_OUTOFMEMORY, so the limit
    // takes precedence over the capacity.
    const std::u16string max(512, u'a');
    const std::u16string tooLong(514, u'a');
    const Row rows[] = {
        {u"0aFF", 2, S_OK, 2, {0x0A, 0xFF}},
        {u"0aFF", 1, E_OUTOFMEMORY, 2, {}},  // buffer untouched, the needed size answered
        {u"", 0, S_OK, 0, {}},
        {u"0G", 1, E_INVALIDARG, 1, {}},
        {u"ABC", 4, E_INVALIDARG, 4, {}},
        {max, 256, S_OK, 256, std::vector<BYTE>(256, 0xAA)},
        {tooLong, 300, E_INVALIDARG, 300, {}},
        {tooLong, 1, E_INVALIDARG, 1, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::to_utf8(row.text.substr(0, 8)) + " capacity " + std::to_string(row.capacity));
        unique_bstr text = make_bstr(row.text);
        // Larger than the 256 bytes that can be written, so a write past the end of the result is
        // seen in the filler.
        std::vector<BYTE> buffer(300, 0x55);
        DWORD length = row.capacity;
        EXPECT_EQ(HexTextToBytes(buffer.data(), &length, text.get()), row.expected);
        EXPECT_EQ(length, row.length);
        for (size_t i = 0; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], i < row.bytes.size() ? row.bytes[i] : 0x55) << "byte " << i;
    }
    BYTE b = 0;
    DWORD length = 1;
    EXPECT_EQ(HexTextToBytes(nullptr, &length, make_bstr(u"00").get()), E_INVALIDARG);
    EXPECT_EQ(HexTextToBytes(&b, nullptr, make_bstr(u"00").get()), E_INVALIDARG);
    // Null text is an error here, while HexTextToByteBuffer takes it as empty.
    EXPECT_EQ(HexTextToBytes(&b, &length, nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------------------------
TEST(FormatBstr, FormatsWideTextsAndIntegersOfThePlatformWidths)
{
    unique_bstr text;
    // %s takes UTF-16 text in this format. LONG and ULONG are 32-bit types on Windows, so %ld and
    // %lu must read that width even where the compiler's own long is wider; a mismatch would also
    // spoil the arguments after it.
    ASSERT_EQ(FormatBstr(text.put(), u"%s=%ld/%lu/%I64i/0x%08X", u"id", LONG{-5}, ULONG{7}, LONGLONG{-1}, 0xBEEFu),
              S_OK);
    EXPECT_EQ(text_of(text.get()), u"id=-5/7/-1/0x0000BEEF");
    EXPECT_EQ(FormatBstr(nullptr, u"x"), E_POINTER);
    EXPECT_EQ(FormatBstr(text.put(), nullptr), E_POINTER);
}

TEST(FormatBstr, GrowsUpToItsLimitAndThenFails)
{
    // The largest buffer holds 0x80000 characters with the terminating zero.
    const std::u16string fits(kFormatBstrMaxChars - 1, u'x');
    unique_bstr text;
    ASSERT_EQ(FormatBstr(text.put(), u"%s", fits.c_str()), S_OK);
    EXPECT_EQ(SysStringLen(text.get()), fits.size());

    const std::u16string tooLong(kFormatBstrMaxChars, u'x');
    // A raw BSTR is enough because the failing call must not hand out a text that would need
    // freeing.
    BSTR untouched = nullptr;
    EXPECT_EQ(FormatBstr(&untouched, u"%s", tooLong.c_str()), E_FAIL);
    EXPECT_EQ(untouched, nullptr);
    // Growth past the first buffer (format length + 512) works for texts between the limits.
    const std::u16string medium(5000, u'y');
    ASSERT_EQ(FormatBstr(text.put(), u"<%s>", medium.c_str()), S_OK);
    // 5000 characters and the two brackets.
    EXPECT_EQ(SysStringLen(text.get()), 5002u);
}

TEST(FormatString, KeepsTextsBelowTwoMegabytesAndNamesTheErrorBeyond)
{
    struct Row {
        size_t length;
        bool fits;
    };
    const Row rows[] = {
        {0, true},
        {kFormatStringStackBytes - 1, true},
        {10000, true},
        {kFormatStringMaxBytes - 1, true},
        {kFormatStringMaxBytes, false},
        {3 * 1024 * 1024, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const std::string source(row.length, 'z');
        // The old content must be replaced in each row, also when the text is too long and the
        // error message takes its place.
        std::string result = "old";
        FormatString(result, "%s", source.c_str());
        if (row.fits)
            EXPECT_EQ(result, source);
        else
            EXPECT_EQ(result, "(error: string too long for FormatString function)");
    }
    std::string result = "old";
    // A null format is no error: it empties the result.
    FormatString(result, nullptr);
    EXPECT_EQ(result, "");
    EXPECT_EQ(FormatStdString(nullptr), "");
    // In a narrow format %s takes narrow text and %S wide text, which comes out narrow.
    EXPECT_EQ(FormatStdString("%s %d %u %S", "a", -3, 4u, u"wide"), "a -3 4 wide");
}

// ---------------------------------------------------------------------------------------------
// GUID text
// ---------------------------------------------------------------------------------------------
TEST(GuidText, UpperCaseWithoutBracesAndBack)
{
    // Given in lower case, while the text produced from it must be in upper case.
    constexpr GUID guid = platform::make_guid("2933bf95-7b36-11d2-b20e-00c04f983e60");
    unique_bstr text;
    ASSERT_EQ(GuidToString(&guid, text.put()), S_OK);
    EXPECT_EQ(text_of(text.get()), u"2933BF95-7B36-11D2-B20E-00C04F983E60");

    GUID back{};
    EXPECT_EQ(GuidFromString(text.get(), &back), RPC_S_OK);
    EXPECT_EQ(back, guid);
    GUID lower{};
    EXPECT_EQ(GuidFromString(u"2933bf95-7b36-11d2-b20e-00c04f983e60", &lower), RPC_S_OK);
    EXPECT_EQ(lower, guid);

    struct Row {
        const char16_t* text;
    };
    // Braces, a missing last digit, a letter that is no hexadecimal digit, and empty text are each
    // refused.
    const Row bad[] = {{u"{2933BF95-7B36-11D2-B20E-00C04F983E60}"}, {u"2933BF95-7B36-11D2-B20E-00C04F983E6"},
                       {u"2933BF95-7B36-11D2-B20E-00C04F983E6G"}, {u""}};
    for (const auto& row : bad) {
        SCOPED_TRACE(platform::to_utf8(row.text));
        // Starts with a known value, so clearing the output on a refusal would be noticed.
        GUID g = guid;
        EXPECT_EQ(GuidFromString(row.text, &g), RPC_S_INVALID_STRING_UUID);
        EXPECT_EQ(g, guid);
    }
    // The text is bad as well, but the null output decides the error code.
    EXPECT_EQ(GuidFromString(u"x", nullptr), E_POINTER);
    EXPECT_EQ(GuidToString(nullptr, text.put()), E_POINTER);
    EXPECT_EQ(GuidToString(&guid, nullptr), E_POINTER);
}

TEST(GuidText, CreatedGuidsAreNewAndReadBack)
{
    unique_bstr a;
    unique_bstr b;
    ASSERT_EQ(CreateGuidString(a.put()), S_OK);
    ASSERT_EQ(CreateGuidString(b.put()), S_OK);
    // 32 digits and 4 hyphens, without braces, which is also the form GuidFromString accepts.
    EXPECT_EQ(SysStringLen(a.get()), 36u);
    EXPECT_NE(text_of(a.get()), text_of(b.get()));
    for (char16_t c : platform::bstr_view(a.get()))
        EXPECT_TRUE(c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    GUID g{};
    EXPECT_EQ(GuidFromString(a.get(), &g), RPC_S_OK);
    // A null output gives E_INVALIDARG here, but E_POINTER in GuidToString.
    EXPECT_EQ(CreateGuidString(nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------------
TEST(MatchPipeSeparatedValue, MatchesPartsInAnyOrder)
{
    struct Row {
        const char16_t* first;
        const char16_t* second;
        bool match;
    };
    // Blanks around a part do not count, and a null first text behaves as empty: it matches "" but
    // not "x".
    const Row rows[] = {
        {u"VT_I4 | VT_ARRAY", u"VT_ARRAY|VT_I4", true},
        {u"VT_I4", u"VT_I4 | VT_ARRAY", false},
        {u"VT_I4 | VT_ARRAY", u"VT_I4", false},
        {u"VT_UI4", u"VT_UI4 ", true},
        {u"VT_UI4", u"VT_I4", false},
        {u"VT_UI4 | VT_ARRAY", u"VT_I4 | VT_ARRAY", false},
        {u"vt_i4", u"VT_I4", false},                       // case-sensitive
        {u"A|B|C", u"B|A", true},                          // parts after the second are not examined
        {u"VT_I4|", u"VT_I4|VT_ARRAY", false},             // an empty part occurs anywhere, VT_ARRAY not
        {u"VT_I4|", u"|VT_I4", true},
        {nullptr, u"", true},
        {nullptr, u"x", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::to_utf8(row.first ? row.first : u"(null)") + " / " + platform::to_utf8(row.second));
        EXPECT_EQ(MatchPipeSeparatedValue(row.first, row.second), row.match);
    }
}

TEST(MakeUInt32Array, OneVariantElementHoldingTheValue)
{
    unique_variant v;
    // A type set beforehand must not matter; the call replaces it.
    v.vt = VT_I4;
    ASSERT_EQ(MakeUInt32Array(0xFFFFFFFFu, &v), S_OK);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(v.parray->rgsabound[0].cElements, 1u);
    LONG index = 0;
    unique_variant element;
    // The array's elements are variants themselves, so the copy lands in a holder that clears it.
    ASSERT_EQ(SafeArrayGetElement(v.parray, &index, element.get()), S_OK);
    // Unsigned on purpose: as VT_I4 the same bits would read as -1.
    EXPECT_EQ(element.vt, VT_UI4);
    EXPECT_EQ(element.ulVal, 0xFFFFFFFFu);
    EXPECT_EQ(MakeUInt32Array(1, nullptr), E_INVALIDARG);
}

TEST(StringListToSafeArray, TextsUpToTheEmptyOneInTheirOrder)
{
    // The empty string ends the list and is not an element, so three entries give two texts. The
    // escaped bytes are one UTF-8 character, which must arrive as the single UTF-16 unit 00C4.
    static const char* const list[] = {"0;Off", "1;\xC3\x84n", ""};
    unique_variant v(StringListToSafeArray(list));
    ASSERT_EQ(v.vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(v.parray->rgsabound[0].cElements, 2u);
    // These pointers belong to the array in v and must not be freed on their own.
    const BSTR* texts = static_cast<const BSTR*>(v.parray->pvData);
    EXPECT_EQ(text_of(texts[0]), u"0;Off");
    EXPECT_EQ(text_of(texts[1]), u"1;\u00C4n");

    static const char* const none[] = {""};
    // A list without texts gives VT_EMPTY, not an array of zero elements, and a null list does the
    // same.
    EXPECT_EQ(unique_variant(StringListToSafeArray(none)).vt, VT_EMPTY);
    EXPECT_EQ(unique_variant(StringListToSafeArray(nullptr)).vt, VT_EMPTY);
    // A table that ends with a null pointer ends there instead of running past it.
    static const char* const nullEnded[] = {"a", nullptr};
    unique_variant shortList(StringListToSafeArray(nullEnded));
    ASSERT_EQ(shortList.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(shortList.parray->rgsabound[0].cElements, 1u);
}
