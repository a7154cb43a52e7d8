// The DOM helpers: values and texts at an XPath, searches along a node chain, identifying XPaths,
// elements and fragments placed into a document, attribute escaping, scratch documents and the
// UTC time stamp.
#include "xml_test_support.h"

#include "runtime/koFdtVariant.h"

#include "platform/kernel.h"
#include "platform/locale.h"

#include <cmath>

using namespace vkq::test::xml;

namespace {

// Parsed anew by SetUp for each DomHelpers test. The attributes of n feed the value readers: a
// point, a comma, a grouped number, a negative, a ULONG beyond LONG's maximum of 2147483647, and a
// text that is no number. The shape matters too: n has to stay root's first child and Parameter
// has to lie under the second, because the downward search expects to find @v and to miss @id.
constexpr const char16_t* kDoc =
    u"<root xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
    u"<n v=\"12.5\" c=\"12,5\" t=\"1,234.5\" i=\"-42\" u=\"4000000000\" bad=\"x\">inner <b>text</b></n>"
    u"<list><Parameter id=\"7\" name=\"Seven\"><Name>seven</Name></Parameter></list>"
    u"<fdt:NumberData number=\"3\"/>"
    u"</root>";

// A new fixture object, and with it a new m_doc, is made for each test, so elements that one test
// appends are not seen by another.
class DomHelpers : public ::testing::Test {
protected:
    void SetUp() override { m_doc = parse(kDoc); }
    // Selects again on each call and returns an owning pointer. Passing root().p straight into a
    // call works because the temporary lives until the end of that full expression; a node needed
    // over several statements has to be held in a local, as r is below.
    CComPtr<IXMLDOMNode> root() { return select(m_doc.p, u"root"); }
    CComPtr<IXMLDOMDocument2> m_doc;
};

// Gives NAN when the value did not arrive as VT_R8. NAN compares unequal to every number, so a
// failed read fails the caller's EXPECT_DOUBLE_EQ instead of passing with a leftover value.
double read_r8(IXMLDOMNode* node, std::u16string_view xpath, HRESULT* hr = nullptr)
{
    CFdtVariant value;
    auto q = bstr(xpath);
    const HRESULT result = GetNodeValue(node, q.get(), value.get(), VT_R8);
    if (hr)
        *hr = result;
    // The type is tested before dblVal is read, since that member of the union holds a number only
    // when vt says so.
    return value.vt() == VT_R8 ? value.value().dblVal : NAN;
}

}  // namespace

TEST_F(DomHelpers, NumbersReadWithAPointWhateverTheLocales)
{
    // User and system locale are set apart because a conversion could consult either one. Here
    // 1033 writes the point and 1031 the comma.
    struct Case {
        LCID user;
        LCID system;
    };
    // Both the same, and a comma system under a point user (and back): 12.5 is never 125.
    const Case cases[] = {{1033, 1033}, {1031, 1031}, {1033, 1031}, {1031, 1033}};
    for (const Case& c : cases) {
        // Declared inside the loop, so one pair covers the select and all reads of its iteration.
        platform::scoped_default_lcid locales(c.user, c.system);
        auto n = select(root().p, u"n");
        EXPECT_DOUBLE_EQ(read_r8(n.p, u"@v"), 12.5) << c.user << "/" << c.system;
        // With no point in the text, a single comma is the decimal separator: "12,5" gives 12.5,
        // not 125, under all four pairs.
        EXPECT_DOUBLE_EQ(read_r8(n.p, u"@c"), 12.5) << c.user << "/" << c.system;
        // Only the point is the separator: the comma before it groups thousands.
        EXPECT_DOUBLE_EQ(read_r8(n.p, u"@t"), 1234.5) << c.user << "/" << c.system;
        CFdtVariant r4;
        auto q = bstr(u"@v");
        // An ASSERT, as fltVal below means something only after a successful read as VT_R4. The
        // value 12.5 is exact in binary, so the narrower type loses nothing.
        ASSERT_EQ(GetNodeValue(n.p, q.get(), r4.get(), VT_R4), S_OK);
        EXPECT_FLOAT_EQ(r4.value().fltVal, 12.5f);
        LONG i = 0;
        auto qi = bstr(u"@i");
        EXPECT_EQ(GetNodeInt(&i, n.p, qi.get()), S_OK);
        EXPECT_EQ(i, -42);
    }
}

TEST_F(DomHelpers, ValueReadsAndTheirErrors)
{
    auto n = select(root().p, u"n");
    ULONG u = 0;
    // 4000000000 fits a ULONG but not a LONG. The same attribute therefore reads well through
    // GetNodeUInt and has to overflow in GetNodeInt.
    auto qu = bstr(u"@u");
    EXPECT_EQ(GetNodeUInt(&u, n.p, qu.get()), S_OK);
    EXPECT_EQ(u, 4000000000u);
    // The 99 has to survive both failing calls below, the overflow and the missing attribute; it
    // is checked once after the two.
    LONG i = 99;
    EXPECT_EQ(GetNodeInt(&i, n.p, qu.get()), DISP_E_OVERFLOW);
    auto missing = bstr(u"@missing");
    EXPECT_EQ(GetNodeInt(&i, n.p, missing.get()), E_FAIL);
    EXPECT_EQ(i, 99);  // the caller keeps its default

    // A failed conversion leaves the VARIANT cleared; nothing selected leaves it alone.
    CFdtVariant value(ULONG{5});
    auto bad = bstr(u"@bad");
    EXPECT_EQ(GetNodeValue(n.p, bad.get(), value.get(), VT_R8), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(value.vt(), VT_EMPTY);
    // Starts as VT_UI4, so finding that type again afterwards shows that the missing node did not
    // clear it, unlike the failed conversion above.
    CFdtVariant kept(ULONG{5});
    EXPECT_EQ(GetNodeValue(n.p, missing.get(), kept.get(), VT_R8), E_FAIL);
    EXPECT_EQ(kept.vt(), VT_UI4);

    auto empty = bstr(u"");
    // Two kinds of bad argument have two codes: a null node or null result gives E_POINTER, an
    // empty or null XPath gives E_INVALIDARG.
    EXPECT_EQ(GetNodeValue(nullptr, bad.get(), value.get(), VT_BSTR), E_POINTER);
    EXPECT_EQ(GetNodeValue(n.p, bad.get(), nullptr, VT_BSTR), E_POINTER);
    EXPECT_EQ(GetNodeValue(n.p, empty.get(), value.get(), VT_BSTR), E_INVALIDARG);
    EXPECT_EQ(GetNodeValue(n.p, nullptr, value.get(), VT_BSTR), E_INVALIDARG);

    // A number text too long for the reader.
    auto longDoc = parse(platform::to_utf16("<a v=\"" + std::string(1100, '1') + "\"/>"));
    auto a = select(longDoc.p, u"a");
    auto qv = bstr(u"@v");
    // As a number, 1100 ones would lie far beyond a double's range of about 1.8e308, yet the
    // answer is a type mismatch and not DISP_E_OVERFLOW.
    EXPECT_EQ(GetNodeValue(a.p, qv.get(), value.get(), VT_R8), DISP_E_TYPEMISMATCH);
}

TEST_F(DomHelpers, TextReads)
{
    auto n = select(root().p, u"n");
    platform::unique_bstr text;
    auto v = bstr(u"@v");
    auto missing = bstr(u"@missing");
    auto empty = bstr(u"");
    ASSERT_EQ(GetNodeText(text.put(), n.p, v.get()), S_OK);
    EXPECT_EQ(utf8(text.get()), "12.5");

    // A marker that is only compared, never read or freed. It is a raw BSTR because an owning
    // wrapper would try to free the address 1 at the end of the test.
    BSTR untouched = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(GetNodeText(&untouched, n.p, missing.get()), E_FAIL);
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
    EXPECT_EQ(GetNodeText(text.put(), nullptr, v.get()), E_POINTER);
    EXPECT_EQ(GetNodeText(text.put(), n.p, empty.get()), E_INVALIDARG);

    // Starts as the opposite of the expected answer, so the false below must have been written by
    // the call. The second call then has to turn it back to true.
    bool found = true;
    ASSERT_EQ(GetOptionalNodeText(text.put(), &found, n.p, missing.get()), S_OK);
    EXPECT_FALSE(found);
    // SysStringLen answers 0 for a null BSTR as well, so this check is what tells an allocated
    // empty string from none.
    ASSERT_NE(text.get(), nullptr);
    EXPECT_EQ(SysStringLen(text.get()), 0u);
    ASSERT_EQ(GetOptionalNodeText(text.put(), &found, n.p, v.get()), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(utf8(text.get()), "12.5");

    // Text content of an element; an absent node is E_POINTER here.
    auto self = bstr(u".");
    ASSERT_EQ(GetNodeInnerText(n.p, self.get(), text.put()), S_OK);
    EXPECT_EQ(utf8(text.get()), "inner text");
    // The codes are swapped against GetNodeText: there a missing node is E_FAIL and a null context
    // node E_POINTER, here they are E_POINTER and E_INVALIDARG. Callers cannot share one error
    // test for both helpers.
    EXPECT_EQ(GetNodeInnerText(n.p, missing.get(), text.put()), E_POINTER);
    EXPECT_EQ(text.get(), nullptr);
    EXPECT_EQ(GetNodeInnerText(nullptr, v.get(), text.put()), E_INVALIDARG);

    auto b = bstr(u"b");
    ASSERT_EQ(SelectNodeText(n.p, b.get(), text.put()), S_OK);
    EXPECT_EQ(utf8(text.get()), "text");
    EXPECT_EQ(SelectNodeText(n.p, missing.get(), text.put()), E_FAIL);
    ASSERT_EQ(GetNodeXml(n.p, b.get(), text.put()), S_OK);
    EXPECT_EQ(utf8(text.get()), "<b>text</b>");

    // Prefixed names select as written, without declarations.
    auto number = bstr(u"fdt:NumberData/@number");
    auto r = root();
    // NodeExists answers with a plain bool, so an absent node, an empty XPath, a null context and
    // an expression the parser refuses all read as false.
    EXPECT_TRUE(NodeExists(r.p, number.get()));
    EXPECT_FALSE(NodeExists(r.p, missing.get()));
    EXPECT_FALSE(NodeExists(r.p, empty.get()));
    EXPECT_FALSE(NodeExists(nullptr, number.get()));
    // The document does have an n under root, so the false comes from the predicate and not from a
    // missing node.
    auto unsupported = bstr(u"n[position()=1]");
    EXPECT_FALSE(NodeExists(r.p, unsupported.get()));
}

TEST_F(DomHelpers, SearchNodeTextUpAndDown)
{
    auto name = select(m_doc.p, u"root/list/Parameter/Name");
    platform::unique_bstr text;
    bool found = false;
    auto id = bstr(u"@id");
    // Up: Name has no id, its parent Parameter has.
    ASSERT_EQ(SearchNodeText(text.put(), &found, name.p, id.get(), true), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(utf8(text.get()), "7");
    // Up to the document without a match.
    auto none = bstr(u"@none");
    // A search that runs out of nodes is S_FALSE, which SUCCEEDED() accepts; callers have to look
    // at found or compare with S_OK. The chain here is Name, Parameter, list, root, document.
    EXPECT_EQ(SearchNodeText(text.put(), &found, name.p, none.get(), true), S_FALSE);
    EXPECT_FALSE(found);
    // Down along first children: root -> n (first child) has @v.
    auto r = root();
    auto v = bstr(u"@v");
    ASSERT_EQ(SearchNodeText(text.put(), &found, r.p, v.get(), false), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(utf8(text.get()), "12.5");
    // The list's id lies below a first child that is not on root's first-child chain.
    EXPECT_EQ(SearchNodeText(text.put(), &found, r.p, id.get(), false), S_FALSE);
    EXPECT_FALSE(found);
}

TEST_F(DomHelpers, BuildNodeXPathIdentifiesTheNode)
{
    auto parameter = select(m_doc.p, u"root/list/Parameter");
    platform::unique_bstr path;
    ASSERT_EQ(BuildNodeXPath(parameter.p, path.put()), S_OK);
    // Parameter carries both id and name and gets one predicate for each; root and list have
    // neither and appear by element name alone.
    EXPECT_EQ(utf8(path.get()), "/root/list/Parameter[@id='7'][@name='Seven']");
    // Feeds the path back into the document, since a path that reads well but selects nothing
    // would be of no use.
    EXPECT_EQ(select(m_doc.p, platform::to_utf16(utf8(path.get()))).p != nullptr, true);
    ASSERT_EQ(BuildNodeXPath(root().p, path.put()), S_OK);
    EXPECT_EQ(utf8(path.get()), "/root");
    // The document node itself has no step to write, so its path is empty with S_OK.
    ASSERT_EQ(BuildNodeXPath(m_doc.p, path.put()), S_OK);
    EXPECT_EQ(SysStringLen(path.get()), 0u);
    EXPECT_EQ(BuildNodeXPath(nullptr, path.put()), E_INVALIDARG);

    // An attribute text cannot change what the path selects.
    auto quoted = parse(u"<a><p id=\"x' or @id='y\"/><p id=\"y\"/><p id='both &apos;&quot;'/></a>");
    auto first = select(quoted.p, u"a/p");
    ASSERT_EQ(BuildNodeXPath(first.p, path.put()), S_OK);
    // The id holds single quotes, so the literal is put in double ones. Within single quotes the
    // text would read @id='x' or @id='y', which also matches the second p, and the count below
    // would be 2.
    EXPECT_EQ(utf8(path.get()), "/a/p[@id=\"x' or @id='y\"]");
    CComPtr<IXMLDOMNodeList> matches;
    ASSERT_EQ(quoted->selectNodes(path.get(), &matches), S_OK);
    LONG count = 0;
    matches->get_length(&count);
    EXPECT_EQ(count, 1);
    CComPtr<IXMLDOMNodeList> ps;
    auto q = bstr(u"a/p");
    quoted->selectNodes(q.get(), &ps);
    CComPtr<IXMLDOMNode> p3;
    // get_item counts from 0, so 2 is the third p, whose id holds both kinds of quote.
    ps->get_item(2, &p3);
    // An XPath 1.0 literal has no escape for its own delimiter, so a text with both quotes cannot
    // be written as one literal and is refused.
    EXPECT_EQ(BuildNodeXPath(p3.p, path.put()), E_INVALIDARG);
}

TEST_F(DomHelpers, ElementsAndAttributesAdded)
{
    CComPtr<IXMLDOMNode> element;
    auto list = bstr(u"root/list");
    auto name = bstr(u"Extra");
    auto empty = bstr(u"");
    ASSERT_EQ(AppendElementAtPath(m_doc.p, list.get(), name.get(), &element), S_OK);
    EXPECT_EQ(xml_of(element.p), "<Extra/>");
    // Selected separately because element is reused as the result of the calls below and is null
    // after the failing one.
    auto extra = select(m_doc.p, u"root/list/Extra");
    auto none = bstr(u"root/none");
    EXPECT_EQ(AppendElementAtPath(m_doc.p, none.get(), name.get(), &element), E_FAIL);
    EXPECT_FALSE(element);
    EXPECT_EQ(AppendElementAtPath(nullptr, list.get(), name.get(), &element), E_POINTER);
    EXPECT_EQ(AppendElementAtPath(m_doc.p, list.get(), name.get(), nullptr), E_POINTER);

    platform::unique_variant value;
    value.vt = VT_BSTR;
    // The raw characters go in unescaped; the escapes appear when the element is serialised.
    // Escaping here as well would give &amp;quot; in the output.
    value.bstrVal = SysAllocString(u"a\"b&c");
    auto attr = bstr(u"note");
    ASSERT_EQ(SetNodeAttribute(m_doc.p, extra.p, attr.get(), value), S_OK);
    EXPECT_EQ(xml_of(extra.p), "<Extra note=\"a&quot;b&amp;c\"/>");
    platform::unique_variant other;
    other.vt = VT_I4;
    other.lVal = 3;
    // Written twice: replaced, not doubled.
    ASSERT_EQ(SetNodeAttribute(m_doc.p, extra.p, attr.get(), other), S_OK);
    EXPECT_EQ(xml_of(extra.p), "<Extra note=\"3\"/>");

    auto ns = bstr(u"x-schema:FDTDataTypesSchema.xml");
    auto qname = bstr(u"fdt:Display");
    ASSERT_EQ(AppendQualifiedElementAtPath(m_doc.p, list.get(), qname.get(), ns.get(), &element), S_OK);
    EXPECT_TRUE(select(m_doc.p, u"root/list/fdt:Display"));
    // A missing parent is S_FALSE here but E_FAIL in AppendElementAtPath, so SUCCEEDED() alone
    // does not prove that an element was made.
    EXPECT_EQ(AppendQualifiedElementAtPath(m_doc.p, none.get(), qname.get(), ns.get(), &element), S_FALSE);
    EXPECT_FALSE(element);
    EXPECT_EQ(AppendQualifiedElementAtPath(m_doc.p, nullptr, qname.get(), ns.get(), &element), E_INVALIDARG);
    auto r = root();
    EXPECT_EQ(AppendQualifiedChildElement(m_doc.p, r.p, empty.get(), ns.get(), &element), E_INVALIDARG);
    EXPECT_EQ(AppendQualifiedChildElement(m_doc.p, r.p, qname.get(), nullptr, &element), E_INVALIDARG);
    EXPECT_EQ(AppendQualifiedChildElement(m_doc.p, nullptr, qname.get(), ns.get(), &element), E_POINTER);

    auto text = bstr(u"<moved a=\"1\"><c/></moved>");
    // The empty string means no namespace is wanted. The returned element is the one now in the
    // document, as the select below confirms.
    ASSERT_EQ(AppendXmlText(m_doc.p, r.p, text.get(), empty.get(), &element), S_OK);
    EXPECT_EQ(xml_of(element.p), "<moved a=\"1\"><c/></moved>");
    EXPECT_TRUE(select(m_doc.p, u"root/moved/c"));
    auto broken = bstr(u"<x");
    EXPECT_EQ(AppendXmlText(m_doc.p, r.p, broken.get(), empty.get(), &element), E_FAIL);
}

TEST(DomFragments, PlacedInOrderAndOnlyTopLevelElementsMove)
{
    // The three placing functions share one signature, so a single loop can run them through the
    // pointer.
    struct Case {
        const char* what;
        HRESULT (*place)(IXMLDOMDocument*, IXMLDOMNode*, BSTR, BSTR, IXMLDOMNode**);
        bool onReference;  // the reference element, else its parent
        const char* expected;
    };
    const Case cases[] = {
        {"append", &AppendXmlFragment, false, "<r><x/><ref/><y/><a/><b/></r>"},
        {"after", &InsertXmlFragmentAfter, true, "<r><x/><ref/><a/><b/><y/></r>"},
        {"before", &InsertXmlFragmentBefore, true, "<r><x/><a/><b/><ref/><y/></r>"},
    };
    for (const Case& c : cases) {
        // A new document for each case, since placing changes it and the expected texts all start
        // from the same three children.
        auto doc = parse(u"<r><x/><ref/><y/></r>");
        auto target = select(doc.p, c.onReference ? u"r/ref" : u"r");
        CComPtr<IXMLDOMNode> placed;
        auto fragment = bstr(u"<a/><b/>");
        auto empty = bstr(u"");
        ASSERT_EQ(c.place(doc.p, target.p, fragment.get(), empty.get(), &placed), S_OK) << c.what;
        EXPECT_EQ(xml_of(placed.p), "<b/>") << c.what;  // the last one placed
        auto r = select(doc.p, u"r");
        // The order of the fragment is kept in all three. Putting each element directly after ref
        // in turn would give b before a, so the insertion point has to move along.
        EXPECT_EQ(xml_of(r.p), c.expected) << c.what;
    }

    // An inner element named f keeps its children.
    auto doc = parse(u"<r/>");
    auto r = select(doc.p, u"r");
    CComPtr<IXMLDOMNode> placed;
    auto fragment = bstr(u"<a><f><inner/></f></a>");
    auto empty = bstr(u"");
    // Only a is at the top level of the fragment; it moves as one subtree with f and inner still
    // nested in it.
    ASSERT_EQ(AppendXmlFragment(doc.p, r.p, fragment.get(), empty.get(), &placed), S_OK);
    EXPECT_EQ(xml_of(r.p), "<r><a><f><inner/></f></a></r>");

    // A namespace becomes the elements' default namespace; the names stay as they are.
    auto ns = bstr(u"x-schema:DTMParameterSchema.xml");
    auto x = bstr(u"<x/>");
    ASSERT_EQ(AppendXmlFragment(doc.p, r.p, x.get(), ns.get(), &placed), S_OK);
    platform::unique_bstr uri, name;
    placed->get_namespaceURI(uri.put());
    placed->get_nodeName(name.put());
    EXPECT_EQ(utf8(uri.get()), "x-schema:DTMParameterSchema.xml");
    EXPECT_EQ(utf8(name.get()), "x");

    // Errors.
    auto text = bstr(u"just text");
    // Text without an element is E_FAIL, and placed, which held the x from above, is null
    // afterwards.
    EXPECT_EQ(AppendXmlFragment(doc.p, r.p, text.get(), empty.get(), &placed), E_FAIL);
    EXPECT_FALSE(placed);
    // An empty fragment is refused, while an empty namespace is allowed and a null one is not.
    EXPECT_EQ(AppendXmlFragment(doc.p, r.p, empty.get(), empty.get(), &placed), E_INVALIDARG);
    EXPECT_EQ(AppendXmlFragment(doc.p, r.p, x.get(), nullptr, &placed), E_INVALIDARG);
    EXPECT_EQ(AppendXmlFragment(nullptr, r.p, x.get(), empty.get(), &placed), E_POINTER);
    // A namespace text cannot break out of its attribute.
    auto sneaky = bstr(u"urn:a\" b=\"c");
    ASSERT_EQ(AppendXmlFragment(doc.p, r.p, x.get(), sneaky.get(), &placed), S_OK);
    placed->get_namespaceURI(uri.put());
    // Put in unescaped, the quote would end the declaration early, leaving urn:a as the namespace
    // and a stray attribute b. Getting the whole text back shows that it was escaped.
    EXPECT_EQ(utf8(uri.get()), "urn:a\" b=\"c");
}

TEST(DomTexts, EscapeXmlAttribute)
{
    struct Case {
        const char16_t* text;
        const char* escaped;
    };
    // The apostrophe stays as it is, so the result belongs between double quotes only. Null and
    // empty text both give an allocated empty string.
    const Case cases[] = {
        {u"plain", "plain"},
        {u"a\"b&c", "a&quot;b&amp;c"},
        {u"<tag>", "&lt;tag&gt;"},
        {u"it's", "it's"},
        {u"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        platform::unique_bstr escaped;
        ASSERT_EQ(EscapeXmlAttribute(c.text, escaped.put()), S_OK);
        ASSERT_NE(escaped.get(), nullptr);
        EXPECT_EQ(utf8(escaped.get()), c.escaped);
    }
    EXPECT_EQ(EscapeXmlAttribute(u"x", nullptr), E_POINTER);
}

TEST(DomTexts, UtcTimestampFromTheSystemClock)
{
    // One-digit month, day, hour, minute and second check the padding with zeros, and 999
    // milliseconds check that the fraction is cut: the stamp ends in 07, not 08.
    SYSTEMTIME at{};
    at.wYear = 2018;
    at.wMonth = 3;
    at.wDay = 1;
    at.wHour = 9;
    at.wMinute = 5;
    at.wSecond = 7;
    at.wMilliseconds = 999;
    ASSERT_TRUE(platform::set_system_time_for_test(&at, 120));
    platform::unique_bstr stamp(GetUtcTimestamp());
    // The clock is put back before the comparison, so a failing check cannot leave the fixed time
    // to later tests.
    platform::set_system_time_for_test(nullptr);
    EXPECT_EQ(utf8(stamp.get()), "2018-03-01T09:05:07");
}

TEST(DomTexts, ScratchDocuments)
{
    CComPtr<IXMLDOMDocument2> doc;
    VARIANT_BOOL created = VARIANT_FALSE;
    auto bad = bstr(u"<a>");
    // S_OK and created say that a document was made, not that the text parsed. For the unclosed
    // <a> the missing document element is what shows the failure.
    ASSERT_EQ(LoadXmlString(bad.get(), &doc, &created), S_OK);
    EXPECT_EQ(created, VARIANT_TRUE);
    CComPtr<IXMLDOMElement> root;
    EXPECT_EQ(doc->get_documentElement(&root), S_FALSE);
    EXPECT_FALSE(root);

    // No schemas: a document naming one that nobody has still parses.
    auto named = bstr(u"<a xmlns=\"x-schema:Nowhere.xml\"/>");
    ASSERT_TRUE(TryLoadXmlString(named.get(), &doc));
    EXPECT_EQ(doc->get_documentElement(&root), S_OK);

    EXPECT_EQ(LoadXmlString(bad.get(), nullptr, &created), E_INVALIDARG);
    EXPECT_EQ(LoadXmlString(bad.get(), &doc, nullptr), E_INVALIDARG);
    EXPECT_FALSE(TryLoadXmlString(bad.get(), nullptr));
}
