// The per-thread focus and key state.
#include "user_internal.h"

#include <array>

namespace platform::detail {

namespace {

// Keeps a focus window and a table of key states for each thread; both are thread-local, so they
// need no lock of their own. SetFocus stores the new window before it sends the messages, so a
// handler that calls GetFocus already sees it. GetFocus drops a handle whose window is gone.
// set_key_down writes the key table and GetKeyState reads it, both for the calling thread.
thread_local HWND t_focus = nullptr;
thread_local std::array<unsigned char, 256> t_keys{};  // bit 0x80 down, bit 0x01 toggled

}  // namespace

void focus_window_gone(HWND hwnd)
{
    if (!t_focus)
        return;
    std::unique_lock lk(global().lock);
    if (is_self_or_descendant(lk, hwnd, t_focus))
        t_focus = nullptr;
}

void set_key_down(int vk, bool down)
{
    if (vk < 0 || vk > 255)
        return;
    auto& k = t_keys[static_cast<size_t>(vk)];
    // Only a press from the up state flips the toggle bit, so key repeat leaves it alone: 0x00
    // becomes 0x81 on a press, stays so on repeat, becomes 0x01 on release and 0x80 on the next
    // press.
    if (down && !(k & 0x80))
        k ^= 0x01;
    k = static_cast<unsigned char>(down ? (k | 0x80) : (k & ~0x80));
}

}  // namespace platform::detail

using namespace platform::detail;

HWND SetFocus(HWND hWnd)
{
    thread_info& self = current_thread();
    if (hWnd) {
        std::unique_lock lk(global().lock);
        auto w = find_window(lk, hWnd);
        if (!w || w->phase != window_phase::alive) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (w->thread.get() != &self) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    // Asked through GetFocus and not read from t_focus, so that a window already gone gets no
    // WM_KILLFOCUS.
    HWND old = GetFocus();
    if (old == hWnd)
        return old;
    t_focus = hWnd;
    if (old)
        SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    // The window losing the focus may have moved it on already.
    if (hWnd && t_focus == hWnd)
        SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus()
{
    if (t_focus && !IsWindow(t_focus))
        t_focus = nullptr;
    return t_focus;
}

SHORT GetKeyState(int nVirtKey)
{
    if (nVirtKey < 0 || nVirtKey > 255)
        return 0;
    const unsigned char k = t_keys[static_cast<size_t>(nVirtKey)];
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}
