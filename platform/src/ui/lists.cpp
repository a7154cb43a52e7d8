// The "ListBox" and "ComboBox" classes over one list of entries.
#include "ui_internal.h"

#include <algorithm>
#include <cstring>

namespace platform::detail {

namespace {

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

// `selected` matters only to list boxes with multiple selection; single-selection lists and combo
// boxes keep one index in their state instead. `data` is the caller's value and is never
// interpreted here.
struct entry {
    std::u16string text;
    LPARAM data = 0;
    bool selected = false;
};

// The entries of a list box or combo box, in display order.
struct entry_list {
    std::vector<entry> items;

    // The sign is tested before the cast, because -1 would otherwise become a huge unsigned
    // number. Message handlers use this to reject indexes that come from callers.
    bool valid(intptr_t i) const { return i >= 0 && static_cast<size_t>(i) < items.size(); }

    // Sorted lists keep the order of the platform's comparison: without regard to case first.
    LRESULT add(std::u16string text, bool sorted)
    {
        size_t at = items.size();
        if (sorted) {
            // The binary search relies on the entries already being in this order; insert places
            // by position and does not sort. Case decides only between texts that are otherwise
            // equal: adding "banana" to "apple", "Banana", "cherry" passes "Banana", as 'b' sorts
            // after 'B', and gives position 2.
            auto it = std::upper_bound(items.begin(), items.end(), text, [](const std::u16string& t, const entry& e) {
                const int c = platform::compare_ignore_case(t, e.text);
                return c != 0 ? c < 0 : t < e.text;
            });
            at = static_cast<size_t>(it - items.begin());
        }
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), entry{std::move(text)});
        return static_cast<LRESULT>(at);
    }

    LRESULT insert(intptr_t index, std::u16string text)
    {
        // -1 appends. An index equal to the size is also accepted, so with three entries 0 to 3
        // are valid positions, one more than valid() allows.
        if (index == -1)
            index = static_cast<intptr_t>(items.size());
        if (index < 0 || static_cast<size_t>(index) > items.size())
            return LB_ERR;
        items.insert(items.begin() + index, entry{std::move(text)});
        return index;
    }

    // The first entry after `start` (-1: from the top) whose text begins with (or equals) `text`,
    // without regard to case, wrapping around; LB_ERR when none.
    LRESULT find(intptr_t start, std::u16string_view text, bool exact) const
    {
        const size_t n = items.size();
        if (n == 0)
            return LB_ERR;
        // The search begins after `start` and visits each entry once, ending with `start` itself.
        // With four entries and start 2 the order is 3, 0, 1, 2. A start outside the list, such as
        // -1, begins at 0.
        const size_t first = valid(start) ? static_cast<size_t>(start) + 1 : 0;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (first + k) % n;
            const std::u16string_view t = items[i].text;
            const bool hit = exact ? platform::equals_ignore_case(t, text)
                                   : t.size() >= text.size() && platform::equals_ignore_case(t.substr(0, text.size()), text);
            if (hit)
                return static_cast<LRESULT>(i);
        }
        return LB_ERR;
    }

    // Copies entry i's text as UTF-8 into buf (which must hold it, as on the platform).
    LRESULT copy_text(intptr_t i, LPARAM buf) const
    {
        if (!valid(i))
            return LB_ERR;
        // The result counts UTF-8 bytes without the terminator, so the buffer needs one byte more
        // than that. A null buffer gets nothing written but still yields the length.
        const std::string narrow = platform::to_utf8(items[static_cast<size_t>(i)].text);
        if (buf) {
            std::memcpy(reinterpret_cast<char*>(buf), narrow.data(), narrow.size());
            reinterpret_cast<char*>(buf)[narrow.size()] = 0;
        }
        return static_cast<LRESULT>(narrow.size());
    }

    // Counts UTF-8 bytes, not UTF-16 units, to agree with what copy_text writes: a text of one "é"
    // has length 2.
    LRESULT text_length(intptr_t i) const
    {
        return valid(i) ? static_cast<LRESULT>(platform::to_utf8(items[static_cast<size_t>(i)].text).size()) : LB_ERR;
    }
};

// A null pointer becomes an empty text instead of being read.
std::u16string text_of(LPARAM lParam) { return lParam ? platform::to_utf16(reinterpret_cast<LPCSTR>(lParam)) : std::u16string(); }

// ---- ListBox ------------------------------------------------------------------------------------

struct listbox_state {
    // `current` stays at -1 in lists with multiple selection, which use the entries' own flags.
    // `caret` is the entry the keyboard acts from, and it exists in both modes.
    HFONT font = nullptr;
    entry_list list;
    intptr_t current = -1;  // the selection of a single-selection list
    intptr_t caret = 0;
};

// Both styles share the per-entry flags and differ only in how a choice or a key changes them.
bool multiple(DWORD style) { return (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

void listbox_notify(HWND hwnd, WORD code)
{
    if (style_of(hwnd) & LBS_NOTIFY)
        notify_parent(hwnd, code);
}

// Keeps the stored indexes on the same entries after an erase. Deleting entry 1 while 3 is current
// leaves 2 current; deleting the current entry leaves no selection, and no notification is sent.
void fix_after_delete(listbox_state& s, intptr_t removed)
{
    if (s.current == removed)
        s.current = -1;
    else if (s.current > removed)
        --s.current;
    if (s.caret > removed)
        --s.caret;
}

}  // namespace

LRESULT CALLBACK listbox_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The state must be attached before it is looked up. Messages that arrive when there is no
    // state go to default handling.
    if (msg == WM_NCCREATE)
        attach_state<listbox_state>(hwnd);
    listbox_state* s = control_state<listbox_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    const DWORD style = style_of(hwnd);
    auto& items = s->list.items;
    // Read as signed so that a -1 passed in wParam is recognised by the index checks below.
    const auto index = static_cast<intptr_t>(wParam);
    switch (msg) {
    case WM_NCDESTROY:
        return destroy_control<listbox_state>(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case LB_ADDSTRING: {
        const LRESULT at = s->list.add(text_of(lParam), (style & LBS_SORT) != 0);
        // An entry placed at or before the current one pushes it down: with 2 current, adding at 1
        // makes it 3. A current of -1 is below any position returned by add, so it stays.
        if (s->current >= at)
            ++s->current;
        InvalidateRect(hwnd, nullptr, TRUE);
        return at;
    }
    case LB_INSERTSTRING: {
        const LRESULT at = s->list.insert(index, text_of(lParam));
        // A failed insert returns -1, which would satisfy the second comparison when nothing is
        // selected and wrongly turn -1 into 0; hence the first test.
        if (at >= 0 && s->current >= at)
            ++s->current;
        InvalidateRect(hwnd, nullptr, TRUE);
        return at;
    }
    case LB_DELETESTRING:
        if (!s->list.valid(index))
            return LB_ERR;
        items.erase(items.begin() + index);
        fix_after_delete(*s, index);
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(items.size());
    case LB_RESETCONTENT:
        items.clear();
        s->current = -1;
        s->caret = 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case LB_GETCOUNT:
        return static_cast<LRESULT>(items.size());
    case LB_GETTEXT:
        return s->list.copy_text(index, lParam);
    case LB_GETTEXTLEN:
        return s->list.text_length(index);
    case LB_SETITEMDATA:
        // An index of -1 sets the value on all entries, and succeeds on an empty list too.
        if (index == -1) {
            for (entry& e : items)
                e.data = lParam;
            return LB_OKAY;
        }
        if (!s->list.valid(index))
            return LB_ERR;
        items[static_cast<size_t>(index)].data = lParam;
        return LB_OKAY;
    case LB_GETITEMDATA:
        // An entry whose stored value is -1 gives the same result as an invalid index.
        return s->list.valid(index) ? items[static_cast<size_t>(index)].data : LB_ERR;
    case LB_SETCURSEL:
        if (multiple(style))
            return LB_ERR;
        // An index outside the list clears the selection, and the return value is then LB_ERR even
        // when -1 was passed on purpose. The parent is not notified of a selection set by message.
        s->current = s->list.valid(index) ? index : -1;
        if (s->current >= 0)
            s->caret = s->current;
        InvalidateRect(hwnd, nullptr, TRUE);
        return s->current >= 0 ? s->current : LB_ERR;
    case LB_GETCURSEL:
        // With multiple selection there is no single current entry, so the caret is reported
        // whether or not that entry is selected.
        if (multiple(style))
            return items.empty() ? LB_ERR : s->caret;
        return s->current >= 0 ? s->current : LB_ERR;
    case LB_SETSEL: {
        if (!multiple(style))
            return LB_ERR;
        // The roles are swapped compared with the other messages: lParam holds the index and
        // wParam the new state. Index -1 applies the state to all entries and leaves the caret
        // where it is.
        const auto which = static_cast<intptr_t>(lParam);
        if (which == -1) {
            for (entry& e : items)
                e.selected = wParam != 0;
        } else if (s->list.valid(which)) {
            items[static_cast<size_t>(which)].selected = wParam != 0;
            s->caret = which;
        } else {
            return LB_ERR;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return LB_OKAY;
    }
    case LB_GETSEL:
        if (!s->list.valid(index))
            return LB_ERR;
        return multiple(style) ? (items[static_cast<size_t>(index)].selected ? 1 : 0) : (s->current == index ? 1 : 0);
    case LB_GETSELCOUNT:
        if (!multiple(style))
            return LB_ERR;
        return static_cast<LRESULT>(std::count_if(items.begin(), items.end(), [](const entry& e) { return e.selected; }));
    case LB_GETSELITEMS: {
        if (!multiple(style))
            return LB_ERR;
        auto* out = reinterpret_cast<int*>(lParam);
        LRESULT n = 0;
        // wParam is the room in the caller's array and ends the loop. With entries 0, 2 and 5
        // selected and room for two, 0 and 2 are written and 2 is returned.
        for (size_t i = 0; i < items.size() && static_cast<WPARAM>(n) < wParam; ++i)
            if (items[i].selected) {
                if (out)
                    out[n] = static_cast<int>(i);
                ++n;
            }
        return n;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
        return s->list.find(index, text_of(lParam), msg == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
        if (multiple(style))
            return LB_ERR;
        // Matches on the beginning of the text, starting after `index`. When nothing matches, the
        // selection and caret stay as they were.
        const LRESULT found = s->list.find(index, text_of(lParam), false);
        if (found >= 0) {
            s->current = s->caret = found;
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return found;
    }
    case LB_GETCARETINDEX:
        return s->caret;
    case LB_SETCARETINDEX:
        if (!s->list.valid(index))
            return LB_ERR;
        s->caret = index;
        return LB_OKAY;
    // The list has no scroll position, so the top is reported as 0, and LB_SETTOPINDEX only checks
    // its index.
    case LB_GETTOPINDEX:
        return 0;
    case LB_SETTOPINDEX:
        return s->list.valid(index) ? LB_OKAY : LB_ERR;
    case LB_GETITEMHEIGHT:
        return font_metrics(s->font).tmHeight;
    // Picks an entry as a user would, so unlike LB_SETCURSEL it takes the focus and notifies the
    // parent.
    case WM_UI_CHOOSE: {
        if (!s->list.valid(index) || (style & LBS_NOSEL))
            return FALSE;
        SetFocus(hwnd);
        bool change = true;
        if (style & LBS_MULTIPLESEL) {
            items[static_cast<size_t>(index)].selected = !items[static_cast<size_t>(index)].selected;
        } else if (style & LBS_EXTENDEDSEL) {
            // In an extended list a nonzero lParam toggles this entry and keeps the others; zero
            // makes it the only selected one.
            if (lParam) {
                items[static_cast<size_t>(index)].selected = !items[static_cast<size_t>(index)].selected;
            } else {
                for (size_t i = 0; i < items.size(); ++i)
                    items[i].selected = static_cast<intptr_t>(i) == index;
            }
        } else {
            // Choosing the entry that is already current still succeeds but sends no
            // LBN_SELCHANGE. The two multiple modes leave `change` true and report each choice.
            change = s->current != index;
            s->current = index;
        }
        s->caret = index;
        InvalidateRect(hwnd, nullptr, TRUE);
        if (change)
            listbox_notify(hwnd, LBN_SELCHANGE);
        return TRUE;
    }
    case WM_KEYDOWN: {
        // Leaving early keeps `last` from becoming -1 in the clamping below.
        if (items.empty())
            return 0;
        const auto last = static_cast<intptr_t>(items.size()) - 1;
        intptr_t target = s->caret;
        switch (static_cast<int>(wParam)) {
        case VK_DOWN:
            // Movement stops at the ends instead of wrapping: with three entries and the caret on
            // 2, Down stays on 2 and, as the selection does not change, nothing is reported.
            target = std::min(s->caret + 1, last);
            break;
        case VK_UP:
            target = std::max<intptr_t>(s->caret - 1, 0);
            break;
        case VK_HOME:
            target = 0;
            break;
        case VK_END:
            target = last;
            break;
        case VK_SPACE:
            // Space toggles the caret's entry in LBS_MULTIPLESEL lists only. It returns directly
            // because the caret does not move.
            if (style & LBS_MULTIPLESEL) {
                items[static_cast<size_t>(s->caret)].selected = !items[static_cast<size_t>(s->caret)].selected;
                InvalidateRect(hwnd, nullptr, TRUE);
                listbox_notify(hwnd, LBN_SELCHANGE);
            }
            return 0;
        default:
            return 0;
        }
        s->caret = target;
        // With multiple selection the keys move only the caret. Otherwise the selection follows
        // it, and it is stored before the notification so that a parent asking for it gets the new
        // entry.
        if (!multiple(style) && s->current != target) {
            s->current = target;
            InvalidateRect(hwnd, nullptr, TRUE);
            listbox_notify(hwnd, LBN_SELCHANGE);
        }
        return 0;
    }
    // Typed characters are consumed without effect; there is no search by first letter.
    case WM_CHAR:
        return 0;
    case WM_GETDLGCODE:
        // Tells a dialog to leave arrow keys and characters to this control instead of using them
        // for navigation.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
        notify_parent(hwnd, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        notify_parent(hwnd, LBN_KILLFOCUS);
        return 0;
    case WM_PAINT: {
        std::u16string shown;
        // Only the current entry's text is handed over for painting, not a column of rows.
        if (s->list.valid(s->current))
            shown = items[static_cast<size_t>(s->current)].text;
        paint_control(hwnd, WM_CTLCOLORLISTBOX, shown);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// ---- ComboBox ---------------------------------------------------------------------------------------

namespace {

// `edit` stays null for CBS_DROPDOWNLIST, and the handlers use that to tell the two kinds apart.
// `dropped` is a remembered flag only; no list window belongs to it.
struct combobox_state {
    HFONT font = nullptr;
    entry_list list;
    intptr_t current = -1;
    HWND edit = nullptr;
    bool dropped = false;
    bool setting_text = false;  // the combo box itself writes its edit field
};

// The low two bits hold a number from 1 to 3, not separate flags, so the result must be compared
// as a whole: CBS_DROPDOWNLIST is 3 and contains the bits of both other types.
DWORD combo_type(DWORD style) { return style & 0x3; }

// Shows `text` in the edit field without reporting it as the user's change.
void set_edit_text(combobox_state& s, const std::u16string& text)
{
    if (!s.edit)
        return;
    const std::string narrow = platform::to_utf8(text);
    // SendMessageA returns only after the edit field has handled the text. An EN_CHANGE it raises
    // meanwhile reaches WM_COMMAND while the flag is set and is ignored there.
    s.setting_text = true;
    SendMessageA(s.edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(narrow.c_str()));
    s.setting_text = false;
}

// Makes an entry current and brings the edit field and the window's own text in line with it; an
// invalid index clears all three. It sends no notification, so callers acting for the user send
// CBN_SELCHANGE themselves.
void select(HWND hwnd, combobox_state& s, intptr_t index)
{
    s.current = s.list.valid(index) ? index : -1;
    const std::u16string text = s.current >= 0 ? s.list.items[static_cast<size_t>(s.current)].text : std::u16string();
    set_edit_text(s, text);
    const std::string narrow = platform::to_utf8(text);
    // Default handling is called directly because sending WM_SETTEXT to the combo box would run
    // its own handler, which for a drop-down list finds the entry and calls select again without
    // end.
    DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(narrow.c_str()));
    InvalidateRect(hwnd, nullptr, TRUE);
}

}  // namespace

LRESULT CALLBACK combobox_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        attach_state<combobox_state>(hwnd);
    combobox_state* s = control_state<combobox_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    const DWORD style = style_of(hwnd);
    auto& items = s->list.items;
    const auto index = static_cast<intptr_t>(wParam);
    switch (msg) {
    case WM_CREATE: {
        if (combo_type(style) != CBS_DROPDOWNLIST) {
            RECT rc{};
            GetClientRect(hwnd, &rc);
            const DWORD edit_style = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL |
                                     ((style & CBS_UPPERCASE) ? ES_UPPERCASE : 0) | ((style & CBS_LOWERCASE) ? ES_LOWERCASE : 0);
            // The field leaves 17 pixels free at the right and is at most 21 high. A client area
            // 120 wide gives a field of 103, and one 10 wide gives 0 instead of a negative width.
            s->edit = CreateWindowExA(0, WC_EDITA, "", edit_style, 0, 0, std::max<LONG>(rc.right - 17, 0),
                                      std::min<LONG>(rc.bottom, 21), hwnd,
                                      reinterpret_cast<HMENU>(static_cast<intptr_t>(COMBO_EDIT_ID)), nullptr, nullptr);
            // Returning -1 from WM_CREATE makes the creation of the combo box itself fail.
            if (!s->edit)
                return -1;
        }
        return 0;
    }
    case WM_NCDESTROY:
        return destroy_control<combobox_state>(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        // The edit field is a separate window with its own font and enabled state, so both
        // WM_SETFONT and WM_ENABLE are passed on to it.
        if (s->edit)
            SendMessageW(s->edit, WM_SETFONT, wParam, lParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_ENABLE:
        if (s->edit)
            EnableWindow(s->edit, wParam ? TRUE : FALSE);
        return 0;
    case CB_ADDSTRING: {
        const LRESULT at = s->list.add(text_of(lParam), (style & CBS_SORT) != 0);
        // Keeps the same entry current when the new one lands at or before it. The text on show
        // does not change, so no repaint is requested.
        if (s->current >= at)
            ++s->current;
        return at;
    }
    case CB_INSERTSTRING: {
        const LRESULT at = s->list.insert(index, text_of(lParam));
        // As in the list box, a result of -1 must be excluded first, or it would shift an empty
        // selection to 0.
        if (at >= 0 && s->current >= at)
            ++s->current;
        return at;
    }
    case CB_DELETESTRING:
        if (!s->list.valid(index))
            return CB_ERR;
        items.erase(items.begin() + index);
        if (s->current == index)
            s->current = -1;
        else if (s->current > index)
            --s->current;
        return static_cast<LRESULT>(items.size());
    case CB_RESETCONTENT:
        items.clear();
        // Called after the entries are gone, so the edit field and window text are emptied as
        // well.
        select(hwnd, *s, -1);
        return CB_OKAY;
    case CB_GETCOUNT:
        return static_cast<LRESULT>(items.size());
    case CB_GETLBTEXT:
        return s->list.copy_text(index, lParam);
    case CB_GETLBTEXTLEN:
        return s->list.text_length(index);
    case CB_SETITEMDATA:
        // Unlike the list box, -1 is not a request for all entries here and is refused.
        if (!s->list.valid(index))
            return CB_ERR;
        items[static_cast<size_t>(index)].data = lParam;
        return CB_OKAY;
    case CB_GETITEMDATA:
        return s->list.valid(index) ? items[static_cast<size_t>(index)].data : CB_ERR;
    case CB_SETCURSEL:
        select(hwnd, *s, index);
        return s->current >= 0 ? s->current : CB_ERR;
    case CB_GETCURSEL:
        return s->current >= 0 ? s->current : CB_ERR;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
        return s->list.find(index, text_of(lParam), msg == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
        // The search matches the beginning of the text; on failure the current entry and the edit
        // text stay untouched.
        const LRESULT found = s->list.find(index, text_of(lParam), false);
        if (found >= 0)
            select(hwnd, *s, found);
        return found;
    }
    case CB_SHOWDROPDOWN:
        // Only records the state for CB_GETDROPPEDSTATE. Nothing opens, and no CBN_DROPDOWN or
        // CBN_CLOSEUP is sent.
        s->dropped = wParam != 0;
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return s->dropped ? TRUE : FALSE;
    case CB_LIMITTEXT:
        if (!s->edit)
            return CB_ERR;
        SendMessageW(s->edit, EM_LIMITTEXT, wParam, 0);
        return TRUE;
    case CB_GETEDITSEL:
        return s->edit ? SendMessageW(s->edit, EM_GETSEL, wParam, lParam) : CB_ERR;
    case CB_SETEDITSEL:
        if (!s->edit)
            return CB_ERR;
        // The start is in the low word and the end in the high word, both taken as signed, so
        // 0xFFFF becomes -1 and keeps its special meaning for EM_SETSEL.
        SendMessageW(s->edit, EM_SETSEL, static_cast<WPARAM>(GET_X_LPARAM(lParam)), GET_Y_LPARAM(lParam));
        return TRUE;
    case WM_SETTEXT:
        // With an edit field any text is accepted and the current entry stays as it is, even if
        // the text matches another one. The window's own text is then set to the same value.
        if (s->edit) {
            set_edit_text(*s, text_of(lParam));
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        } else {
            // Without an edit field the text must equal an entry apart from case. That entry
            // becomes current; otherwise nothing changes and CB_ERR is returned.
            const LRESULT found = s->list.find(-1, text_of(lParam), true);
            if (found < 0)
                return CB_ERR;
            select(hwnd, *s, found);
            return TRUE;
        }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        // The edit field holds the text the user sees, so it answers for the combo box.
        if (s->edit)
            return SendMessageA(s->edit, msg, wParam, lParam);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_COMMAND:
        // Commands from any other window, or sent before the edit handle is stored, are ignored.
        if (s->edit && reinterpret_cast<HWND>(lParam) == s->edit) {
            switch (HIWORD(wParam)) {
            case EN_CHANGE:
                // Reached only for changes the combo box did not make itself. The typed text is
                // copied to the window first, then the parent gets the update and change notices
                // in that order. Typing does not alter the current entry.
                if (!s->setting_text) {
                    const std::string narrow = platform::to_utf8(window_text(s->edit));
                    DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(narrow.c_str()));
                    notify_parent(hwnd, CBN_EDITUPDATE);
                    notify_parent(hwnd, CBN_EDITCHANGE);
                }
                break;
            case EN_SETFOCUS:
                // The parent knows only the combo box, so the edit field's focus codes are
                // reported as the combo box's own.
                notify_parent(hwnd, CBN_SETFOCUS);
                break;
            case EN_KILLFOCUS:
                notify_parent(hwnd, CBN_KILLFOCUS);
                break;
            default:
                break;
            }
        }
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX: {
        // The edit field's colours are the combo box's parent's to choose.
        HWND parent = GetParent(hwnd);
        LRESULT r = parent ? SendMessageW(parent, msg, wParam, lParam) : 0;
        // A result of 0, or having no parent, means no brush was chosen, and the default colours
        // apply.
        return r ? r : default_ctl_color(msg, reinterpret_cast<HDC>(wParam));
    }
    // Plays through a user's choice from the list: the parent gets CBN_DROPDOWN, CBN_SELCHANGE if
    // the entry differs, CBN_CLOSEUP and CBN_SELENDOK, in that order. The `dropped` flag is not
    // touched.
    case WM_UI_CHOOSE: {
        if (!s->list.valid(index))
            return FALSE;
        SetFocus(hwnd);
        notify_parent(hwnd, CBN_DROPDOWN);
        const bool change = s->current != index;
        // Runs even when the entry is already current, which replaces anything typed in the edit
        // field with the entry's text. It precedes CBN_SELCHANGE so that the parent reads the new
        // selection.
        select(hwnd, *s, index);
        if (change)
            notify_parent(hwnd, CBN_SELCHANGE);
        notify_parent(hwnd, CBN_CLOSEUP);
        notify_parent(hwnd, CBN_SELENDOK);
        return TRUE;
    }
    case WM_KEYDOWN: {
        if (items.empty())
            return 0;
        const auto last = static_cast<intptr_t>(items.size()) - 1;
        intptr_t target = s->current;
        switch (static_cast<int>(wParam)) {
        case VK_DOWN:
            // With nothing selected, Down and Up both go to the first entry. Otherwise they move
            // by one and stop at the ends, so Up on entry 0 changes nothing and sends no
            // notification.
            target = s->current < 0 ? 0 : std::min(s->current + 1, last);
            break;
        case VK_UP:
            target = s->current < 0 ? 0 : std::max<intptr_t>(s->current - 1, 0);
            break;
        case VK_HOME:
            target = 0;
            break;
        case VK_END:
            target = last;
            break;
        default:
            return 0;
        }
        if (target != s->current) {
            select(hwnd, *s, target);
            notify_parent(hwnd, CBN_SELCHANGE);
        }
        return 0;
    }
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
        // The focus is handed on and the whole text selected. CBN_SETFOCUS is not sent here,
        // because the edit field's EN_SETFOCUS already leads to it and the parent would be told
        // twice.
        if (s->edit) {
            SetFocus(s->edit);
            SendMessageW(s->edit, EM_SETSEL, 0, -1);
        } else {
            InvalidateRect(hwnd, nullptr, TRUE);
            notify_parent(hwnd, CBN_SETFOCUS);
        }
        return 0;
    case WM_KILLFOCUS:
        // With an edit field, this is only the focus moving on to it or away; CBN_KILLFOCUS comes
        // from EN_KILLFOCUS instead.
        if (!s->edit) {
            InvalidateRect(hwnd, nullptr, TRUE);
            notify_parent(hwnd, CBN_KILLFOCUS);
        }
        return 0;
    case WM_PAINT: {
        std::u16string shown;
        if (s->list.valid(s->current))
            shown = items[static_cast<size_t>(s->current)].text;
        // The edit field paints itself, but the update region still has to be cleared with
        // BeginPaint and EndPaint, or WM_PAINT would keep coming.
        if (s->edit) {
            PAINTSTRUCT ps{};
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        paint_control(hwnd, WM_CTLCOLOREDIT, shown);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace platform::detail
