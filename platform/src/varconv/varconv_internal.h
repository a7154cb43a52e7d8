// Internals shared by the conversion sources: exact decimals, number and date texts, the value
// that one conversion reads, and the conversion engine itself.
#pragma once

#include "platform/varconv.h"

#include <string>
#include <string_view>

namespace platform::detail {

using u128 = unsigned __int128;
using i128 = __int128;

// ---------------------------------------------------------------------------------------------
// Exact decimals: every integer type, CY, DECIMAL and VT_BOOL are held exactly as
// (-1)^neg * mant / 10^scale on their way between types.
// ---------------------------------------------------------------------------------------------
struct exact {
    u128 mant = 0;
    int scale = 0;
    bool neg = false;
};

inline constexpr u128 k_dec_max = (u128(1) << 96) - 1;
inline constexpr int k_dec_max_scale = 28;

u128 pow10(int n);  // n in 0..38
// Rounds half to even down to `scale` fraction digits (nothing when already at or below it).
void round_to_scale(exact& x, int scale);
// Lowers the scale (rounding) until the value fits DECIMAL; false when it cannot fit.
bool fit_decimal(exact& x);
// The value rounded half to even to an integer.
i128 round_to_integer(exact x);
double to_double(const exact& x);
// The double with `digits` significant digits (15 for R8, 7 for R4), as the DECIMAL conversion
// takes it; false for a value beyond DECIMAL or not finite.
bool double_to_exact(double d, int digits, exact& out);
// Rounds half to even to an integer; false for NaN.
bool round_half_even(double d, double& out);
// Fraction digits written without trailing zeros, with the given decimal separator.
std::u16string exact_to_text(const exact& x, std::u16string_view decimal);
// R4 (digits 7) and R8 (digits 15) in the shortest general form.
std::u16string double_to_text(double d, int digits, std::u16string_view decimal);
std::u16string integer_to_text(i128 v);

// ---------------------------------------------------------------------------------------------
// Number texts
// ---------------------------------------------------------------------------------------------
struct parsed_number {
    bool neg = false;
    bool radix = false;        // "&H" or "&O": radix_value holds the bits
    uint64_t radix_value = 0;
    std::string digits;        // significant digits, no leading or trailing zeros
    long exp10 = 0;            // value = digits * 10^exp10
};
enum class parse_status { ok, unreadable, overflow };
parse_status parse_number(std::u16string_view text, const locale_info& locale, parsed_number& out);
// As an exact decimal within the range of DECIMAL (fraction digits beyond 28 rounded off).
parse_status parsed_to_exact(const parsed_number& p, exact& out);
parse_status parsed_to_double(const parsed_number& p, double& out);

// ---------------------------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------------------------
bool date_is_valid(double d);
bool date_to_systemtime(double d, SYSTEMTIME& st);
bool systemtime_to_date(const SYSTEMTIME& st, double& d);
enum class date_part : uint8_t { both, date_only, time_only };
// false for a date outside the DATE range.
bool date_to_text(double d, date_part part, std::u16string& out);
parse_status text_to_date(std::u16string_view text, double& out);

// ---------------------------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------------------------
// How VT_BOOL becomes text: "-1"/"0", "True"/"False" or the locale's names.
enum class bool_text : uint8_t { numeric, english, localized };

struct conv_options {
    LCID lcid = LOCALE_USER_DEFAULT;
    bool_text bool_to_text = bool_text::english;
    bool local_bool_names = false;  // text to VT_BOOL also accepts the locale's names
    date_part date_text = date_part::both;
};

// One scalar as a conversion reads it; texts and objects are borrowed, not owned. vt is the base
// type (never VT_BYREF); VT_R4 is held widened in r; VT_BOOL, VT_ERROR and signed types in i.
struct value {
    VARTYPE vt = VT_EMPTY;
    union {
        int64_t i;
        uint64_t u;
        double r;
        CY cy;
        DECIMAL dec;
        IUnknown* unk;
    };
    std::u16string_view text;
    bool null_text = false;  // a null BSTR (kept null when copied to its own type)
    value() : dec{} {}
};

// A numeric value on its way between types: exact, or a double for VT_R4, VT_R8 and VT_DATE.
struct number {
    bool real = false;
    double r = 0;
    exact x;
    bool all_ones = false;  // VARIANT_TRUE, which goes to an unsigned type as its largest value
};
// E_INVALIDARG for a malformed DECIMAL; DISP_E_TYPEMISMATCH for a type that is not a number.
HRESULT to_number(const value& in, number& out);

// Converts in to target (a scalar VARTYPE) into out, which must be VT_EMPTY and owns the result.
HRESULT convert_value(const value& in, VARTYPE target, const conv_options& options, VARIANT& out);
// Reads a scalar VARIANT, following VT_BYREF (and one VT_BYREF|VT_VARIANT).
HRESULT read_variant(const VARIANT& v, value& out);
// E_INVALIDARG for a DECIMAL that is not one (scale over 28, stray sign bits).
HRESULT decimal_to_exact(const DECIMAL& d, exact& out);
DECIMAL exact_to_decimal(const exact& x);

std::u16string_view bstr_view(BSTR b);
// A new BSTR holding text; null when it cannot be allocated.
BSTR alloc_bstr(std::u16string_view text);

}  // namespace platform::detail
