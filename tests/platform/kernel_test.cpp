// Kernel objects on one thread: events, waits, the handle table, critical sections and time.
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using platform::unique_handle;

// Checks the kernel-style calls from a single thread, so waits mostly use a zero time-out and
// merely poll the state. The event and wait tests show when a signal is kept and when a wait
// consumes it. The handle tests rely on the process-wide table behind the handles and compare its
// counts with values read beforehand. The time tests shift or fix the clock through platform
// hooks, which are global state and must be put back before a test ends.
TEST(KernelEvent, ManualResetStaysSignalledUntilReset)
{
    unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(ev);
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(ev.get()));
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(ev.get()));
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_TIMEOUT);
}

TEST(KernelEvent, AutoResetIsTakenByOneWait)
{
    // The second argument FALSE makes the event auto-reset and the third TRUE starts it signalled,
    // so the first wait succeeds and resets it.
    unique_handle ev(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ASSERT_TRUE(ev);
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_TIMEOUT);
}

TEST(KernelEvent, NamedEventsAreRefused)
{
    // Cleared first, so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "name"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(KernelWait, TimeoutIsReturnedAfterTheInterval)
{
    unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(ev.get(), 50), WAIT_TIMEOUT);
    // Accepts 45 ms for a 50 ms wait, which leaves room for clock rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(KernelWait, MultipleAnyAnswersTheLowestSignalledIndex)
{
    unique_handle a(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    unique_handle b(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    unique_handle c(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    HANDLE hs[] = {a.get(), b.get(), c.get()};
    // a is not signalled, while b and c are; the lower index, 1, is the answer. The events are
    // manual-reset, so these waits consume nothing and the same array can be polled again.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(a.get());
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_OBJECT_0);
}

TEST(KernelWait, WaitAllTakesEveryAutoResetEventTogether)
{
    unique_handle a(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    unique_handle b(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    HANDLE hs[] = {a.get(), b.get()};
    // Not all signalled: nothing is taken.
    EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 0), WAIT_TIMEOUT);
    // Succeeds only if the failed wait for all left a's signal in place. This wait takes that
    // signal, so a has to be set again below.
    EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0);
    SetEvent(a.get());
    SetEvent(b.get());
    EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 0), WAIT_OBJECT_0);
    // Waiting for any one of them times out, which shows that the wait for all consumed both
    // signals.
    EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_TIMEOUT);
}

TEST(KernelWait, BadArgumentsFail)
{
    unique_handle a(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    // The same handle twice is refused when waiting for all, but allowed when waiting for any,
    // where the first index is the answer.
    HANDLE twice[] = {a.get(), a.get()};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
    // One handle more than the limit. Repeating a handle is allowed in a wait for any, so it is
    // the count that makes this call fail.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (auto& h : many)
        h = a.get();
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0), WAIT_FAILED);
}

// A handle travels as VT_UI4: its 32-bit value names the object, and only while it is open.
TEST(KernelHandles, ValueRoundTripsThrough32Bits)
{
    unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // The conversion must lose nothing: the handle rebuilt from the 32-bit value equals the
    // original and works in SetEvent.
    const DWORD value = platform::handle_value(ev.get());
    EXPECT_EQ(platform::handle_from_value(value), ev.get());
    EXPECT_TRUE(SetEvent(platform::handle_from_value(value)));
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_OBJECT_0);
}

TEST(KernelHandles, ClosedAndStaleHandlesFailHarmlessly)
{
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    ASSERT_TRUE(CloseHandle(ev));
    // A new object never gets the closed value.
    unique_handle fresh(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    EXPECT_NE(fresh.get(), ev);

    struct call {
        const char* name;
        bool ok;
    };
    SetLastError(0);
    // The calls run here, in list order, while the array is being filled. The loop below only
    // reports the stored results, so GetLastError after it still refers to these calls.
    const call calls[] = {
        {"SetEvent", SetEvent(ev) != FALSE},
        {"ResetEvent", ResetEvent(ev) != FALSE},
        {"CloseHandle", CloseHandle(ev) != FALSE},
        {"WaitForSingleObject", WaitForSingleObject(ev, 0) != WAIT_FAILED},
    };
    for (const call& c : calls)
        EXPECT_FALSE(c.ok) << c.name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The fresh event was not touched.
    EXPECT_EQ(WaitForSingleObject(fresh.get(), 0), WAIT_TIMEOUT);

    // Values that no creation returned. The last one has bits above the low 32, which are
    // 0x00001000, so a lookup that dropped the upper half would mistake it for another handle.
    const HANDLE never_issued[] = {nullptr, INVALID_HANDLE_VALUE, platform::handle_from_value(0x7FFFFFF0u),
                                   reinterpret_cast<HANDLE>(uintptr_t{0x1234567800001000ull})};
    for (HANDLE h : never_issued) {
        SetLastError(0);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    }
}

// A long-running frame creates an event per call: slots are reused with the next generation, so
// the table never runs out nor grows, and a closed handle stays refused. Fails if the ids run out
// (they once ended after about 2^30 creations), if the table grows with the creations, or if a
// reused slot hands out a value still held as stale.
TEST(KernelHandles, MillionsOfCreationsReuseSlotsAndRefuseEveryStaleHandle)
{
    constexpr size_t creations = 5'000'000;
    // Both counts are read before anything is created, since the table is shared by the whole
    // process and may already hold handles or slots from elsewhere.
    const size_t live = platform::live_handle_count();
    const size_t slots = platform::handle_table_slots();
    unique_handle held(CreateEventA(nullptr, TRUE, FALSE, nullptr));  // one handle stays open
    std::vector<HANDLE> early;  // stale handles of the first rounds, tried again at the end
    for (size_t i = 0; i < creations; ++i) {
        HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(ev, nullptr) << i;
        ASSERT_NE(ev, held.get());
        ASSERT_TRUE(CloseHandle(ev));
        // Tried at once after the close, before the slot can serve another event.
        ASSERT_FALSE(SetEvent(ev)) << i;
        // Keeps just the first stale handles, twice as many as there are held-back slots, so
        // memory does not grow with the number of creations.
        if (early.size() < 2 * platform::held_back_handle_slots)
            early.push_back(ev);
    }
    EXPECT_EQ(platform::live_handle_count(), live + 1);
    // The bound does not depend on the number of creations. With 10 slots and 3 live handles at
    // the start, the table may end with at most 10 + held_back_handle_slots + 1 slots.
    EXPECT_LE(platform::handle_table_slots(), std::max(slots, live + 1) + platform::held_back_handle_slots + 1);
    for (HANDLE stale : early) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(stale, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // held was open throughout and must still be unsignalled: none of the SetEvent calls on stale
    // handles reached it.
    EXPECT_EQ(WaitForSingleObject(held.get(), 0), WAIT_TIMEOUT);
}

TEST(KernelHandles, OneWaitWithABadHandleFailsWhole)
{
    unique_handle ev(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    // The first event is signalled and would satisfy a wait for any, yet the invalid second handle
    // makes the whole call fail.
    HANDLE hs[] = {ev.get(), platform::handle_from_value(4)};
    EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(KernelHandles, HolderClosesOnScopeEnd)
{
    const size_t before = platform::live_handle_count();
    HANDLE raw = nullptr;
    {
        unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        // Keeps the bare value without owning it, to show after the scope that the holder's close
        // made it invalid.
        raw = ev.get();
        EXPECT_EQ(platform::live_handle_count(), before + 1);
    }
    EXPECT_EQ(platform::live_handle_count(), before);
    EXPECT_FALSE(SetEvent(raw));
}

TEST(KernelLastError, IsKeptPerCall)
{
    SetLastError(1234);
    EXPECT_EQ(GetLastError(), 1234u);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST(KernelCriticalSection, IsReentrantOnItsThread)
{
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 0));
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owning thread gets in a third time, so three leaves are needed before the section is
    // free and may be deleted.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);

    platform::critical_section owned;
    {
        platform::critical_section_guard outer(owned.get());
        platform::critical_section_guard inner(owned.get());
    }
    EXPECT_TRUE(owned.try_lock());
    owned.unlock();
}

TEST(KernelThreadId, IsStableOnOneThread)
{
    EXPECT_NE(GetCurrentThreadId(), 0u);
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(KernelTime, TickCountRunsAndWrapsWithTheOffset)
{
    const ULONGLONG t0 = GetTickCount64();
    Sleep(20);
    // Allows 5 ms less than the sleep, because the tick count may advance in coarse steps.
    EXPECT_GE(GetTickCount64() - t0, 15u);

    // Brought near the 32-bit wrap: GetTickCount wraps, GetTickCount64 runs on, and the unsigned
    // difference of two GetTickCount values still measures the interval.
    const ULONGLONG now = GetTickCount64();
    // Puts the low 32 bits 100 ms before the wrap. If they are 4096 now, the offset is 2^32 - 4096
    // - 100 and GetTickCount starts near 0xFFFFFF9C.
    platform::set_tick_count_offset(0x100000000ull - (now & 0xFFFFFFFFull) - 100);
    const DWORD before = GetTickCount();
    const ULONGLONG before64 = GetTickCount64();
    DWORD after = before;
    // Ends as soon as the 32-bit value drops below its start, normally after about 100 ms; 500
    // rounds of 10 ms keep a clock that never wraps from hanging the test.
    for (int i = 0; i < 500 && after >= before; ++i) {
        Sleep(10);
        after = GetTickCount();
    }
    const ULONGLONG after64 = GetTickCount64();
    // The offset is global, so it is removed as soon as the last shifted value has been read.
    platform::set_tick_count_offset(0);
    EXPECT_LT(after, before);
    EXPECT_GT(after64, before64);
    // The cast to DWORD keeps the difference modulo 2^32: from 0xFFFFFF9C to 10 it gives 110. The
    // tolerance covers the two clocks being read one after the other.
    EXPECT_NEAR(static_cast<double>(static_cast<DWORD>(after - before)), static_cast<double>(after64 - before64), 50.0);
}

// A sleep until a time never returns before it, nor waits for one already past; the clock is
// the tick count's, in finer steps, and takes no offset.
TEST(KernelTime, SleepUntilAMicrosecondTime)
{
    const ULONGLONG start = platform::steady_microseconds();
    // Step 0 asks for a moment that has already come, and the others lie from one microsecond to 5
    // ms ahead.
    for (ULONGLONG step : {0ull, 1ull, 1500ull, 5000ull}) {
        const ULONGLONG until = platform::steady_microseconds() + step;
        platform::sleep_until_microseconds(until);
        EXPECT_GE(platform::steady_microseconds(), until) << step;
    }
    platform::sleep_until_microseconds(start);  // long past
    platform::set_tick_count_offset(1000000);
    const ULONGLONG with_offset = platform::steady_microseconds();
    platform::set_tick_count_offset(0);
    // An offset of 1000000 ms would add 1000000000 microseconds, so a smaller difference shows
    // that it was not applied.
    EXPECT_LT(with_offset - start, 1000000000ull);
    const ULONGLONG before = GetTickCount64();
    // Read between two tick counts and cut to milliseconds, the value must lie between them, which
    // holds only if both calls share one clock.
    const ULONGLONG now = platform::steady_microseconds() / 1000;
    EXPECT_LE(before, now);
    EXPECT_LE(now, GetTickCount64());
}

TEST(KernelTime, FixedClockIsReadBackExactly)
{
    // The fields run year, month, weekday, day, then the time. The weekday is given as 0 but read
    // back as 4, so it is computed from the date.
    SYSTEMTIME fixed{2024, 2, 0, 29, 23, 59, 58, 123};
    ASSERT_TRUE(platform::set_system_time_for_test(&fixed, 90));
    SYSTEMTIME utc{}, local{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    // Null restores the real clock; this comes before the checks, which use only the copies
    // already taken.
    platform::set_system_time_for_test(nullptr);

    EXPECT_EQ(utc.wYear, 2024);
    EXPECT_EQ(utc.wMonth, 2);
    EXPECT_EQ(utc.wDay, 29);
    EXPECT_EQ(utc.wDayOfWeek, 4);  // a Thursday
    EXPECT_EQ(utc.wHour, 23);
    EXPECT_EQ(utc.wMilliseconds, 123);
    // 90 minutes later is the next day, 1 March.
    EXPECT_EQ(local.wMonth, 3);
    // 23:59 plus 90 minutes is 01:29 on the next day, and 2024 is a leap year, so 29 February is
    // followed by 1 March.
    EXPECT_EQ(local.wDay, 1);
    EXPECT_EQ(local.wHour, 1);
    EXPECT_EQ(local.wMinute, 29);

    // 2023 has no 29 February, so the date is refused.
    SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_FALSE(platform::set_system_time_for_test(&bad));
}

TEST(KernelTime, RealClockIsNear)
{
    SYSTEMTIME st{};
    GetSystemTime(&st);
    EXPECT_GE(st.wYear, 2024);
    EXPECT_LE(st.wMonth, 12);
}

TEST(KernelTime, FileTimeConversionsRoundTrip)
{
    struct row {
        SYSTEMTIME st;
        ULONGLONG filetime;
    };
    // File times count 100 ns steps from the start of 1601, hence the 0 in the first row. 1970
    // begins 134774 days later, and each day has 864000000000 steps. The last row adds a leap day
    // and a fraction of a second.
    const row rows[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{2000, 2, 2, 29, 12, 30, 15, 500}, 125963010155000000ull},
    };
    for (const row& r : rows) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&r.st, &ft));
        // The high half is widened before the shift; shifting a 32-bit value by 32 would be
        // undefined.
        const ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        EXPECT_EQ(v, r.filetime) << r.st.wYear;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, r.st.wYear);
        EXPECT_EQ(back.wMonth, r.st.wMonth);
        EXPECT_EQ(back.wDay, r.st.wDay);
        EXPECT_EQ(back.wDayOfWeek, r.st.wDayOfWeek);
        EXPECT_EQ(back.wSecond, r.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, r.st.wMilliseconds);
    }
    // One fault in each: month 13, 31 April, a year before 1601, and hour 24.
    const SYSTEMTIME invalid[] = {{2023, 13, 0, 1, 0, 0, 0, 0}, {2023, 4, 0, 31, 0, 0, 0, 0}, {1600, 1, 0, 1, 0, 0, 0, 0},
                                  {2023, 1, 0, 1, 24, 0, 0, 0}};
    for (const SYSTEMTIME& st : invalid) {
        FILETIME ft{};
        // Cleared in each round, so every refused date has to set the error itself.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

}  // namespace
