// Internals of the window core: classes, windows and the queue operations shared between the
// message and the window sources. Everything here is guarded by the kernel's one lock.
#pragma once

#include "../kernel/kernel_internal.h"
#include "platform/text.h"

#include <string>
#include <string_view>

namespace platform::detail {

struct window_class {
    std::u16string name;
    std::string name8;  // the same name as UTF-8, for GetClassInfoExA
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int cls_extra = 0;
    int wnd_extra = 0;
    HINSTANCE instance = nullptr;
    HBRUSH background = nullptr;
    bool unicode = false;
    size_t windows = 0;
};

enum class window_phase { alive, destroying, destroyed };

struct window : object {
    window() : object(object_kind::window) {}
    HWND self = nullptr;
    std::shared_ptr<thread_info> thread;
    std::shared_ptr<window_class> cls;
    HWND parent = nullptr;  // WS_CHILD windows only
    HWND owner = nullptr;   // other windows
    bool message_only = false;
    std::vector<HWND> children;  // in creation order
    DWORD style = 0;
    DWORD ex_style = 0;
    LONG_PTR control_id = 0;
    HINSTANCE instance = nullptr;
    WNDPROC proc = nullptr;
    LONG_PTR user_data = 0;
    std::vector<unsigned char> extra;
    std::u16string text;
    RECT rect{};
    bool needs_paint = false;  // shown, resized or invalidated since it last painted (ui.h)
    std::vector<std::pair<std::u16string, HANDLE>> props;
    window_phase phase = window_phase::alive;
};

inline HWND hwnd_from_value(uint32_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

// The live window an HWND names, or null.
std::shared_ptr<window> find_window(std::unique_lock<std::mutex>& lk, HWND hwnd);
// Whether `hwnd` is `ancestor` or lies below it.
bool is_self_or_descendant(std::unique_lock<std::mutex>& lk, HWND ancestor, HWND hwnd);

// Calls the window's procedure on this thread (the window must belong to it); 0 when the window is
// gone. Takes the lock itself.
LRESULT call_window(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Makes the calling thread's queue.
thread_info& ensure_queue();

// Drops what the queue holds for a window that is being destroyed (posted messages, timers).
void forget_window_locked(std::unique_lock<std::mutex>& lk, thread_info& t, HWND hwnd);
// Discards a window without messages (thread end).
void discard_window_locked(std::unique_lock<std::mutex>& lk, window& w);

// Forgets the focus when it lies in `hwnd` or below it (the window is being destroyed or hidden).
void focus_window_gone(HWND hwnd);
// Sets the key state that GetKeyState reports on this thread.
void set_key_down(int vk, bool down);

// Registers the system's own window classes (dialogs and standard controls) once; defined by the
// UI layer.
void register_system_classes();

}  // namespace platform::detail
