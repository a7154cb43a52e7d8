// The "Edit" class: single-line (and plain multi-line) text entry with selection, limit, digits
// only, read-only, and the notifications of the platform.
#include "ui_internal.h"

#include <algorithm>

namespace platform::detail {

namespace {

constexpr size_t default_limit = 30000;
// EM_LIMITTEXT falls back to this value both for 0 and for anything larger.
constexpr size_t largest_limit = 0x7FFFFFFE;

// One per control, attached at WM_NCCREATE. Offsets count UTF-16 units and stay within
// 0..text.size(). sel_start may lie after sel_end, so code that needs an ordered range goes
// through selection().
struct edit_state {
    // Handed out through WM_GETFONT, which window_font in gdi.cpp sends when it makes a DC. Null
    // makes it use the stock system font.
    HFONT font = nullptr;
    std::u16string text;
    size_t sel_start = 0;
    size_t sel_end = 0;  // the caret
    size_t limit = default_limit;
    bool modified = false;
};

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

// A parent class name longer than 15 characters arrives cut, and the cut name still cannot match
// the 8 letters of ComboBox.
bool in_combo(HWND hwnd)
{
    HWND parent = GetParent(hwnd);
    char name[16]{};
    return parent && GetClassNameA(parent, name, sizeof name) &&
           platform::equals_ignore_case(std::string_view(name), std::string_view(WC_COMBOBOXA));
}

// Keeps the window core's copy of the text (GetWindowText, the window tree) equal to the edit's.
void sync_core(HWND hwnd, const edit_state& s)
{
    const std::string narrow = platform::to_utf8(s.text);
    // Goes straight to the default procedure, because sending WM_SETTEXT to the window would
    // re-enter edit_proc and call changed() again.
    DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(narrow.c_str()));
}

// The modified flag and the core's copy are updated before the parent is told, so an EN_CHANGE
// handler that reads the text or EM_GETMODIFY gets the new state. Such a handler may also send
// messages that alter s, so callers leave s alone after this returns.
void changed(HWND hwnd, edit_state& s, bool by_user)
{
    if (by_user)
        s.modified = true;
    sync_core(hwnd, s);
    InvalidateRect(hwnd, nullptr, TRUE);
    notify_parent(hwnd, EN_UPDATE);
    notify_parent(hwnd, EN_CHANGE);
}

// Orders the two ends: sel_start 5 with sel_end 2 gives {2, 5}.
std::pair<size_t, size_t> selection(const edit_state& s)
{
    return {std::min(s.sel_start, s.sel_end), std::max(s.sel_start, s.sel_end)};
}

// Replaces the selection with `insert`, cut to what the limit leaves; false when nothing changed.
bool replace_selection(edit_state& s, std::u16string insert)
{
    auto [a, b] = selection(s);
    const size_t kept = s.text.size() - (b - a);
    // With limit 10, 10 units of text and 3 selected, kept is 7 and an insert of 5 is cut to 3.
    // WM_SETTEXT can leave kept above the limit; the test then yields 0 instead of letting the
    // unsigned subtraction wrap.
    if (kept + insert.size() > s.limit)
        insert.resize(s.limit > kept ? s.limit - kept : 0);
    // An empty insert over a selection is a deletion and does count as a change.
    if (a == b && insert.empty())
        return false;
    s.text.replace(a, b - a, insert);
    s.sel_start = s.sel_end = a + insert.size();
    return true;
}

// Unlike replace_selection, which cuts an insert to fit, typing is refused whole when it exceeds
// the limit, so a CR LF pair is not split.
void type_char(HWND hwnd, edit_state& s, char16_t ch)
{
    const DWORD style = style_of(hwnd);
    if (style & ES_READONLY)
        return;
    if (ch == 8) {  // Backspace
        auto [a, b] = selection(s);
        if (a == b) {
            if (a == 0)
                return;
            // Selects the unit before the caret so that replace_selection removes it, the same way
            // VK_DELETE selects the unit after it. No limit check stands in the way, so overlong
            // text can still be shortened.
            s.sel_start = a - 1;
            s.sel_end = a;
        }
        replace_selection(s, u"");
        changed(hwnd, s, true);
        return;
    }
    std::u16string insert;
    if (ch == u'\r' || ch == u'\n') {
        if (!(style & ES_MULTILINE))
            return;
        // A line break takes two units of the limit: with 29999 of 30000 used and nothing
        // selected, Enter is refused.
        insert = u"\r\n";
    } else if (ch < 0x20) {
        return;  // other control characters type nothing
    } else {
        if ((style & ES_NUMBER) && (ch < u'0' || ch > u'9'))
            return;
        if (style & ES_UPPERCASE)
            ch = platform::to_upper(ch);
        else if (style & ES_LOWERCASE)
            ch = platform::to_lower(ch);
        insert.assign(1, ch);
    }
    auto [a, b] = selection(s);
    // The selected units count as free, since they are about to go: limit 5, 5 units of text and 2
    // selected leave 5 - 2 + 1 = 4, which fits.
    if (s.text.size() - (b - a) + insert.size() > s.limit) {
        notify_parent(hwnd, EN_MAXTEXT);
        return;
    }
    replace_selection(s, std::move(insert));
    changed(hwnd, s, true);
}

}  // namespace

LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Comes before the state lookup because this message creates the state. The initial text is
    // neither held to the limit nor announced to the parent. IS_INTRESOURCE filters out names that
    // are small integers rather than pointers.
    if (msg == WM_NCCREATE) {
        edit_state* s = attach_state<edit_state>(hwnd);
        if (auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam); cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
            s->text = platform::to_utf16(cs->lpszName);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    edit_state* s = control_state<edit_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    const DWORD style = style_of(hwnd);
    switch (msg) {
    case WM_NCDESTROY:
        return destroy_control<edit_state>(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        return set_control_font(hwnd, s->font, wParam, lParam);
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT:
        // Not bound by the limit, as on the platform; notifies as a user's change does.
        s->text = lParam ? platform::to_utf16(reinterpret_cast<LPCSTR>(lParam)) : std::u16string();
        // Set before changed(), so handlers see a collapsed selection and a cleared flag; passing
        // false keeps changed() from setting the flag again.
        s->sel_start = s->sel_end = 0;
        s->modified = false;
        changed(hwnd, *s, false);
        return TRUE;
    case WM_CHAR:
        type_char(hwnd, *s, static_cast<char16_t>(wParam));
        return 0;
    case WM_KEYDOWN: {
        const auto vk = static_cast<int>(wParam);
        if ((vk == VK_UP || vk == VK_DOWN) && !(style & ES_MULTILINE) && in_combo(hwnd))
            return SendMessageW(GetParent(hwnd), WM_KEYDOWN, wParam, lParam);  // the combo box steps its list
        auto [a, b] = selection(*s);
        switch (vk) {
        case VK_DELETE:
            if (style & ES_READONLY)
                return 0;
            if (a == b) {
                if (a >= s->text.size())
                    return 0;
                s->sel_start = a;
                s->sel_end = a + 1;
            }
            replace_selection(*s, u"");
            changed(hwnd, *s, true);
            return 0;
        case VK_LEFT:
            // With a selection, the arrows collapse it to the edge on their side without a further
            // step: 2..5 becomes 2 on Left and 5 on Right. Without one they move one unit and stop
            // at the ends of the text.
            s->sel_start = s->sel_end = a == b ? (a > 0 ? a - 1 : 0) : a;
            return 0;
        case VK_RIGHT:
            s->sel_start = s->sel_end = a == b ? std::min(b + 1, s->text.size()) : b;
            return 0;
        case VK_HOME:
            s->sel_start = s->sel_end = 0;
            return 0;
        case VK_END:
            s->sel_start = s->sel_end = s->text.size();
            return 0;
        default:
            return 0;
        }
    }
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        // The click position is not read; the caret goes to the end of the text.
        s->sel_start = s->sel_end = s->text.size();
        return 0;
    case WM_LBUTTONUP:
        return 0;
    case EM_GETSEL: {
        auto [a, b] = selection(*s);
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(a);
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(b);
        // Each half of the result holds 16 bits, so larger offsets are reported as 65535; the
        // pointers receive the 32-bit values.
        return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(std::min<size_t>(a, 0xFFFF)),
                                             static_cast<WORD>(std::min<size_t>(b, 0xFFFF))));
    }
    case EM_SETSEL: {
        const auto start = static_cast<intptr_t>(wParam);
        const auto end = static_cast<intptr_t>(lParam);
        const size_t n = s->text.size();
        if (start == -1) {
            s->sel_start = s->sel_end;  // no selection, the caret stays
            return 0;
        }
        // Negative values mean the end of the text, so (0, -1) selects everything, and (2, 100) on
        // 5 units gives 2..5. A start beyond the end is stored as given.
        s->sel_start = start < 0 ? n : std::min(static_cast<size_t>(start), n);
        s->sel_end = end < 0 ? n : std::min(static_cast<size_t>(end), n);
        return 0;
    }
    case EM_REPLACESEL: {
        const std::u16string insert = lParam ? platform::to_utf16(reinterpret_cast<LPCSTR>(lParam)) : std::u16string();
        // A program's replacement works on a read-only control, skips the digit and case filters,
        // and is cut to the limit without EN_MAXTEXT.
        if (replace_selection(*s, insert))
            changed(hwnd, *s, true);
        return 0;
    }
    case EM_LIMITTEXT:
        s->limit = wParam == 0 || wParam > largest_limit ? largest_limit : static_cast<size_t>(wParam);
        return 0;
    case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(s->limit);
    case EM_SETREADONLY:
        // Read-only lives in the window style, which type_char reads afresh. The repaint is needed
        // because the flag also selects which WM_CTLCOLOR message goes to the parent.
        SetWindowLongPtrW(hwnd, GWL_STYLE,
                          static_cast<LONG_PTR>(wParam ? (style | ES_READONLY) : (style & ~ES_READONLY)));
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case EM_GETMODIFY:
        return s->modified ? TRUE : FALSE;
    case EM_SETMODIFY:
        s->modified = wParam != 0;
        return 0;
    case EM_GETLINECOUNT:
        if (!(style & ES_MULTILINE))
            return 1;
        // Counts line feeds plus one, so empty text has 1 line and "a\r\nb" has 2.
        return static_cast<LRESULT>(std::count(s->text.begin(), s->text.end(), u'\n') + 1);
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        auto* m = reinterpret_cast<const MSG*>(lParam);
        // Claims Enter from the dialog's key handling, which would otherwise take it for the
        // default button. The message pointer may be null when the caller asks in general.
        if ((style & ES_MULTILINE) && (style & ES_WANTRETURN) && m &&
            (m->message == WM_KEYDOWN || m->message == WM_CHAR) &&
            (m->wParam == static_cast<WPARAM>(VK_RETURN) || m->wParam == u'\r'))
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_SETFOCUS:
        InvalidateRect(hwnd, nullptr, TRUE);
        notify_parent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        InvalidateRect(hwnd, nullptr, TRUE);
        notify_parent(hwnd, EN_KILLFOCUS);
        return 0;
    case WM_PAINT: {
        const bool passive = (style & ES_READONLY) || (style & WS_DISABLED);
        // Works on a copy, so masking puts one asterisk per UTF-16 unit into the drawing and the
        // paint record while the stored text stays as it is.
        std::u16string shown = s->text;
        if (style & ES_PASSWORD)
            shown.assign(shown.size(), u'*');
        paint_control(hwnd, passive ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, shown);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace platform::detail
