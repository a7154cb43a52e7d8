// The dialog manager: the system classes, dialogs from templates, DefDlgProc, the dialog keys and
// tab order, and the dialog item calls.
#include "ui_internal.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

namespace platform::detail {

namespace {

// The slot right after DWLP_USER, so that DWLP_USER stays free for the application. It holds the
// dialog_state pointer, and a window class that passes its messages to def_dlg_proc must reserve
// enough extra bytes to cover it.
constexpr int dialog_state_offset = DWLP_USER + static_cast<int>(sizeof(LONG_PTR));

// Allocated in WM_NCCREATE and freed in WM_NCDESTROY by def_dlg_proc, so it lives as long as the
// window does.
struct dialog_state {
    HFONT font = nullptr;
    // Set for a font made from the template. WM_NCDESTROY then deletes the font, and WM_SETFONT no
    // longer replaces it; a font handed in through WM_SETFONT remains the sender's to delete.
    bool owns_font = false;
    int default_id = 0;  // 0: none set with DM_SETDEFID
};

// The procedure of the dialog being created on this thread, until its WM_NCCREATE takes it.
thread_local DLGPROC t_pending_proc = nullptr;

// Null until WM_NCCREATE has stored the pointer and again after WM_NCDESTROY has cleared it, so
// callers test the result.
dialog_state* state_of(HWND hDlg)
{
    return reinterpret_cast<dialog_state*>(GetWindowLongPtrW(hDlg, dialog_state_offset));
}

// For these messages the value the dialog procedure returns is itself the result. For the others a
// nonzero return just means "handled", and def_dlg_proc takes the result from DWLP_MSGRESULT.
bool is_result_message(UINT msg)
{
    return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_COMPAREITEM || msg == WM_VKEYTOITEM ||
           msg == WM_CHARTOITEM || msg == WM_QUERYDRAGICON || msg == WM_INITDIALOG;
}

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }
DWORD ex_style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE)); }

// The controls of a dialog in tab order: its children in Z order, the children of a visible and
// enabled WS_EX_CONTROLPARENT child in its place.
void tab_order(HWND parent, std::vector<HWND>& out, int depth)
{
    // Bounds the recursion; anything nested deeper is left out of the tab order.
    if (depth > 64)
        return;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const DWORD style = style_of(c);
        // A container that is entered is not listed itself. A hidden or disabled one is listed as
        // a single entry in place of its children, which is_tab_stop then rejects, so nothing
        // inside it can be reached with Tab.
        if ((ex_style_of(c) & WS_EX_CONTROLPARENT) && (style & WS_VISIBLE) && !(style & WS_DISABLED))
            tab_order(c, out, depth + 1);
        else
            out.push_back(c);
    }
}

bool is_tab_stop(HWND h)
{
    const DWORD style = style_of(h);
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// The entry of `list` that is hCtl or holds it.
std::ptrdiff_t position_in(const std::vector<HWND>& list, HWND hCtl)
{
    // The focus may lie in a part of a composite control, such as the edit field of a combo box,
    // so the search climbs until it meets a listed window.
    for (HWND h = hCtl; h; h = GetParent(h)) {
        auto it = std::find(list.begin(), list.end(), h);
        if (it != list.end())
            return it - list.begin();
        // For a window without WS_CHILD, GetParent gives the owner, which is not part of this
        // dialog.
        if (!(style_of(h) & WS_CHILD))
            break;
    }
    return -1;
}

void set_dialog_focus(HWND ctl)
{
    if (!ctl)
        return;
    SetFocus(ctl);
    // A control that takes EM_SETSEL gets its whole text selected, so that typing replaces it.
    if (SendMessageW(ctl, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageW(ctl, EM_SETSEL, 0, -1);
}

// Asks the direct children for their present state instead of reading default_id, so it also finds
// a default button that was created with that style.
HWND find_default_button(HWND hDlg)
{
    for (HWND c = GetWindow(hDlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
            return c;
    return nullptr;
}

// The push button with the id at or below the dialog, or NULL.
HWND find_button(HWND hDlg, int id)
{
    // A direct child wins over a deeper one with the same id. The search below is for buttons in
    // nested dialogs.
    if (HWND direct = GetDlgItem(hDlg, id))
        return direct;
    return platform::find_item(hDlg, id);
}

}  // namespace

void register_system_classes()
{
    // create_dialog calls this for each dialog, and the flag makes the later calls do nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        struct system_class {
            const char* name;
            WNDPROC proc;
            int extra;
        };
        // The control classes reserve one pointer of extra bytes per window; the dialog class
        // needs the larger DLGWINDOWEXTRA for its DWLP_ slots.
        const system_class classes[] = {
            {WC_STATICA, static_proc, static_cast<int>(sizeof(void*))},
            {WC_BUTTONA, button_proc, static_cast<int>(sizeof(void*))},
            {WC_EDITA, edit_proc, static_cast<int>(sizeof(void*))},
            {WC_LISTBOXA, listbox_proc, static_cast<int>(sizeof(void*))},
            {WC_COMBOBOXA, combobox_proc, static_cast<int>(sizeof(void*))},
            {WC_DIALOGA, dialog_class_proc, DLGWINDOWEXTRA},
        };
        for (const system_class& c : classes) {
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            // CS_GLOBALCLASS lets any module create windows of these classes whatever instance it
            // passes, and CS_DBLCLKS is needed to receive double-click messages.
            wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
            wc.lpfnWndProc = c.proc;
            wc.cbWndExtra = c.extra;
            wc.lpszClassName = c.name;
            RegisterClassExA(&wc);
        }
    });
}

LRESULT CALLBACK dialog_class_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefDlgProcA(h, m, w, l); }

// The whole chain up to the first window that is not a child must be visible and enabled: an
// enabled button in a disabled dialog is refused. The owner of a popup has no say.
bool accepts_input(HWND hwnd)
{
    for (HWND h = hwnd; h; h = GetParent(h)) {
        const DWORD style = style_of(h);
        if (!(style & WS_VISIBLE) || (style & WS_DISABLED))
            return false;
        if (!(style & WS_CHILD))
            break;
    }
    // Reached at once for a null handle, which IsWindow turns into false.
    return IsWindow(hwnd) != FALSE;
}

std::u16string window_text(HWND hwnd)
{
    const int n = GetWindowTextLengthW(hwnd);
    // One more than the reported length, because GetWindowTextW also writes a terminator and
    // counts it in the buffer size.
    std::u16string text(static_cast<size_t>(std::max(n, 0)) + 1, u'\0');
    const int got = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    // Cuts off the terminator, and the spare room if fewer characters were copied than announced.
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

// Sent, not posted, so the parent has dealt with the notification when this returns. The style
// test keeps an owned top-level window from notifying its owner, which GetParent would return.
void notify_parent(HWND control, WORD code)
{
    HWND parent = GetParent(control);
    if (!parent || !(style_of(control) & WS_CHILD))
        return;
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

}  // namespace platform::detail

using namespace platform::detail;

// ---------------------------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------------------------
namespace {

// The edges are mapped, not the width and height, so controls that touch in dialog units still
// touch in pixels. With a base unit of 6, x = 1 and cx = 1 give the edges 2 and 3, a width of 1,
// while one unit mapped alone would round to 2.
RECT dialog_rect(short x, short y, short cx, short cy)
{
    RECT r{x, y, x + cx, y + cy};
    MapDialogRect(nullptr, &r);
    return r;
}

// Builds the window hidden, then its font, its controls and its first focus, and shows it last. On
// failure it returns null and leaves no half-built dialog behind.
HWND create_dialog(HINSTANCE hInstance, const platform::dialog_template* t, HWND hWndParent, DLGPROC proc, LPARAM param)
{
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    register_system_classes();
    const RECT r = dialog_rect(t->x, t->y, t->cx, t->cy);
    // Kept hidden until the controls exist and WM_INITDIALOG has run; the template's own style is
    // consulted again at the end.
    const DWORD style = t->style & ~WS_VISIBLE;
    // DS_CONTROL marks a dialog meant to sit inside another. WS_EX_CONTROLPARENT makes tab_order
    // of the outer dialog go into it.
    const DWORD ex_style = t->ex_style | ((t->style & DS_CONTROL) ? WS_EX_CONTROLPARENT : 0);
    // The template holds string views, which need not end in a zero, so they are copied before
    // c_str() is passed on. An empty class name selects the standard dialog class.
    const std::u16string class_name(t->class_name.empty() ? std::u16string_view(u"#32770") : t->class_name);
    const std::u16string caption(t->caption);
    // WM_NCCREATE arrives inside CreateWindowExW, before there is a handle to attach the procedure
    // to, so it is handed over through the thread variable.
    t_pending_proc = proc;
    HWND hDlg = CreateWindowExW(ex_style, class_name.c_str(), caption.c_str(), style, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, hWndParent, nullptr, hInstance, nullptr);
    // Clears it also when creation failed before WM_NCCREATE or the class did not pass that
    // message on; otherwise the next dialog could pick up this procedure.
    t_pending_proc = nullptr;
    if (!hDlg)
        return nullptr;

    // The dialog owns the font of its template and deletes it when it is destroyed.
    HFONT font = nullptr;
    if (!t->font_name.empty()) {
        // There is no state if the template names a class whose procedure does not pass
        // WM_NCCREATE to def_dlg_proc. The dialog then gets no template font, as nobody would
        // delete it.
        if (dialog_state* s = state_of(hDlg)) {
            LOGFONTW lf{};
            // Points to pixels at 96 dots per inch, negative to ask for the character height
            // instead of the cell height: 9 points give -12.
            lf.lfHeight = -MulDiv(t->point_size, 96, 72);
            lf.lfWeight = FW_NORMAL;
            lf.lfCharSet = DEFAULT_CHARSET;
            // Takes at most LF_FACESIZE - 1 characters, so the last one stays zero from the
            // initialisation and ends the name.
            std::copy_n(t->font_name.data(), std::min<size_t>(t->font_name.size(), LF_FACESIZE - 1), lf.lfFaceName);
            font = CreateFontIndirectW(&lf);
            s->font = font;
            s->owns_font = true;
            // The state already owns the font here, so the default handler leaves it alone; the
            // message is for the dialog procedure.
            SendMessageW(hDlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
    }

    for (const platform::dialog_item& item : t->items) {
        const RECT ir = dialog_rect(item.x, item.y, item.cx, item.cy);
        const std::u16string cls(item.class_name);
        const std::u16string text(item.text);
        // WS_CHILD is forced because the menu argument is read as a control id for child windows
        // only. WS_EX_NOPARENTNOTIFY spares the dialog a WM_PARENTNOTIFY for each control.
        HWND hItem = CreateWindowExW(item.ex_style | WS_EX_NOPARENTNOTIFY, cls.c_str(), text.c_str(), item.style | WS_CHILD,
                                     ir.left, ir.top, ir.right - ir.left, ir.bottom - ir.top, hDlg,
                                     reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), hInstance, nullptr);
        if (!hItem) {
            // Saved because DestroyWindow may change the last error. Destroying the dialog also
            // takes the controls made so far and, through WM_NCDESTROY, the state and font.
            const DWORD error = GetLastError();
            DestroyWindow(hDlg);
            SetLastError(error);
            return nullptr;
        }
        if (font)
            SendMessageW(hItem, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }

    // Null if no control is a tab stop. It is determined before WM_INITDIALOG because that message
    // carries it in wParam.
    HWND first = GetNextDlgTabItem(hDlg, nullptr, FALSE);
    // A procedure that has set the focus itself returns FALSE and keeps it. The window test covers
    // a null handle and a control destroyed during initialisation.
    if (SendMessageW(hDlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(first))
        set_dialog_focus(first);
    // The procedure may have destroyed the dialog while handling WM_INITDIALOG.
    if (!IsWindow(hDlg))
        return nullptr;
    if (t->style & WS_VISIBLE)
        ShowWindow(hDlg, SW_SHOWNORMAL);
    return hDlg;
}

// The dialog procedure sees a message first, and the switch below supplies the default when it
// returns 0. WM_NCCREATE and WM_NCDESTROY differ, because the window's state is set up and torn
// down there.
LRESULT def_dlg_proc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        // Stored before the lookup below, so the procedure already receives this WM_NCCREATE.
        // Clearing it at once keeps a dialog created from within that call from taking it too.
        if (t_pending_proc) {
            SetWindowLongPtrW(hDlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(t_pending_proc));
            t_pending_proc = nullptr;
        }
        SetWindowLongPtrW(hDlg, dialog_state_offset, reinterpret_cast<LONG_PTR>(new dialog_state));
    }
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hDlg, DWLP_DLGPROC));
    // WM_NCDESTROY is held back for its case below, so that its return value cannot skip the
    // clean-up.
    if (proc && msg != WM_NCDESTROY) {
        const INT_PTR r = proc(hDlg, msg, wParam, lParam);
        if (r) {
            if (is_result_message(msg))
                return r;
            // WM_NCCREATE goes on to the default handler even when handled. DWLP_MSGRESULT is
            // normally still 0 at this point, and a 0 from WM_NCCREATE would cancel the creation.
            if (msg != WM_NCCREATE)
                return GetWindowLongPtrW(hDlg, DWLP_MSGRESULT);
        }
    }
    // Read after the procedure has run, because it may have destroyed the dialog and with it the
    // state.
    dialog_state* s = state_of(hDlg);
    switch (msg) {
    case WM_NCDESTROY: {
        // Called before the state goes, so the procedure can still use the dialog font in its last
        // message.
        if (proc)
            proc(hDlg, msg, wParam, lParam);
        if (s) {
            if (s->owns_font && s->font)
                DeleteObject(s->font);
            delete s;
            // Messages that still arrive after this must find null, not the freed state.
            SetWindowLongPtrW(hDlg, dialog_state_offset, 0);
        }
        return DefWindowProcA(hDlg, msg, wParam, lParam);
    }
    case WM_INITDIALOG:
        // With a procedure, this point means it returned 0 and create_dialog must leave the focus
        // alone. Without one, TRUE asks for the default focus.
        return proc ? FALSE : TRUE;
    case WM_SETFONT:
        // The handle of an owned font must stay in the state until WM_NCDESTROY, or it could no
        // longer be deleted.
        if (s && !s->owns_font)
            s->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return s ? reinterpret_cast<LRESULT>(s->font) : 0;
    case WM_NEXTDLGCTL: {
        // If the low word of lParam is nonzero, wParam is the window to focus. Otherwise wParam is
        // a direction: 0 for the next tab stop, nonzero for the previous one.
        HWND target = LOWORD(static_cast<uintptr_t>(lParam)) ? reinterpret_cast<HWND>(wParam)
                                                              : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
        set_dialog_focus(target);
        return 0;
    }
    case WM_SETFOCUS:
        // The dialog does not keep the focus itself but passes it to its first tab stop.
        set_dialog_focus(GetNextDlgTabItem(hDlg, nullptr, FALSE));
        return 0;
    // An id set with DM_SETDEFID comes first, then the button that now shows the default style.
    // The id is in the low word and DC_HASDEFID in the high word; a plain 0 means there is none,
    // and is_dialog_message then takes IDOK.
    case DM_GETDEFID: {
        int id = s ? s->default_id : 0;
        if (!id)
            if (HWND def = find_default_button(hDlg))
                id = GetDlgCtrlID(def);
        return id ? static_cast<LRESULT>(MAKELONG(static_cast<WORD>(id), DC_HASDEFID)) : 0;
    }
    case DM_SETDEFID: {
        if (!s)
            return FALSE;
        // The old button loses its style before the new one gets it, so that two buttons are not
        // marked as default at once.
        if (HWND old = find_default_button(hDlg))
            SendMessageW(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        s->default_id = static_cast<int>(wParam);
        // The id is kept even if no such control exists yet. The code test keeps BS_DEFPUSHBUTTON
        // away from controls that are not push buttons, such as check boxes.
        if (HWND now = GetDlgItem(hDlg, s->default_id))
            if (SendMessageW(now, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON)
                SendMessageW(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        return TRUE;
    }
    // Closing counts as pressing Cancel: the procedure gets the command and decides whether the
    // dialog ends. A disabled Cancel button blocks closing, while a missing one does not, and
    // lParam is then null.
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(hDlg, IDCANCEL);
        if (!cancel || IsWindowEnabled(cancel))
            SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return default_ctl_color(msg, reinterpret_cast<HDC>(wParam));
    // Draws nothing itself, but the BeginPaint and EndPaint pair validates the update region;
    // without it WM_PAINT would come again and again.
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        BeginPaint(hDlg, &ps);
        EndPaint(hDlg, &ps);
        return 0;
    }
    default:
        return DefWindowProcA(hDlg, msg, wParam, lParam);
    }
}

}  // namespace

HWND CreateDialogIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA lpTemplate, HWND hWndParent, DLGPROC lpDialogFunc,
                                LPARAM dwInitParam)
{
    return create_dialog(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam);
}

HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent, DLGPROC lpDialogFunc,
                                LPARAM dwInitParam)
{
    return create_dialog(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam);
}

namespace {

// The resource data is a dialog_template object itself, not the packed Windows format. The result
// points into the resource, so callers do not free it.
const platform::dialog_template* find_dialog_template(HINSTANCE hInstance, LPCSTR name)
{
    HRSRC found = FindResourceA(hInstance, name, RT_DIALOG);
    if (!found)
        return nullptr;
    // Guards the cast below: data of another size cannot be a dialog_template.
    if (SizeofResource(hInstance, found) != sizeof(platform::dialog_template)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return static_cast<const platform::dialog_template*>(LockResource(LoadResource(hInstance, found)));
}

}  // namespace

HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam)
{
    const platform::dialog_template* t = find_dialog_template(hInstance, lpTemplateName);
    return t ? create_dialog(hInstance, t, hWndParent, lpDialogFunc, dwInitParam) : nullptr;
}

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam)
{
    // Wide names are accepted only as integer ids. Such an id is a number in pointer form, so it
    // can be cast to the narrow type below without any text conversion.
    if (!IS_INTRESOURCE(lpTemplateName)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return CreateDialogParamA(hInstance, reinterpret_cast<LPCSTR>(lpTemplateName), hWndParent, lpDialogFunc, dwInitParam);
}

LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) { return def_dlg_proc(hDlg, Msg, wParam, lParam); }
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) { return def_dlg_proc(hDlg, Msg, wParam, lParam); }

// ---------------------------------------------------------------------------------------------
// Dialog keys
// ---------------------------------------------------------------------------------------------
HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious)
{
    if (!IsWindow(hDlg)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::vector<HWND> list;
    tab_order(hDlg, list, 0);
    if (list.empty())
        return nullptr;
    const auto n = static_cast<std::ptrdiff_t>(list.size());
    std::ptrdiff_t at = hCtl ? position_in(list, hCtl) : -1;
    // With 4 entries, forward starts at 3 and steps to 0, and backward starts at 0 and steps to 3.
    if (at < 0)
        at = bPrevious ? 0 : n - 1;  // so that the first step lands on the first (or last) control
    // Runs up to n inclusive, so the starting control is tried last and is returned if it is the
    // sole tab stop.
    for (std::ptrdiff_t step = 1; step <= n; ++step) {
        // The remainder of a negative number is negative in C++, hence the added n: from 1 back by
        // 3 among 4 gives -2, which becomes 2.
        const std::ptrdiff_t i = ((at + (bPrevious ? -step : step)) % n + n) % n;
        if (is_tab_stop(list[static_cast<size_t>(i)]))
            return list[static_cast<size_t>(i)];
    }
    // No tab stop at all: the caller gets back what it passed, which may be null.
    return hCtl;
}

HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious)
{
    if (!IsWindow(hDlg) || !hCtl)
        return nullptr;
    // The group is sought among the direct siblings of hCtl; unlike tab_order, this does not enter
    // containers.
    HWND parent = GetParent(hCtl);
    std::vector<HWND> siblings;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        siblings.push_back(c);
    auto it = std::find(siblings.begin(), siblings.end(), hCtl);
    if (it == siblings.end())
        return hCtl;
    // A group runs from the nearest WS_GROUP control at or before hCtl up to the next one. With
    // WS_GROUP on entries 0 and 3 of five, a start at entry 2 gives the group 0 to 2, and the next
    // item wraps to 0.
    auto first = it;
    while (first != siblings.begin() && !(style_of(*first) & WS_GROUP))
        --first;
    // Starts one past hCtl, so its own WS_GROUP does not end the group it opens.
    auto last = it + 1;
    while (last != siblings.end() && !(style_of(*last) & WS_GROUP))
        ++last;
    std::vector<HWND> group(first, last);
    const auto n = static_cast<std::ptrdiff_t>(group.size());
    const std::ptrdiff_t at = std::find(group.begin(), group.end(), hCtl) - group.begin();
    // Leaves out hCtl itself, which is returned below if no other member is visible and enabled.
    // WS_TABSTOP does not matter here.
    for (std::ptrdiff_t step = 1; step < n; ++step) {
        const std::ptrdiff_t i = ((at + (bPrevious ? -step : step)) % n + n) % n;
        const DWORD style = style_of(group[static_cast<size_t>(i)]);
        if ((style & WS_VISIBLE) && !(style & WS_DISABLED))
            return group[static_cast<size_t>(i)];
    }
    return hCtl;
}

namespace {

// TRUE means the message is finished, either used as a dialog key or dispatched here, so the
// caller must not dispatch it again. FALSE is returned for messages that do not belong to the
// dialog.
BOOL is_dialog_message(HWND hDlg, LPMSG msg)
{
    if (!hDlg || !msg || !msg->hwnd || (msg->hwnd != hDlg && !IsChild(hDlg, msg->hwnd)))
        return FALSE;
    // The control that has the message decides which keys it wants. It gets the message itself, so
    // it can answer differently for each key.
    const auto code = [&] {
        return SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    };
    if (msg->message == WM_KEYDOWN) {
        const LRESULT dlgcode = code();
        const int vk = static_cast<int>(msg->wParam);
        if (!(dlgcode & DLGC_WANTALLKEYS)) {
            switch (vk) {
            case VK_TAB:
                // Leaves the switch, so the key goes to the control by the normal dispatch at the
                // end.
                if (dlgcode & DLGC_WANTTAB)
                    break;
                // GetKeyState is negative while the key is down, so Shift+Tab sends 1, for the
                // previous control.
                SendMessageW(hDlg, WM_NEXTDLGCTL, GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0);
                return TRUE;
            case VK_RETURN: {
                HWND button = nullptr;
                int id = 0;
                // A focused push button is pressed itself, whichever button is the default.
                if (dlgcode & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
                    button = msg->hwnd;
                    id = GetDlgCtrlID(button);
                } else {
                    const auto def = static_cast<uintptr_t>(SendMessageW(hDlg, DM_GETDEFID, 0, 0));
                    id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
                    button = find_button(hDlg, id);
                }
                // The button may lie in a nested dialog, so the command goes to its own parent. A
                // disabled button gets no command, but the key is still used up.
                if (!button || IsWindowEnabled(button))
                    SendMessageW(button ? GetParent(button) : hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(button));
                return TRUE;
            }
            case VK_ESCAPE: {
                HWND cancel = GetDlgItem(hDlg, IDCANCEL);
                if (!cancel || IsWindowEnabled(cancel))
                    SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
                return TRUE;
            }
            case VK_LEFT:
            case VK_UP:
            case VK_RIGHT:
            case VK_DOWN: {
                if (dlgcode & DLGC_WANTARROWS)
                    break;
                HWND next = GetNextDlgGroupItem(hDlg, msg->hwnd, vk == VK_LEFT || vk == VK_UP);
                if (next && next != msg->hwnd) {
                    set_dialog_focus(next);
                    // Moving onto a radio button with an arrow key also chooses it; other controls
                    // just take the focus.
                    if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
                        SendMessageW(next, BM_CLICK, 0, 0);
                }
                return TRUE;
            }
            default:
                break;
            }
        }
    } else if (msg->message == WM_CHAR) {
        const LRESULT dlgcode = code();
        const WPARAM ch = msg->wParam;
        if (!(dlgcode & DLGC_WANTALLKEYS)) {
            // The characters of the dialog keys are dropped as well, so a control that did not ask
            // for them does not receive a tab, return or escape as text.
            if (ch == u'\t' && !(dlgcode & DLGC_WANTTAB))
                return TRUE;
            if (ch == u'\r' || ch == 0x1B)
                return TRUE;
        }
    }
    // All other messages for the dialog or its children are delivered here.
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

}  // namespace

BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg) { return is_dialog_message(hDlg, lpMsg); }
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) { return is_dialog_message(hDlg, lpMsg); }

// ---------------------------------------------------------------------------------------------
// Dialog items
// ---------------------------------------------------------------------------------------------
HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    if (!IsWindow(hDlg)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Looks at direct children only, and the first match in Z order wins if an id occurs twice.
    // Use platform::find_item to search deeper.
    for (HWND c = GetWindow(hDlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (static_cast<int>(GetWindowLongPtrW(c, GWLP_ID)) == nIDDlgItem)
            return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    // A missing item gives 0, which cannot be told from a 0 that the control answered.
    return item ? SendMessageA(item, Msg, wParam, lParam) : 0;
}

LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SendMessageW(item, Msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextA(item, lpString) : FALSE;
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextW(item, lpString) : FALSE;
}

UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item) {
        // The caller's buffer is made an empty string when the item is missing, so it can be read
        // without testing the result.
        if (lpString && cchMax > 0)
            lpString[0] = 0;
        return 0;
    }
    return static_cast<UINT>(std::max(GetWindowTextA(item, lpString, cchMax), 0));
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item) {
        if (lpString && cchMax > 0)
            lpString[0] = 0;
        return 0;
    }
    return static_cast<UINT>(std::max(GetWindowTextW(item, lpString, cchMax), 0));
}

UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned)
{
    // Set to FALSE first and to TRUE only at the very end, so each early return reports failure.
    // Without this flag a failure looks the same as the number 0.
    if (lpTranslated)
        *lpTranslated = FALSE;
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item)
        return 0;
    const std::string text = platform::to_utf8(window_text(item));
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    // Without bSigned a minus is not skipped, so "-5" fails below for having no digits.
    if (bSigned && i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    const size_t digits_at = i;
    unsigned long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Tested after each digit, so value stays at most ten times the 32-bit maximum plus 9 and
        // cannot overflow its 64 bits, however long the text is.
        if (value > 0xFFFFFFFFull)
            return 0;
        ++i;
    }
    if (i == digits_at)
        return 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Only spaces may follow the number: "12 " gives 12, "12a" and "1 2" fail.
    if (i != text.size())
        return 0;
    UINT result = 0;
    if (bSigned) {
        // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
        const unsigned long long limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
        if (value > limit)
            return 0;
        const long long signed_value = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
        // A negative result travels in the unsigned return value: "-5" comes back as 0xFFFFFFFB,
        // and the caller casts it to int.
        result = static_cast<UINT>(static_cast<int32_t>(signed_value));
    } else {
        result = static_cast<UINT>(value);
    }
    if (lpTranslated)
        *lpTranslated = TRUE;
    return result;
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned)
{
    // The same bits read two ways: 0xFFFFFFFF is written as "-1" if signed and as "4294967295" if
    // not.
    const std::string text = bSigned ? std::to_string(static_cast<int32_t>(uValue)) : std::to_string(uValue);
    return SetDlgItemTextA(hDlg, nIDDlgItem, text.c_str());
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck)
{
    HWND item = GetDlgItem(hDlg, nIDButton);
    if (!item)
        return FALSE;
    SendMessageW(item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton)
{
    HWND item = GetDlgItem(hDlg, nIDButton);
    return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton)
{
    // Both ends are included and ids without a control are skipped. If nIDCheckButton lies outside
    // the range, all the buttons in it are cleared.
    for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
        if (HWND item = GetDlgItem(hDlg, id))
            SendMessageW(item, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

// The window is ignored: all dialogs use the same base units, whatever their font. This is why
// dialog_rect can pass null before the dialog exists.
BOOL MapDialogRect(HWND, LPRECT lpRect)
{
    if (!lpRect)
        return FALSE;
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height; MulDiv rounds to the nearest pixel.
    lpRect->left = MulDiv(lpRect->left, base_unit_x, 4);
    lpRect->right = MulDiv(lpRect->right, base_unit_x, 4);
    lpRect->top = MulDiv(lpRect->top, base_unit_y, 8);
    lpRect->bottom = MulDiv(lpRect->bottom, base_unit_y, 8);
    return TRUE;
}

LONG GetDialogBaseUnits() { return static_cast<LONG>(MAKELONG(base_unit_x, base_unit_y)); }
