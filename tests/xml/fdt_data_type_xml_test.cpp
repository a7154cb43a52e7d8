// The FDT data-type forms: fdt:Variant written and read back for every FDT data type, bare data
// elements, and the item-kind lines of a mask.
#include "xml_test_support.h"

#include "xml/koFdtDataTypeXml.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtVariant.h"

#include "platform/locale.h"

#include <cmath>

using namespace vkq::test::xml;

namespace {

// Ends inside the open dataType quote; the round trip test appends the type name, the closing
// quote and bracket, a space and the data element.
constexpr const char* kHead = "<fdt:Variant xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" dataType=\"";

// Writes the union member directly, with no conversion. The number has to fit the target type, as
// an out-of-range cast from double to an integer is undefined. A type without a case gets only its
// vt, which is enough where the payload is not looked at.
CFdtVariant make(VARTYPE vt, double number)
{
    CFdtVariant v;
    VARIANT& raw = v.value();
    raw.vt = vt;
    switch (vt) {
    case VT_UI1: raw.bVal = static_cast<BYTE>(number); break;
    case VT_UI4: raw.ulVal = static_cast<ULONG>(number); break;
    case VT_I4: raw.lVal = static_cast<LONG>(number); break;
    case VT_R4: raw.fltVal = static_cast<float>(number); break;
    case VT_R8: raw.dblVal = number; break;
    case VT_DATE: raw.date = number; break;
    default: break;
    }
    return v;
}

CFdtVariant text_value(const char16_t* text)
{
    return CFdtVariant(text);
}

// The empty list has its own branch that makes a real array of zero elements, so the value is
// still a byte array and has to be written as an empty hexString.
CFdtVariant bytes_value(std::initializer_list<BYTE> bytes)
{
    CFdtVariant v;
    if (bytes.size() == 0) {
        v.value().vt = VT_ARRAY | VT_UI1;
        v.value().parray = SafeArrayCreateVector(VT_UI1, 0, 0);
    } else {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // stand in a function that returns one.
        EXPECT_EQ(BytesToByteArrayVariant(bytes.begin(), static_cast<ULONG>(bytes.size()), v.get()), S_OK);
    }
    return v;
}

// A null string comes back as "", so callers that must tell "nothing written" from an empty text
// have to look at hr.
std::string to_xml(const CFdtVariant& v, HRESULT* hr = nullptr)
{
    platform::unique_bstr xml;
    const HRESULT result = v.ToXml(xml.put());
    if (hr)
        *hr = result;
    return xml ? utf8(xml.get()) : std::string();
}

// The written element parsed and read back into a fresh value.
HRESULT from_xml(const std::string& xml, CFdtVariant& out)
{
    auto doc = parse(platform::to_utf16(xml));
    auto element = select(doc.p, u"fdt:Variant");
    // None of the tests expects E_UNEXPECTED, so a test text that does not parse cannot pass for
    // an answer of FromXml.
    if (!element)
        return E_UNEXPECTED;
    return out.FromXml(element.p);
}

}  // namespace

TEST(FdtVariantXml, RoundTripOfEveryDataType)
{
    struct Case {
        const char* what;
        CFdtVariant value;
        const char* dataType;
        const char* element;  // the data element as written
    };
    // The date counts days: 43160 is 2018-03-01, and 0.37855324074 of 86400 seconds is 32707
    // seconds, or 09:05:07. The fractions 0.25 and 1.5 are exact in binary, so their short texts
    // read back to the same value.
    const Case cases[] = {
        {"byte", make(VT_UI1, 200), "byte", "<fdt:NumberData number=\"200\" />"},
        {"unsigned", make(VT_UI4, 4000000000.0), "unsigned", "<fdt:NumberData number=\"4000000000\" />"},
        {"int", make(VT_I4, -42), "int", "<fdt:NumberData number=\"-42\" />"},
        {"float", make(VT_R4, 0.25), "float", "<fdt:NumberData number=\"0.25\" />"},
        {"double", make(VT_R8, 1.5), "double", "<fdt:NumberData number=\"1.5\" />"},
        {"dateAndTime", make(VT_DATE, 43160.37855324074), "dateAndTime",
         "<fdt:TimeData time=\"2018-03-01 09:05:07\" />"},
        {"ascii", text_value(u"Valve \"A\" & <B>"), "ascii",
         "<fdt:StringData string=\"Valve &quot;A&quot; &amp; &lt;B&gt;\" />"},
        {"hexString", bytes_value({0x01, 0xAB, 0xFF}), "hexString", "<fdt:StringData string=\"01ABFF\" />"},
        {"empty hexString", bytes_value({}), "hexString", "<fdt:StringData string=\"\" />"},
    };
    // Written under a comma user locale and read back under a comma system locale too.
    const LCID locales[] = {1033, 1031};
    for (LCID lcid : locales) {
        platform::scoped_default_lcid scope(lcid);
        for (const Case& c : cases) {
            HRESULT hr = E_FAIL;
            const std::string xml = to_xml(c.value, &hr);
            ASSERT_EQ(hr, S_OK) << c.what;
            // Compares the whole text, including the one space between the start tag and the data
            // element.
            EXPECT_EQ(xml, std::string(kHead) + c.dataType + "\"> " + c.element + "</fdt:Variant>") << c.what;
            CFdtVariant back;
            ASSERT_EQ(from_xml(xml, back), S_OK) << c.what << " " << xml;
            // The type is checked on its own, so that a number read back in another VARTYPE is
            // named as such.
            EXPECT_EQ(back.vt(), c.value.vt()) << c.what;
            EXPECT_TRUE(IsVariantEqual(back, c.value)) << c.what << " under " << lcid;
        }
    }
}

TEST(FdtVariantXml, TypesWithoutAForm)
{
    // Filled by hand because make() has no case for VT_BOOL.
    CFdtVariant b;
    b.value().vt = VT_BOOL;
    b.value().boolVal = VARIANT_TRUE;
    const CFdtVariant values[] = {b, make(VT_I2, 1), CFdtVariant()};
    for (const CFdtVariant& v : values) {
        platform::unique_bstr xml;
        // S_FALSE passes SUCCEEDED(), so a caller has to test the string or compare with S_OK
        // before using it.
        EXPECT_EQ(v.ToXml(xml.put()), S_FALSE);
        EXPECT_EQ(xml.get(), nullptr);
    }
    EXPECT_EQ(CFdtVariant().ToXml(nullptr), E_INVALIDARG);
}

TEST(FdtVariantXml, ReadingErrors)
{
    struct Case {
        const char* what;
        const char* xml;
        HRESULT expected;
        bool kept;  // the held value unchanged
    };
    // Unlike kHead this stops before dataType, so a case can leave the attribute out.
    const std::string head = "<fdt:Variant xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"";
    const Case cases[] = {
        {"no dataType", "><fdt:NumberData number=\"1\" /></fdt:Variant>", E_FAIL, true},
        {"capital I", " dataType=\"Int\"><fdt:NumberData number=\"1\" /></fdt:Variant>", S_FALSE, true},
        {"odd hex", " dataType=\"hexString\"><fdt:StringData string=\"ABC\" /></fdt:Variant>", E_INVALIDARG, true},
        {"not hex", " dataType=\"hexString\"><fdt:StringData string=\"XY\" /></fdt:Variant>", E_INVALIDARG, true},
        {"no data element", " dataType=\"int\"></fdt:Variant>", E_FAIL, true},
        {"bad number", " dataType=\"int\"><fdt:NumberData number=\"x\" /></fdt:Variant>", DISP_E_TYPEMISMATCH, false},
        {"comma double", " dataType=\"double\"><fdt:NumberData number=\"2,5\" /></fdt:Variant>", S_OK, false},
    };
    for (const Case& c : cases) {
        CFdtVariant held(ULONG{77});
        EXPECT_EQ(from_xml(head + c.xml, held), c.expected) << c.what;
        // An input refused before any conversion keeps the held 77; a number that fails in
        // conversion clears the value. The comma double falls in neither branch and is read again
        // after the loop.
        if (c.kept) {
            EXPECT_EQ(held.vt(), VT_UI4) << c.what;
        } else if (FAILED(c.expected)) {
            EXPECT_EQ(held.vt(), VT_EMPTY) << c.what;
        }
    }
    CFdtVariant held;
    EXPECT_EQ(held.FromXml(nullptr), E_INVALIDARG);
    // Index 6 is the "comma double" row. A row inserted before it has to move this index.
    ASSERT_EQ(from_xml(head + cases[6].xml, held), S_OK);
    EXPECT_DOUBLE_EQ(held.value().dblVal, 2.5);
}

TEST(FdtDataXml, BareDataElements)
{
    // Under a comma locale a number formatted through the locale would come out as 1,5.
    platform::scoped_default_lcid comma(1031);
    struct Case {
        const char* what;
        CFdtVariant value;
        HRESULT expected;
        const char* xml;
    };
    // Set by hand since make() gives VT_I2 no payload. ToXml has no form for this type, but the
    // bare element does.
    CFdtVariant i2;
    i2.value().vt = VT_I2;
    i2.value().iVal = -7;
    CFdtVariant b;
    b.value().vt = VT_BOOL;
    b.value().boolVal = VARIANT_TRUE;
    // The text already holds an entity, and its ampersand is escaped like any other: a&amp;b"
    // becomes a&amp;amp;b&quot;. The date 43160.0 is midnight and is written without a time.
    const Case cases[] = {
        {"I2", i2, S_OK, "<fdt:NumberData number=\"-7\" />"},
        {"R8 in the point locale", make(VT_R8, 1.5), S_OK, "<fdt:NumberData number=\"1.5\" />"},
        {"date", make(VT_DATE, 43160.0), S_OK, "<fdt:TimeData time=\"2018-03-01\" />"},
        {"text escaped once", text_value(u"a&amp;b\""), S_OK, "<fdt:StringData string=\"a&amp;amp;b&quot;\" />"},
        {"bytes", bytes_value({0x0F}), S_OK, "<fdt:StringData string=\"0F\" />"},
        {"bool", b, S_FALSE, ""},
        {"empty", CFdtVariant(), S_FALSE, ""},
    };
    for (const Case& c : cases) {
        platform::unique_bstr xml;
        EXPECT_EQ(VariantToFdtDataXml(c.value, xml.put()), c.expected) << c.what;
        EXPECT_EQ(xml ? utf8(xml.get()) : std::string(), c.xml) << c.what;
    }
    EXPECT_EQ(VariantToFdtDataXml(make(VT_I4, 1), nullptr), E_INVALIDARG);
}

TEST(FdtDataXml, ItemKindLines)
{
    auto lines_of = [](LONG mask) {
        platform::unique_bstr xml;
        EXPECT_EQ(FormatItemKinds(mask, xml.put()), S_OK);
        return utf8(xml.get());
    };
    auto line = [](const char* kind) { return std::string("<ItemKind itemKind=\"") + kind + "\" />\n"; };
    // 0x5 sets bits 0 and 2 and gives two lines, one for each bit.
    EXPECT_EQ(lines_of(0x5), line("alarm") + line("analogOutput"));
    EXPECT_EQ(lines_of(0), line("others"));
    // 0x4000000 is bit 26, just past the 26 bits of 0x3FFFFFF. With no known bit set the answer is
    // the same as for 0.
    EXPECT_EQ(lines_of(0x4000000), line("others"));
    std::string all;
    for (auto kind : kFdtItemKinds)
        all += line(platform::to_utf8(kind).c_str());
    EXPECT_EQ(lines_of(0x3FFFFFF), all);
    // Unknown high bits add no line when known ones are set.
    EXPECT_EQ(lines_of(static_cast<LONG>(0xFFFFFFFFu)), all);
    EXPECT_EQ(lines_of(0x2000000), line("tune"));
    EXPECT_EQ(lines_of(0x20000), line("hart"));
    EXPECT_EQ(FormatItemKinds(1, nullptr), E_INVALIDARG);
}
