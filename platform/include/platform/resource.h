// Stand-in for string resources (winuser.h LoadString subset): string tables compiled into a
// module as constexpr data and registered by it at load.
//
// A module declares its table as an array of {id, text} and registers it; the table belongs to
// the module that holds the array (found from its address), so LoadString with that module's
// handle finds it:
//
//     inline constexpr platform::string_resource k_strings[] = {{101, u"Configuration"}, ...};
//     platform::register_string_table(k_strings);   // at load; unregister at unload
//
// Differences from the platform: tables are registered, not linked as resource sections; a module
// handle without a table answers ERROR_RESOURCE_NAME_NOT_FOUND like a missing id.
#pragma once

#include "platform/fs.h"
#include "platform/types.h"

#include <span>
#include <string_view>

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

}  // namespace platform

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
