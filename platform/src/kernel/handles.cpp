// The handle table and the per-thread records.
#include "kernel_internal.h"

#include <unistd.h>

namespace platform::detail {

namespace {

// Ends the calling thread's record when the thread ends. It is the first thread_local a thread
// made by CreateThread touches, so it is destroyed after the others.
struct thread_slot {
    std::shared_ptr<thread_info> info;
    ~thread_slot()
    {
        if (!info)
            return;
        state& g = global();
        std::unique_lock lk(g.lock);
        queue_thread_ended(lk, *info);
        g.threads.erase(info->id);
        if (info->handle_object) {
            info->handle_object->exit_code = info->exit_code;
            signal(*info->handle_object);
        }
        lk.unlock();
        // A message call from a destructor that runs later on this thread (another thread_local,
        // or a static one on the main thread) then finds no record and makes a fresh one.
        info.reset();
    }
};

thread_local thread_slot t_slot;

}  // namespace

state& global()
{
    static state* s = new state;
    return *s;
}

std::shared_ptr<thread_info> new_thread_info(std::unique_lock<std::mutex>& /*held*/)
{
    state& g = global();
    auto info = std::make_shared<thread_info>();
    info->id = g.next_thread_id;
    g.next_thread_id += 4;
    g.threads.emplace(info->id, info);
    return info;
}

void adopt_thread_info(std::shared_ptr<thread_info> info) { t_slot.info = std::move(info); }

std::shared_ptr<thread_info> current_thread_ptr()
{
    if (!t_slot.info) {
        std::unique_lock lk(global().lock);
        t_slot.info = new_thread_info(lk);
    }
    return t_slot.info;
}

[[gnu::hot]] thread_info& current_thread()
{
    if (!t_slot.info)
        current_thread_ptr();
    return *t_slot.info;
}

uint32_t insert_handle(std::unique_lock<std::mutex>& /*held*/, std::shared_ptr<object> obj)
{
    return global().handles.insert(std::move(obj));
}

std::shared_ptr<object> find_handle(std::unique_lock<std::mutex>& /*held*/, uint32_t value) { return global().handles.find(value); }

std::shared_ptr<object> erase_handle(std::unique_lock<std::mutex>& /*held*/, uint32_t value) { return global().handles.erase(value); }

}  // namespace platform::detail

using namespace platform::detail;

BOOL CloseHandle(HANDLE hObject)
{
    if (!fits_handle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<object> keep;  // released after the lock: nothing runs under it
    {
        std::unique_lock lk(global().lock);
        keep = find_handle(lk, value_of(hObject));
        if (!keep || keep->kind == object_kind::window) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        keep = erase_handle(lk, value_of(hObject));
    }
    return TRUE;
}

DWORD GetCurrentThreadId() { return current_thread().id; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

size_t platform::live_handle_count()
{
    std::unique_lock lk(global().lock);
    return global().handles.size();
}

size_t platform::handle_table_slots()
{
    std::unique_lock lk(global().lock);
    return global().handles.slots();
}
