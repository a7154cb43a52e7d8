// The registry functions, narrow and wide. Both forms convert names to UTF-8 and share one body;
// they differ only in how texts and names are handed back.
#include "store.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace platform::detail::registry;


namespace {

// Passed as the needed access for deletions. locked_key accepts a handle that has at least one of
// the needed bits, so any one of these three rights is enough.
constexpr REGSAM any_write = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE;

// A null narrow name becomes the empty name, which stands for the handle's own key or the unnamed
// value. Callers that must tell null from empty test the pointer themselves.
std::string name_of(LPCSTR s) { return s ? std::string(s) : std::string(); }
std::string name_of(LPCWSTR s) { return platform::to_utf8(s); }

// The form's characters for a UTF-8 name.
std::string chars_of(const std::string& name, char) { return name; }
// The unnamed second parameter only selects the overload: the templates pass Ch{} to get text in
// their own character type.
std::u16string chars_of(const std::string& name, char16_t) { return platform::to_utf16(name); }

// A stored value's bytes as the form hands them out: texts as UTF-8 for the narrow form.
std::vector<BYTE> data_for(const reg_value& v, bool wide)
{
    // Values are stored in the wide form, so only texts for a narrow caller need conversion.
    if (wide || !is_string_type(v.type))
        return v.data;
    // Halving the size drops an odd last byte: 5 stored bytes give 2 units. The bytes are copied
    // into the string rather than cast, as a byte vector promises no alignment for char16_t.
    std::u16string units(v.data.size() / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), v.data.data(), units.size() * 2);
    const std::string text = platform::to_utf8(units);
    return {text.begin(), text.end()};
}

// The counterpart of data_for: turns a caller's bytes into the stored form. For a narrow text of 3
// ASCII bytes, 6 bytes are stored. The zero-length case comes first because data may then be null.
std::vector<BYTE> data_from(DWORD type, const BYTE* data, DWORD cb, bool wide)
{
    if (cb == 0)
        return {};
    if (wide || !is_string_type(type))
        return {data, data + cb};
    const std::u16string units =
        platform::to_utf16(std::string_view(reinterpret_cast<const char*>(data), cb));
    std::vector<BYTE> out(units.size() * 2);
    if (!out.empty())
        std::memcpy(out.data(), units.data(), out.size());
    return out;
}

// A null data pointer asks for the size alone, and with both pointers null the call merely
// confirms that the value exists. If the buffer is too small nothing is copied: 8 bytes for a *cb
// of 4 sets *cb to 8 and returns ERROR_MORE_DATA.
LSTATUS copy_data(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD cb)
{
    if (data && !cb)
        return ERROR_INVALID_PARAMETER;
    if (!cb)
        return ERROR_SUCCESS;
    const auto size = static_cast<DWORD>(bytes.size());
    if (!data) {
        *cb = size;
        return ERROR_SUCCESS;
    }
    if (size > *cb) {
        *cb = size;
        return ERROR_MORE_DATA;
    }
    if (size)
        std::memcpy(data, bytes.data(), size);
    *cb = size;
    return ERROR_SUCCESS;
}

// On input *cch must count the terminator, but on output it does not: "abc" needs at least 4 and
// returns 3. When the name does not fit, *cch is left as it was, unlike the size in copy_data.
template <typename Ch>
LSTATUS copy_name(const std::string& name, Ch* buf, LPDWORD cch)
{
    if (!buf || !cch)
        return ERROR_INVALID_PARAMETER;
    const auto text = chars_of(name, Ch{});
    if (text.size() + 1 > *cch)
        return ERROR_MORE_DATA;
    std::memcpy(buf, text.data(), text.size() * sizeof(Ch));
    buf[text.size()] = Ch{};
    *cch = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

// The store, locked, with the key a handle names; a status other than ERROR_SUCCESS when the
// handle or its key cannot be used.
struct locked_key {
    // The mutex stays locked for as long as this object lives, so pointers into the store, such as
    // key, must not be used after it. Each caller has to check status first, because key is null
    // whenever status is not ERROR_SUCCESS.
    store* s = nullptr;
    std::unique_lock<std::mutex> lock;
    open_key handle;
    reg_key* key = nullptr;
    LSTATUS status = ERROR_SUCCESS;

    explicit locked_key(HKEY hKey, REGSAM needed = 0)
    {
        lock = store::acquire(s);
        status = s->usable();
        if (status != ERROR_SUCCESS)
            return;
        auto h = s->handle(hKey);
        if (!h) {
            status = ERROR_INVALID_HANDLE;
            return;
        }
        handle = std::move(*h);
        // One matching bit satisfies the test, not all of them. With needed left at 0 the handle's
        // access is not examined, and open_impl and create_impl rely on that.
        if (needed && (handle.access & needed) == 0) {
            status = ERROR_ACCESS_DENIED;
            return;
        }
        // A handle holds a path, not a pointer to a key, so the key is looked up again on each
        // call. That is how a handle whose key has been deleted is noticed.
        key = s->find(handle.path);
        if (!key)
            status = ERROR_KEY_DELETED;
    }
};

LSTATUS open_impl(HKEY hKey, const std::string& subkey, REGSAM sam, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    locked_key k(hKey);
    if (k.status != ERROR_SUCCESS)
        return k.status;
    // The new handle starts from the parent's path and gets the access asked for, less the two
    // registry view flags, which are not kept.
    open_key opened{k.handle.path, sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY)};
    reg_key* key = k.key;
    // Nothing is registered until the whole path has been found, so a missing name leaves no
    // handle behind. With no names in the path, the result is a second handle to the same key.
    for (const std::string& name : split_path(subkey)) {
        key = key->find_subkey(name);
        if (!key)
            return ERROR_FILE_NOT_FOUND;
        opened.path.names.push_back(fold(name));
    }
    *result = k.s->add_handle(std::move(opened));
    return ERROR_SUCCESS;
}

// Walks down the part of the path that exists, then creates the rest. If only the first of three
// names exists, existing stops at 1 and two keys are made. KEY_CREATE_SUB_KEY is required of the
// parent handle only when something has to be created.
LSTATUS create_impl(HKEY hKey, const std::string& subkey, DWORD options, REGSAM sam, PHKEY result,
                    LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    locked_key k(hKey);
    if (k.status != ERROR_SUCCESS)
        return k.status;
    const auto names = split_path(subkey);
    open_key opened{k.handle.path, sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY)};
    reg_key* key = k.key;
    size_t existing = 0;
    while (existing < names.size()) {
        reg_key* sub = key->find_subkey(names[existing]);
        if (!sub)
            break;
        key = sub;
        opened.path.names.push_back(fold(names[existing]));
        ++existing;
    }
    const bool creates = existing < names.size();
    if (creates) {
        if ((k.handle.access & KEY_CREATE_SUB_KEY) == 0)
            return ERROR_ACCESS_DENIED;
        for (size_t i = existing; i < names.size(); ++i) {
            auto made = std::make_unique<reg_key>();
            made->name = names[i];
            // A key below a volatile one is volatile too: it cannot outlive its parent.
            made->is_volatile = key->is_volatile || (options & REG_OPTION_VOLATILE) != 0;
            // The raw pointer is taken before the map receives ownership, as made is empty after
            // the move. The map is keyed by the folded name, while the key itself keeps the
            // caller's spelling.
            reg_key* next = made.get();
            key->subkeys.emplace(fold(names[i]), std::move(made));
            key = next;
            opened.path.names.push_back(fold(names[i]));
        }
    }
    if (disposition)
        *disposition = creates ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    // Keys made in one call are either all volatile or all not, because the option is the same and
    // volatility is inherited. Testing the last one therefore covers the whole chain.
    if (creates && !key->is_volatile) {
        const LSTATUS written = k.s->commit();
        if (written != ERROR_SUCCESS)
            return written;  // no handle: the caller sees a failure to release nothing for
    }
    *result = k.s->add_handle(std::move(opened));
    return ERROR_SUCCESS;
}

LSTATUS query_impl(HKEY hKey, const std::string& name, LPDWORD type, LPBYTE data, LPDWORD cb, bool wide)
{
    if (data && !cb)
        return ERROR_INVALID_PARAMETER;
    locked_key k(hKey, KEY_QUERY_VALUE);
    if (k.status != ERROR_SUCCESS)
        return k.status;
    const reg_value* v = k.key->find_value(name);
    if (!v)
        return ERROR_FILE_NOT_FOUND;
    // The type is reported even when copy_data then finds the buffer too small, so one call can
    // yield both type and size.
    if (type)
        *type = v->type;
    return copy_data(data_for(*v, wide), data, cb);
}

LSTATUS set_impl(HKEY hKey, const std::string& name, DWORD type, const BYTE* data, DWORD cb, bool wide)
{
    if (!data && cb)
        return ERROR_INVALID_PARAMETER;
    locked_key k(hKey, KEY_SET_VALUE);
    if (k.status != ERROR_SUCCESS)
        return k.status;
    std::vector<BYTE> stored = data_from(type, data, cb, wide);
    // An existing value is replaced in place and keeps its position and the spelling of its name.
    // A new one goes to the end, so the indexes of the others used by enumeration do not shift.
    if (reg_value* v = k.key->find_value(name)) {
        v->type = type;
        v->data = std::move(stored);
    } else {
        k.key->values.push_back(reg_value{name, type, std::move(stored)});
    }
    return k.key->is_volatile ? ERROR_SUCCESS : k.s->commit();
}

LSTATUS delete_value_impl(HKEY hKey, const std::string& name)
{
    locked_key k(hKey, KEY_SET_VALUE);
    if (k.status != ERROR_SUCCESS)
        return k.status;
    const std::string folded = fold(name);
    for (auto it = k.key->values.begin(); it != k.key->values.end(); ++it) {
        // Folding both sides makes the match independent of case. Returning right after the erase
        // matters, as the iterator is no longer valid; the values behind it move down by one
        // index.
        if (fold(it->name) == folded) {
            k.key->values.erase(it);
            return k.s->commit();
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// Finds the parent of the key subkey names below the handle's key. An empty subkey names the
// handle's key itself, whose parent is found through the handle's path.
LSTATUS find_for_delete(locked_key& k, const std::string& subkey, reg_key*& parent, std::string& folded_name)
{
    // Works on a copy of the handle's path, extended by the subkey and then split into parent and
    // last name. A handle at software\x with subkey y gives the parent software\x and the name y;
    // with an empty subkey, the parent software and the name x.
    auto names = split_path(subkey);
    key_path path = k.handle.path;
    for (const std::string& n : names)
        path.names.push_back(fold(n));
    if (path.names.empty())
        return ERROR_ACCESS_DENIED;  // a root cannot be deleted
    // HKEY_CLASSES_ROOT itself cannot be deleted through its view.
    if (path.root == root_hklm && path.names.size() <= 2 && path.names[0] == "software" &&
        (path.names.size() == 1 || path.names[1] == "classes"))
        return ERROR_ACCESS_DENIED;
    folded_name = path.names.back();
    path.names.pop_back();
    parent = k.s->find(path);
    if (!parent || !parent->subkeys.count(folded_name))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_SUCCESS;
}

// subkey_or_null serves only to tell a null argument from an empty one; the name itself comes in
// subkey. Null is refused, whereas an empty name deletes the handle's own key.
LSTATUS delete_key_impl(HKEY hKey, const char* subkey_or_null, const std::string& subkey)
{
    if (!subkey_or_null)
        return ERROR_INVALID_PARAMETER;
    locked_key k(hKey, any_write);
    if (k.status != ERROR_SUCCESS)
        return k.status;
    reg_key* parent = nullptr;
    std::string folded;
    const LSTATUS found = find_for_delete(k, subkey, parent, folded);
    if (found != ERROR_SUCCESS)
        return found;
    // The lookup cannot miss, since find_for_delete has checked that the parent holds this name
    // and the lock has been held since.
    auto it = parent->subkeys.find(folded);
    if (!it->second->subkeys.empty())
        return ERROR_ACCESS_DENIED;  // as the platform: only a key without subkeys goes
    parent->subkeys.erase(it);
    return k.s->commit();
}

// whole_key is false when the caller gave no subkey pointer. Then, as with an empty subkey, the
// key is emptied but stays; otherwise the named key goes too.
LSTATUS delete_tree_impl(HKEY hKey, bool whole_key, const std::string& subkey)
{
    locked_key k(hKey, any_write);
    if (k.status != ERROR_SUCCESS)
        return k.status;
    if (!whole_key) {
        k.key->subkeys.clear();
        k.key->values.clear();
        return k.s->commit();
    }
    if (split_path(subkey).empty()) {
        // An empty subkey names hKey itself: its content goes, the key stays.
        k.key->subkeys.clear();
        k.key->values.clear();
        return k.s->commit();
    }
    reg_key* parent = nullptr;
    std::string folded;
    const LSTATUS found = find_for_delete(k, subkey, parent, folded);
    if (found != ERROR_SUCCESS)
        return found;
    // Unlike delete_key_impl this does not ask for an empty key: erasing the entry destroys the
    // key along with its descendants, which it owns.
    parent->subkeys.erase(folded);
    return k.s->commit();
}

template <typename Ch>
LSTATUS enum_key_impl(HKEY hKey, DWORD index, Ch* name, LPDWORD cch, Ch* cls, LPDWORD cch_class, PFILETIME written)
{
    locked_key k(hKey, KEY_ENUMERATE_SUB_KEYS);
    if (k.status != ERROR_SUCCESS)
        return k.status;
    // Indexes run from 0 in the map's own order, so creating or deleting subkeys between calls can
    // shift them. A caller stops at ERROR_NO_MORE_ITEMS.
    if (index >= k.key->subkeys.size())
        return ERROR_NO_MORE_ITEMS;
    auto it = k.key->subkeys.begin();
    std::advance(it, index);
    // Hands out the key's own spelling, not the folded name it is filed under. If the name does
    // not fit, the call ends here with the other outputs untouched.
    const LSTATUS st = copy_name(it->second->name, name, cch);
    if (st != ERROR_SUCCESS)
        return st;
    // Class names and write times are not taken from the key: the class is reported as empty and
    // the time as zero.
    if (cls && cch_class && *cch_class > 0)
        cls[0] = Ch{};
    if (cch_class)
        *cch_class = 0;
    if (written)
        *written = FILETIME{};
    return ERROR_SUCCESS;
}

template <typename Ch>
LSTATUS enum_value_impl(HKEY hKey, DWORD index, Ch* name, LPDWORD cch, LPDWORD type, LPBYTE data, LPDWORD cb)
{
    if (data && !cb)
        return ERROR_INVALID_PARAMETER;
    locked_key k(hKey, KEY_QUERY_VALUE);
    if (k.status != ERROR_SUCCESS)
        return k.status;
    if (index >= k.key->values.size())
        return ERROR_NO_MORE_ITEMS;
    const reg_value& v = k.key->values[index];
    // The name is copied before the data. If it does not fit, type, data and size stay untouched;
    // if only the data does not fit, the name and type have already been written.
    const LSTATUS st = copy_name(v.name, name, cch);
    if (st != ERROR_SUCCESS)
        return st;
    if (type)
        *type = v.type;
    return copy_data(data_for(v, sizeof(Ch) == 2), data, cb);
}

template <typename Ch>
LSTATUS query_info_impl(HKEY hKey, Ch* cls, LPDWORD cch_class, LPDWORD subkeys, LPDWORD max_subkey,
                        LPDWORD max_class, LPDWORD values, LPDWORD max_value_name, LPDWORD max_value,
                        LPDWORD security, PFILETIME written)
{
    locked_key k(hKey, KEY_QUERY_VALUE);
    if (k.status != ERROR_SUCCESS)
        return k.status;
    if (cls && cch_class && *cch_class > 0)
        cls[0] = Ch{};
    if (cch_class)
        *cch_class = 0;
    if (subkeys)
        *subkeys = static_cast<DWORD>(k.key->subkeys.size());
    // Skipped unless asked for, since each name has to be converted to measure it. The length is
    // in the caller's characters without the terminator, so a buffer for RegEnumKeyEx needs one
    // more.
    if (max_subkey) {
        size_t longest = 0;
        for (const auto& [folded, sub] : k.key->subkeys)
            longest = std::max(longest, chars_of(sub->name, Ch{}).size());
        *max_subkey = static_cast<DWORD>(longest);
    }
    if (max_class)
        *max_class = 0;
    if (values)
        *values = static_cast<DWORD>(k.key->values.size());
    size_t longest_name = 0, longest_data = 0;
    for (const reg_value& v : k.key->values) {
        longest_name = std::max(longest_name, chars_of(v.name, Ch{}).size());
        // Measured after conversion, so the maximum fits what a query through the same form
        // returns. A narrow caller gets the size of the UTF-8 text, not of the stored UTF-16.
        longest_data = std::max(longest_data, data_for(v, sizeof(Ch) == 2).size());
    }
    if (max_value_name)
        *max_value_name = static_cast<DWORD>(longest_name);
    if (max_value)
        *max_value = static_cast<DWORD>(longest_data);
    if (security)
        *security = 0;
    if (written)
        *written = FILETIME{};
    return ERROR_SUCCESS;
}

}  // namespace

// The reserved DWORD is ignored. A null lpSubKey becomes an empty name and opens the same key
// again.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return open_impl(hKey, name_of(lpSubKey), samDesired, phkResult);
}
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return open_impl(hKey, name_of(lpSubKey), samDesired, phkResult);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    // Tested here because create_impl receives a string, in which null and empty can no longer be
    // told apart. An empty name is allowed and opens the key itself.
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return create_impl(hKey, name_of(lpSubKey), dwOptions, samDesired, phkResult, lpdwDisposition);
}
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return create_impl(hKey, name_of(lpSubKey), dwOptions, samDesired, phkResult, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey)
{
    // The predefined roots are constants, not handles that were opened, so closing one succeeds
    // without taking the lock and leaves it usable.
    if (hKey == HKEY_CLASSES_ROOT || hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER || hKey == HKEY_USERS)
        return ERROR_SUCCESS;
    store* s = nullptr;
    auto lock = store::acquire(s);
    return s->close_handle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    // The final false asks for texts as UTF-8; the wide form passes true and gets the stored
    // UTF-16 bytes. Sizes are in bytes in both.
    return query_impl(hKey, name_of(lpValueName), lpType, lpData, lpcbData, false);
}
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return query_impl(hKey, name_of(lpValueName), lpType, lpData, lpcbData, true);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return set_impl(hKey, name_of(lpValueName), dwType, lpData, cbData, false);
}
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return set_impl(hKey, name_of(lpValueName), dwType, lpData, cbData, true);
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return delete_value_impl(hKey, name_of(lpValueName)); }
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return delete_value_impl(hKey, name_of(lpValueName)); }

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    // The empty literal is only a marker for a non-null argument, which lets both forms share one
    // parameter type.
    return delete_key_impl(hKey, lpSubKey ? "" : nullptr, name_of(lpSubKey));
}
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    return delete_key_impl(hKey, lpSubKey ? "" : nullptr, name_of(lpSubKey));
}

// Null is allowed here, unlike in RegDeleteKey, and means that the key is emptied but kept.
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) { return delete_tree_impl(hKey, lpSubKey != nullptr, name_of(lpSubKey)); }
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    return delete_tree_impl(hKey, lpSubKey != nullptr, name_of(lpSubKey));
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    // The character type of lpName selects the template instance, and with it the conversion and
    // the unit in which lengths are counted.
    return enum_key_impl(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return enum_key_impl(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    return enum_value_impl(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    return enum_value_impl(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime)
{
    return query_info_impl(hKey, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                           lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime)
{
    return query_info_impl(hKey, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                           lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}
