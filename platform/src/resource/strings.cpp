// String tables: a registry of the tables modules hand in, and LoadString over them.
#include "platform/resource.h"

#include "platform/lasterror.h"
#include "resource/table_registry.h"
#include "platform/text.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using registry = platform::detail::table_registry<platform::string_resource>;

// The text stays valid while its table is registered; the caller holds no lock while copying,
// which is safe because a module unregisters only at unload, after its last LoadString. A text that
// is not there sets ERROR_RESOURCE_NAME_NOT_FOUND.
std::optional<std::u16string_view> find_text(HINSTANCE module, UINT id)
{
    if (!module)
        module = GetModuleHandleA(nullptr);  // as on the platform: the program's own texts
    std::lock_guard guard(registry::lock());
    for (const registry::registered_table& t : registry::tables()) {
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
    registry::add(module, table);
}

void platform::unregister_string_table(std::span<const string_resource> table)
{
    registry::remove(table);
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
