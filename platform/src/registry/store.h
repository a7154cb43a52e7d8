// The registry store: a tree of keys and values under three roots, its file form, and the table
// of open handles. Every member runs under the store's lock, which `store::acquire` takes.
#pragma once

#include "platform/registry.h"
#include "platform/text.h"

#include <sys/types.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::detail::registry {

struct reg_value {
    std::string name;  // as first given
    DWORD type = REG_NONE;
    std::vector<BYTE> data;  // texts (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) as UTF-16LE
};

struct reg_key {
    std::string name;  // as first given
    bool is_volatile = false;
    std::map<std::string, std::unique_ptr<reg_key>> subkeys;  // by folded name
    std::vector<reg_value> values;  // in the order first written

    reg_value* find_value(std::string_view value_name);
    reg_key* find_subkey(std::string_view key_name);
};

enum root_id : int { root_hklm = 0, root_hkcu = 1, root_hku = 2, root_count = 3 };

// Where a key lies: its root and its names below it, folded.
struct key_path {
    root_id root = root_hklm;
    std::vector<std::string> names;
};

struct open_key {
    key_path path;
    REGSAM access = 0;
};

// The name folded for comparison without regard to case.
inline std::string fold(std::string_view name) { return platform::to_lower(name); }
// Splits a subkey text on "\"; empty components are skipped.
std::vector<std::string> split_path(std::string_view subkey);

bool is_string_type(DWORD type);

class store {
public:
    // Locks the store, reads the file at first use or when another process changed it.
    static std::unique_lock<std::mutex> acquire(store*& s);

    // ERROR_SUCCESS, or ERROR_BADDB while the file is unreadable.
    LSTATUS usable() const { return m_load_error.empty() ? ERROR_SUCCESS : ERROR_BADDB; }
    const std::string& load_error() const { return m_load_error; }

    // Resolves a handle (predefined or opened); nullopt for an unknown handle.
    std::optional<open_key> handle(HKEY key) const;
    HKEY add_handle(open_key key);
    bool close_handle(HKEY key);

    reg_key* find(const key_path& path);
    reg_key* root(root_id id) { return m_roots[static_cast<std::size_t>(id)].get(); }

    // Writes the file after a change (nothing in memory mode); ERROR_CANTWRITE on failure.
    LSTATUS commit();

    void reset(std::string_view path);

private:
    struct file_stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtime_ns = 0;
        bool operator==(const file_stamp&) const = default;
    };

    void ensure_initialised();
    void clear_tree();
    void load();
    file_stamp stamp_of_file() const;

    std::mutex m_lock;
    bool m_initialised = false;
    std::string m_file;  // empty: memory only
    std::string m_load_error;
    file_stamp m_stamp;
    std::array<std::unique_ptr<reg_key>, root_count> m_roots;
    std::unordered_map<uintptr_t, open_key> m_handles;
    uintptr_t m_next_handle = 0x1000;
};

// The file form: parse (false with a reason on any fault) and write.
bool parse_store(const std::string& text, std::array<std::unique_ptr<reg_key>, root_count>& roots, std::string& error);
std::string format_store(const std::array<std::unique_ptr<reg_key>, root_count>& roots);

const char* root_name(root_id id);

}  // namespace platform::detail::registry
