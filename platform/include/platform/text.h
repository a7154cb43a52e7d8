// Stand-in for the Win32 text conversions (MultiByteToWideChar / WideCharToMultiByte) and the
// wide string helpers the code needs on OLECHAR texts.
//
// Subset: the narrow code pages are all UTF-8 here (CP_ACP, CP_OEMCP, CP_THREAD_ACP and CP_UTF8);
// any other code page fails with ERROR_INVALID_PARAMETER. Invalid input (bad UTF-8 sequences, lone
// surrogates) becomes U+FFFD, one per maximal ill-formed subpart, unless the *_ERR_INVALID_CHARS
// flag asks for failure with ERROR_NO_UNICODE_TRANSLATION. Errors are reported through the
// per-thread last error. Case mapping covers ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic;
// other characters are left as they are (no locale-dependent rules such as Turkish dotted I).
#pragma once

#include "platform/lasterror.h"
#include "platform/types.h"

#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
using LPCCH = const char*;
using LPCWCH = const WCHAR*;
using LPBOOL = BOOL*;

inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// ---------------------------------------------------------------------------------------------
// Platform functions
// ---------------------------------------------------------------------------------------------

// Narrow (UTF-8) to UTF-16. cbMultiByte = -1 reads up to and including the NUL (counted in the
// result); cchWideChar = 0 returns the size needed. 0 on failure: ERROR_INVALID_PARAMETER,
// ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER (output too small; it may be partly written),
// ERROR_NO_UNICODE_TRANSLATION (invalid input with MB_ERR_INVALID_CHARS).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
// UTF-16 to narrow (UTF-8), with the same size rules. lpDefaultChar and lpUsedDefaultChar must be
// null for UTF-8, as on the platform (ERROR_INVALID_PARAMETER otherwise).
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar);

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------
namespace platform {

// UTF-8 to UTF-16 and back; invalid input becomes U+FFFD. A null pointer is the empty text.
std::u16string to_utf16(std::string_view text);
std::u16string to_utf16(const char* text);
std::string to_utf8(std::u16string_view text);
std::string to_utf8(const char16_t* text);

// Length of a NUL-terminated UTF-16 text; 0 for null.
size_t u16len(const char16_t* text);
// Ordinal comparisons of NUL-terminated texts by code unit (<0, 0, >0); null counts as empty.
int u16cmp(const char16_t* a, const char16_t* b);
int u16ncmp(const char16_t* a, const char16_t* b, size_t count);
// As u16cmp after mapping both sides to lower case.
int u16icmp(const char16_t* a, const char16_t* b);
int u16nicmp(const char16_t* a, const char16_t* b, size_t count);
// Case-insensitive comparison of two views (<0, 0, >0); embedded NULs are compared too.
int compare_ignore_case(std::u16string_view a, std::u16string_view b);
inline bool equals_ignore_case(std::u16string_view a, std::u16string_view b) { return compare_ignore_case(a, b) == 0; }

// The same comparison on UTF-8 texts, character by character (invalid bytes compare as U+FFFD).
int compare_ignore_case(std::string_view a, std::string_view b);
inline bool equals_ignore_case(std::string_view a, std::string_view b) { return compare_ignore_case(a, b) == 0; }

// Simple one-to-one case mapping (see the banner for the ranges covered).
char16_t to_lower(char16_t c);
char16_t to_upper(char16_t c);
std::u16string to_lower(std::u16string_view text);
std::u16string to_upper(std::u16string_view text);
// UTF-8 forms of the same mapping; invalid input becomes U+FFFD.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace platform
