// Packable records: the packed form, exact element types on unpack, nested records.
#include "runtime/koFdtRecords.h"

#include <gtest/gtest.h>

#include "platform/holder.h"

namespace {

// Each record lists its fields once, in Serialize, and Pack and Unpack both run that list, so the
// order of the Pack calls is the order of the elements in the packed array of variants. The tests
// pack a record, check the element types by index, then unpack into a second record. Unpacking
// compares exact types and converts nothing. The records here own their texts and variants, and
// the helpers build and inspect arrays so that wrong input can be made by hand.
struct Inner : CkoVAPacker {
    LONG value = 0;
    // Makes Serialize return false before any element is handled, which simulates a nested record
    // that cannot be packed.
    bool failPack = false;

protected:
    bool Serialize() override { return !failPack && PackInt(value); }
};

struct AllKinds : CkoVAPacker {
    LONG i = 0;
    ULONG u = 0;
    BYTE b = 0;
    bool flag = false;
    // Owned by the record: the destructor frees it, and unpacking replaces it, so it must come
    // from SysAllocString or be null.
    BSTR text = nullptr;
    VARIANT any;
    Inner inner;

    // VARIANT has no initializer of its own, and the destructor's VariantClear would otherwise act
    // on an indeterminate type word.
    AllKinds() { VariantInit(&any); }
    ~AllKinds() override
    {
        SysFreeString(text);
        VariantClear(&any);
    }

protected:
    bool Serialize() override
    {
        // The chain stops at the first call that returns false. The position in the chain is the
        // element index, from 0 for i to 6 for inner, and the tests below rely on these indexes.
        return PackInt(i) && PackUInt(u) && PackByte(b) && PackBool(flag) && PackBstr(text) && PackVariant(any) &&
               PackRecord(inner);
    }
};

struct NoFields : CkoVAPacker {
protected:
    // Succeeds without touching an element, so packing gives an array of 0 elements and unpacking
    // looks at none.
    bool Serialize() override { return true; }
};

// A packed record with the given element types (values 1 each, texts "x").
platform::unique_variant make_packed(std::initializer_list<VARTYPE> types)
{
    platform::unique_variant packed;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(types.size()));
    LONG index = 0;
    for (VARTYPE vt : types) {
        platform::unique_variant element;
        element.get()->vt = vt;
        // A text needs its own BSTR. For the integer types, writing the whole 64-bit member makes
        // the value 1 at whatever width is read later.
        if (vt == VT_BSTR)
            element.get()->bstrVal = SysAllocString(u"x");
        else
            element.get()->llVal = 1;
        // SafeArrayPutElement stores a copy, text included, so the local element keeps its own
        // value and releases it at the end of each pass.
        SafeArrayPutElement(array, &index, element.get());
        ++index;
    }
    // From here the returned holder owns the array; the type word must match the pointer for it to
    // be released as an array.
    packed.get()->vt = VT_ARRAY | VT_VARIANT;
    packed.get()->parray = array;
    return packed;
}

VARTYPE element_type(const VARIANT& packed, LONG index)
{
    // SafeArrayGetElement hands out a copy, which the holder releases after its type has been
    // read.
    platform::unique_variant element;
    EXPECT_EQ(SafeArrayGetElement(packed.parray, &index, element.get()), S_OK);
    return element.get()->vt;
}

ULONG element_count(const VARIANT& packed)
{
    // The start values describe an empty array, so bounds of 0 and -1 give a count of 0.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(packed.parray, 1, &lower);
    SafeArrayGetUBound(packed.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    return static_cast<ULONG>(upper - lower + 1);
}

}  // namespace

TEST(Packer, EveryElementFunctionRoundTrips)
{
    // The values sit where a wrong width or sign would show: 0xFFFFFFF0 would be -16 as a signed
    // number, and 200 does not fit a signed byte.
    AllKinds source;
    source.i = -7;
    source.u = 0xFFFFFFF0u;
    source.b = 200;
    source.flag = true;
    source.text = SysAllocString(u"t\u00e9xt");
    source.any.vt = VT_R8;
    source.any.dblVal = 2.5;
    source.inner.value = 42;

    platform::unique_variant packed;
    ASSERT_TRUE(source.Pack(packed.get()));
    ASSERT_EQ(packed.get()->vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(element_count(*packed.get()), 7u);
    // The variant field is stored with the type of its content, VT_R8 here, while the nested
    // record becomes an array inside the outer array.
    const VARTYPE expected[] = {VT_I4, VT_UI4, VT_UI1, VT_BOOL, VT_BSTR, VT_R8, VT_ARRAY | VT_VARIANT};
    for (LONG k = 0; k < 7; ++k)
        EXPECT_EQ(element_type(*packed.get(), k), expected[k]) << "element " << k;

    AllKinds target;
    target.text = SysAllocString(u"old");  // freed by the unpack
    ASSERT_TRUE(target.Unpack(*packed.get()));
    EXPECT_EQ(target.i, -7);
    EXPECT_EQ(target.u, 0xFFFFFFF0u);
    EXPECT_EQ(target.b, 200);
    EXPECT_TRUE(target.flag);
    EXPECT_EQ(std::u16string(target.text), u"t\u00e9xt");
    EXPECT_EQ(target.any.vt, VT_R8);
    EXPECT_EQ(target.any.dblVal, 2.5);
    EXPECT_EQ(target.inner.value, 42);
}

TEST(Packer, RecordWithoutFieldsPacksEmptyAndUnpacksFromAnyArray)
{
    NoFields record;
    platform::unique_variant packed;
    ASSERT_TRUE(record.Pack(packed.get()));
    EXPECT_EQ(element_count(*packed.get()), 0u);
    // Two elements are offered and none is read; surplus elements are no error.
    EXPECT_TRUE(record.Unpack(*make_packed({VT_I4, VT_BSTR}).get()));
}

TEST(Packer, UnpackNeedsAnArrayOfVariantsWithMatchingTypes)
{
    // This record has two VT_UI4 fields. VT_I4 in first place is refused although the value 1
    // would fit.
    SParamUpdateInfo info;
    platform::unique_variant notArray;
    notArray.get()->vt = VT_I4;
    EXPECT_FALSE(info.Unpack(*notArray.get()));
    EXPECT_FALSE(info.Unpack(*make_packed({VT_I4, VT_UI4}).get()));  // first element must be VT_UI4
    EXPECT_FALSE(info.Unpack(*make_packed({VT_UI4}).get()));          // fewer elements than fields
    EXPECT_TRUE(info.Unpack(*make_packed({VT_UI4, VT_UI4, VT_BSTR}).get()));  // the rest is ignored
    EXPECT_EQ(info.ulParamId, 1u);
}

TEST(Packer, NestedRecordFailuresDoNotFailTheOuterRecord)
{
    AllKinds source;
    source.inner.failPack = true;
    platform::unique_variant packed;
    ASSERT_TRUE(source.Pack(packed.get()));
    // The slot of the failed record is still filled, with an empty variant, so later elements
    // would keep their indexes.
    EXPECT_EQ(element_type(*packed.get(), 6), VT_EMPTY);

    AllKinds target;
    target.inner.value = 9;
    ASSERT_TRUE(target.Unpack(*packed.get()));
    EXPECT_EQ(target.inner.value, 9);  // a non-array element leaves the nested record unchanged
}

TEST(Packer, FailedPackLeavesTheTargetUntouched)
{
    Inner failing;
    failing.failPack = true;
    platform::unique_variant out;
    // A recognizable old value shows that a failed Pack does not clear or retype its target first.
    out.get()->vt = VT_I4;
    out.get()->lVal = 5;
    EXPECT_FALSE(failing.Pack(out.get()));
    EXPECT_EQ(out.get()->vt, VT_I4);
    EXPECT_FALSE(failing.Pack(nullptr));
}

TEST(Records, PackOrderOfEachRecord)
{
    // The base class pointer lets one loop pack records of different types; types holds the
    // expected elements in packed order.
    struct Row {
        const char* name;
        CkoVAPacker* record;
        std::vector<VARTYPE> types;
    };
    SParamUpdateInfo update(1004, 500);
    SOnlineParamData online(u"id", nullptr);
    SProgressEvent progress(u"scan", 50, true);
    SkoFDT_InstanceDataRequest request(u"id", u"<doc/>");
    VARIANT one;
    VariantInit(&one);
    one.vt = VT_UI4;
    one.ulVal = 7;
    // Both variant arguments hold VT_UI4, which is why elements 1 and 2 of this record are
    // expected as VT_UI4.
    SMinProcChannel channel(u"ch", one, one);
    const Row rows[] = {
        {"SParamUpdateInfo", &update, {VT_UI4, VT_UI4}},
        {"SOnlineParamData", &online, {VT_BSTR, VT_BSTR, VT_BOOL}},
        {"SProgressEvent", &progress, {VT_BSTR, VT_I4, VT_BOOL}},
        {"SkoFDT_InstanceDataRequest", &request, {VT_BSTR, VT_BSTR}},
        {"SMinProcChannel", &channel, {VT_BSTR, VT_UI4, VT_UI4, VT_BOOL}},
    };
    for (const Row& row : rows) {
        platform::unique_variant packed;
        ASSERT_TRUE(row.record->Pack(packed.get())) << row.name;
        // An assertion rather than an expectation, because the loop below indexes the array by the
        // expected count.
        ASSERT_EQ(element_count(*packed.get()), row.types.size()) << row.name;
        for (size_t k = 0; k < row.types.size(); ++k)
            EXPECT_EQ(element_type(*packed.get(), static_cast<LONG>(k)), row.types[k]) << row.name << " " << k;
    }
}

TEST(Records, OnlineRequestKeepsANullTextNull)
{
    SOnlineParamData source(u"invoke", nullptr);
    platform::unique_variant packed;
    ASSERT_TRUE(source.Pack(packed.get()));
    // The target starts with texts of its own, so the null request afterwards must come from the
    // packed element, which is a VT_BSTR with a null pointer.
    SOnlineParamData target(u"x", u"y");
    ASSERT_TRUE(target.Unpack(*packed.get()));
    EXPECT_EQ(std::u16string(target.bsInvokeId), u"invoke");
    EXPECT_EQ(target.bsRequest, nullptr);
    EXPECT_FALSE(target.bFlag);
}

TEST(Records, UpdateListRoundTripAndErrors)
{
    std::vector<SParamUpdateInfo> list{{1004, 500}, {1005, 1000}};
    platform::unique_variant packed;
    ASSERT_EQ(PackParamUpdateInfoList(list, packed.get()), S_OK);
    EXPECT_TRUE(list.empty());  // taken over
    ASSERT_EQ(element_count(*packed.get()), 2u);

    std::vector<SParamUpdateInfo> back;
    ASSERT_EQ(UnpackParamUpdateInfoList(back, *packed.get()), S_OK);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].ulParamId, 1004u);
    EXPECT_EQ(back[0].ulInterval, 500u);
    EXPECT_EQ(back[1].ulParamId, 1005u);

    // An empty variant counts as an empty list: the call succeeds and drops the two entries read
    // before.
    platform::unique_variant empty;
    EXPECT_EQ(UnpackParamUpdateInfoList(back, *empty.get()), S_OK);
    EXPECT_TRUE(back.empty());
    platform::unique_variant number;
    // A value that is no array is an invalid argument, while an array whose element is not a
    // packed record is a plain failure.
    number.get()->vt = VT_I4;
    EXPECT_EQ(UnpackParamUpdateInfoList(back, *number.get()), E_INVALIDARG);
    EXPECT_EQ(UnpackParamUpdateInfoList(back, *make_packed({VT_I4}).get()), E_FAIL);

    std::vector<SParamUpdateInfo> none;
    EXPECT_EQ(PackParamUpdateInfoList(none, nullptr), E_POINTER);
    // An empty list still gives a real array with 0 elements, not an empty variant, and it
    // replaces the two-element array from above.
    ASSERT_EQ(PackParamUpdateInfoList(none, packed.get()), S_OK);
    EXPECT_EQ(element_count(*packed.get()), 0u);
}
