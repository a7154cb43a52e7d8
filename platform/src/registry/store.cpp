// The registry store and its file.
//
// File form, one record per line, every name written as "=" followed by its bytes with those
// outside "!".."~" and "%" as %XX (so an empty name is "="):
//     vkq-registry 1
//     key <root> <name> <name> ...        keys in tree order, parents first
//     value <name> <type> <hex bytes>     belongs to the key line above
//     end
// A file without the header or the final "end" line, or with any other fault, is refused whole.
#include "store.h"

#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform::detail::registry {

namespace {

// Keeps the registry as one in-memory tree per root and mirrors it in a text file. store::acquire
// gives out the single store together with its lock, loading the file on first use and again
// whenever its stamp has changed. load parses into a separate tree and installs it only if the
// whole file is valid, while commit writes the current tree to a temporary file and renames it
// into place. Open handles hold paths, not pointers into the tree, so handle and find can resolve
// them again after a reload. With an empty file name everything stays in memory.
constexpr const char* header_line = "vkq-registry 1";
// Indexed by root_id for writing and searched by parse_store for reading. Changing the order
// without the enum would attach saved keys to another root.
constexpr const char* root_tokens[root_count] = {"HKLM", "HKCU", "HKU"};

std::string escape(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "=";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Space and line breaks must be escaped because they separate tokens and records, and "%"
        // because it starts an escape. "My Key" becomes "=My%20Key" and "100%" becomes "=100%25".
        if (c > 0x20 && c < 0x7F && c != '%') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

// Gives 0 to 15, or -1 for any other character. Lower case is accepted although the writer uses
// upper case.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses escape. On failure out may hold the part decoded so far, so callers must drop it.
bool unescape(std::string_view token, std::string& out)
{
    out.clear();
    if (token.empty() || token[0] != '=')
        return false;
    for (size_t i = 1; i < token.size(); ++i) {
        if (token[i] != '%') {
            out.push_back(token[i]);
            continue;
        }
        // Both digits must lie inside the token: in "=A%4" the "%" is at index 2, and 2 + 2
        // reaches the size of 4, so it is refused.
        if (i + 2 >= token.size())
            return false;
        const int hi = hex_value(token[i + 1]);
        const int lo = hex_value(token[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// Splits at spaces, treating a run of them as one. The results are views into line and become
// invalid once the next record is read into it.
std::vector<std::string_view> tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ')
            ++j;
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

void format_key(const reg_key& key, root_id root, std::vector<std::string>& path, std::string& out)
{
    // Returning before the recursion leaves out everything below a volatile key as well, whatever
    // the subkeys' own flags say.
    if (key.is_volatile)
        return;
    out += "key ";
    out += root_tokens[root];
    for (const std::string& name : path) {
        out += ' ';
        out += escape(name);
    }
    out += '\n';
    static const char hex[] = "0123456789ABCDEF";
    // Values must be written before the recursion into subkeys, since the reader gives each value
    // to the latest key line.
    for (const reg_value& v : key.values) {
        out += "value " + escape(v.name) + ' ' + std::to_string(v.type) + ' ';
        // The leading "=" keeps a value with no data readable: without it the line would have
        // three tokens and be refused.
        out += '=';
        for (BYTE b : v.data) {
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        }
        out += '\n';
    }
    for (const auto& [folded, sub] : key.subkeys) {
        // path is one shared vector holding the names from the root down to the current key; each
        // push needs its pop, or siblings would be written under each other.
        path.push_back(sub->name);
        format_key(*sub, root, path, out);
        path.pop_back();
    }
}

}  // namespace

// Empty pieces are skipped, so "\a\\b\" gives a and b, and an empty string gives no names, which
// means the starting key itself.
std::vector<std::string> split_path(std::string_view subkey)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= subkey.size()) {
        size_t j = subkey.find('\\', i);
        if (j == std::string_view::npos)
            j = subkey.size();
        if (j > i)
            out.emplace_back(subkey.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

const char* root_name(root_id id)
{
    static const char* names[root_count] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"};
    return names[id];
}

// Searches linearly and compares folded names, so the stored spelling is kept. The pointer goes
// into the values vector and is lost when that vector grows or has elements erased.
reg_value* reg_key::find_value(std::string_view value_name)
{
    const std::string folded = fold(value_name);
    for (reg_value& v : values)
        if (fold(v.name) == folded)
            return &v;
    return nullptr;
}

// subkeys is keyed by the folded name, so each insertion must use fold(name) or an already folded
// literal. The parent keeps ownership of the returned key.
reg_key* reg_key::find_subkey(std::string_view key_name)
{
    auto it = subkeys.find(fold(key_name));
    return it == subkeys.end() ? nullptr : it->second.get();
}

// All roots must be non-null; clear_tree and parse_store both fill every slot.
std::string format_store(const std::array<std::unique_ptr<reg_key>, root_count>& roots)
{
    std::string out = header_line;
    out += '\n';
    for (int r = 0; r < root_count; ++r) {
        std::vector<std::string> path;
        format_key(*roots[static_cast<size_t>(r)], static_cast<root_id>(r), path, out);
    }
    out += "end\n";
    return out;
}

// Fills roots as it reads, so after a failure they hold a partial tree that the caller must
// discard. error then gives the line number and the reason.
bool parse_store(const std::string& text, std::array<std::unique_ptr<reg_key>, root_count>& roots, std::string& error)
{
    for (auto& r : roots)
        r = std::make_unique<reg_key>();
    std::istringstream in(text);
    std::string line;
    size_t line_no = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(line_no) + ": " + why;
        return false;
    };
    // The comparison is exact: a file with CRLF line ends fails here, as the carriage return stays
    // in line.
    if (!std::getline(in, line) || line != header_line) {
        line_no = 1;
        return fail("not a registry file (no header)");
    }
    line_no = 1;
    reg_key* current = nullptr;
    bool ended = false;
    while (std::getline(in, line)) {
        ++line_no;
        // Even a blank line after "end" is refused.
        if (ended)
            return fail("text after the end line");
        const auto t = tokens(line);
        if (t.empty())
            return fail("empty line");
        if (t[0] == "end" && t.size() == 1) {
            ended = true;
        } else if (t[0] == "key" && t.size() >= 2) {
            int root = -1;
            for (int r = 0; r < root_count; ++r)
                if (t[1] == root_tokens[r])
                    root = r;
            if (root < 0)
                return fail("unknown root");
            reg_key* key = roots[static_cast<size_t>(root)].get();
            std::string name;
            for (size_t i = 2; i < t.size(); ++i) {
                // An empty name or one with a backslash could never come out of split_path, so no
                // path could reach such a key.
                if (!unescape(t[i], name) || name.empty() || name.find('\\') != std::string::npos)
                    return fail("bad key name");
                reg_key* sub = key->find_subkey(name);
                // Missing parents are created on the way, so "key HKLM =a =b" alone makes both
                // keys, and a repeated key line just selects the existing key again.
                if (!sub) {
                    auto made = std::make_unique<reg_key>();
                    made->name = name;
                    sub = made.get();
                    key->subkeys.emplace(fold(name), std::move(made));
                }
                key = sub;
            }
            // This pointer stays valid while more keys are added, because each key is owned
            // through a unique_ptr and doesn't move.
            current = key;
        } else if (t[0] == "value" && t.size() == 4) {
            if (!current)
                return fail("value before any key");
            reg_value v;
            if (!unescape(t[1], v.name))
                return fail("bad value name");
            char* end = nullptr;
            // strtoul reports overflow through errno and never clears it, so an old error would
            // otherwise reject a good number.
            errno = 0;
            const std::string type_text(t[2]);
            const unsigned long type = std::strtoul(type_text.c_str(), &end, 10);
            // *end catches trailing characters, as in "4x". The range test is needed where
            // unsigned long is wider than 32 bits.
            if (errno || !end || *end || type > 0xFFFFFFFFul)
                return fail("bad value type");
            v.type = static_cast<DWORD>(type);
            const std::string_view hex = t[3];
            // After the "=" the digits must form pairs: "=0A00" gives the bytes 0A and 00, and "="
            // alone gives empty data.
            if (hex.empty() || hex[0] != '=' || (hex.size() - 1) % 2 != 0)
                return fail("bad value data");
            for (size_t i = 1; i + 1 < hex.size(); i += 2) {
                const int hi = hex_value(hex[i]);
                const int lo = hex_value(hex[i + 1]);
                if (hi < 0 || lo < 0)
                    return fail("bad value data");
                v.data.push_back(static_cast<BYTE>(hi * 16 + lo));
            }
            // Names that fold alike count as duplicates, since find_value could only ever return
            // the first of them.
            if (current->find_value(v.name))
                return fail("value written twice");
            current->values.push_back(std::move(v));
        } else {
            return fail("unknown record");
        }
    }
    if (!ended)
        return fail("file ends before its end line (cut short)");
    return true;
}

// ---------------------------------------------------------------------------------------------
// store
// ---------------------------------------------------------------------------------------------

std::unique_lock<std::mutex> store::acquire(store*& s)
{
    static store the_store;
    s = &the_store;
    std::unique_lock lock(the_store.m_lock);
    the_store.ensure_initialised();
    // A file that appears, vanishes or is replaced changes the stamp. A refused file keeps its
    // stamp, so it isn't parsed again until it changes.
    if (!the_store.m_file.empty() && the_store.stamp_of_file() != the_store.m_stamp)
        the_store.load();
    return lock;
}

void store::ensure_initialised()
{
    if (m_initialised)
        return;
    m_initialised = true;
    // The environment is read once per process; an unset or empty variable selects a store without
    // a file.
    const char* env = std::getenv("VKQ_REGISTRY");
    m_file = env ? env : "";
    clear_tree();
    if (!m_file.empty())
        load();
}

// Switches to another file, or to an empty memory-only store when path is empty. Setting
// m_initialised keeps the environment from overriding the choice later.
void store::reset(std::string_view path)
{
    m_initialised = true;
    m_file = std::string(path);
    m_load_error.clear();
    m_stamp = {};
    clear_tree();
    if (!m_file.empty())
        load();
}

void store::clear_tree()
{
    for (auto& r : m_roots)
        r = std::make_unique<reg_key>();
    m_load_error.clear();
    // HKEY_CLASSES_ROOT is a view of this key, so it is always there.
    reg_key* software = m_roots[root_hklm]->subkeys.emplace("software", std::make_unique<reg_key>()).first->second.get();
    // The map key is the folded "software" while name holds the spelling to show and save; the
    // classes key follows the same pattern.
    software->name = "SOFTWARE";
    software->subkeys.emplace("classes", std::make_unique<reg_key>()).first->second->name = "Classes";
}

store::file_stamp store::stamp_of_file() const
{
    file_stamp stamp;
    struct stat st {};
    // A failed stat returns the default stamp, which load treats as a store not yet written.
    if (::stat(m_file.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    // Seconds and nanoseconds are joined into one number: 5 s and 20 ns give 5000000020. Together
    // with the inode this reveals quick rewrites that leave the size unchanged.
    stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

void store::load()
{
    // The stamp is taken before reading. If the file changes during the read, the next acquire
    // sees a different stamp and loads again; taken afterwards, it could hide that change.
    m_stamp = stamp_of_file();
    clear_tree();
    if (!m_stamp.exists)
        return;  // a store not yet written is empty
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || in.bad()) {
        m_load_error = m_file + ": cannot be read: " + std::strerror(errno);
    } else {
        std::array<std::unique_ptr<reg_key>, root_count> roots;
        std::string why;
        // An existing but empty file is refused here for lack of a header, unlike a missing one,
        // which counts as an empty store.
        if (parse_store(text.str(), roots, why)) {
            m_roots = std::move(roots);
            // The classes key may be missing from a file written by hand.
            reg_key* hklm = m_roots[root_hklm].get();
            reg_key* software = hklm->find_subkey("software");
            if (!software) {
                software = hklm->subkeys.emplace("software", std::make_unique<reg_key>()).first->second.get();
                software->name = "SOFTWARE";
            }
            if (!software->find_subkey("classes"))
                software->subkeys.emplace("classes", std::make_unique<reg_key>()).first->second->name = "Classes";
            return;
        }
        m_load_error = m_file + ": not a valid registry file: " + why;
    }
    clear_tree();
    m_load_error = m_load_error.empty() ? m_file + ": cannot be read" : m_load_error;
    std::fprintf(stderr, "vkq registry: %s; the registry is unavailable and the file is left untouched\n",
                 m_load_error.c_str());
}

// Saves the whole tree and must run with the lock from acquire held. The target is replaced only
// by the rename, so a failed write leaves the old file in place.
LSTATUS store::commit()
{
    if (m_file.empty())
        return ERROR_SUCCESS;
    const std::string text = format_store(m_roots);
    // The temporary file sits beside the target, as rename can't cross file systems, and the
    // process id keeps two processes from sharing one.
    const std::string temp = m_file + ".tmp." + std::to_string(::getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return ERROR_CANTWRITE;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    // The data must be on disk before the rename, or a crash could leave the final name on
    // incomplete content. Each call stands before "&& ok" so that it runs even after an earlier
    // failure, which also guarantees the fclose.
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), m_file.c_str()) != 0) {
        std::remove(temp.c_str());
        return ERROR_CANTWRITE;
    }
    // The rename itself must reach the disk too, or a crash could bring back the old file.
    const size_t slash = m_file.find_last_of('/');
    // "reg.txt" gives ".", "/reg.txt" gives "/" and "/a/reg.txt" gives "/a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : m_file.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // Without the new stamp the next acquire would take this write for an outside change and
    // reload the tree.
    m_stamp = stamp_of_file();
    return ERROR_SUCCESS;
}

// Predefined keys are answered directly with full access and need no table entry. The result is a
// copy, and it is empty for a handle that is unknown or already closed.
std::optional<open_key> store::handle(HKEY key) const
{
    const auto value = reinterpret_cast<uintptr_t>(key);
    if (key == HKEY_CLASSES_ROOT)
        return open_key{{root_hklm, {"software", "classes"}}, KEY_ALL_ACCESS};
    if (key == HKEY_LOCAL_MACHINE)
        return open_key{{root_hklm, {}}, KEY_ALL_ACCESS};
    if (key == HKEY_CURRENT_USER)
        return open_key{{root_hkcu, {}}, KEY_ALL_ACCESS};
    if (key == HKEY_USERS)
        return open_key{{root_hku, {}}, KEY_ALL_ACCESS};
    auto it = m_handles.find(value);
    if (it == m_handles.end())
        return std::nullopt;
    return it->second;
}

HKEY store::add_handle(open_key key)
{
    const uintptr_t id = m_next_handle;
    m_next_handle += 4;  // never reused, so a closed handle stays unknown
    m_handles.emplace(id, std::move(key));
    return reinterpret_cast<HKEY>(id);
}

// erase returns the number of entries removed, so closing the same handle twice gives false the
// second time.
bool store::close_handle(HKEY key) { return m_handles.erase(reinterpret_cast<uintptr_t>(key)) != 0; }

// Names are looked up without folding, so a key_path must already hold folded names, as the
// "software" and "classes" in handle do. Null means the key isn't in the current tree, which can
// happen to an open handle after a reload.
reg_key* store::find(const key_path& path)
{
    reg_key* key = m_roots[static_cast<std::size_t>(path.root)].get();
    for (const std::string& name : path.names) {
        auto it = key->subkeys.find(name);
        if (it == key->subkeys.end())
            return nullptr;
        key = it->second.get();
    }
    return key;
}

}  // namespace platform::detail::registry
