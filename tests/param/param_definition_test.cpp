// Parameter definitions: text, numeric and enumeration calls, definitions that do not fit their
// type stored and flagged, and the terminal's and the channel's tables through the test owner.
#include <gtest/gtest.h>

#include <string>

#include "param_test_owner.h"
#include "platform/holder.h"

namespace {

using vkq::test::param_test_owner;
namespace rows = vkq::test::param_rows;

// Copies the characters out of the BSTR, so the expectations compare contents and not pointers,
// and the copy stays usable whatever happens to the record.
std::u16string text_of(BSTR b) { return std::u16string(platform::bstr_view(b)); }

// Each test gets a fresh fixture, so ids can start at 1 again everywhere. The definitions go into
// params, which is passed to every call, while the owner collects the traces they cause.
struct Definitions : ::testing::Test {
    vkq::test::param_test_owner_ptr owner = param_test_owner::create();
    CParamCollection params;

    // A helper that returns a value cannot use ASSERT, so a missing id is reported by EXPECT_NE
    // and answered with an empty record. The test then goes on to fail on its own comparisons
    // instead of dereferencing null.
    const ParInfo& stored(ULONG id)
    {
        const ParInfo* r = params.Find(id);
        EXPECT_NE(r, nullptr) << id;
        static const ParInfo empty;
        return r ? *r : empty;
    }
    // Answers an empty vector for any other type and for a null array. A value of the wrong type
    // therefore fails against a non-empty expected vector and is never read as bytes.
    std::vector<BYTE> bytes_of(const VARIANT& v)
    {
        std::vector<BYTE> out;
        if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray)
            return out;
        platform::safearray_access<BYTE> data(v.parray);
        // Copied out, because the result has to outlive the accessor.
        out.assign(data.begin(), data.end());
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// Text definitions
// ---------------------------------------------------------------------------------------------

TEST_F(Definitions, NegativeAddressIsStoredEmptyAndReportedOnce)
{
    // The address argument is converted to VT_UI4, which has no room for -1. The definition is
    // still inserted, only with its address left VT_EMPTY.
    owner->AddStringParameter(&params, 0, 1, -1, "Tag", 0, VT_BSTR, "", "", "", "x");
    EXPECT_EQ(stored(1).address.vt, VT_EMPTY);
    ASSERT_EQ(owner->traces().size(), 1u);
    // The HRESULT is traced as a signed decimal: DISP_E_OVERFLOW is 0x8002000A, so the text ends
    // in -2147352566. An unsigned print would not match.
    EXPECT_EQ(owner->traces()[0], "Init parameter Tag: address change type returns " +
                                      std::to_string(static_cast<int>(DISP_E_OVERFLOW)));

    // Cleared so that the empty trace list below speaks for the second definition alone, whose
    // address 5 converts.
    owner->clear_records();
    owner->AddStringParameter(&params, 0, 2, 5, "Other", 0, VT_BSTR, "", "", "", "x");
    EXPECT_EQ(stored(2).address.vt, VT_UI4);
    EXPECT_EQ(stored(2).address.ulVal, 5u);
    EXPECT_TRUE(owner->traces().empty());
}

TEST_F(Definitions, EqualLimitsGiveFixedLengthByteArrays)
{
    // With both texts empty, the minimum of "4" decides the length: value and default each become
    // four zero bytes.
    owner->AddStringParameter(&params, 0, 1, -1, "Bytes", 0, VT_ARRAY | VT_UI1, "4", "4", "", "");
    const ParInfo& r = stored(1);
    EXPECT_EQ(bytes_of(r.value), std::vector<BYTE>(4, 0));
    EXPECT_EQ(bytes_of(r.defaultValue), std::vector<BYTE>(4, 0));
    EXPECT_EQ(r.minValue.vt, VT_UI4);  // element counts, not arrays
    EXPECT_EQ(r.minValue.ulVal, 4u);
    // An empty text for an array is no failed conversion, so the record counts as checked.
    EXPECT_EQ(r.flags & PF_UNCHECKED, 0u);

    // A value already long enough is kept.
    owner->AddStringParameter(&params, 0, 2, -1, "Bytes", 0, VT_ARRAY | VT_UI1, "2", "2", "A1B2", "A1B2");
    // The text is read as pairs of hexadecimal digits: "A1B2" gives 0xA1 and 0xB2. That is already
    // the minimum of 2 elements, so no zero is added.
    EXPECT_EQ(bytes_of(stored(2).value), (std::vector<BYTE>{0xA1, 0xB2}));
}

TEST_F(Definitions, AnArrayValueIsResizedToTheMinimumCount)
{
    // "0102" gives two bytes, one short of the minimum of 3, so a zero is appended. The maximum of
    // 8 does not make the array any longer.
    owner->AddStringParameter(&params, 0, 1, -1, "Bytes", 0, VT_ARRAY | VT_UI1, "3", "8", "", "0102");
    EXPECT_EQ(bytes_of(stored(1).value), (std::vector<BYTE>{1, 2, 0}));
}

TEST_F(Definitions, EmptyLimitsHaveNothingToFill)
{
    owner->AddStringParameter(&params, 0, 1, -1, "Text", 0, VT_BSTR, "", "", "", "");
    EXPECT_EQ(stored(1).value.vt, VT_BSTR);
    // SysStringLen answers 0 for a null BSTR as well as for an empty one, so this holds for both
    // forms of an empty text.
    EXPECT_EQ(SysStringLen(stored(1).value.bstrVal), 0u);
}

TEST_F(Definitions, ATextThatDoesNotConvertIsStoredUnchecked)
{
    // 300 is above 255, the largest VT_UI1, so only the value text fails to convert here. The
    // limits and the default do fit.
    owner->AddStringParameter(&params, 0, 1, -1, "Byte", 0, VT_UI1, "0", "255", "0", "300");
    const ParInfo& r = stored(1);
    // Compares the whole flag word: PF_UNCHECKED is added to the default flags and nothing else
    // changes.
    EXPECT_EQ(r.flags, PF_DEFAULT_FLAGS | PF_UNCHECKED);
    EXPECT_EQ(r.value.vt, VT_UI1);  // left empty, then changed to 0 of the type
    EXPECT_EQ(r.value.bVal, 0);

    // The counterpart in which all four texts convert: the flags stay at their defaults and the
    // numbers arrive in the member for VT_UI1.
    owner->AddStringParameter(&params, 0, 2, -1, "Byte", 0, VT_UI1, "0", "255", "7", "12");
    EXPECT_EQ(stored(2).flags, PF_DEFAULT_FLAGS);
    EXPECT_EQ(stored(2).value.bVal, 12);
    EXPECT_EQ(stored(2).maxValue.bVal, 255);
}

TEST_F(Definitions, AVariantArrayWithEmptyTexts)
{
    // For an array type the limits are element counts, so an empty limit text becomes the count 0
    // of type VT_UI4 and not an empty variant.
    owner->AddStringParameter(&params, 0, 1007, -1, "Module Data", 0, VT_ARRAY | VT_VARIANT, "", "", "", "");
    const ParInfo& r = stored(1007);
    EXPECT_EQ(r.minValue.vt, VT_UI4);
    EXPECT_EQ(r.minValue.ulVal, 0u);
    EXPECT_EQ(r.maxValue.vt, VT_UI4);
    // Type and pointer are asserted, not just expected, because the array descriptor is
    // dereferenced below.
    ASSERT_EQ(r.value.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_NE(r.value.parray, nullptr);
    // No elements still means a real array with a bound of 0, so code that reads the value gets an
    // array it can ask for its size.
    EXPECT_EQ(r.value.parray->rgsabound[0].cElements, 0u);
    EXPECT_EQ(r.defaultValue.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(r.flags & PF_UNCHECKED, 0u);
}

TEST_F(Definitions, TextsUnitExpressionAndTheRestPassThrough)
{
    static constexpr const char* kList[] = {"1;One", "2;Two", ""};
    // Nearly every argument has a value of its own, so two arguments passed on in the wrong order
    // show up as a mismatch in the fields below.
    owner->AddStringParameter(&params, 1, 5, 3, "Name", 0, VT_BSTR, "", "10", "d", "v", FALSE, 0x31, 4, 9,
                              "Group.Sub", 0x2000, "Description", PCK_ENUMERATION, kList, 1006, "update(1)", nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, "StrId", 0x3, "<TypeInformation/>",
                              "<PrivateProperties/>");
    const ParInfo& r = stored(5);
    EXPECT_EQ(r.kind, 1u);
    // This definition is of kind 1 and gets PF_UNCONFIRMED on top of the 0x31 passed in. The kind
    // 0 rows of the terminal's table further down keep exactly the flags they are given.
    EXPECT_EQ(r.flags, 0x31u | PF_UNCONFIRMED);
    EXPECT_FALSE(r.persistent);
    EXPECT_EQ(r.userLevel, 4u);
    EXPECT_EQ(r.extraAttribute, 9u);
    EXPECT_EQ(text_of(r.groupPath), u"Group.Sub");
    EXPECT_EQ(r.publishMask, 0x2000u);
    EXPECT_EQ(text_of(r.description), u"Description");
    EXPECT_EQ(r.checkKind, PCK_ENUMERATION);
    EXPECT_EQ(r.enumeration.vt, VT_ARRAY | VT_BSTR);
    // A numeric unit is stored as a VT_UI4 number, whereas the enumeration call below stores the
    // text "mA". Code that reads the unit has to look at its type first.
    EXPECT_EQ(r.unit.vt, VT_UI4);
    EXPECT_EQ(r.unit.ulVal, 1006u);
    EXPECT_EQ(text_of(r.expression.bstrVal), u"update(1)");
    EXPECT_EQ(text_of(r.strId), u"StrId");
    EXPECT_EQ(r.itemKinds, 3u);
    EXPECT_EQ(text_of(r.typeInformation.bstrVal), u"<TypeInformation/>");
    EXPECT_EQ(text_of(r.privateProperties.bstrVal), u"<PrivateProperties/>");
    // The limit of a text parameter stays text: "10" is not turned into a number.
    EXPECT_EQ(text_of(r.maxValue.bstrVal), u"10");

    // Leaves out the optional arguments to show what the defaults store. The unit is then
    // VT_EMPTY, but the expression is a VT_BSTR with a null pointer, so testing for VT_EMPTY does
    // not find a missing expression.
    owner->AddStringParameter(&params, 0, 6, -1, "Plain", 0, VT_BSTR, "", "", "", "");
    EXPECT_EQ(stored(6).unit.vt, VT_EMPTY);
    EXPECT_EQ(stored(6).expression.vt, VT_BSTR);  // a null text as a null string
    EXPECT_EQ(stored(6).expression.bstrVal, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Numeric definitions
// ---------------------------------------------------------------------------------------------

TEST_F(Definitions, NumericLimitsThatDoNotFitAreFlaggedInvalid)
{
    struct Row {
        double min, max, def, value;
        bool invalid;
    };
    // The rows are checked as VT_UI1. Limits are applied only when they differ: {0, 0, 9, 9}
    // passes although 9 is above the maximum, while {1, 10, 0, 5} is flagged for its default
    // alone.
    const Row cases[] = {
        {0, 255, 0, 300, true},  // 300 is no VT_UI1
        {10, 5, 7, 7, true},     // minimum above maximum
        {0, 0, 0, 0, false},     // equal limits check nothing
        {0, 0, 9, 9, false},
        {0, 255, 0, 200, false},
        {1, 10, 0, 5, true},     // default below the minimum
        {1, 10, 5, 11, true},    // value above the maximum
    };
    // Every row needs an id of its own, because a second definition under a known id is dropped
    // and the flags read would be those of the first.
    ULONG id = 1;
    for (const Row& c : cases) {
        owner->AddNumericParameter(&params, 0, id, -1, "N", 0, VT_UI1, c.min, c.max, c.def, c.value);
        EXPECT_EQ((stored(id).flags & PF_INVALID) != 0, c.invalid)
            << c.min << " " << c.max << " " << c.def << " " << c.value;
        // Holds for the flagged rows too: even 300 leaves a value of type VT_UI1, so the flag and
        // not the type tells that something did not fit.
        EXPECT_EQ(stored(id).value.vt, VT_UI1);
        ++id;
    }
}

TEST_F(Definitions, NumericValuesTakeTheirType)
{
    // The numbers travel as double, so 1.5 keeps its fraction in a VT_R8 record, while the 0 of
    // the next definition becomes VARIANT_FALSE.
    owner->AddNumericParameter(&params, 0, 1009, -1, "Last Scan Time", 0, VT_R8, 0, 0, 0, 1.5);
    EXPECT_EQ(stored(1009).value.vt, VT_R8);
    EXPECT_EQ(stored(1009).value.dblVal, 1.5);
    owner->AddNumericParameter(&params, 0, 1005, -1, "ScanActive", 0, VT_BOOL, 0, 0, 0, 0);
    EXPECT_EQ(stored(1005).value.vt, VT_BOOL);
    EXPECT_EQ(stored(1005).value.boolVal, VARIANT_FALSE);
}

// ---------------------------------------------------------------------------------------------
// Enumeration definitions
// ---------------------------------------------------------------------------------------------

TEST_F(Definitions, EnumerationListsBecomeTextArrays)
{
    // The empty string ends the list and is no item itself, which is why the array below has 2
    // elements and not 3.
    static constexpr const char* kTwo[] = {"0;Off", "1;On", ""};
    owner->AddEnumerationParameter(&params, 0, 1, "", "E", 0, VT_UI1, PCK_ENUMERATION, kTwo, 1, 0);
    const ParInfo& r = stored(1);
    ASSERT_EQ(r.enumeration.vt, VT_ARRAY | VT_BSTR);
    // Starts at -1 so that the 0 expected below can only come from the array. Both the lower bound
    // and the count matter to code that walks the items.
    LONG lower = -1;
    SafeArrayGetLBound(r.enumeration.parray, 1, &lower);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(r.enumeration.parray->rgsabound[0].cElements, 2u);
    EXPECT_EQ(r.defaultValue.vt, VT_UI1);  // VT_UI4 1 changed to the type by the record
    EXPECT_EQ(r.defaultValue.bVal, 1);
    // Enumerations take their address as text, so even an empty one is stored as VT_BSTR. No
    // number is converted, and so no overflow is traced as for the -1 of the other calls.
    EXPECT_EQ(r.address.vt, VT_BSTR);
    EXPECT_EQ(r.unit.vt, VT_EMPTY);
    EXPECT_EQ(r.minValue.vt, VT_UI1);  // no limits: VT_EMPTY changed to the type
    EXPECT_EQ(r.checkKind, PCK_ENUMERATION);

    // A null list leaves the enumeration VT_EMPTY instead of building an array without elements.
    owner->AddEnumerationParameter(&params, 0, 2, "A7", "E", 0, VT_UI4, PCK_ENUMERATION, nullptr, 0, 0, TRUE, 0x71,
                                   1, 0, nullptr, 0, nullptr, "mA");
    EXPECT_EQ(stored(2).enumeration.vt, VT_EMPTY);
    EXPECT_EQ(text_of(stored(2).address.bstrVal), u"A7");
    EXPECT_EQ(text_of(stored(2).unit.bstrVal), u"mA");
    EXPECT_TRUE(owner->traces().empty());
}

TEST_F(Definitions, ANullCollectionInsertsNothingAndTheFirstDefinitionStays)
{
    // A null collection is accepted and the call has no effect: id 1 is still free for the next
    // line.
    owner->AddStringParameter(nullptr, 0, 1, -1, "Dropped", 0, VT_BSTR, "", "", "", "");
    owner->AddStringParameter(&params, 0, 1, -1, "First", 0, VT_BSTR, "", "", "", "");
    owner->AddStringParameter(&params, 0, 1, -1, "Second", 0, VT_BSTR, "", "", "", "");
    // The first definition wins over a later one of another kind and type as well, not only over
    // one made by the same call.
    owner->AddNumericParameter(&params, 0, 1, -1, "Third", 0, VT_UI4, 0, 0, 0, 0);
    EXPECT_EQ(params.Count(), 1u);
    EXPECT_EQ(text_of(stored(1).name), u"First");
}

// ---------------------------------------------------------------------------------------------
// The owners' tables
// ---------------------------------------------------------------------------------------------

TEST(ParameterTables, TheTerminalsFifteenRows)
{
    auto owner = param_test_owner::create();
    EXPECT_EQ(owner->define_terminal_parameters(), 15u);
    ULONG count = 0;
    owner->GetParInfoCount(&count);
    EXPECT_EQ(count, 15u);
    // Each failed address conversion leaves one trace, so the count also shows that no other
    // conversion in the table was traced.
    EXPECT_EQ(owner->traces().size(), 14u);  // every numeric address -1; the enumeration's text is empty

    struct Row {
        ULONG id;
        const char16_t* name;
        VARTYPE vt;
        ULONG flags;
        ULONG level;
        BOOL persistent;
    };
    // Two rows carry the name "selected device", so a name does not identify a parameter and the
    // rows are looked up by id.
    const Row expected[] = {
        {rows::PARAM_TAG, u"Tag", VT_BSTR, 0x71, 2, 1},
        {rows::PARAM_SYSTEM_LABEL, u"SystemLabel", VT_BSTR, 0x71, 2, 0},
        {rows::PARAM_DEVICE, u"Device", VT_BSTR, 0x71, 2, 0},
        {rows::PARAM_DEVICE_TYPE, u"DeviceType", VT_BSTR, 0x10, 1, 0},
        {rows::PARAM_TERMINAL_IP, u"IP", VT_UI4, 0x30, 1, 1},
        {rows::PARAM_MODULE_DATA, u"Module Data", VT_ARRAY | VT_VARIANT, 0x30, 1, 1},
        {rows::PARAM_DEVICE_LIST_REVISION, u"Scan Active", VT_UI4, 0x71, 2, 0},
        {rows::PARAM_CHANNEL_SCAN_ACTIVE, u"ScanActive", VT_BOOL, 0x71, 2, 0},
        {rows::PARAM_OVERALL_SCAN_ACTIVE, u"OverallScanActive", VT_BOOL, 0x71, 2, 0},
        {rows::PARAM_MODULE_STATUS, u"ModuleStatus", VT_UI1, 0x31, 1, 0},
        {rows::PARAM_LAST_SCAN_TIME, u"Last Scan Time", VT_R8, 0x71, 2, 0},
        {rows::PARAM_NEW_DEVICE_SYSTEM_TAG, u"SystemTag of new deviceDTM", VT_BSTR, 0x71, 2, 0},
        {rows::PARAM_SELECTED_CHANNEL, u"selected channel", VT_BSTR, 0x10, 1, 0},
        {rows::PARAM_SELECTED_DEVICE_ADDRESS, u"selected device", VT_UI1, 0x10, 1, 0},
        {rows::PARAM_SCAN_PROGRESS_TEXT, u"selected device", VT_BSTR, 0x10, 1, 0},
    };
    for (const Row& row : expected) {
        ParInfo r;
        ASSERT_EQ(owner->GetParInfo(row.id, &r), S_OK) << row.id;
        EXPECT_EQ(text_of(r.name), row.name) << row.id;
        // In all other rows the string id equals the name. The module status has its own,
        // "ModuleStatus_Id", which is checked below.
        if (row.id != rows::PARAM_MODULE_STATUS) {
            EXPECT_EQ(text_of(r.strId), row.name) << row.id;
        }
        EXPECT_EQ(r.varType, row.vt) << row.id;
        // The declared type and the type of the stored value are separate fields, and both have to
        // match the table.
        EXPECT_EQ(r.value.vt, row.vt) << row.id;
        EXPECT_EQ(r.flags, row.flags) << row.id;  // nothing flagged unchecked or invalid
        EXPECT_EQ(r.userLevel, row.level) << row.id;
        EXPECT_EQ(r.persistent, row.persistent) << row.id;
        EXPECT_EQ(r.kind, 0u) << row.id;
    }

    ParInfo tag;
    owner->GetParInfo(rows::PARAM_TAG, &tag);
    EXPECT_EQ(text_of(tag.value.bstrVal), u"VKQ-Terminal DTM");
    // The address -1 in the table ends as VT_EMPTY, as in the single definition above.
    EXPECT_EQ(tag.address.vt, VT_EMPTY);
    ParInfo status;
    owner->GetParInfo(rows::PARAM_MODULE_STATUS, &status);
    EXPECT_EQ(status.checkKind, PCK_ENUMERATION);
    EXPECT_EQ(status.enumeration.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(text_of(status.strId), u"ModuleStatus_Id");
    EXPECT_EQ(text_of(status.privateProperties.bstrVal), u"<PrivateProperties></PrivateProperties>");
    ParInfo selected;
    owner->GetParInfo(rows::PARAM_SELECTED_DEVICE_ADDRESS, &selected);
    EXPECT_EQ(selected.maxValue.vt, VT_UI1);
    EXPECT_EQ(selected.maxValue.bVal, 255);
    ParInfo newTag;
    owner->GetParInfo(rows::PARAM_NEW_DEVICE_SYSTEM_TAG, &newTag);
    EXPECT_EQ(text_of(newTag.maxValue.bstrVal), u"1000000");

    // Ascending ids, whatever the table's order.
    EXPECT_EQ(owner->GetParameterIndex(rows::PARAM_TAG), 0);
    // Indexes count from 0, so 14 is the last of the fifteen rows.
    EXPECT_EQ(owner->GetParameterIndex(rows::PARAM_OVERALL_SCAN_ACTIVE), 14);
    EXPECT_EQ(owner->GetParameterIndex(rows::PARAM_TERMINAL_IP), 6);  // 1, 2, 990, 991, 1004, 1005, 1006
}

TEST(ParameterTables, TheChannelsThreeRows)
{
    auto owner = param_test_owner::create();
    owner->set_channel(true);
    EXPECT_EQ(owner->define_channel_parameters(), 3u);
    ParInfo tag, module, channel;
    ASSERT_EQ(owner->GetParInfo(rows::PARAM_CHANNEL_TAG, &tag), S_OK);
    ASSERT_EQ(owner->GetParInfo(rows::PARAM_CHANNEL_MODULE, &module), S_OK);
    ASSERT_EQ(owner->GetParInfo(rows::PARAM_CHANNEL_NUMBER, &channel), S_OK);
    EXPECT_EQ(text_of(tag.value.bstrVal), u"ChannelTag");
    // The table gives the channel tag the same text as default and as value, so both fields are
    // checked.
    EXPECT_EQ(text_of(tag.defaultValue.bstrVal), u"ChannelTag");
    EXPECT_EQ(module.value.vt, VT_UI1);
    EXPECT_EQ(channel.value.vt, VT_UI1);
    for (const ParInfo* r : {&tag, &module, &channel}) {
        EXPECT_TRUE(r->persistent);
        // Equality with the default flags also rules out PF_UNCHECKED and PF_INVALID, so all three
        // definitions fitted their types.
        EXPECT_EQ(r->flags, PF_DEFAULT_FLAGS);
    }
}

}  // namespace
