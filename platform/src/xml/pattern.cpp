// XSL Patterns selection: the forms the system's documents are read with, compiled to steps and
// evaluated over pugixml nodes. Anything else is refused at compile time, never half-matched.
//
// A name step matches the qualified name as written ("fdt:tag" needs no declaration, "FDT" finds
// an element in a default namespace), unless its prefix is one of the SelectionNamespaces: then
// the step matches by namespace URI and local name.
#include "platform/xml_detail/core.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

namespace platform::detail::xml {

// ---------------------------------------------------------------------------------------------
// Compiler
// ---------------------------------------------------------------------------------------------
namespace {

// Patterns index their parts with int (-1 marks a failed parse); in range once compiled.
template <class V>
auto& at(V& items, int index)
{
    // The cast throws away the sign, so an index of -1 would become a huge one. Callers must test
    // a parse result for being negative before they come here.
    return items[static_cast<size_t>(index)];
}

// No parse rule accepts tok_bad, so it ends up in fail_here wherever it turns up. That is how the
// lexer refuses input without an error channel of its own.
enum token_kind : int { tok_end, tok_slash, tok_dslash, tok_dot, tok_at, tok_star, tok_open, tok_close, tok_equal, tok_oror, tok_name, tok_literal, tok_number, tok_bad };

// The text is a view into the pattern text, without the quotes for a literal. The offset counts
// from zero and serves the error message, which prints it plus one.
struct token {
    token_kind kind = tok_end;
    std::string_view text;
    size_t at = 0;
};

// Bytes from 0x80 up count as name characters, so a UTF-8 name passes byte by byte without being
// decoded. Callers cast to unsigned char first, because a signed char would make such bytes
// negative and fail the test.
bool name_start(unsigned char c) { return c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// With the colon included, "fdt:tag" arrives as one token; parse_step then has is_valid_qname
// judge the whole of it. With the hyphen included, "a-1" is a name and not a subtraction.
bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

class lexer {
public:
    explicit lexer(std::string_view s) : m_s(s) {}

    // Each call skips blanks and consumes one token. At the end of the text it returns tok_end,
    // and goes on doing so however often it is called.
    token next()
    {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\r' || m_s[m_i] == '\n'))
            ++m_i;
        token t;
        t.at = m_i;
        if (m_i >= m_s.size())
            return t;
        char c = m_s[m_i];
        // The text must be cut before m_i moves, as both use the current position.
        auto single = [&](token_kind k, size_t len) {
            t.kind = k;
            t.text = m_s.substr(m_i, len);
            m_i += len;
            return t;
        };
        switch (c) {
        case '/': return m_s.substr(m_i).starts_with("//") ? single(tok_dslash, 2) : single(tok_slash, 1);
        case '@': return single(tok_at, 1);
        case '*': return single(tok_star, 1);
        case '[': return single(tok_open, 1);
        case ']': return single(tok_close, 1);
        case '=': return single(tok_equal, 1);
        case '|': return m_s.substr(m_i).starts_with("||") ? single(tok_oror, 2) : single(tok_bad, 1);
        case '.':
            // The parent step ".." is taken as one bad token; as two dots it would produce an
            // error that points past its start.
            if (m_s.substr(m_i).starts_with(".."))
                return single(tok_bad, 2);
            return single(tok_dot, 1);
        case '\'':
        case '"': {
            // A literal runs to the next quote of the same kind, so "it's" in double quotes keeps
            // its apostrophe. There is no escape: a literal cannot hold its own delimiter.
            size_t close = m_s.find(c, m_i + 1);
            if (close == std::string_view::npos)
                return single(tok_bad, m_s.size() - m_i);
            t.kind = tok_literal;
            t.text = m_s.substr(m_i + 1, close - m_i - 1);
            m_i = close + 1;
            return t;
        }
        default: break;
        }
        // A minus sign belongs to a number just when a digit follows, so "-5" is one token and "-
        // 5" is refused. A leading dot does not start a number either: ".5" gives tok_dot and then
        // 5.
        if (digit(c) || (c == '-' && m_i + 1 < m_s.size() && digit(m_s[m_i + 1]))) {
            size_t j = m_i + 1;
            while (j < m_s.size() && digit(m_s[j]))
                ++j;
            if (j < m_s.size() && m_s[j] == '.') {
                ++j;
                while (j < m_s.size() && digit(m_s[j]))
                    ++j;
            }
            return single(tok_number, j - m_i);
        }
        if (name_start(static_cast<unsigned char>(c))) {
            size_t j = m_i + 1;
            while (j < m_s.size() && name_char(static_cast<unsigned char>(m_s[j])))
                ++j;
            // A name followed by "(" is a function call, which no supported form has.
            size_t k = j;
            while (k < m_s.size() && m_s[k] == ' ')
                ++k;
            // The bad token includes the parenthesis, so "text()" and "text ()" are both refused
            // here and are not mistaken for an element called "text".
            if (k < m_s.size() && m_s[k] == '(')
                return single(tok_bad, k + 1 - m_i);
            return single(tok_name, j - m_i);
        }
        return single(tok_bad, 1);
    }

private:
    std::string_view m_s;
    size_t m_i = 0;
};

}  // namespace

// Recursive descent with one token of lookahead in m_tok. The parse methods append to the
// pattern's vectors and return the new index, or -1 after fail_here has recorded the error.
// Indices are used because the vectors grow during parsing, which could leave references dangling.
// Inner parts are stored first: for "a[b]" the path of b gets index 0 and the main path index 1.
class pattern_compiler {
public:
    pattern_compiler(pattern& p, std::string_view text) : m_p(p), m_text(text), m_lex(text) { advance(); }

    bool run(std::string& error)
    {
        if (m_tok.kind == tok_end)
            return refuse(error, "an empty pattern");
        // The main path is not at a fixed place, since paths inside its predicates are appended
        // before it; its index has to be kept.
        m_p.m_main = parse_path(true);
        // A path ends at the first token it cannot use, so leftovers must be refused here. For "a
        // b" the path a parses, and b is reported at position 3.
        if (m_p.m_main >= 0 && m_tok.kind != tok_end)
            fail_here();
        if (!m_error.empty()) {
            error = m_error;
            return false;
        }
        return true;
    }

private:
    void advance() { m_tok = m_lex.next(); }

    bool refuse(std::string& error, const char* what)
    {
        error = std::string("unsupported selection: ") + what;
        return false;
    }

    // Keeps the first error, which is the one nearest the cause, and returns -1 so that callers
    // can pass the failure up in one statement. For "a/b[1]" the number is already consumed when
    // the test is refused, so the message names position 6, near "]".
    int fail_here()
    {
        if (m_error.empty()) {
            std::string_view rest = m_text.substr(std::min(m_tok.at, m_text.size()));
            m_error = "unsupported selection form at position " + std::to_string(m_tok.at + 1) + " of \"" +
                      std::string(m_text) + "\"" + (rest.empty() ? std::string(" (unexpected end)") : " near \"" + std::string(rest.substr(0, 20)) + "\"");
        }
        return -1;
    }

    bool at_step_start() const
    {
        return m_tok.kind == tok_name || m_tok.kind == tok_at || m_tok.kind == tok_star || m_tok.kind == tok_dot;
    }

    // Handles the main path as well as paths within predicates; a leading slash is accepted for
    // the main path alone. The separator before a step decides its axis: in "a//b" the step a is a
    // child step and b a descendant step.
    int parse_path(bool top)
    {
        pattern::path path;
        pattern_axis next_axis = axis_child;
        if (m_tok.kind == tok_slash || m_tok.kind == tok_dslash) {
            if (!top)
                return fail_here();
            path.absolute = true;
            next_axis = m_tok.kind == tok_dslash ? axis_descendant : axis_child;
            bool lone_root = m_tok.kind == tok_slash;
            advance();
            // A lone "/" compiles to an absolute path without steps, which eval_path answers with
            // the root node. A lone "//" does not come through here and fails below for want of a
            // step.
            if (lone_root && m_tok.kind == tok_end) {
                m_p.m_paths.push_back(std::move(path));
                return static_cast<int>(m_p.m_paths.size() - 1);
            }
        }
        for (;;) {
            if (!at_step_start())
                return fail_here();
            int s = parse_step(next_axis);
            if (s < 0)
                return -1;
            path.steps.push_back(s);
            if (m_tok.kind == tok_slash)
                next_axis = axis_child;
            else if (m_tok.kind == tok_dslash)
                next_axis = axis_descendant;
            else
                break;
            advance();
        }
        m_p.m_paths.push_back(std::move(path));
        return static_cast<int>(m_p.m_paths.size() - 1);
    }

    // The axis passed in comes from the separator, and "." or "@" then replaces it. Names are
    // copied into the step, so the compiled pattern does not depend on the pattern text staying
    // alive.
    int parse_step(pattern_axis axis)
    {
        pattern::step step;
        step.axis = axis;
        if (m_tok.kind == tok_dot) {
            // "." is accepted after a single slash or at the start of a path, as in ".//b". It is
            // refused after "//", and with a predicate.
            if (axis == axis_descendant)
                return fail_here();
            step.axis = axis_self;
            advance();
            if (m_tok.kind == tok_open)
                return fail_here();
            m_p.m_steps.push_back(std::move(step));
            return static_cast<int>(m_p.m_steps.size() - 1);
        }
        if (m_tok.kind == tok_at) {
            // "//@id" needs an axis of its own, because it also looks at the attributes of the
            // context node, unlike "//id", which starts below it.
            step.axis = axis == axis_descendant ? axis_descendant_attribute : axis_attribute;
            advance();
            if (m_tok.kind != tok_name)
                return fail_here();
        }
        if (m_tok.kind == tok_star && step.axis != axis_attribute && step.axis != axis_descendant_attribute) {
            step.any_name = true;
        } else if (m_tok.kind == tok_name && is_valid_qname(m_tok.text)) {
            step.qname.assign(m_tok.text);
            step.prefix.assign(prefix_of(m_tok.text));
            step.local.assign(local_of(m_tok.text));
        } else {
            return fail_here();
        }
        advance();
        // Predicates may be chained: "a[@x][@y]" stores two expressions, and passes() requires
        // both to hold.
        while (m_tok.kind == tok_open) {
            advance();
            int e = parse_or();
            if (e < 0)
                return -1;
            if (m_tok.kind != tok_close)
                return fail_here();
            advance();
            step.predicates.push_back(e);
        }
        m_p.m_steps.push_back(std::move(step));
        return static_cast<int>(m_p.m_steps.size() - 1);
    }

    int add(pattern::expression e)
    {
        m_p.m_expressions.push_back(std::move(e));
        return static_cast<int>(m_p.m_expressions.size() - 1);
    }

    // "and" and "or" are ordinary names to the lexer and become operators by position. In "[or or
    // and]" the first and last words are element names, and the middle one is the operator.
    bool is_word(const char* word) const { return m_tok.kind == tok_name && m_tok.text == word; }

    // parse_or calls parse_and for its operands, so "and" binds tighter: "a or b and c" becomes
    // or(a, and(b, c)). Repeated operators group to the left. Parentheses have no token of their
    // own, so grouping cannot be overridden.
    int parse_or()
    {
        int left = parse_and();
        while (left >= 0 && (m_tok.kind == tok_oror || is_word("or"))) {
            advance();
            int right = parse_and();
            if (right < 0)
                return -1;
            left = add({pop_or, left, right, -1, {}, 0});
        }
        return left;
    }

    int parse_and()
    {
        int left = parse_comparison();
        while (left >= 0 && is_word("and")) {
            advance();
            int right = parse_comparison();
            if (right < 0)
                return -1;
            left = add({pop_and, left, right, -1, {}, 0});
        }
        return left;
    }

    int parse_comparison()
    {
        int left = parse_operand();
        if (left < 0)
            return -1;
        if (m_tok.kind != tok_equal) {
            if (at(m_p.m_expressions, left).op != pop_path)
                return fail_here();  // a bare literal or number (a position) is no supported test
            return left;
        }
        advance();
        int right = parse_operand();
        if (right < 0)
            return -1;
        bool left_path = at(m_p.m_expressions, left).op == pop_path;
        bool right_path = at(m_p.m_expressions, right).op == pop_path;
        if (left_path == right_path)
            return fail_here();  // path = path and value = value are outside the supported forms
        // The path goes to the left, so "5 = @a" and "@a = 5" compile alike. eval_bool relies on
        // this: it uses the left side's path index and reads the right side as a value without
        // checking.
        if (!left_path)
            std::swap(left, right);
        return add({pop_equal, left, right, -1, {}, 0});
    }

    int parse_operand()
    {
        if (m_tok.kind == tok_literal) {
            pattern::expression e{pop_literal, -1, -1, -1, std::string(m_tok.text), 0};
            advance();
            return add(std::move(e));
        }
        if (m_tok.kind == tok_number) {
            double value = 0;
            auto r = std::from_chars(m_tok.text.data(), m_tok.text.data() + m_tok.text.size(), value);
            // The lexer lets through digits of any length, so a number too large for a double is
            // refused here.
            if (r.ec != std::errc())
                return fail_here();
            pattern::expression e{pop_number, -1, -1, -1, std::string(m_tok.text), value};
            advance();
            return add(std::move(e));
        }
        if (!at_step_start())
            return fail_here();
        int path = parse_path(false);
        if (path < 0)
            return -1;
        return add({pop_path, -1, -1, path, {}, 0});
    }

    pattern& m_p;
    std::string_view m_text;
    lexer m_lex;
    token m_tok;
    std::string m_error;
};

// Compiling again replaces the earlier contents. After a failure m_steps and the other vectors may
// hold fragments, but m_main is -1, which makes select return nothing. The error is written on
// failure and left alone on success.
bool pattern::compile(std::string_view text, std::string& error)
{
    m_steps.clear();
    m_expressions.clear();
    m_paths.clear();
    m_main = -1;
    pattern_compiler compiler(*this, text);
    if (!compiler.run(error)) {
        m_main = -1;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Evaluator
// ---------------------------------------------------------------------------------------------
namespace {

// Most names a descendant step meets differ from its name in the first character: that test
// stays inline, so only candidates pay for the full comparison.
bool same_name(const char* name, const std::string& wanted)
{
    return name[0] == wanted[0] && std::strcmp(name, wanted.c_str()) == 0;
}

// Calls visit for every node below top in document order, leaving out the hidden element's
// subtree, until visit answers true; true when it did. pugixml's own walk follows its nodes
// directly, which a walk through first_child, next_sibling and parent cannot: over a large
// document those calls cost several times the test each node is visited for.
template <class Visit>
bool visit_descendants(pugi::xml_node top, Visit& visit)
{
    class walker final : public pugi::xml_tree_walker {
    public:
        explicit walker(Visit& v) : m_visit(v) {}
        bool for_each(pugi::xml_node& n) override
        {
            m_stopped = m_visit(n);
            return !m_stopped;
        }
        bool stopped() const { return m_stopped; }

    private:
        Visit& m_visit;
        bool m_stopped = false;
    };
    if (top.type() != pugi::node_document) {
        walker w(visit);
        top.traverse(w);
        return w.stopped();
    }
    // The hidden element is a child of the document node only.
    for (pugi::xml_node n = top.first_child(); n; n = n.next_sibling()) {
        // Skipping the hidden element here keeps its whole subtree out, as traverse is then not
        // called on it.
        if (is_orphanage(n))
            continue;
        // traverse reports the nodes below its start but not the start itself, so each child of
        // the document is visited first and walked afterwards. This also keeps document order.
        if (visit(n))
            return true;
        walker w(visit);
        n.traverse(w);
        if (w.stopped())
            return true;
    }
    return false;
}

}  // namespace

// Works for one select call. Steps and predicates call each other: eval_path applies a step,
// passes() tests each candidate with eval_bool, and that may run eval_path again for a path in the
// predicate. The node lists are local to each call, while m_step_uri and m_order are shared by the
// nested ones.
class pattern_evaluator {
public:
    pattern_evaluator(const pattern& p, const selection_namespaces& ns) : m_p(p)
    {
        m_step_uri.resize(p.m_steps.size(), nullptr);
        for (size_t i = 0; i < p.m_steps.size(); ++i) {
            const std::string& prefix = p.m_steps[i].prefix;
            if (prefix.empty())
                continue;
            // The pointers refer to strings inside ns, so ns must outlive the evaluator. The loop
            // does not stop at a match, so a prefix declared twice takes its last URI. A prefix
            // that is not declared leaves null, and the step compares names as written.
            for (const auto& [declared, uri] : ns)
                if (declared == prefix)
                    m_step_uri[i] = &uri;
        }
    }

    // Runs the steps one after another, the result of one being the context of the next, and
    // appends the final list to out without clearing it. An empty result ends the path early.
    void eval_path(int path_index, const item& context, std::vector<item>& out, bool first_only)
    {
        const pattern::path& path = at(m_p.m_paths, path_index);
        std::vector<item> current;
        if (path.absolute)
            current.push_back(item{context.node.root(), {}});
        else
            current.push_back(context);
        // Every step's result is in document order without duplicates; flat also says that no
        // node of it lies inside another, so that the next step's results come out in order.
        bool flat = true;
        std::vector<item> next;
        for (size_t i = 0; i < path.steps.size(); ++i) {
            int s = path.steps[i];
            const pattern::step& step = at(m_p.m_steps, s);
            const bool last = i + 1 == path.steps.size();
            // Children of nested contexts come out in the wrong order. If a holds b and c, and b
            // holds d, the contexts a, b give b, c, d, while document order is b, d, c. Descendant
            // steps would also find nodes twice. The node itself and its attributes keep the order
            // of their contexts, nested or not.
            const bool in_order = flat || step.axis == axis_self || step.axis == axis_attribute;
            // The first match found is the first in the document just when results arrive in
            // order. Otherwise the whole step is collected and sorted, and the cut to one item
            // comes after the loop. Earlier steps must not stop early, since their first node may
            // lead to no match.
            const bool stop_at_first = last && first_only && in_order;
            next.clear();
            for (const item& c : current) {
                if (apply(s, step, c, next, stop_at_first))
                    break;
            }
            if (!in_order)
                sort_document_order(next);
            if (step.axis == axis_attribute || step.axis == axis_descendant_attribute)
                flat = true;  // attributes hold nothing
            else if (step.axis == axis_descendant)
                flat = false;
            current.swap(next);
            if (current.empty())
                return;
        }
        if (first_only && current.size() > 1)
            current.resize(1);
        out.insert(out.end(), current.begin(), current.end());
    }

private:
    // There are three ways to match: any element, namespace URI with local name, or the name as
    // written. The type is checked in each, because other nodes, such as processing instructions,
    // can have names too.
    bool element_matches(int s, const pattern::step& step, pugi::xml_node n) const
    {
        if (step.any_name)
            return n.type() == pugi::node_element && !is_orphanage(n);
        if (const std::string* uri = at(m_step_uri, s))
            return n.type() == pugi::node_element && local_of(n.name()) == step.local && namespace_of(item{n, {}}) == *uri;
        // The name first: it rules out nearly every node without a further call.
        return same_name(n.name(), step.qname) && n.type() == pugi::node_element;
    }

    bool attribute_matches(int s, const pattern::step& step, pugi::xml_node owner, pugi::xml_attribute a) const
    {
        if (const std::string* uri = at(m_step_uri, s))
            return local_of(a.name()) == step.local && !prefix_of(a.name()).empty() && namespace_of(item{owner, a}) == *uri;
        return same_name(a.name(), step.qname);
    }

    bool passes(const pattern::step& step, const item& candidate)
    {
        for (int e : step.predicates)
            if (!eval_bool(e, candidate))
                return false;
        return true;
    }

    // Adds the step's matches from one context node; true when the first match is enough.
    bool apply(int s, const pattern::step& step, const item& c, std::vector<item>& out, bool stop_at_first)
    {
        // A candidate that fails a predicate returns false even when one match is enough, so the
        // search goes on to the next one.
        auto take = [&](const item& candidate) {
            if (!passes(step, candidate))
                return false;
            out.push_back(candidate);
            return stop_at_first;
        };
        switch (step.axis) {
        case axis_self:
            return take(c);
        case axis_child:
            if (c.is_attribute())
                return false;
            for (pugi::xml_node n = c.node.first_child(); n; n = n.next_sibling())
                if (element_matches(s, step, n) && take(item{n, {}}))
                    return true;
            return false;
        case axis_attribute:
            if (c.is_attribute() || c.node.type() != pugi::node_element)
                return false;
            for (pugi::xml_attribute a = c.node.first_attribute(); a; a = a.next_attribute())
                if (attribute_matches(s, step, c.node, a) && take(item{c.node, a}))
                    return true;
            return false;
        case axis_descendant:
        case axis_descendant_attribute: {
            if (c.is_attribute())
                return false;
            const bool attributes = step.axis == axis_descendant_attribute;
            auto visit = [&](pugi::xml_node n) {
                if (!attributes)
                    return element_matches(s, step, n) && take(item{n, {}});
                if (n.type() != pugi::node_element)
                    return false;
                for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                    if (attribute_matches(s, step, n, a) && take(item{n, a}))
                        return true;
                return false;
            };
            // visit_descendants leaves out its starting node, so that node's own attributes are
            // examined first, which is also their place in document order. On the document node
            // the visit does nothing.
            if (attributes && visit(c.node))
                return true;
            return visit_descendants(c.node, visit);
        }
        }
        return false;
    }

    // Compares as numbers, so " 5.0 " equals 5 and "1e3" equals 1000. The whole text apart from
    // surrounding blanks must parse: "5px" is no match, and neither is "+5", because from_chars
    // takes no plus sign.
    static bool number_equals(const char* text, double value)
    {
        std::string_view s(text);
        size_t b = s.find_first_not_of(" \t\r\n");
        if (b == std::string_view::npos)
            return false;
        size_t e = s.find_last_not_of(" \t\r\n");
        s = s.substr(b, e - b + 1);
        double parsed = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), parsed);
        return r.ec == std::errc() && r.ptr == s.data() + s.size() && parsed == value;
    }

    // The step of a path that is a single plain attribute name ("@id"), else null.
    const pattern::step* plain_attribute(int path_index) const
    {
        const pattern::path& path = at(m_p.m_paths, path_index);
        if (path.absolute || path.steps.size() != 1)
            return nullptr;
        const int s = path.steps[0];
        const pattern::step& step = at(m_p.m_steps, s);
        if (step.axis != axis_attribute || !step.predicates.empty() || at(m_step_uri, s))
            return nullptr;
        return &step;
    }

    static pugi::xml_attribute find_attribute(const item& ctx, const pattern::step& step)
    {
        if (ctx.is_attribute() || ctx.node.type() != pugi::node_element)
            return {};
        for (pugi::xml_attribute a = ctx.node.first_attribute(); a; a = a.next_attribute())
            if (std::strcmp(a.name(), step.qname.c_str()) == 0)
                return a;
        return {};
    }

    // Evaluates one expression with the candidate as context. A path holds if it finds something;
    // an equality holds if any item the path finds equals the value.
    bool eval_bool(int index, const item& ctx)
    {
        const pattern::expression& e = at(m_p.m_expressions, index);
        // The common tests, [@a] and [@a = "v"], without building node sets.
        if (e.op == pop_path) {
            if (const pattern::step* step = plain_attribute(e.path))
                return static_cast<bool>(find_attribute(ctx, *step));
        } else if (e.op == pop_equal) {
            const pattern::expression& lhs = at(m_p.m_expressions, e.left);
            if (const pattern::step* step = plain_attribute(lhs.path)) {
                pugi::xml_attribute a = find_attribute(ctx, *step);
                // pugixml returns an empty string as the value of a null attribute. Without this
                // test a missing attribute would equal an empty literal.
                if (!a)
                    return false;
                const pattern::expression& rhs = at(m_p.m_expressions, e.right);
                return rhs.op == pop_number ? number_equals(a.value(), rhs.number) : rhs.literal == a.value();
            }
        }
        switch (e.op) {
        case pop_or: return eval_bool(e.left, ctx) || eval_bool(e.right, ctx);
        case pop_and: return eval_bool(e.left, ctx) && eval_bool(e.right, ctx);
        case pop_path: {
            std::vector<item> found;
            eval_path(e.path, ctx, found, true);
            return !found.empty();
        }
        case pop_equal: {
            const pattern::expression& lhs = at(m_p.m_expressions, e.left);
            const pattern::expression& rhs = at(m_p.m_expressions, e.right);
            std::vector<item> found;
            // Needs the full list, as any item may be the equal one: for children b with the texts
            // "1" and "x", the test [b = "x"] is true because of the second.
            eval_path(lhs.path, ctx, found, false);
            std::string text;
            for (const item& it : found) {
                const char* value;
                if (it.is_attribute()) {
                    value = it.attr.value();
                } else {
                    // The buffer is reused between items, so it is cleared first; value points
                    // into it and is good until the next round.
                    text.clear();
                    append_text(it, text);
                    value = text.c_str();
                }
                if (rhs.op == pop_number ? number_equals(value, rhs.number) : rhs.literal == value)
                    return true;
            }
            return false;
        }
        // Literals and numbers on their own do not get here, because parse_comparison refuses them
        // outside an equality.
        default: return false;
        }
    }

    // An attribute item also carries its owner element, so using the node as key would give the
    // attributes of one element the same position.
    static const void* key_of(const item& it)
    {
        return it.is_attribute() ? static_cast<const void*>(it.attr.internal_object()) : static_cast<const void*>(it.node.internal_object());
    }

    // Numbers the nodes and attributes of the document on first use and keeps the numbers for
    // later sorts by this evaluator, so the full walk is paid for once, and only if a sort is
    // needed. The keys are addresses, so the tree must not change in the meantime.
    void sort_document_order(std::vector<item>& items)
    {
        if (items.size() < 2)
            return;
        if (m_order.empty()) {
            size_t i = 0;
            pugi::xml_node root = items.front().node.root();
            m_order[root.internal_object()] = i++;
            for (pugi::xml_node n = root.first_child(); n;) {
                // A node is numbered before its attributes, and those before its children. For an
                // element a with an attribute id and a child b, the root gets 0, a 1, id 2 and b
                // 3.
                m_order[n.internal_object()] = i++;
                for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                    m_order[a.internal_object()] = i++;
                if (n.first_child()) {
                    n = n.first_child();
                    continue;
                }
                // After a leaf, climbs until some ancestor has a next sibling. Reaching the root
                // means the walk is done. Going by parent links instead of recursion keeps deep
                // documents from using up the stack.
                while (n && n != root && !n.next_sibling())
                    n = n.parent();
                if (!n || n == root)
                    break;
                n = n.next_sibling();
            }
        }
        std::sort(items.begin(), items.end(), [&](const item& a, const item& b) { return m_order[key_of(a)] < m_order[key_of(b)]; });
        // unique removes equal neighbours, so it has to follow the sort, which brings duplicates
        // together.
        items.erase(std::unique(items.begin(), items.end()), items.end());
    }

    const pattern& m_p;
    std::vector<const std::string*> m_step_uri;
    std::unordered_map<const void*, size_t> m_order;
};

// Appends to out and leaves it unchanged if the pattern did not compile. A new evaluator is made
// for each call, so neither resolved URIs nor document positions carry over to another document.
void pattern::select(const item& context, const selection_namespaces& namespaces, std::vector<item>& out, bool first_only) const
{
    if (m_main < 0)
        return;
    pattern_evaluator evaluator(*this, namespaces);
    evaluator.eval_path(m_main, context, out, first_only);
}

// Reads a list such as xmlns:a="u" xmlns:b='v'. Blank text is valid and gives an empty list. On
// failure the declarations read before the bad one remain in out, so callers must go by the return
// value.
bool parse_selection_namespaces(std::string_view text, selection_namespaces& out)
{
    out.clear();
    size_t i = 0;
    auto skip_blanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
    };
    for (;;) {
        skip_blanks();
        if (i >= text.size())
            return true;
        // The colon is part of the test, so a default declaration, xmlns="u", is refused.
        if (text.substr(i, 6) != "xmlns:")
            return false;
        i += 6;
        size_t eq = text.find('=', i);
        if (eq == std::string_view::npos)
            return false;
        std::string_view prefix = text.substr(i, eq - i);
        while (!prefix.empty() && prefix.back() == ' ')
            prefix.remove_suffix(1);
        if (!is_valid_qname(prefix) || prefix.find(':') != std::string_view::npos)
            return false;
        i = eq + 1;
        skip_blanks();
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"'))
            return false;
        size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos)
            return false;
        // The URI is taken exactly as it stands between the quotes, with no entities resolved; a
        // step matches when its node's namespace is this same string.
        out.emplace_back(std::string(prefix), std::string(text.substr(i + 1, close - i - 1)));
        i = close + 1;
    }
}

}  // namespace platform::detail::xml
