// The DOM classes: loading, parse errors, selection through the interfaces, the schema collection,
// moves between documents and serialisation.
#include "platform/xml.h"

#include "platform/com.h"
#include "platform/holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A counted pointer for the tests.
template <typename T>
class com_ptr {
public:
    com_ptr() = default;
    // A copy takes its own reference, so the two pointers can be destroyed in either order.
    com_ptr(const com_ptr& o) : m_p(o.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    com_ptr& operator=(const com_ptr& o)
    {
        // The copy takes the new reference before the swap, and its destructor releases the old
        // one at the end of the function. Assigning a pointer to itself therefore cannot drop the
        // last reference in between.
        com_ptr copy(o);
        std::swap(m_p, copy.m_p);
        return *this;
    }
    ~com_ptr()
    {
        if (m_p)
            m_p->Release();
    }
    // Meant for out parameters: the old reference is released first, so one com_ptr can be reused
    // for call after call without a leak, and the reference the callee writes is owned from then
    // on. Since m_p is set to null, a callee that writes nothing leaves an empty pointer. For the
    // same reason one com_ptr must not be both the input and the output of a call.
    T** put()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
        return &m_p;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Asks the object through QueryInterface and gives an empty pointer when the interface is
    // refused or when this pointer is empty. Tests use as<IUnknown>() to compare identity, because
    // COM guarantees one IUnknown pointer for each object, while other interface pointers of the
    // same object may differ.
    template <typename Q>
    com_ptr<Q> as() const
    {
        com_ptr<Q> q;
        if (m_p)
            m_p->QueryInterface(platform::iid_of<Q>, reinterpret_cast<void**>(q.put()));
        return q;
    }

private:
    T* m_p = nullptr;
};

platform::unique_bstr bstr(std::u16string_view text) { return platform::make_bstr(text); }

// Takes over the string: it is copied and then freed, so the argument must be a BSTR that a getter
// handed to the caller, not one that a holder still owns.
std::u16string str(BSTR b)
{
    std::u16string s(platform::bstr_view(b));
    SysFreeString(b);
    return s;
}

// The variant borrows the pointer without AddRef. It must not be cleared with VariantClear, which
// would release a reference that was not taken here, and the object has to outlive its use.
VARIANT unknown_variant(IUnknown* unknown)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = unknown;
    return v;
}

// Only the pointer is stored, so whoever allocated the text still owns it. Most tests keep a named
// holder next to the call for this; where the result is put into a unique_variant, that owner
// takes the string.
VARIANT text_variant(BSTR text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

// As the document handler creates them: through the class table, in any server context.
constexpr DWORD any_context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// The reference lands in the returned com_ptr, so callers have nothing to release. A failed
// creation is recorded by EXPECT and gives an empty pointer.
com_ptr<IXMLDOMDocument2> new_document()
{
    com_ptr<IXMLDOMDocument2> doc;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, any_context, IID_IXMLDOMDocument2, reinterpret_cast<void**>(doc.put())), S_OK);
    return doc;
}

com_ptr<IXMLDOMSchemaCollection> new_schema_cache()
{
    com_ptr<IXMLDOMSchemaCollection> cache;
    EXPECT_EQ(CoCreateInstance(CLSID_XMLSchemaCache, nullptr, any_context, IID_IXMLDOMSchemaCollection, reinterpret_cast<void**>(cache.put())), S_OK);
    return cache;
}

// Answers whether the text parsed, and checks on the way that the two results of loadXML agree:
// S_OK goes with a true flag and S_FALSE with a false one. A refused document is therefore an
// ordinary false here, and an error code such as E_FAIL fails the test.
bool load(IXMLDOMDocument2* doc, std::u16string_view text)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = doc->loadXML(bstr(text).get(), &ok);
    EXPECT_EQ(hr, ok ? S_OK : S_FALSE);
    return ok == VARIANT_TRUE;
}

std::u16string xml_of(IXMLDOMNode* node)
{
    BSTR xml = nullptr;
    EXPECT_EQ(node->get_xml(&xml), S_OK);
    return str(xml);
}

std::u16string name_of(IXMLDOMNode* node)
{
    BSTR name = nullptr;
    EXPECT_EQ(node->get_nodeName(&name), S_OK);
    return str(name);
}

// The HRESULT is dropped, so an empty result means either no match or a refused query. Tests that
// have to tell S_FALSE from E_FAIL call selectSingleNode themselves.
com_ptr<IXMLDOMNode> single(IXMLDOMNode* context, std::u16string_view query)
{
    com_ptr<IXMLDOMNode> node;
    context->selectSingleNode(bstr(query).get(), node.put());
    return node;
}

struct parse_error {
    LONG code = 0, line = 0, linepos = 0;
    std::u16string reason, src;
};

// Copies the parse error into plain values, so a test can keep them after a later load. The
// variable text serves two getters in turn, which works because str frees the first string before
// the second one is written.
parse_error error_of(IXMLDOMDocument2* doc)
{
    com_ptr<IXMLDOMParseError> e;
    EXPECT_EQ(doc->get_parseError(e.put()), S_OK);
    parse_error r;
    BSTR text = nullptr;
    e->get_errorCode(&r.code);
    e->get_line(&r.line);
    e->get_linepos(&r.linepos);
    e->get_reason(&text);
    r.reason = str(text);
    e->get_srcText(&text);
    r.src = str(text);
    return r;
}

// The file-name rule the document handler's retry applies to a reason: the run of letters, digits
// and "_" before ".xml".
std::u16string file_named_in(const std::u16string& reason)
{
    // In a reason that holds "x-schema:DTMDeviceListSchema.xml", at stands on the point; start
    // walks back over the letters and stops after the colon. The length at + 4 - start takes in
    // the four characters of ".xml", which gives "DTMDeviceListSchema.xml".
    size_t at = reason.find(u".xml");
    if (at == std::u16string::npos)
        return {};
    size_t start = at;
    while (start > 0 && (std::isalnum(static_cast<int>(reason[start - 1])) || reason[start - 1] == u'_'))
        --start;
    return reason.substr(start, at + 4 - start);
}

// Every DOM object made in a test is gone at its end.
class XmlDom : public testing::Test {
protected:
    // The count is compared with this baseline in TearDown, which runs after the test body has
    // returned and its local com_ptrs have released their objects. One forgotten Release in a test
    // is enough to fail it.
    void SetUp() override { m_live = platform::xml_live_object_count(); }
    void TearDown() override { EXPECT_EQ(platform::xml_live_object_count(), m_live); }

private:
    LONG m_live = 0;
};

constexpr std::u16string_view fdt = u"<?xml version=\"1.0\"?>\n"
                                    u"<FDT xmlns=\"x-schema:DTMParameterSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n"
                                    u"  <DtmDevice fdt:tag=\"T1\">\n"
                                    u"    <BusInformation><SlaveAddress slaveAddress=\"3\"/></BusInformation>\n"
                                    u"  </DtmDevice>\n"
                                    u"  <fdt:DtmDeviceType><fdt:VersionInformation name=\"VKQ 1.0\"/></fdt:DtmDeviceType>\n"
                                    u"</FDT>\n";

}  // namespace

// The same refusals are asked for twice, directly from create_xml_object and through
// CoCreateInstance, so the class table and its way in through COM are both covered.
TEST_F(XmlDom, ClassTableMakesBothClassesAndRefusesTheRest)
{
    com_ptr<IUnknown> unknown;
    EXPECT_EQ(platform::create_xml_object(CLSID_DOMDocument, nullptr, IID_IUnknown, reinterpret_cast<void**>(unknown.put())), S_OK);
    EXPECT_TRUE(unknown.as<IXMLDOMDocument>());
    EXPECT_TRUE(unknown.as<IXMLDOMNode>());
    EXPECT_FALSE(unknown.as<IXMLDOMSchemaCollection>());
    // Starts as a pointer that is not null, so the check after the refused call proves that the
    // call itself cleared the out parameter.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(platform::create_xml_object(CLSID_DOMDocument, unknown.get(), IID_IUnknown, &none), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(platform::create_xml_object(CLSID_NULL, nullptr, IID_IUnknown, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(platform::create_xml_object(CLSID_XMLSchemaCache, nullptr, IID_IXMLDOMDocument, &none), E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, unknown.get(), any_context, IID_IUnknown, &none), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_XMLSchemaCache, nullptr, any_context, IID_IXMLDOMSchemaCollection, &none), S_OK);
    // The object is held in a plain void*, so it has to be released by hand; otherwise TearDown
    // would find one object too many.
    static_cast<IUnknown*>(none)->Release();
}

TEST_F(XmlDom, NodesAnswerTheirNamesValuesAndNeighbours)
{
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), fdt));
    com_ptr<IXMLDOMElement> root;
    ASSERT_EQ(doc->get_documentElement(root.put()), S_OK);
    EXPECT_EQ(name_of(root.get()), u"FDT");

    com_ptr<IXMLDOMNode> first;
    ASSERT_EQ(root->get_firstChild(first.put()), S_OK);  // whitespace text was dropped
    EXPECT_EQ(name_of(first.get()), u"DtmDevice");
    com_ptr<IXMLDOMNode> second, none;
    ASSERT_EQ(first->get_nextSibling(second.put()), S_OK);
    EXPECT_EQ(name_of(second.get()), u"fdt:DtmDeviceType");
    // The end of the sibling chain is reported as S_FALSE together with a null pointer, not as an
    // error code.
    EXPECT_EQ(second->get_nextSibling(none.put()), S_FALSE);
    EXPECT_FALSE(none);

    VARIANT v;
    // An element has no value of its own: the answer is S_FALSE and VT_NULL, while the attribute
    // below answers VT_BSTR.
    EXPECT_EQ(first->get_nodeValue(&v), S_FALSE);
    EXPECT_EQ(v.vt, VT_NULL);
    auto tag = single(doc.get(), u"FDT/DtmDevice/@fdt:tag");
    ASSERT_TRUE(tag);
    DOMNodeType type{};
    tag->get_nodeType(&type);
    EXPECT_EQ(type, NODE_ATTRIBUTE);
    platform::unique_variant value;
    ASSERT_EQ(tag->get_nodeTypedValue(value.get()), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(platform::bstr_view(value.bstrVal), u"T1");
    BSTR uri = nullptr;
    tag->get_namespaceURI(&uri);
    EXPECT_EQ(str(uri), u"x-schema:FDTDataTypesSchema.xml");
    // An attribute has its value as one text child.
    com_ptr<IXMLDOMNode> value_child;
    ASSERT_EQ(tag->get_firstChild(value_child.put()), S_OK);
    value_child->get_nodeType(&type);
    EXPECT_EQ(type, NODE_TEXT);
    BSTR child_text = nullptr;
    value_child->get_text(&child_text);
    EXPECT_EQ(str(child_text), u"T1");
    com_ptr<IXMLDOMNodeList> value_children;
    ASSERT_EQ(tag->get_childNodes(value_children.put()), S_OK);
    LONG count = 0;
    value_children->get_length(&count);
    EXPECT_EQ(count, 1);
    VARIANT_BOOL has = VARIANT_FALSE;
    EXPECT_EQ(tag->hasChildNodes(&has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
    first->get_namespaceURI(&uri);
    EXPECT_EQ(str(uri), u"x-schema:DTMParameterSchema.xml");

    // One node, one object.
    auto again = single(doc.get(), u"FDT/DtmDevice");
    // again comes from a query and first from walking the tree. Comparing their IUnknown pointers
    // shows that both ways lead to one object and that no second wrapper was made for the node.
    EXPECT_EQ(again.as<IUnknown>().get(), first.as<IUnknown>().get());

    com_ptr<IXMLDOMNode> parent;
    // The document is the top, so it has no parent; the parent of the root element is the document
    // object itself, compared by identity as above.
    EXPECT_EQ(doc->get_parentNode(parent.put()), S_FALSE);
    ASSERT_EQ(root->get_parentNode(parent.put()), S_OK);
    EXPECT_EQ(parent.as<IUnknown>().get(), doc.as<IUnknown>().get());

    // The XML declaration answers its pseudo-attributes.
    com_ptr<IXMLDOMNode> declaration;
    // The sample begins with an XML declaration, which counts as a node, so the first child of the
    // document is not its root element.
    ASSERT_EQ(doc->get_firstChild(declaration.put()), S_OK);
    com_ptr<IXMLDOMNamedNodeMap> pseudo;
    ASSERT_EQ(declaration->get_attributes(pseudo.put()), S_OK);
    com_ptr<IXMLDOMNode> version;
    ASSERT_EQ(pseudo->getNamedItem(bstr(u"version").get(), version.put()), S_OK);
    BSTR version_text = nullptr;
    version->get_text(&version_text);
    EXPECT_EQ(str(version_text), u"1.0");

    platform::unique_variant missing;
    // A missing attribute gives S_FALSE and VT_NULL, which lets a caller tell it from an attribute
    // that is present but empty.
    EXPECT_EQ(root->getAttribute(bstr(u"nothing").get(), missing.get()), S_FALSE);
    EXPECT_EQ(missing.vt, VT_NULL);
    com_ptr<IXMLDOMNamedNodeMap> attributes;
    ASSERT_EQ(first->get_attributes(attributes.put()), S_OK);
    com_ptr<IXMLDOMNode> named;
    ASSERT_EQ(attributes->getNamedItem(bstr(u"fdt:tag").get(), named.put()), S_OK);
    EXPECT_EQ(named.as<IUnknown>().get(), tag.as<IUnknown>().get());
    // The map looks names up as they are written, with the prefix: "fdt:tag" was found above, but
    // "tag" alone is not.
    EXPECT_EQ(attributes->getNamedItem(bstr(u"tag").get(), named.put()), S_FALSE);
}

TEST_F(XmlDom, SelectionThroughTheInterfaces)
{
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), fdt));
    com_ptr<IXMLDOMNode> node;
    // Having no match differs between the two calls: selectSingleNode answers S_FALSE with a null
    // node, while selectNodes answers S_OK with a list of length 0.
    EXPECT_EQ(doc->selectSingleNode(bstr(u"FDT/Missing").get(), node.put()), S_FALSE);
    EXPECT_FALSE(node);
    com_ptr<IXMLDOMNodeList> list;
    ASSERT_EQ(doc->selectNodes(bstr(u"FDT/Missing").get(), list.put()), S_OK);
    LONG length = -1;
    list->get_length(&length);
    EXPECT_EQ(length, 0);
    // A pattern that the selection does not support is an error, unlike a pattern without a match.
    // The list from the query above was released by put(), so the empty pointer shows that no new
    // list was handed out.
    EXPECT_EQ(doc->selectNodes(bstr(u"FDT/text()").get(), list.put()), E_FAIL);
    EXPECT_FALSE(list);
    EXPECT_EQ(doc->selectSingleNode(bstr(u"FDT[1]").get(), node.put()), E_FAIL);

    // The blanks inside the brackets belong to the test: they must be accepted around a filter,
    // whereas the blank within the quoted value has to match exactly.
    auto device = single(doc.get(), u"//fdt:DtmDeviceType[ fdt:VersionInformation/@name=\"VKQ 1.0\" ]");
    ASSERT_TRUE(device);
    // The inner call supplies DtmDevice as the context from which "./" starts. Its temporary
    // com_ptr lives until the end of the full statement, so the raw pointer stays valid during the
    // outer query.
    auto address = single(single(doc.get(), u"FDT/DtmDevice").get(), u"./BusInformation/SlaveAddress/@slaveAddress");
    ASSERT_TRUE(address);
    BSTR text = nullptr;
    address->get_text(&text);
    EXPECT_EQ(str(text), u"3");

    ASSERT_EQ(doc->selectNodes(bstr(u"//*").get(), list.put()), S_OK);
    list->get_length(&length);
    // The elements are counted and the declaration is not. The names below also fix the order,
    // which is document order: SlaveAddress, deep inside DtmDevice, comes before the following
    // sibling fdt:DtmDeviceType.
    EXPECT_EQ(length, 6);
    std::vector<std::u16string> names;
    // put() releases the previous node on each turn, and the loop ends at the first result that is
    // not S_OK.
    for (com_ptr<IXMLDOMNode> n; list->nextNode(n.put()) == S_OK;)
        names.push_back(name_of(n.get()));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"FDT", u"DtmDevice", u"BusInformation", u"SlaveAddress", u"fdt:DtmDeviceType", u"fdt:VersionInformation"}));
}

// Fails if a search from the document finds nodes that were made or removed but are not placed
// (they wait below the document in a hidden element), or if the first match is not the placed one.
TEST_F(XmlDom, DescendantSearchesSkipNodesThatAreNotPlaced)
{
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), u"<r><x a=\"1\"/><y><x/></y></r>"));
    com_ptr<IXMLDOMElement> loose;
    ASSERT_EQ(doc->createElement(bstr(u"x").get(), loose.put()), S_OK);
    auto one = bstr(u"1");
    // The loose element gets the same name and the same attribute as the placed one, so a search
    // that strayed to it would count it for "//x", "//@a" and "//x[@a]" alike.
    ASSERT_EQ(loose->setAttribute(bstr(u"a").get(), text_variant(one.get())), S_OK);
    com_ptr<IXMLDOMNode> removed;
    auto y = single(doc.get(), u"r/y");
    ASSERT_TRUE(y);
    // This takes the second x out of the tree along with y. What remains placed is r with a single
    // x, and removed keeps the detached part alive during the queries.
    ASSERT_EQ(single(doc.get(), u"r")->removeChild(y.get(), removed.put()), S_OK);

    const struct {
        const char16_t* query;
        LONG expected;
        const char* text;
    } cases[] = {{u"//x", 1, "//x"}, {u"//*", 2, "//*"}, {u"//@a", 1, "//@a"}, {u"//x[@a]", 1, "//x[@a]"}, {u"//y", 0, "//y"}};
    for (const auto& c : cases) {
        com_ptr<IXMLDOMNodeList> list;
        ASSERT_EQ(doc->selectNodes(bstr(c.query).get(), list.put()), S_OK);
        LONG length = -1;
        list->get_length(&length);
        EXPECT_EQ(length, c.expected) << c.text;
    }
    auto first = single(doc.get(), u"//x");
    ASSERT_TRUE(first);
    EXPECT_EQ(name_of(first.get()), u"x");
    // All x elements share a name, so the parent tells them apart: r is the parent of the placed
    // one.
    com_ptr<IXMLDOMNode> parent;
    ASSERT_EQ(first->get_parentNode(parent.put()), S_OK);
    EXPECT_EQ(name_of(parent.get()), u"r");
}

TEST_F(XmlDom, SelectionNamespacesPropertyMatchesByUri)
{
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), u"<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
                                u"<Abort communicationReference=\"c1\"/></FDT>"));
    const char16_t* query = u"hart:FDT/hart:Abort/@communicationReference";
    // The document uses a default namespace and does not contain the prefix hart, so the query
    // finds nothing until the property below binds that prefix to the same URI. After that the
    // prefix in the query need not occur in the document.
    EXPECT_FALSE(single(doc.get(), query));
    auto value = bstr(u"xmlns:hart='x-schema:FDTHARTCommunicationSchema.xml'");
    ASSERT_EQ(doc->setProperty(bstr(u"SelectionNamespaces").get(), text_variant(value.get())), S_OK);
    auto reference = single(doc.get(), query);
    ASSERT_TRUE(reference);
    BSTR text = nullptr;
    reference->get_text(&text);
    EXPECT_EQ(str(text), u"c1");
    platform::unique_variant back;
    ASSERT_EQ(doc->getProperty(bstr(u"SelectionNamespaces").get(), back.get()), S_OK);
    EXPECT_EQ(platform::bstr_view(back.bstrVal), u"xmlns:hart='x-schema:FDTHARTCommunicationSchema.xml'");

    auto bad = bstr(u"hart='x'");
    // The value has to be written as namespace declarations, so text without "xmlns:" is refused.
    // The query at the end of the test still matches, which shows that a refused value does not
    // wipe out the earlier one.
    EXPECT_TRUE(FAILED(doc->setProperty(bstr(u"SelectionNamespaces").get(), text_variant(bad.get()))));
    auto xpath = bstr(u"XPath");
    EXPECT_EQ(doc->setProperty(bstr(u"SelectionLanguage").get(), text_variant(xpath.get())), E_NOTIMPL);
    EXPECT_TRUE(single(doc.get(), query));  // the earlier namespaces stay
}

TEST_F(XmlDom, ParseErrorCarriesCodeLineColumnAndReason)
{
    auto doc = new_document();
    // A good document goes in first, so that the missing root element checked at the end shows
    // that the failed parse threw the old tree away.
    ASSERT_TRUE(load(doc.get(), fdt));
    EXPECT_FALSE(load(doc.get(), u"<FDT>\r\n  <DtmDevice>\r\n    <x></y>\r\n</FDT>"));
    parse_error e = error_of(doc.get());
    EXPECT_TRUE(FAILED(e.code));
    // Lines and columns count from 1, and CR LF counts as one line break. In the third line four
    // blanks and "<x>" fill columns 1 to 7 and "</" fills 8 and 9, so column 10 is the name y of
    // the wrong end tag. The source text is that line without its line break.
    EXPECT_EQ(e.line, 3);
    EXPECT_EQ(e.linepos, 10);
    EXPECT_EQ(e.reason, u"End tag does not match the start tag.");
    EXPECT_EQ(e.src, u"    <x></y>");
    com_ptr<IXMLDOMElement> root;
    EXPECT_EQ(doc->get_documentElement(root.put()), S_FALSE);  // a failed parse leaves it empty

    ASSERT_TRUE(load(doc.get(), u"<a/>"));
    // A successful load resets the error, so the code of the failure before it does not linger.
    EXPECT_EQ(error_of(doc.get()).code, 0);
    // White space may not stand before the declaration (it parsed before).
    EXPECT_FALSE(load(doc.get(), u"\n<?xml version=\"1.0\"?><a/>"));
    EXPECT_EQ(error_of(doc.get()).line, 2);
}

// XML alone would accept the colon as part of a name, so this covers the namespace check that
// comes on top of well-formedness.
TEST_F(XmlDom, UndeclaredPrefixIsRefused)
{
    auto doc = new_document();
    EXPECT_FALSE(load(doc.get(), u"<FDT>\n<fdt:DtmDevice/></FDT>"));
    parse_error e = error_of(doc.get());
    EXPECT_TRUE(FAILED(e.code));
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.linepos, 1);
    EXPECT_EQ(e.reason, u"Reference to undeclared namespace prefix: 'fdt'.");
}

TEST_F(XmlDom, MissingSchemaIsObjectNotFoundUntilAdded)
{
    auto cache = new_schema_cache();
    const std::string folder = vkq::test::fixture_path("schemas/");
    // Registers a fixture under the namespace "x-schema:" plus its file name, which is how the
    // documents in this test refer to it. The two holders live until the lambda returns, so the
    // borrowed strings last through the add call.
    auto add = [&](std::u16string_view file) {
        auto ns = bstr(std::u16string(u"x-schema:") + std::u16string(file));
        std::string path = folder + std::string(file.begin(), file.end());
        auto wide = bstr(std::u16string(path.begin(), path.end()));
        return cache->add(ns.get(), text_variant(wide.get()));
    };
    ASSERT_EQ(add(u"FDTDataTypesSchema.xml"), S_OK);
    EXPECT_EQ(add(u"NoSuchSchema.xml"), INET_E_OBJECT_NOT_FOUND);
    LONG length = 0;
    cache->get_length(&length);
    // The add that failed must leave no entry behind, so the length counts the one schema that was
    // found.
    EXPECT_EQ(length, 1);

    auto doc = new_document();
    ASSERT_EQ(doc->putref_schemas(unknown_variant(cache.get())), S_OK);
    const std::u16string text = u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMDeviceListSchema.xml\" "
                                u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n<DeviceList/></FDT>";
    EXPECT_FALSE(load(doc.get(), text));
    parse_error e = error_of(doc.get());
    EXPECT_EQ(e.code, INET_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.linepos, 1);
    // The reason has to contain the file name in a form that file_named_in can cut out, because
    // the caller's retry depends on that text.
    EXPECT_EQ(file_named_in(e.reason), u"DTMDeviceListSchema.xml");

    ASSERT_EQ(add(u"DTMDeviceListSchema.xml"), S_OK);
    // The same text loads now without putref_schemas being called again, so the document sees
    // schemas that are added to the collection after it was attached.
    EXPECT_TRUE(load(doc.get(), text));

    // Without a collection, or with validation off, nothing is checked.
    auto plain = new_document();
    EXPECT_TRUE(load(plain.get(), u"<FDT xmlns=\"x-schema:Unknown.xml\"/>"));
    // doc still has its collection, so an unknown namespace is refused there, although the same
    // text has just loaded in plain, which has none.
    EXPECT_FALSE(load(doc.get(), u"<FDT xmlns=\"x-schema:Unknown.xml\"/>"));
    doc->put_validateOnParse(VARIANT_FALSE);
    EXPECT_TRUE(load(doc.get(), u"<FDT xmlns=\"x-schema:Unknown.xml\"/>"));

    // Schemas come from local files only: a URL is a name that no file has.
    auto url = bstr(u"http://127.0.0.1:9/FDTDataTypesSchema.xml");
    EXPECT_EQ(cache->add(bstr(u"x-schema:Remote.xml").get(), text_variant(url.get())), INET_E_OBJECT_NOT_FOUND);

    // A schema file must be well formed.
    std::string broken = vkq::test::temp_path("BrokenSchema.xml");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before add reads it.
    std::ofstream(broken) << "<Schema>";
    auto broken_path = bstr(std::u16string(broken.begin(), broken.end()));
    EXPECT_TRUE(FAILED(cache->add(bstr(u"x-schema:BrokenSchema.xml").get(), text_variant(broken_path.get()))));
}

TEST_F(XmlDom, EveryFdtSchemaNameHasAStubFixture)
{
    auto cache = new_schema_cache();
    for (const char* name :
         {"DTMAuditTrailSchema", "DTMDeviceListSchema", "DTMDeviceStatusSchema", "DTMDocumentationSchema", "DTMFunctionCallSchema",
          "DTMFunctionsSchema", "DTMHARTDeviceSchema", "DTMInformationSchema", "DTMInitSchema", "DTMItemListSchema",
          "DTMOnlineCompareSchema", "DTMParameterSchema", "DTMProtocolsSchema", "DTMStateSchema", "DTMSystemTagListSchema",
          "DTMTopologyScanSchema", "FDTApplicationIdSchema", "FDTBasicChannelParameterSchema", "FDTConnectResponseSchema",
          "FDTDataTypesSchema", "FDTFailSafeDataSchema", "FDTHARTCommunicationSchema", "FDTHARTIdentSchema",
          "FDTHARTScanIdentSchema", "FDTOperationPhaseSchema", "FDTUserInformationSchema", "FDTUserMessageSchema"}) {
        std::string path = vkq::test::fixture_path(std::string("schemas/") + name + ".xml");
        std::string ns = std::string("x-schema:") + name + ".xml";
        auto p = bstr(std::u16string(path.begin(), path.end()));
        // EXPECT together with the streamed name lets the loop run on, so one run lists each
        // fixture that is missing or malformed.
        EXPECT_EQ(cache->add(bstr(std::u16string(ns.begin(), ns.end())).get(), text_variant(p.get())), S_OK) << name;
    }
}

TEST_F(XmlDom, ExternalDtdIsNeverRead)
{
    // Were the DTD read, the entity would be defined and the document would load.
    std::string dtd = vkq::test::temp_path("xml_dom_external.dtd");
    std::ofstream(dtd) << "<!ENTITY secret \"read\">";
    auto doc = new_document();
    // External resolution is requested explicitly, so the refusal below does not come from the
    // setting being off.
    doc->put_resolveExternals(VARIANT_TRUE);
    std::u16string path(dtd.begin(), dtd.end());
    EXPECT_FALSE(load(doc.get(), u"<!DOCTYPE FDT SYSTEM \"file://" + path + u"\"><FDT>&secret;</FDT>"));
    // The reason must name the entity, which shows that the load failed because secret is
    // undefined and not over the DOCTYPE itself.
    EXPECT_NE(error_of(doc.get()).reason.find(u"secret"), std::u16string::npos);
    // Naming a DTD that is not read is no error as long as the content does not use anything it
    // would define.
    EXPECT_TRUE(load(doc.get(), u"<!DOCTYPE FDT SYSTEM \"http://127.0.0.1:9/fdt.dtd\"><FDT/>"));
}

TEST_F(XmlDom, NodeMovedFromAnotherDocumentMovesWithItsObjects)
{
    auto target = new_document();
    ASSERT_TRUE(load(target.get(), u"<FDT xmlns=\"x-schema:DTMParameterSchema.xml\"><List/></FDT>"));
    auto scratch = new_document();
    ASSERT_TRUE(load(scratch.get(), u"<f xmlns=\"x-schema:Fragment.xml\" ><a n=\"1\"><b/></a><c/></f>"));
    auto list_parent = single(target.get(), u"FDT/List");
    ASSERT_TRUE(list_parent);

    com_ptr<IXMLDOMNodeList> moved;
    // An unprefixed step also matches an element in a default namespace, so f is found without a
    // prefix. The star takes its direct children a and c, hence the length of 2; b lies one level
    // deeper.
    ASSERT_EQ(scratch->selectNodes(bstr(u"//f/*").get(), moved.put()), S_OK);
    LONG length = 0;
    moved->get_length(&length);
    ASSERT_EQ(length, 2);
    // Taken before the move and one level below a moved element, so the checks further down cover
    // descendants as well as the nodes that were moved by name.
    auto inner_b = single(scratch.get(), u"f/a/b");
    ASSERT_TRUE(inner_b);
    for (LONG i = 0; i < length; ++i) {
        com_ptr<IXMLDOMNode> node, parent, removed, placed;
        // The list keeps its contents while the nodes leave the scratch tree: item 1 is still c
        // after a has been moved. A list that followed the tree would have shrunk to one entry by
        // then.
        ASSERT_EQ(moved->get_item(i, node.put()), S_OK);
        ASSERT_EQ(node->get_parentNode(parent.put()), S_OK);
        ASSERT_EQ(parent->removeChild(node.get(), removed.put()), S_OK);
        ASSERT_EQ(list_parent->appendChild(removed.get(), placed.put()), S_OK);
        // Crossing into another document does not replace the object: the node handed back by
        // appendChild is the one that went in.
        EXPECT_EQ(placed.as<IUnknown>().get(), node.as<IUnknown>().get());
    }
    EXPECT_EQ(xml_of(scratch.get()), u"<f xmlns=\"x-schema:Fragment.xml\"/>\r\n");
    // The moved elements keep their namespace, declared where they now stand.
    EXPECT_EQ(xml_of(target.get()), u"<FDT xmlns=\"x-schema:DTMParameterSchema.xml\"><List>"
                                    u"<a n=\"1\" xmlns=\"x-schema:Fragment.xml\"><b/></a><c xmlns=\"x-schema:Fragment.xml\"/></List></FDT>\r\n");

    // The list, and an object taken before the move, now stand for the nodes in the target.
    com_ptr<IXMLDOMNode> first;
    // Item 0 is a, which was selected in the scratch document. Its owner document has to be the
    // target now, compared by identity.
    ASSERT_EQ(moved->get_item(0, first.put()), S_OK);
    com_ptr<IXMLDOMDocument> owner;
    ASSERT_EQ(first->get_ownerDocument(owner.put()), S_OK);
    EXPECT_EQ(owner.as<IUnknown>().get(), target.as<IUnknown>().get());
    auto b_element = inner_b.as<IXMLDOMElement>();
    ASSERT_TRUE(b_element);
    auto value = bstr(u"yes");
    // The change is made through the object taken before the move and looked up with a query on
    // the target, which shows that the object refers to the placed node and not to a copy left
    // behind.
    ASSERT_EQ(b_element->setAttribute(bstr(u"moved").get(), text_variant(value.get())), S_OK);
    EXPECT_TRUE(single(target.get(), u"FDT/List/a/b[@moved='yes']"));
    BSTR uri = nullptr;
    inner_b->get_namespaceURI(&uri);
    EXPECT_EQ(str(uri), u"x-schema:Fragment.xml");

    // The scratch document may go first; the moved nodes live on in the target.
    scratch = com_ptr<IXMLDOMDocument2>();
    moved = com_ptr<IXMLDOMNodeList>();
    EXPECT_EQ(name_of(inner_b.get()), u"b");
}

TEST_F(XmlDom, TreeChangesKeepTheirRules)
{
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), u"<r><a/><b/></r>"));
    auto r = single(doc.get(), u"r");
    auto a = single(doc.get(), u"r/a");
    auto b = single(doc.get(), u"r/b");
    com_ptr<IXMLDOMNode> out;
    EXPECT_EQ(a->appendChild(r.get(), out.put()), E_INVALIDARG);  // into itself
    EXPECT_EQ(b->removeChild(a.get(), out.put()), E_INVALIDARG);  // not its child
    com_ptr<IXMLDOMElement> extra;
    ASSERT_EQ(doc->createElement(bstr(u"second").get(), extra.put()), S_OK);
    // The document already has r, and XML allows a single top level element.
    EXPECT_EQ(doc->appendChild(extra.get(), out.put()), E_FAIL);  // one document element
    EXPECT_EQ(doc->createElement(bstr(u"not a name").get(), extra.put()), E_FAIL);

    // Insert before, replace, and a move within the document.
    com_ptr<IXMLDOMElement> c;
    ASSERT_EQ(doc->createElement(bstr(u"c").get(), c.put()), S_OK);
    // The reference child travels in a VARIANT, here as VT_UNKNOWN; the new node goes in front of
    // it.
    ASSERT_EQ(r->insertBefore(c.get(), unknown_variant(a.get()), out.put()), S_OK);
    EXPECT_EQ(xml_of(r.get()), u"<r><c/><a/><b/></r>");
    // c already has a place in the tree, so appending it moves it to the end; the result has one
    // c, not two.
    ASSERT_EQ(r->appendChild(c.get(), out.put()), S_OK);
    EXPECT_EQ(xml_of(r.get()), u"<r><a/><b/><c/></r>");
    com_ptr<IXMLDOMText> t;
    ASSERT_EQ(doc->createTextNode(bstr(u"x").get(), t.put()), S_OK);
    // The out parameter hands back the child that was replaced, which is b itself and not a copy,
    // so b can be placed again below.
    ASSERT_EQ(r->replaceChild(t.get(), b.get(), out.put()), S_OK);
    EXPECT_EQ(out.as<IUnknown>().get(), b.as<IUnknown>().get());
    EXPECT_EQ(xml_of(r.get()), u"<r><a/>x<c/></r>");
    // The removed node stays usable and can be placed again.
    ASSERT_EQ(a->appendChild(b.get(), out.put()), S_OK);
    EXPECT_EQ(xml_of(r.get()), u"<r><a><b/></a>x<c/></r>");

    // A reload leaves objects of the old tree usable.
    ASSERT_TRUE(load(doc.get(), u"<new/>"));
    // a belongs to the tree before the reload, and its object keeps that part alive, including the
    // b that was placed in it.
    EXPECT_EQ(xml_of(a.get()), u"<a><b/></a>");
    // The document's xml ends with CR LF after the root element, while the xml of a single node
    // has no line break added.
    EXPECT_EQ(xml_of(doc.get()), u"<new/>\r\n");
}

TEST_F(XmlDom, CreatedNodesDeclareTheirNamespaceWhereNeeded)
{
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), u"<FDT xmlns=\"x-schema:DTMParameterSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"/>"));
    auto root = single(doc.get(), u"FDT");
    // createNode takes the node type as a number in a VARIANT, with NODE_ELEMENT for the three
    // calls below.
    VARIANT element{};
    element.vt = VT_I4;
    element.lVal = NODE_ELEMENT;
    com_ptr<IXMLDOMNode> same, other, prefixed, plain, out;
    ASSERT_EQ(doc->createNode(element, bstr(u"Same").get(), bstr(u"x-schema:DTMParameterSchema.xml").get(), same.put()), S_OK);
    ASSERT_EQ(doc->createNode(element, bstr(u"Other").get(), bstr(u"x-schema:Other.xml").get(), other.put()), S_OK);
    ASSERT_EQ(doc->createNode(element, bstr(u"fdt:Group").get(), bstr(u"x-schema:FDTDataTypesSchema.xml").get(), prefixed.put()), S_OK);
    com_ptr<IXMLDOMElement> created;
    ASSERT_EQ(doc->createElement(bstr(u"Plain").get(), created.put()), S_OK);
    // A braced list in a range loop needs one common type, so the element pointer is cast to its
    // base interface. out is reused for each call, since put() releases the previous node.
    for (IXMLDOMNode* n : {same.get(), other.get(), prefixed.get(), static_cast<IXMLDOMNode*>(created.get())})
        ASSERT_EQ(root->appendChild(n, out.put()), S_OK);
    // Same is in the default namespace that already holds, so it needs no declaration. Other
    // brings its own. The prefix of fdt:Group is bound on the root to the same URI. Plain is in no
    // namespace and has to cancel the default with xmlns="", or a reader would put it in the
    // namespace of FDT.
    EXPECT_EQ(xml_of(root.get()), u"<FDT xmlns=\"x-schema:DTMParameterSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
                                  u"<Same/><Other xmlns=\"x-schema:Other.xml\"/><fdt:Group/><Plain xmlns=\"\"/></FDT>");
    EXPECT_EQ(xml_of(doc.get()).find(u"<?xml"), std::u16string::npos);  // no declaration added

    // An attribute is escaped once, between double quotes.
    com_ptr<IXMLDOMAttribute> attribute;
    ASSERT_EQ(doc->createAttribute(bstr(u"test").get(), attribute.put()), S_OK);
    auto text = bstr(u"say \"a\" & <b>");
    ASSERT_EQ(attribute->put_value(text_variant(text.get())), S_OK);
    EXPECT_EQ(xml_of(attribute.get()), u"test=\"say &quot;a&quot; &amp; &lt;b&gt;\"");
    com_ptr<IXMLDOMNamedNodeMap> map;
    ASSERT_EQ(root->get_attributes(map.put()), S_OK);
    ASSERT_EQ(map->setNamedItem(attribute.get(), out.put()), S_OK);
    platform::unique_variant read;
    ASSERT_EQ(root.as<IXMLDOMElement>()->getAttribute(bstr(u"test").get(), read.get()), S_OK);
    // Reading through the interface returns the text as it was set; the entities exist in the
    // serialised form only, so a caller must not escape values itself.
    EXPECT_EQ(platform::bstr_view(read.bstrVal), u"say \"a\" & <b>");

    // A prefixed attribute made without a namespace takes the element's prefix; one made in a
    // namespace the element lacks brings its declaration.
    auto tag = bstr(u"T1");
    ASSERT_EQ(doc->createAttribute(bstr(u"fdt:tag").get(), attribute.put()), S_OK);
    attribute->put_value(text_variant(tag.get()));
    ASSERT_EQ(map->setNamedItem(attribute.get(), out.put()), S_OK);
    VARIANT kind{};
    kind.vt = VT_I4;
    kind.lVal = NODE_ATTRIBUTE;
    ASSERT_EQ(doc->createNode(kind, bstr(u"app:id").get(), bstr(u"x-schema:FDTApplicationIdSchema.xml").get(), out.put()), S_OK);
    // A second pointer is needed because out holds the attribute being passed in: calling
    // out.put() in the same call would release it.
    com_ptr<IXMLDOMNode> none;
    ASSERT_EQ(map->setNamedItem(out.get(), none.put()), S_OK);
    // fdt:tag was created without a namespace, and writing that down literally would give an empty
    // declaration for its prefix.
    EXPECT_EQ(xml_of(root.get()).find(u"xmlns:fdt=\"\""), std::u16string::npos);
    // Parsing the output again is the stricter check: a prefix that was left undeclared would make
    // this load fail.
    auto reread = new_document();
    ASSERT_TRUE(load(reread.get(), xml_of(doc.get())));
    EXPECT_TRUE(single(reread.get(), u"FDT/@fdt:tag"));
    BSTR uri = nullptr;
    single(reread.get(), u"FDT/@app:id")->get_namespaceURI(&uri);
    EXPECT_EQ(str(uri), u"x-schema:FDTApplicationIdSchema.xml");
}

TEST_F(XmlDom, TextWithQuotesAmpersandsAndNonAsciiRoundTrips)
{
    // The value mixes both kinds of quotes and the markup characters with characters that take
    // two, three and four bytes in UTF-8; the last one is a surrogate pair in UTF-16.
    const std::u16string value = u"\"Quote\" & 'apostrophe' <tag> Ma\u00DFe \u00E4\u00F6\u00FC \u20AC \u4E2D \U0001F600";
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), u"<r/>"));
    auto r = single(doc.get(), u"r").as<IXMLDOMElement>();
    auto v = bstr(value);
    ASSERT_EQ(r->setAttribute(bstr(u"v").get(), text_variant(v.get())), S_OK);
    com_ptr<IXMLDOMElement> child;
    ASSERT_EQ(doc->createElement(bstr(u"t").get(), child.put()), S_OK);
    // The raw value goes in once as an attribute and once as element text, because escaping
    // differs between the two places, above all for quotes.
    ASSERT_EQ(child->put_text(v.get()), S_OK);
    com_ptr<IXMLDOMNode> out;
    ASSERT_EQ(r->appendChild(child.get(), out.put()), S_OK);

    auto copy = new_document();
    ASSERT_TRUE(load(copy.get(), xml_of(doc.get())));
    platform::unique_variant read;
    ASSERT_EQ(single(copy.get(), u"r").as<IXMLDOMElement>()->getAttribute(bstr(u"v").get(), read.get()), S_OK);
    EXPECT_EQ(platform::bstr_view(read.bstrVal), value);
    BSTR text = nullptr;
    single(copy.get(), u"r/t")->get_text(&text);
    EXPECT_EQ(str(text), value);
    // Writing the parsed copy must give the same text again, which would reveal a value that is
    // escaped once more on each round.
    EXPECT_EQ(xml_of(copy.get()), xml_of(doc.get()));
}

// loadXML turns the text into UTF-8 in the buffer it parses: room for about one byte a unit
// first, more when the text needs it, whole characters on either side of the seam; a failure is
// placed in the text as it was before the parse.
TEST_F(XmlDom, LoadedTextOfEveryWidthReadsBackAsItWas)
{
    const std::u16string ascii(300, u'a');
    std::u16string pairs;
    // 200 characters are 400 UTF-16 units and 800 bytes in UTF-8, twice the number of units, so a
    // buffer with about one byte per unit is too small for this text.
    for (int i = 0; i < 200; ++i)
        pairs += u"\U0001F600";
    // value and expected differ in the last row only, where each unpaired surrogate reads back as
    // U+FFFD because it has no UTF-8 form of its own.
    const struct {
        const char* what;
        std::u16string value;
        std::u16string expected;
    } rows[] = {
        {"ASCII", ascii, ascii},
        {"two bytes each", std::u16string(300, u'\u00E4'), std::u16string(300, u'\u00E4')},
        {"three bytes each", std::u16string(300, u'\u20AC'), std::u16string(300, u'\u20AC')},
        {"pairs of four bytes", pairs, pairs},
        {"pairs after ASCII", ascii + pairs + ascii, ascii + pairs + ascii},
        {"an unpaired surrogate", ascii + u'\xD800' + u"\u20AC" + u'\xDC00', ascii + u"\uFFFD\u20AC\uFFFD"},
    };
    auto doc = new_document();
    for (const auto& row : rows) {
        for (size_t lead = 0; lead < 4; ++lead) {  // the seam falls at each place in a character
            // The blanks shift the value by 0 to 3 bytes, which is enough to put a fixed buffer
            // position at each byte of a four-byte character. The value occurs twice, so attribute
            // and content are both read back.
            const std::u16string text = u"<r" + std::u16string(lead, u' ') + u" v=\"" + row.value + u"\">" + row.value + u"</r>";
            ASSERT_TRUE(load(doc.get(), text)) << row.what;
            platform::unique_variant read;
            ASSERT_EQ(single(doc.get(), u"r").as<IXMLDOMElement>()->getAttribute(bstr(u"v").get(), read.get()), S_OK);
            EXPECT_EQ(platform::bstr_view(read.bstrVal), row.expected) << row.what;
            BSTR content = nullptr;
            single(doc.get(), u"r")->get_text(&content);
            EXPECT_EQ(str(content), row.expected) << row.what;
        }
    }
    // Failures found by pugixml and by the checks after it, past text of every width.
    const std::u16string lead = u"<r>\n<a>\u20AC\U0001F600\u00E4</a>\n";
    EXPECT_FALSE(load(doc.get(), lead + u"<b>\u20AC</c></r>"));
    parse_error e = error_of(doc.get());
    EXPECT_EQ(e.line, 3);
    // Columns are counted in units of the original text: "<b>" is 1 to 3, the euro sign 4, "</" 5
    // and 6, and c is 7. Counted in UTF-8 bytes it would be 9, because the euro sign takes three.
    EXPECT_EQ(e.linepos, 7);
    EXPECT_EQ(e.src, u"<b>\u20AC</c></r>");
    EXPECT_FALSE(load(doc.get(), lead + u"\u20AC<p:b/></r>"));
    e = error_of(doc.get());
    EXPECT_EQ(e.reason, u"Reference to undeclared namespace prefix: 'p'.");
    EXPECT_EQ(e.line, 3);
    // One euro sign stands before the tag, so its "<" is column 2.
    EXPECT_EQ(e.linepos, 2);
    EXPECT_EQ(e.src, u"\u20AC<p:b/></r>");
    EXPECT_FALSE(load(doc.get(), lead + u"&ent;</r>"));
    e = error_of(doc.get());
    EXPECT_EQ(e.reason, u"Reference to undefined entity 'ent'.");
    EXPECT_EQ(e.src, u"&ent;</r>");
    // Empty text is a parse failure with a reason of its own and goes through load like any other
    // refused text.
    EXPECT_FALSE(load(doc.get(), u""));
    EXPECT_EQ(error_of(doc.get()).reason, u"XML document must have a top level element.");
}

TEST_F(XmlDom, LoadReadsALocalFileInItsEncoding)
{
    std::string path = vkq::test::temp_path("xml_dom_latin1.xml");
    // 0xFC and 0xDF are single bytes in ISO-8859-1 and do not form valid UTF-8 here, so the name
    // reads correctly only if the declared encoding is applied. Binary mode keeps the bytes as
    // given.
    std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<FDT name=\"Gr\xFC\xDF\"/>";
    auto doc = new_document();
    VARIANT_BOOL ok = VARIANT_FALSE;
    auto p = bstr(std::u16string(path.begin(), path.end()));
    ASSERT_EQ(doc->load(text_variant(p.get()), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    platform::unique_variant name;
    ASSERT_EQ(single(doc.get(), u"FDT").as<IXMLDOMElement>()->getAttribute(bstr(u"name").get(), name.get()), S_OK);
    EXPECT_EQ(platform::bstr_view(name.bstrVal), u"Gr\u00FC\u00DF");

    // A path in the Windows form, in another case, finds the same file.
    std::u16string windows(path.begin(), path.end());
    std::replace(windows.begin(), windows.end(), u'/', u'\\');
    // The last ten characters are "latin1.xml", so only the file name changes its case; the
    // folders keep theirs and differ by the backslashes alone.
    windows.replace(windows.size() - 10, 10, u"LATIN1.XML");
    auto w = bstr(windows);
    ASSERT_EQ(doc->load(text_variant(w.get()), &ok), S_OK) << std::string(windows.begin(), windows.end());

    std::string indented = vkq::test::temp_path("xml_dom_indented.xml");
    std::ofstream(indented, std::ios::binary) << "  <?xml version=\"1.0\"?><FDT/>";
    auto i = bstr(std::u16string(indented.begin(), indented.end()));
    EXPECT_EQ(doc->load(text_variant(i.get()), &ok), S_FALSE);  // white space before the declaration

    auto missing = bstr(u"/nonexistent/Missing.xml");
    // A missing file is reported like a parse failure, with S_FALSE and a false flag. The cause
    // has to be read from the parse error, whose code is checked below.
    EXPECT_EQ(doc->load(text_variant(missing.get()), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(error_of(doc.get()).code, INET_E_OBJECT_NOT_FOUND);
}

TEST_F(XmlDom, FragmentElementsPlacedAfterAndBeforeAReference)
{
    // As the fragment helpers place them: each after the reference (before its next sibling at
    // that moment), or each before it.
    for (bool after : {true, false}) {
        auto target = new_document();
        ASSERT_TRUE(load(target.get(), u"<r><reference/><tail/></r>"));
        auto scratch = new_document();
        scratch->put_async(VARIANT_FALSE);
        scratch->put_resolveExternals(VARIANT_FALSE);
        ASSERT_TRUE(load(scratch.get(), u"<f><a/><b/></f>"));
        auto reference = single(target.get(), u"r/reference");
        auto parent = single(target.get(), u"r");
        com_ptr<IXMLDOMNodeList> list;
        ASSERT_EQ(scratch->selectNodes(bstr(u"//f/*").get(), list.put()), S_OK);
        // Each node is removed from the scratch tree inside the loop, which works because the list
        // holds its nodes independently of the tree, so nextNode does not skip b after a has gone.
        for (com_ptr<IXMLDOMNode> node; list->nextNode(node.put()) == S_OK;) {
            com_ptr<IXMLDOMNode> from, removed, placed, next;
            node->get_parentNode(from.put());
            ASSERT_EQ(from->removeChild(node.get(), removed.put()), S_OK);
            // The variant stays empty unless a reference node is set. Here VT_DISPATCH carries the
            // pointer, so insertBefore has to accept it as well as VT_UNKNOWN.
            VARIANT where;
            VariantInit(&where);
            if (after) {
                reference->get_nextSibling(next.put());
                if (next) {
                    where.vt = VT_DISPATCH;
                    where.pdispVal = next.get();
                }
            } else {
                where.vt = VT_DISPATCH;
                where.pdispVal = reference.get();
            }
            ASSERT_EQ(parent->insertBefore(removed.get(), where, placed.put()), S_OK);
        }
        // Placing after the reference turns the order round: a goes in before tail, then b goes in
        // before a, the reference's next sibling by then. Placing before the reference keeps the
        // order, because b goes between a and the reference.
        EXPECT_EQ(xml_of(parent.get()), after ? u"<r><reference/><b/><a/><tail/></r>" : u"<r><a/><b/><reference/><tail/></r>");
    }
}

TEST_F(XmlDom, ObjectsOfRemovedNodesAndAttributesStayUsable)
{
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), u"<r a=\"1\" b=\"2\"><x>old</x><y/></r>"));
    auto r = single(doc.get(), u"r");
    auto x = single(doc.get(), u"r/x");
    auto a = single(doc.get(), u"r/@a");
    com_ptr<IXMLDOMNodeList> children;
    ASSERT_EQ(r->get_childNodes(children.put()), S_OK);
    LONG length = 0;
    children->get_length(&length);
    // x and y are the children; the attributes a and b are not part of childNodes.
    EXPECT_EQ(length, 2);

    ASSERT_EQ(r->put_text(bstr(u"new").get()), S_OK);
    EXPECT_EQ(xml_of(r.get()), u"<r a=\"1\" b=\"2\">new</r>");
    // put_text replaced the children of r, yet the object of the removed x still answers with its
    // old content.
    EXPECT_EQ(xml_of(x.get()), u"<x>old</x>");
    // The text is stored as given and trimmed when it is read. Switching preserveWhiteSpace on
    // below therefore brings the blanks back without a new load or another put_text.
    ASSERT_EQ(r->put_text(bstr(u"\n  padded text\t").get()), S_OK);
    BSTR text = nullptr;
    r->get_text(&text);
    EXPECT_EQ(str(text), u"padded text");
    doc->put_preserveWhiteSpace(VARIANT_TRUE);
    r->get_text(&text);
    EXPECT_EQ(str(text), u"\n  padded text\t");
    ASSERT_EQ(r->put_text(bstr(u"new").get()), S_OK);
    com_ptr<IXMLDOMNode> second;
    // The list was taken before put_text removed both children, and index 1 still gives y, so it
    // is a snapshot and not a live view of r.
    ASSERT_EQ(children->get_item(1, second.put()), S_OK);
    EXPECT_EQ(name_of(second.get()), u"y");

    auto element = r.as<IXMLDOMElement>();
    ASSERT_EQ(element->removeAttribute(bstr(u"a").get()), S_OK);
    // Removing an attribute that is not there is answered with S_FALSE, not with an error.
    EXPECT_EQ(element->removeAttribute(bstr(u"a").get()), S_FALSE);
    EXPECT_EQ(xml_of(a.get()), u"a=\"1\"");
    com_ptr<IXMLDOMAttribute> old;
    // The removed attribute is placed again through its old object. No attribute of that name
    // exists at this moment, so there is nothing to hand back in old, and a now stands after b.
    ASSERT_EQ(element->setAttributeNode(a.as<IXMLDOMAttribute>().get(), old.put()), S_OK);
    EXPECT_FALSE(old);
    EXPECT_EQ(xml_of(r.get()), u"<r b=\"2\" a=\"1\">new</r>");

    com_ptr<IXMLDOMAttribute> replacement;
    ASSERT_EQ(doc->createAttribute(bstr(u"b").get(), replacement.put()), S_OK);
    auto three = bstr(u"3");
    replacement->put_value(text_variant(three.get()));
    // Taken before the replacement, so that the attribute handed back in old can be compared with
    // it by identity.
    auto previous = single(doc.get(), u"r/@b");
    ASSERT_EQ(element->setAttributeNode(replacement.get(), old.put()), S_OK);
    EXPECT_EQ(old.as<IUnknown>().get(), previous.as<IUnknown>().get());
    EXPECT_EQ(xml_of(old.get()), u"b=\"2\"");
    // The replacement is added at the end and does not take the position of the old b, so the
    // order changes from b, a to a, b.
    EXPECT_EQ(xml_of(r.get()), u"<r a=\"1\" b=\"3\">new</r>");

    com_ptr<IXMLDOMNode> clone;
    ASSERT_EQ(r->cloneNode(VARIANT_TRUE, clone.put()), S_OK);
    com_ptr<IXMLDOMNode> parent;
    EXPECT_EQ(clone->get_parentNode(parent.put()), S_FALSE);
    EXPECT_EQ(xml_of(clone.get()), xml_of(r.get()));
    // A shallow clone keeps the attributes and drops the children. put() also releases the deep
    // clone that the pointer held.
    ASSERT_EQ(r->cloneNode(VARIANT_FALSE, clone.put()), S_OK);
    EXPECT_EQ(xml_of(clone.get()), u"<r a=\"1\" b=\"3\"/>");

    // A document's clone is a new document: with a copy of the nodes when deep, empty otherwise.
    ASSERT_EQ(doc->cloneNode(VARIANT_TRUE, clone.put()), S_OK);
    auto copy = clone.as<IXMLDOMDocument2>();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.as<IUnknown>().get(), doc.as<IUnknown>().get());
    EXPECT_EQ(xml_of(copy.get()), xml_of(doc.get()));
    // Changing the copy and then reading the original shows that the two documents share no nodes.
    ASSERT_EQ(single(copy.get(), u"r")->put_text(bstr(u"changed").get()), S_OK);
    EXPECT_EQ(xml_of(r.get()), u"<r a=\"1\" b=\"3\">new</r>");
    VARIANT_BOOL preserving = VARIANT_FALSE;
    copy->get_preserveWhiteSpace(&preserving);
    EXPECT_EQ(preserving, VARIANT_TRUE);  // the settings come along
    ASSERT_EQ(doc->cloneNode(VARIANT_FALSE, clone.put()), S_OK);
    com_ptr<IXMLDOMElement> none;
    // The shallow clone of the document answers as a document, but has no root element and
    // serialises to nothing.
    EXPECT_EQ(clone.as<IXMLDOMDocument>()->get_documentElement(none.put()), S_FALSE);
    EXPECT_EQ(xml_of(clone.get()), u"");
}

TEST_F(XmlDom, ValuesOfOtherTypesBecomeTextWithAPoint)
{
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), u"<r/>"));
    auto r = single(doc.get(), u"r").as<IXMLDOMElement>();
    struct row {
        VARTYPE vt;
        double number;
        const char16_t* text;
    };
    // The fractions 1.5 and 0.25 are exact in binary, so their text has no rounding digits,
    // whichever of the two float types carries them.
    const row rows[] = {{VT_I4, -3, u"-3"}, {VT_UI1, 200, u"200"}, {VT_R8, 1.5, u"1.5"}, {VT_R4, 0.25, u"0.25"}};
    for (const auto& row : rows) {
        VARIANT v;
        VariantInit(&v);
        v.vt = row.vt;
        // Each case fills the member of the union that belongs to the type in vt; the default case
        // covers VT_R4, the one type in the table left over.
        switch (row.vt) {
        case VT_I4: v.lVal = static_cast<LONG>(row.number); break;
        case VT_UI1: v.bVal = static_cast<BYTE>(row.number); break;
        case VT_R8: v.dblVal = row.number; break;
        default: v.fltVal = static_cast<FLOAT>(row.number); break;
        }
        ASSERT_EQ(r->setAttribute(bstr(u"v").get(), v), S_OK);
        platform::unique_variant read;
        ASSERT_EQ(r->getAttribute(bstr(u"v").get(), read.get()), S_OK);
        EXPECT_EQ(platform::bstr_view(read.bstrVal), row.text);
    }
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_UNKNOWN;
    object.punkVal = doc.get();
    // An object reference has no text form, so it is refused with a type mismatch instead of being
    // stored as something else.
    EXPECT_EQ(r->setAttribute(bstr(u"v").get(), object), DISP_E_TYPEMISMATCH);
}

// The text and xml properties as the platform answers them. A node is named by a pattern, by ""
// for the document or by "#first" for the document's first child (the declaration).
TEST_F(XmlDom, TextAndXmlRows)
{
    struct row {
        const char* rule;
        std::u16string_view document;
        bool preserve;
        std::u16string_view node;
        bool xml;  // the xml property, else text
        std::u16string_view want;
    };
    // In the first row the three characters between the elements, a line feed and two blanks,
    // become one space: "x y". White space on both sides of the empty element c also gives one
    // space, but an empty CDATA section counts as content between two gaps, so that row expects
    // two spaces.
    const row rows[] = {
        {"dropped white space between content is one space", u"<r><a>x</a>\n  <b>y</b></r>", false, u"r", false, u"x y"},
        {"no white space, no space", u"<r><a>x</a><b>y</b></r>", false, u"r", false, u"xy"},
        {"the ends are trimmed", u"<r>\n <a> x</a>\n</r>", false, u"r", false, u"x"},
        {"white space around an empty element is one space", u"<r><a>x</a> <c/> <b>y</b></r>", false, u"r", false, u"x y"},
        {"an empty CDATA section is content", u"<r><a>x</a> <![CDATA[]]> <b>y</b></r>", false, u"r", false, u"x  y"},
        {"white space dropped at the end of an inner element", u"<r><a><b>x</b>\n</a>y</r>", false, u"r", false, u"x y"},
        {"white space before end tags that close together", u"<r><a><b><c>x</c>\n</b>\n</a>y</r>", false, u"r", false, u"x y"},
        {"white space before the inner of two end tags that close together", u"<r><a><b>x<c/> </b></a>y</r>", false, u"r", false,
         u"x y"},
        {"white space before the inner end tag, names of one length", u"<r><a><b><c>x</c> </b></a>y</r>", false, u"r", false,
         u"x y"},
        {"xml:space other than preserve drops as usual", u"<r xml:space=\"default\"><a>x</a>\n  <b>y</b></r>", false, u"r", false,
         u"x y"},
        {"xml:space elsewhere, white space before end tags", u"<r><s xml:space=\"default\"/><a><b>x</b>\n</a>y<c>z<d/> </c></r>",
         false, u"r", false, u"x yz"},
        {"white space before an end tag with blanks and a prefix", u"<r xmlns:p=\"urn:p\"><p:a><b>x</b>\n</p:a \n>y</r>", false,
         u"r", false, u"x y"},
        {"white space before an end tag that a comment follows", u"<r><a><b>x</b>\n</a><!--c-->y</r>", false, u"r", false, u"x y"},
        {"the document joins the same way", u"<r><a>x</a>\n<b>y</b></r>", false, u"", false, u"x y"},
        {"xml:space on the element keeps everything", u"<r xml:space=\"preserve\"> <a>x</a> </r>", false, u"r", false, u" x "},
        {"xml:space on an ancestor keeps everything", u"<r xml:space=\"preserve\"><a> x </a></r>", false, u"r/a", false, u" x "},
        {"preserveWhiteSpace keeps everything", u"<r> <a>x</a> </r>", true, u"r", false, u" x "},
        {"an attribute's value as it is", u"<r a=\" v \"/>", false, u"r/@a", false, u" v "},
        {"the declaration's text", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", false, u"#first", false,
         u"version=\"1.0\" encoding=\"UTF-8\""},
        {"a line feed in text is written CR LF", u"<r>a\nb</r>", false, u"r", true, u"<r>a\r\nb</r>"},
        {"CR LF after the declaration and the element", u"<?xml version=\"1.0\"?>\n<r/>\n", false, u"", true,
         u"<?xml version=\"1.0\"?>\r\n<r/>\r\n"},
        {"the same with preserveWhiteSpace", u"<?xml version=\"1.0\"?>\n<r/>\n", true, u"", true, u"<?xml version=\"1.0\"?>\r\n<r/>\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rule);
        auto doc = new_document();
        // Set before the load, because white space between elements is dropped or kept while the
        // text is parsed.
        doc->put_preserveWhiteSpace(r.preserve ? VARIANT_TRUE : VARIANT_FALSE);
        ASSERT_TRUE(load(doc.get(), r.document));
        com_ptr<IXMLDOMNode> node;
        if (r.node.empty())
            node = doc.as<IXMLDOMNode>();
        else if (r.node == u"#first")
            doc->get_firstChild(node.put());
        else
            node = single(doc.get(), r.node);
        ASSERT_TRUE(node);
        BSTR text = nullptr;
        // The xml flag of the row picks the getter. Both allocate a string, which str frees in the
        // comparison.
        ASSERT_EQ(r.xml ? node->get_xml(&text) : node->get_text(&text), S_OK);
        EXPECT_EQ(str(text), r.want);
    }
}

// prefix, baseName and namespaceURI of attributes and namespace declarations.
TEST_F(XmlDom, NamePartRows)
{
    struct part {
        HRESULT hr;
        std::u16string_view text;
    };
    struct row {
        std::u16string_view attribute;
        part prefix, base, uri;
    };
    const part none{S_FALSE, u""};
    // The root has the default namespace urn:d, but a default namespace does not apply to
    // attributes, so the unprefixed a is in none. The declarations themselves answer S_OK with an
    // empty URI, unlike a, which answers S_FALSE.
    const row rows[] = {
        {u"a", none, {S_OK, u"a"}, none},  // no prefix: in no namespace
        {u"p:b", {S_OK, u"p"}, {S_OK, u"b"}, {S_OK, u"urn:p"}},
        {u"xmlns:p", {S_OK, u"xmlns"}, {S_OK, u"p"}, {S_OK, u""}},
        {u"xmlns", {S_OK, u"xmlns"}, {S_OK, u""}, {S_OK, u""}},
    };
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"/>"));
    auto r = single(doc.get(), u"r").as<IXMLDOMElement>();
    for (const row& row : rows) {
        SCOPED_TRACE(std::string(row.attribute.begin(), row.attribute.end()));
        com_ptr<IXMLDOMAttribute> a;
        ASSERT_EQ(r->getAttributeNode(bstr(row.attribute).get(), a.put()), S_OK);
        // Takes over text through str, so the string is freed here whether or not the comparison
        // holds.
        auto check = [](HRESULT hr, BSTR text, const part& want) {
            EXPECT_EQ(hr, want.hr);
            EXPECT_EQ(str(text), want.text);
        };
        BSTR text = nullptr;
        // The result is stored before check is called. With the getter written inside the argument
        // list, text could be read before the getter had filled it, since the order of evaluating
        // arguments is not fixed.
        HRESULT hr = a->get_prefix(&text);
        check(hr, text, row.prefix);
        // The previous string has been freed by check. Without the reset, a getter that returned
        // S_FALSE and wrote nothing would leave the old pointer to be read and freed a second
        // time.
        text = nullptr;
        hr = a->get_baseName(&text);
        check(hr, text, row.base);
        text = nullptr;
        hr = a->get_namespaceURI(&text);
        check(hr, text, row.uri);
    }
}

// The failure codes the platform gives for bad arguments and refused changes.
TEST_F(XmlDom, FailureCodeRows)
{
    auto doc = new_document();
    ASSERT_TRUE(load(doc.get(), u"<p:r xmlns:p=\"urn:p\"><e xmlns=\"urn:d\"/></p:r>"));
    auto root = single(doc.get(), u"p:r");
    auto r = root.as<IXMLDOMElement>();
    auto e = single(doc.get(), u"p:r/e").as<IXMLDOMElement>();
    com_ptr<IXMLDOMParseError> error;
    ASSERT_EQ(doc->get_parseError(error.put()), S_OK);
    // Unlike the holders used elsewhere, this allocates a new BSTR without an owner, so its
    // results are stored in a unique_variant.
    auto text = [](std::u16string_view t) { return text_variant(SysAllocStringLen(t.data(), static_cast<UINT>(t.size()))); };
    auto set = [&](IXMLDOMElement* element, std::u16string_view name, std::u16string_view value) {
        platform::unique_variant v;
        *v.get() = text(value);
        return element->setAttribute(bstr(name).get(), *v.get());
    };
    // A VT_I4 with the value 0, passed where a property expects text.
    VARIANT number{};
    number.vt = VT_I4;
    // Each call is wrapped in a function, so it runs in the loop below and not while the table is
    // being built. The rows share one document and run in order, so what an accepted call changes
    // is still there for the rows after it.
    struct row {
        const char* rule;
        std::function<HRESULT()> call;
        HRESULT want;
    };
    // The row for errorCode after a good load checks two things with one result: a code other than
    // 0 is turned into E_UNEXPECTED, which cannot equal the wanted S_FALSE.
    const row rows[] = {
        {"errorCode without an out pointer", [&] { return error->get_errorCode(nullptr); }, E_INVALIDARG},
        {"reason without an out pointer", [&] { return error->get_reason(nullptr); }, E_INVALIDARG},
        {"line without an out pointer", [&] { return error->get_line(nullptr); }, E_INVALIDARG},
        {"errorCode after a successful load", [&] { LONG c = -1; HRESULT hr = error->get_errorCode(&c); return c == 0 ? hr : E_UNEXPECTED; }, S_FALSE},
        {"selectSingleNode without an out pointer", [&] { return doc->selectSingleNode(bstr(u"p:r").get(), nullptr); }, E_INVALIDARG},
        {"selectSingleNode of a null query", [&] { com_ptr<IXMLDOMNode> n; return doc->selectSingleNode(nullptr, n.put()); }, E_INVALIDARG},
        {"selectNodes of a null query", [&] { com_ptr<IXMLDOMNodeList> l; return doc->selectNodes(nullptr, l.put()); }, E_INVALIDARG},
        {"selectNodes of an empty query", [&] { com_ptr<IXMLDOMNodeList> l; return doc->selectNodes(bstr(u"").get(), l.put()); }, E_FAIL},
        {"getProperty without an out pointer", [&] { return doc->getProperty(bstr(u"SelectionLanguage").get(), nullptr); }, E_INVALIDARG},
        {"SelectionNamespaces that is no text", [&] { return doc->setProperty(bstr(u"SelectionNamespaces").get(), number); }, E_FAIL},
        {"SelectionLanguage that is no text", [&] { return doc->setProperty(bstr(u"SelectionLanguage").get(), number); }, E_FAIL},
        {"an unknown SelectionLanguage", [&] { platform::unique_variant v; *v.get() = text(u"Other"); return doc->setProperty(bstr(u"SelectionLanguage").get(), *v.get()); }, E_FAIL},
        {"XPath is not built", [&] { platform::unique_variant v; *v.get() = text(u"XPath"); return doc->setProperty(bstr(u"SelectionLanguage").get(), *v.get()); }, E_NOTIMPL},
        {"appendChild of an attribute", [&] { com_ptr<IXMLDOMAttribute> a; doc->createAttribute(bstr(u"a").get(), a.put()); com_ptr<IXMLDOMNode> out; return root->appendChild(a.get(), out.put()); }, E_FAIL},
        {"xmlns:p against the element's own namespace", [&] { return set(r.get(), u"xmlns:p", u"urn:other"); }, E_INVALIDARG},
        {"xmlns:p with the element's own namespace", [&] { return set(r.get(), u"xmlns:p", u"urn:p"); }, S_OK},
        {"xmlns against the element's own namespace", [&] { return set(e.get(), u"xmlns", u"urn:other"); }, E_INVALIDARG},
        {"xmlns with the element's own namespace", [&] { return set(e.get(), u"xmlns", u"urn:d"); }, S_OK},
        {"another prefix is no contradiction", [&] { return set(r.get(), u"xmlns:q", u"urn:q"); }, S_OK},
    };
    for (const row& row : rows)
        EXPECT_EQ(row.call(), row.want) << row.rule;
    // The refused declarations changed nothing.
    EXPECT_EQ(xml_of(root.get()), u"<p:r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><e xmlns=\"urn:d\"/></p:r>");
}
