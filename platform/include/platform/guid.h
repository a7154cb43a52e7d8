// Stand-in for the RPC UUID services (rpcdce.h subset) and StringFromGUID2, plus GUID text helpers.
//
// Subset: random (version 4) UUIDs and the text forms. The RPC string type is narrow
// (RPC_CSTR, freed with RpcStringFree); the W forms take UTF-16. The text form of the UUID
// services is the 36-character 8-4-4-4-12 form without braces, written in lower case and read in
// either case; StringFromGUID2 writes the 38-character form in braces, upper case.
#pragma once

#include "platform/types.h"

#include <optional>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
using RPC_STATUS = LONG;
using RPC_CSTR = unsigned char*;
using RPC_WSTR = char16_t*;

inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
inline constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
inline constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;
inline constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;
inline constexpr RPC_STATUS RPC_S_UUID_LOCAL_ONLY = 1824;

// ---------------------------------------------------------------------------------------------
// Platform functions
// ---------------------------------------------------------------------------------------------

// A new random UUID (version 4, variant 1); RPC_S_INVALID_ARG for a null pointer.
RPC_STATUS UuidCreate(UUID* Uuid);
// The nil UUID.
RPC_STATUS UuidCreateNil(UUID* NilUuid);
// The text without braces, lower case, in a new string freed with RpcStringFree.
RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid);
RPC_STATUS UuidToStringW(const UUID* Uuid, RPC_WSTR* StringUuid);
// Reads the text without braces (either case); a null text gives the nil UUID.
// RPC_S_INVALID_STRING_UUID for any other form, braces included.
RPC_STATUS UuidFromStringA(RPC_CSTR StringUuid, UUID* Uuid);
RPC_STATUS UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid);
// Frees a string from UuidToString and sets the pointer to null.
RPC_STATUS RpcStringFreeA(RPC_CSTR* String);
RPC_STATUS RpcStringFreeW(RPC_WSTR* String);

// The narrow forms are the default names (TCHAR is char here).
inline RPC_STATUS UuidToString(const UUID* Uuid, RPC_CSTR* StringUuid) { return UuidToStringA(Uuid, StringUuid); }
inline RPC_STATUS UuidFromString(RPC_CSTR StringUuid, UUID* Uuid) { return UuidFromStringA(StringUuid, Uuid); }
inline RPC_STATUS RpcStringFree(RPC_CSTR* String) { return RpcStringFreeA(String); }

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) and returns 39, the characters
// written with the NUL; 0 (nothing written) when cchMax is below 39 or lpsz is null.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------
namespace platform {

// The GUID as upper-case text, 36 characters, or 38 in braces.
std::string guid_to_string(const GUID& guid, bool braces);
std::u16string guid_to_u16string(const GUID& guid, bool braces);

// Which text forms a parse accepts.
enum guid_text_form : uint8_t {
    guid_form_plain,      // 36 characters, no braces
    guid_form_braced,     // 38 characters in braces
    guid_form_either,
};

// Reads a GUID text (hex digits in either case); false, leaving `guid` unchanged, for any other text.
bool try_parse_guid(std::string_view text, GUID& guid, guid_text_form form = guid_form_either);
bool try_parse_guid(std::u16string_view text, GUID& guid, guid_text_form form = guid_form_either);

// A new random GUID (version 4).
GUID new_guid();

}  // namespace platform
