// Store-wide helpers: test reset, the load error, the text dump and opening by full path.
#include "store.h"
#include "platform/text.h"

#include <cstdio>
#include <cstring>

using namespace platform::detail::registry;

namespace {

// Lets callers name a key by a single text path and see the tree as text. split_root cuts such a
// path into a predefined key and a remainder, which registry_dump walks in the store's own tree
// and registry_open_path passes to the Reg functions. The dump, reset and load-error calls get the
// shared store from store::acquire and hold the returned lock until they return, because a later
// acquire may replace the whole tree. registry_read_text starts from an open handle instead and
// uses only the Reg functions.
struct root_alias {
    const char* name;
    HKEY key;
};
const root_alias root_aliases[] = {
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKLM", HKEY_LOCAL_MACHINE}, {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKCR", HKEY_CLASSES_ROOT},                {"HKEY_CURRENT_USER", HKEY_CURRENT_USER}, {"HKCU", HKEY_CURRENT_USER},
    {"HKEY_USERS", HKEY_USERS},                 {"HKU", HKEY_USERS},
};

// Splits "ROOT\rest" into the predefined key and the rest; false for an unknown root.
bool split_root(std::string_view path, HKEY& root, std::string& rest, std::string& root_text)
{
    const size_t slash = path.find('\\');
    // With no backslash, slash is npos and substr takes the whole path, so "HKLM" alone names the
    // root and leaves rest empty.
    const std::string first = fold(path.substr(0, slash));
    for (const root_alias& a : root_aliases) {
        if (fold(a.name) == first) {
            root = a.key;
            rest = slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
            // The long name is reported whichever alias was given: "HKLM\Software\X" yields rest
            // "Software\X" and root_text "HKEY_LOCAL_MACHINE".
            root_text = a.key == HKEY_LOCAL_MACHINE   ? "HKEY_LOCAL_MACHINE"
                        : a.key == HKEY_CLASSES_ROOT ? "HKEY_CLASSES_ROOT"
                        : a.key == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER"
                                                     : "HKEY_USERS";
            return true;
        }
    }
    return false;
}

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative,
            // pass the test and come out as escapes. As it is, they are copied unchanged and only
            // control characters such as 0x1F become \x1F.
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string describe(const reg_value& v)
{
    std::string out = v.name.empty() ? std::string("@") : quoted(v.name);
    char buf[64];
    if (is_string_type(v.type)) {
        // String data is held as raw UTF-16 bytes, so two bytes make one unit. They are copied out
        // because a byte buffer can't simply be read as char16_t.
        std::u16string units(v.data.size() / 2, u'\0');
        if (!units.empty())
            std::memcpy(units.data(), v.data.data(), units.size() * 2);
        const bool terminated = !units.empty() && units.back() == u'\0';
        if (terminated)
            units.pop_back();
        const char* type = v.type == REG_SZ ? "REG_SZ" : v.type == REG_EXPAND_SZ ? "REG_EXPAND_SZ" : "REG_MULTI_SZ";
        out += std::string(" = ") + type + ": ";
        if (v.type == REG_MULTI_SZ) {
            if (!units.empty() && units.back() == u'\0')
                units.pop_back();  // the list's own terminator
            size_t start = 0;
            bool first = true;
            // For the units a 0 b 0 0, the two pops leave a 0 b, and the loop prints "a", "b". The
            // last piece sets start to size + 1, which ends the loop; an empty list prints nothing
            // after the type.
            while (start <= units.size() && !units.empty()) {
                size_t end = units.find(u'\0', start);
                if (end == std::u16string::npos)
                    end = units.size();
                out += (first ? "" : ", ") + quoted(platform::to_utf8(units.substr(start, end - start)));
                first = false;
                start = end + 1;
            }
        } else {
            out += quoted(platform::to_utf8(units));
        }
        if (!terminated)
            out += " (not terminated)";
    } else if ((v.type == REG_DWORD) && v.data.size() == 4) {
        DWORD d = 0;
        std::memcpy(&d, v.data.data(), 4);
        std::snprintf(buf, sizeof buf, " = REG_DWORD: 0x%08X (%u)", d, d);
        out += buf;
    } else {
        std::snprintf(buf, sizeof buf, " = %s:", v.type == REG_BINARY ? "REG_BINARY" : "type");
        out += buf;
        if (v.type != REG_BINARY) {
            std::snprintf(buf, sizeof buf, "%u:", v.type);
            out += buf;
        }
        for (BYTE b : v.data) {
            std::snprintf(buf, sizeof buf, " %02X", b);
            out += buf;
        }
    }
    return out;
}

// Prints values before subkeys and recurses with the path extended by each subkey's stored name.
// Volatile keys are printed too, unlike in format_key.
void dump_key(const reg_key& key, const std::string& path, std::string& out)
{
    out += "[" + path + "]\n";
    for (const reg_value& v : key.values)
        out += "  " + describe(v) + "\n";
    for (const auto& [folded, sub] : key.subkeys)
        dump_key(*sub, path + "\\" + sub->name, out);
}

}  // namespace

void platform::registry_reset_for_test(std::string_view path)
{
    store* s = nullptr;
    // On the very first use this acquire still loads the file named by the environment; reset then
    // replaces that state.
    auto lock = store::acquire(s);
    s->reset(path);
}

std::string platform::registry_load_error()
{
    store* s = nullptr;
    auto lock = store::acquire(s);
    // The returned string is built before the lock is released, so no other thread can change the
    // message during the copy.
    return s->load_error();
}

LSTATUS platform::registry_dump(std::string_view key_path, std::string& text)
{
    text.clear();
    store* s = nullptr;
    auto lock = store::acquire(s);
    if (s->usable() != ERROR_SUCCESS)
        return s->usable();
    // An empty path dumps the real roots. HKEY_CLASSES_ROOT isn't one of them, so its keys appear
    // under HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
    if (key_path.empty()) {
        for (int r = 0; r < root_count; ++r)
            dump_key(*s->root(static_cast<root_id>(r)), root_name(static_cast<root_id>(r)), text);
        return ERROR_SUCCESS;
    }
    HKEY root = nullptr;
    std::string rest, shown;
    if (!split_root(key_path, root, rest, shown))
        return ERROR_FILE_NOT_FOUND;
    // split_root yields only predefined keys, and handle answers each of those without its table,
    // so h has a value here.
    auto h = s->handle(root);
    reg_key* key = s->find(h->path);
    for (const std::string& name : split_path(rest)) {
        // A null key stays null through the remaining names, leaving one check after the loop.
        // Stored spellings go into shown, so "HKLM\software" is headed
        // HKEY_LOCAL_MACHINE\SOFTWARE.
        key = key ? key->find_subkey(name) : nullptr;
        if (key)
            shown += "\\" + key->name;
    }
    if (!key)
        return ERROR_FILE_NOT_FOUND;
    dump_key(*key, shown, text);
    // dump_key printed the subkeys' paths from `shown`; nothing more to add.
    return ERROR_SUCCESS;
}

LSTATUS platform::registry_open_path(std::string_view key_path, bool create, REGSAM access, HKEY* key)
{
    if (!key)
        return ERROR_INVALID_PARAMETER;
    *key = nullptr;
    HKEY root = nullptr;
    std::string rest, shown;
    if (!split_root(key_path, root, rest, shown))
        return ERROR_FILE_NOT_FOUND;
    // An empty rest, as from "HKCU", asks for the root itself. Creation is non-volatile, so the
    // key belongs to what format_key writes out.
    if (create)
        return RegCreateKeyExA(root, rest.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
    return RegOpenKeyExA(root, rest.c_str(), 0, access, key);
}

bool platform::registry_read_text(HKEY key, const char* value_name, std::string& text)
{
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns type and size; other types are refused
    // before anything is read. On each failure path text keeps its old content.
    if (RegQueryValueExA(key, value_name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    std::string buffer(size, '\0');
    if (RegQueryValueExA(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
        return false;
    // The second query updates size to the bytes it wrote. Stored terminators count as data, so
    // "abc" with its null arrives as four bytes and the loop trims it to three.
    buffer.resize(size);
    while (!buffer.empty() && buffer.back() == '\0')
        buffer.pop_back();
    text = std::move(buffer);
    return true;
}
