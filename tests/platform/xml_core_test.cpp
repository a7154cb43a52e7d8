// The XML core: XSL Patterns selection, parsing rules and serialisation, below the DOM classes.
#include "platform/xml_detail/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace x = platform::detail::xml;

namespace {

// FDT-like: a default namespace, prefixed elements and attributes, nested groups.
constexpr const char* fdt_document = R"(<?xml version="1.0"?>
<FDT xmlns="x-schema:DTMParameterSchema.xml" xmlns:fdt="x-schema:FDTDataTypesSchema.xml" xmlns:appId="x-schema:FDTApplicationIdSchema.xml">
  <DtmDevice fdt:tag="T1" fdt:id="7">
    <BusInformation><SlaveAddress slaveAddress="3"/></BusInformation>
    <ExportedVariables>
      <fdt:DtmVariables name="g1">
        <fdt:DtmVariables name="g2">
          <fdt:DtmVariable name="v1"><fdt:Value><fdt:Variant dataType="int"><fdt:NumberData number="42"/></fdt:Variant></fdt:Value></fdt:DtmVariable>
        </fdt:DtmVariables>
        <fdt:DtmVariable name="v2"/>
      </fdt:DtmVariables>
    </ExportedVariables>
  </DtmDevice>
  <fdt:DtmDeviceType nodeId="n1"><fdt:VersionInformation name="VKQ 1.0"/></fdt:DtmDeviceType>
  <Functions>
    <StandardFunction functionId="2" fdt:name="Configuration"><appId:ApplicationId applicationId="cfg"/></StandardFunction>
    <Function functionId="5" fdt:name="Scan" resultMessage="ok"/>
  </Functions>
  <languages>
    <language lcid="7" code="de"/><language code="xx"/><language lcid="1033" code="en-us"/>
  </languages>
</FDT>
)";

std::string name_of(const x::item& it)
{
    if (it.is_attribute())
        return it.attr.name();
    if (it.node.type() == pugi::node_document)
        return "#document";
    return it.node.name();
}

std::vector<std::string> select(const x::item& context, const char* text, const x::selection_namespaces& ns = {}, bool first = false)
{
    x::pattern p;
    std::string error;
    EXPECT_TRUE(p.compile(text, error)) << text << ": " << error;
    std::vector<x::item> found;
    p.select(context, ns, found, first);
    std::vector<std::string> names;
    for (const auto& it : found)
        names.push_back(name_of(it));
    return names;
}

struct parsed {
    pugi::xml_document doc;
    x::parse_failure failure;
    bool ok = false;
    explicit parsed(std::string_view text, const x::schema_lookup* schemas = nullptr) { ok = x::parse_document(doc, text, schemas, failure); }
};

using names = std::vector<std::string>;

struct selection_case {
    const char* context;  // element name found with "//", or "" for the document
    const char* pattern;
    names expected;
};

}  // namespace

TEST(XslPatterns, EveryFormTheSystemUsesSelectsTheRightNodes)
{
    parsed d(fdt_document);
    ASSERT_TRUE(d.ok) << d.failure.reason;
    const selection_case cases[] = {
        {"", "FDT/DtmDevice/@fdt:tag", {"fdt:tag"}},
        {"", "FDT/fdt:DtmDeviceType", {"fdt:DtmDeviceType"}},
        {"", "/FDT/Functions/*", {"StandardFunction", "Function"}},
        {"", "*/Functions/Function/@fdt:name", {"fdt:name"}},
        {"", "//FDT/DtmDevice/BusInformation", {"BusInformation"}},
        {"", "//StandardFunction[@functionId=2]", {"StandardFunction"}},
        {"", "//*[@functionId=5]", {"Function"}},
        {"", "//*[@functionId = \"5\"]", {"Function"}},
        {"", "//*[@functionId=5.0]", {"Function"}},
        {"", "//*[@functionId='05']", {}},
        {"", "FDT/DtmDevice/ExportedVariables/fdt:DtmVariables//fdt:DtmVariable[@name = \"v1\"]", {"fdt:DtmVariable"}},
        {"", "FDT/DtmDevice/ExportedVariables//fdt:DtmVariable", {"fdt:DtmVariable", "fdt:DtmVariable"}},
        {"", "//fdt:DtmVariables/*", {"fdt:DtmVariables", "fdt:DtmVariable", "fdt:DtmVariable"}},
        {"", "//fdt:DtmVariables/@name", {"name", "name"}},
        {"", "//fdt:DtmVariables//@name", {"name", "name", "name", "name"}},
        {"", "//fdt:DtmVariables//fdt:DtmVariable", {"fdt:DtmVariable", "fdt:DtmVariable"}},
        {"", "//fdt:DtmDeviceType[ fdt:VersionInformation/@name=\"VKQ 1.0\" ]", {"fdt:DtmDeviceType"}},
        {"", "//fdt:DtmDeviceType[ fdt:VersionInformation/@name=\"VKQ 2.0\" ]", {}},
        {"", "FDT/languages/language[@lcid]", {"language", "language"}},
        {"", "FDT/languages/language[@lcid = \"7\"]", {"language"}},
        {"", "FDT/languages/language[@code='en'||@code='en-us']", {"language"}},
        {"", "//*[@code='de' or @code='xx']", {"language", "language"}},
        {"", "FDT/languages/language[@lcid and @code='de']", {"language"}},
        {"", "FDT/DtmDevice[BusInformation/SlaveAddress]/@fdt:id", {"fdt:id"}},
        {"", "FDT/Nothing", {}},
        {"", "DtmDevice", {}},
        {"", "/", {"#document"}},
        {"DtmDevice", ".", {"DtmDevice"}},
        {"DtmDevice", "./BusInformation/SlaveAddress/@slaveAddress", {"slaveAddress"}},
        {"DtmDevice", "@fdt:tag", {"fdt:tag"}},
        {"DtmDevice", "//fdt:NumberData/@number", {"number"}},
        {"FDT", ".//@resultMessage", {"resultMessage"}},
        {"FDT", "./@busCategory", {}},
        {"StandardFunction", "appId:ApplicationId/@applicationId", {"applicationId"}},
        {"fdt:Variant", "fdt:NumberData/@number", {"number"}},
        {"fdt:Value", "./fdt:Variant", {"fdt:Variant"}},
    };
    for (const auto& c : cases) {
        x::item context{d.doc, {}};
        if (*c.context)
            context.node = d.doc.select_node((std::string("//*[name()='") + c.context + "']").c_str()).node();
        ASSERT_TRUE(context.node) << c.context;
        EXPECT_EQ(select(context, c.pattern), c.expected) << c.pattern;
    }
}

TEST(XslPatterns, FirstOnlyGivesTheFirstInDocumentOrder)
{
    parsed d(fdt_document);
    ASSERT_TRUE(d.ok);
    x::pattern p;
    std::string error;
    ASSERT_TRUE(p.compile("//fdt:DtmVariables/*[@name]", error));
    std::vector<x::item> found;
    p.select({d.doc, {}}, {}, found, true);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].node.attribute("name").value(), "g2");
    // Nested contexts: every match once, in document order.
    ASSERT_TRUE(p.compile("//fdt:DtmVariables//@name", error));
    found.clear();
    p.select({d.doc, {}}, {}, found, false);
    std::string values;
    for (const auto& it : found)
        values += std::string(it.attr.value()) + " ";
    EXPECT_EQ(values, "g1 g2 v1 v2 ");
}

TEST(XslPatterns, FormsOutsideTheSupportedSetAreRefused)
{
    const char* refused[] = {
        "",        "FDT/text()",        "FDT/DtmDevice[1]", "a|b",        "..",          "FDT/@*",  "//a[@x!='1']",
        "count(a)", "a[",               "[@a]",             "a[@x=@y]",   "a['lit']",    "a/",      "//.",
        "a[/b]",   "ancestor::a",       "a[@x='1'",         "a[@x=\"1]",  "@",           "a//",     ".[@x]",
    };
    for (const char* text : refused) {
        x::pattern p;
        std::string error;
        EXPECT_FALSE(p.compile(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        std::vector<x::item> found;
        pugi::xml_document doc;
        p.select({doc, {}}, {}, found, false);  // a refused pattern selects nothing
        EXPECT_TRUE(found.empty());
    }
}

TEST(XslPatterns, SelectionNamespacesMatchByNamespaceUri)
{
    constexpr const char* hart =
        "<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
        "<ConnectRequest fdt:tag=\"t1\"/></FDT>";
    constexpr const char* prefixed =
        "<h:FDT xmlns:h=\"x-schema:FDTHARTCommunicationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
        "<h:ConnectRequest fdt:tag=\"t2\"/><ConnectRequest fdt:tag=\"other\"/></h:FDT>";
    x::selection_namespaces ns;
    ASSERT_TRUE(x::parse_selection_namespaces("xmlns:hart='x-schema:FDTHARTCommunicationSchema.xml'", ns));
    ASSERT_EQ(ns.size(), 1u);
    for (const char* text : {hart, prefixed}) {
        parsed d(text);
        ASSERT_TRUE(d.ok) << d.failure.reason;
        EXPECT_EQ(select({d.doc, {}}, "hart:FDT/hart:ConnectRequest/@fdt:tag", ns), names{"fdt:tag"}) << text;
        // Without the declaration the prefix is only a name as written, which neither document has.
        EXPECT_EQ(select({d.doc, {}}, "hart:FDT/hart:ConnectRequest/@fdt:tag"), names{}) << text;
    }
    // A declared prefix does not match an element of another namespace with the same local name.
    parsed other("<FDT xmlns=\"x-schema:Other.xml\"><ConnectRequest/></FDT>");
    EXPECT_EQ(select({other.doc, {}}, "hart:FDT", ns), names{});
    // Bare names still match as written.
    parsed d(hart);
    EXPECT_EQ(select({d.doc, {}}, "//FDT/ConnectRequest/@fdt:tag", ns), names{"fdt:tag"});

    x::selection_namespaces two;
    EXPECT_TRUE(x::parse_selection_namespaces(" xmlns:a=\"urn:a\"  xmlns:b='urn:b' ", two));
    EXPECT_EQ(two.size(), 2u);
    EXPECT_FALSE(x::parse_selection_namespaces("xmlns='urn:a'", two));
    EXPECT_FALSE(x::parse_selection_namespaces("xmlns:a=urn:a", two));
}

TEST(XmlParse, ErrorCarriesCodeLineColumnReasonAndSource)
{
    parsed d("<FDT>\n  <a>\n    <b></c>\n  </a>\n</FDT>");
    ASSERT_FALSE(d.ok);
    EXPECT_TRUE(FAILED(d.failure.code));
    EXPECT_EQ(d.failure.line, 3);
    EXPECT_GT(d.failure.linepos, 5);
    EXPECT_EQ(d.failure.reason, "End tag does not match the start tag.");
    EXPECT_EQ(d.failure.src_text, "    <b></c>");
    EXPECT_FALSE(d.doc.first_child());
}

TEST(XmlParse, StructuralFailuresHaveTheirOwnCodes)
{
    struct row {
        const char* text;
        x::parse_error_kind kind;
        LONG line;
    };
    const row rows[] = {
        {"", x::perr_missing_root, 1},
        {"  \r\n ", x::perr_missing_root, 2},
        {"<?xml version=\"1.0\"?>", x::perr_missing_root, 1},
        {"<a/><b/>", x::perr_multiple_roots, 1},
        {"<a/>\ntext", x::perr_text_at_top_level, 2},
        {"<a x=\"1\" x=\"2\"/>", x::perr_duplicate_attribute, 1},
        {"<a>\n<p:b/></a>", x::perr_undeclared_prefix, 2},
        {"<a p:x=\"1\"/>", x::perr_undeclared_prefix, 1},
        {"<a><p:b xmlns:p=\"urn:p\"/><p:c/></a>", x::perr_undeclared_prefix, 1},
        {"<a>&nbsp;</a>", x::perr_undeclared_entity, 1},
        {"<a>fish & chips</a>", x::perr_bad_reference, 1},
        {"<a x=\"&#xZZ;\"/>", x::perr_bad_reference, 1},
        {"\r\n <?xml version=\"1.0\"?><a/>", x::perr_misplaced_declaration, 2},
        {" <?xml?><a/>", x::perr_misplaced_declaration, 1},
    };
    for (const auto& r : rows) {
        parsed d(r.text);
        EXPECT_FALSE(d.ok) << r.text;
        EXPECT_EQ(d.failure.code, x::parse_error_code(r.kind)) << r.text << ": " << d.failure.reason;
        EXPECT_EQ(d.failure.line, r.line) << r.text;
        EXPECT_FALSE(d.failure.reason.empty());
    }
    parsed prefixed("<a><p:b/></a>");
    EXPECT_EQ(prefixed.failure.reason, "Reference to undeclared namespace prefix: 'p'.");
    EXPECT_EQ(prefixed.failure.linepos, 4);

    for (const char* fine : {"<a xml:lang=\"de\"/>", "<p:a xmlns:p=\"urn:p\" p:x=\"1\"><p:b/></p:a>", "<a>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</a>",
                             "<a><!-- & --><![CDATA[ & ]]><?pi & ?></a>", " <?xml-stylesheet href=\"s\"?><a/>"}) {
        parsed d(fine);
        EXPECT_TRUE(d.ok) << fine << ": " << d.failure.reason;
    }
}

TEST(XmlParse, NothingExternalIsEverResolved)
{
    // A DTD file that would define the entity if anything read it.
    std::string dtd = vkq::test::temp_path("xml_core_entity.dtd");
    std::ofstream(dtd) << "<!ENTITY e \"resolved\">";
    const std::string external = "<!DOCTYPE FDT SYSTEM \"file://" + dtd + "\"><FDT>&e;</FDT>";
    parsed with_entity(external);
    EXPECT_FALSE(with_entity.ok);
    EXPECT_EQ(with_entity.failure.code, x::parse_error_code(x::perr_undeclared_entity));

    parsed internal("<!DOCTYPE FDT [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><FDT>&e;</FDT>");
    EXPECT_FALSE(internal.ok);
    EXPECT_EQ(internal.failure.reason, "Reference to undefined entity 'e'.");

    parsed plain("<!DOCTYPE FDT SYSTEM \"http://127.0.0.1:9/none.dtd\"><FDT a=\"1\"/>");
    ASSERT_TRUE(plain.ok) << plain.failure.reason;
    EXPECT_STREQ(plain.doc.document_element().name(), "FDT");
}

TEST(XmlParse, WhitespaceOnlyTextIsDroppedUnlessPreserved)
{
    parsed d("<a>\n  <b> </b>\n  <c xml:space=\"preserve\"> <d>  </d></c><e> x </e></a>");
    ASSERT_TRUE(d.ok);
    pugi::xml_node a = d.doc.document_element();
    EXPECT_EQ(a.first_child().name(), std::string("b"));
    EXPECT_FALSE(a.child("b").first_child());
    EXPECT_EQ(a.child("c").first_child().type(), pugi::node_pcdata);
    EXPECT_STREQ(a.child("c").child("d").first_child().value(), "  ");
    EXPECT_STREQ(a.child("e").first_child().value(), " x ");
}

TEST(XmlParse, SchemaNamespacesMustBeInTheCollection)
{
    const char* text = "<FDT xmlns=\"x-schema:DTMParameterSchema.xml\">\n  <x xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"/></FDT>";
    x::schema_lookup only_parameters = [](std::string_view ns) { return ns == "x-schema:DTMParameterSchema.xml"; };
    parsed missing(text, &only_parameters);
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.failure.code, INET_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(missing.failure.line, 2);
    EXPECT_EQ(missing.failure.linepos, 3);
    EXPECT_NE(missing.failure.reason.find("FDTDataTypesSchema.xml"), std::string::npos);
    EXPECT_EQ(missing.failure.reason.find("DTMParameterSchema"), std::string::npos);

    x::schema_lookup all = [](std::string_view) { return true; };
    EXPECT_TRUE(parsed(text, &all).ok);
    EXPECT_TRUE(parsed(text).ok);  // without a collection nothing is checked
}

TEST(XmlParse, FileBytesAreDecodedByMarkOrDeclaration)
{
    struct row {
        std::string bytes;
        bool ok;
    };
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE4</a>";
    const std::string cp1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>";
    const std::string utf8 = "\xEF\xBB\xBF<a>\xC3\xA4</a>";
    std::string utf16le("\xFF\xFE", 2);
    for (char c : std::string("<a>")) {
        utf16le.push_back(c);
        utf16le.push_back('\0');
    }
    utf16le += std::string("\xE4\x00<\x00/\x00" "a\x00>\x00", 10);
    const row rows[] = {{latin1, true}, {cp1252, true}, {utf8, true}, {utf16le, true},
                        {"<?xml version=\"1.0\" encoding=\"EBCDIC\"?><a/>", false}, {"<a>\xC3</a>", false}};
    for (const auto& r : rows) {
        std::string text;
        x::parse_failure failure;
        ASSERT_EQ(x::decode_document_bytes(r.bytes, text, failure), r.ok) << r.bytes;
        if (!r.ok) {
            EXPECT_TRUE(FAILED(failure.code));
            continue;
        }
        parsed d(text);
        ASSERT_TRUE(d.ok) << d.failure.reason;
        std::u16string value = x::to_utf16(d.doc.document_element().text().get());
        EXPECT_EQ(value, r.bytes == cp1252 ? u"\u20AC" : u"\u00E4");
    }
}

TEST(XmlParse, MissingFileIsObjectNotFound)
{
    pugi::xml_document doc;
    x::parse_failure failure;
    EXPECT_FALSE(x::load_document_file(doc, "/nonexistent/dir/Missing.xml", nullptr, failure));
    EXPECT_EQ(failure.code, INET_E_OBJECT_NOT_FOUND);
    EXPECT_NE(failure.reason.find("Missing.xml"), std::string::npos);
}

TEST(XmlSerialise, EscapesQuotesAmpersandsAndKeepsNonAscii)
{
    const std::u16string value = u"a \"b\" & <c> 'd' \u00E4\u20AC\U0001F600";
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("e");
    e.append_attribute("v").set_value(x::to_utf8(value).c_str());
    e.append_child(pugi::node_pcdata).set_value(x::to_utf8(value).c_str());
    doc.append_child("empty");
    std::string out;
    x::append_xml({e, {}}, out);
    EXPECT_EQ(out, x::to_utf8(u"<e v=\"a &quot;b&quot; &amp; &lt;c&gt; 'd' \u00E4\u20AC\U0001F600\">a \"b\" &amp; &lt;c&gt; 'd' \u00E4\u20AC\U0001F600</e>"));
    out.clear();
    x::append_xml({doc.child("empty"), {}}, out);
    EXPECT_EQ(out, "<empty/>");

    parsed back(std::string("<r>") + [&] { std::string s; x::append_xml({e, {}}, s); return s; }() + "</r>");
    ASSERT_TRUE(back.ok) << back.failure.reason;
    EXPECT_EQ(x::to_utf16(back.doc.document_element().child("e").attribute("v").value()), value);
    EXPECT_EQ(x::to_utf16(back.doc.document_element().child("e").text().get()), value);
}

TEST(XmlText, Utf16RoundTripKeepsEveryCharacter)
{
    const std::u16string text = u"A\u00E4\u20AC\U0001F600z";
    EXPECT_EQ(x::to_utf16(x::to_utf8(text)), text);
    std::u16string mixed;
    for (int i = 0; i < 50; ++i)
        mixed += std::u16string(u"plain ascii run\u00E9\u20AC").substr(0, static_cast<size_t>(i % 18)) + u"\U0001F600";
    EXPECT_EQ(x::to_utf16(x::to_utf8(mixed)), mixed);
    EXPECT_EQ(x::to_utf8(u"abcd\u00E9fgh\u20ACijkl"), "abcd\xC3\xA9" "fgh\xE2\x82\xAC" "ijkl");
    EXPECT_EQ(x::to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // One character beyond ASCII at each place of a run longer than the blocks taken at once.
    const std::string ascii = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    for (size_t at = 0; at < ascii.size(); ++at) {
        std::u16string wide = x::to_utf16(ascii);
        wide[at] = u'\u00E9';
        EXPECT_EQ(x::to_utf8(wide), ascii.substr(0, at) + "\xC3\xA9" + ascii.substr(at + 1)) << at;
    }
}

TEST(XmlParse, EveryTruncationEitherParsesOrFailsWithAPosition)
{
    const std::string text = fdt_document;
    x::schema_lookup none = [](std::string_view) { return false; };
    for (size_t cut = 0; cut < text.size(); cut += 3) {
        const x::schema_lookup* lookups[] = {nullptr, &none};
        for (const x::schema_lookup* schemas : lookups) {
            parsed d(std::string_view(text).substr(0, cut), schemas);
            if (d.ok)
                continue;
            EXPECT_TRUE(FAILED(d.failure.code)) << cut;
            EXPECT_GE(d.failure.line, 1) << cut;
            EXPECT_GE(d.failure.linepos, 1) << cut;
            EXPECT_FALSE(d.failure.reason.empty()) << cut;
        }
    }
}

TEST(XslPatterns, EveryPrefixOfAPatternCompilesOrIsRefused)
{
    const std::string text = "//fdt:DtmDeviceType[ fdt:VersionInformation/@name=\"VKQ\" and @x or ./@y || .//@z ]/fdt:A/*/@fdt:b";
    parsed d(fdt_document);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        x::pattern p;
        std::string error;
        bool ok = p.compile(std::string_view(text).substr(0, cut), error);
        EXPECT_EQ(ok, error.empty()) << cut;
        std::vector<x::item> found;
        p.select({d.doc, {}}, {}, found, false);
    }
}

namespace {

// Keys from the addresses of one array: the values only need an order.
std::vector<const void*> keys_at(const std::vector<int>& positions)
{
    static const char base[256] = {};
    std::vector<const void*> keys;
    for (int p : positions)
        keys.push_back(base + p);
    return keys;
}

}  // namespace

// The parser's keys come in ascending runs, merged on sort; many runs are sorted outright.
TEST(XmlKeySet, SortLeavesEveryKeyOnceAndFindable)
{
    std::vector<int> many_runs;
    for (int r = 0; r < 80; ++r)
        many_runs.insert(many_runs.end(), {200 - r, 100 - r});
    const std::vector<std::vector<int>> cases = {
        {},
        {5},
        {1, 2, 3, 4},
        {10, 11, 12, 1, 2, 3},                  // two runs
        {30, 31, 20, 21, 10, 11},               // three: one waits a round
        {7, 8, 5, 6, 3, 4, 1, 2, 0},            // five, the last of one key
        {4, 4, 2, 2, 9, 1, 1},                  // duplicates within and across runs
        many_runs,                              // more runs than are merged
    };
    for (const std::vector<int>& positions : cases) {
        SCOPED_TRACE(::testing::PrintToString(positions));
        const std::vector<const void*> keys = keys_at(positions);
        x::node_key_set set;
        for (const void* k : keys)
            set.append_unsorted(k);
        set.sort();
        for (const void* k : keys)
            EXPECT_TRUE(set.contains(k));
        std::vector<const void*> distinct = keys;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        // Every key once: erasing each succeeds exactly once and leaves none behind.
        for (const void* k : distinct)
            EXPECT_TRUE(set.erase(k));
        for (const void* k : distinct)
            EXPECT_FALSE(set.contains(k));
    }
}
