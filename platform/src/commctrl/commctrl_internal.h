// Internals shared by the common controls: their window procedures, notifications and painting.
#pragma once

#include "platform/commctrl.h"
#include "ui/ui_internal.h"

#include <string>
#include <string_view>

namespace platform::detail {

LRESULT CALLBACK treeview_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK listview_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ipaddress_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK tooltip_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK progress_proc(HWND, UINT, WPARAM, LPARAM);

inline DWORD window_style(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

// Fills the header and sends WM_NOTIFY to the control's parent; its answer (0 without a parent).
LRESULT send_notify(HWND control, NMHDR& hdr, UINT code);
inline LRESULT send_notify_code(HWND control, UINT code)
{
    NMHDR hdr{};
    return send_notify(control, hdr, code);
}

// Paints the control's background with a system colour and records it (the common controls ask
// no parent for colours).
void paint_with_system_color(HWND hwnd, int color_index, std::u16string_view text = {});

// The messages a tree view and a list view answer alike (font, dialog code, focus notifications,
// background paint): true with *result set when msg is one of them.
bool answer_view_message(HWND hwnd, UINT msg, WPARAM wParam, HFONT& font, LRESULT* result);

// The width of a text in the control's font by the fixed metrics (UTF-8 text).
int text_width(HWND hwnd, std::string_view text);
// The height of a text line in the control's font.
int text_height(HWND hwnd);

// Copies UTF-8 text into a caller's buffer of `size` bytes, NUL included, never cutting a
// character; answers the bytes copied without the NUL.
int copy_text_out(std::string_view text, LPSTR out, int size);

// The screen point of a client point of the window, packed as WM_CONTEXTMENU carries it.
LPARAM screen_point(HWND hwnd, int x, int y);

}  // namespace platform::detail
