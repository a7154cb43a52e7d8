// The printf engine with the platform's semantics, narrow and wide, behind a type-checked front end.
//
// Stands in for the Windows C runtime's printf family as the code uses it; Linux printf is never
// called with these formats. Semantics:
//  - conversions d i u o x X c C s S p f F e E g G a A and %%; flags - + space # 0; width and
//    precision, also as `*` (an integer argument; a negative width means left-justified);
//  - length modifiers: none, l, w and I32 read 32 bits (LONG/ULONG are 32 bits), h 16, hh 8,
//    ll, I64, I, j, z and t 64 bits; an integer argument of another width is cut or extended to the
//    width read, as the platform's varargs would;
//  - in a narrow format %s and %c take narrow text, %S and %C wide; in a wide format the other way
//    round; %hs/%hc always narrow, %ls/%lc/%ws/%wc always wide. Text of the other width is converted
//    (UTF-8 <-> UTF-16). A null %s prints "(null)"; the precision of %s counts the argument's code
//    units and never splits a character;
//  - %p prints the pointer as 16 upper-case hexadecimal digits; floating output always uses a point;
//    exponents have at least two digits; infinities and NaNs print "inf"/"nan" ("INF"/"NAN" for
//    the upper-case conversions).
// Errors never give undefined behaviour: the conversion is replaced in the output by
// "[%<spec>: <reason>]" with reason "missing argument", "wrong argument type" or "bad conversion"
// (an unknown or incomplete conversion, %n, a width or precision above 1000000), e.g. "[%d: missing
// argument]". Arguments beyond those the format uses are ignored.
#pragma once

#include "platform/types.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

// The kinds of value a format argument can carry.
enum format_arg_kind : uint8_t {
    farg_int32,
    farg_uint32,
    farg_int64,
    farg_uint64,
    farg_double,
    farg_narrow_text,
    farg_wide_text,
    farg_pointer,
    farg_narrow_char,
    farg_wide_char,
};

// One argument of a format call: a tagged value. Texts are borrowed for the duration of the call.
struct format_arg {
    format_arg_kind kind;
    // Text length in code units; npos for a NUL-terminated text.
    size_t length = npos;
    union {
        int64_t i64;
        uint64_t u64;
        double dbl;
        const char* narrow;
        const char16_t* wide;
        const void* pointer;
    };

    static constexpr size_t npos = static_cast<size_t>(-1);

    template <typename T>
        requires std::is_integral_v<T>
    constexpr format_arg(T v) : kind(integral_kind<T>()), i64(0)
    {
        if constexpr (std::is_same_v<T, bool>)
            u64 = v ? 1 : 0;
        else if constexpr (std::is_signed_v<T> && !std::is_same_v<T, char>)
            i64 = static_cast<int64_t>(v);
        else
            u64 = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
    }
    template <typename T>
        requires std::is_enum_v<T>
    constexpr format_arg(T v) : format_arg(static_cast<std::underlying_type_t<T>>(v))
    {
    }
    template <typename T>
        requires std::is_floating_point_v<T>
    constexpr format_arg(T v) : kind(farg_double), dbl(static_cast<double>(v))
    {
    }
    constexpr format_arg(const char* s) : kind(farg_narrow_text), narrow(s) {}
    constexpr format_arg(const char16_t* s) : kind(farg_wide_text), wide(s) {}
    constexpr format_arg(std::string_view s) : kind(farg_narrow_text), length(s.size()), narrow(s.data()) {}
    constexpr format_arg(std::u16string_view s) : kind(farg_wide_text), length(s.size()), wide(s.data()) {}
    format_arg(const std::string& s) : format_arg(std::string_view(s)) {}
    format_arg(const std::u16string& s) : format_arg(std::u16string_view(s)) {}
    template <typename T>
        requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<std::remove_cv_t<T>, char16_t>)
    constexpr format_arg(T* p) : kind(farg_pointer), pointer(p)
    {
    }
    constexpr format_arg(std::nullptr_t) : kind(farg_pointer), pointer(nullptr) {}

private:
    template <typename T>
    static constexpr format_arg_kind integral_kind()
    {
        static_assert(!std::is_same_v<T, wchar_t> && !std::is_same_v<T, char32_t> && !std::is_same_v<T, char8_t>,
                      "format arguments are narrow (char) or UTF-16 (char16_t) text");
        if constexpr (std::is_same_v<T, char>)
            return farg_narrow_char;
        else if constexpr (std::is_same_v<T, char16_t>)
            return farg_wide_char;
        else if constexpr (std::is_same_v<T, bool>)
            return farg_int32;
        else if constexpr (sizeof(T) <= 4)
            return std::is_signed_v<T> ? farg_int32 : farg_uint32;
        else
            return std::is_signed_v<T> ? farg_int64 : farg_uint64;
    }
};

// Formats with a list of arguments; a null format gives the empty text.
std::string vformat(const char* fmt, std::span<const format_arg> args);
std::u16string vformat(const char16_t* fmt, std::span<const format_arg> args);

// printf-style formatting of a narrow (UTF-8) format.
template <typename... A>
std::string format(const char* fmt, const A&... args)
{
    const std::array<format_arg, sizeof...(A)> list{format_arg(args)...};
    return vformat(fmt, std::span<const format_arg>(list));
}

// printf-style formatting of a wide (UTF-16) format.
template <typename... A>
std::u16string format(const char16_t* fmt, const A&... args)
{
    const std::array<format_arg, sizeof...(A)> list{format_arg(args)...};
    return vformat(fmt, std::span<const format_arg>(list));
}

}  // namespace platform
