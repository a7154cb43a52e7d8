// Stand-in for the Windows base types (windef.h / winerror.h / guiddef.h subset).
//
// Subset: the integer and character types, HRESULT and the error codes this system uses, and GUIDs.
// Differences from the platform: OLECHAR/WCHAR are char16_t (Linux wchar_t is 32 bits), LONG is
// int32_t (never `long`), and SUCCEEDED/FAILED are constexpr functions rather than macros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Integer and character types
// ---------------------------------------------------------------------------------------------
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using CHAR = char;
using UCHAR = unsigned char;
using INT = int32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using FLOAT = float;
using DOUBLE = double;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using LONG64 = int64_t;
using ULONG64 = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using LCID = uint32_t;
using LANGID = uint16_t;
using VARIANT_BOOL = int16_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = uint16_t;

using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using TCHAR = char;  // the system's narrow texts are UTF-8 (the "ANSI" code page here)
using LPTSTR = char*;
using LPCTSTR = const char*;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;

// These checks pin width and signedness, since plain `long` is 64 bits on Linux and the code
// depends on both. SUCCEEDED and FAILED, for example, test the sign of an HRESULT, so an unsigned
// or wider alias would make every failure code look like success.
static_assert(sizeof(LONG) == 4 && std::is_signed_v<LONG>);
static_assert(sizeof(ULONG) == 4 && std::is_unsigned_v<ULONG>);
static_assert(sizeof(DWORD) == 4 && std::is_unsigned_v<DWORD>);
static_assert(sizeof(HRESULT) == 4 && std::is_signed_v<HRESULT>);
static_assert(sizeof(BOOL) == 4 && std::is_signed_v<BOOL>);
static_assert(sizeof(VARIANT_BOOL) == 2 && std::is_signed_v<VARIANT_BOOL>);
static_assert(sizeof(OLECHAR) == 2);
static_assert(sizeof(WORD) == 2 && sizeof(BYTE) == 1);

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// True is -1, all sixteen bits set, so a bitwise NOT turns one VARIANT_BOOL value into the other.
// It differs from TRUE, which is 1: convert between BOOL and VARIANT_BOOL by choosing a constant,
// not by casting, or a comparison with VARIANT_TRUE fails.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

// Takes uintptr_t so a WPARAM passes without narrowing; an LPARAM converts modulo the word size
// and keeps its low bits. The result is unsigned: a packed -1 comes back as 65535 until it is cast
// to SHORT.
constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// Bits 16 to 31, not the top half of a 64-bit value: HIWORD(0x00020001) is 2, and anything above
// bit 31 is dropped.
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr BYTE LOBYTE(uintptr_t v) { return static_cast<BYTE>(v & 0xFF); }
constexpr BYTE HIBYTE(uintptr_t v) { return static_cast<BYTE>((v >> 8) & 0xFF); }
// The high word is widened to DWORD before the shift. Left as a WORD it would be promoted to
// signed int, and a value such as 0x8000 shifted by 16 would land in the sign bit. MAKELONG(1, 2)
// is 0x00020001, which LOWORD and HIWORD take apart again.
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16); }
// The bytes are promoted to int here, which is wide enough for the largest result, 0xFFFF, so no
// cast is needed before the shift. MAKEWORD(0x34, 0x12) is 0x1234.
constexpr WORD MAKEWORD(BYTE lo, BYTE hi) { return static_cast<WORD>(lo | (hi << 8)); }

// ---------------------------------------------------------------------------------------------
// HRESULT
// ---------------------------------------------------------------------------------------------
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
// Failure is the top bit, which is the sign bit of the 32-bit type. S_FALSE is positive and
// therefore counts as success, so code that must tell it from S_OK has to compare the value
// itself.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Typed from its unsigned bit pattern, so every code has exactly the HRESULT type.
constexpr HRESULT hresult_from_bits(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr uint32_t FACILITY_WIN32 = 7;
inline constexpr uint32_t FACILITY_ITF = 4;
inline constexpr uint32_t FACILITY_DISPATCH = 2;

// Wraps a Win32 error code as a failure HRESULT. Zero stays S_OK, and a value with the top bit set
// is taken to be an HRESULT already and passes through, so applying the function twice does no
// harm. ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD err)
{
    // The signed cast makes one test cover both pass-through cases, zero and negative. Other codes
    // keep only their low 16 bits, so that a large code cannot spill into the facility field.
    return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err)
                                          : hresult_from_bits((err & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
// The three fields are joined without masking, so the caller must keep sev to 0 or 1 and code
// within 16 bits; a larger code would alter the facility. MAKE_HRESULT(1, FACILITY_ITF, 0x200)
// gives 0x80040200.
constexpr HRESULT MAKE_HRESULT(uint32_t sev, uint32_t fac, uint32_t code)
{
    return hresult_from_bits((sev << 31) | (fac << 16) | code);
}
// The low word means a Win32 error only when HRESULT_FACILITY answers FACILITY_WIN32; the same
// number under another facility is a different error. For 0x80070005 the code is 5.
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }
// The 13-bit mask removes the severity bit that the shift brings down: 0x80070005 shifted is
// 0x8007, and masked it is 7.
constexpr DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFFu; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = hresult_from_bits(0x8000FFFFu);
inline constexpr HRESULT E_NOTIMPL = hresult_from_bits(0x80004001u);
// Equals HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), as 14 is 0xE. ERROR_NOT_ENOUGH_MEMORY (8) wraps to
// 0x80070008 instead, so a test for E_OUTOFMEMORY does not catch it.
inline constexpr HRESULT E_OUTOFMEMORY = hresult_from_bits(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = hresult_from_bits(0x80070057u);
inline constexpr HRESULT E_NOINTERFACE = hresult_from_bits(0x80004002u);
inline constexpr HRESULT E_POINTER = hresult_from_bits(0x80004003u);
inline constexpr HRESULT E_HANDLE = hresult_from_bits(0x80070006u);
inline constexpr HRESULT E_ABORT = hresult_from_bits(0x80004004u);
inline constexpr HRESULT E_FAIL = hresult_from_bits(0x80004005u);
inline constexpr HRESULT E_ACCESSDENIED = hresult_from_bits(0x80070005u);
inline constexpr HRESULT E_PENDING = hresult_from_bits(0x8000000Au);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult_from_bits(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult_from_bits(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult_from_bits(0x80040154u);
inline constexpr HRESULT REGDB_E_READREGDB = hresult_from_bits(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = hresult_from_bits(0x80040151u);
inline constexpr HRESULT REGDB_E_IIDNOTREG = hresult_from_bits(0x80040155u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = hresult_from_bits(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = hresult_from_bits(0x800401F3u);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = hresult_from_bits(0x800401FDu);
inline constexpr HRESULT RPC_E_CHANGED_MODE = hresult_from_bits(0x80010106u);
inline constexpr HRESULT RPC_E_WRONG_THREAD = hresult_from_bits(0x8001010Eu);
inline constexpr HRESULT RPC_E_DISCONNECTED = hresult_from_bits(0x80010108u);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hresult_from_bits(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult_from_bits(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = hresult_from_bits(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hresult_from_bits(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = hresult_from_bits(0x80020006u);
inline constexpr HRESULT DISP_E_BADVARTYPE = hresult_from_bits(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = hresult_from_bits(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = hresult_from_bits(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = hresult_from_bits(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = hresult_from_bits(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult_from_bits(0x8002000Eu);
inline constexpr HRESULT DISP_E_DIVBYZERO = hresult_from_bits(0x80020012u);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hresult_from_bits(0x8002802Bu);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = hresult_from_bits(0x8002801Du);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = hresult_from_bits(0x80030001u);
inline constexpr HRESULT STG_E_FILENOTFOUND = hresult_from_bits(0x80030002u);
// The low word matches ERROR_ACCESS_DENIED, but the facility is 3 rather than 7, so this value is
// not equal to E_ACCESSDENIED and a caller that handles both must test both.
inline constexpr HRESULT STG_E_ACCESSDENIED = hresult_from_bits(0x80030005u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = hresult_from_bits(0x80030009u);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = hresult_from_bits(0x80030008u);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = hresult_from_bits(0x80030057u);
inline constexpr HRESULT STG_E_READFAULT = hresult_from_bits(0x8003001Eu);
inline constexpr HRESULT STG_E_WRITEFAULT = hresult_from_bits(0x8003001Du);
inline constexpr HRESULT STG_E_MEDIUMFULL = hresult_from_bits(0x80030070u);
inline constexpr HRESULT STG_E_INVALIDHEADER = hresult_from_bits(0x800300FBu);
inline constexpr HRESULT STG_E_INVALIDFLAG = hresult_from_bits(0x800300FFu);
inline constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = hresult_from_bits(0x800300FEu);
inline constexpr HRESULT E_BOUNDS = hresult_from_bits(0x8000000Bu);
// URL moniker codes: a resource (file, schema) that cannot be found.
inline constexpr HRESULT INET_E_OBJECT_NOT_FOUND = hresult_from_bits(0x800C0006u);
inline constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = hresult_from_bits(0x800C0005u);

// Win32 error codes (GetLastError, the registry functions).
inline constexpr LONG ERROR_SUCCESS = 0;
// Same value as ERROR_SUCCESS but unsigned, which suits comparison with a DWORD error; the LONG
// constants are signed, so comparing them with a DWORD variable mixes signedness.
inline constexpr DWORD NO_ERROR = 0;
inline constexpr LONG ERROR_INVALID_FUNCTION = 1;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_DATA = 13;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_NO_MORE_FILES = 18;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_READ_FAULT = 30;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_FILE_EXISTS = 80;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_INVALID_NAME = 123;
inline constexpr LONG ERROR_MOD_NOT_FOUND = 126;
inline constexpr LONG ERROR_PROC_NOT_FOUND = 127;
inline constexpr LONG ERROR_DIR_NOT_EMPTY = 145;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_INVALID_FLAGS = 1004;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr LONG ERROR_INVALID_THREAD_ID = 1444;
inline constexpr LONG ERROR_NOT_ENOUGH_QUOTA = 1816;
inline constexpr LONG ERROR_TIMEOUT = 1460;
inline constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr LONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
// Kernel objects, message queues and windows.
inline constexpr LONG ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr LONG ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr LONG ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr LONG ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr LONG ERROR_INVALID_INDEX = 1413;
inline constexpr LONG ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr LONG ERROR_CONTROL_ID_NOT_FOUND = 1421;
inline constexpr LONG ERROR_NO_SYSTEM_RESOURCES = 1450;

// ---------------------------------------------------------------------------------------------
// GUID
// ---------------------------------------------------------------------------------------------
struct GUID {
    // The first three fields are integers in the machine's byte order, so on a little-endian
    // machine their bytes in memory run opposite to the digits of the GUID's text.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    // Single bytes in text order, whatever the machine's byte order. The first two come from the
    // fourth group of the text and the other six from the last group.
    uint8_t Data4[8];
};
// 4 + 2 + 2 + 8 bytes leave no room for padding, so the whole object is significant data.
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using UUID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

// Compares member by member, which keeps the function usable in constant expressions.
constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// IID and CLSID are aliases of GUID, so these three functions do the same work and the compiler
// does not notice a class id passed where an interface id is meant.
inline constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

namespace platform {

namespace detail {
consteval int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw "malformed GUID text: not a hexadecimal digit";  // stops compilation in consteval
}
// Reads count digits from s[start], most significant first, moving the value up four bits for
// each: "1F" gives 1, then 0x1F. Eight digits fill the result; more would push the first ones out.
consteval uint32_t hex_field(const char* s, int start, int count)
{
    uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v = (v << 4) | static_cast<uint32_t>(hex_digit(s[start + i]));
    return v;
}
}  // namespace detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (optionally in braces) at compile time; a malformed
// text is a compile error, never a zero GUID.
template <size_t N>
consteval GUID make_guid(const char (&text)[N])
{
    // N counts the terminating null, hence 37 and 39 for 36 and 38 characters. Fixing the length
    // first keeps every index below inside the array.
    static_assert(N == 37 || N == 39, "GUID text must have 36 characters, or 38 with braces");
    const char* s = text;
    if constexpr (N == 39) {
        if (text[0] != '{' || text[37] != '}')
            throw "malformed GUID text: braces";
        // Stepping over the brace lets both forms share the offsets used from here on.
        s = text + 1;
    }
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        throw "malformed GUID text: dashes";
    GUID g{};
    g.Data1 = detail::hex_field(s, 0, 8);
    g.Data2 = static_cast<uint16_t>(detail::hex_field(s, 9, 4));
    g.Data3 = static_cast<uint16_t>(detail::hex_field(s, 14, 4));
    // The fourth group starts at offset 19 and is stored as two bytes, not as a 16-bit integer
    // like the groups before it, so its digit order survives in memory.
    g.Data4[0] = static_cast<uint8_t>(detail::hex_field(s, 19, 2));
    g.Data4[1] = static_cast<uint8_t>(detail::hex_field(s, 21, 2));
    // The last group starts at 24, past the dash at 23; the final round, i = 5, reads the digits
    // at 34 and 35 into Data4[7].
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<uint8_t>(detail::hex_field(s, 24 + 2 * i, 2));
    return g;
}

// A string literal usable as a template argument, so an interface can carry its GUID text.
template <size_t N>
struct guid_text {
    // Public because a class type used as a template parameter must have only public members. It
    // keeps the terminating null, so its type is the char array that make_guid accepts.
    char value[N];
    // Not explicit, so a string literal can stand directly as the template argument, with N
    // deduced from it.
    consteval guid_text(const char (&s)[N])
    {
        for (size_t i = 0; i < N; ++i)
            value[i] = s[i];
    }
};

}  // namespace platform

// ---------------------------------------------------------------------------------------------
// Large integers and file times
// ---------------------------------------------------------------------------------------------
union LARGE_INTEGER {
    // The low half comes first, which lines up with QuadPart on a little-endian machine only.
    struct {
        DWORD LowPart;
        // Signed, as it carries the sign of the whole: a QuadPart of -1 has HighPart -1 and
        // LowPart 0xFFFFFFFF.
        LONG HighPart;
    };
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
};
// Two DWORDs need only 4-byte alignment, while a 64-bit integer usually needs 8. For arithmetic,
// copy the halves into a ULARGE_INTEGER rather than casting the pointer.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    // Counts from 0 for Sunday, unlike wMonth and wDay, which count from 1.
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8 && sizeof(FILETIME) == 8);
