// Exact decimals and the text forms of numbers.
#include "varconv_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace platform::detail {
namespace {

// Copies char by char with no decoding, so the input must be plain ASCII; the callers here pass
// strings of decimal digits.
std::u16string widen(std::string_view s)
{
    return std::u16string(s.begin(), s.end());
}

// Peels off the lowest digit with % 10 and puts it in front of those already found: 42 gives "2",
// then "42".
std::string u128_digits(u128 v)
{
    // The loop below would give an empty string for zero.
    if (v == 0)
        return "0";
    std::string s;
    while (v != 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

// Line breaks are not in the set, so text ending in a newline stays unreadable to parse_number.
bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0'; }

// An empty separator must not match: parse_number would then advance by zero characters and loop
// forever. pos must not exceed text.size(), or substr throws.
bool starts_with(std::u16string_view text, size_t pos, std::u16string_view what)
{
    return !what.empty() && text.substr(pos, what.size()) == what;
}

}  // namespace

// 10^38 is the largest power of ten that 128 bits hold, so n must not exceed 38. The callers check
// their exponent first; n <= 0 gives 1.
u128 pow10(int n)
{
    u128 v = 1;
    for (int i = 0; i < n; ++i)
        v *= 10;
    return v;
}

// Drops digits by half-even rounding on the magnitude, so the sign plays no part: 25 at scale 1
// becomes 2 at scale 0, while 35 becomes 4. A scale that is already small enough is left alone,
// never padded with zeros.
void round_to_scale(exact& x, int scale)
{
    if (x.scale <= scale)
        return;
    const int drop = x.scale - scale;
    // A 128-bit mantissa is below 3.5 * 10^38, so dividing it by 10^39 or more leaves less than
    // one half, which rounds to zero. The test also keeps pow10 within its range.
    if (drop > 38) {
        x.mant = 0;  // far below one unit of the last kept digit
    } else {
        const u128 div = pow10(drop);
        u128 q = x.mant / div;
        const u128 r = x.mant % div;
        const u128 half = div / 2;
        // On an exact tie the quotient goes up just when it is odd, which makes the result even.
        if (r > half || (r == half && (q & 1) != 0))
            ++q;
        x.mant = q;
    }
    x.scale = scale;
    // Zero carries no sign, so a small negative value that rounds away does not become -0.
    if (x.mant == 0)
        x.neg = false;
}

// Gives up fraction digits one at a time until the mantissa is at most k_dec_max, so the largest
// workable scale wins. x changes only on success; false means that even the rounded integer is too
// large. A negative scale also gives false, as the loop does not run.
bool fit_decimal(exact& x)
{
    // Each try rounds the original value once, never a rounded one again.
    for (int scale = std::min(x.scale, k_dec_max_scale); scale >= 0; --scale) {
        exact y = x;
        round_to_scale(y, scale);
        if (y.mant <= k_dec_max) {
            x = y;
            return true;
        }
    }
    return false;
}

// Takes x by value, so the caller keeps its unrounded number. Ties go to even: -2.5 gives -2. The
// rounded mantissa must be below 2^127 for the signed cast to keep its value.
i128 round_to_integer(exact x)
{
    round_to_scale(x, 0);
    const i128 v = static_cast<i128>(x.mant);
    return x.neg ? -v : v;
}

// Writes the number as text, 15 at scale 1 becoming "15e-1", and lets from_chars find the nearest
// double. That rounds once, where converting the mantissa and then dividing by a power of ten
// could round twice.
double to_double(const exact& x)
{
    std::string s = u128_digits(x.mant);
    s += 'e';
    s += std::to_string(-x.scale);
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return x.neg ? -d : d;
}

// Goes through decimal text to get the value at the requested number of significant digits. With
// 15 digits, 1234.5 prints as 1.23450000000000e+03; the mantissa shrinks to 12345 and the power
// rises from -11 to -1, giving 12345 at scale 1. digits must be from 1 to 38 so that the mantissa
// fits 128 bits. A non-finite d leaves out untouched; a value that is too large leaves it zero.
bool double_to_exact(double d, int digits, exact& out)
{
    if (!std::isfinite(d))
        return false;
    out = exact{};
    if (d == 0)
        return true;
    // d.ddd...e+XX with `digits` significant digits.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, digits - 1);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    exact x;
    if (s.front() == '-') {
        x.neg = true;
        s.remove_prefix(1);
    }
    const size_t e = s.find('e');
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so the plus is skipped by hand.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
    std::string mant;
    for (char c : s.substr(0, e))
        if (c != '.')
            mant += c;
    // value = mant * 10^(exponent - (digits - 1))
    int power = exponent - (static_cast<int>(mant.size()) - 1);
    // Stripping zeros keeps the scale as small as the value allows; one digit is always left.
    while (mant.size() > 1 && mant.back() == '0') {
        mant.pop_back();
        ++power;
    }
    for (char c : mant)
        x.mant = x.mant * 10 + static_cast<unsigned>(c - '0');
    if (power >= 0) {
        // The sum is the count of integer digits. Thirty or more means at least 10^29, and
        // stopping here also keeps the multiplication inside 128 bits.
        if (power + static_cast<int>(mant.size()) > 29)
            return false;
        x.mant *= pow10(power);
    } else {
        x.scale = -power;
    }
    if (!fit_decimal(x))
        return false;
    out = x;
    return true;
}

// Floors first, so diff is never negative and one test serves both signs: 2.5 stays 2, 3.5 becomes
// 4, and -2.5 floors to -3, which is odd, and moves up to -2. NaN returns false with out
// untouched; an infinity passes through, because its diff is NaN and fails both comparisons.
bool round_half_even(double d, double& out)
{
    if (std::isnan(d))
        return false;
    double f = std::floor(d);
    const double diff = d - f;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0))
        f += 1;
    out = f == 0 ? 0.0 : f;  // never -0
    return true;
}

// Splits the digit string x.scale places from the right and drops trailing fraction zeros, so 120
// at scale 2 prints as 1.2. The scale must not be negative.
std::u16string exact_to_text(const exact& x, std::u16string_view decimal)
{
    std::string digits = u128_digits(x.mant);
    // Pads so that at least one digit stands before the separator: 5 at scale 3 becomes "0005",
    // which prints as 0.005.
    if (x.scale > 0 && static_cast<int>(digits.size()) <= x.scale)
        digits.insert(0, static_cast<size_t>(x.scale + 1) - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(x.scale));
    std::string fraction = digits.substr(whole.size());
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    std::u16string out;
    if (x.neg && x.mant != 0)
        out += u'-';
    out += widen(whole);
    if (!fraction.empty()) {
        out += decimal;
        out += widen(fraction);
    }
    return out;
}

// The general format drops trailing zeros and switches to an exponent for very large or small
// values. to_chars ignores the C locale, so '.' is the one separator to replace.
std::u16string double_to_text(double d, int digits, std::u16string_view decimal)
{
    if (d == 0)
        return u"0";  // also for -0
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
    std::u16string out;
    for (const char* p = buf; p != res.ptr; ++p) {
        if (*p == '.')
            out += decimal;
        else if (*p >= 'a' && *p <= 'z')
            out += static_cast<char16_t>(*p - 'a' + 'A');  // "1E+20", "INF", "NAN"
        else
            out += static_cast<char16_t>(*p);
    }
    return out;
}

// Negates before the unsigned cast, so v must be above the smallest i128, whose negation does not
// exist.
std::u16string integer_to_text(i128 v)
{
    std::u16string out;
    if (v < 0)
        out += u'-';
    out += widen(u128_digits(v < 0 ? static_cast<u128>(-v) : static_cast<u128>(v)));
    return out;
}

// Reads optional blanks, a sign, then either a &H or &O integer or a decimal with an optional
// exponent. The decimal result is digits * 10^exp10 with no zeros at either end, and empty digits
// mean zero. out is reset first and may be partly filled on failure, so use it only after ok.
parse_status parse_number(std::u16string_view text, const locale_info& locale, parsed_number& out)
{
    out = parsed_number{};
    size_t b = 0;
    size_t e = text.size();
    while (b < e && is_blank(text[b]))
        ++b;
    while (e > b && is_blank(text[e - 1]))
        --e;
    text = text.substr(b, e - b);
    size_t i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        out.neg = text[i] == u'-';
        ++i;
    }
    if (i + 1 < text.size() && text[i] == u'&') {
        const char16_t kind = text[i + 1];
        unsigned base = 0;
        if (kind == u'H' || kind == u'h')
            base = 16;
        else if (kind == u'O' || kind == u'o')
            base = 8;
        // A minus sign before a radix prefix is refused, while a plus is accepted.
        if (base == 0 || out.neg)
            return parse_status::unreadable;
        i += 2;
        if (i == text.size())
            return parse_status::unreadable;
        uint64_t v = 0;
        for (; i < text.size(); ++i) {
            const char16_t c = text[i];
            unsigned digit = 0;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return parse_status::unreadable;
            if (digit >= base)
                return parse_status::unreadable;
            // Tests before multiplying, since unsigned arithmetic would wrap unnoticed. Sixteen F
            // digits still pass; one more digit overflows.
            if (v > (std::numeric_limits<uint64_t>::max() - digit) / base)
                return parse_status::overflow;
            v = v * base + digit;
        }
        out.radix = true;
        out.radix_value = v;
        return parse_status::ok;
    }
    std::string all;   // every mantissa digit, in order
    long fraction_digits = 0;
    bool any_digit = false;
    bool in_fraction = false;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            all += static_cast<char>(c);
            any_digit = true;
            if (in_fraction)
                ++fraction_digits;
            ++i;
        } else if (!in_fraction && starts_with(text, i, locale.decimal)) {
            in_fraction = true;
            i += locale.decimal.size();
        } else if (!in_fraction && any_digit && starts_with(text, i, locale.thousand)) {
            i += locale.thousand.size();
        } else {
            break;
        }
    }
    if (!any_digit)
        return parse_status::unreadable;
    long exponent = 0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool exp_neg = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            exp_neg = text[i] == u'-';
            ++i;
        }
        // An exponent mark needs a digit after it, so "1e" and "1e+" are unreadable.
        if (i == text.size() || text[i] < u'0' || text[i] > u'9')
            return parse_status::unreadable;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
            if (exponent < 1000000)  // saturates: far beyond every type's range either way
                exponent = exponent * 10 + (text[i] - u'0');
        if (exp_neg)
            exponent = -exponent;
    }
    if (i != text.size())
        return parse_status::unreadable;
    size_t first = all.find_first_not_of('0');
    if (first == std::string::npos) {
        // "-0" reads as plain zero.
        out.neg = false;
        return parse_status::ok;  // zero
    }
    // "012.50" collects 01250 with two fraction digits; trimming leaves digits 125 and exp10 -1,
    // which is 12.5.
    out.exp10 = exponent - fraction_digits;
    out.digits = all.substr(first);
    while (out.digits.back() == '0') {
        out.digits.pop_back();
        ++out.exp10;
    }
    return parse_status::ok;
}

// Turns parsed digits into a mantissa and scale that fit a decimal, rounding surplus fraction
// digits. On overflow out is left at zero.
parse_status parsed_to_exact(const parsed_number& p, exact& out)
{
    out = exact{};
    if (p.radix) {
        out.mant = p.radix_value;
        return parse_status::ok;
    }
    if (p.digits.empty())
        return parse_status::ok;
    const long n = static_cast<long>(p.digits.size());
    // n + exp10 is the number of integer digits: 1e29 has 30 and is refused before it can overflow
    // the arithmetic below.
    if (n + p.exp10 > 29)
        return parse_status::overflow;
    exact x;
    x.neg = p.neg;
    if (p.exp10 >= 0) {
        for (char c : p.digits)
            x.mant = x.mant * 10 + static_cast<unsigned>(c - '0');
        x.mant *= pow10(static_cast<int>(p.exp10));
    } else {
        // Digits below the 29th fraction place, or beyond 31 significant ones, only decide the
        // rounding: they collapse into one trailing 1 (they are not all zero: the digits carry no
        // trailing zeros), so that half-even rounding sees an exact half only where there is one.
        const long scale = -p.exp10;
        // With at most 29 integer digits, keeping up to 31 leaves kept_scale non-negative, and 31
        // digits plus the trailing 1 still fit 128 bits.
        const long keep = std::max(0L, std::min({n, n - std::max(0L, scale - 29), 31L}));
        for (long k = 0; k < keep; ++k)
            x.mant = x.mant * 10 + static_cast<unsigned>(p.digits[static_cast<size_t>(k)] - '0');
        long kept_scale = scale - (n - keep);
        if (keep < n) {
            x.mant = x.mant * 10 + 1;
            ++kept_scale;
        }
        // The cap keeps the narrowing to int in range; a scale that large rounds to zero anyway.
        x.scale = static_cast<int>(std::min<long>(kept_scale, 1000000));
    }
    if (!fit_decimal(x))
        return parse_status::overflow;
    if (x.mant == 0)
        x.neg = false;
    out = x;
    return parse_status::ok;
}

// Hands digits and exponent to from_chars as text, so the double is rounded once from the full
// input. out is written only when the status is ok.
parse_status parsed_to_double(const parsed_number& p, double& out)
{
    if (p.radix) {
        out = static_cast<double>(p.radix_value);
        return parse_status::ok;
    }
    if (p.digits.empty()) {
        out = 0;
        return parse_status::ok;
    }
    std::string s = p.digits;
    s += 'e';
    s += std::to_string(p.exp10);
    double d = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small with the same code. The integer digit count
        // tells them apart: 1e400 has 401 and overflows, 1e-400 has -399 and becomes zero.
        if (static_cast<long>(p.digits.size()) + p.exp10 > 0)
            return parse_status::overflow;
        d = 0;  // underflow reads as zero
    } else if (res.ec != std::errc{}) {
        return parse_status::unreadable;
    }
    // An underflowed negative number yields 0, not -0.
    out = p.neg && d != 0 ? -d : d;
    return parse_status::ok;
}

}  // namespace platform::detail
