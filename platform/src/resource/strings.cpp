// String tables: a registry of the tables modules hand in, and LoadString over them.
#include "platform/resource.h"

#include "platform/lasterror.h"
#include "platform/text.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

struct registered_table {
    HMODULE module;
    std::span<const platform::string_resource> table;
};

std::mutex& tables_lock()
{
    static std::mutex m;
    return m;
}
std::vector<registered_table>& tables()
{
    static std::vector<registered_table> list;
    return list;
}

// The text stays valid while its table is registered; the caller holds no lock while copying,
// which is safe because a module unregisters only at unload, after its last LoadString. A text that
// is not there sets ERROR_RESOURCE_NAME_NOT_FOUND.
std::optional<std::u16string_view> find_text(HINSTANCE module, UINT id)
{
    if (!module)
        module = GetModuleHandleA(nullptr);  // as on the platform: the program's own texts
    std::lock_guard guard(tables_lock());
    for (const registered_table& t : tables()) {
        if (t.module != module)
            continue;
        for (const platform::string_resource& r : t.table)
            if (r.id == id)
                return r.text;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return std::nullopt;
}

}  // namespace

void platform::register_string_table(std::span<const string_resource> table)
{
    register_string_table(module_of_address(table.data()), table);
}

void platform::register_string_table(HMODULE module, std::span<const string_resource> table)
{
    std::lock_guard guard(tables_lock());
    tables().push_back({module, table});
}

void platform::unregister_string_table(std::span<const string_resource> table)
{
    std::lock_guard guard(tables_lock());
    auto& list = tables();
    for (auto it = list.begin(); it != list.end();) {
        if (it->table.data() == table.data() && it->table.size() == table.size())
            it = list.erase(it);
        else
            ++it;
    }
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto text = find_text(hInstance, uID);
    if (!text)
        return 0;
    if (cchBufferMax == 0) {
        *reinterpret_cast<LPCWSTR*>(lpBuffer) = text->data();
        return static_cast<int>(text->size());
    }
    const size_t n = std::min(text->size(), static_cast<size_t>(cchBufferMax - 1));
    std::memcpy(lpBuffer, text->data(), n * sizeof(WCHAR));
    lpBuffer[n] = 0;
    return static_cast<int>(n);
}

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax)
{
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto text = find_text(hInstance, uID);
    if (!text)
        return 0;
    const std::string narrow = platform::to_utf8(*text);
    size_t n = std::min(narrow.size(), static_cast<size_t>(cchBufferMax - 1));
    // Back off to the start of a character rather than leave half of one.
    if (n < narrow.size())
        while (n > 0 && (static_cast<unsigned char>(narrow[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(lpBuffer, narrow.data(), n);
    lpBuffer[n] = 0;
    return static_cast<int>(n);
}
