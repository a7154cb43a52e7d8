// The registrar: runs registry scripts in the ATL registrar syntax.
//
//     HKCR
//     {
//         NoRemove CLSID
//         {
//             ForceRemove {...} = s 'Description'
//             {
//                 InprocServer32 = s '%MODULE%'
//                 {
//                     val ThreadingModel = s 'Apartment'
//                 }
//             }
//         }
//     }
//
// The whole script is read before anything is written, so a syntax error changes nothing.
// Replacements are made inside each name and value after it is read, so a replacement text
// (a module path with a quote, say) can never change the script's structure.
#include "platform/atlbase.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <cctype>
#include <optional>

namespace {

// Reads a registry script into a tree of keys and values, then walks that tree to register or
// unregister it. The parser splits the text into tokens with next, looks one ahead with peek, and
// builds nested script_node lists under a root key; expand fills in the replacements as names and
// values are read. run_registry_script finishes parsing before it touches the registry.
// Registering goes from parent to child and stops at the first failure, while unregistering clears
// the children before it considers their key, goes on after failures and returns the first.
enum class key_flag : uint8_t { normal, force_remove, no_remove, remove };

// A value in the form RegSetValueExA takes: the type and the raw bytes, with the terminating zero
// included for text.
struct script_value {
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

// A key or a named value. For a key, value is its default value and may be absent. For a named
// value the parser insists on one, which is why register_item reads it without a check; such a
// node has no children.
struct script_node {
    bool is_value = false;  // "val name = ..."
    key_flag flag = key_flag::normal;
    std::string name;
    std::optional<script_value> value;
    std::vector<script_node> children;
};

// The key is one of the predefined handles, so it is used as it stands and not closed.
struct script_root {
    HKEY key;
    std::vector<script_node> children;
};

// The kind starts as end, so a token that next leaves untouched means the text has run out. Word
// and quoted are kept apart because the keywords count just when they stand without quotes.
struct token {
    enum kind_t : uint8_t { word, quoted, open, close, equals, end } kind = end;
    std::string text;
};

class parser {
public:
    parser(std::string_view text, std::span<const platform::registry_replacement> replacements)
        : m_text(text), m_replacements(replacements)
    {
    }

    // Expects a root name followed by a block, repeated until the text ends. An empty script is
    // valid and gives no roots; a syntax error gives DISP_E_EXCEPTION.
    HRESULT parse(std::vector<script_root>& roots)
    {
        for (;;) {
            token t;
            RETURN_IF_FAILED(next(t));
            if (t.kind == token::end)
                return S_OK;
            if (t.kind != token::word)
                return DISP_E_EXCEPTION;
            const HKEY key = root_key(t.text);
            if (!key)
                return DISP_E_EXCEPTION;
            script_root root{key, {}};
            RETURN_IF_FAILED(next(t));
            if (t.kind != token::open)
                return DISP_E_EXCEPTION;
            RETURN_IF_FAILED(parse_block(root.children, 0));
            roots.push_back(std::move(root));
        }
    }

private:
    // Bounds the recursion of parse_block, and with it that of the functions that walk the tree
    // later. A root's block has depth 0, so depth 32 is accepted and 33 refused.
    static constexpr int k_max_depth = 32;

    // Accepts the short and the long form in either case; null means the name is not a known root.
    static HKEY root_key(std::string_view name)
    {
        struct root_name {
            std::string_view name;
            HKEY key;
        };
        const root_name names[] = {
            {"HKCR", HKEY_CLASSES_ROOT},         {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {"HKLM", HKEY_LOCAL_MACHINE},        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {"HKCU", HKEY_CURRENT_USER},         {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {"HKU", HKEY_USERS},                 {"HKEY_USERS", HKEY_USERS},
        };
        for (const root_name& r : names)
            if (platform::equals_ignore_case(r.name, name))
                return r.key;
        return nullptr;
    }

    // Items up to the closing brace (the opening one is read).
    HRESULT parse_block(std::vector<script_node>& items, int depth)
    {
        if (depth > k_max_depth)
            return DISP_E_EXCEPTION;
        for (;;) {
            token t;
            RETURN_IF_FAILED(next(t));
            if (t.kind == token::close)
                return S_OK;
            // The end of the text lands here as well, so a block without its closing brace is an
            // error.
            if (t.kind != token::word && t.kind != token::quoted)
                return DISP_E_EXCEPTION;
            script_node node;
            // Keywords are matched on unquoted words, so a key that is really called Delete can be
            // written 'Delete'. After a keyword the next token is the name.
            if (t.kind == token::word && platform::equals_ignore_case(t.text, "val")) {
                node.is_value = true;
                RETURN_IF_FAILED(next(t));
            } else if (t.kind == token::word && platform::equals_ignore_case(t.text, "ForceRemove")) {
                node.flag = key_flag::force_remove;
                RETURN_IF_FAILED(next(t));
            } else if (t.kind == token::word && platform::equals_ignore_case(t.text, "NoRemove")) {
                node.flag = key_flag::no_remove;
                RETURN_IF_FAILED(next(t));
            } else if (t.kind == token::word && platform::equals_ignore_case(t.text, "Delete")) {
                node.flag = key_flag::remove;
                RETURN_IF_FAILED(next(t));
            }
            if (t.kind != token::word && t.kind != token::quoted)
                return DISP_E_EXCEPTION;
            RETURN_IF_FAILED(expand(t.text, node.name));
            // Checked after expansion because a replacement may be empty. The registry takes an
            // empty name to mean the parent key itself, so a delete would hit the wrong key.
            if (node.name.empty())
                return DISP_E_EXCEPTION;

            token after;
            // Peeks because a bare name is a complete key: the token after it may be the next item
            // or the closing brace, which the loop must still read.
            RETURN_IF_FAILED(peek(after));
            if (after.kind == token::equals) {
                RETURN_IF_FAILED(next(after));
                script_value value;
                RETURN_IF_FAILED(parse_value(value));
                node.value = std::move(value);
                // Looks again after the value, since a key may have both a default value and a
                // block.
                RETURN_IF_FAILED(peek(after));
            } else if (node.is_value) {
                return DISP_E_EXCEPTION;
            }
            if (after.kind == token::open) {
                if (node.is_value)
                    return DISP_E_EXCEPTION;
                RETURN_IF_FAILED(next(after));
                RETURN_IF_FAILED(parse_block(node.children, depth + 1));
            }
            items.push_back(std::move(node));
        }
    }

    // "s 'text'", "e 'text'", "d 123" / "d '0x1F'", "b 0A0B".
    HRESULT parse_value(script_value& value)
    {
        token type;
        RETURN_IF_FAILED(next(type));
        // The type is a single unquoted letter, as in s 'Apartment'.
        if (type.kind != token::word || type.text.size() != 1)
            return DISP_E_EXCEPTION;
        token t;
        RETURN_IF_FAILED(next(t));
        if (t.kind != token::word && t.kind != token::quoted)
            return DISP_E_EXCEPTION;
        std::string text;
        RETURN_IF_FAILED(expand(t.text, text));
        switch (std::tolower(static_cast<unsigned char>(type.text[0]))) {
        case 's':
        case 'e': {
            value.type = type.text[0] == 's' || type.text[0] == 'S' ? REG_SZ : REG_EXPAND_SZ;
            value.data.assign(text.begin(), text.end());
            // The stored size must count the terminator: 'Apartment' has 9 characters and is
            // stored as 10 bytes.
            value.data.push_back(0);
            return S_OK;
        }
        case 'd': {
            DWORD number = 0;
            if (!parse_dword(text, number))
                return DISP_E_EXCEPTION;
            value.type = REG_DWORD;
            value.data.resize(4);
            // Lowest byte first, as REG_DWORD is laid out: 0x1F becomes 1F 00 00 00.
            for (unsigned i = 0; i < 4; ++i)
                value.data[i] = static_cast<BYTE>(number >> (8 * i));
            return S_OK;
        }
        case 'b': {
            // Two digits make one byte, so an odd count is refused. "0A0B" gives the bytes 0A and
            // 0B, and empty text gives a value without data.
            if (text.size() % 2 != 0)
                return DISP_E_EXCEPTION;
            value.type = REG_BINARY;
            for (size_t i = 0; i < text.size(); i += 2) {
                const int hi = hex(text[i]);
                const int lo = hex(text[i + 1]);
                if (hi < 0 || lo < 0)
                    return DISP_E_EXCEPTION;
                value.data.push_back(static_cast<BYTE>(hi * 16 + lo));
            }
            return S_OK;
        }
        default:
            return DISP_E_EXCEPTION;
        }
    }

    // Returns -1 for a character that is not a hex digit, which the callers test for.
    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads decimal, or hex after 0x, without a sign. "0x1F" gives 31; a lone "0x" stays decimal
    // and fails at the x.
    static bool parse_dword(std::string_view text, DWORD& out)
    {
        uint64_t v = 0;
        int base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        if (text.empty())
            return false;
        for (char c : text) {
            const int d = hex(c);
            // hex also accepts a to f, so the base test is what refuses "1F" as a decimal number.
            if (d < 0 || d >= base)
                return false;
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            // Tested after each digit, so v stays far below the 64-bit limit: 4294967295 passes
            // and 4294967296 is refused.
            if (v > 0xFFFFFFFFull)
                return false;
        }
        out = static_cast<DWORD>(v);
        return true;
    }

    // %NAME% becomes its replacement, %% a single %; an unknown name is an error.
    HRESULT expand(std::string_view in, std::string& out)
    {
        out.clear();
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] != '%') {
                out += in[i];
                continue;
            }
            const size_t end = in.find('%', i + 1);
            // A percent sign without a partner is an error; a literal one is written twice, so
            // "50%%" gives "50%".
            if (end == std::string_view::npos)
                return DISP_E_EXCEPTION;
            const std::string_view name = in.substr(i + 1, end - i - 1);
            if (name.empty()) {
                out += '%';
            } else {
                const platform::registry_replacement* found = nullptr;
                // There is no break, so with duplicate names the last replacement wins.
                for (const auto& r : m_replacements)
                    if (platform::equals_ignore_case(r.name, name))
                        found = &r;
                if (!found)
                    return DISP_E_EXCEPTION;
                out += found->value;
            }
            // Continues after the closing percent sign, so the inserted text is not itself
            // expanded. For "%MODULE%", i goes from 0 to 7 and the loop steps to 8.
            i = end;
        }
        return S_OK;
    }

    // Reads a token and puts the position back, so the following next returns the same one.
    HRESULT peek(token& t)
    {
        const size_t saved = m_pos;
        const HRESULT hr = next(t);
        m_pos = saved;
        return hr;
    }

    // Skips white space and reads one token. It fails just for a quoted text that is not closed;
    // the end of the script is a success with kind end.
    HRESULT next(token& t)
    {
        t = token{};
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        if (m_pos >= m_text.size())
            return S_OK;
        const char c = m_text[m_pos];
        // A GUID name begins with the same brace as a block, so starts_guid has to decide before
        // the brace is taken as open.
        if (c == '{' && !starts_guid()) {
            ++m_pos;
            t.kind = token::open;
            return S_OK;
        }
        if (c == '}') {
            ++m_pos;
            t.kind = token::close;
            return S_OK;
        }
        if (c == '=') {
            ++m_pos;
            t.kind = token::equals;
            return S_OK;
        }
        if (c == '\'') {
            // A quote inside is written twice.
            ++m_pos;
            t.kind = token::quoted;
            for (;;) {
                if (m_pos >= m_text.size())
                    return DISP_E_EXCEPTION;
                const char q = m_text[m_pos++];
                if (q == '\'') {
                    if (m_pos < m_text.size() && m_text[m_pos] == '\'') {
                        t.text += '\'';
                        ++m_pos;
                        continue;
                    }
                    return S_OK;
                }
                t.text += q;
            }
        }
        t.kind = token::word;
        if (c == '{') {
            // A bare GUID key name: {XXXXXXXX-...} as one word.
            const size_t end = m_text.find('}', m_pos);
            // starts_guid has already matched the braced form, so the closing brace is there and
            // belongs to the name.
            t.text = std::string(m_text.substr(m_pos, end - m_pos + 1));
            m_pos = end + 1;
            return S_OK;
        }
        while (m_pos < m_text.size()) {
            const char w = m_text[m_pos];
            // Stops at punctuation without consuming it, so s'text' and Name=s 'x' split correctly
            // without spaces.
            if (std::isspace(static_cast<unsigned char>(w)) || w == '{' || w == '}' || w == '=' || w == '\'')
                break;
            t.text += w;
            ++m_pos;
        }
        return S_OK;
    }

    // A brace that opens a GUID name ("{915C7283-...}") rather than a block.
    bool starts_guid() const
    {
        // A braced GUID has 38 characters: 36 for digits and hyphens and 2 braces.
        if (m_text.size() - m_pos < 38)
            return false;
        GUID g{};
        return platform::try_parse_guid(m_text.substr(m_pos, 38), g, platform::guid_form_braced);
    }

    std::string_view m_text;
    std::span<const platform::registry_replacement> m_replacements;
    size_t m_pos = 0;
};

// Wraps a Win32 status as an HRESULT: access denied, 5, becomes 0x80070005.
HRESULT from_win32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

// Tells a key or value that is not there from a real failure, so that deleting something absent
// can count as done.
bool missing(LSTATUS status) { return status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND); }

HRESULT set_value(HKEY key, const char* name, const script_value& value)
{
    const LSTATUS status =
        RegSetValueExA(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    return status == ERROR_SUCCESS ? S_OK : from_win32(status);
}

// Declared ahead because register_item and register_items call each other, once per level of the
// tree.
HRESULT register_items(HKEY parent, const std::vector<script_node>& items);

HRESULT register_item(HKEY parent, const script_node& node)
{
    if (node.is_value)
        return set_value(parent, node.name.c_str(), *node.value);
    // ForceRemove clears the old tree and then creates the key anew, so no stale subkeys survive;
    // Delete stops after the clearing, and its value and children in the script are not used.
    if (node.flag == key_flag::force_remove || node.flag == key_flag::remove) {
        const LSTATUS status = RegDeleteTreeA(parent, node.name.c_str());
        if (status != ERROR_SUCCESS && !missing(status))
            return from_win32(status);
        if (node.flag == key_flag::remove)
            return S_OK;
    }
    platform::unique_hkey key;
    // Opens the key if it exists and creates it otherwise, so registering again over an earlier
    // registration works.
    const LSTATUS status = RegCreateKeyExA(parent, node.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS)
        return from_win32(status);
    // A null name addresses the key's default value.
    if (node.value)
        RETURN_IF_FAILED(set_value(key.get(), nullptr, *node.value));
    return register_items(key.get(), node.children);
}

HRESULT register_items(HKEY parent, const std::vector<script_node>& items)
{
    for (const script_node& node : items)
        RETURN_IF_FAILED(register_item(parent, node));
    return S_OK;
}

// Unregistration goes on past failures and answers the first.
HRESULT unregister_items(HKEY parent, const std::vector<script_node>& items);

HRESULT unregister_item(HKEY parent, const script_node& node)
{
    if (node.is_value) {
        const LSTATUS status = RegDeleteValueA(parent, node.name.c_str());
        return status == ERROR_SUCCESS || missing(status) ? S_OK : from_win32(status);
    }
    // A key marked Delete was removed when registering, so there is nothing to undo.
    if (node.flag == key_flag::remove)
        return S_OK;
    // The whole tree goes, including entries the script does not list, so the children need no
    // visit.
    if (node.flag == key_flag::force_remove) {
        const LSTATUS status = RegDeleteTreeA(parent, node.name.c_str());
        return status == ERROR_SUCCESS || missing(status) ? S_OK : from_win32(status);
    }
    platform::unique_hkey key;
    LSTATUS status = RegOpenKeyExA(parent, node.name.c_str(), 0, KEY_READ | KEY_WRITE, key.put());
    if (missing(status))
        return S_OK;
    if (status != ERROR_SUCCESS)
        return from_win32(status);
    HRESULT hr = unregister_items(key.get(), node.children);
    // NoRemove protects shared keys such as CLSID: the listed children are removed, but the key
    // and its default value stay.
    if (node.flag == key_flag::no_remove)
        return hr;
    // The default value counts as a value of the key, so it must go before the count below or the
    // key would look in use.
    if (node.value) {
        status = RegDeleteValueA(key.get(), nullptr);
        if (status != ERROR_SUCCESS && !missing(status) && SUCCEEDED(hr))
            hr = from_win32(status);
    }
    // A plain key goes only when nothing else is left in it: what others wrote there stays.
    DWORD subkeys = 0;
    DWORD values = 0;
    status = RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                              nullptr, nullptr, nullptr);
    // Closes this function's handle before the key is deleted by name through its parent.
    key.reset();
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) {
        status = RegDeleteKeyA(parent, node.name.c_str());
        if (status != ERROR_SUCCESS && !missing(status) && SUCCEEDED(hr))
            hr = from_win32(status);
    }
    return hr;
}

HRESULT unregister_items(HKEY parent, const std::vector<script_node>& items)
{
    HRESULT first = S_OK;
    for (const script_node& node : items) {
        const HRESULT hr = unregister_item(parent, node);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    return first;
}

}  // namespace

namespace platform {

HRESULT run_registry_script(std::string_view script, std::span<const registry_replacement> replacements, bool do_register)
{
    return com_boundary(E_FAIL, [&]() -> HRESULT {
        std::vector<script_root> roots;
        parser p(script, replacements);
        // A syntax error or an unknown replacement returns here, before the registry is touched.
        RETURN_IF_FAILED(p.parse(roots));
        HRESULT first = S_OK;
        for (const script_root& root : roots) {
            if (do_register) {
                // Stops at the first failure; entries written before it stay.
                RETURN_IF_FAILED(register_items(root.key, root.children));
            } else {
                const HRESULT hr = unregister_items(root.key, root.children);
                if (FAILED(hr) && SUCCEEDED(first))
                    first = hr;
            }
        }
        return first;
    });
}

}  // namespace platform
