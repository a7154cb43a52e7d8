// Internals of the UI layer shared between the GDI objects, the dialog manager and the controls.
#pragma once

#include "platform/ui.h"
#include "user/user_internal.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::detail {

// ---- GDI -------------------------------------------------------------------------------------

// A bitmap's pixels, top row first, each a COLORREF.
struct pixel_image {
    int width = 0;
    int height = 0;
    int bits_per_pixel = 32;
    std::vector<COLORREF> pixels;
};

// Makes a bitmap of an image (counted like any other unless `shared`: then it is never deleted).
HBITMAP make_bitmap(pixel_image image, bool shared = false);
// Makes an icon of an image and its transparency mask (true: transparent).
HICON make_icon(pixel_image image, std::vector<bool> mask, bool shared = false);
// The size of an icon; false for a handle that is not one.
bool icon_size(HICON icon, SIZE& size);
// The pixels of a live bitmap or icon (with the icon's mask; a bitmap's is all false).
bool image_pixels(HGDIOBJ image, pixel_image& out, std::vector<bool>* mask = nullptr);
// The colour of a live brush, or CLR_INVALID.
COLORREF brush_color(HBRUSH brush);
// A DC for painting a window (BeginPaint, GetDC): the system font, white brush, black text on white.
HDC make_window_dc(HWND hwnd);
// The font a window answers to WM_GETFONT, or the system font.
HFONT window_font(HWND hwnd);
// The fixed metrics of a font (see the banner of ui.h); the system font for an unknown handle.
TEXTMETRICW font_metrics(HFONT font);
// Dialog base units of the fixed rule.
inline constexpr int base_unit_x = 6;
inline constexpr int base_unit_y = 13;

// ---- Painting -----------------------------------------------------------------------------------

// Keeps what a control used when it painted.
void store_paint(HWND hwnd, paint_record record);
void forget_paint(HWND hwnd);
// Asks the parent (or, for a control without one, the system) for the colours of a control:
// sends `message` with a paint DC of the window, fills with the answered brush, draws `text`, and
// records it all.
void paint_control(HWND hwnd, UINT message, std::u16string_view text);
// What DefWindowProc and DefDlgProc answer to WM_CTLCOLOR*: the system colours for the kind.
LRESULT default_ctl_color(UINT message, HDC hdc);

// ---- Window text -----------------------------------------------------------------------------

// The window's text as UTF-16 (through WM_GETTEXT), empty for a missing window.
std::u16string window_text(HWND hwnd);
// Sends the parent WM_COMMAND with the control's id and the code.
void notify_parent(HWND control, WORD code);
// Whether the window is visible and enabled together with every parent above it.
bool accepts_input(HWND hwnd);

// ---- Control classes ----------------------------------------------------------------------------

LRESULT CALLBACK static_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK button_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK edit_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK listbox_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK combobox_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK dialog_class_proc(HWND, UINT, WPARAM, LPARAM);

// The user's choice of a list entry, as the driver sends it to a list box or combo box: wParam the
// index, lParam nonzero for a toggling (Control) click. A message number the platform leaves free.
inline constexpr UINT WM_UI_CHOOSE = 0x03F7;

// The state a control keeps behind its window (in its extra bytes, owned until WM_NCDESTROY).
template <typename State>
State* control_state(HWND hwnd)
{
    return reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, 0));
}
template <typename State>
State* attach_state(HWND hwnd)
{
    auto* s = new State;
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(s));
    return s;
}
template <typename State>
void release_state(HWND hwnd)
{
    delete control_state<State>(hwnd);
    SetWindowLongPtrW(hwnd, 0, 0);
}

}  // namespace platform::detail
