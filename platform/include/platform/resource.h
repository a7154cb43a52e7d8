// Stand-in for module resources (winbase.h FindResource/LoadResource subset, winuser.h LoadString):
// string tables and typed resources compiled into a module as constexpr data and registered by
// it at load.
//
// A module declares its table as an array of {id, text} and registers it; the table belongs to
// the module that holds the array (found from its address), so LoadString with that module's
// handle finds it:
//
//     inline constexpr platform::string_resource k_strings[] = {{101, u"Configuration"}, ...};
//     platform::register_string_table(k_strings);   // at load; unregister at unload
//
// Typed resources (HTML texts, dialog templates, bitmaps and icons) are rows of {type, id, bytes},
// one table per module, registered the same way (ui.h says what the bytes of RT_DIALOG, RT_BITMAP
// and RT_ICON hold):
//
//     inline constexpr platform::typed_resource k_resources[] = {
//         platform::text_resource(platform::resource_type_html, 2010, k_info_template), ...};
//     platform::register_resource_table(k_resources);
//
// FindResource then finds a row by integer id and type (MAKEINTRESOURCE), LoadResource and
// LockResource hand out the bytes in place, SizeofResource their count.
//
// Differences from the platform: tables are registered, not linked as resource sections; a module
// handle without a table answers ERROR_RESOURCE_NAME_NOT_FOUND like a missing id; resources are
// named by integer id only (a text name or type is never found); the bytes are read-only and
// stay valid while the table is registered; there is no language choice among rows.
#pragma once

#include "platform/fs.h"
#include "platform/types.h"

#include <cstdint>
#include <span>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------

// A found resource: opaque, valid while its table is registered.
struct HRSRC__;
using HRSRC = HRSRC__*;
// A loaded resource; here simply its bytes (LockResource answers the same address). The same
// alias as the memory blocks of stream.h, which a loaded resource is not: never GlobalLock it.
using HGLOBAL = void*;

// An integer id in the place of a resource name or type, as the platform encodes it.
inline bool IS_INTRESOURCE(const void* name) noexcept
{
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}
inline LPCSTR MAKEINTRESOURCEA(WORD id) noexcept { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }
inline LPCWSTR MAKEINTRESOURCEW(WORD id) noexcept { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id)); }
inline LPCSTR MAKEINTRESOURCE(WORD id) noexcept { return MAKEINTRESOURCEA(id); }

// Resource type numbers (the platform's RT_ values).
namespace platform {
enum resource_type : WORD {
    resource_type_bitmap = 2,
    resource_type_icon = 3,
    resource_type_dialog = 5,
    resource_type_string = 6,
    resource_type_html = 23,
};
}  // namespace platform

inline const LPCSTR RT_BITMAP = MAKEINTRESOURCEA(platform::resource_type_bitmap);
inline const LPCSTR RT_ICON = MAKEINTRESOURCEA(platform::resource_type_icon);
inline const LPCSTR RT_DIALOG = MAKEINTRESOURCEA(platform::resource_type_dialog);
inline const LPCSTR RT_HTML = MAKEINTRESOURCEA(platform::resource_type_html);

namespace platform {

struct string_resource {
    UINT id;
    std::u16string_view text;
};

// Registers a table for the module that holds it (or for `module` when given). The table must
// stay alive until it is unregistered.
void register_string_table(std::span<const string_resource> table);
void register_string_table(HMODULE module, std::span<const string_resource> table);
void unregister_string_table(std::span<const string_resource> table);

// One typed resource of a module: its type number, id and bytes.
struct typed_resource {
    WORD type;
    UINT id;
    const void* data;
    DWORD size;
};

// A row holding a text (without its terminator: SizeofResource counts the characters).
constexpr typed_resource text_resource(WORD type, UINT id, std::string_view text) noexcept
{
    return {type, id, text.data(), static_cast<DWORD>(text.size())};
}

// Registers the typed resources of the module that holds the table (or of `module`). The table
// and the bytes it points at must stay alive until it is unregistered; a row registered twice is
// found once (the first registration wins).
void register_resource_table(std::span<const typed_resource> table);
void register_resource_table(HMODULE module, std::span<const typed_resource> table);
void unregister_resource_table(std::span<const typed_resource> table);

}  // namespace platform

// ---------------------------------------------------------------------------------------------
// Typed resources
// ---------------------------------------------------------------------------------------------

// The resource of integer id lpName and integer type lpType in hModule (null: the program).
// Not found: null with ERROR_RESOURCE_TYPE_NOT_FOUND when the module has no resource of the type,
// else ERROR_RESOURCE_NAME_NOT_FOUND; a text name or type is never found.
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
inline HRSRC FindResource(HMODULE hModule, LPCSTR lpName, LPCSTR lpType)
{
    return FindResourceA(hModule, lpName, lpType);
}
// The resource's bytes as a handle; null for a null hResInfo (ERROR_INVALID_HANDLE).
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
// The first byte of a loaded resource; null for a null handle.
LPVOID LockResource(HGLOBAL hResData);
// The size of the resource in bytes; 0 for a null hResInfo.
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Kept for old code: resources need no freeing; always FALSE, as on the platform.
BOOL FreeResource(HGLOBAL hResData);

// Copies the text of uID into the buffer, cut to cchBufferMax - 1 characters and terminated;
// answers the characters copied. Wide form with cchBufferMax == 0: *(LPCWSTR*)lpBuffer receives
// a read-only pointer to the text (not terminated) and the answer is its length. A missing id:
// 0 with ERROR_RESOURCE_NAME_NOT_FOUND. A null hInstance is the program. The narrow form (UTF-8)
// never cuts a character in two.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
inline int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax)
{
    return LoadStringA(hInstance, uID, lpBuffer, cchBufferMax);
}
