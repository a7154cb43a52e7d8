// Stand-in for the Windows kernel objects (handleapi.h / synchapi.h / processthreadsapi.h /
// sysinfoapi.h subset; the last error is platform/lasterror.h, included here).
//
// Subset: events, threads with waitable handles and exit codes, waits on one or several handles,
// re-entrant critical sections, interlocked operations, Sleep, tick counts, system and local time.
//
// Differences from the platform:
// - A HANDLE is pointer-sized, but its value is a 32-bit id from one process-wide table (shared with
//   HWND, see user.h): a slot index tagged with a generation. A freed slot is reused with the next
//   generation, and only after many others, so the table never runs out and a handle that travelled
//   as VT_UI4 and is used after CloseHandle fails with ERROR_INVALID_HANDLE instead of reaching
//   another object (platform::handle_value / platform::handle_from_value convert); a value comes
//   back only after millions of creations. A HANDLE of the wrong kind (an HWND given to SetEvent)
//   fails the same way. With some 130000 handles open at once, new ones are refused
//   (ERROR_NO_SYSTEM_RESOURCES).
// - Objects are reference-counted: closing a handle while another thread waits on it does not free
//   the object under the waiter; that wait simply runs on to its time-out.
// - No TerminateThread: a thread ends by returning from its procedure. No named objects, no
//   CREATE_SUSPENDED, no alertable waits (the alertable flags are accepted and ignored).
// - GetSystemTime/GetLocalTime read a clock that tests can fix (platform::set_system_time_for_test);
//   GetTickCount can be shifted for tests of the 49.7-day wrap (platform::set_tick_count_offset).
#pragma once

#include "platform/holder.h"
#include "platform/lasterror.h"
#include "platform/types.h"

#include <cstdint>
#include <new>

#ifndef WINAPI
#define WINAPI
#endif

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID lpThreadParameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080u;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080u;
inline constexpr DWORD WAIT_IO_COMPLETION = 0x000000C0u;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
// The most handles one wait takes.
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// GetExitCodeThread's answer while the thread runs.
inline constexpr DWORD STILL_ACTIVE = 0x00000103u;

// CreateThread flags.
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000u;

// ---------------------------------------------------------------------------------------------
// Handles, events and waits
// ---------------------------------------------------------------------------------------------

// Closes a kernel handle; FALSE with ERROR_INVALID_HANDLE for a closed, stale or foreign value.
// The object lives on while a thread still waits on it.
BOOL CloseHandle(HANDLE hObject);

// A manual- or auto-reset event; a name is not supported (NULL with ERROR_NOT_SUPPORTED).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES a, BOOL manual, BOOL initial, LPCSTR name)
{
    return CreateEventA(a, manual, initial, name);
}
// Signals the event: a manual-reset event releases every waiter and stays set, an auto-reset event
// releases one waiter (or stays set until one comes). FALSE with ERROR_INVALID_HANDLE for a bad handle.
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// WAIT_OBJECT_0, WAIT_TIMEOUT after `dwMilliseconds` (INFINITE: no limit), or WAIT_FAILED with the
// last error set (ERROR_INVALID_HANDLE for a closed or stale handle).
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);
// Any: WAIT_OBJECT_0 + the lowest index signalled. All: WAIT_OBJECT_0 once every handle is signalled
// at the same time (auto-reset events are reset together). 1 to 64 handles; a handle given twice to
// a wait for all fails with ERROR_INVALID_PARAMETER.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                               BOOL bAlertable);

// ---------------------------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------------------------

// Starts `lpStartAddress(lpParameter)` on a new thread; the handle is signalled when the thread has
// ended (after its message queue and windows are gone). Stack size and security are ignored;
// CREATE_SUSPENDED is not supported (NULL with ERROR_NOT_SUPPORTED).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// STILL_ACTIVE while the thread runs, then the value its procedure returned.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetThreadId(HANDLE Thread);
// Unique in the process and never reused; works on every thread, also those not made by CreateThread.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD dwMilliseconds);
DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable);

// ---------------------------------------------------------------------------------------------
// Critical sections (re-entrant on the owning thread)
// ---------------------------------------------------------------------------------------------
struct CRITICAL_SECTION {
    // Storage for the lock, constructed by InitializeCriticalSection; opaque to callers.
    alignas(std::max_align_t) unsigned char Reserved[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// The spin count is ignored; always TRUE.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---------------------------------------------------------------------------------------------
// Interlocked operations (full barriers, as on the platform)
// ---------------------------------------------------------------------------------------------

// The new value.
inline LONG InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
// The old value.
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value)
{
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
// Stores Exchange when *Destination equals Comperand; answers the old value either way.
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand)
{
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comperand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value)
{
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comperand)
{
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comperand;
}

// ---------------------------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------------------------

// Milliseconds since an arbitrary start; GetTickCount wraps after 49.7 days as on the platform.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetSystemTime(SYSTEMTIME* lpSystemTime);
void GetLocalTime(SYSTEMTIME* lpSystemTime);
void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime);
// FALSE with ERROR_INVALID_PARAMETER for a field out of range (month 13, 30 February...).
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime);

// ---------------------------------------------------------------------------------------------
// Holders
// ---------------------------------------------------------------------------------------------
namespace platform {

// Owns a kernel handle (event, thread) and closes it with CloseHandle.
using unique_handle = unique_any<close_traits<HANDLE, &CloseHandle>>;

// Owns a critical section from initialisation to deletion.
class critical_section {
public:
    critical_section() noexcept { InitializeCriticalSection(&m_cs); }
    ~critical_section() { DeleteCriticalSection(&m_cs); }
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;

    void lock() noexcept { EnterCriticalSection(&m_cs); }
    bool try_lock() noexcept { return TryEnterCriticalSection(&m_cs) != FALSE; }
    void unlock() noexcept { LeaveCriticalSection(&m_cs); }
    LPCRITICAL_SECTION get() noexcept { return &m_cs; }

private:
    CRITICAL_SECTION m_cs;
};

// Holds a critical section entered for one scope.
class critical_section_guard {
public:
    explicit critical_section_guard(LPCRITICAL_SECTION cs) noexcept : m_cs(cs) { EnterCriticalSection(m_cs); }
    ~critical_section_guard() { LeaveCriticalSection(m_cs); }
    critical_section_guard(const critical_section_guard&) = delete;
    critical_section_guard& operator=(const critical_section_guard&) = delete;

private:
    LPCRITICAL_SECTION m_cs;
};

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

// The 32-bit value of a handle, for a VT_UI4; handle_from_value gives the handle back.
inline DWORD handle_value(HANDLE h) noexcept
{
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h));
}
inline HANDLE handle_from_value(DWORD value) noexcept
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

// Fixes the clock of GetSystemTime/GetLocalTime/GetSystemTimeAsFileTime at `utc` (it then stands
// still); null returns to the real clock. `local_offset_minutes` is added for GetLocalTime while the
// clock is fixed. Process-wide, for tests; false (nothing changed) for an invalid time.
bool set_system_time_for_test(const SYSTEMTIME* utc, int local_offset_minutes = 0);

// Adds `offset` to GetTickCount/GetTickCount64 (tests bring the 32-bit wrap near). Process-wide.
void set_tick_count_offset(ULONGLONG offset);

// A monotonic clock in microseconds (no tick-count offset) and a sleep until a time on it: finer
// than Sleep's milliseconds, for waits that keep a schedule. A time already reached returns at once.
ULONGLONG steady_microseconds();
void sleep_until_microseconds(ULONGLONG time);

// Number of live kernel objects and windows in the handle table (for leak checks in tests).
size_t live_handle_count();
// Slots the handle table holds, live or free: at most the live handles' peak plus the freed slots
// held back before reuse (so that a closed handle's value stays unknown for a long while).
size_t handle_table_slots();
inline constexpr size_t held_back_handle_slots = 1024;

}  // namespace platform
