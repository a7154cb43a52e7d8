// Parsing: pugixml for well-formedness, plus the checks a namespace-aware DOM makes and pugixml
// does not (one document element, prefixes, entity references, duplicate attributes), positions
// from the parse offset and the parse-error table.
#include "platform/xml_detail/core.h"

#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform::detail::xml {

namespace {

struct parse_error_entry {
    parse_error_kind kind;
    uint32_t code;
    const char* reason;  // "%s" stands for the name the failure is about
};

// Codes are this layer's own, in the parser's facility; callers rely only on FAILED() and on
// 0x800C0006 for a resource (file or schema) that cannot be found.
constexpr parse_error_entry parse_errors[] = {
    {perr_out_of_memory, 0x8007000Eu, "Not enough memory to parse the document."},
    {perr_missing_root, 0xC00CE558u, "XML document must have a top level element."},
    {perr_multiple_roots, 0xC00CE555u, "Only one top level element is allowed in an XML document."},
    {perr_text_at_top_level, 0xC00CE556u, "Invalid at the top level of the document."},
    {perr_bad_name, 0xC00CE501u, "A name was started with an invalid character."},
    {perr_bad_pi, 0xC00CE502u, "Incorrect syntax was used in a processing instruction."},
    {perr_bad_comment, 0xC00CE503u, "Incorrect syntax was used in a comment."},
    {perr_bad_cdata, 0xC00CE504u, "Incorrect syntax was used in a CDATA section."},
    {perr_bad_doctype, 0xC00CE505u, "Incorrect syntax was used in the document type declaration."},
    {perr_bad_text, 0xC00CE506u, "An invalid character was found in text content."},
    {perr_bad_start_tag, 0xC00CE507u, "The start tag is not well formed."},
    {perr_bad_attribute, 0xC00CE508u, "Incorrect syntax was used in an attribute."},
    {perr_bad_end_tag, 0xC00CE509u, "The end tag is not well formed."},
    {perr_end_tag_mismatch, 0xC00CE56Du, "End tag does not match the start tag."},
    {perr_duplicate_attribute, 0xC00CE578u, "Duplicate attribute '%s'."},
    {perr_undeclared_prefix, 0xC00CE01Du, "Reference to undeclared namespace prefix: '%s'."},
    {perr_undeclared_entity, 0xC00CE002u, "Reference to undefined entity '%s'."},
    {perr_bad_reference, 0xC00CE00Au, "Illegal syntax in an entity or character reference."},
    {perr_bad_encoding_bytes, 0xC00CE00Cu, "The text is not valid in the document's encoding."},
    {perr_unsupported_encoding, 0xC00CE00Eu, "System does not support the specified encoding '%s'."},
    {perr_file_not_found, 0x800C0006u, "The system cannot locate the object specified: '%s'."},
    {perr_schema_not_found, 0x800C0006u, "The schema '%s' is not in the schema collection."},
    {perr_misplaced_declaration, 0xC00CE55Fu, "Invalid xml declaration: it must stand at the very start of the document."},
    {perr_internal, 0x8000FFFFu, "Unexpected failure while parsing."},
};

constexpr bool table_is_complete()
{
    int i = 0;
    for (const auto& e : parse_errors) {
        if (e.kind != i++ || e.reason == nullptr || (e.code & 0x80000000u) == 0)
            return false;
    }
    return i == perr_internal + 1;
}
static_assert(table_is_complete(), "one entry per kind, in kind order, each a failure code with a text");

// Line, column and source line of a byte offset into UTF-8 text.
void locate(std::string_view text, size_t offset, parse_failure& f)
{
    offset = std::min(offset, text.size());
    LONG line = 1;
    size_t line_start = 0;
    LONG chars = 0;
    for (size_t i = 0; i < offset; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80)
            ++chars;
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            line_start = i + 1;
        }
    }
    LONG column = 1;
    for (size_t i = line_start; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++column;
    size_t line_end = text.find_first_of("\r\n", line_start);
    if (line_end == std::string_view::npos)
        line_end = text.size();
    f.line = line;
    f.linepos = column;
    f.filepos = chars;
    f.src_text.assign(text.substr(line_start, std::min<size_t>(line_end - line_start, 1024)));
}

void fail(parse_failure& f, parse_error_kind kind, std::string_view subject = {})
{
    const parse_error_entry& e = parse_errors[kind];
    f.code = static_cast<HRESULT>(e.code);
    f.reason = e.reason;
    size_t at = f.reason.find("%s");
    if (at != std::string::npos)
        f.reason.replace(at, 2, subject);
}

void fail_at(parse_failure& f, std::string_view text, size_t offset, parse_error_kind kind, std::string_view subject = {})
{
    fail(f, kind, subject);
    locate(text, offset, f);
}

parse_error_kind kind_of(pugi::xml_parse_status status)
{
    switch (status) {
    case pugi::status_out_of_memory: return perr_out_of_memory;
    case pugi::status_unrecognized_tag: return perr_bad_name;
    case pugi::status_bad_pi: return perr_bad_pi;
    case pugi::status_bad_comment: return perr_bad_comment;
    case pugi::status_bad_cdata: return perr_bad_cdata;
    case pugi::status_bad_doctype: return perr_bad_doctype;
    case pugi::status_bad_pcdata: return perr_bad_text;
    case pugi::status_bad_start_element: return perr_bad_start_tag;
    case pugi::status_bad_attribute: return perr_bad_attribute;
    case pugi::status_bad_end_element: return perr_bad_end_tag;
    case pugi::status_end_element_mismatch: return perr_end_tag_mismatch;
    case pugi::status_no_document_element: return perr_missing_root;
    default: return perr_internal;
    }
}

// Regions where "&" is plain text: comments, CDATA sections, processing instructions and the
// document type declaration (whose entities are never expanded). Sorted [begin, end) offsets.
std::vector<std::pair<size_t, size_t>> plain_regions(std::string_view s)
{
    std::vector<std::pair<size_t, size_t>> regions;
    const size_t n = s.size();
    size_t i = 0;
    auto end_of = [&](size_t from, std::string_view end) {
        size_t at = s.find(end, from);
        return at == std::string_view::npos ? n : at + end.size();
    };
    while (i < n) {
        size_t at = s.find('<', i);
        if (at == std::string_view::npos)
            break;
        std::string_view rest = s.substr(at);
        size_t end = at + 1;
        if (rest.starts_with("<!--")) {
            end = end_of(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            end = end_of(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            end = end_of(at + 2, "?>");
        } else if (rest.starts_with("<!DOCTYPE")) {
            int depth = 0;
            char quote = 0;
            for (end = at + 9; end < n; ++end) {
                char c = s[end];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++depth;
                } else if (c == ']') {
                    --depth;
                } else if (c == '>' && depth <= 0) {
                    ++end;
                    break;
                }
            }
        } else {
            i = at + 1;
            continue;
        }
        regions.emplace_back(at, end);
        i = end;
    }
    return regions;
}

// Checks the reference at s[i] == '&': 0 for a predefined or character reference, 1 for another
// entity (its name in name), 2 for bad syntax.
int check_reference(std::string_view s, size_t i, std::string& name)
{
    size_t semi = i + 1;
    while (semi < s.size() && s[semi] != ';') {
        char c = s[semi];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' || c == '&' || c == '"' || c == '\'')
            return 2;
        ++semi;
    }
    if (semi >= s.size())
        return 2;
    std::string_view ref = s.substr(i + 1, semi - i - 1);
    if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos")
        return 0;
    if (!ref.empty() && ref[0] == '#') {
        bool hex = ref.size() > 1 && ref[1] == 'x';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        bool ok = !digits.empty();
        for (char c : digits)
            ok = ok && (std::isdigit(static_cast<unsigned char>(c)) || (hex && std::isxdigit(static_cast<unsigned char>(c))));
        return ok ? 0 : 2;
    }
    if (ref.empty() || !is_valid_qname(ref))
        return 2;
    name.assign(ref);
    return 1;
}

// Finds the first entity reference outside the plain regions that is not predefined or a
// character reference. Returns npos when there is none.
size_t find_bad_reference(std::string_view s, std::string& name, bool& syntax)
{
    std::vector<std::pair<size_t, size_t>> regions;
    bool have_regions = false;
    for (size_t i = s.find('&'); i != std::string_view::npos; i = s.find('&', i + 1)) {
        int verdict = check_reference(s, i, name);
        if (verdict == 0)
            continue;
        // Rare: only now is it worth finding where the plain text lies.
        if (!have_regions) {
            regions = plain_regions(s);
            have_regions = true;
        }
        auto after = std::upper_bound(regions.begin(), regions.end(), std::make_pair(i, std::string_view::npos));
        if (after != regions.begin() && std::prev(after)->second > i)
            continue;
        syntax = verdict == 2;
        return i;
    }
    return std::string_view::npos;
}

bool has_preserve_space(pugi::xml_node n, bool inherited)
{
    pugi::xml_attribute a = n.attribute("xml:space");
    if (!a)
        return inherited;
    return std::strcmp(a.value(), "preserve") == 0;
}

void drop_whitespace_text(pugi::xml_node parent, bool preserve)
{
    for (pugi::xml_node c = parent.first_child(); c;) {
        pugi::xml_node next = c.next_sibling();
        if (c.type() == pugi::node_pcdata && !preserve) {
            const char* v = c.value();
            if (v[std::strspn(v, " \t\r\n")] == '\0')
                parent.remove_child(c);
        } else if (c.type() == pugi::node_element) {
            drop_whitespace_text(c, has_preserve_space(c, preserve));
        }
        c = next;
    }
}

// Finds where whitespace-only text was dropped, from the parsed buffer once the tree is made:
// white space right before a child's "<" that no kept text holds, and right before an element's
// end tag. The buffer is pugixml's own copy, in which it ends names and texts with a zero (a
// text's zero takes the place of the "<" after it) but leaves dropped white space, end tags and
// the other openings of markup as they were; reading it beside the names keeps the cost to a few
// characters per node, while parsing the white space into nodes only to drop them would cost
// about as much as the parse.
class gap_finder {
public:
    static constexpr size_t npos = std::string_view::npos;

    gap_finder(std::string_view buffer, dropped_space& gaps) : m_text(buffer), m_gaps(gaps) {}
    size_t size() const { return m_text.size(); }

    // Where a node starts in the buffer, from its name (element, processing instruction,
    // declaration) or value (anything else): a text's first character, else the "<" of its
    // markup; npos when unknown. The name or value lies in the buffer right after the parse, so
    // the offset is the pointer's distance from the buffer's start.
    size_t start_of(pugi::xml_node_type type, const char* name_or_value) const
    {
        const size_t at = offset_of(name_or_value);
        return type == pugi::node_pcdata ? at : markup_start(at);
    }
    // A child that is not text and follows no text, with its start.
    void child(pugi::xml_node c, size_t start)
    {
        if (blank_before(start))
            m_gaps.before.append_unsorted(c.internal_object());
    }
    // The "<" of the end tag "</name >" that ends an element's content, read back from `end`
    // (where what follows the element starts) over white space; name_length is the element's.
    // npos for an element written "<e/>", or when the text there is no such end tag.
    size_t end_tag_at(size_t end, size_t name_length) const
    {
        if (end > m_text.size())
            return npos;
        size_t i = end;
        while (i > 0 && is_blank(m_text[i - 1]))
            --i;
        if (i < 2 || m_text[i - 1] != '>' || m_text[i - 2] == '/')
            return npos;
        size_t j = i - 1;
        while (j > 0 && is_blank(m_text[j - 1]))
            --j;
        if (j < name_length + 2)
            return npos;
        // pugixml leaves an end tag as it was, but for the "<" that the zero after a kept text
        // (white space under xml:space, dropped only after the parse) replaces. "<e/>" reads
        // "<e" and a zero here, which no name starts with "/" to match.
        const size_t lt = j - name_length - 2;
        if ((m_text[lt] != '<' && m_text[lt] != '\0') || m_text[lt + 1] != '/')
            return npos;
        return lt;
    }
    // Whether white space stands right before offset `at`.
    bool blank_before(size_t at) const { return at != npos && at > 0 && is_blank(m_text[at - 1]); }

private:
    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    size_t offset_of(const char* p) const
    {
        if (!p || p <= m_text.data() || p > m_text.data() + m_text.size())
            return npos;
        return static_cast<size_t>(p - m_text.data());
    }
    // The "<" that starts a node of markup (its name or value, at `at`, follows a fixed opening,
    // which holds no zero but the one a text before it put in the place of its "<").
    size_t markup_start(size_t at) const
    {
        if (at == npos || at == 0)
            return npos;
        size_t i = at - 1;
        for (size_t steps = 0; steps < 12; ++steps, --i) {
            if (m_text[i] == '<' || m_text[i] == '\0')
                return i;
            if (i == 0)
                break;
        }
        return npos;
    }

    std::string_view m_text;
    dropped_space& m_gaps;
};

// The offset of an XML declaration ("<?xml" and a blank or "?"; a processing instruction such as
// "xml-stylesheet" is none) that white space precedes; npos otherwise.
size_t misplaced_declaration_at(std::string_view text)
{
    const size_t at = text.find_first_not_of(" \t\r\n");
    if (at == 0 || at == std::string_view::npos || text.compare(at, 5, "<?xml") != 0)
        return std::string_view::npos;
    const size_t after = at + 5;
    if (after < text.size() && std::strchr(" \t\r\n?", text[after]) == nullptr)
        return std::string_view::npos;
    return at;
}

// Offset of an element's "<" in the parsed text.
size_t element_offset(pugi::xml_node n)
{
    ptrdiff_t at = n.offset_debug();
    return at > 0 ? static_cast<size_t>(at - 1) : 0;
}

// The first colon of a name, or null; names are short, so a plain loop beats a library call.
inline const char* colon_in(const char* name)
{
    for (; *name; ++name)
        if (*name == ':')
            return name;
    return nullptr;
}

inline bool is_declaration_name(const char* n, const char* colon)
{
    return n[0] == 'x' && n[1] == 'm' && n[2] == 'l' && n[3] == 'n' && n[4] == 's' && (n[5] == '\0' || colon == n + 5);
}

// Whether two names are the same, compared inline: names are short and most differ early.
inline bool same_name(const char* a, const char* b)
{
    for (; *a == *b; ++a, ++b)
        if (!*a)
            return true;
    return false;
}

// The text as it was before the parse, for the positions of failures: the text itself when
// pugixml parses a copy of it; made again from the UTF-16 source when the parse went in place,
// which only a failure needs.
class source_text {
public:
    explicit source_text(std::string_view utf8) : m_text(utf8) {}
    explicit source_text(std::u16string_view utf16) : m_utf16(utf16), m_pending(true) {}

    std::string_view text()
    {
        if (m_pending) {
            m_made = to_utf8(m_utf16);
            m_text = m_made;
            m_pending = false;
        }
        return m_text;
    }

private:
    std::string_view m_text;
    std::u16string_view m_utf16;
    bool m_pending = false;
    std::string m_made;
};

// Checks the namespaces and attributes of every element and, with a gap finder, finds where
// white space was dropped, in one walk in document order. The walk is pugixml's own: it follows
// its nodes directly, where first_child and next_sibling would cost a library call each, and
// each node's type and name are read once. An element's end is known when the walk reaches the
// next node at its level or above (or the end of the document), so elements stay open until then.
class scope_checker final : public pugi::xml_tree_walker {
public:
    scope_checker(source_text& source, const schema_lookup* schemas, parse_failure& failure, gap_finder* gaps)
        : m_source(source), m_schemas(schemas), m_failure(failure), m_gaps(gaps)
    {
    }

    // end: where what follows the root element starts.
    bool run(pugi::xml_node root, size_t end)
    {
        if (!visit(root, 0) || !root.traverse(*this))
            return false;
        close(0, end);
        if (m_gaps) {
            // The slots of the elements without a gap stay empty.
            for (const void* key : m_end_slots)
                if (key)
                    m_found_at_end.push_back(key);
        }
        return true;
    }
    // The elements with white space before their end tag, in document order.
    const std::vector<const void*>& at_end() const { return m_found_at_end; }

    bool for_each(pugi::xml_node& n) override { return visit(n, static_cast<size_t>(depth()) + 1); }

private:
    struct open_element {
        pugi::xml_node node;
        size_t level;
        size_t name_length;
        size_t mark;  // declared.size() before its declarations
        size_t slot;  // its place in m_end_slots
    };

    // Prefixes are a few characters: compared inline, not through a library call each.
    static bool same(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    bool is_declared(std::string_view prefix) const
    {
        if (same(prefix, "xml") || same(prefix, "xmlns"))
            return true;
        for (auto it = m_declared.rbegin(); it != m_declared.rend(); ++it)
            if (same(*it, prefix))
                return true;
        return false;
    }

    bool visit(pugi::xml_node n, size_t level)
    {
        const pugi::xml_node_type type = n.type();
        const bool named = type == pugi::node_element || type == pugi::node_pi || type == pugi::node_declaration;
        const char* name = named ? n.name() : nullptr;
        size_t start = gap_finder::npos;
        if (m_gaps)
            start = m_gaps->start_of(type, named ? name : n.value());
        close(level, start);
        if (m_last.size() <= level)
            m_last.resize(level + 1, pugi::node_null);
        // White space after text would be part of that text; the root element has no siblings.
        if (m_gaps && level > 0 && type != pugi::node_pcdata && m_last[level] != pugi::node_pcdata)
            m_gaps->child(n, start);
        m_last[level] = type;
        return type != pugi::node_element || open(n, level, name);
    }

    // Ends the elements open at `level` or deeper; `end` is where what follows them starts.
    void close(size_t level, size_t end)
    {
        size_t first = m_open.size();
        while (first > 0 && m_open[first - 1].level >= level)
            --first;
        if (first == m_open.size())
            return;
        if (m_gaps) {
            // Each of them is the last child of the one around it, so its end tag ends where the
            // white space before the outer one's end tag begins: they are read from the outermost in.
            for (size_t k = first; k < m_open.size() && end != gap_finder::npos; ++k) {
                const open_element& e = m_open[k];
                // Trailing white space of a last text child belongs to that text (and no element
                // inside it is open), which spares reading the buffer for such elements.
                if (m_last[e.level + 1] == pugi::node_pcdata)
                    break;
                end = m_gaps->end_tag_at(end, e.name_length);
                if (m_gaps->blank_before(end))
                    m_end_slots[e.slot] = e.node.internal_object();
            }
        }
        m_declared.resize(m_open[first].mark);
        m_open.resize(first);
    }

    bool open(pugi::xml_node e, size_t level, const char* name)
    {
        // The slot keeps the document order of the elements, which come mostly in the order of
        // their addresses.
        const size_t slot = m_end_slots.size();
        if (m_gaps)
            m_end_slots.push_back(nullptr);
        const char* name_colon = nullptr;
        size_t name_length = 0;
        for (; name[name_length]; ++name_length)
            if (name[name_length] == ':' && !name_colon)
                name_colon = name + name_length;
        m_open.push_back(open_element{e, level, name_length, m_declared.size(), slot});
        if (m_last.size() <= level + 1)
            m_last.resize(level + 2, pugi::node_null);
        m_last[level + 1] = pugi::node_null;
        // One pass over the attributes: names kept for the duplicate test, declarations taken
        // into scope before any prefix is checked (a declaration may follow its use). The walk
        // ends at the empty name of the null attribute past the last (a parsed attribute always
        // has a name), which spares a call per attribute to test for it.
        const char* names[16];
        size_t colons[std::size(names)];  // where each of them has its colon, plus 1; 0 for none
        size_t count = 0;
        bool all_kept = true;
        bool prefixed_attribute = false;
        for (pugi::xml_attribute a = e.first_attribute();; a = a.next_attribute()) {
            const char* raw = a.name();
            if (!*raw)
                break;
            const char* colon = colon_in(raw);
            if (count < std::size(names)) {
                for (size_t k = 0; k < count; ++k)
                    if (same_name(names[k], raw))
                        return fail_here(e, perr_duplicate_attribute, raw);
                names[count] = raw;
                colons[count++] = colon ? static_cast<size_t>(colon - raw) + 1 : 0;
            } else {
                all_kept = false;
                for (pugi::xml_attribute b = e.first_attribute(); b != a; b = b.next_attribute())
                    if (std::strcmp(raw, b.name()) == 0)
                        return fail_here(e, perr_duplicate_attribute, raw);
            }
            const bool declaration = is_declaration_name(raw, colon);
            if (!declaration) {
                prefixed_attribute = prefixed_attribute || colon;
                continue;
            }
            if (colon)
                m_declared.emplace_back(colon + 1);
            std::string_view value = a.value();
            if (m_schemas && value.starts_with("x-schema:") && !(*m_schemas)(value))
                return fail_here(e, perr_schema_not_found, value);
        }
        if (name_colon) {
            std::string_view prefix(name, static_cast<size_t>(name_colon - name));
            if (!is_declared(prefix))
                return fail_here(e, perr_undeclared_prefix, prefix);
        }
        if (prefixed_attribute && all_kept) {
            // The names and colons kept above spare a second walk over the attributes.
            for (size_t k = 0; k < count; ++k) {
                if (colons[k] == 0)
                    continue;
                std::string_view p(names[k], colons[k] - 1);
                if (!is_declared(p))
                    return fail_here(e, perr_undeclared_prefix, p);
            }
        } else if (prefixed_attribute) {
            for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
                const char* raw = a.name();
                const char* colon = colon_in(raw);
                if (!colon)
                    continue;
                std::string_view p(raw, static_cast<size_t>(colon - raw));
                if (!is_declared(p))
                    return fail_here(e, perr_undeclared_prefix, p);
            }
        }
        return true;
    }

    bool fail_here(pugi::xml_node e, parse_error_kind kind, std::string_view subject)
    {
        fail_at(m_failure, m_source.text(), element_offset(e), kind, subject);
        return false;
    }

    source_text& m_source;
    const schema_lookup* m_schemas;
    parse_failure& m_failure;
    gap_finder* m_gaps;
    std::vector<std::string_view> m_declared;  // prefixes in scope, innermost last
    std::vector<open_element> m_open;
    std::vector<pugi::xml_node_type> m_last;  // by level: the type of the last node seen there
    std::vector<const void*> m_end_slots;
    std::vector<const void*> m_found_at_end;
};

}  // namespace

HRESULT parse_error_code(parse_error_kind kind) { return static_cast<HRESULT>(parse_errors[kind].code); }

namespace {
std::atomic<content_validator> g_validator{nullptr};
}

void set_content_validator(content_validator validator) { g_validator.store(validator); }
content_validator installed_content_validator() { return g_validator.load(); }

namespace {

// Parses `text`, in place when `buffer` holds it (allocated by pugixml's allocation function; the
// document owns it from here on, whatever the outcome), else from pugixml's copy of it. Whatever
// reads the text itself runs before the parse; afterwards only failures read the source.
bool parse_checked(pugi::xml_document& doc, std::string_view text, char* buffer, source_text& source, const schema_lookup* schemas,
                   parse_failure& failure, bool preserve_space, dropped_space* gaps)
{
    failure = parse_failure{};
    doc.reset();
    if (const size_t at = misplaced_declaration_at(text); at != std::string_view::npos) {
        if (buffer)
            pugi::get_memory_deallocation_function()(buffer);
        fail_at(failure, source.text(), at, perr_misplaced_declaration);
        return false;
    }
    const bool keep_space = preserve_space || text.find("xml:space") != std::string_view::npos;
    std::string entity;
    bool syntax = false;
    const size_t bad_ref = find_bad_reference(text, entity, syntax);
    const size_t size = text.size();
    // As a fragment, pugixml keeps text at the top level, which the checks below then refuse.
    unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_pi | pugi::parse_comments | pugi::parse_fragment;
    if (keep_space)
        options |= pugi::parse_ws_pcdata;
    pugi::xml_parse_result result = buffer ? doc.load_buffer_inplace_own(buffer, size, options, pugi::encoding_utf8)
                                           : doc.load_buffer(text.data(), size, options, pugi::encoding_utf8);
    text = {};  // parsed in place, it no longer holds the text

    if (!result && !(bad_ref != std::string_view::npos && bad_ref < static_cast<size_t>(result.offset))) {
        const std::string_view original = source.text();
        if (result.status == pugi::status_no_document_element || original.find_first_not_of(" \t\r\n") == std::string_view::npos)
            fail_at(failure, original, static_cast<size_t>(result.offset), perr_missing_root);
        else
            fail_at(failure, original, static_cast<size_t>(result.offset), kind_of(result.status));
        doc.reset();
        return false;
    }
    if (bad_ref != std::string_view::npos) {
        if (syntax)
            fail_at(failure, source.text(), bad_ref, perr_bad_reference);
        else
            fail_at(failure, source.text(), bad_ref, perr_undeclared_entity, entity);
        doc.reset();
        return false;
    }

    pugi::xml_node root_element;
    for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) {
            if (root_element) {
                fail_at(failure, source.text(), element_offset(c), perr_multiple_roots);
                doc.reset();
                return false;
            }
            root_element = c;
        } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            const char* v = c.value();
            size_t blanks = std::strspn(v, " \t\r\n");
            if (v[blanks] != '\0') {
                ptrdiff_t at = c.offset_debug();
                fail_at(failure, source.text(), at > 0 ? static_cast<size_t>(at) + blanks : 0, perr_text_at_top_level);
                doc.reset();
                return false;
            }
        }
    }
    if (!root_element) {
        fail_at(failure, source.text(), size, perr_missing_root);
        doc.reset();
        return false;
    }
    if (keep_space && !preserve_space)
        drop_whitespace_text(doc, false);
    // The parse buffer begins where the root element's offset points back to.
    dropped_space found;
    const ptrdiff_t root_at = root_element.offset_debug();
    const bool find_gaps = gaps && !preserve_space && root_at > 0;
    gap_finder finder(std::string_view(find_gaps ? root_element.name() - root_at : "", find_gaps ? size : 0), found);
    scope_checker checker(source, schemas, failure, find_gaps ? &finder : nullptr);
    const pugi::xml_node after_root = root_element.next_sibling();
    size_t end = finder.size();
    if (after_root && find_gaps) {
        const pugi::xml_node_type type = after_root.type();
        end = finder.start_of(type, type == pugi::node_pi || type == pugi::node_declaration ? after_root.name() : after_root.value());
    }
    if (!checker.run(root_element, end)) {
        doc.reset();
        return false;
    }
    if (gaps) {
        for (const void* key : checker.at_end())
            found.at_end.append_unsorted(key);
        found.before.sort();
        found.at_end.sort();
        gaps->before.merge(found.before);
        gaps->at_end.merge(found.at_end);
    }
    return true;
}

}  // namespace

bool parse_document(pugi::xml_document& doc, std::string_view text, const schema_lookup* schemas, parse_failure& failure,
                    bool preserve_space, dropped_space* gaps)
{
    source_text source(text);
    return parse_checked(doc, text, nullptr, source, schemas, failure, preserve_space, gaps);
}

bool parse_document(pugi::xml_document& doc, std::u16string_view text, const schema_lookup* schemas, parse_failure& failure,
                    bool preserve_space, dropped_space* gaps)
{
    source_text source(text);
    const auto allocate = pugi::get_memory_allocation_function();
    const auto deallocate = pugi::get_memory_deallocation_function();
    auto out_of_memory = [&] {
        failure = parse_failure{};
        doc.reset();
        fail(failure, perr_out_of_memory);
        return false;
    };
    // Room for a text of one byte a unit and a little more, written in one pass over the source
    // (a document is mostly ASCII); one that needs more gets its exact size, the rest counted.
    // One byte is kept for the zero after the text.
    size_t room = text.size() + text.size() / 32 + 16;
    auto* buffer = static_cast<char*>(allocate(room + 1));
    if (!buffer)
        return out_of_memory();
    size_t used = 0;
    size_t size = write_utf8(text, buffer, room, used);
    if (used < text.size()) {
        const std::u16string_view rest = text.substr(used);
        room = size + utf8_length(rest);
        auto* larger = static_cast<char*>(allocate(room + 1));
        if (!larger) {
            deallocate(buffer);
            return out_of_memory();
        }
        std::memcpy(larger, buffer, size);
        deallocate(buffer);
        buffer = larger;
        size += write_utf8(rest, buffer + size, room - size, used);
    }
    buffer[size] = '\0';
    return parse_checked(doc, std::string_view(buffer, size), buffer, source, schemas, failure, preserve_space, gaps);
}

namespace {

// windows-1252 0x80..0x9F; 0 marks the five unassigned bytes, which are kept as C1 controls.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The encoding named in an ASCII-compatible declaration, "" without one.
std::string declared_encoding(std::string_view bytes)
{
    if (!bytes.starts_with("<?xml"))
        return {};
    size_t end = bytes.find("?>");
    std::string_view decl = bytes.substr(0, end);
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return {};
    at = decl.find_first_of("\"'", at);
    if (at == std::string_view::npos)
        return {};
    size_t close = decl.find(decl[at], at + 1);
    if (close == std::string_view::npos)
        return {};
    return std::string(decl.substr(at + 1, close - at - 1));
}

std::u16string utf16_from_bytes(std::string_view bytes, bool big_endian)
{
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
    }
    return out;
}

// Offset of the first malformed UTF-8 sequence, npos when the text is valid.
size_t invalid_utf8_at(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra = b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF5 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size())
            return i;
        for (size_t k = 1; k <= static_cast<size_t>(extra); ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
        i += static_cast<size_t>(extra) + 1;
    }
    return std::string_view::npos;
}

}  // namespace

bool decode_document_bytes(std::string_view bytes, std::string& utf8, parse_failure& failure)
{
    failure = parse_failure{};
    auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        bytes.remove_prefix(3);
    } else if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)) {
        bool be = byte(0) == 0xFE;
        utf8 = to_utf8(utf16_from_bytes(bytes.substr(2), be));
        return true;
    } else if ((byte(0) == '<' && byte(1) == 0) || (byte(0) == 0 && byte(1) == '<')) {
        utf8 = to_utf8(utf16_from_bytes(bytes, byte(0) == 0));
        return true;
    }
    std::string encoding = lower(declared_encoding(bytes));
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8" || encoding == "us-ascii" || encoding == "ascii") {
        size_t bad = invalid_utf8_at(bytes);
        if (bad != std::string_view::npos) {
            fail_at(failure, bytes, bad, perr_bad_encoding_bytes);
            return false;
        }
        utf8.assign(bytes);
        return true;
    }
    bool latin1 = encoding == "iso-8859-1" || encoding == "latin1" || encoding == "iso_8859-1" || encoding == "l1";
    bool cp1252 = encoding == "windows-1252" || encoding == "cp1252";
    if (!latin1 && !cp1252) {
        fail_at(failure, bytes, bytes.find("encoding"), perr_unsupported_encoding, encoding);
        return false;
    }
    std::u16string wide;
    wide.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        char16_t w = c;
        if (cp1252 && c >= 0x80 && c < 0xA0 && cp1252_high[c - 0x80] != 0)
            w = cp1252_high[c - 0x80];
        wide.push_back(w);
    }
    utf8 = to_utf8(wide);
    return true;
}

bool load_document_file(pugi::xml_document& doc, std::string_view path, const schema_lookup* schemas, parse_failure& failure,
                        bool preserve_space, dropped_space* gaps)
{
    doc.reset();
    std::string local(path);
    if (local.starts_with("file:///"))
        local.erase(0, 7);
    else if (local.starts_with("file://"))
        local.erase(0, 7);
    // The file layer's rules: "\" is "/" and names are found without regard to case.
    local = platform::resolve_path(local);
    std::error_code ec;
    std::ifstream in;
    if (std::filesystem::is_regular_file(local, ec))
        in.open(local, std::ios::binary);
    std::string bytes;
    if (in.is_open()) {
        std::ostringstream buffer;
        buffer << in.rdbuf();
        bytes = std::move(buffer).str();
    }
    if (!in.is_open() || in.bad()) {
        failure = parse_failure{};
        fail(failure, perr_file_not_found, path);
        failure.url.assign(path);
        return false;
    }
    std::string text;
    if (!decode_document_bytes(bytes, text, failure)) {
        failure.url.assign(path);
        return false;
    }
    bool ok = parse_document(doc, text, schemas, failure, preserve_space, gaps);
    failure.url.assign(path);
    return ok;
}

}  // namespace platform::detail::xml
