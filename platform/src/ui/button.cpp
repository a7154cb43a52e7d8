// The "Static" and "Button" classes.
#include "ui_internal.h"

namespace platform::detail {

namespace {

// Implements the window procedures of the two simple controls. Each window gets a state object at
// WM_NCCREATE, looks it up on every message and gives it up at WM_NCDESTROY; without one, messages
// go to DefWindowProcA. For buttons, mouse, space bar and BM_CLICK all work through the pushed
// flag: a press sets it, and a release that finds it set calls button_clicked, which updates the
// check state and notifies the parent.
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

// The image handle is merely stored and handed back; replacing it returns the old one to the
// sender.
struct static_state {
    HFONT font = nullptr;
    HANDLE image = nullptr;
};

struct button_state {
    HFONT font = nullptr;
    // Holds 0, 1 or 2 (unchecked, checked, indeterminate), which BM_GETSTATE relies on when it
    // adds its flag bits.
    WPARAM check = BST_UNCHECKED;
    // True between press and release. Losing the focus clears it, which cancels the click.
    bool pushed = false;
    bool focused = false;
    HANDLE image = nullptr;
};

// The type is a number in the low style bits, not a set of flags, so compare it for equality.
DWORD button_type(HWND h) { return style_of(h) & BS_TYPEMASK; }

// The class is checked as well, because the same low style bits mean something else in other
// window classes. A longer class name is cut to fit the buffer and cannot match.
bool is_auto_radio(HWND h)
{
    char name[16]{};
    GetClassNameA(h, name, sizeof name);
    return platform::equals_ignore_case(std::string_view(name), std::string_view(WC_BUTTONA)) &&
           button_type(h) == BS_AUTORADIOBUTTON;
}

// What a click does to the button's state, then BN_CLICKED to the parent.
void button_clicked(HWND hwnd, button_state& s)
{
    switch (button_type(hwnd)) {
    case BS_AUTOCHECKBOX:
        s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        InvalidateRect(hwnd, nullptr, TRUE);
        break;
    case BS_AUTO3STATE:
        // Cycles unchecked, checked, indeterminate and back to unchecked.
        s.check = (s.check + 1) % 3;
        InvalidateRect(hwnd, nullptr, TRUE);
        break;
    case BS_AUTORADIOBUTTON: {
        // The other automatic radio buttons of its group go off.
        HWND first = hwnd;
        // Walks back to the sibling that starts the group, or to the first sibling if none has
        // WS_GROUP.
        while (!(style_of(first) & WS_GROUP)) {
            HWND prev = GetWindow(first, GW_HWNDPREV);
            if (!prev)
                break;
            first = prev;
        }
        // Runs to the next sibling with WS_GROUP. With A (group), B, C, D (group) and a click on
        // C, the walk starts at A, clears A and B if they are automatic radio buttons, and stops
        // at D.
        for (HWND c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
            if (c != first && (style_of(c) & WS_GROUP))
                break;
            if (c != hwnd && is_auto_radio(c))
                SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
        }
        s.check = BST_CHECKED;
        InvalidateRect(hwnd, nullptr, TRUE);
        break;
    }
    // A group box neither changes nor notifies.
    case BS_GROUPBOX:
        return;
    default:
        break;
    }
    // Comes after the state change, so a parent that asks for the check state sees the new value.
    // Types without an automatic change, such as BS_CHECKBOX, arrive here with their check
    // untouched.
    notify_parent(hwnd, BN_CLICKED);
}

}  // namespace

LRESULT CALLBACK static_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        attach_state<static_state>(hwnd);
    static_state* s = control_state<static_state>(hwnd);
    // Covers messages that arrive before WM_NCCREATE has attached the state.
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCDESTROY:
        return destroy_control<static_state>(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        return set_control_font(hwnd, s->font, wParam, lParam);
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT:
        // This only marks the area; painting comes later, when DefWindowProcA has stored the new
        // text.
        InvalidateRect(hwnd, nullptr, TRUE);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case STM_SETIMAGE:
    case STM_SETICON: {
        HANDLE old = s->image;
        // STM_SETICON carries the handle in wParam, STM_SETIMAGE in lParam. Both share one slot,
        // so either get message returns what either set message stored.
        s->image = reinterpret_cast<HANDLE>(msg == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
    case STM_GETICON:
        return reinterpret_cast<LRESULT>(s->image);
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_LBUTTONUP:
        // Without SS_NOTIFY the click is swallowed.
        if (style_of(hwnd) & SS_NOTIFY)
            notify_parent(hwnd, STN_CLICKED);
        return 0;
    case WM_PAINT:
        paint_control(hwnd, WM_CTLCOLORSTATIC, window_text(hwnd));
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        attach_state<button_state>(hwnd);
    button_state* s = control_state<button_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    const DWORD type = button_type(hwnd);
    const bool enabled = !(style_of(hwnd) & WS_DISABLED);
    switch (msg) {
    case WM_NCDESTROY:
        return destroy_control<button_state>(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        return set_control_font(hwnd, s->font, wParam, lParam);
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT:
        InvalidateRect(hwnd, nullptr, TRUE);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    // Tells the dialog code which kind of button this is, for instance which one is the default; a
    // group box answers like static text.
    case WM_GETDLGCODE:
        switch (type) {
        case BS_PUSHBUTTON:
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_DEFPUSHBUTTON:
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX:
            return DLGC_STATIC;
        default:
            return DLGC_BUTTON;
        }
    case BM_GETCHECK:
        return static_cast<LRESULT>(s->check);
    case BM_SETCHECK:
        // Push buttons and group boxes have no check state and ignore the message. For the others
        // a value above 2 counts as checked.
        if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_GROUPBOX) {
            s->check = wParam > BST_INDETERMINATE ? BST_CHECKED : wParam;
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case BM_GETSTATE:
        // The check value fits in the two low bits, below the flags: checked, pushed and focused
        // gives 1 + 4 + 8 = 13.
        return static_cast<LRESULT>(s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0));
    case BM_SETSTATE:
        s->pushed = wParam != 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case BM_SETSTYLE: {
        const DWORD style = style_of(hwnd);
        // Replaces the low word, which holds the button styles, and keeps the general window
        // styles above it: 0x50010000 with wParam 1 becomes 0x50010001.
        SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>((style & 0xFFFF0000u) | (wParam & 0xFFFFu)));
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case BM_CLICK:
        // Going through the mouse messages gives the same rules as a real click, so a disabled
        // button does nothing.
        SendMessageW(hwnd, WM_LBUTTONDOWN, 0, 0);
        SendMessageW(hwnd, WM_LBUTTONUP, 0, 0);
        return 0;
    case BM_SETIMAGE: {
        HANDLE old = s->image;
        s->image = reinterpret_cast<HANDLE>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
        return reinterpret_cast<LRESULT>(s->image);
    case WM_LBUTTONDOWN:
        if (!enabled || type == BS_GROUPBOX)
            return 0;
        SetFocus(hwnd);
        s->pushed = true;
        return 0;
    case WM_LBUTTONUP:
        // Ignores a release whose press began elsewhere or was cancelled by a loss of focus.
        if (!s->pushed)
            return 0;
        // Cleared before the click is handled, so the parent's handler finds the button already
        // released.
        s->pushed = false;
        if (enabled)
            button_clicked(hwnd, *s);
        return 0;
    case WM_KEYDOWN:
        // Key repeat just sets the flag again; the click waits for WM_KEYUP.
        if (wParam == static_cast<WPARAM>(VK_SPACE) && enabled)
            s->pushed = true;
        return 0;
    case WM_KEYUP:
        if (wParam == static_cast<WPARAM>(VK_SPACE) && s->pushed) {
            s->pushed = false;
            if (enabled)
                button_clicked(hwnd, *s);
        }
        return 0;
    case WM_CHAR:
        return 0;
    case WM_SETFOCUS:
        s->focused = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        if (style_of(hwnd) & BS_NOTIFY)
            notify_parent(hwnd, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        s->pushed = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        if (style_of(hwnd) & BS_NOTIFY)
            notify_parent(hwnd, BN_KILLFOCUS);
        return 0;
    case WM_PAINT:
        // Check boxes, radio buttons and group boxes use the colour message of static text.
        paint_control(hwnd, (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC,
                      window_text(hwnd));
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace platform::detail
