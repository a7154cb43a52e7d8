// Parameter information and attributes: the slots of IkoFdtParameterInfo, the attribute table
// read and written field by field, existence, refused writes, private properties and type
// information (checked by parsing the stored XML), display texts, and the definition reads of the
// handler interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/atlbase.h"
#include "param/handler/koParamHandlerBodies.h"  // the handler of this test's own owner is compiled here
#include "xml/koFdtXmlHandler.h"
#include "param_test_owner.h"
#include "platform/atlcom.h"
#include "test_support.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace {

using platform::unique_variant;
using vkq::test::param_test_owner;
using Handler = CkoFDT_ParameterHandlerImpl<param_test_owner>;
namespace rows = vkq::test::param_rows;

// The fixture's SetUp defines the first two ids on top of the terminal parameters. The id kMissing
// must stay undefined, because the tests expect E_INVALIDARG or a false existence for it.
constexpr ULONG kBitEnum = 2000;
constexpr ULONG kMarkupEnum = 2001;
constexpr ULONG kMissing = 4242;

// The type tag and the union member are set directly, with no conversion, so the method under test
// sees exactly VT_UI4.
unique_variant ui4(ULONG v)
{
    unique_variant x;
    x.vt = VT_UI4;
    x.ulVal = v;
    return x;
}
// The signed twin of ui4. It passes attribute bits as VT_I4 and supplies a negative position,
// which must fail with DISP_E_OVERFLOW.
unique_variant i4(LONG v)
{
    unique_variant x;
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}
// The variant takes over the newly allocated BSTR, so nothing else may free it.
unique_variant str(const char16_t* t)
{
    unique_variant x;
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(t);
    return x;
}
std::u16string text_of(BSTR b) { return std::u16string(platform::bstr_view(b)); }

// Equal type and value; text arrays element by element.
bool same_value(const VARIANT& a, const VARIANT& b)
{
    // The type is compared before the value, so VT_UI4 5 and VT_I4 5 count as different. A field
    // that keeps its number but changes its type is therefore noticed.
    if (a.vt != b.vt)
        return false;
    if (a.vt == VT_EMPTY)
        return true;
    // Only arrays of texts are walked by hand below. Other types are left to IsVariantEqual.
    if (a.vt != (VT_ARRAY | VT_BSTR))
        return IsVariantEqual(a, b);
    ULONG na = 0, nb = 0;
    GetEnumEntryCount(a, &na);
    GetEnumEntryCount(b, &nb);
    // Differing lengths end the comparison here, so the loop below can use one index for both
    // arrays.
    if (na != nb)
        return false;
    // The index starts at 0, so the arrays are taken to have a lower bound of 0.
    for (LONG i = 0; i < static_cast<LONG>(na); ++i) {
        BSTR ta = nullptr;
        BSTR tb = nullptr;
        // SafeArrayGetElement hands out a copy of the BSTR that the caller owns. Both copies are
        // therefore freed before the early return below.
        SafeArrayGetElement(a.parray, &i, &ta);
        SafeArrayGetElement(b.parray, &i, &tb);
        const bool equal = text_of(ta) == text_of(tb);
        SysFreeString(ta);
        SysFreeString(tb);
        if (!equal)
            return false;
    }
    return true;
}

// Googletest builds a new fixture for each test, so each one starts with its own owner and
// parameters, and a write in one test cannot reach another.
struct InfoTest : ::testing::Test {
    vkq::test::param_test_owner_ptr owner = param_test_owner::create();
    // A plain pointer that holds the one reference taken by QueryInterface in SetUp. TearDown
    // gives it back.
    IkoFdtParameterInfo* info = nullptr;

    void SetUp() override
    {
        // Entries have the form value;text and the list ends with an empty string. The values 1, 2
        // and 4 are single bits, so 5 stands for A and C together.
        static const char* const bits[] = {"1;A", "2;B", "4;C", ""};
        // The first text holds characters that need escaping in XML, and the second entry has a
        // value but no text. DisplayStrings relies on both.
        static const char* const markup[] = {"1;a<b & \"c\"", "2;", ""};
        CParamCollection fresh;
        // The terminal parameters go in first, so the two enumerations follow them.
        // CountAndPositions depends on this order, since it expects kMarkupEnum at the last
        // position.
        owner->define_terminal_parameters_into(&fresh);
        owner->AddEnumerationParameter(&fresh, 0, kBitEnum, "", "Bits", 0, VT_UI4, PCK_BIT_ENUMERATION, bits, 0, 0);
        owner->AddEnumerationParameter(&fresh, 0, kMarkupEnum, "", "Markup", 0, VT_UI4, PCK_ENUMERATION, markup, 0,
                                       0);
        owner->SwapParamCollection(fresh);
        ASSERT_EQ(owner->QueryInterface(IID_IkoFdtParameterInfo, reinterpret_cast<void**>(&info)), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, in which case the pointer may still
        // be null.
        if (info)
            info->Release();
    }

    // Reads one attribute and checks the result code. The check is EXPECT and not ASSERT because
    // googletest's fatal assertions can only be used in functions returning void. A caller that
    // expects a failure passes the code as the third argument.
    unique_variant get(ULONG id, ULONG bit, HRESULT expected = S_OK)
    {
        unique_variant out;
        EXPECT_EQ(info->GetParameterAttribute(ui4(id), ui4(bit), out.get()), expected) << std::hex << bit;
        return out;
    }
    // Fetches the record from the owner without going through the attribute interface, so a test
    // can see what a write really stored and not just what a read reports.
    ParInfo record(ULONG id)
    {
        ParInfo r;
        EXPECT_EQ(owner->GetParInfo(id, &r), S_OK);
        return r;
    }
    // Replaces the whole stored text. The ASSERT leaves only this helper when it fails; the
    // calling test goes on.
    void set_private_properties(ULONG id, const char16_t* xml)
    {
        ASSERT_EQ(info->SetParameterAttribute(ui4(id), ui4(PIF_PRIVATE_PROPERTIES), str(xml)), S_OK);
    }
    // The stored private-properties text, parsed.
    CComPtr<IXMLDOMDocument2> stored_private_properties(ULONG id)
    {
        // The text is read through the same attribute that writes it and then parsed, so the
        // checks on it do not depend on spacing or on the order of XML attributes.
        unique_variant xml = get(id, PIF_PRIVATE_PROPERTIES);
        CComPtr<IXMLDOMDocument2> doc;
        VARIANT_BOOL created = VARIANT_FALSE;
        EXPECT_EQ(xml.vt, VT_BSTR);
        EXPECT_EQ(LoadXmlString(xml.bstrVal, &doc, &created), S_OK);
        return doc;
    }
};

// A failed lookup gives a fixed marker text, so a node that could not be read is not mistaken for
// one whose text is empty.
std::u16string node_text(IXMLDOMNode* node, const char16_t* xpath)
{
    platform::unique_bstr path(SysAllocString(xpath));
    platform::unique_bstr text;
    if (FAILED(GetNodeText(text.put(), node, path.get())))
        return u"<none>";
    return text_of(text.get());
}
// Answers -1 when the query itself fails and 0 when it runs but matches nothing.
LONG count_of(IXMLDOMNode* node, const char16_t* xpath)
{
    platform::unique_bstr path(SysAllocString(xpath));
    CComPtr<IXMLDOMNodeList> list;
    LONG n = -1;
    if (SUCCEEDED(node->selectNodes(path.get(), &list)) && list)
        list->get_length(&n);
    return n;
}

// ---------------------------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------------------------

template <typename M>
size_t slot_of(M member)
{
    // In the Itanium C++ ABI a pointer to a member function takes two words. For a virtual
    // function on x86-64 the first word is the byte offset into the virtual table plus 1.
    std::uintptr_t raw[2];
    // The language has no cast from a member pointer to an integer, so the bytes are copied.
    std::memcpy(raw, &member, sizeof raw);
    // With 8-byte pointers, slot 7 is stored as 7 * 8 + 1 = 57, and (57 - 1) / 8 gives 7 again.
    return (raw[0] - 1) / sizeof(void*);
}

// Slot numbers and the interface id are the binary contract with separately built COM callers,
// which call by position in the table. Adding, removing or moving a virtual method ahead of these
// four shifts them and fails here.
TEST(InfoSlots, MethodsInTheirSlots)
{
    using I = IkoFdtParameterInfo;
    EXPECT_EQ(slot_of(&I::GetParameterCountInfo), 7u);
    EXPECT_EQ(slot_of(&I::GetParameterIdAt), 8u);
    EXPECT_EQ(slot_of(&I::GetParameterAttribute), 9u);
    EXPECT_EQ(slot_of(&I::SetParameterAttribute), 10u);
    EXPECT_EQ(IID_IkoFdtParameterInfo, platform::make_guid("CE6184E6-3487-4976-8772-6CA65AEC8AE7"));
}

// ---------------------------------------------------------------------------------------------
// The attribute table
// ---------------------------------------------------------------------------------------------

// Every field bit reads in its form, takes a written value, and changes nothing but its field.
TEST_F(InfoTest, EveryFieldBitReadsAndWritesItsFieldAlone)
{
    // One attribute bit and the variant type that reading it from PARAM_MODULE_STATUS must give.
    struct Row {
        DWORD bit;
        VARTYPE readType;
    };
    // The types fit this one parameter. Its limits, value and default are bytes, hence VT_UI1, and
    // it has no unit, hence VT_EMPTY. Another parameter would need other entries for these fields.
    const Row table[] = {
        {PIF_KIND, VT_UI4},         {PIF_ADDRESS, VT_BSTR},     {PIF_NAME, VT_BSTR},
        {PIF_NAME_RESOURCE, VT_UI4}, {PIF_VARTYPE, VT_UI2},      {PIF_MIN, VT_UI1},
        {PIF_MAX, VT_UI1},          {PIF_VALUE, VT_UI1},        {PIF_DEFAULT, VT_UI1},
        {PIF_PERSISTENT, VT_BOOL},  {PIF_USER_LEVEL, VT_UI4},   {PIF_EXTRA, VT_UI4},
        {PIF_GROUP, VT_BSTR},       {PIF_PUBLISH, VT_UI4},      {PIF_FLAGS, VT_UI4},
        {PIF_DESCRIPTION, VT_BSTR}, {PIF_ENUMERATION, VT_ARRAY | VT_BSTR}, {PIF_CHECK_KIND, VT_UI2},
        {PIF_UNIT, VT_EMPTY},       {PIF_EXPRESSION, VT_BSTR}, {PIF_STR_ID, VT_BSTR},
        {PIF_DEVICE_VALUE, VT_UI1}, {PIF_TYPE_INFO, VT_BSTR},  {PIF_PRIVATE_PROPERTIES, VT_BSTR},
    };
    // An attribute added to kParamAttributes without a row here stops the build, so the table
    // cannot fall behind unnoticed.
    static_assert(std::size(table) == kParamAttributes.size());
    for (const Row& row : table) {
        SCOPED_TRACE(::testing::Message() << "bit 0x" << std::hex << row.bit);
        unique_variant read = get(rows::PARAM_MODULE_STATUS, row.bit);
        EXPECT_EQ(read.vt, row.readType);

        // The variant type can be read but not written: the write must fail with E_FAIL. There is
        // nothing to read back, so the rest of the round is skipped.
        if (row.bit == PIF_VARTYPE) {
            EXPECT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_MODULE_STATUS), ui4(row.bit), ui4(VT_I4)), E_FAIL);
            continue;
        }
        // Taken before the write, this record serves both as the source for restoring the field
        // and as the reference for the comparison at the end.
        const ParInfo before = record(rows::PARAM_MODULE_STATUS);
        const ParamAttribute* attribute = kofdt::FindParamAttribute(row.bit);
        ASSERT_NE(attribute, nullptr);
        // The written value follows the attribute's form. A PAF_VALUE field gets a text although
        // PIF_MIN, for one, held a byte, which shows that such a field takes a variant of another
        // type. The other forms get the number 2.
        unique_variant written = attribute->form == PAF_TEXT    ? str(u"written")
                                 : attribute->form == PAF_VALUE ? str(u"value")
                                                                : ui4(2);
        // The bit goes in as VT_I4 here while the reads pass VT_UI4, so both spellings of an
        // attribute number are covered.
        ASSERT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_MODULE_STATUS), i4(static_cast<LONG>(row.bit)), written),
                  S_OK);
        unique_variant back = get(rows::PARAM_MODULE_STATUS, row.bit);
        // Text and value fields come back as the written BSTR, so PIF_MIN now reads as VT_BSTR and
        // not VT_UI1. PAF_NUMBER is checked as 32 bits, and the remaining forms as 16 bits.
        if (attribute->form == PAF_TEXT || attribute->form == PAF_VALUE) {
            ASSERT_EQ(back.vt, VT_BSTR);
            EXPECT_EQ(text_of(back.bstrVal), text_of(written.bstrVal));
        } else if (attribute->form == PAF_NUMBER) {
            EXPECT_EQ(back.ulVal, 2u);
        } else {
            EXPECT_EQ(back.uiVal, 2u);
        }
        // No other field moved: restore this one and compare every field with the record before.
        ASSERT_EQ(owner->SetParInfoFields(rows::PARAM_MODULE_STATUS, row.bit, before), S_OK);
        // Only the field named by row.bit was copied back from the earlier record. A difference
        // that remains in another field must therefore come from the write under test.
        ParInfo after = record(rows::PARAM_MODULE_STATUS);
        for (const ParamAttribute& other : kParamAttributes) {
            unique_variant a;
            unique_variant b;
            kofdt::ReadParamAttribute(before, other.bit, a.get());
            kofdt::ReadParamAttribute(after, other.bit, b.get());
            EXPECT_TRUE(same_value(a, b)) << std::hex << other.bit;
        }
    }
}

// The stored field is 32 bits wide, but a VT_BOOL carries only 16.
TEST_F(InfoTest, PersistentReadsTheLowWordAndWritesItSignExtended)
{
    unique_variant read = get(rows::PARAM_TAG, PIF_PERSISTENT);
    ASSERT_EQ(read.vt, VT_BOOL);
    // The stored 1 comes through as it is and is not turned into VARIANT_TRUE, which is -1. Code
    // that compares the result with VARIANT_TRUE would take this parameter for not persistent.
    EXPECT_EQ(read.boolVal, 1);
    unique_variant yes;
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    ASSERT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), i4(PIF_PERSISTENT), yes), S_OK);
    // VARIANT_TRUE is 0xFFFF as a 16-bit word. Sign extension fills the upper half, giving
    // 0xFFFFFFFF; zero extension would give 0x0000FFFF.
    EXPECT_EQ(static_cast<uint32_t>(record(rows::PARAM_TAG).persistent), 0xFFFFFFFFu);
    EXPECT_EQ(get(rows::PARAM_TAG, PIF_PERSISTENT).boolVal, VARIANT_TRUE);
}

TEST_F(InfoTest, FlagsAreReplacedWhole)
{
    // Tag starts with flags 0x71. Merging the new bits into the old ones would give 0x175, so
    // reading 0x104 proves that the old bits are gone.
    ASSERT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), i4(PIF_FLAGS), ui4(0x104)), S_OK);
    EXPECT_EQ(record(rows::PARAM_TAG).flags, 0x104u);
    EXPECT_EQ(text_of(record(rows::PARAM_TAG).name), u"Tag");
}

// PIF_EXISTS is the one attribute in this test that can be asked about an undefined id: the call
// succeeds and the answer is VARIANT_FALSE, where reading PIF_NAME of the same id fails.
TEST_F(InfoTest, ExistenceAndBitsOutsideTheTable)
{
    unique_variant yes = get(rows::PARAM_TAG, PIF_EXISTS);
    EXPECT_EQ(yes.vt, VT_BOOL);
    EXPECT_EQ(yes.boolVal, VARIANT_TRUE);
    unique_variant no = get(kMissing, PIF_EXISTS);
    EXPECT_EQ(no.vt, VT_BOOL);
    EXPECT_EQ(no.boolVal, VARIANT_FALSE);
    // As VT_I4 the bit is negative and does not convert.
    unique_variant out;
    EXPECT_EQ(info->GetParameterAttribute(ui4(rows::PARAM_TAG), i4(static_cast<LONG>(PIF_EXISTS)), out.get()),
              DISP_E_OVERFLOW);
    // Writing PIF_EXISTS answers S_OK even for an undefined id, so the result code says nothing
    // about the parameter.
    EXPECT_EQ(info->SetParameterAttribute(ui4(kMissing), ui4(PIF_EXISTS), ui4(1)), S_OK);

    // 0x3 combines two bits, and one call addresses one field only. 0 names no field, and the
    // other two are single bits without an entry in the table. Reading and writing are refused
    // alike.
    for (DWORD bit : {0x3u, 0x1000000u, 0x40000000u, 0u}) {
        get(rows::PARAM_TAG, bit, E_FAIL);
        EXPECT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), ui4(bit), ui4(1)), E_FAIL) << bit;
    }
    // An id that is not defined: the record access's E_INVALIDARG, the out value left alone.
    unique_variant untouched = ui4(77);
    EXPECT_EQ(info->GetParameterAttribute(ui4(kMissing), ui4(PIF_NAME), untouched.get()), E_INVALIDARG);
    EXPECT_EQ(untouched.ulVal, 77u);
    EXPECT_EQ(info->SetParameterAttribute(ui4(kMissing), ui4(PIF_NAME), str(u"x")), E_INVALIDARG);
    EXPECT_EQ(info->GetParameterAttribute(ui4(rows::PARAM_TAG), ui4(PIF_NAME), nullptr), E_INVALIDARG);
    // The id converts like every id.
    EXPECT_EQ(info->GetParameterAttribute(str(u"one"), ui4(PIF_NAME), out.get()), DISP_E_TYPEMISMATCH);
}

// A text field takes only a text: another value's data word is no text pointer. A number field
// takes no value whose data word is a pointer.
TEST_F(InfoTest, WritesOfTheWrongKindAreRefused)
{
    for (DWORD bit : {PIF_NAME, PIF_GROUP, PIF_DESCRIPTION, PIF_STR_ID}) {
        EXPECT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), ui4(bit), ui4(0x1234)), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), ui4(bit), i4(1)), DISP_E_TYPEMISMATCH);
    }
    // The name is unchanged after the refused writes, so the type is checked before the old text
    // is touched.
    EXPECT_EQ(text_of(record(rows::PARAM_TAG).name), u"Tag");
    // The text 7 could be converted to a number but is still refused. Ids and positions do convert
    // from a text; the written value of a number field does not.
    for (DWORD bit : {PIF_KIND, PIF_FLAGS, PIF_CHECK_KIND, PIF_PERSISTENT, PIF_USER_LEVEL})
        EXPECT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), ui4(bit), str(u"7")), DISP_E_TYPEMISMATCH)
            << bit;
    EXPECT_EQ(record(rows::PARAM_TAG).flags, 0x71u);
    // A null text is a text: the name becomes empty.
    unique_variant nullText;
    // A null BSTR is COM's other way to write an empty text, so the type VT_BSTR decides here and
    // not the pointer. SysStringLen answers 0 for null as well.
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    EXPECT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), ui4(PIF_NAME), nullText), S_OK);
    EXPECT_EQ(SysStringLen(record(rows::PARAM_TAG).name), 0u);
}

// ---------------------------------------------------------------------------------------------
// Private properties
// ---------------------------------------------------------------------------------------------

TEST_F(InfoTest, PrivatePropertyCreatedOnAnEmptyTextAndReadBack)
{
    // With the text emptied there is no root element, so the first write has to create
    // PrivateProperties as well as the Property inside it.
    set_private_properties(rows::PARAM_TAG, u"");
    platform::unique_bstr name(SysAllocString(u"Limit"));
    // 4000000000 does not fit a signed 32-bit number, whose largest value is 2147483647. A detour
    // through LONG would turn it negative in the stored text or on the way back.
    ASSERT_EQ(owner->SetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), ui4(4000000000u)), S_OK);

    auto doc = stored_private_properties(rows::PARAM_TAG);
    ASSERT_TRUE(doc);
    EXPECT_EQ(count_of(doc.p, u"PrivateProperties/Property"), 1);
    EXPECT_EQ(node_text(doc.p, u"PrivateProperties/Property/@name"), u"Limit");
    EXPECT_EQ(node_text(doc.p, u"PrivateProperties/Property/@value"), u"4000000000");
    EXPECT_EQ(node_text(doc.p, u"PrivateProperties/Property/@type"), u"VT_UI4");

    unique_variant back;
    ASSERT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), back.get()), S_OK);
    EXPECT_EQ(back.vt, VT_UI4);
    EXPECT_EQ(back.ulVal, 4000000000u);
    // The same through the attribute interface: a text attribute names a private property.
    unique_variant viaAttribute;
    ASSERT_EQ(info->GetParameterAttribute(ui4(rows::PARAM_TAG), str(u"Limit"), viaAttribute.get()), S_OK);
    EXPECT_EQ(viaAttribute.ulVal, 4000000000u);
    ASSERT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), str(u"Limit"), ui4(5)), S_OK);
    // The value 5 was written through the attribute interface and is read through the owner, so
    // both routes work on the same stored text.
    ASSERT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), back.put()), S_OK);
    EXPECT_EQ(back.ulVal, 5u);
}

// The type recorded by the first write, VT_UI4, binds later writes of the same name.
TEST_F(InfoTest, PrivatePropertyOfAnotherTypeIsRefusedAndNothingChanges)
{
    set_private_properties(rows::PARAM_TAG, u"");
    platform::unique_bstr name(SysAllocString(u"Limit"));
    ASSERT_EQ(owner->SetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), ui4(1)), S_OK);
    unique_variant before = get(rows::PARAM_TAG, PIF_PRIVATE_PROPERTIES);
    // S_FALSE is a success code, so a caller that tests with SUCCEEDED alone does not notice the
    // refused write.
    EXPECT_EQ(owner->SetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), str(u"text")), S_FALSE);
    unique_variant after = get(rows::PARAM_TAG, PIF_PRIVATE_PROPERTIES);
    // The raw texts are compared without parsing, so even a rewrite that only changed the layout
    // would show.
    EXPECT_EQ(text_of(before.bstrVal), text_of(after.bstrVal));
}

TEST_F(InfoTest, PrivatePropertyTypesMatchInEitherOrder)
{
    // The stored type names are in the opposite order to the usual VT_ARRAY | VT_BSTR. The other
    // three properties lack a type, lack a value, or hold a child element.
    set_private_properties(rows::PARAM_TAG,
                           u"<PrivateProperties><Property name=\"List\" value=\"old\" type=\"VT_BSTR|VT_ARRAY\"/>"
                           u"<Property name=\"Plain\" value=\"p\"/><Property name=\"Typeless\" type=\"VT_I4\"/>"
                           u"<Property name=\"Nested\"><Inner a=\"1\"/></Property></PrivateProperties>");
    unique_variant list;
    list.vt = VT_ARRAY | VT_BSTR;
    list.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    platform::unique_bstr name(SysAllocString(u"List"));
    EXPECT_EQ(owner->SetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), list), S_OK);
    auto doc = stored_private_properties(rows::PARAM_TAG);
    // Only the change away from the old value is checked, so the text form of an array is left
    // open here. The type keeps the spelling it was stored with.
    EXPECT_NE(node_text(doc.p, u"PrivateProperties/Property[@name=\"List\"]/@value"), u"old");
    EXPECT_EQ(node_text(doc.p, u"PrivateProperties/Property[@name=\"List\"]/@type"), u"VT_BSTR|VT_ARRAY");

    unique_variant out;
    name.reset(SysAllocString(u"Plain"));
    // A property without a type attribute is read as a text.
    ASSERT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), out.get()), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(text_of(out.bstrVal), u"p");
    // A type without a value leaves the out value alone.
    name.reset(SysAllocString(u"Typeless"));
    out.reset(ui4(9));
    EXPECT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), out.get()), S_OK);
    EXPECT_EQ(out.ulVal, 9u);
    // An element with children answers its XML.
    name.reset(SysAllocString(u"Nested"));
    ASSERT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), out.put()), S_OK);
    ASSERT_EQ(out.vt, VT_BSTR);
    CComPtr<IXMLDOMDocument2> nested;
    VARIANT_BOOL created = VARIANT_FALSE;
    ASSERT_EQ(LoadXmlString(out.bstrVal, &nested, &created), S_OK);
    // The returned XML starts at the Property element itself, so the path begins there and not at
    // PrivateProperties.
    EXPECT_EQ(node_text(nested.p, u"Property/Inner/@a"), u"1");
}

// The result codes separate the causes. A property that is not found gives S_FALSE, private
// properties that are no text give E_NOTIMPL, a null result pointer gives E_POINTER and an
// undefined id gives E_INVALIDARG.
TEST_F(InfoTest, PrivatePropertyMissesAndNonTexts)
{
    platform::unique_bstr name(SysAllocString(u"Nothing"));
    unique_variant out;
    // ModuleStatus has an empty PrivateProperties element.
    EXPECT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_MODULE_STATUS), name.get(), out.get()), S_FALSE);
    // Private properties that are no text.
    ASSERT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), ui4(PIF_PRIVATE_PROPERTIES), ui4(3)), S_OK);
    EXPECT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), out.get()), E_NOTIMPL);
    EXPECT_EQ(owner->SetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), ui4(1)), E_NOTIMPL);
    EXPECT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), nullptr), E_POINTER);
    EXPECT_EQ(owner->GetPrivateProperty(ui4(kMissing), name.get(), out.get()), E_INVALIDARG);
    // A text that does not parse is not found, and is not replaced.
    set_private_properties(rows::PARAM_TAG, u"<PrivateProperties>");
    EXPECT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), out.get()), S_FALSE);
    EXPECT_EQ(owner->SetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), ui4(1)), S_FALSE);
    // The broken text is still there after the refused write, so whatever it held is not lost to a
    // new, empty document.
    EXPECT_EQ(text_of(get(rows::PARAM_TAG, PIF_PRIVATE_PROPERTIES).bstrVal), u"<PrivateProperties>");
    // Another root element: S_FALSE.
    set_private_properties(rows::PARAM_TAG, u"<Other/>");
    EXPECT_EQ(owner->SetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), ui4(1)), S_FALSE);
}

// Names are compared in code: a name that reads as XPath selects nothing else, and a name with
// quote characters is an ordinary name.
TEST_F(InfoTest, PrivatePropertyNamesAreNeverXPath)
{
    set_private_properties(rows::PARAM_TAG,
                           u"<PrivateProperties><Property name=\"secret\" value=\"s\"/></PrivateProperties>");
    unique_variant out;
    // Placed between quotes in a query, the first probe would read as name x or name secret, and
    // the second would close the condition and add another path. The third is a wildcard. The last
    // differs by a trailing space only, so the comparison must be exact.
    for (const char16_t* probe : {u"x\" or @name=\"secret", u"x\"] | //Property[@name=\"secret", u"*", u"secret "}) {
        platform::unique_bstr name(SysAllocString(probe));
        EXPECT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_TAG), name.get(), out.put()), S_FALSE)
            << platform::to_utf8(probe);
    }
    // An XPath 1.0 literal cannot hold both kinds of quote, so a lookup that built a query could
    // not express this name. The ampersand and the angle brackets in the value also need escaping
    // in the stored XML.
    platform::unique_bstr quoted(SysAllocString(u"say \"hi\" & 'bye'"));
    ASSERT_EQ(owner->SetPrivateProperty(ui4(rows::PARAM_TAG), quoted.get(), str(u"<v>")), S_OK);
    ASSERT_EQ(owner->GetPrivateProperty(ui4(rows::PARAM_TAG), quoted.get(), out.put()), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(text_of(out.bstrVal), u"<v>");
    auto doc = stored_private_properties(rows::PARAM_TAG);
    // The document still parses and holds two properties, so the new one was added beside the
    // existing one and did not replace it.
    EXPECT_EQ(count_of(doc.p, u"PrivateProperties/Property"), 2);
}

// ---------------------------------------------------------------------------------------------
// Type information
// ---------------------------------------------------------------------------------------------

TEST_F(InfoTest, SimpleTypeAttributes)
{
    // Each call replaces the whole type information of Tag, so the steps below do not build on one
    // another.
    const auto set_type_info = [&](const char16_t* xml) {
        ASSERT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), ui4(PIF_TYPE_INFO), str(xml)), S_OK);
    };
    platform::unique_bstr type(SysAllocString(u"type"));
    platform::unique_bstr text;
    EXPECT_EQ(owner->GetSimpleTypeAttribute(ui4(rows::PARAM_TAG), type.get(), text.put()), E_FAIL);  // empty
    ASSERT_EQ(info->SetParameterAttribute(ui4(rows::PARAM_TAG), ui4(PIF_TYPE_INFO), ui4(1)), S_OK);
    EXPECT_EQ(owner->GetSimpleTypeAttribute(ui4(rows::PARAM_TAG), type.get(), text.put()), E_FAIL);  // no text
    set_type_info(u"<a/> ");  // 5 characters: not parsed
    EXPECT_EQ(owner->GetSimpleTypeAttribute(ui4(rows::PARAM_TAG), type.get(), text.put()), E_FAIL);
    // The attribute is looked up on the Simple element under TypeInformation. A missing attribute
    // gives E_FAIL, the same code as type information that is absent or unreadable, so a caller
    // cannot tell these cases apart.
    set_type_info(u"<TypeInformation><Simple type=\"int\" length=\"4\"/></TypeInformation>");
    ASSERT_EQ(owner->GetSimpleTypeAttribute(ui4(rows::PARAM_TAG), type.get(), text.put()), S_OK);
    EXPECT_EQ(text_of(text.get()), u"int");
    platform::unique_bstr missing(SysAllocString(u"scale"));
    EXPECT_EQ(owner->GetSimpleTypeAttribute(ui4(rows::PARAM_TAG), missing.get(), text.put()), E_FAIL);
    // Read as XPath, this name would match the attributes just written. It must be taken as a
    // plain name, which no attribute has.
    platform::unique_bstr probe(SysAllocString(u"type or @length"));
    EXPECT_EQ(owner->GetSimpleTypeAttribute(ui4(rows::PARAM_TAG), probe.get(), text.put()), E_FAIL);
    // Complex carries the same type attribute, but only Simple is read.
    set_type_info(u"<TypeInformation><Complex type=\"int\"/></TypeInformation>");
    EXPECT_EQ(owner->GetSimpleTypeAttribute(ui4(rows::PARAM_TAG), type.get(), text.put()), E_FAIL);
    EXPECT_EQ(owner->GetSimpleTypeAttribute(ui4(rows::PARAM_TAG), type.get(), nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Display texts
// ---------------------------------------------------------------------------------------------

TEST_F(InfoTest, DisplayStrings)
{
    struct Row {
        ULONG id;
        ULONG value;
        const char16_t* expected;
    };
    // For the bit enumeration, 5 is 1 + 4 and gives the texts of both bits joined by a bar, while
    // 0 sets no bit and gives a single space. A plain enumeration falls back to the decimal number
    // when the value has no entry or the entry has no text.
    const Row table[] = {
        {rows::PARAM_MODULE_STATUS, 2, u"Short circuit"},
        {rows::PARAM_MODULE_STATUS, 9, u"9"},             // no entry: the value's decimal text
        {kBitEnum, 5, u"A | C"},
        {kBitEnum, 0, u" "},
        {kBitEnum, 2, u"B"},
        {kMarkupEnum, 1, u"a&lt;b &amp; &quot;c&quot;"},  // escaped for an attribute
        {kMarkupEnum, 2, u"2"},                           // an empty entry text
        {rows::PARAM_TERMINAL_IP, 77, u"77"},             // a range parameter
    };
    for (const Row& row : table) {
        platform::unique_bstr text;
        ASSERT_EQ(owner->GetDisplayString(ui4(row.id), ui4(row.value), text.put()), S_OK) << row.id;
        EXPECT_EQ(text_of(text.get()), row.expected) << row.id << " " << row.value;
    }
    platform::unique_bstr text;
    // A string parameter shows the value itself, escaped in the same way as an entry text.
    EXPECT_EQ(owner->GetDisplayString(ui4(rows::PARAM_TAG), str(u"a<b"), text.put()), S_OK);
    EXPECT_EQ(text_of(text.get()), u"a&lt;b");
    EXPECT_EQ(owner->GetDisplayString(ui4(rows::PARAM_TAG), ui4(1), nullptr), E_INVALIDARG);
    EXPECT_EQ(owner->GetDisplayString(ui4(kMissing), ui4(1), text.put()), E_INVALIDARG);
    // The value has to be a number before its bits can be looked up, and this text does not
    // convert.
    EXPECT_EQ(owner->GetDisplayString(ui4(kBitEnum), str(u"many"), text.put()), DISP_E_TYPEMISMATCH);
}

// ---------------------------------------------------------------------------------------------
// Positions and the definition reads of the handler interface
// ---------------------------------------------------------------------------------------------

TEST_F(InfoTest, CountAndPositions)
{
    unique_variant count;
    ASSERT_EQ(info->GetParameterCountInfo(count.get()), S_OK);
    EXPECT_EQ(count.vt, VT_UI4);
    // The count includes the two enumerations from SetUp, so 15 come from the terminal parameters.
    // Adding a parameter there changes this number and the last position used below.
    EXPECT_EQ(count.ulVal, 17u);
    unique_variant id;
    ASSERT_EQ(info->GetParameterIdAt(ui4(0), id.get()), S_OK);
    EXPECT_EQ(id.ulVal, rows::PARAM_TAG);
    // Positions count from 0 and may be given as a text that reads as a number. With 17
    // parameters, 16 is the last position and 17 the first one refused.
    ASSERT_EQ(info->GetParameterIdAt(str(u"16"), id.get()), S_OK);
    EXPECT_EQ(id.ulVal, kMarkupEnum);
    EXPECT_EQ(info->GetParameterIdAt(ui4(17), id.get()), E_INVALIDARG);
    EXPECT_EQ(info->GetParameterIdAt(str(u"x"), id.get()), DISP_E_TYPEMISMATCH);
    // A negative position fails in the conversion to an unsigned number, before it is compared
    // with the count. Hence the code differs from the one for 17.
    EXPECT_EQ(info->GetParameterIdAt(i4(-1), id.get()), DISP_E_OVERFLOW);
    EXPECT_EQ(info->GetParameterCountInfo(nullptr), E_POINTER);
}

TEST_F(InfoTest, DefinitionReads)
{
    // The calls go through the interface pointer, so the methods are reached as a client of the
    // handler interface would reach them.
    IkoFdtParameterHandler4* handler = owner.get();
    unique_variant value, minValue, maxValue, defaultValue, flags;
    platform::unique_bstr name;
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(handler->GetParameterInfo(ui4(rows::PARAM_SELECTED_DEVICE_ADDRESS), value.get(), name.put(), &vt,
                                        minValue.get(), maxValue.get(), defaultValue.get(), flags.get()),
              S_OK);
    EXPECT_EQ(text_of(name.get()), u"selected device");
    EXPECT_EQ(vt, VT_UI1);
    EXPECT_EQ(maxValue.vt, VT_UI1);
    EXPECT_EQ(maxValue.bVal, 255);
    EXPECT_EQ(flags.vt, VT_UI4);
    EXPECT_EQ(flags.ulVal, 0x10u);
    // Every output is optional.
    EXPECT_EQ(handler->GetParameterInfo(ui4(rows::PARAM_TAG), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr),
              S_OK);
    EXPECT_EQ(handler->GetParameterInfo(ui4(kMissing), value.put(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                        flags.put()),
              E_INVALIDARG);
    EXPECT_EQ(flags.vt, VT_EMPTY);

    unique_variant kind;
    ASSERT_EQ(handler->GetParameterKind(ui4(rows::PARAM_TAG), kind.get()), S_OK);
    EXPECT_EQ(kind.vt, VT_UI4);
    EXPECT_EQ(kind.ulVal, PK_DTM);
    EXPECT_EQ(handler->GetParameterKind(ui4(rows::PARAM_TAG), nullptr), E_POINTER);

    unique_variant address;
    // A null result pointer gives E_INVALIDARG here but E_POINTER from GetParameterKind above.
    // Callers may depend on either code, so the two should not be unified casually.
    EXPECT_EQ(handler->GetParameterAddress(ui4(rows::PARAM_TAG), nullptr), E_INVALIDARG);
    ASSERT_EQ(handler->SetParameterAddress(ui4(rows::PARAM_TAG), str(u"0x10")), S_OK);
    ASSERT_EQ(handler->GetParameterAddress(ui4(rows::PARAM_TAG), address.get()), S_OK);
    EXPECT_EQ(text_of(address.bstrVal), u"0x10");
    // PARAM_ID_NONE is refused like an undefined id.
    EXPECT_EQ(handler->SetParameterAddress(ui4(PARAM_ID_NONE), str(u"0")), E_INVALIDARG);
    EXPECT_EQ(handler->SetParameterAddress(ui4(kMissing), str(u"0")), E_INVALIDARG);
    EXPECT_EQ(handler->GetParameterAddress(ui4(kMissing), address.put()), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// An owner with an XML document handler parses the private properties with it
// ---------------------------------------------------------------------------------------------

class CXmlOwner : public CComObjectRootEx<CComMultiThreadModel>,
                  public CkoFDT_ParameterHandlerImpl<CXmlOwner>,
                  public CkoFDTXMLHandlerImpl<CXmlOwner> {
public:
    using interfaces = platform::interface_table<CXmlOwner, platform::entry<IkoFdtParameterHandler4>,
                                                 platform::entry<IkoFdtParameterInfo>>;
    // ATL calls this while CreateInstance is running, so the one parameter, with id 1, is in place
    // before the test first sees the object. A failure returned here would make CreateInstance
    // fail.
    HRESULT FinalConstruct()
    {
        CParamCollection fresh;
        AddStringParameter(&fresh, 0, 1, -1, "Tag", 0, VT_BSTR, "", "", "", "T", TRUE, PF_DEFAULT_FLAGS, 1, 0,
                           nullptr, 0, nullptr, PCK_RANGE, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, 0, nullptr,
                           "<PrivateProperties><Property name=\"a\" value=\"1\" type=\"VT_I4\"/></PrivateProperties>");
        SwapParamCollection(fresh);
        return S_OK;
    }
    static const char* const* GetXmlSchemaTable() { return kDtmXmlSchemaTable; }
    // Keeps the reported texts so that the test can tell whether a parse error reached the owner.
    void ReportXmlError(const char* text) { m_reports.emplace_back(text); }
    std::vector<std::string> m_reports;
};

TEST(InfoWithXmlHandler, PrivatePropertiesGoThroughTheOwnersDocumentLoader)
{
    CComObject<CXmlOwner>* raw = nullptr;
    // CreateInstance returns an object without a reference. The CComPtr on the next line takes the
    // first one and from then on controls the object's lifetime.
    ASSERT_EQ(CComObject<CXmlOwner>::CreateInstance(&raw), S_OK);
    CComPtr<CComObject<CXmlOwner>> owner(raw);
    platform::unique_bstr name(SysAllocString(u"a"));
    unique_variant out;
    // Before the schema cache exists the owner's loader refuses: not found.
    EXPECT_EQ(owner->GetPrivateProperty(ui4(1), name.get(), out.get()), S_FALSE);
    // The schemas come from the fixture folder, so this test needs the fixture files at run time.
    CComBSTR folder(platform::to_utf16(vkq::test::fixture_path("schemas")).c_str());
    ASSERT_EQ(owner->InitializeSchemaCache(folder.m_str), S_OK);
    // Clears what was reported so far, so the check at the end counts only reports made after the
    // schema cache was set up.
    owner->m_reports.clear();
    ASSERT_EQ(owner->GetPrivateProperty(ui4(1), name.get(), out.get()), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 1);
    // A text that does not parse is reported through the owner and not found.
    IkoFdtParameterInfo* info = owner;
    ASSERT_EQ(info->SetParameterAttribute(ui4(1), ui4(PIF_PRIVATE_PROPERTIES), str(u"<PrivateProperties>")), S_OK);
    EXPECT_EQ(owner->GetPrivateProperty(ui4(1), name.get(), out.put()), S_FALSE);
    EXPECT_FALSE(owner->m_reports.empty());
}

}  // namespace
