// The DtmItemInfo element of one parameter: golden texts for the access attributes, item kinds,
// the three forms of a unit and the range, and the cases that leave a piece out.
#include <gtest/gtest.h>

#include <string>

#include "param_test_owner.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace {

using platform::unique_bstr;
using vkq::test::param_test_owner;

namespace ids {
constexpr ULONG flow = 200;
constexpr ULONG valve = 201;
constexpr ULONG unitItem = 300;   // published as an item itself (0x2000)
constexpr ULONG unitText = 301;   // VT_BSTR unit parameter
constexpr ULONG unitEnum = 302;   // enumeration unit parameter, value 3
constexpr ULONG unitOther = 303;  // enumeration unit parameter, value 4 (not in its list)
}  // namespace ids

// Entries have the form value;text and end with an empty string. The values 1, 3 and 5 differ from
// the positions 0, 1 and 2, so the tests can tell which of the two is written as the index.
constexpr const char* kUnits[] = {"1;mbar", "3;bar", "5;psi", ""};

struct ItemInfoTest : ::testing::Test {
    vkq::test::param_test_owner_ptr owner = param_test_owner::create();

    void SetUp() override
    {
        // This collection replaces the owner's whole set, so only the six parameters below exist
        // here.
        CParamCollection c;
        // Readable, not writable online: the one case without access attributes (a parameter writable
        // online carries writeAccess="1", as the access rule writes it).
        owner->AddNumericParameter(&c, 0, ids::flow, -1, "Flow", 0, VT_UI1, 0, 100, 0, 5, 1,
                                   PF_EDITABLE | PF_DEVICE_READ);
        // Both limits are 0, so no range is written. Bits 1 and 18 of the last argument produce
        // the item kinds analogInput and input, in that order.
        owner->AddNumericParameter(&c, 0, ids::valve, -1, "Valve <1>", 0, VT_I4, 0, 0, 0, 0, 1, PF_DEVICE_WRITE, 1,
                                   0, nullptr, 0x1000, "Main & aux", PCK_RANGE, nullptr, 0, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, (1u << 1) | (1u << 18));
        owner->AddStringParameter(&c, 0, ids::unitItem, -1, "Unit item", 0, VT_BSTR, "", "", "", "kg", 1, 0x71, 1, 0,
                                  nullptr, 0x2000);
        owner->AddStringParameter(&c, 0, ids::unitText, -1, "Unit text", 0, VT_BSTR, "", "", "", "m<3>", 1, 0x71, 1);
        owner->AddEnumerationParameter(&c, 0, ids::unitEnum, "", "Unit enum", 0, VT_UI1, PCK_ENUMERATION, kUnits, 3,
                                       3);
        owner->AddEnumerationParameter(&c, 0, ids::unitOther, "", "Unit other", 0, VT_UI1, PCK_ENUMERATION, kUnits,
                                       4, 4);
        owner->SwapParamCollection(c);
    }

    ParInfo record(ULONG id)
    {
        ParInfo r;
        EXPECT_EQ(owner->GetParInfo(id, &r), S_OK);
        return r;
    }
    // Takes a record and not an id, so a test can change a fetched record and render it without
    // storing it.
    std::u16string info(const ParInfo& r)
    {
        unique_bstr text;
        EXPECT_EQ(owner->BuildDtmItemInfo(r, text.put()), S_OK);
        return std::u16string(platform::bstr_view(text.get()));
    }
    // A VT_UI4 unit is the id of another parameter, while a VT_BSTR unit is the unit text itself.
    // The old content is cleared first, because overwriting the type would leak a text held there.
    static void set_unit(ParInfo& r, ULONG id)
    {
        VariantClear(&r.unit);
        r.unit.vt = VT_UI4;
        r.unit.ulVal = id;
    }
};

constexpr const char16_t* kUnitFormatStart = u"\t<UnitDescription>\n\t\t";
constexpr const char16_t* kUnitFormatEnd = u"\n\t</UnitDescription>\n";

TEST_F(ItemInfoTest, RangeWithoutAccessAttributes)
{
    // The whole text is compared, tabs and line ends included, so a change of layout fails too.
    // Without item kind bits, the kind others is written.
    EXPECT_EQ(info(record(ids::flow)),
              u"<DtmItemInfo fdt:id=\"200\" fdt:name=\"Flow\" fdt:dataType=\"byte\" itemType=\"specific\" >\n"
              u"<ItemKind itemKind=\"others\" />\n"
              u"\t<RangeDescriptions>\n\t\t<RangeDescription>\n\t\t\t<LowerRangeDescription>\n"
              u"\t\t\t\t<fdt:NumberData number=\"0\" />\n\t\t\t</LowerRangeDescription>\n"
              u"\t\t\t<UpperRangeDescription>\n\t\t\t\t<fdt:NumberData number=\"100\" />\n"
              u"\t\t\t</UpperRangeDescription>\n\t\t</RangeDescription>\n\t</RangeDescriptions>\n"
              u"</DtmItemInfo>\n");
}

TEST_F(ItemInfoTest, AccessAttributesItemKindsAndUnitText)
{
    ParInfo r = record(ids::valve);
    VariantClear(&r.unit);
    r.unit.vt = VT_BSTR;
    r.unit.bstrVal = SysAllocString(u"l/min & \"x\"");
    // PF_DEVICE_WRITE without PF_DEVICE_READ gives read access 0 and write access 1. Name,
    // descriptor and unit are each escaped, and a unit given as text gets index 0.
    EXPECT_EQ(info(r), u"<DtmItemInfo fdt:id=\"201\" fdt:name=\"Valve &lt;1&gt;\" fdt:dataType=\"int\" "
                       u"itemType=\"specific\"  fdt:descriptor=\"Main &amp; aux\" fdt:readAccess=\"0\" "
                       u"fdt:writeAccess=\"1\">\n"
                       u"<ItemKind itemKind=\"analogInput\" />\n<ItemKind itemKind=\"input\" />\n"
                       u"\t<UnitDescription>\n\t\t<fdt:EnumeratorEntry index=\"0\" name=\"l/min &amp; &quot;x&quot;\"/>"
                       u"\n\t</UnitDescription>\n"
                       u"</DtmItemInfo>\n");
}

TEST_F(ItemInfoTest, UnitThroughAnotherParameter)
{
    struct Case {
        const char* what;
        ULONG unitId;
        std::u16string unit;  // the unit description's inner line, empty for none
    };
    // The enumeration has the value 3, whose entry bar stands at position 1, so the index is 1 and
    // not 3. The value 4 and the id 999 lead nowhere; then the unit description is left out and
    // the call still succeeds.
    const Case cases[] = {
        {"an item: a reference", ids::unitItem, u"<ItemReference fdt:idref=\"300\"/>"},
        {"a text: its escaped value", ids::unitText, u"<fdt:EnumeratorEntry index=\"0\" name=\"m&lt;3&gt;\"/>"},
        {"an enumeration: the entry of its value", ids::unitEnum, u"<fdt:EnumeratorEntry index=\"1\" name=\"bar\"/>"},
        {"a value not in the list", ids::unitOther, u""},
        {"an id that does not exist", 999, u""},
    };
    for (const Case& c : cases) {
        ParInfo r = record(ids::valve);
        set_unit(r, c.unitId);
        const std::u16string text = info(r);
        const std::u16string expected =
            c.unit.empty() ? std::u16string() : std::u16string(kUnitFormatStart) + c.unit + kUnitFormatEnd;
        const size_t kinds = text.find(u"<ItemKind itemKind=\"input\" />\n");
        ASSERT_NE(kinds, std::u16string::npos) << c.what;
        // The item kind line is 30 characters long including its line end. What follows must be
        // the unit and the closing tag and nothing else, so a range or a second unit would fail.
        const std::u16string afterKinds = text.substr(kinds + 30);
        EXPECT_EQ(afterKinds, expected + u"</DtmItemInfo>\n") << c.what << ": " << platform::to_utf8(text);
    }
}

TEST_F(ItemInfoTest, NoRangeForEnumerationsAndEqualLimits)
{
    EXPECT_EQ(info(record(ids::unitEnum)).find(u"RangeDescriptions"), std::u16string::npos);
    EXPECT_EQ(info(record(ids::valve)).find(u"RangeDescriptions"), std::u16string::npos);  // 0 and 0

    // Flow normally writes a range from 0 to 100, so its absence below comes from the changed
    // limits. Two VT_NULL limits count as equal.
    ParInfo r = record(ids::flow);
    VariantClear(&r.minValue);
    VariantClear(&r.maxValue);
    r.minValue.vt = VT_NULL;
    r.maxValue.vt = VT_NULL;
    EXPECT_EQ(info(r).find(u"RangeDescriptions"), std::u16string::npos);
    // Limits of different types differ, but a limit without a data element gives no range.
    r.maxValue.vt = VT_I4;
    // Only the upper limit has a value now; the lower one is still VT_NULL, and half a range is
    // not written.
    r.maxValue.lVal = 5;
    EXPECT_EQ(info(r).find(u"RangeDescriptions"), std::u16string::npos);
}

TEST_F(ItemInfoTest, WritableOnlineCarriesWriteAccess)
{
    ParInfo r = record(ids::flow);
    // Flow can already be read from the device, so adding the write flag brings in the write
    // attribute alone and no read attribute.
    r.flags |= PF_DEVICE_WRITE;
    EXPECT_NE(info(r).find(u"itemType=\"specific\"  fdt:writeAccess=\"1\">\n"), std::u16string::npos);
}

TEST_F(ItemInfoTest, DataTypesAndNullResult)
{
    ParInfo r = record(ids::unitItem);
    EXPECT_NE(info(r).find(u"fdt:dataType=\"hexString\""), std::u16string::npos);
    // A type without a name in the format gives an empty attribute, and the element is still
    // built.
    r.varType = VT_EMPTY;
    EXPECT_NE(info(r).find(u"fdt:dataType=\"\""), std::u16string::npos);
    // A null result pointer gives S_FALSE, a success code, so a FAILED test does not catch it.
    EXPECT_EQ(owner->BuildDtmItemInfo(r, nullptr), S_FALSE);
}

}  // namespace
