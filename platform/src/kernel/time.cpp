// Tick counts, system and local time, file-time conversions.
#include "kernel_internal.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace {

namespace chr = std::chrono;

// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t filetime_unix_epoch = 116444736000000000LL;

// Milliseconds added to the tick count. Relaxed access is enough, as no other data is published
// through it.
std::atomic<ULONGLONG> g_tick_offset{0};

// Replaces the wall clock while fixed is true. lock guards the other fields, which must be read
// together so that a time is not paired with another setting's offset.
struct fixed_clock {
    std::mutex lock;
    bool fixed = false;
    int64_t utc_100ns = 0;  // since 1601
    // Minutes to add to UTC for local time, so zones east of UTC are positive.
    int local_offset_minutes = 0;
};

// Allocated once and not freed, so code that runs during process exit can still ask for the time.
fixed_clock& clock_state()
{
    static fixed_clock* c = new fixed_clock;
    return *c;
}

// Reads microseconds and scales by 10, so the last decimal digit of the result is 0.
int64_t real_utc_100ns()
{
    auto since_epoch = chr::duration_cast<chr::microseconds>(chr::system_clock::now().time_since_epoch()).count();
    return since_epoch * 10 + filetime_unix_epoch;
}

// Seconds east of UTC of the process's time zone at `unix_seconds`.
int64_t local_offset_seconds(int64_t unix_seconds)
{
    time_t t = static_cast<time_t>(unix_seconds);
    struct tm parts {};
    // If the conversion fails the offset is 0, and local time equals UTC.
    if (!localtime_r(&t, &parts))
        return 0;
    return parts.tm_gmtoff;
}

// Goes through uint64_t so that the split works on plain bits. The 1970 epoch, 116444736000000000,
// gives high 0x019DB1DE and low 0xD53E8000.
FILETIME to_filetime(int64_t v)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
    return ft;
}

// The high half is widened before the shift, as a 32-bit shift by 32 is undefined. A set top bit
// makes the result negative, which FileTimeToSystemTime refuses.
int64_t from_filetime(const FILETIME& ft)
{
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Expects a value that is not negative, since the remainders below would otherwise be negative
// too. Parts of a millisecond are dropped. For 116444736000000000 there are 134774 whole days,
// which gives 1970-01-01, a Thursday (wDayOfWeek 4, with Sunday as 0).
SYSTEMTIME to_systemtime(int64_t v100ns)
{
    const int64_t ms_total = v100ns / 10000;
    const int64_t days = ms_total / 86400000;
    int64_t ms_of_day = ms_total % 86400000;
    // Day 0 is Monday 1601-01-01.
    const chr::sys_days d = chr::sys_days(chr::year(1601) / 1 / 1) + chr::days(days);
    const chr::year_month_day ymd(d);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
    st.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    st.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    st.wDayOfWeek = static_cast<WORD>(chr::weekday(d).c_encoding());
    st.wHour = static_cast<WORD>(ms_of_day / 3600000);
    ms_of_day %= 3600000;
    st.wMinute = static_cast<WORD>(ms_of_day / 60000);
    ms_of_day %= 60000;
    st.wSecond = static_cast<WORD>(ms_of_day / 1000);
    st.wMilliseconds = static_cast<WORD>(ms_of_day % 1000);
    return st;
}

// Leaves out untouched on failure. wDayOfWeek is not read, so a wrong weekday does no harm.
bool from_systemtime(const SYSTEMTIME& st, int64_t& out)
{
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wHour > 23 ||
        st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    const chr::year_month_day ymd(chr::year(st.wYear), chr::month(st.wMonth), chr::day(st.wDay));
    // The range test above has no upper limit for the day; this one knows the month and leap
    // years, and refuses 30 February.
    if (!ymd.ok())
        return false;
    const int64_t days = (chr::sys_days(ymd) - chr::sys_days(chr::year(1601) / 1 / 1)).count();
    // Folds days into hours, hours into minutes, then into milliseconds. 1601-01-02 01:00 is 25
    // hours, or 90000000 ms, and so 900000000000 units.
    const int64_t ms = ((days * 24 + st.wHour) * 60 + st.wMinute) * 60000 + st.wSecond * 1000 + st.wMilliseconds;
    out = ms * 10000;
    return true;
}

int64_t utc_now_100ns()
{
    fixed_clock& c = clock_state();
    std::lock_guard lk(c.lock);
    return c.fixed ? c.utc_100ns : real_utc_100ns();
}

}  // namespace

// Built on the steady clock, so neither a change of the system time nor set_system_time_for_test
// moves it.
[[gnu::hot]] ULONGLONG GetTickCount64()
{
    auto ms = chr::duration_cast<chr::milliseconds>(chr::steady_clock::now().time_since_epoch()).count();
    return static_cast<ULONGLONG>(ms) + g_tick_offset.load(std::memory_order_relaxed);
}

// Keeps the low 32 bits, so it wraps to 0 about every 49.7 days. Differences should be taken in
// unsigned arithmetic.
[[gnu::hot]] DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

namespace platform {

// Shares its zero point with sleep_until_microseconds, so a caller can add a delay to this value
// and pass it there. The tick offset is not included.
ULONGLONG steady_microseconds()
{
    return static_cast<ULONGLONG>(chr::duration_cast<chr::microseconds>(chr::steady_clock::now().time_since_epoch()).count());
}

void sleep_until_microseconds(ULONGLONG time)
{
    std::this_thread::sleep_until(chr::steady_clock::time_point(chr::microseconds(static_cast<int64_t>(time))));
}

}  // namespace platform

void GetSystemTime(SYSTEMTIME* lpSystemTime)
{
    if (lpSystemTime)
        *lpSystemTime = to_systemtime(utc_now_100ns());
}

void GetLocalTime(SYSTEMTIME* lpSystemTime)
{
    if (!lpSystemTime)
        return;
    int64_t utc = 0;
    int64_t offset_100ns = 0;
    {
        fixed_clock& c = clock_state();
        std::lock_guard lk(c.lock);
        if (c.fixed) {
            utc = c.utc_100ns;
            offset_100ns = static_cast<int64_t>(c.local_offset_minutes) * 60 * 10000000LL;
        } else {
            utc = real_utc_100ns();
            // The zone is asked for its offset at this very instant, so daylight saving is right
            // for the date. In the fixed case above, 120 minutes become 72000000000 units.
            offset_100ns = local_offset_seconds((utc - filetime_unix_epoch) / 10000000LL) * 10000000LL;
        }
    }
    *lpSystemTime = to_systemtime(utc + offset_100ns);
}

void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime)
{
    if (lpSystemTimeAsFileTime)
        *lpSystemTimeAsFileTime = to_filetime(utc_now_100ns());
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime)
{
    int64_t v = 0;
    if (!lpSystemTime || !lpFileTime || !from_systemtime(*lpSystemTime, v)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpFileTime = to_filetime(v);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime)
{
    // The platform takes values up to 0x7FFFFFFFFFFFFFFF (year 30828).
    if (!lpFileTime || !lpSystemTime || from_filetime(*lpFileTime) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpSystemTime = to_systemtime(from_filetime(*lpFileTime));
    return TRUE;
}

// A null utc goes back to the real clock. The time is converted before the lock is taken, and a
// bad one returns false with the earlier setting still in force.
bool platform::set_system_time_for_test(const SYSTEMTIME* utc, int local_offset_minutes)
{
    fixed_clock& c = clock_state();
    int64_t v = 0;
    if (utc && !from_systemtime(*utc, v))
        return false;
    std::lock_guard lk(c.lock);
    c.fixed = utc != nullptr;
    c.utc_100ns = v;
    c.local_offset_minutes = local_offset_minutes;
    return true;
}

// Replaces the earlier offset and does not add to it.
void platform::set_tick_count_offset(ULONGLONG offset) { g_tick_offset.store(offset, std::memory_order_relaxed); }
