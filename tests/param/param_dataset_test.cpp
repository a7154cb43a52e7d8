// The parameter part of the data set: its exact bytes, save and load again, what a load takes and
// drops, the two format options, and streams that end early or hold garbage, which change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/koFdtVariantStream.h"
#include "param_test_owner.h"
#include "platform/holder.h"
#include "platform/stream.h"

namespace {

using Bytes = std::vector<BYTE>;
using platform::unique_variant;
using vkq::test::param_test_owner;
using vkq::test::param_test_owner_ptr;

// Owns one reference to a memory stream and releases it at the end of the scope. Copying is
// deleted because two owners would release the same reference twice.
struct Stream {
    IStream* p = nullptr;
    explicit Stream(const Bytes& content = {}) { EXPECT_EQ(platform::create_memory_stream(content, &p), S_OK); }
    ~Stream() { p->Release(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Bytes content() const
    {
        Bytes out;
        platform::stream_content(p, out);
        return out;
    }
    void rewind() const
    {
        LARGE_INTEGER zero{};
        p->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
};

// 10 "ab" (VT_BSTR, persistent), 20 VT_UI4 7 (persistent, marked changed), 30 VT_UI1 3 (not
// persistent).
void define_small_set(param_test_owner& owner)
{
    // Each parameter shows one rule of a save: 10 has a value of variable length, 20 carries
    // PF_CHANGED (0x171 is 0x71 with 0x100 added), and 30 is not persistent and must be left out.
    CParamCollection c;
    owner.AddStringParameter(&c, 0, 10, -1, "Tag", 0, VT_BSTR, "", "", "", "ab", TRUE, 0x71);
    owner.AddNumericParameter(&c, 0, 20, -1, "IP", 0, VT_UI4, 0, 0, 0, 7, TRUE, 0x171);
    owner.AddNumericParameter(&c, 0, 30, -1, "Level", 0, VT_UI1, 0, 0, 0, 3, FALSE, 0x71);
    owner.SwapParamCollection(c);
}

// The count is 2 and not 3, as 30 is not persistent. The part has 48 bytes: 6 for the count, 24
// for parameter 10 and 18 for parameter 20. The value and flags of 20 are the last 12, which other
// tests rely on when they look at the end.
const Bytes kSmallSetBytes = {
    0x03, 0x00, 0x02, 0x00, 0x00, 0x00,                                      // count VT_I4 2
    0x13, 0x00, 0x0A, 0x00, 0x00, 0x00,                                      // id VT_UI4 10
    0x08, 0x00, 0x06, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00,  // VT_BSTR "ab"
    0x13, 0x00, 0x71, 0x00, 0x00, 0x00,                                      // flags 0x71
    0x13, 0x00, 0x14, 0x00, 0x00, 0x00,                                      // id VT_UI4 20
    0x13, 0x00, 0x07, 0x00, 0x00, 0x00,                                      // VT_UI4 7
    0x13, 0x00, 0x71, 0x00, 0x00, 0x00,                                      // flags without PF_CHANGED
};

void append(Bytes& bytes, std::initializer_list<BYTE> more) { bytes.insert(bytes.end(), more); }
// Six bytes, with the value's low byte first: 0x1F1 becomes 13 00 F1 01 00 00. The tests build ids
// and flag words with it.
void append_ui4(Bytes& bytes, ULONG v)
{
    append(bytes, {0x13, 0x00, BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)});
}
// Differs from append_ui4 just in the type. The record count at the start of a part is written in
// this form.
void append_i4(Bytes& bytes, LONG v) { append(bytes, {0x03, 0x00, BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}); }

// Joins the value and its type number, so that a changed type shows even if the number reads the
// same: "7/19" is a VT_UI4 7, "200/3" a VT_I4 200.
std::string value_text(param_test_owner& owner, ULONG id)
{
    unique_variant value;
    if (FAILED(owner.GetValueRaw(id, value.get())))
        return "(absent)";
    platform::unique_bstr text;
    VariantToText(value.get(), text.put());
    return platform::to_utf8(platform::bstr_view(text.get())) + "/" + std::to_string(value.get()->vt);
}

ULONG flags_of(param_test_owner& owner, ULONG id)
{
    ParInfo record;
    EXPECT_EQ(owner.GetParInfoFields(id, PIF_FLAGS, &record), S_OK);
    return record.flags;
}

// Every value and flag word, for "nothing changed" checks.
std::vector<std::string> snapshot(param_test_owner& owner)
{
    // Copies everything into strings while ReadParams runs the callback, so the result does not
    // change with later loads. Parameter 20 as first defined reads "20=7/19/369", 369 being 0x171.
    std::vector<std::string> out;
    owner.ReadParams([&](const CParamCollection& params) {
        for (const auto& [id, record] : params) {
            platform::unique_bstr text;
            VariantToText(&record.value, text.put());
            out.push_back(std::to_string(id) + "=" + platform::to_utf8(platform::bstr_view(text.get())) + "/" +
                          std::to_string(record.value.vt) + "/" + std::to_string(record.flags));
        }
    });
    return out;
}

// Each test gets a new owner holding the small set, so what one test changes cannot reach the
// next.
class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override { define_small_set(*owner); }

    // The flag starts as false, so finding it true proves that the save set it.
    Bytes saved()
    {
        Stream s;
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(owner->SaveParameters(s.p, &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        return s.content();
    }
    // Returns the result instead of checking it, because many tests load bad bytes. The flag is
    // true after a failed load too, so callers must go by the HRESULT.
    HRESULT load(const Bytes& bytes)
    {
        Stream s(bytes);
        VARIANT_BOOL ok = VARIANT_FALSE;
        const HRESULT hr = owner->LoadParameters(s.p, &ok);
        EXPECT_EQ(ok, VARIANT_TRUE);  // set on entry, never changed
        return hr;
    }

    param_test_owner_ptr owner = param_test_owner::create();
};

TEST_F(DataSetTest, TheSmallSetIsStoredByteForByte)
{
    EXPECT_EQ(saved(), kSmallSetBytes);
    // A save leaves the parameters as they were, PF_CHANGED included.
    EXPECT_EQ(flags_of(*owner, 20), 0x171u);
}

TEST_F(DataSetTest, TheEmptySetIsTheCountZeroAlone)
{
    owner->RemoveAllParameters();
    EXPECT_EQ(saved(), (Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Parameters exist this time, but none is persistent. The count must be of records written,
    // not of parameters held: a 1 here would make a load look for a record that is not there.
    CParamCollection c;
    owner->AddNumericParameter(&c, 0, 30, -1, "Level", 0, VT_UI1, 0, 0, 0, 3, FALSE);
    owner->SwapParamCollection(c);
    EXPECT_EQ(saved(), (Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(DataSetTest, TheValueIsStoredInItsDeclaredTypeOrAsHeld)
{
    unique_variant held;
    held.get()->vt = VT_I2;
    held.get()->iVal = 9;
    ASSERT_EQ(owner->SetValueRaw(20, *held.get()), S_OK);
    // Parameter 20 is the last record and its flags take the final 6 bytes, so its value lies
    // between 12 and 6 bytes from the end.
    Bytes bytes = saved();
    // The VT_I2 9 of parameter 20 is written as VT_UI4 9.
    const Bytes tail(bytes.end() - 12, bytes.end() - 6);
    EXPECT_EQ(tail, (Bytes{0x13, 0x00, 0x09, 0x00, 0x00, 0x00}));

    // A text that does not convert to VT_UI4 is written as the text it is.
    unique_variant text;
    text.get()->vt = VT_BSTR;
    text.get()->bstrVal = SysAllocString(u"x");
    ASSERT_EQ(owner->SetValueRaw(20, *text.get()), S_OK);
    bytes = saved();
    // The text takes 10 bytes where the number took 6, so the window now begins 16 bytes from the
    // end.
    const Bytes textTail(bytes.end() - 16, bytes.end() - 6);
    EXPECT_EQ(textTail, (Bytes{0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x78, 0x00, 0x00, 0x00}));
}

TEST_F(DataSetTest, SavingAndLoadingGivesTheValuesAndFlagsBackWithoutTheChangedMark)
{
    // Saved before the changes below. Without those changes a load that did nothing would pass as
    // well.
    const Bytes bytes = saved();
    unique_variant other;
    other.get()->vt = VT_UI4;
    other.get()->ulVal = 99;
    ASSERT_EQ(owner->SetValueRaw(20, *other.get()), S_OK);
    ParInfo flags;
    // Sets more bits than were saved. The 0x71 expected after the load shows that the flag word is
    // replaced and not combined with the old one.
    flags.flags = 0x1FF;
    ASSERT_EQ(owner->SetParInfoFields(10, PIF_FLAGS, flags), S_OK);

    EXPECT_EQ(load(bytes), S_OK);
    EXPECT_EQ(value_text(*owner, 10), "ab/8");
    EXPECT_EQ(value_text(*owner, 20), "7/19");
    EXPECT_EQ(flags_of(*owner, 10), 0x71u);
    EXPECT_EQ(flags_of(*owner, 20), 0x71u);
    // The definitions stay those of the running handler.
    ParInfo name;
    ASSERT_EQ(owner->GetParInfoFields(20, PIF_NAME, &name), S_OK);
    EXPECT_EQ(platform::to_utf8(platform::bstr_view(name.name)), "IP");
}

TEST_F(DataSetTest, ALoadTakesValuesAsReadAndDropsIdsItDoesNotKnow)
{
    Bytes bytes;
    append_i4(bytes, 3);
    // Placed first on purpose of order: if just the id were skipped, its value 5 would be taken
    // for the next id and all later records would be misread.
    append_ui4(bytes, 99);  // unknown: read whole and dropped
    append_ui4(bytes, 5);
    append_ui4(bytes, 0x71);
    // Parameter 30 is not persistent, yet its record is taken: that mark decides what a save
    // writes, not what a load accepts.
    append_ui4(bytes, 30);  // VT_UI1 parameter, stored as VT_I4: kept as VT_I4
    append_i4(bytes, 200);
    append_ui4(bytes, 0x1F1);  // PF_CHANGED is never loaded
    append_ui4(bytes, 20);
    append_ui4(bytes, 8);
    append_ui4(bytes, 0x31);
    EXPECT_EQ(load(bytes), S_OK);
    EXPECT_FALSE(owner->ParameterExists(99));
    EXPECT_EQ(value_text(*owner, 30), "200/3");
    // 0x1F1 without the 0x100 of PF_CHANGED is 0xF1.
    EXPECT_EQ(flags_of(*owner, 30), 0xF1u);
    EXPECT_EQ(value_text(*owner, 20), "8/19");
    EXPECT_EQ(flags_of(*owner, 20), 0x31u);
    EXPECT_EQ(value_text(*owner, 10), "ab/8");  // not in the part: unchanged
}

TEST_F(DataSetTest, ADeviceParameterLoadsUnconfirmed)
{
    CParamCollection c;
    // The 1 after the collection makes this a device parameter; the other definitions here pass 0.
    owner->AddNumericParameter(&c, 1, 50, -1, "Range", 0, VT_UI4, 0, 0, 0, 1, TRUE, 0x71);
    owner->AddMissingParameters(&c);
    Bytes bytes;
    append_i4(bytes, 1);
    append_ui4(bytes, 50);
    append_ui4(bytes, 2);
    append_ui4(bytes, 0x71);
    EXPECT_EQ(load(bytes), S_OK);
    // The stream holds plain 0x71, so the load itself adds the mark. Parameter 20, which is not a
    // device parameter, keeps its flags as read in the test above.
    EXPECT_EQ(flags_of(*owner, 50), 0x71u | PF_UNCONFIRMED);
}

TEST_F(DataSetTest, AStreamThatEndsEarlyOrHoldsGarbageChangesNothing)
{
    // Another state than the one stored, so that a partial merge would show.
    const Bytes bytes = saved();
    unique_variant other;
    other.get()->vt = VT_UI4;
    other.get()->ulVal = 99;
    ASSERT_EQ(owner->SetValueRaw(20, *other.get()), S_OK);
    unique_variant tag;
    tag.get()->vt = VT_BSTR;
    tag.get()->bstrVal = SysAllocString(u"zz");
    ASSERT_EQ(owner->SetValueRaw(10, *tag.get()), S_OK);
    const std::vector<std::string> before = snapshot(*owner);

    // Every cut of a good part before its end fails.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // Lengths 0 to 47 of the 48 bytes, so cuts fall inside items as well as between records.
        // From length 30 on, the record of parameter 10 is complete, but its "ab" must not replace
        // "zz": nothing may be merged until the whole part has been read.
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_TRUE(FAILED(load(cut))) << length;
        EXPECT_EQ(snapshot(*owner), before) << length;
    }
    // A count of 2 with one record.
    Bytes short_count;
    // The one record is good and would set parameter 20 to 1, so the snapshot shows whether it was
    // applied before the second was found missing.
    append_i4(short_count, 2);
    append_ui4(short_count, 20);
    append_ui4(short_count, 1);
    append_ui4(short_count, 0x71);
    EXPECT_EQ(load(short_count), E_FAIL);
    EXPECT_EQ(snapshot(*owner), before);
    // An id that is not a number, and a count that is no number.
    Bytes bad_id;
    append_i4(bad_id, 1);
    append(bad_id, {0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x78, 0x00, 0x00, 0x00});
    EXPECT_TRUE(FAILED(load(bad_id)));
    // The text item that served as an id above now stands where the count belongs. The single
    // snapshot after it covers both failed loads.
    Bytes bad_count = {0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x78, 0x00, 0x00, 0x00};
    EXPECT_TRUE(FAILED(load(bad_count)));
    EXPECT_EQ(snapshot(*owner), before);
}

TEST_F(DataSetTest, TheFormatOptionsAddTheirItems)
{
    // Private properties: written after the flags and read back.
    unique_variant props;
    props.get()->vt = VT_BSTR;
    props.get()->bstrVal = SysAllocString(u"<PrivateProperties/>");
    ParInfo record;
    // Makes a copy of the string, so that record and props do not share one allocation.
    VariantCopy(&record.privateProperties, props.get());
    ASSERT_EQ(owner->SetParInfoFields(20, PIF_PRIVATE_PROPERTIES, record), S_OK);
    owner->SetStorePrivateProperties(true);
    const Bytes withProps = saved();
    EXPECT_GT(withProps.size(), kSmallSetBytes.size());
    ParInfo cleared;
    // Empties the property first, so that the text found after the load can only come from the
    // stream. The option is still on, as the load has to expect the extra item.
    ASSERT_EQ(owner->SetParInfoFields(20, PIF_PRIVATE_PROPERTIES, cleared), S_OK);
    EXPECT_EQ(load(withProps), S_OK);
    ParInfo back;
    ASSERT_EQ(owner->GetParInfoFields(20, PIF_PRIVATE_PROPERTIES, &back), S_OK);
    ASSERT_EQ(back.privateProperties.vt, VT_BSTR);
    EXPECT_EQ(platform::to_utf8(platform::bstr_view(back.privateProperties.bstrVal)), "<PrivateProperties/>");
    // Must be off again before the next part, whose record ends with its flags.
    owner->SetStorePrivateProperties(false);

    // Legacy extra values: three values between value and flags, read and dropped.
    Bytes legacy;
    // One record: id 20, value 5, the extras 1, 2 and 3, then flags 0x31. If the extras were not
    // skipped, the 1 would be read as the flags.
    append_i4(legacy, 1);
    append_ui4(legacy, 20);
    append_ui4(legacy, 5);
    append_ui4(legacy, 1);
    append_ui4(legacy, 2);
    append_ui4(legacy, 3);
    append_ui4(legacy, 0x31);
    owner->SetLegacyExtraValues(true);
    EXPECT_EQ(load(legacy), S_OK);
    EXPECT_EQ(value_text(*owner, 20), "5/19");
    EXPECT_EQ(flags_of(*owner, 20), 0x31u);
    // The writer never writes them.
    owner->SetLegacyExtraValues(true);
    // Compares the size and not the bytes, because parameter 20 now holds 5 with flags 0x31. Both
    // items still take 6 bytes each, so any extra value would show.
    EXPECT_EQ(saved().size(), kSmallSetBytes.size());
}

TEST_F(DataSetTest, BadArgumentsAreRefused)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    Stream s;
    EXPECT_EQ(owner->SaveParameters(s.p, nullptr), E_INVALIDARG);
    EXPECT_EQ(owner->LoadParameters(s.p, nullptr), E_INVALIDARG);
    // The flag is set before the stream is checked, so it is true although the call fails. It is
    // put back to false below to make the next check count.
    EXPECT_EQ(owner->SaveParameters(nullptr, &ok), E_INVALIDARG);
    EXPECT_EQ(ok, VARIANT_TRUE);
    ok = VARIANT_FALSE;
    // An object that is no stream.
    EXPECT_EQ(owner->LoadParameters(static_cast<IkoFdtParameterHandler4*>(owner.get()), &ok), E_INVALIDARG);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(owner->MergeLoadedParameters(nullptr), E_INVALIDARG);
    EXPECT_EQ(owner->AddMissingParameters(nullptr), E_INVALIDARG);
    EXPECT_EQ(owner->ReplaceAllParameters(nullptr), E_INVALIDARG);
}

TEST_F(DataSetTest, AddMissingAddsOnlyAbsentIdsAndReplaceAllTakesTheDefinitionsWhole)
{
    CParamCollection definitions;
    // The id 20 is already there with 7 and is defined here with 1, so its value tells which of
    // the two won; 60 is new.
    owner->AddNumericParameter(&definitions, 0, 20, -1, "Other IP", 0, VT_UI4, 0, 0, 0, 1, TRUE);
    owner->AddNumericParameter(&definitions, 0, 60, -1, "New", 0, VT_UI4, 0, 0, 0, 6, TRUE);
    EXPECT_EQ(owner->AddMissingParameters(&definitions), S_OK);
    EXPECT_EQ(value_text(*owner, 20), "7/19");
    EXPECT_EQ(value_text(*owner, 60), "6/19");

    // Uses the same collection again, so the call before must have left it whole. Parameters 10
    // and 30 are not in it and disappear, which leaves two.
    EXPECT_EQ(owner->ReplaceAllParameters(&definitions), S_OK);
    ULONG count = 0;
    owner->GetParInfoCount(&count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(value_text(*owner, 20), "1/19");
    EXPECT_FALSE(owner->ParameterExists(10));
}

// ---------------------------------------------------------------------------------------------
// Rebuild
// ---------------------------------------------------------------------------------------------
TEST_F(DataSetTest, ARebuildTakesTheDeviceTypesDefinitionsMarksEveryParameterAndValidates)
{
    EXPECT_EQ(owner->RebuildParameterCollection(0), E_UNEXPECTED);  // no device type yet
    owner->hasDeviceType = true;
    // Starts at a number that is never asked for, so the 2 expected later proves that the callback
    // ran with the rebuild's argument.
    ULONG askedFor = 99;
    owner->define_for_device_type = [&](CParamCollection* c, ULONG deviceType) {
        askedFor = deviceType;
        // 70 is out of its range; 80 comes flagged invalid but its value is fine.
        owner->AddNumericParameter(c, 0, 70, -1, "Bad", 0, VT_UI1, 0, 10, 0, 20, TRUE, 0x71);
        // The value 5 is within the limit of 10, while the 20 of parameter 70 is above it. 0x75 is
        // 0x71 with PF_INVALID set, which the validation has to take away.
        owner->AddNumericParameter(c, 0, 80, -1, "Good", 0, VT_UI1, 0, 10, 0, 5, TRUE, 0x75);
    };
    // Drops what was recorded so far, so that the order checks below see the rebuild alone.
    owner->clear_records();
    EXPECT_EQ(owner->RebuildParameterCollection(2), S_OK);
    EXPECT_EQ(askedFor, 2u);
    EXPECT_FALSE(owner->ParameterExists(10));
    EXPECT_EQ(flags_of(*owner, 70), 0x71u | PF_INVALID | PF_CHANGED);
    EXPECT_EQ(flags_of(*owner, 80), 0x71u | PF_CHANGED);
    const std::vector<std::string> log = owner->log();
    ASSERT_FALSE(log.empty());
    // A missing entry gives end(), so the comparison fails if the relations were not rebuilt. It
    // would pass if no flag event had come, which the count of events further down rules out.
    const auto relations = std::find(log.begin(), log.end(), "rebuild relations");
    const auto firstFlags = std::find(log.begin(), log.end(), "event 9994");
    EXPECT_TRUE(relations < firstFlags);  // registered again before the validation
    EXPECT_EQ(log.back(), "rebuild translation");
    int flagEvents = 0;
    for (const auto& e : owner->events())
        flagEvents += e.id == 9994;
    EXPECT_EQ(flagEvents, 2);

    // A device type without definitions changes nothing.
    owner->define_for_device_type = [](CParamCollection*, ULONG) {};
    // Cleared again so that the empty log at the end proves that neither relations nor translation
    // were rebuilt, although the call returns S_OK.
    owner->clear_records();
    EXPECT_EQ(owner->RebuildParameterCollection(3), S_OK);
    EXPECT_TRUE(owner->ParameterExists(70));
    EXPECT_TRUE(owner->log().empty());
}

}  // namespace
