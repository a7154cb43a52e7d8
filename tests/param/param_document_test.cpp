// The device DTM's parameter document: the skeleton byte for byte, the states that allow it, the
// tag, the states' names, the variables grouped by their group paths (parsed and selected), their
// access and value forms, and records that cannot be written leaving nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/koFdtDomHelpers.h"
#include "param_test_owner.h"
#include "platform/holder.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using platform::unique_bstr;
using vkq::test::param_test_owner;

std::u16string text_of(BSTR b) { return std::u16string(platform::bstr_view(b)); }
std::string utf8(BSTR b) { return platform::to_utf8(platform::bstr_view(b)); }

// This fragment goes into the skeleton verbatim and is no document by itself: its fdt prefix is
// bound by the xmlns:fdt on the skeleton's FDT root.
constexpr const char16_t* kDeviceType = u"<fdt:DtmDeviceType fdt:name=\"VKQ\"/>";

// Our own published parameters (the terminal's are not published): ids, group paths and
// representations chosen to show the document's rules.
namespace ids {
constexpr ULONG tag = 1;
constexpr ULONG lowLimit = 100;    // Device.Limits, display text
constexpr ULONG highLimit = 101;   // Device/Limits, fdt:Variant
constexpr ULONG mode = 102;        // Device, display text
constexpr ULONG unchecked = 103;   // PF_UNCHECKED
constexpr ULONG notReadable = 104; // without PF_DEVICE_READ
constexpr ULONG deviceRead = 105;  // kind 1, read but not write
constexpr ULONG readOnly = 106;    // kind 0 without PF_EDITABLE
constexpr ULONG badForm = 107;     // representation 3
constexpr ULONG noVariant = 108;   // VT_BOOL as fdt:Variant: no such form
constexpr ULONG doubled = 109;     // A..B
constexpr ULONG hidden = 110;      // representation 0
}  // namespace ids

// gtest builds a new fixture for each test, so a state, tag or parameter set changed in one test
// does not reach the next.
struct DocumentTest : ::testing::Test {
    vkq::test::param_test_owner_ptr owner = param_test_owner::create();

    // State 8 is the lowest one that yields a document, so a test that sets no state of its own
    // gets S_OK rather than S_FALSE.
    void SetUp() override
    {
        ASSERT_EQ(owner->init_schemas(vkq::test::fixture_path("schemas")), S_OK);
        owner->set_device_type_xml(kDeviceType);
        owner->state = 8;
    }

    // The tag alone.
    void define_tag_only(const char* tag = "Valve 7")
    {
        CParamCollection c;
        owner->AddStringParameter(&c, 0, ids::tag, -1, "Tag", 0, VT_BSTR, "", "", "", tag, 1, 0x71, 2);
        owner->SwapParamCollection(c);
        owner->clear_records();  // the definition's reports of the missing address
    }

    // One record per rule, so a wrong document points at the rule that failed. Unlike
    // define_tag_only this keeps the trace records of the definition, so a test that uses it
    // cannot expect an empty trace list.
    void define_published()
    {
        CParamCollection c;
        // The lambda fixes the arguments that are the same for all rows, so a row shows what its
        // test depends on. The device kind gets address 5, the others -1. The last argument,
        // strId, becomes the variable's name attribute, while name becomes its descriptor.
        auto num = [&](ULONG kind, ULONG id, const char* name, VARTYPE vt, double value, ULONG flags,
                       const char* group, ULONG publish, const char* strId) {
            owner->AddNumericParameter(&c, kind, id, kind == PK_DEVICE ? 5 : -1, name, 0, vt, 0, 1000, 0, value, 1,
                                       flags, 1, 0, group, publish, nullptr, PCK_RANGE, nullptr, 0, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, strId);
        };
        owner->AddStringParameter(&c, 0, ids::tag, -1, "Tag", 0, VT_BSTR, "", "", "", "Valve 7", 1, 0x71, 2);
        num(0, ids::lowLimit, "Low limit", VT_I4, 10, 0x71, "Device.Limits", 1, "LowLimit");
        num(0, ids::highLimit, "High limit", VT_R8, 12.5, 0x71, "Device/Limits", 2, "HighLimit");
        // The empty name is deliberate: the variable must then carry no descriptor attribute at
        // all, not an empty one.
        num(0, ids::mode, "", VT_UI1, 3, 0x71, "Device", 1, "Mode");
        num(0, ids::unchecked, "Unchecked", VT_I4, 1, 0x71 | PF_UNCHECKED, nullptr, 1, "Unchecked");
        // PF_DEVICE_WRITE without PF_DEVICE_READ: being writable is not enough to be listed.
        num(0, ids::notReadable, "Not readable", VT_I4, 1, PF_EDITABLE | PF_DEVICE_WRITE, nullptr, 2, "NotReadable");
        // PF_EDITABLE is set but PF_DEVICE_WRITE is not. The two disagree about writing, so the
        // writeAccess of this variable shows which of them counts for a device parameter.
        num(PK_DEVICE, ids::deviceRead, "Device read", VT_I4, 4, PF_EDITABLE | PF_DEVICE_READ, nullptr, 1,
            "DeviceRead");
        num(0, ids::readOnly, "Read only", VT_UI4, 6, PF_DEVICE_READ, nullptr, 2, "ReadOnly");
        num(0, ids::badForm, "Bad form", VT_I4, 1, 0x71, "Bad", 3, "BadForm");
        // Two group levels that no other record uses, so when the value is refused both Broken and
        // Inner have to be gone again.
        num(0, ids::noVariant, "No variant", VT_BOOL, 1, 0x71, "Broken.Inner", 2, "NoVariant");
        num(0, ids::doubled, "Doubled", VT_I4, 9, 0x71, "A..B", 1, "Doubled");
        num(0, ids::hidden, "Hidden", VT_I4, 1, 0x71, "Hidden", 0, "Hidden");
        owner->SwapParamCollection(c);
    }

    // The document as text, S_OK expected.
    std::u16string document()
    {
        // gtest's ASSERT macros need a void function, so a failure here is recorded and the
        // calling test goes on with whatever text it gets.
        unique_bstr result;
        EXPECT_EQ(owner->GetParametersDocument(result.put()), S_OK);
        return text_of(result.get());
    }

    // For the same reason a text that does not load is recorded here without stopping the test.
    // Callers therefore assert the returned pointer before they query it.
    CComPtr<IXMLDOMDocument2> parsed(const std::u16string& text)
    {
        CComPtr<IXMLDOMDocument2> doc;
        unique_bstr xml = platform::make_bstr(text);
        EXPECT_TRUE(TryLoadXmlString(xml.get(), &doc));
        return doc;
    }
    // A failed query gives -1, not 0, so a check that expects no nodes cannot pass because the
    // XPath was refused.
    static LONG count(IXMLDOMNode* root, const std::u16string& xpath)
    {
        unique_bstr query = platform::make_bstr(xpath);
        CComPtr<IXMLDOMNodeList> list;
        if (FAILED(root->selectNodes(query.get(), &list)) || !list)
            return -1;
        LONG n = 0;
        list->get_length(&n);
        return n;
    }
    // The name attributes of the selected nodes, in document order.
    static std::vector<std::string> names(IXMLDOMNode* root, const std::u16string& xpath)
    {
        std::vector<std::string> out;
        unique_bstr query = platform::make_bstr(xpath);
        CComPtr<IXMLDOMNodeList> list;
        if (FAILED(root->selectNodes(query.get(), &list)) || !list)
            return out;
        LONG n = 0;
        list->get_length(&n);
        for (LONG i = 0; i < n; ++i) {
            CComPtr<IXMLDOMNode> node;
            list->get_item(i, &node);
            out.push_back(text_at(node, u"@name"));
        }
        return out;
    }
    static std::string text_at(IXMLDOMNode* root, const std::u16string& xpath)
    {
        unique_bstr query = platform::make_bstr(xpath);
        unique_bstr text;
        if (FAILED(GetNodeText(text.put(), root, query.get())))
            return "<none>";
        return utf8(text.get());
    }
};

// The path starts at the document node. ExportedVariables holds one top group of the same name,
// and tests append group and variable steps to this constant to look below it.
constexpr const char16_t* kTop = u"FDT/DtmDevice/ExportedVariables/fdt:DtmVariables[@name=\"ExportedVariables\"]";

// ---------------------------------------------------------------------------------------------
// Skeleton, states, tag
// ---------------------------------------------------------------------------------------------
TEST_F(DocumentTest, SkeletonByteExactWithoutExportedVariables)
{
    // No parameter is published as a variable here, so the result is the skeleton text itself and
    // can be compared whole, tabs included.
    define_tag_only();
    // An empty part of the skeleton shows as one space: between the DtmDevice tags, the space
    // after the first tab is where the channel references would stand. Compare
    // StatesTagAndChannelPartInTheSkeleton, where they fill that place.
    EXPECT_EQ(document(), u"<?xml version=\"1.0\"?> <FDT xmlns\t\t\t\t=\"x-schema:DTMParameterSchema.xml\" "
                          u"\txmlns:fdt\t\t\t=\"x-schema:FDTDataTypesSchema.xml\" \tfdt:storageState\t=\"persistent\" "
                          u"\tfdt:dataSetState\t=\"default\"> \t<fdt:DtmDeviceType fdt:name=\"VKQ\"/> "
                          u"\t<DtmDevice fdt:tag=\"Valve 7\"> \t \t \t</DtmDevice> </FDT> ");
    // Works because define_tag_only cleared the records of the definition; what is left would come
    // from building the document.
    for (const std::string& trace : owner->traces())
        ADD_FAILURE() << trace;
}

TEST_F(DocumentTest, OnlyStatesEightToTwelve)
{
    define_tag_only();
    // 7 and 13 lie directly outside the accepted range 8 to 12, so an edge that is off by one
    // fails here.
    for (LONG state : {1, 7, 13}) {
        owner->state = state;
        // A marker that is no real string shows that the pointer is not even set to null. It has
        // to be a plain BSTR, since a holder would try to free the marker.
        BSTR result = reinterpret_cast<BSTR>(0x1);
        // S_FALSE is a success code, so a caller that tests with FAILED alone does not notice that
        // it got no document.
        EXPECT_EQ(owner->GetParametersDocument(&result), S_FALSE) << state;
        EXPECT_EQ(result, reinterpret_cast<BSTR>(0x1)) << "result untouched in state " << state;
    }
    for (LONG state : {8, 9, 10, 11, 12}) {
        owner->state = state;
        unique_bstr result;
        EXPECT_EQ(owner->GetParametersDocument(result.put()), S_OK) << state;
        EXPECT_NE(result.get(), nullptr);
    }
    // The state is still 12 from the last round of the loop, so E_INVALIDARG comes from the null
    // pointer and not from the state.
    EXPECT_EQ(owner->GetParametersDocument(nullptr), E_INVALIDARG);
}

TEST_F(DocumentTest, StatesTagAndChannelPartInTheSkeleton)
{
    // The empty tag is expected below as a single space, fdt:tag=" ", not as an empty attribute.
    define_tag_only("");
    // dataModified turns storageState from "persistent" into "transient". Data-set state 3 gives
    // "allDataLoaded", where the untouched owner gives "default".
    owner->dataModified = true;
    owner->documentDataSetState = 3;
    owner->set_channel_references(u"<fdt:ChannelReferences> <fdt:ChannelReference idref = \"c1\" /> "
                                  u"</fdt:ChannelReferences>");
    const std::u16string text = document();
    EXPECT_NE(text.find(u"fdt:storageState\t=\"transient\" \tfdt:dataSetState\t=\"allDataLoaded\""),
              std::u16string::npos);
    EXPECT_NE(text.find(u"<DtmDevice fdt:tag=\" \"> \t<fdt:ChannelReferences> <fdt:ChannelReference idref = "
                        u"\"c1\" /> </fdt:ChannelReferences>\t \t</DtmDevice>"),
              std::u16string::npos)
        << platform::to_utf8(text);
}

TEST_F(DocumentTest, TagIsEscapedOnce)
{
    define_tag_only("A&B \"x\" <y>");
    const std::u16string text = document();
    // Escaping a second time would turn &amp; into &amp;amp;. The text check sees that directly,
    // and parsing the document afterwards has to give the original tag back.
    EXPECT_NE(text.find(u"fdt:tag=\"A&amp;B &quot;x&quot; &lt;y&gt;\""), std::u16string::npos);
    auto doc = parsed(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_at(doc, u"FDT/DtmDevice/@fdt:tag"), "A&B \"x\" <y>");
}

TEST_F(DocumentTest, FailuresBeforeTheSkeletonLeaveTheResult)
{
    struct Case {
        const char* what;
        std::function<void(param_test_owner&)> arrange;
        HRESULT expected;
    };
    // Each row breaks one input of the skeleton in an otherwise complete owner. The first stores a
    // VT_I4 in the tag, which is declared as VT_BSTR; the last passes on the HRESULT of the
    // channel references unchanged.
    const Case cases[] = {
        {"tag holds a number",
         [](param_test_owner& o) {
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_I4;
             v.lVal = 5;
             o.SetValueRaw(ids::tag, v);
         },
         E_INVALIDARG},
        {"no tag parameter", [](param_test_owner& o) { o.RemoveParameter(ids::tag); }, E_INVALIDARG},
        {"data-set state without a name", [](param_test_owner& o) { o.documentDataSetState = 4; }, E_FAIL},
        {"channel references fail", [](param_test_owner& o) { o.channelReferencesResult = E_OUTOFMEMORY; },
         E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        // A new owner for each row keeps one broken input from reaching the next row. The owner of
        // the fixture is not used here.
        auto fresh = param_test_owner::create();
        ASSERT_EQ(fresh->init_schemas(vkq::test::fixture_path("schemas")), S_OK);
        fresh->state = 8;
        CParamCollection params;
        fresh->AddStringParameter(&params, 0, ids::tag, -1, "Tag", 0, VT_BSTR, "", "", "", "T", 1, 0x71, 2);
        fresh->SwapParamCollection(params);
        c.arrange(*fresh);
        BSTR result = reinterpret_cast<BSTR>(0x1);
        const HRESULT hr = fresh->GetParametersDocument(&result);
        // This branch is taken by a row that expects E_INVALIDARG and got another code; any
        // failure is then enough. Rows that expect another code are compared exactly.
        if (c.expected == E_INVALIDARG && hr != E_INVALIDARG) {
            // An absent tag parameter is the value access's own failure.
            EXPECT_TRUE(FAILED(hr)) << c.what;
        } else {
            EXPECT_EQ(hr, c.expected) << c.what;
        }
        EXPECT_EQ(result, reinterpret_cast<BSTR>(0x1)) << c.what;
    }
}

TEST_F(DocumentTest, SkeletonThatDoesNotLoadIsTheResult)
{
    // Variables are published on purpose: their absence from the result then follows from the
    // failed load, not from having nothing to write.
    define_published();
    // The start tag is left open, so the closing FDT tag does not match it. The call still returns
    // S_OK, as document() checks, and hands out the skeleton text as it was built.
    owner->set_device_type_xml(u"<fdt:DtmDeviceType>");  // not well formed
    const std::u16string text = document();
    EXPECT_NE(text.find(u"\t<fdt:DtmDeviceType> \t<DtmDevice"), std::u16string::npos);
    EXPECT_EQ(text.find(u"ExportedVariables"), std::u16string::npos);
    ASSERT_FALSE(owner->traces().empty());
    // rfind with position 0 tests for a prefix. The last trace is taken because define_published
    // leaves the reports of the definition in front of it.
    EXPECT_EQ(owner->traces().back().rfind("::LoadXMLDocument (ParseError)\n", 0), 0u) << owner->traces().back();
}

// ---------------------------------------------------------------------------------------------
// Variables and their groups
// ---------------------------------------------------------------------------------------------
TEST_F(DocumentTest, VariablesGroupedByTheirGroupPaths)
{
    define_published();
    const std::u16string text = document();
    auto doc = parsed(text);
    ASSERT_TRUE(doc) << platform::to_utf8(text);
    const std::u16string top = kTop;

    // The wrapper and the top group are made once and shared by all the variables.
    EXPECT_EQ(count(doc, u"FDT/DtmDevice/ExportedVariables"), 1);
    EXPECT_EQ(count(doc, top), 1);
    // Device.Limits and Device/Limits share one group; Device alone shares Device.
    EXPECT_EQ(count(doc, top + u"/fdt:DtmVariables"), 2);  // Device, A (Broken and Bad left nothing)
    // Three records start their path with Device, yet one group of that name may exist: each later
    // path has to find the group made by an earlier one.
    EXPECT_EQ(count(doc, top + u"/fdt:DtmVariables[@name=\"Device\"]"), 1);
    // "Device.Limits" and "Device/Limits" meet here because point and slash both separate
    // segments.
    const std::u16string limits = top + u"/fdt:DtmVariables[@name=\"Device\"]/fdt:DtmVariables[@name=\"Limits\"]";
    EXPECT_EQ(count(doc, limits + u"/fdt:DtmVariable"), 2);
    // Variables of one group keep the order of their ids, 100 before 101.
    EXPECT_EQ(names(doc, limits + u"/fdt:DtmVariable"), (std::vector<std::string>{"LowLimit", "HighLimit"}));
    // The path takes direct children, so the two variables inside Limits do not match and Mode is
    // the one found.
    EXPECT_EQ(text_at(doc, top + u"/fdt:DtmVariables[@name=\"Device\"]/fdt:DtmVariable/@name"), "Mode");

    // Two separators in a row give a group with an empty name between A and B.
    EXPECT_EQ(text_at(doc, top +
                               u"/fdt:DtmVariables[@name=\"A\"]/fdt:DtmVariables[@name=\"\"]/"
                               u"fdt:DtmVariables[@name=\"B\"]/fdt:DtmVariable/@name"),
              "Doubled");
    // Without a group path the variable sits in the top group.
    EXPECT_EQ(count(doc, top + u"/fdt:DtmVariable"), 2);  // DeviceRead, ReadOnly

    // Left out: unchecked, not readable, representation 0, and representation 3 (refused).
    for (const char16_t* name : {u"Unchecked", u"NotReadable", u"Hidden", u"BadForm", u"NoVariant"})
        EXPECT_EQ(count(doc, top + u"//fdt:DtmVariable[@name=\"" + name + u"\"]"), 0)
            << platform::to_utf8(name);
    // Twelve parameters are defined. Without the tag and the five names above, six remain:
    // LowLimit, HighLimit, Mode, Doubled, DeviceRead and ReadOnly. The search covers the whole
    // tree, so a variable placed in a wrong group is counted too.
    EXPECT_EQ(count(doc, u"//fdt:DtmVariable"), 6);
}

TEST_F(DocumentTest, VariableAttributesAccessAndValueForms)
{
    define_published();
    auto doc = parsed(document());
    ASSERT_TRUE(doc);
    // Searches at any depth, so these checks do not depend on the grouping. The name goes into the
    // XPath unescaped, which limits it to names without quotes.
    auto variable = [](const char16_t* name) {
        return std::u16string(u"//fdt:DtmVariable[@name=\"") + name + u"\"]";
    };
    EXPECT_EQ(text_at(doc, variable(u"LowLimit") + u"/@descriptor"), "Low limit");
    EXPECT_EQ(text_at(doc, variable(u"Mode") + u"/@descriptor"), "<none>");  // empty name: no descriptor

    EXPECT_EQ(text_at(doc, variable(u"LowLimit") + u"/fdt:Value/@readAccess"), "1");
    EXPECT_EQ(text_at(doc, variable(u"LowLimit") + u"/fdt:Value/@writeAccess"), "1");
    // A device parameter: its device flags; another kind: PF_EDITABLE.
    EXPECT_EQ(text_at(doc, variable(u"DeviceRead") + u"/fdt:Value/@readAccess"), "1");
    // The flags are PF_EDITABLE | PF_DEVICE_READ. Taken from PF_EDITABLE the answer would be "1";
    // the device flags give "0".
    EXPECT_EQ(text_at(doc, variable(u"DeviceRead") + u"/fdt:Value/@writeAccess"), "0");
    EXPECT_EQ(text_at(doc, variable(u"ReadOnly") + u"/fdt:Value/@readAccess"), "1");
    EXPECT_EQ(text_at(doc, variable(u"ReadOnly") + u"/fdt:Value/@writeAccess"), "0");

    EXPECT_EQ(text_at(doc, variable(u"LowLimit") + u"/fdt:Value/fdt:Display/@string"), "10");
    EXPECT_EQ(text_at(doc, variable(u"HighLimit") + u"/fdt:Value/fdt:Variant/@dataType"), "double");
    // The number is written with a point inside NumberData, next to the dataType that tells a
    // reader how to take it.
    EXPECT_EQ(text_at(doc, variable(u"HighLimit") + u"/fdt:Value/fdt:Variant/fdt:NumberData/@number"), "12.5");
    // A value has one form: the fdt:Variant representation must not bring a display text with it.
    EXPECT_EQ(count(doc, variable(u"HighLimit") + u"/fdt:Value/fdt:Display"), 0);
}

// A value that cannot be written takes its variable and the groups made for it out again.
TEST_F(DocumentTest, VariableWhoseValueCannotBeWrittenLeavesNothing)
{
    define_published();
    auto doc = parsed(document());
    ASSERT_TRUE(doc);
    EXPECT_EQ(count(doc, u"//fdt:DtmVariable[@name=\"NoVariant\"]"), 0);
    EXPECT_EQ(count(doc, u"//fdt:DtmVariables[@name=\"Broken\"]"), 0);
    EXPECT_EQ(count(doc, u"//fdt:DtmVariables[@name=\"Inner\"]"), 0);
    EXPECT_EQ(count(doc, u"//fdt:DtmVariables[@name=\"Bad\"]"), 0);
    // With equal totals and no empty Value, a variable that lost its value halfway through writing
    // would show up here or in the next check.
    EXPECT_EQ(count(doc, u"//fdt:Value"), count(doc, u"//fdt:DtmVariable"));
    EXPECT_EQ(count(doc, u"//fdt:Value/*"), count(doc, u"//fdt:Value")) << "no value element without content";
}

TEST_F(DocumentTest, WriterRefusesRepresentationThreeAndAVariantlessValue)
{
    define_published();
    // The writer is called directly on a bare root, without the selection that
    // GetParametersDocument makes, so any node left behind becomes a child of this root.
    CComPtr<IXMLDOMDocument2> doc = parsed(u"<r/>");
    ASSERT_TRUE(doc);
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(doc->get_documentElement(&root), S_OK);
    // The two records fail for different reasons, an unknown representation and a type without a
    // variant form, but both must end in E_FAIL.
    for (ULONG id : {ids::badForm, ids::noVariant}) {
        ParInfo record;
        ASSERT_EQ(owner->GetParInfo(id, &record), S_OK);
        EXPECT_EQ(owner->AppendDtmVariables(doc, root, record), E_FAIL) << id;
    }
    // Starts as VARIANT_TRUE, so a call that leaves it unset fails the check.
    VARIANT_BOOL children = VARIANT_TRUE;
    root->hasChildNodes(&children);
    EXPECT_EQ(children, VARIANT_FALSE);

    ParInfo record;
    // Mode is a record that can be written, so E_POINTER below comes from the null argument and
    // not from the record.
    ASSERT_EQ(owner->GetParInfo(ids::mode, &record), S_OK);
    EXPECT_EQ(owner->AppendDtmVariables(nullptr, root, record), E_POINTER);
    EXPECT_EQ(owner->AppendDtmVariables(doc, nullptr, record), E_POINTER);
    EXPECT_EQ(owner->WriteValueXml(doc, nullptr, record), E_POINTER);
}

// Undoing the one failed variable must reach up to the ExportedVariables wrapper. An empty wrapper
// left in place would show in the text.
TEST_F(DocumentTest, OnlyUnwritableVariablesGiveTheSkeleton)
{
    CParamCollection c;
    owner->AddStringParameter(&c, 0, ids::tag, -1, "Tag", 0, VT_BSTR, "", "", "", "T", 1, 0x71, 2);
    owner->AddNumericParameter(&c, 0, ids::noVariant, -1, "No variant", 0, VT_BOOL, 0, 1, 0, 1, 1, 0x71, 1, 0,
                               "Broken", 2, nullptr, PCK_RANGE, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, "NoVariant");
    owner->SwapParamCollection(c);
    const std::u16string text = document();
    EXPECT_EQ(text.find(u"ExportedVariables"), std::u16string::npos);
    // The tabs between attributes are no part of a parsed document's content, so finding them
    // shows that the skeleton text itself is returned.
    EXPECT_EQ(text.rfind(u"<?xml version=\"1.0\"?> <FDT xmlns\t\t\t\t=", 0), 0u);
}

// Group names are compared in code: a segment with quotes still finds its group again.
TEST_F(DocumentTest, GroupNamesWithQuotesShareTheirGroup)
{
    CParamCollection c;
    owner->AddStringParameter(&c, 0, ids::tag, -1, "Tag", 0, VT_BSTR, "", "", "", "T", 1, 0x71, 2);
    // Both records share the path Say'"hi"/In. Its first segment holds both kinds of quote, which
    // no single XPath 1.0 string literal can express, so a lookup by query could not find the
    // group for the second variable.
    for (ULONG id : {ids::lowLimit, ids::highLimit})
        owner->AddNumericParameter(&c, 0, id, -1, "Quoted", 0, VT_I4, 0, 100, 0, 1, 1, 0x71, 1, 0, "Say'\"hi\"/In", 1,
                                   nullptr, PCK_RANGE, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, id == ids::lowLimit ? "First" : "Second");
    owner->SwapParamCollection(c);
    auto doc = parsed(document());
    ASSERT_TRUE(doc);
    EXPECT_EQ(count(doc, std::u16string(kTop) + u"/fdt:DtmVariables"), 1);
    EXPECT_EQ(text_at(doc, std::u16string(kTop) + u"/fdt:DtmVariables/@name"), "Say'\"hi\"");
    EXPECT_EQ(names(doc, std::u16string(kTop) + u"/fdt:DtmVariables/fdt:DtmVariables[@name=\"In\"]/fdt:DtmVariable"),
              (std::vector<std::string>{"First", "Second"}));
}

TEST_F(DocumentTest, DisplayTextCarriesAPointInACommaLocale)
{
    CParamCollection c;
    owner->AddStringParameter(&c, 0, ids::tag, -1, "Tag", 0, VT_BSTR, "", "", "", "T", 1, 0x71, 2);
    owner->AddNumericParameter(&c, 0, ids::highLimit, -1, "High", 0, VT_R8, 0, 100, 0, 2.5, 1, 0x71, 1, 0, nullptr,
                               1, nullptr, PCK_RANGE, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, "High");
    owner->SwapParamCollection(c);
    // The locale applies while this object lives, so it must be in scope when the document is
    // built. German writes 2.5 as "2,5"; the display text must keep the point.
    platform::scoped_default_lcid german(1031, 1031);
    auto doc = parsed(document());
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_at(doc, u"//fdt:DtmVariable[@name=\"High\"]/fdt:Value/fdt:Display/@string"), "2.5");
}

// ---------------------------------------------------------------------------------------------
// SplitFirstToken
// ---------------------------------------------------------------------------------------------
TEST(SplitFirstToken, Segments)
{
    struct Case {
        const char16_t* text;
        const char16_t* token;
        const char16_t* rest;
        BOOL last;
    };
    // The text is cut at its first separator. Applied repeatedly to "A..B" this gives "A", then an
    // empty token from ".B", then "B" as the last. A separator at the start gives an empty token,
    // but one at the end adds none: "A/" is already the last.
    const Case cases[] = {
        {u"Device.Limits", u"Device", u"Limits", FALSE},
        {u"Device", u"Device", u"", TRUE},
        {u"A..B", u"A", u".B", FALSE},
        {u".X", u"", u"X", FALSE},
        {u"A/", u"A", u"", TRUE},
        {u"a b;c", u"a", u"b;c", FALSE},
    };
    for (const Case& c : cases) {
        BSTR text = SysAllocString(c.text);
        BSTR token = nullptr;
        // 7 is neither TRUE nor FALSE, so a call that does not write the flag fails the
        // comparison.
        BOOL last = 7;
        // The text goes in and comes back shortened through the same pointer, so a caller can loop
        // until last is TRUE. Rest and token are both freed by the caller.
        EXPECT_EQ(SplitFirstToken(&text, u" .,:;/", &token, &last), S_OK);
        EXPECT_EQ(text_of(token), c.token) << platform::to_utf8(c.text);
        EXPECT_EQ(text_of(text), c.rest) << platform::to_utf8(c.text);
        EXPECT_EQ(last, c.last) << platform::to_utf8(c.text);
        SysFreeString(text);
        SysFreeString(token);
    }

    // Nothing to split: last TRUE, the rest untouched.
    BSTR empty = SysAllocString(u"");
    BSTR token = nullptr;
    BOOL last = FALSE;
    EXPECT_EQ(SplitFirstToken(&empty, u".", &token, &last), S_OK);
    EXPECT_EQ(last, TRUE);
    EXPECT_EQ(token, nullptr);
    BSTR some = SysAllocString(u"a.b");
    // Reset because the call before left it TRUE; otherwise the next check would prove nothing.
    last = FALSE;
    // With no separators given, the text is not handed over as one token: it stays in place and
    // last alone tells the caller to stop.
    EXPECT_EQ(SplitFirstToken(&some, nullptr, &token, &last), S_OK);
    EXPECT_EQ(last, TRUE);
    EXPECT_EQ(text_of(some), u"a.b");
    EXPECT_EQ(SplitFirstToken(nullptr, u".", &token, &last), E_POINTER);
    EXPECT_EQ(SplitFirstToken(&some, u".", nullptr, &last), E_POINTER);
    EXPECT_EQ(SplitFirstToken(&some, u".", &token, nullptr), E_POINTER);
    SysFreeString(empty);
    SysFreeString(some);
}

}  // namespace
