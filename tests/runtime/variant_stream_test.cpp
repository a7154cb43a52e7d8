// The stored byte form of values: exact bytes, round trips, and corrupt streams refused.
#include "runtime/koFdtVariantStream.h"
#include "runtime/koFdtVarTypeSize.h"
#include "runtime/koFdtVariant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/holder.h"

namespace {

using Bytes = std::vector<BYTE>;

// The tests write variants to a memory stream and compare the bytes, or fill a stream by hand and
// read it. A stored value is a two-byte type word followed by a body: raw bytes for fixed-size
// types, a byte count and UTF-16 text for others, an element count and elements for most arrays.
// Reading and writing share one stream position, so a test that reads back what it wrote must
// rewind first. The last test covers CFdtVariant, whose stored form follows different rules for
// arrays and decimals.
struct Stream {
    IStream* p = nullptr;
    explicit Stream(const Bytes& content = {}) { EXPECT_EQ(platform::create_memory_stream(content, &p), S_OK); }
    ~Stream() { p->Release(); }
    Bytes content() const
    {
        Bytes out;
        platform::stream_content(p, out);
        return out;
    }
    ULONGLONG pos() const
    {
        // Seeking by zero from the current place reports the position without moving it.
        LARGE_INTEGER zero{};
        ULARGE_INTEGER at{};
        p->Seek(zero, STREAM_SEEK_CUR, &at);
        return at.QuadPart;
    }
    void rewind() const
    {
        LARGE_INTEGER zero{};
        p->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
};

Bytes written(const VARIANT& value)
{
    Stream s;
    EXPECT_EQ(WriteVariantToStream(s.p, value), S_OK);
    return s.content();
}

platform::unique_variant i4(LONG v)
{
    platform::unique_variant out;
    out.get()->vt = VT_I4;
    out.get()->lVal = v;
    return out;
}

platform::unique_variant bstr(const char16_t* text)
{
    platform::unique_variant out;
    out.get()->vt = VT_BSTR;
    // Null stays a null BSTR, which is stored differently from an empty text.
    out.get()->bstrVal = text ? SysAllocString(text) : nullptr;
    return out;
}

platform::unique_variant vector_of(VARTYPE vt, LONG lower, std::initializer_list<LONG> values)
{
    platform::unique_variant out;
    out.get()->vt = VT_ARRAY | vt;
    out.get()->parray = SafeArrayCreateVector(vt, lower, static_cast<ULONG>(values.size()));
    // SafeArrayPutElement takes the index counted from the lower bound's own value, so a vector
    // that starts at 5 is filled from index 5.
    LONG index = lower;
    for (LONG v : values) {
        // The call copies as many bytes as the element type has, so each value is first narrowed
        // to a variable of exactly that type. Element types without a branch here keep their
        // zeroed elements; the tests use them only with no values.
        if (vt == VT_I2) {
            SHORT s = static_cast<SHORT>(v);
            SafeArrayPutElement(out.get()->parray, &index, &s);
        } else if (vt == VT_UI1) {
            BYTE b = static_cast<BYTE>(v);
            SafeArrayPutElement(out.get()->parray, &index, &b);
        } else if (vt == VT_VARIANT) {
            auto element = i4(v);
            SafeArrayPutElement(out.get()->parray, &index, element.get());
        }
        ++index;
    }
    return out;
}

}  // namespace

TEST(VariantStream, ByteExactForms)
{
    // The type word 0x0003 comes first, then the value, both with the low byte first.
    EXPECT_EQ(written(*i4(5).get()), (Bytes{0x03, 0x00, 0x05, 0x00, 0x00, 0x00}));
    // The count is in bytes and includes the terminator: three characters plus one make 4 units,
    // so 8 bytes.
    EXPECT_EQ(written(*bstr(u"abc").get()),
              (Bytes{0x08, 0x00, 0x08, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00, 0x00}));
    EXPECT_EQ(written(*bstr(nullptr).get()), (Bytes{0x08, 0x00, 0x00, 0x00, 0x00, 0x00}));
    platform::unique_variant empty;
    // An empty variant goes through the text form: a count of 2 covers the terminator alone,
    // unlike the null text above with its count of 0.
    EXPECT_EQ(written(*empty.get()), (Bytes{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Byte arrays are stored as hexadecimal text: 2 bytes give 4 digits, plus the terminator 5
    // units, so the count is 10.
    EXPECT_EQ(written(*vector_of(VT_UI1, 0, {0x0A, 0xFF}).get()),
              (Bytes{0x11, 0x20, 0x0A, 0x00, 0x00, 0x00, '0', 0, 'A', 0, 'F', 0, 'F', 0, 0, 0}));
    EXPECT_EQ(written(*vector_of(VT_I2, 0, {1, 2}).get()),
              (Bytes{0x02, 0x20, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00}));
    // An empty array of a fixed-size type: a count of 0 and no body (fails if no data is refused).
    EXPECT_EQ(written(*vector_of(VT_I4, 0, {}).get()), (Bytes{0x03, 0x20, 0x00, 0x00, 0x00, 0x00}));
}

TEST(VariantStream, NullCannotBeWritten)
{
    platform::unique_variant null;
    null.get()->vt = VT_NULL;
    Stream s;
    EXPECT_TRUE(FAILED(WriteVariantToStream(s.p, *null.get())));
    EXPECT_EQ(s.content(), (Bytes{0x01, 0x00}));  // the type is already written
}

TEST(VariantStream, RoundTripsEveryStoredType)
{
    std::vector<platform::unique_variant> values;
    const VARTYPE fixed[] = {VT_I1, VT_UI1, VT_I2, VT_BOOL, VT_UI2, VT_I4, VT_R4, VT_ERROR, VT_UI4,
                             VT_INT, VT_UINT, VT_R8, VT_CY, VT_DATE, VT_I8, VT_UI8};
    for (VARTYPE vt : fixed) {
        platform::unique_variant v;
        v.get()->vt = vt;
        // Every byte differs, so a dropped or swapped byte shows in the comparison. The narrower
        // types use the low end, such as 0x0708 for VT_I2.
        v.get()->llVal = 0x0102030405060708LL;
        if (vt == VT_BOOL)
            v.get()->boolVal = VARIANT_TRUE;
        values.push_back(std::move(v));
    }
    values.push_back(bstr(u"t\u00e9xt"));
    values.push_back(bstr(nullptr));
    values.push_back(platform::unique_variant{});
    values.push_back(vector_of(VT_I2, 5, {1, 2, 3}));  // read back with lower bound 0
    values.push_back(vector_of(VT_VARIANT, 0, {7, 8}));
    values.push_back(vector_of(VT_UI1, 0, {1, 2, 254}));
    values.push_back(vector_of(VT_I4, 0, {}));  // no element: a count of 0 and no body

    // All values go into one stream back to back, so a reader that takes too few or too many bytes
    // for one value spoils the next.
    Stream s;
    for (const auto& v : values)
        ASSERT_EQ(WriteVariantToStream(s.p, *v.get()), S_OK) << v.get()->vt;
    s.rewind();
    for (const auto& v : values) {
        platform::unique_variant back;
        ASSERT_TRUE(SUCCEEDED(ReadVariantFromStream(s.p, back.get()))) << v.get()->vt;
        ASSERT_EQ(back.get()->vt, v.get()->vt);
        // Only the bytes belonging to the type are compared; the rest of the union is not stored.
        // A size of 0 leads to the text and array branches.
        if (const ULONG size = VarTypeByteSize(v.get()->vt)) {
            EXPECT_EQ(std::memcmp(&back.get()->llVal, &v.get()->llVal, size), 0) << v.get()->vt;
        } else if (v.get()->vt == VT_BSTR) {
            if (v.get()->bstrVal == nullptr)
                EXPECT_EQ(back.get()->bstrVal, nullptr);
            else
                EXPECT_EQ(std::u16string(back.get()->bstrVal), std::u16string(v.get()->bstrVal));
        } else if ((v.get()->vt & VT_ARRAY) != 0) {
            LONG lower = -1, upper = -1, sourceLower = 0, sourceUpper = 0;
            SafeArrayGetLBound(back.get()->parray, 1, &lower);
            SafeArrayGetUBound(back.get()->parray, 1, &upper);
            SafeArrayGetLBound(v.get()->parray, 1, &sourceLower);
            SafeArrayGetUBound(v.get()->parray, 1, &sourceUpper);
            EXPECT_EQ(lower, 0);
            // The length is compared, not the upper bound: the source running from 5 to 7 comes
            // back as 0 to 2.
            EXPECT_EQ(upper - lower, sourceUpper - sourceLower);
        }
    }
}

TEST(VariantStream, EmptyByteTextReadsAsEmptyWithSFalse)
{
    // The byte count of 2 holds only the terminator, so there are no digits to turn into bytes.
    Stream s({0x11, 0x20, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00});
    platform::unique_variant back;
    EXPECT_EQ(ReadVariantFromStream(s.p, back.get()), S_FALSE);
    EXPECT_EQ(back.get()->vt, VT_EMPTY);
}

TEST(VariantStream, CorruptStreamsAreRefusedWithoutLargeAllocations)
{
    struct Row {
        const char* what;
        Bytes bytes;
        HRESULT expected;
    };
    // The counts are picked around the reader's checks. 0x000F0000 is 983040 bytes, under 1 MB, so
    // it fails because the stream is too short; 0x00200002 is over the limit and gets its own
    // result code. Odd counts cannot be whole UTF-16 units, and the huge element counts must be
    // refused from the few bytes that are left.
    const Row rows[] = {
        {"no type", {0x03}, E_FAIL},
        {"short body", {0x03, 0x00, 0x05, 0x00}, E_FAIL},
        {"text count 1", {0x08, 0x00, 0x01, 0x00, 0x00, 0x00}, E_FAIL},
        {"text count 3", {0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00}, E_FAIL},
        {"text count beyond the stream", {0x08, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x61, 0x00}, E_FAIL},
        {"text count over 1 MB", {0x08, 0x00, 0x02, 0x00, 0x20, 0x00}, E_ACCESSDENIED},
        {"terminator not zero", {0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00}, E_FAIL},
        {"huge element count", {0x03, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}, E_FAIL},
        {"huge text array", {0x08, 0x20, 0x00, 0x00, 0x00, 0x40}, E_FAIL},
        {"huge variant array", {0x0C, 0x20, 0xFF, 0xFF, 0xFF, 0x7F, 0x03, 0x00}, E_FAIL},
        {"unknown element type", {0x24, 0x20, 0x01, 0x00, 0x00, 0x00}, E_INVALIDARG},
        {"object array element of another type",
         {0x0D, 0x20, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, E_INVALIDARG},
    };
    for (const Row& row : rows) {
        Stream s(row.bytes);
        platform::unique_variant back;
        // Starts as a number so that VT_EMPTY afterwards proves the reader resets its output on
        // failure too.
        back.get()->vt = VT_I4;
        EXPECT_EQ(ReadVariantFromStream(s.p, back.get()), row.expected) << row.what;
        EXPECT_EQ(back.get()->vt, VT_EMPTY) << row.what;
    }
}

TEST(VariantStream, DeepNestingIsRefused)
{
    Bytes bytes;
    // Each pass adds the header of a variant array with one element, so 40 arrays enclose a single
    // VT_I4. The bytes are well formed throughout; the depth is what gets refused.
    for (int i = 0; i < 40; ++i)
        bytes.insert(bytes.end(), {0x0C, 0x20, 0x01, 0x00, 0x00, 0x00});
    bytes.insert(bytes.end(), {0x03, 0x00, 0x01, 0x00, 0x00, 0x00});
    Stream s(bytes);
    platform::unique_variant back;
    EXPECT_TRUE(FAILED(ReadVariantFromStream(s.p, back.get())));
    EXPECT_EQ(back.get()->vt, VT_EMPTY);
}

TEST(VariantStream, FailedTextStepsBackBeforeTheValue)
{
    Stream s({0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00});
    platform::unique_variant first, second;
    ASSERT_EQ(ReadVariantFromStream(s.p, first.get()), S_OK);
    EXPECT_EQ(ReadVariantFromStream(s.p, second.get()), E_FAIL);
    // The first value takes bytes 0 to 5. The second fails on its odd count of 3, and the position
    // returns to 6, in front of its type word rather than behind it.
    EXPECT_EQ(s.pos(), 6u);
}

TEST(VariantStream, StoredObjectsReadAsNull)
{
    Bytes bytes{0x0D, 0x00};
    const CLSID foreign = platform::make_guid("12345678-1234-1234-1234-123456789ABC");
    const auto* raw = reinterpret_cast<const BYTE*>(&foreign);
    bytes.insert(bytes.end(), raw, raw + sizeof(CLSID));
    // Two bytes of object data follow the class id; the object is not created, and the read still
    // succeeds with a null pointer.
    bytes.insert(bytes.end(), {0xDE, 0xAD});
    Stream s(bytes);
    platform::unique_variant back;
    EXPECT_EQ(ReadVariantFromStream(s.p, back.get()), S_OK);
    EXPECT_EQ(back.get()->vt, VT_UNKNOWN);
    EXPECT_EQ(back.get()->punkVal, nullptr);

    platform::unique_variant null;
    null.get()->vt = VT_UNKNOWN;
    null.get()->punkVal = nullptr;
    Bytes expected{0x0D, 0x00};
    // A null object is the type word and a class id of zeros: 2 + 16 = 18 bytes.
    expected.resize(18, 0);
    EXPECT_EQ(written(*null.get()), expected);
}

TEST(VariantStream, ArrayTypesWithOtherFlagsAreNotArrays)
{
    // VT_ARRAY | VT_VECTOR | VT_BSTR with an element count: read as a text form and refused.
    Stream s({0x08, 0x30, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00});
    // Taken as a text, the element count of 1 becomes a byte count of 1, which is too short for a
    // terminator.
    platform::unique_variant back;
    EXPECT_TRUE(FAILED(ReadVariantFromStream(s.p, back.get())));
    EXPECT_EQ(back.get()->vt, VT_EMPTY);
}

TEST(VariantStream, TypedValueForm)
{
    // A byte array round trips; an empty byte text reads as an array of 0 elements.
    CFdtVariant bytes(*vector_of(VT_UI1, 0, {0x0A, 0xFF}).get());
    Stream s;
    ASSERT_EQ(bytes.WriteToStream(s.p), S_OK);
    EXPECT_EQ(s.content(), (Bytes{0x11, 0x20, 0x0A, 0x00, 0x00, 0x00, '0', 0, 'A', 0, 'F', 0, 'F', 0, 0, 0}));
    s.rewind();
    CFdtVariant back;
    ASSERT_EQ(back.ReadFromStream(s.p), S_OK);
    EXPECT_EQ(back.vt(), VT_ARRAY | VT_UI1);

    Stream empty({0x11, 0x20, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(back.ReadFromStream(empty.p), S_OK);
    ASSERT_EQ(back.vt(), VT_ARRAY | VT_UI1);
    // The start value differs from the expected -1, so a call that set nothing would be noticed.
    LONG upper = 0;
    SafeArrayGetUBound(back.value().parray, 1, &upper);
    EXPECT_EQ(upper, -1);

    // Other arrays are not written with a count: they go through text and fail.
    CFdtVariant shorts(*vector_of(VT_I2, 0, {1, 2}).get());
    Stream refused;
    EXPECT_TRUE(FAILED(shorts.WriteToStream(refused.p)));

    // A decimal is stored as text and changed back with the extended conversion.
    CFdtVariant decimal;
    decimal.value().vt = VT_DECIMAL;
    // 125 with a scale of 1 is 12.5, and the same pair must come back, not just an equal number.
    decimal.value().decVal.Lo64 = 125;
    decimal.value().decVal.scale = 1;
    decimal.value().vt = VT_DECIMAL;  // the DECIMAL overlays the type word
    Stream d;
    ASSERT_EQ(decimal.WriteToStream(d.p), S_OK);
    d.rewind();
    ASSERT_EQ(back.ReadFromStream(d.p), S_OK);
    EXPECT_EQ(back.vt(), VT_DECIMAL);
    EXPECT_EQ(back.value().decVal.Lo64, 125u);
    EXPECT_EQ(back.value().decVal.scale, 1);
}
