// Serialisation (the xml property) and text content (the text property).
#include "platform/xml_detail/core.h"

#include <cstring>

namespace platform::detail::xml {

namespace {

// A line feed is written as CR LF (one already after a CR is left as it is).
void append_escaped_text(std::string_view text, std::string& out)
{
    // Starts as NUL so that a line feed in first position still gets its CR.
    char previous = '\0';
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\n': out += previous == '\r' ? "\n" : "\r\n"; break;
        default: out.push_back(c); break;
        }
        previous = c;
    }
}

// The span of leading blanks must reach the terminator, so empty text counts as blank too.
bool is_blank(const char* text) { return text[std::strspn(text, " \t\r\n")] == '\0'; }

// Appends the node with its whole subtree to out, calling itself once per child, so the stack
// depth follows the nesting of the document.
void append_node(pugi::xml_node n, std::string& out)
{
    switch (n.type()) {
    case pugi::node_element: {
        out.push_back('<');
        out += n.name();
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            out.push_back(' ');
            out += a.name();
            out += "=\"";
            append_escaped_attribute(a.value(), out);
            out.push_back('"');
        }
        // An element without children takes the short form: <a></a> is written as <a/>.
        if (!n.first_child()) {
            out += "/>";
            return;
        }
        out.push_back('>');
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            append_node(c, out);
        out += "</";
        out += n.name();
        out.push_back('>');
        return;
    }
    case pugi::node_pcdata: append_escaped_text(n.value(), out); return;
    case pugi::node_cdata:
        out += "<![CDATA[";
        out += n.value();
        out += "]]>";
        return;
    case pugi::node_comment:
        out += "<!--";
        out += n.value();
        out += "-->";
        return;
    case pugi::node_pi:
        out += "<?";
        out += n.name();
        // The blank is written only when data follows, so an instruction without data comes out as
        // <?name?>.
        if (*n.value()) {
            out.push_back(' ');
            out += n.value();
        }
        out += "?>";
        return;
    case pugi::node_declaration:
        out += "<?";
        out += n.name();
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            out.push_back(' ');
            out += a.name();
            out += "=\"";
            append_escaped_attribute(a.value(), out);
            out.push_back('"');
        }
        out += "?>";
        return;
    case pugi::node_document:
        // Each top-level node on its own line, whether or not white space between them was kept.
        for (pugi::xml_node c = dom_first_child(n); c; c = dom_next_sibling(c)) {
            // Blank text is skipped because the loop writes the line breaks itself; keeping it
            // would add empty lines.
            if (c.type() == pugi::node_pcdata && is_blank(c.value()))
                continue;
            append_node(c, out);
            out += "\r\n";
        }
        return;
    default: return;
    }
}

// Joins text and CDATA in document order and passes over comments and instructions:
// <a>x<b>y</b><!--z-->w</a> gives "xyw".
void append_node_text(pugi::xml_node n, std::string& out)
{
    for (pugi::xml_node c = dom_first_child(n); c; c = dom_next_sibling(c)) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            out += c.value();
        else if (c.type() == pugi::node_element)
            append_node_text(c, out);
    }
}

// The nearest xml:space on the node or an ancestor element decides, so an inner "default" ends an
// outer "preserve".
bool preserves_space_at(pugi::xml_node n)
{
    for (; n && n.type() == pugi::node_element; n = n.parent())
        if (pugi::xml_attribute a = n.attribute("xml:space"))
            return std::strcmp(a.value(), "preserve") == 0;
    return false;
}

// Joins text as append_node_text does, but puts one blank where gaps records a break between two
// pieces of content. One joiner serves the whole walk, so a gap noted in one element can take
// effect in another.
struct text_joiner {
    const dropped_space& gaps;
    std::string& out;
    bool have_content = false;
    bool gap = false;

    void content(const char* text)
    {
        // A gap is written only between two pieces of content, so none comes out at the start or
        // the end, and several gaps in a row give one blank.
        if (gap && have_content)
            out.push_back(' ');
        out += text;
        have_content = true;
        gap = false;
    }
    void walk(pugi::xml_node n)
    {
        for (pugi::xml_node c = dom_first_child(n); c; c = dom_next_sibling(c)) {
            // Tested before the node type, so a gap in front of a comment still separates the text
            // after it.
            if (gaps.before.contains(c.internal_object()))
                gap = true;
            switch (c.type()) {
            case pugi::node_cdata: content(c.value()); break;
            case pugi::node_pcdata:
                // Empty text is passed over here; content() would use up the pending gap for it.
                if (*c.value())
                    content(c.value());
                break;
            case pugi::node_element: walk(c); break;
            default: break;
            }
        }
        // A gap at the end of an element carries over to what follows it: with b marked in at_end,
        // <b>x</b>y gives "x y".
        if (gaps.at_end.contains(n.internal_object()))
            gap = true;
    }
};

}  // namespace

void append_dom_text(pugi::xml_node n, const dropped_space& gaps, bool preserve, std::string& out)
{
    if (preserve || preserves_space_at(n)) {
        append_node_text(n, out);
        return;
    }
    // The text is built apart from out, so that the trimming below cannot touch what out already
    // holds.
    std::string joined;
    text_joiner{gaps, joined}.walk(n);
    // For " x y " b is 1 and e is 3, so three characters are appended. When all is blank b is npos
    // and out stays as it was.
    const size_t b = joined.find_first_not_of(" \t\r\n");
    const size_t e = joined.find_last_not_of(" \t\r\n");
    if (b != std::string::npos)
        out.append(joined, b, e - b + 1);
}

// Rebuilds the data of the declaration from its attributes with one blank between them, such as
// version="1.0" encoding="UTF-8". The values are written without escaping.
std::string declaration_text(pugi::xml_node declaration)
{
    std::string text;
    for (pugi::xml_attribute a = declaration.first_attribute(); a; a = a.next_attribute()) {
        if (!text.empty())
            text += ' ';
        text += a.name();
        text += "=\"";
        text += a.value();
        text += '"';
    }
    return text;
}

void append_escaped_attribute(std::string_view value, std::string& out)
{
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // Kept as references: written plainly they would read back as blanks.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out.push_back(c); break;
        }
    }
}

// The attribute test comes first because an attribute's item also uses node, which namespace_of()
// reads as its element. An item with neither appends nothing.
void append_xml(const item& it, std::string& out)
{
    if (it.is_attribute()) {
        out += it.attr.name();
        out += "=\"";
        append_escaped_attribute(it.attr.value(), out);
        out.push_back('"');
        return;
    }
    if (it.node)
        append_node(it.node, out);
}

void append_text(const item& it, std::string& out)
{
    if (it.is_attribute()) {
        out += it.attr.value();
        return;
    }
    // Elements and documents have no value of their own, so their text is collected from below;
    // the default case takes the node's own value.
    switch (it.node.type()) {
    case pugi::node_element:
    case pugi::node_document: append_node_text(it.node, out); return;
    case pugi::node_declaration: out += declaration_text(it.node); return;
    case pugi::node_null: return;
    default: out += it.node.value(); return;
    }
}

}  // namespace platform::detail::xml
