// Internals of the XML layer (platform/xml.h): parsing, XSL Patterns selection and serialisation
// over pugixml, independent of the COM classes built on them.
//
// Text is UTF-8 inside; UTF-16 appears only at the COM boundary (to_utf8 / to_utf16).
// A DOM document keeps every node it owns in one pugixml tree: the visible nodes under the pugixml
// document node, and nodes that are created or removed but not (yet) placed in a hidden element
// named "#orphans" (a name no document can hold), which every view of the tree skips.
#pragma once

#include "platform/types.h"

#include <pugixml.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::detail::xml {

// ---------------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------------
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::u16string_view text);
// Malformed UTF-8 bytes become U+FFFD.
std::u16string to_utf16(std::string_view text);
// The bytes to_utf8 makes of text.
size_t utf8_length(std::u16string_view text);
// Writes to_utf8 of as much of text as fits into `room` bytes at out, whole characters only;
// returns the bytes written, with the units of text they hold in `used`.
size_t write_utf8(std::u16string_view text, char* out, size_t room, size_t& used);

// ---------------------------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------------------------
// Everything the parse-error object reports. code is S_OK after a successful parse.
struct parse_failure {
    HRESULT code = S_OK;
    LONG line = 0;     // 1-based; 0 when the failure has no position (file not found)
    LONG linepos = 0;  // 1-based column in characters
    LONG filepos = 0;  // 0-based character offset
    std::string reason;
    std::string src_text;  // the source line of the failure
    std::string url;       // the file for load(), empty for loadXML
};

// Kinds of parse failure; their codes and English reasons live in one table (parse.cpp).
enum parse_error_kind : int {
    perr_out_of_memory,
    perr_missing_root,
    perr_multiple_roots,
    perr_text_at_top_level,
    perr_bad_name,
    perr_bad_pi,
    perr_bad_comment,
    perr_bad_cdata,
    perr_bad_doctype,
    perr_bad_text,
    perr_bad_start_tag,
    perr_bad_attribute,
    perr_bad_end_tag,
    perr_end_tag_mismatch,
    perr_duplicate_attribute,
    perr_undeclared_prefix,
    perr_undeclared_entity,
    perr_bad_reference,
    perr_bad_encoding_bytes,
    perr_unsupported_encoding,
    perr_file_not_found,
    perr_schema_not_found,
    perr_misplaced_declaration,
    perr_internal,
};

// The HRESULT of a kind (the table's entry).
HRESULT parse_error_code(parse_error_kind kind);

// Asks whether an "x-schema:" namespace is in the attached schema collection.
using schema_lookup = std::function<bool(std::string_view namespace_name)>;

// One schema of a schema collection.
struct schema_entry {
    std::string namespace_name;  // "x-schema:" and the file name
    std::string path;
    std::shared_ptr<const pugi::xml_document> schema;
};

// The seam for validating content against the schemas of a collection. None is installed (the
// FDT schema files are not available here); one would return false with the failure filled.
using content_validator = bool (*)(const pugi::xml_document& document, const std::vector<schema_entry>& schemas,
                                   parse_failure& failure);
void set_content_validator(content_validator validator);
content_validator installed_content_validator();

// A set of node keys (pugixml's internal objects), sorted: made in one go by the parser, changed
// seldom afterwards.
class node_key_set {
public:
    bool contains(const void* key) const { return std::binary_search(m_keys.begin(), m_keys.end(), key); }
    void insert(const void* key);
    bool erase(const void* key);
    // Removes every key that `sorted_keys` holds.
    void erase_all(const std::vector<const void*>& sorted_keys);
    void merge(node_key_set& other);
    // For the parser: appends, then sorts once.
    void append_unsorted(const void* key) { m_keys.push_back(key); }
    void sort();

private:
    std::vector<const void*> m_keys;
};

// Where the parser dropped whitespace-only text: before a node, or at the end of an element's
// content. The text property puts one space there between two pieces of content.
struct dropped_space {
    node_key_set before;
    node_key_set at_end;
};

// Parses UTF-8 text into doc. Adds to pugixml's well-formedness: exactly one document element and
// no text at the top level, no duplicate attribute, every prefix declared, only the predefined and
// character references (nothing is ever resolved: no DTD, entity or external resource), and, with
// schemas given, every "x-schema:" namespace declared must be in the collection (0x800C0006).
// Whitespace-only text is dropped unless xml:space="preserve" is in scope, and where it stood is
// added to gaps when given. White space before the XML declaration is refused. On failure doc is
// empty. preserve_space keeps whitespace-only text everywhere.
bool parse_document(pugi::xml_document& doc, std::string_view utf8, const schema_lookup* schemas,
                    parse_failure& failure, bool preserve_space = false, dropped_space* gaps = nullptr);
// The same for UTF-16 text, turned into UTF-8 straight into a buffer the document owns and
// parses in place.
bool parse_document(pugi::xml_document& doc, std::u16string_view utf16, const schema_lookup* schemas,
                    parse_failure& failure, bool preserve_space = false, dropped_space* gaps = nullptr);

// Turns the bytes of a file into UTF-8: a byte-order mark, UTF-16 without one, else the declared
// encoding (UTF-8, US-ASCII, ISO-8859-1, windows-1252); anything else fails.
bool decode_document_bytes(std::string_view bytes, std::string& utf8, parse_failure& failure);

// Reads a local file (found as the file layer finds names: "\" is "/", any case; a "file://"
// prefix is taken off) and parses it. A missing or unreadable file fails with 0x800C0006.
bool load_document_file(pugi::xml_document& doc, std::string_view path, const schema_lookup* schemas,
                        parse_failure& failure, bool preserve_space = false, dropped_space* gaps = nullptr);

// ---------------------------------------------------------------------------------------------
// Tree
// ---------------------------------------------------------------------------------------------
inline constexpr const char* orphans_name = "#orphans";

// A node of the DOM: an attribute when attr is set (node is then its element), else node.
struct item {
    pugi::xml_node node;
    pugi::xml_attribute attr;

    bool is_attribute() const { return static_cast<bool>(attr); }
    friend bool operator==(const item& a, const item& b) { return a.node == b.node && a.attr == b.attr; }
};

// True for the hidden element that holds unplaced nodes.
bool is_orphanage(pugi::xml_node node);
// The hidden element of node's tree, made on first use.
pugi::xml_node orphanage_of(pugi::xml_node node);
// The DOM parent: null for the document node, for unplaced nodes and for attributes.
pugi::xml_node dom_parent(pugi::xml_node node);
// Children and siblings as the DOM sees them (skipping the hidden element).
pugi::xml_node dom_first_child(pugi::xml_node node);
pugi::xml_node dom_last_child(pugi::xml_node node);
pugi::xml_node dom_next_sibling(pugi::xml_node node);
pugi::xml_node dom_previous_sibling(pugi::xml_node node);

// The prefix of a qualified name ("" without one) and its local part.
std::string_view prefix_of(std::string_view qname);
std::string_view local_of(std::string_view qname);

// The namespace URI that prefix ("" for the default namespace) has at element; false when it is
// not declared there (an undeclared default namespace gives true and "").
bool lookup_namespace(pugi::xml_node element, std::string_view prefix, std::string& uri);
// The namespace URI of an element or attribute ("" for none).
std::string namespace_of(const item& it);

// True when text is a valid XML qualified name (at most one colon, not at either end).
bool is_valid_qname(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Selection (XSL Patterns, the forms this system uses)
// ---------------------------------------------------------------------------------------------
// Prefixes of the document's SelectionNamespaces property, each with its namespace URI.
using selection_namespaces = std::vector<std::pair<std::string, std::string>>;

// Reads "xmlns:p='uri' xmlns:q=\"uri\" ..."; false for any other text.
bool parse_selection_namespaces(std::string_view text, selection_namespaces& out);

class pattern {
public:
    // Compiles a pattern; false, with an English error, for a form outside the supported set:
    // child paths, "/", leading and inner "//", ".", "*", "@a", "@p:a", predicates holding
    // "and", "or", "||", existence tests and "=" between a relative path and a string or number.
    bool compile(std::string_view text, std::string& error);

    // Appends the matches below context in document order (at most one when first_only).
    void select(const item& context, const selection_namespaces& namespaces, std::vector<item>& out,
                bool first_only) const;

    struct step;
    struct expression;
    struct path;

private:
    std::vector<step> m_steps;
    std::vector<expression> m_expressions;
    std::vector<path> m_paths;
    int m_main = -1;

    friend class pattern_compiler;
    friend class pattern_evaluator;
};

enum pattern_axis : int { axis_child, axis_descendant, axis_self, axis_attribute, axis_descendant_attribute };

struct pattern::step {
    pattern_axis axis = axis_child;
    bool any_name = false;  // "*"
    std::string qname;
    std::string prefix;
    std::string local;
    std::vector<int> predicates;  // expression indices
};

enum pattern_op : int { pop_or, pop_and, pop_equal, pop_path, pop_literal, pop_number };

struct pattern::expression {
    pattern_op op = pop_path;
    int left = -1;
    int right = -1;
    int path = -1;  // pop_path
    std::string literal;
    double number = 0;
};

struct pattern::path {
    bool absolute = false;
    std::vector<int> steps;  // step indices
};

// ---------------------------------------------------------------------------------------------
// Serialisation and text content
// ---------------------------------------------------------------------------------------------
// The xml property: attributes in double quotes, "&", "<", ">" and '"' escaped, empty elements
// as "<a/>", no declaration added; the document's top-level nodes each end with "\r\n".
void append_xml(const item& it, std::string& out);
// All descendant text as it stands (an attribute's value), as selection compares it.
void append_text(const item& it, std::string& out);
// The text property of an element or the document: the descendants' texts joined, one space where
// dropped white space stood between two pieces of content (an empty CDATA section is content),
// both ends trimmed; kept as it stands with preserve or inside xml:space="preserve".
void append_dom_text(pugi::xml_node n, const dropped_space& gaps, bool preserve, std::string& out);
// The text of an XML declaration: its attributes as written between the name and "?>".
std::string declaration_text(pugi::xml_node declaration);
// Escapes an attribute value for double quotes.
void append_escaped_attribute(std::string_view value, std::string& out);

}  // namespace platform::detail::xml
