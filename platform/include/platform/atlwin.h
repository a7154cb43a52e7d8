// Stand-in for ATL's window classes (atlwin.h subset): CWindow, message maps, CWindowImpl (with
// superclassing and subclassing) and CDialogImpl, over the headless window layer (ui.h).
//
// A class declares its message map with the ATL spellings; they expand to a table of entries that
// one dispatcher (platform::run_message_map) walks, entry by entry, in order:
//
//     BEGIN_MSG_MAP(CPage)
//         MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)      // LRESULT (UINT, WPARAM, LPARAM, BOOL&)
//         COMMAND_HANDLER(IDC_CHECK, BN_CLICKED, OnCheck)   // LRESULT (WORD code, WORD id, HWND, BOOL&)
//         NOTIFY_HANDLER(IDC_TREE, TVN_SELCHANGED, OnSel)   // LRESULT (int id, LPNMHDR, BOOL&)
//         CHAIN_MSG_MAP(CBase)                              // the base's map (id 0)
//         REFLECT_NOTIFICATIONS()                           // WM_COMMAND, WM_NOTIFY ... to their senders
//     ALT_MSG_MAP(1)                                        // what follows serves map id 1
//         ...
//     END_MSG_MAP()
//
// A handler starts with bHandled TRUE; when it leaves it TRUE the walk ends with its answer.
// The map is a member function, so handlers may be declared after it.
//
// Differences from the platform:
// - Window procedures reach their object through a window property, not a thunk. A dialog's
//   procedure (GetDialogProc) is still called with the object in place of the window handle, as
//   ATL's thunk does, so a class can take over its dialog procedure the ATL way.
// - Classes are registered in the narrow form (TCHAR is char). A class without DECLARE_WND_CLASS
//   gets the name "ATL:" and a number.
// - CDialogImpl makes modeless dialogs only (Create from the RT_DIALOG resource T::IDD of the ATL
//   module, or CreateIndirect from a template); there is no DoModal.
#pragma once

#include "platform/atlbase.h"
#include "platform/ui.h"

#include <atomic>
#include <initializer_list>
#include <string>

// ---------------------------------------------------------------------------------------------
// Reflected messages
// ---------------------------------------------------------------------------------------------
// Sent by a control's keyboard filter to the child that may use a message first (lParam the MSG).
inline constexpr UINT WM_FORWARDMSG = 0x037F;

inline constexpr UINT OCM__BASE = WM_USER + 0x1C00;
inline constexpr UINT OCM_COMMAND = OCM__BASE + WM_COMMAND;
inline constexpr UINT OCM_NOTIFY = OCM__BASE + WM_NOTIFY;
inline constexpr UINT OCM_CTLCOLORMSGBOX = OCM__BASE + WM_CTLCOLORMSGBOX;
inline constexpr UINT OCM_CTLCOLOREDIT = OCM__BASE + WM_CTLCOLOREDIT;
inline constexpr UINT OCM_CTLCOLORLISTBOX = OCM__BASE + WM_CTLCOLORLISTBOX;
inline constexpr UINT OCM_CTLCOLORBTN = OCM__BASE + WM_CTLCOLORBTN;
inline constexpr UINT OCM_CTLCOLORDLG = OCM__BASE + WM_CTLCOLORDLG;
inline constexpr UINT OCM_CTLCOLORSCROLLBAR = OCM__BASE + WM_CTLCOLORSCROLLBAR;
inline constexpr UINT OCM_CTLCOLORSTATIC = OCM__BASE + WM_CTLCOLORSTATIC;
inline constexpr UINT OCM_DRAWITEM = OCM__BASE + WM_DRAWITEM;
inline constexpr UINT OCM_HSCROLL = OCM__BASE + WM_HSCROLL;
inline constexpr UINT OCM_VSCROLL = OCM__BASE + WM_VSCROLL;

// ---------------------------------------------------------------------------------------------
// CWindow
// ---------------------------------------------------------------------------------------------

// A rectangle argument that may be left out (ATL's _U_RECT).
class _U_RECT {
public:
    _U_RECT(LPRECT lpRect = nullptr) : m_lpRect(lpRect) {}
    _U_RECT(RECT& rc) : m_lpRect(&rc) {}
    LPRECT m_lpRect;
};

// A menu handle or a control id (ATL's _U_MENUorID).
class _U_MENUorID {
public:
    _U_MENUorID(HMENU hMenu) : m_hMenu(hMenu) {}
    _U_MENUorID(UINT nID) : m_hMenu(reinterpret_cast<HMENU>(static_cast<uintptr_t>(nID))) {}
    HMENU m_hMenu;
};

// A window handle with the window calls as members; it owns nothing.
class CWindow {
public:
    HWND m_hWnd = nullptr;

    CWindow(HWND hWnd = nullptr) noexcept : m_hWnd(hWnd) {}
    CWindow& operator=(HWND hWnd) noexcept
    {
        m_hWnd = hWnd;
        return *this;
    }
    operator HWND() const noexcept { return m_hWnd; }

    void Attach(HWND hWndNew) noexcept { m_hWnd = hWndNew; }
    HWND Detach() noexcept { return std::exchange(m_hWnd, nullptr); }

    HWND Create(LPCSTR lpstrWndClass, HWND hWndParent, _U_RECT rect = nullptr, LPCSTR szWindowName = nullptr,
                DWORD dwStyle = 0, DWORD dwExStyle = 0, _U_MENUorID MenuOrID = 0U, LPVOID lpCreateParam = nullptr)
    {
        const RECT rc = rect.m_lpRect ? *rect.m_lpRect : RECT{0, 0, 0, 0};
        m_hWnd = ::CreateWindowExA(dwExStyle, lpstrWndClass, szWindowName, dwStyle, rc.left, rc.top, rc.right - rc.left,
                                   rc.bottom - rc.top, hWndParent, MenuOrID.m_hMenu, module_instance(), lpCreateParam);
        return m_hWnd;
    }
    BOOL DestroyWindow()
    {
        if (!::DestroyWindow(m_hWnd))
            return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }

    BOOL IsWindow() const noexcept { return ::IsWindow(m_hWnd); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    BOOL IsChild(HWND hWnd) const { return ::IsChild(m_hWnd, hWnd); }
    HWND GetWindow(UINT nCmd) const { return ::GetWindow(m_hWnd, nCmd); }
    HWND GetTopLevelParent() const
    {
        HWND h = m_hWnd;
        while (h && (::GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD))
            h = ::GetParent(h);
        return h;
    }

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::PostMessageA(m_hWnd, message, wParam, lParam);
    }
    LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendDlgItemMessageA(m_hWnd, nID, message, wParam, lParam);
    }

    BOOL ShowWindow(int nCmdShow) const { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL EnableWindow(BOOL bEnable = TRUE) const { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    HWND SetFocus() const { return ::SetFocus(m_hWnd); }
    BOOL BringWindowToTop() const { return ::BringWindowToTop(m_hWnd); }
    static HWND GetFocus() { return ::GetFocus(); }
    // Moves the focus as the dialog keys do (WM_NEXTDLGCTL), selecting an edit's text.
    void GotoDlgCtrl(HWND hWndCtrl) const { SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hWndCtrl), 1); }
    HWND GetNextDlgTabItem(HWND hWndCtl, BOOL bPrevious = FALSE) const
    {
        return ::GetNextDlgTabItem(m_hWnd, hWndCtl, bPrevious);
    }

    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE)); }
    // Removes, then adds style bits; with nFlags also SetWindowPos(nFlags | SWP_FRAMECHANGED...).
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0) const
    {
        const DWORD style = GetStyle();
        const DWORD now = (style & ~dwRemove) | dwAdd;
        if (now == style)
            return FALSE;
        ::SetWindowLongPtrA(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(now));
        if (nFlags)
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
        return TRUE;
    }
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0) const
    {
        const DWORD style = GetExStyle();
        const DWORD now = (style & ~dwRemove) | dwAdd;
        if (now == style)
            return FALSE;
        ::SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(now));
        if (nFlags)
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
        return TRUE;
    }
    LONG_PTR GetWindowLongPtr(int nIndex) const { return ::GetWindowLongPtrA(m_hWnd, nIndex); }
    LONG_PTR SetWindowLongPtr(int nIndex, LONG_PTR dwNewLong) const { return ::SetWindowLongPtrA(m_hWnd, nIndex, dwNewLong); }

    BOOL SetWindowText(LPCSTR lpszString) const { return ::SetWindowTextA(m_hWnd, lpszString); }
    int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const { return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount); }
    int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
    // The text as a BSTR (freed by the caller); FALSE when it cannot be made.
    BOOL GetWindowText(BSTR* pbstrText) const
    {
        if (!pbstrText)
            return FALSE;
        *pbstrText = nullptr;
        const int n = ::GetWindowTextLengthW(m_hWnd);
        std::u16string text(static_cast<size_t>(n > 0 ? n : 0) + 1, u'\0');
        const int got = ::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()));
        *pbstrText = ::SysAllocStringLen(text.c_str(), static_cast<UINT>(got > 0 ? got : 0));
        return *pbstrText ? TRUE : FALSE;
    }
    BOOL GetWindowText(BSTR& bstrText) const
    {
        ::SysFreeString(bstrText);
        bstrText = nullptr;
        return GetWindowText(&bstrText);
    }
    BOOL GetDlgItemText(int nID, BSTR& bstrText) const
    {
        return CWindow(::GetDlgItem(m_hWnd, nID)).GetWindowText(bstrText);
    }
    BOOL SetDlgItemText(int nID, LPCSTR lpszString) const { return ::SetDlgItemTextA(m_hWnd, nID, lpszString); }
    UINT GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const { return ::GetDlgItemTextA(m_hWnd, nID, lpStr, nMaxCount); }
    BOOL SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE) const { return ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned); }
    UINT GetDlgItemInt(int nID, BOOL* lpTrans = nullptr, BOOL bSigned = TRUE) const
    {
        return ::GetDlgItemInt(m_hWnd, nID, lpTrans, bSigned);
    }
    BOOL CheckDlgButton(int nIDButton, UINT nCheck) const { return ::CheckDlgButton(m_hWnd, nIDButton, nCheck); }
    UINT IsDlgButtonChecked(int nIDButton) const { return ::IsDlgButtonChecked(m_hWnd, nIDButton); }

    HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
    void SetFont(HFONT hFont, BOOL bRedraw = TRUE) const { SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(hFont), bRedraw); }

    BOOL GetClientRect(LPRECT lpRect) const { return ::GetClientRect(m_hWnd, lpRect); }
    BOOL GetWindowRect(LPRECT lpRect) const { return ::GetWindowRect(m_hWnd, lpRect); }
    BOOL ClientToScreen(LPPOINT lpPoint) const { return ::ClientToScreen(m_hWnd, lpPoint); }
    BOOL ScreenToClient(LPPOINT lpPoint) const { return ::ScreenToClient(m_hWnd, lpPoint); }
    BOOL ScreenToClient(LPRECT lpRect) const
    {
        return ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(lpRect), 2) != 0 || ::IsWindow(m_hWnd);
    }
    int MapWindowPoints(HWND hWndTo, LPRECT lpRect) const
    {
        return ::MapWindowPoints(m_hWnd, hWndTo, reinterpret_cast<LPPOINT>(lpRect), 2);
    }
    BOOL MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) const
    {
        return ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
    }
    BOOL MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE) const
    {
        return ::MoveWindow(m_hWnd, lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top,
                            bRepaint);
    }
    BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) const
    {
        return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, nFlags);
    }
    BOOL SetWindowPos(HWND hWndInsertAfter, LPCRECT lpRect, UINT nFlags) const
    {
        return ::SetWindowPos(m_hWnd, hWndInsertAfter, lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                              lpRect->bottom - lpRect->top, nFlags);
    }

    BOOL Invalidate(BOOL bErase = TRUE) const { return ::InvalidateRect(m_hWnd, nullptr, bErase); }
    BOOL UpdateWindow() const { return ::UpdateWindow(m_hWnd); }
    BOOL RedrawWindow(LPCRECT lpRectUpdate = nullptr, void* hRgnUpdate = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) const
    {
        return ::RedrawWindow(m_hWnd, lpRectUpdate, hRgnUpdate, flags);
    }

protected:
    static HINSTANCE module_instance()
    {
        CComModule* module = atl_module();
        return module ? module->GetModuleInstance() : nullptr;
    }
};

// Window styles a class gives its windows when Create is given none.
template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
public:
    static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle == 0 ? t_dwStyle : dwStyle; }
    static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle == 0 ? t_dwExStyle : dwExStyle; }
};
using CControlWinTraits = CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;
using CFrameWinTraits = CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE>;
using CNullTraits = CWinTraits<0, 0>;

// ---------------------------------------------------------------------------------------------
// Message maps
// ---------------------------------------------------------------------------------------------

// What every window and dialog object answers: one message of one of its maps.
class CMessageMap {
public:
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD dwMsgMapID) = 0;

protected:
    ~CMessageMap() = default;
};

namespace platform {

// Sends WM_COMMAND, WM_NOTIFY, WM_CTLCOLOR*, WM_DRAWITEM and the scroll messages back to the child
// control that sent them, as OCM__BASE + the message; bHandled FALSE when there is no such child.
LRESULT reflect_notifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
// The answer of a control to a reflected message it does not handle: DefWindowProc of the message.
BOOL default_reflection_handler(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

// One entry of a message map of class T.
template <class T>
struct message_entry {
    using message_fn = LRESULT (T::*)(UINT, WPARAM, LPARAM, BOOL&);
    using command_fn = LRESULT (T::*)(WORD, WORD, HWND, BOOL&);
    using notify_fn = LRESULT (T::*)(int, LPNMHDR, BOOL&);
    using chain_fn = BOOL (*)(T&, HWND, UINT, WPARAM, LPARAM, LRESULT&);

    enum class kind_t { message, command, notify, chain, alt, reflect, default_reflection, end };
    static constexpr int any = -1;

    kind_t kind = kind_t::end;
    UINT first = 0;            // message range (message), or WM_COMMAND/OCM_COMMAND, WM_NOTIFY/OCM_NOTIFY
    UINT last = 0;
    int id_first = any;        // control id range (command, notify)
    int id_last = any;
    long code = any;           // notification code (command, notify)
    message_fn on_message = nullptr;
    command_fn on_command = nullptr;
    notify_fn on_notify = nullptr;
    chain_fn chain = nullptr;
    DWORD alt_id = 0;

    static message_entry message(UINT msg, message_fn f) { return range(msg, msg, f); }
    static message_entry range(UINT lo, UINT hi, message_fn f)
    {
        message_entry e;
        e.kind = kind_t::message;
        e.first = lo;
        e.last = hi;
        e.on_message = f;
        return e;
    }
    static message_entry command(UINT msg, int id_lo, int id_hi, long code, command_fn f)
    {
        message_entry e;
        e.kind = kind_t::command;
        e.first = e.last = msg;
        e.id_first = id_lo;
        e.id_last = id_hi;
        e.code = code;
        e.on_command = f;
        return e;
    }
    static message_entry notify(UINT msg, int id_lo, int id_hi, long code, notify_fn f)
    {
        message_entry e;
        e.kind = kind_t::notify;
        e.first = e.last = msg;
        e.id_first = id_lo;
        e.id_last = id_hi;
        e.code = code;
        e.on_notify = f;
        return e;
    }
    static message_entry chained(chain_fn f)
    {
        message_entry e;
        e.kind = kind_t::chain;
        e.chain = f;
        return e;
    }
    static message_entry alt(DWORD id)
    {
        message_entry e;
        e.kind = kind_t::alt;
        e.alt_id = id;
        return e;
    }
    static message_entry reflect()
    {
        message_entry e;
        e.kind = kind_t::reflect;
        return e;
    }
    static message_entry default_reflection()
    {
        message_entry e;
        e.kind = kind_t::default_reflection;
        return e;
    }
    static message_entry end() { return {}; }

    bool id_matches(int id) const { return id_first == any || (id >= id_first && id <= id_last); }
    bool code_matches(long c) const { return code == any || code == c; }
};

// Walks the entries of map dwMsgMapID (the entries before the first ALT_MSG_MAP are map 0) until
// one handles the message; TRUE with lResult set when one did.
template <class T>
BOOL run_message_map(T& self, HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD dwMsgMapID,
                     std::initializer_list<message_entry<T>> entries)
{
    using entry = message_entry<T>;
    using kind = typename entry::kind_t;
    DWORD section = 0;
    for (const entry& e : entries) {
        if (e.kind == kind::alt) {
            section = e.alt_id;
            continue;
        }
        if (section != dwMsgMapID || e.kind == kind::end)
            continue;
        BOOL handled = TRUE;
        switch (e.kind) {
        case kind::message:
            if (uMsg < e.first || uMsg > e.last)
                continue;
            lResult = (self.*e.on_message)(uMsg, wParam, lParam, handled);
            break;
        case kind::command:
            if (uMsg != e.first || !e.id_matches(LOWORD(wParam)) || !e.code_matches(HIWORD(wParam)))
                continue;
            lResult = (self.*e.on_command)(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), handled);
            break;
        case kind::notify: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (uMsg != e.first || !hdr || !e.id_matches(static_cast<int>(hdr->idFrom)) ||
                !e.code_matches(static_cast<long>(static_cast<int>(hdr->code))))
                continue;
            lResult = (self.*e.on_notify)(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), handled);
            break;
        }
        case kind::chain:
            if (e.chain(self, hWnd, uMsg, wParam, lParam, lResult))
                return TRUE;
            continue;
        case kind::reflect:
            lResult = reflect_notifications(uMsg, wParam, lParam, handled);
            break;
        case kind::default_reflection:
            if (default_reflection_handler(hWnd, uMsg, wParam, lParam, lResult))
                return TRUE;
            continue;
        default:
            continue;
        }
        if (handled)
            return TRUE;
    }
    return FALSE;
}

}  // namespace platform

#define BEGIN_MSG_MAP(...)                                                                                   \
public:                                                                                                      \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,          \
                              DWORD dwMsgMapID = 0)                                                          \
    {                                                                                                        \
        using _msg_map_class = __VA_ARGS__;                                                                  \
        using _msg_entry = ::platform::message_entry<_msg_map_class>;                                        \
        return ::platform::run_message_map<_msg_map_class>(*this, hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID, {
#define ALT_MSG_MAP(msgMapID) _msg_entry::alt(msgMapID),
#define MESSAGE_HANDLER(msg, func) _msg_entry::message(msg, &_msg_map_class::func),
#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func) _msg_entry::range(msgFirst, msgLast, &_msg_map_class::func),
#define COMMAND_HANDLER(id, code, func) _msg_entry::command(WM_COMMAND, id, id, code, &_msg_map_class::func),
#define COMMAND_ID_HANDLER(id, func) _msg_entry::command(WM_COMMAND, id, id, _msg_entry::any, &_msg_map_class::func),
#define COMMAND_CODE_HANDLER(code, func) \
    _msg_entry::command(WM_COMMAND, _msg_entry::any, _msg_entry::any, code, &_msg_map_class::func),
#define COMMAND_RANGE_HANDLER(idFirst, idLast, func) \
    _msg_entry::command(WM_COMMAND, idFirst, idLast, _msg_entry::any, &_msg_map_class::func),
#define NOTIFY_HANDLER(id, cd, func) _msg_entry::notify(WM_NOTIFY, id, id, static_cast<int>(cd), &_msg_map_class::func),
#define NOTIFY_ID_HANDLER(id, func) _msg_entry::notify(WM_NOTIFY, id, id, _msg_entry::any, &_msg_map_class::func),
#define NOTIFY_CODE_HANDLER(cd, func) \
    _msg_entry::notify(WM_NOTIFY, _msg_entry::any, _msg_entry::any, static_cast<int>(cd), &_msg_map_class::func),
#define REFLECTED_COMMAND_HANDLER(id, code, func) _msg_entry::command(OCM_COMMAND, id, id, code, &_msg_map_class::func),
#define REFLECTED_COMMAND_CODE_HANDLER(code, func) \
    _msg_entry::command(OCM_COMMAND, _msg_entry::any, _msg_entry::any, code, &_msg_map_class::func),
#define REFLECTED_NOTIFY_HANDLER(id, cd, func) \
    _msg_entry::notify(OCM_NOTIFY, id, id, static_cast<int>(cd), &_msg_map_class::func),
#define REFLECTED_NOTIFY_CODE_HANDLER(cd, func) \
    _msg_entry::notify(OCM_NOTIFY, _msg_entry::any, _msg_entry::any, static_cast<int>(cd), &_msg_map_class::func),
#define CHAIN_MSG_MAP(...)                                                                                       \
    _msg_entry::chained([](_msg_map_class& self_, HWND h_, UINT m_, WPARAM w_, LPARAM l_, LRESULT& r_) -> BOOL { \
        return self_.__VA_ARGS__::ProcessWindowMessage(h_, m_, w_, l_, r_, 0);                                   \
    }),
#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID)                                                               \
    _msg_entry::chained([](_msg_map_class& self_, HWND h_, UINT m_, WPARAM w_, LPARAM l_, LRESULT& r_) -> BOOL { \
        return self_.theChainClass::ProcessWindowMessage(h_, m_, w_, l_, r_, msgMapID);                          \
    }),
#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                                     \
    _msg_entry::chained([](_msg_map_class& self_, HWND h_, UINT m_, WPARAM w_, LPARAM l_, LRESULT& r_) -> BOOL { \
        return self_.theChainMember.ProcessWindowMessage(h_, m_, w_, l_, r_, 0);                                 \
    }),
#define REFLECT_NOTIFICATIONS() _msg_entry::reflect(),
#define DEFAULT_REFLECTION_HANDLER() _msg_entry::default_reflection(),
#define END_MSG_MAP()     \
    _msg_entry::end()     \
    });                   \
    }

// ---------------------------------------------------------------------------------------------
// CWindowImpl
// ---------------------------------------------------------------------------------------------
namespace platform {

// A window class a CWindowImpl registers once: its name, styles and, for a superclass, the class
// it is built on (whose procedure then serves as the default procedure).
struct window_class_info {
    explicit window_class_info(const char* class_name, const char* superclassed = nullptr,
                               UINT class_style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, HBRUSH brush = nullptr)
        : name(class_name), original(superclassed), style(class_style), background(brush)
    {
    }

    const char* name = nullptr;        // null: "ATL:" and a number
    const char* original = nullptr;    // the superclassed class, or null
    UINT style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    HBRUSH background = nullptr;
    ATOM atom = 0;
    std::string generated;
    WNDPROC original_proc = nullptr;
    int extra = 0;

    // Registers the class with proc (once); the atom, or 0 with the last error set.
    ATOM Register(WNDPROC proc, WNDPROC& super_proc);
};

// The class that a superclass registered through window_class_info is built on (the tree view's
// "SysTreeView32" for a CWindowImpl over it), so that a picture can draw the window as what it
// is; the name itself for any other class.
std::string superclass_base(const std::string& className);

namespace detail {
// The object a CWindowImpl or CDialogImpl is creating on this thread, until its first message.
void*& creating_object();
// The window property that names a window's object.
inline constexpr const char* window_object_property = "platform.atl.object";
}  // namespace detail

}  // namespace platform

#define DECLARE_WND_CLASS(WndClassName)                         \
    static ::platform::window_class_info& GetWndClassInfo()     \
    {                                                           \
        static ::platform::window_class_info info{WndClassName}; \
        return info;                                            \
    }
#define DECLARE_WND_CLASS_EX(WndClassName, style, bkgnd)                                                   \
    static ::platform::window_class_info& GetWndClassInfo()                                                \
    {                                                                                                      \
        static ::platform::window_class_info info{WndClassName, nullptr, style,                            \
                                                  reinterpret_cast<HBRUSH>(static_cast<intptr_t>(bkgnd) + 1)}; \
        return info;                                                                                       \
    }
#define DECLARE_WND_SUPERCLASS(WndClassName, OrigWndClassName)                \
    static ::platform::window_class_info& GetWndClassInfo()                   \
    {                                                                         \
        static ::platform::window_class_info info{WndClassName, OrigWndClassName}; \
        return info;                                                          \
    }

// The part of every window object that does not depend on its class: its window and its maps.
template <class TBase = CWindow>
class CWindowImplRoot : public TBase, public CMessageMap {
public:
    // Called after the window's last message (WM_NCDESTROY); the object may delete itself here.
    virtual void OnFinalMessage(HWND) {}

    LRESULT ReflectNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
    {
        return platform::reflect_notifications(uMsg, wParam, lParam, bHandled);
    }
    static BOOL DefaultReflectionHandler(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult)
    {
        return platform::default_reflection_handler(hWnd, uMsg, wParam, lParam, lResult);
    }

protected:
    virtual ~CWindowImplRoot() = default;

    // The object that a window's property names, or null.
    static CWindowImplRoot* from_window(HWND hWnd)
    {
        return static_cast<CWindowImplRoot*>(::GetPropA(hWnd, platform::detail::window_object_property));
    }
    void bind(HWND hWnd)
    {
        this->m_hWnd = hWnd;
        ::SetPropA(hWnd, platform::detail::window_object_property, static_cast<HANDLE>(this));
    }
    void unbind(HWND hWnd)
    {
        ::RemovePropA(hWnd, platform::detail::window_object_property);
        this->m_hWnd = nullptr;
    }
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot<TBase> {
public:
    WNDPROC m_pfnSuperWindowProc = ::DefWindowProcA;

    static DWORD GetWndStyle(DWORD dwStyle) { return TWinTraits::GetWndStyle(dwStyle); }
    static DWORD GetWndExStyle(DWORD dwExStyle) { return TWinTraits::GetWndExStyle(dwExStyle); }

    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        return ::CallWindowProcA(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
    }

    // Takes over an existing window: its messages reach this object's map first, then its old
    // procedure. FALSE when the window is not there or this object has one.
    BOOL SubclassWindow(HWND hWnd)
    {
        if (this->m_hWnd || !::IsWindow(hWnd))
            return FALSE;
        this->bind(hWnd);
        m_pfnSuperWindowProc = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWindowImplBaseT::WindowProc)));
        return TRUE;
    }
    // Gives the window its old procedure back.
    HWND UnsubclassWindow()
    {
        HWND hWnd = this->m_hWnd;
        if (!hWnd)
            return nullptr;
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
        m_pfnSuperWindowProc = ::DefWindowProcA;
        this->unbind(hWnd);
        return hWnd;
    }

    static LRESULT CALLBACK StartWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* self = static_cast<CWindowImplBaseT*>(std::exchange(platform::detail::creating_object(), nullptr));
        if (!self)
            return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
        self->bind(hWnd);
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWindowImplBaseT::WindowProc));
        return WindowProc(hWnd, uMsg, wParam, lParam);
    }

    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* self = static_cast<CWindowImplBaseT*>(CWindowImplRoot<TBase>::from_window(hWnd));
        if (!self)
            return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
        LRESULT lRes = 0;
        if (!self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lRes, 0))
            lRes = self->DefWindowProc(uMsg, wParam, lParam);
        if (uMsg == WM_NCDESTROY) {
            self->unbind(hWnd);
            self->m_pfnSuperWindowProc = ::DefWindowProcA;
            self->OnFinalMessage(hWnd);
        }
        return lRes;
    }

protected:
    HWND create(HWND hWndParent, _U_RECT rect, LPCSTR szWindowName, DWORD dwStyle, DWORD dwExStyle,
                _U_MENUorID MenuOrID, platform::window_class_info& info, LPVOID lpCreateParam)
    {
        const ATOM atom = info.Register(&CWindowImplBaseT::StartWindowProc, m_pfnSuperWindowProc);
        if (!atom)
            return nullptr;
        const RECT rc = rect.m_lpRect ? *rect.m_lpRect : RECT{0, 0, 0, 0};
        platform::detail::creating_object() = this;
        HWND hWnd = ::CreateWindowExA(dwExStyle, MAKEINTATOMA(atom), szWindowName, dwStyle, rc.left, rc.top,
                                      rc.right - rc.left, rc.bottom - rc.top, hWndParent, MenuOrID.m_hMenu,
                                      CWindow::module_instance(), lpCreateParam);
        platform::detail::creating_object() = nullptr;
        return hWnd;
    }
};

// A window object of class T: T declares its message map and, optionally, its window class
// (DECLARE_WND_CLASS or DECLARE_WND_SUPERCLASS).
template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
public:
    DECLARE_WND_CLASS(nullptr)

    HWND Create(HWND hWndParent, _U_RECT rect = nullptr, LPCSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, _U_MENUorID MenuOrID = 0U, LPVOID lpCreateParam = nullptr)
    {
        if (this->m_hWnd)
            return nullptr;
        return this->create(hWndParent, rect, szWindowName, T::GetWndStyle(dwStyle), T::GetWndExStyle(dwExStyle),
                            MenuOrID, T::GetWndClassInfo(), lpCreateParam);
    }
};

// ---------------------------------------------------------------------------------------------
// CDialogImpl
// ---------------------------------------------------------------------------------------------
template <class TBase = CWindow>
class CDialogImplBaseT : public CWindowImplRoot<TBase> {
public:
    // The dialog procedure the window calls, with this object in place of the window handle.
    virtual DLGPROC GetDialogProc() { return DialogProc; }

    static INT_PTR CALLBACK StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* self = static_cast<CDialogImplBaseT*>(std::exchange(platform::detail::creating_object(), nullptr));
        if (!self)
            return FALSE;
        self->bind(hWnd);
        ::SetWindowLongPtrA(hWnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&CDialogImplBaseT::ObjectDialogProc));
        return ObjectDialogProc(hWnd, uMsg, wParam, lParam);
    }

    // The dialog's own procedure: hands the message to GetDialogProc with the object.
    static INT_PTR CALLBACK ObjectDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* self = static_cast<CDialogImplBaseT*>(CWindowImplRoot<TBase>::from_window(hWnd));
        if (!self)
            return FALSE;
        return self->GetDialogProc()(reinterpret_cast<HWND>(self), uMsg, wParam, lParam);
    }

    // The default dialog procedure: the object's map; the answer as a dialog procedure gives it.
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<CDialogImplBaseT*>(hWnd);
        HWND window = self->m_hWnd;
        LRESULT lRes = 0;
        const BOOL handled = self->ProcessWindowMessage(window, uMsg, wParam, lParam, lRes, 0);
        if (uMsg == WM_NCDESTROY) {
            self->unbind(window);
            self->OnFinalMessage(window);
            return handled;
        }
        if (!handled)
            return FALSE;
        switch (uMsg) {
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_INITDIALOG:
        case WM_QUERYDRAGICON:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return static_cast<INT_PTR>(lRes);
        default:
            ::SetWindowLongPtrA(window, DWLP_MSGRESULT, lRes);
            return TRUE;
        }
    }

protected:
    HWND create_indirect(const platform::dialog_template* tmpl, HWND hWndParent, LPARAM dwInitParam)
    {
        if (this->m_hWnd)
            return nullptr;
        platform::detail::creating_object() = this;
        HWND hWnd = ::CreateDialogIndirectParamA(CWindow::module_instance(), tmpl, hWndParent,
                                                 &CDialogImplBaseT::StartDialogProc, dwInitParam);
        platform::detail::creating_object() = nullptr;
        return hWnd;
    }
    HWND create(HINSTANCE instance, WORD idd, HWND hWndParent, LPARAM dwInitParam)
    {
        if (this->m_hWnd)
            return nullptr;
        platform::detail::creating_object() = this;
        HWND hWnd = ::CreateDialogParamA(instance, MAKEINTRESOURCEA(idd), hWndParent, &CDialogImplBaseT::StartDialogProc,
                                         dwInitParam);
        platform::detail::creating_object() = nullptr;
        return hWnd;
    }
};

// A modeless dialog object of class T; T::IDD names its RT_DIALOG resource in the module.
template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT<TBase> {
public:
    // The dialog of T::IDD; its window, or NULL with the last error set.
    HWND Create(HWND hWndParent, LPARAM dwInitParam = 0)
    {
        return this->create(CWindow::module_instance(), static_cast<WORD>(T::IDD), hWndParent, dwInitParam);
    }
    // A modeless dialog from a template; its window, or NULL with the last error set.
    HWND CreateIndirect(const platform::dialog_template* tmpl, HWND hWndParent = nullptr, LPARAM dwInitParam = 0)
    {
        return this->create_indirect(tmpl, hWndParent, dwInitParam);
    }
    BOOL DestroyWindow() { return CWindow::DestroyWindow(); }
};
