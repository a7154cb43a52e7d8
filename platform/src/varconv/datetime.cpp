// DATE values: days since 1899-12-30 with the time of day as the fraction. Before that day the
// fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00), so the calendar day is
// the integer part and the time is the fraction's magnitude.
#include "varconv_internal.h"

#include <cmath>

namespace platform::detail {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the era-based method).
constexpr int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // The year starts in March here, so January and February belong to the year before and the
    // leap day comes last. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080;
    // 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2 ? 1 : 0;
    // Integer division truncates toward zero, so a negative year is moved down by 399 first. That
    // keeps yoe within 0..399 on both sides of year 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    // Undoes days_from_civil step by step: the same shift, the same 400-year eras, the same
    // March-based year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The three corrections take out the leap days before dividing by 365. On the last day of an
    // era, doe 146096, they leave 145999 and so year 399; a plain division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

constexpr int64_t k_epoch = days_from_civil(1899, 12, 30);
// These checks tie the calendar arithmetic to DATE_MIN and DATE_MAX, so the range test in
// date_is_valid and the years 100..9999 accepted by systemtime_to_date describe the same span.
static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(1900, 1, 1) - k_epoch == 2);
static_assert(days_from_civil(100, 1, 1) - k_epoch == static_cast<int64_t>(DATE_MIN));
static_assert(days_from_civil(9999, 12, 31) - k_epoch == static_cast<int64_t>(DATE_MAX));

constexpr bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
constexpr unsigned days_in_month(int64_t y, unsigned m)
{
    // m indexes the table directly and must be 1..12; both callers test the month earlier in the
    // same condition.
    constexpr unsigned k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : k_days[m - 1];
}

struct date_parts {
    int64_t day = 0;  // days since 1899-12-30
    int64_t seconds = 0;
};

bool split(double d, date_parts& p)
{
    // NaN fails both comparisons in date_is_valid, so the integer conversions below see only
    // values in range.
    if (!date_is_valid(d))
        return false;
    const double whole = std::trunc(d);
    p.day = static_cast<int64_t>(whole);
    // The distance from the whole day is taken without its sign: -2.5 gives day -2 and 43200
    // seconds, noon on 1899-12-28.
    p.seconds = std::llround(std::fabs(d - whole) * 86400.0);
    if (p.seconds >= 86400) {  // rounded up to the next midnight
        p.seconds -= 86400;
        ++p.day;
    }
    // Rounding can carry the last half second of 9999-12-31 into the next year, which the first
    // check could not foresee.
    return p.day <= static_cast<int64_t>(DATE_MAX);
}

void append_number(std::u16string& out, int64_t v, int width)
{
    // Digits come out last first, hence the insertion at the front. The loop runs once even for 0,
    // so midnight prints "00". v must not be negative.
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v != 0);
    if (static_cast<int>(digits.size()) < width)
        out.append(static_cast<size_t>(width) - digits.size(), u'0');
    out += digits;
}

// Reads 1..max_digits digits at pos.
bool read_number(std::u16string_view s, size_t& pos, size_t min_digits, size_t max_digits, unsigned& out)
{
    // Stops at max_digits and leaves further digits for the caller, whose next separator or end
    // check then fails. With at most four digits asked for here, out cannot overflow. pos stays
    // advanced even on failure, so callers give up rather than retry.
    size_t n = 0;
    out = 0;
    while (pos < s.size() && n < max_digits && s[pos] >= u'0' && s[pos] <= u'9') {
        out = out * 10 + (s[pos] - u'0');
        ++pos;
        ++n;
    }
    return n >= min_digits;
}

bool read_char(std::u16string_view s, size_t& pos, char16_t c)
{
    // pos moves only on a match, which lets read_time probe for an optional colon.
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// "hh:mm" or "hh:mm:ss" at pos.
parse_status read_time(std::u16string_view s, size_t& pos, unsigned& seconds)
{
    unsigned h = 0, m = 0, sec = 0;
    if (!read_number(s, pos, 1, 2, h) || !read_char(s, pos, u':') || !read_number(s, pos, 2, 2, m))
        return parse_status::unreadable;
    // The seconds may be missing, but once the second colon is read two digits must follow. Text
    // after the time is left to the caller, which compares pos with the length.
    if (read_char(s, pos, u':') && !read_number(s, pos, 2, 2, sec))
        return parse_status::unreadable;
    if (h > 23 || m > 59 || sec > 59)
        return parse_status::unreadable;
    seconds = (h * 60 + m) * 60 + sec;
    return parse_status::ok;
}

}  // namespace

// The fraction of the first day counts backwards from DATE_MIN, hence the open lower bound.
bool date_is_valid(double d) { return d > DATE_MIN - 1.0 && d < std::floor(DATE_MAX) + 1.0; }

bool date_to_systemtime(double d, SYSTEMTIME& st)
{
    date_parts p;
    if (!split(d, p))
        return false;
    int64_t y = 0;
    unsigned m = 0, day = 0;
    // p.day counts from 1899-12-30 while civil_from_days counts from 1970, hence the added
    // k_epoch.
    civil_from_days(p.day + k_epoch, y, m, day);
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(day);
    // The remainder can be as low as -6, so 7 is added before the final modulo. Day 2, 1900-01-01,
    // gives 15 % 7 = 1, a Monday; day -1 gives 12 % 7 = 5, a Friday.
    st.wDayOfWeek = static_cast<WORD>(((p.day % 7) + 7 + 6) % 7);  // 1899-12-30 was a Saturday
    st.wHour = static_cast<WORD>(p.seconds / 3600);
    st.wMinute = static_cast<WORD>(p.seconds / 60 % 60);
    st.wSecond = static_cast<WORD>(p.seconds % 60);
    st.wMilliseconds = 0;
    return true;
}

bool systemtime_to_date(const SYSTEMTIME& st, double& d)
{
    // The month is tested before days_in_month uses it as an index. wDayOfWeek and wMilliseconds
    // are not read.
    if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > days_in_month(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59)
        return false;
    const int64_t day = days_from_civil(st.wYear, st.wMonth, st.wDay) - k_epoch;
    const double time = ((st.wHour * 60.0 + st.wMinute) * 60.0 + st.wSecond) / 86400.0;
    // Before day 0 the time moves the value away from zero: day -1 at 06:00 is -1.25. Adding would
    // give -0.75, which split reads as 18:00 on day 0.
    d = day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
    return true;
}

bool date_to_text(double d, date_part part, std::u16string& out)
{
    SYSTEMTIME st{};
    if (!date_to_systemtime(d, st))
        return false;
    date_parts p;
    // The result can be ignored, since date_to_systemtime has just split the same d successfully.
    split(d, p);
    bool with_date = part != date_part::time_only;
    bool with_time = part != date_part::date_only;
    // Day 0 stands for a time without a date and midnight for a date without a time: 0.5 gives
    // "12:00:00", 2.0 "1900-01-01" and 2.25 "1900-01-01 06:00:00". Day 0 at midnight still prints
    // its time, so the text is never empty.
    if (part == date_part::both) {
        with_date = p.day != 0;
        with_time = p.seconds != 0 || p.day == 0;
    }
    out.clear();
    if (with_date) {
        append_number(out, st.wYear, 4);
        out += u'-';
        append_number(out, st.wMonth, 2);
        out += u'-';
        append_number(out, st.wDay, 2);
    }
    if (with_time) {
        if (with_date)
            out += u' ';
        append_number(out, st.wHour, 2);
        out += u':';
        append_number(out, st.wMinute, 2);
        out += u':';
        append_number(out, st.wSecond, 2);
    }
    return true;
}

parse_status text_to_date(std::u16string_view s, double& out)
{
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        ++b;
    while (e > b && is_blank(s[e - 1]))
        --e;
    s = s.substr(b, e - b);
    size_t pos = 0;
    unsigned seconds = 0;
    // A time alone starts with one or two digits and a colon.
    if (s.find(u':') != std::u16string_view::npos && s.find(u'-') == std::u16string_view::npos) {
        if (read_time(s, pos, seconds) != parse_status::ok || pos != s.size())
            return parse_status::unreadable;
        // A lone time lands on day 0, so "06:00" becomes 21600 / 86400 = 0.25.
        out = seconds / 86400.0;
        return parse_status::ok;
    }
    unsigned y = 0, m = 0, d = 0;
    if (!read_number(s, pos, 4, 4, y) || !read_char(s, pos, u'-') || !read_number(s, pos, 1, 2, m) ||
        !read_char(s, pos, u'-') || !read_number(s, pos, 1, 2, d))
        return parse_status::unreadable;
    if (pos < s.size()) {
        // The time follows a 'T' directly or any run of blanks. Trailing blanks were cut above, so
        // whatever follows the date must be a complete time.
        if (s[pos] == u'T') {
            ++pos;
        } else {
            if (!is_blank(s[pos]))
                return parse_status::unreadable;
            while (pos < s.size() && is_blank(s[pos]))
                ++pos;
        }
        if (read_time(s, pos, seconds) != parse_status::ok || pos != s.size())
            return parse_status::unreadable;
    }
    // Calendar validity comes before the range test: "0099-02-30" is unreadable, while
    // "0099-02-28" overflows.
    if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m))
        return parse_status::unreadable;
    if (y < 100)
        return parse_status::overflow;  // a real date, but before the DATE range
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(seconds / 3600);
    st.wMinute = static_cast<WORD>(seconds / 60 % 60);
    st.wSecond = static_cast<WORD>(seconds % 60);
    return systemtime_to_date(st, out) ? parse_status::ok : parse_status::unreadable;
}

}  // namespace platform::detail

INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime)
{
    if (lpSystemTime == nullptr)
        return FALSE;
    // The conversion fills a local, so the caller's structure keeps its contents on failure.
    SYSTEMTIME st{};
    if (!platform::detail::date_to_systemtime(vtime, st))
        return FALSE;
    *lpSystemTime = st;
    return TRUE;
}

INT SystemTimeToVariantTime(SYSTEMTIME* lpSystemTime, DOUBLE* pvtime)
{
    if (lpSystemTime == nullptr || pvtime == nullptr)
        return FALSE;
    double d = 0;
    if (!platform::detail::systemtime_to_date(*lpSystemTime, d))
        return FALSE;
    *pvtime = d;
    return TRUE;
}
