// "SysIPAddress32": four fields of 0 to 255 (or narrower ranges), typed into as one window.
#include "commctrl_internal.h"

#include <algorithm>
#include <array>

namespace platform::detail {

namespace {

// Holds an address as four numbers and edits them in one window, with no child edit controls. The
// window procedure turns messages into changes of the ip_state attached to the window. While the
// control has the focus, moves between fields go through move_to, which closes the old field
// before it opens the new one. The fields are the source and the window text is a copy that
// changed rebuilds from them. Typing notifies the parent; setting the text, address or range by
// message does not.
struct field {
    int value = -1;  // -1: blank
    BYTE low = 0;
    BYTE high = 255;
};

struct ip_state {
    HFONT font = nullptr;
    std::array<field, 4> fields{};
    int current = 0;         // the field typed into
    int entered_value = -1;  // its value when the user entered it
    int typed = 0;           // digits typed since entering it
    int pending = -1;        // the field a click or IPM_SETFOCUS chose before the focus came
};

// Blank fields leave their dots standing, so an empty address reads "..." and 10, blank, blank, 1
// reads "10...1".
std::string address_text(const ip_state& s)
{
    std::string out;
    for (size_t i = 0; i < s.fields.size(); ++i) {
        if (i)
            out += '.';
        if (s.fields[i].value >= 0)
            out += std::to_string(s.fields[i].value);
    }
    return out;
}

// Keeps the window text in step with the fields and tells the parent of the change.
void changed(HWND hwnd, ip_state& s, bool notify)
{
    const std::string text = address_text(s);
    // Goes straight to the default procedure: a WM_SETTEXT sent to the window would come back
    // through parse_text and end up here again.
    DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    InvalidateRect(hwnd, nullptr, TRUE);
    if (notify)
        notify_parent(hwnd, EN_CHANGE);
}

// Any negative value means blank and stays so. With a range of 10 to 20, 5 becomes 10 and 25
// becomes 20. std::clamp needs low <= high, which IPM_SETRANGE ensures.
int clamp_value(const field& f, int v) { return v < 0 ? -1 : std::clamp(v, static_cast<int>(f.low), static_cast<int>(f.high)); }

// The user leaves the current field: IPN_FIELDCHANGED when its value changed since they entered it.
void leave_field(HWND hwnd, ip_state& s)
{
    field& f = s.fields[static_cast<size_t>(s.current)];
    if (f.value != s.entered_value) {
        NMIPADDRESS nm{};
        nm.iField = s.current;
        nm.iValue = f.value;
        send_notify(hwnd, nm.hdr, IPN_FIELDCHANGED);
        // The parent may have put another value into the record during the notification, so it is
        // read back and brought into range. This also lifts a typed number that is below the lower
        // bound.
        const int now = clamp_value(f, nm.iValue);
        if (now != f.value) {
            f.value = now;
            changed(hwnd, s, true);
        }
    }
    // The settled value becomes the new baseline, so leaving again without an edit sends nothing.
    s.entered_value = f.value;
    s.typed = 0;
}

// Also called for the current field after a program changes the address, so that the change is not
// later reported as the user's.
void enter_field(ip_state& s, int i)
{
    s.current = std::clamp(i, 0, 3);
    s.entered_value = s.fields[static_cast<size_t>(s.current)].value;
    s.typed = 0;
}

void move_to(HWND hwnd, ip_state& s, int i)
{
    if (i < 0 || i > 3)
        return;
    // leave_field works on s.current, so it must run before enter_field changes it.
    leave_field(hwnd, s);
    enter_field(s, i);
}

void type_char(HWND hwnd, ip_state& s, char16_t ch)
{
    field& f = s.fields[static_cast<size_t>(s.current)];
    if (ch >= u'0' && ch <= u'9') {
        // Entering a field selects it: the first digit replaces what it held.
        const int digit = ch - u'0';
        // Typing 1, 9, 2 gives 1, 19, 192. A result above the upper bound is cut to it, but the
        // lower bound waits for leave_field, since the first digit of a valid number may be below
        // it.
        int v = s.typed == 0 || f.value < 0 ? digit : f.value * 10 + digit;
        ++s.typed;
        if (v > f.high)
            v = f.high;
        f.value = v;
        changed(hwnd, s, true);
        // Three digits fill a field, so the next one opens by itself; the last field has nowhere
        // to go.
        if (s.typed >= 3 && s.current < 3)
            move_to(hwnd, s, s.current + 1);
        return;
    }
    // A separator in a blank field is ignored, so the dot typed after "192" does not skip a blank
    // field that was just opened.
    if ((ch == u'.' || ch == u' ') && (s.typed > 0 || f.value >= 0) && s.current < 3) {
        move_to(hwnd, s, s.current + 1);
        return;
    }
    if (ch == u'\b') {
        if (f.value >= 0) {
            // Drops the last digit: 192, 19, 1, blank. A further backspace steps to the field
            // before without erasing there.
            f.value = f.value >= 10 ? f.value / 10 : -1;
            s.typed = std::max(0, s.typed - 1);
            changed(hwnd, s, true);
        } else if (s.current > 0) {
            move_to(hwnd, s, s.current - 1);
        }
    }
}

// Characters other than digits and dots are skipped, and fields the text does not reach stay
// blank: "1..3" gives 1, blank, 3, blank.
void parse_text(ip_state& s, std::string_view text)
{
    size_t i = 0;
    for (field& f : s.fields) {
        f.value = -1;
        int v = -1;
        while (i < text.size() && text[i] != '.') {
            // The cap of 1000 keeps long digit runs from overflowing and is still above any BYTE
            // bound, so clamp_value turns it into the upper bound.
            if (text[i] >= '0' && text[i] <= '9')
                v = std::min((v < 0 ? 0 : v) * 10 + (text[i] - '0'), 1000);
            ++i;
        }
        f.value = clamp_value(f, v);
        if (i < text.size())
            ++i;
    }
}

}  // namespace

LRESULT CALLBACK ipaddress_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        attach_state<ip_state>(hwnd);
    ip_state* s = control_state<ip_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE: {
        const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        // Runs after the default handling, so the text of the blank fields replaces any text given
        // at creation.
        changed(hwnd, *s, false);
        return r;
    }
    case WM_NCDESTROY:
        forget_paint(hwnd);
        release_state<ip_state>(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT:
        parse_text(*s, lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
        changed(hwnd, *s, false);
        return TRUE;
    case WM_GETDLGCODE:
        return DLGC_WANTCHARS | DLGC_WANTARROWS;
    case WM_SETFOCUS:
        // The focus comes to the first field unless a click chose another.
        enter_field(*s, s->pending >= 0 ? s->pending : 0);
        s->pending = -1;
        notify_parent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        // Comes first so that the parent hears of a changed field before it hears that the focus
        // is gone.
        leave_field(hwnd, *s);
        notify_parent(hwnd, EN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN: {
        // The field under the point: the control's width is shared by four.
        RECT rc{};
        GetClientRect(hwnd, &rc);
        // At least 4, so a window without width does not divide by zero. At width 200, x = 120
        // gives 480 / 200, field 2.
        const int width = std::max<LONG>(rc.right, 4);
        const int at = std::clamp(GET_X_LPARAM(lParam) * 4 / width, 0, 3);
        if (GetFocus() != hwnd) {
            // Set before SetFocus, because WM_SETFOCUS arrives during that call and reads it.
            s->pending = at;
            SetFocus(hwnd);
        } else {
            move_to(hwnd, *s, at);
        }
        return 0;
    }
    case WM_CHAR:
        if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_DISABLED))
            type_char(hwnd, *s, static_cast<char16_t>(wParam));
        return 0;
    case WM_KEYDOWN:
        if (wParam == static_cast<WPARAM>(VK_LEFT) || wParam == static_cast<WPARAM>(VK_RIGHT))
            move_to(hwnd, *s, s->current + (wParam == static_cast<WPARAM>(VK_LEFT) ? -1 : 1));
        return 0;
    case IPM_CLEARADDRESS:
        for (field& f : s->fields)
            f.value = -1;
        enter_field(*s, s->current);
        changed(hwnd, *s, false);
        return 0;
    case IPM_SETADDRESS: {
        const auto v = static_cast<DWORD>(lParam);
        // The first field is the highest byte: 0xC0A80001 is 192.168.0.1.
        const int parts[] = {FIRST_IPADDRESS(v), SECOND_IPADDRESS(v), THIRD_IPADDRESS(v), FOURTH_IPADDRESS(v)};
        for (size_t i = 0; i < 4; ++i)
            s->fields[i].value = clamp_value(s->fields[i], parts[i]);
        enter_field(*s, s->current);
        changed(hwnd, *s, false);
        return TRUE;
    }
    case IPM_GETADDRESS: {
        DWORD v = 0;
        LRESULT filled = 0;
        for (const field& f : s->fields) {
            // A blank field counts as 0 in the address; the returned number of filled fields tells
            // the two apart.
            v = (v << 8) | static_cast<DWORD>(f.value < 0 ? 0 : f.value);
            filled += f.value >= 0 ? 1 : 0;
        }
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = v;
        return filled;
    }
    case IPM_SETRANGE: {
        if (wParam > 3)
            return FALSE;
        // The low byte is the lower bound and the next byte the upper: 0xC864 means 100 to 200.
        const BYTE low = static_cast<BYTE>(lParam & 0xFF);
        const BYTE high = static_cast<BYTE>((lParam >> 8) & 0xFF);
        if (low > high)
            return FALSE;
        field& f = s->fields[wParam];
        f.low = low;
        f.high = high;
        f.value = clamp_value(f, f.value);
        changed(hwnd, *s, false);
        return TRUE;
    }
    case IPM_SETFOCUS:
        if (GetFocus() != hwnd) {
            s->pending = std::clamp(static_cast<int>(wParam), 0, 3);
            SetFocus(hwnd);
        } else {
            move_to(hwnd, *s, std::clamp(static_cast<int>(wParam), 0, 3));
        }
        return 0;
    case IPM_ISBLANK:
        return std::all_of(s->fields.begin(), s->fields.end(), [](const field& f) { return f.value < 0; }) ? TRUE : FALSE;
    case WM_PAINT:
        paint_control(hwnd, (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_DISABLED) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                      to_utf16(address_text(*s)));
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace platform::detail
