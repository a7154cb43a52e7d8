// The message-loop step with its filters, and the driver that acts as a user for tests and the
// frame stand-in.
#include "ui_internal.h"

#include <algorithm>

namespace platform::detail {

namespace {

// The context is passed to the function and also serves as the key by which pop_message_filter
// finds the entry.
struct filter_entry {
    message_filter_fn fn;
    void* context;
};
// Each thread has its own filters, with the newest at the back.
thread_local std::vector<filter_entry> t_filters;

// Bounds run_until_idle against windows that keep posting to themselves.
constexpr size_t idle_round_limit = 100000;

bool class_is(HWND hwnd, const char* name)
{
    char buf[32]{};
    return GetClassNameA(hwnd, buf, sizeof buf) > 0 && platform::equals_ignore_case(std::string_view(buf), std::string_view(name));
}

bool is_dialog(HWND hwnd)
{
    // The second test finds dialogs whose template names a class of its own.
    return class_is(hwnd, WC_DIALOGA) || GetWindowLongPtrW(hwnd, DWLP_DLGPROC) != 0;
}

// The outermost dialog that the window is or lies in, through the chain of child windows.
HWND outer_dialog(HWND hwnd)
{
    // Overwritten on the way up, so the last match is the outermost. Nested dialogs thus share the
    // tab order and dialog keys of the one around them.
    HWND found = nullptr;
    for (HWND h = hwnd; h; h = GetParent(h)) {
        if (is_dialog(h))
            found = h;
        if (!(GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD))
            break;
    }
    return found;
}

// Windows of this thread that wait to be painted.
std::vector<HWND> windows_to_paint()
{
    thread_info& self = current_thread();
    std::vector<HWND> out;
    // The handles are collected under the lock and painted by the caller after it is released,
    // since window procedures run then.
    std::unique_lock lk(global().lock);
    global().handles.for_each([&](uint32_t, const std::shared_ptr<object>& obj) {
        if (obj->kind != object_kind::window)
            return;
        auto& w = static_cast<window&>(*obj);
        if (w.thread.get() == &self && w.needs_paint && w.phase == window_phase::alive && (w.style & WS_VISIBLE))
            out.push_back(w.self);
    });
    return out;
}

HWND find_below(HWND root, int id, int depth)
{
    if (depth > 64)
        return nullptr;
    // Depth first: a child is tested before its own children, and those before its next sibling.
    for (HWND c = GetWindow(root, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (static_cast<int>(GetWindowLongPtrW(c, GWLP_ID)) == id)
            return c;
        if (HWND below = find_below(c, id, depth + 1))
            return below;
    }
    return nullptr;
}

void print_tree(HWND hwnd, int depth, std::string& out)
{
    if (depth > 64)
        return;
    char cls[64]{};
    GetClassNameA(hwnd, cls, sizeof cls);
    RECT r{};
    {
        // The lock covers just this read. A window that has gone by now is printed with an
        // all-zero rectangle.
        std::unique_lock lk(global().lock);
        if (auto w = find_window(lk, hwnd))
            r = w->rect;
    }
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    // Two spaces per level. A line looks like: Button #1 "OK" (10,10,60,24) focus, with the edges
    // as left, top, right and bottom.
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += cls;
    if (style & WS_CHILD)
        out += " #" + std::to_string(static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_ID)));
    out += " \"" + platform::to_utf8(window_text(hwnd)) + "\"";
    out += " (" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
    if (!(style & WS_VISIBLE))
        out += " hidden";
    if (style & WS_DISABLED)
        out += " disabled";
    if (GetFocus() == hwnd)
        out += " focus";
    out += "\n";
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        print_tree(c, depth + 1, out);
}

}  // namespace

}  // namespace platform::detail

using namespace platform::detail;

void platform::push_message_filter(message_filter_fn fn, void* context)
{
    if (fn)
        t_filters.push_back({fn, context});
}

void platform::pop_message_filter(void* context)
{
    // Searches from the back, so of several entries with the same context the newest goes first.
    // An unknown context changes nothing.
    auto it = std::find_if(t_filters.rbegin(), t_filters.rend(), [&](const filter_entry& e) { return e.context == context; });
    // A reverse iterator's base() lies one past its element, so it is advanced first: for the last
    // of 3 entries base() is 3, but std::next(it).base() is 2, the entry itself.
    if (it != t_filters.rend())
        t_filters.erase(std::next(it).base());
}

void platform::process_message(MSG& msg)
{
    // A filter may install or remove filters: work on a copy.
    const std::vector<filter_entry> filters = t_filters;
    // The newest filter is asked first, and the first to return true ends the handling. A filter
    // removed meanwhile is still called from the copy, so its context must stay valid until the
    // message is done.
    for (auto it = filters.rbegin(); it != filters.rend(); ++it)
        if (it->fn(it->context, &msg))
            return;
    // Messages posted to the thread have no window and skip the dialog keys.
    if (msg.hwnd)
        if (HWND dlg = outer_dialog(msg.hwnd))
            if (IsDialogMessageW(dlg, &msg))
                return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

size_t platform::run_until_idle()
{
    size_t handled = 0;
    // Each round handles one message or, when none is left, one pass of painting, so painting
    // waits until the queue is empty.
    for (size_t round = 0; round < idle_round_limit; ++round) {
        MSG msg;
        if (peek_window_message(msg)) {
            process_message(msg);
            ++handled;
            continue;
        }
        const std::vector<HWND> dirty = windows_to_paint();
        if (dirty.empty())
            break;
        // Validated first, so that a window whose procedure paints without BeginPaint is asked
        // once, not for ever; one that invalidates itself while painting is asked again.
        for (HWND h : dirty) {
            ValidateRect(h, nullptr);
            if (IsWindowVisible(h))
                SendMessageW(h, WM_PAINT, 0, 0);
        }
    }
    // Counts queued messages; the paint messages sent above are not included.
    return handled;
}

HWND platform::find_item(HWND root, int id) { return IsWindow(root) ? find_below(root, id, 0) : nullptr; }

bool platform::click(HWND hwnd)
{
    if (!accepts_input(hwnd))
        return false;
    // Posted and then pumped, so the click passes through the filters like real input. 0x0001 is
    // MK_LBUTTON, and the position is the client corner 0,0.
    PostMessageW(hwnd, WM_LBUTTONDOWN, 0x0001, 0);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, 0);
    run_until_idle();
    return true;
}

bool platform::type_text(HWND hwnd, std::string_view text)
{
    if (!accepts_input(hwnd))
        return false;
    HWND focus = GetFocus();
    // The focus may already be in a part of the window, such as the edit field of a combo box, and
    // is then left there.
    if (focus != hwnd && !IsChild(hwnd, focus))
        SetFocus(hwnd);
    // Read again, because the window may have passed the focus on or not taken it.
    focus = GetFocus();
    if (focus != hwnd && !IsChild(hwnd, focus))
        return false;
    // Typing goes on at the end of what the field holds.
    if (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageW(focus, EM_SETSEL, static_cast<WPARAM>(-2), -1);
    // One WM_CHAR per UTF-16 unit, so a character beyond the basic plane takes two. No key-down is
    // sent, and in a dialog a tab or return is dropped unless the control asks for it.
    for (char16_t ch : platform::to_utf16(text))
        PostMessageW(focus, WM_CHAR, ch, 1);
    run_until_idle();
    return true;
}

bool platform::press_key(int vk, bool shift, bool control, HWND hwnd)
{
    HWND target = hwnd ? hwnd : GetFocus();
    if (!target || !IsWindow(target))
        return false;
    // Set before the message is pumped, because is_dialog_message reads the Shift state while it
    // handles the key-down.
    set_key_down(VK_SHIFT, shift);
    set_key_down(VK_CONTROL, control);
    PostMessageW(target, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
    run_until_idle();
    // The key-down may have moved the focus, as Tab does, or destroyed the window. Without a fixed
    // target, the key-up goes to whatever has the focus now, as from a real keyboard.
    HWND now = hwnd ? hwnd : GetFocus();
    if (now && IsWindow(now))
        PostMessageW(now, WM_KEYUP, static_cast<WPARAM>(vk), static_cast<LPARAM>(0xC0000001u));
    run_until_idle();
    // Released only after the key-up has been handled, and always left up for the next call.
    set_key_down(VK_SHIFT, false);
    set_key_down(VK_CONTROL, false);
    return true;
}

bool platform::choose_entry(HWND hwnd, int index, bool toggle)
{
    const bool list = class_is(hwnd, WC_LISTBOXA);
    // Only list boxes and combo boxes qualify, and they must be visible and enabled as for a user.
    if ((!list && !class_is(hwnd, WC_COMBOBOXA)) || !accepts_input(hwnd))
        return false;
    const LRESULT count = SendMessageW(hwnd, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
    if (index < 0 || index >= count)
        return false;
    // The index travels in wParam and the toggle flag in lParam. The result true means the request
    // was delivered, not that the selection changed.
    PostMessageW(hwnd, WM_UI_CHOOSE, static_cast<WPARAM>(index), toggle ? 1 : 0);
    run_until_idle();
    return true;
}

std::string platform::print_window_tree(HWND root)
{
    std::string out;
    // An invalid root gives an empty string.
    if (IsWindow(root))
        print_tree(root, 0, out);
    return out;
}
