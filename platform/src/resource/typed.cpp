// Typed resources: a registry of the tables modules hand in, and FindResource/LoadResource over it.
#include "platform/resource.h"

#include "platform/lasterror.h"
#include "resource/table_registry.h"

#include <mutex>
#include <vector>

namespace {

using registry = platform::detail::table_registry<platform::typed_resource>;

// Looks up resources by numeric type and id in the tables registered for a module. FindResourceA
// and FindResourceW both go through find_by_names to find, which hands out the address of the
// matching entry as the HRSRC; LoadResource and SizeofResource turn it back with entry. Nothing is
// copied, so a handle and its data may be used only while the table they came from stays in place.
HRSRC find(HMODULE module, uintptr_t id, uintptr_t type)
{
    if (!module)
        module = GetModuleHandleA(nullptr);
    bool type_seen = false;
    std::lock_guard guard(registry::lock());
    for (const registry::registered_table& t : registry::tables()) {
        if (t.module != module)
            continue;
        for (const platform::typed_resource& r : t.table) {
            if (r.type != type)
                continue;
            type_seen = true;
            if (r.id == id)
                return reinterpret_cast<HRSRC>(const_cast<platform::typed_resource*>(&r));
        }
    }
    // Tells a known type that lacks this id from a type that none of the module's tables has.
    SetLastError(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HRSRC find_by_names(HMODULE module, const void* name, const void* type)
{
    // A text name or type is refused without being read. The type is checked first, so it decides
    // the error when both are texts.
    if (!IS_INTRESOURCE(type)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (!IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return find(module, reinterpret_cast<uintptr_t>(name), reinterpret_cast<uintptr_t>(type));
}

const platform::typed_resource* entry(HRSRC info) { return reinterpret_cast<const platform::typed_resource*>(info); }

}  // namespace

void platform::register_resource_table(std::span<const typed_resource> table)
{
    register_resource_table(module_of_address(table.data()), table);
}

void platform::register_resource_table(HMODULE module, std::span<const typed_resource> table)
{
    registry::add(module, table);
}

void platform::unregister_resource_table(std::span<const typed_resource> table)
{
    registry::remove(table);
}

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType)
{
    return find_by_names(hModule, lpName, lpType);
}

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    return find_by_names(hModule, lpName, lpType);
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo)
{
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<void*>(entry(hResInfo)->data);
}

// LoadResource already gave the address of the data, so there is nothing to convert.
LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo)
{
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return entry(hResInfo)->size;
}

// LoadResource allocates nothing, so there is nothing to release.
BOOL FreeResource(HGLOBAL) { return FALSE; }
