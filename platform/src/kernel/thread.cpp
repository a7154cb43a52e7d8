// Threads with waitable handles and exit codes.
#include "kernel_internal.h"

#include <system_error>
#include <thread>

using namespace platform::detail;

namespace {

// Carries the start routine, its argument and the thread's record from CreateThread to the new
// thread, which owns the block.
struct start_block {
    std::shared_ptr<thread_info> info;
    LPTHREAD_START_ROUTINE proc;
    LPVOID param;
};

// Runs on the new thread. The raw info pointer is taken first because the shared_ptr is moved away
// on the next line, and it is needed again for the exit code.
void thread_entry(std::unique_ptr<start_block> start)
{
    // Adopted first, so that the record ends (and the handle is signalled) after every other
    // thread_local of this thread is gone.
    thread_info* info = start->info.get();
    adopt_thread_info(std::move(start->info));
    DWORD code = start->proc(start->param);
    // Frees the block before the lock is taken.
    start.reset();
    std::unique_lock lk(global().lock);
    info->exit_code = code;
}

std::shared_ptr<thread_object> find_thread(std::unique_lock<std::mutex>& lk, HANDLE h)
{
    std::shared_ptr<object> obj = fits_handle(h) ? find_handle(lk, value_of(h)) : nullptr;
    if (!obj || obj->kind != object_kind::thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<thread_object>(std::move(obj));
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwCreationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // The handle is inserted before the thread starts, so a full table is reported while there is
    // nothing to undo.
    auto handle_obj = std::make_shared<thread_object>();
    auto start = std::make_unique<start_block>();
    start->proc = lpStartAddress;
    start->param = lpParameter;
    uint32_t value = 0;
    {
        std::unique_lock lk(global().lock);
        value = insert_handle(lk, handle_obj);
        if (value == 0) {
            SetLastError(ERROR_NO_SYSTEM_RESOURCES);
            return nullptr;
        }
        // The record and the handle's object are linked under the lock that covered the insertion,
        // so no other thread can look up the handle and find its thread_id unset.
        start->info = new_thread_info(lk);
        start->info->handle_object = handle_obj;
        handle_obj->thread_id = start->info->id;
    }
    // Read from the handle's object because start is moved into the thread below.
    const DWORD id = handle_obj->thread_id;
    try {
        std::thread(thread_entry, std::move(start)).detach();
    } catch (const std::system_error&) {
        // The thread did not start, so no one else will clean up: both the handle and the entry in
        // threads are taken back here.
        std::unique_lock lk(global().lock);
        erase_handle(lk, value);
        global().threads.erase(id);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId)
        *lpThreadId = id;
    return platform::handle_from_value(value);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock lk(global().lock);
    auto t = find_thread(lk, hThread);
    if (!t)
        return FALSE;
    *lpExitCode = t->exit_code;
    return TRUE;
}

// Returns 0 for a bad handle, with the last error set by find_thread.
DWORD GetThreadId(HANDLE Thread)
{
    std::unique_lock lk(global().lock);
    auto t = find_thread(lk, Thread);
    return t ? t->thread_id : 0;
}

// Zero gives up the processor once without a timed sleep.
void Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// The alertable flag is ignored, so the result is 0 after the full sleep.
DWORD SleepEx(DWORD dwMilliseconds, BOOL)
{
    Sleep(dwMilliseconds);
    return 0;
}
