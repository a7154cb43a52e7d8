// Stand-in for the Windows message queues and window core (winuser.h subset).
//
// Subset: per-thread message queues (posted, sent and thread messages, WM_QUIT, thread and window
// timers), window classes, windows with window procedures, parent/child/owner links, styles, text
// and per-window data, and MsgWaitForMultipleObjects. There is no display: windows are objects
// with state; painting, input devices and dialogs come from the UI layer built on this core.
//
// Differences from the platform:
// - An HWND is a 32-bit id from the same table as HANDLE (kernel.h), generation-tagged: a destroyed
//   window's HWND fails with ERROR_INVALID_WINDOW_HANDLE. Visibility and the enabled state are the
//   WS_VISIBLE and WS_DISABLED styles. There is no activation and no painting here (ui.h paints).
// - Geometry: a window has no non-client area, so its client rectangle is its window rectangle
//   moved to 0, 0. A child's position is in its parent's client coordinates, any other window's in
//   screen coordinates. CreateWindowEx sends no WM_SIZE or WM_MOVE; SetWindowPos and MoveWindow
//   send WM_WINDOWPOSCHANGED, then WM_MOVE and WM_SIZE when those changed. The order of children
//   (GW_HWNDNEXT, the dialog tab order) is their Z order: creation order, changed by SetWindowPos.
// - Focus is kept per thread: SetFocus sends WM_KILLFOCUS to the window losing it, then WM_SETFOCUS
//   to the one gaining it. A window that is destroyed or hidden while it has the focus (or holds
//   the window that has it) leaves the thread without focus, and is sent no WM_KILLFOCUS.
// - The keyboard is a per-thread key state that the UI driver (ui.h) sets while it presses keys;
//   GetKeyState reads it.
// - A thread's queue is made by its first message call (PeekMessage, GetMessage, SendMessage,
//   MsgWaitForMultipleObjects, CreateWindowEx, SetTimer, PostQuitMessage); posting does not make
//   one. Posting to a thread without a queue fails with ERROR_INVALID_THREAD_ID. At most 10000
//   posted messages wait in one queue (then ERROR_NOT_ENOUGH_QUOTA).
// - When a thread ends, what its queue still holds is dropped (owners of lParam payloads drain
//   their queue after WM_QUIT), its timers end, and its remaining windows are discarded without
//   WM_DESTROY. A SendMessage waiting on that thread returns 0 at once.
// - Classes are process-wide (hInstance is kept, not used to tell classes apart); names compare
//   without regard to ASCII case. A window is Unicode when its class was registered with the W form.
//   Messages are not translated between the A and W forms: SetWindowText/GetWindowText convert to
//   the window's own form, WM_SETTEXT/WM_GETTEXT sent directly are taken in the window's form.
// - DispatchMessage calls the TIMERPROC in a WM_TIMER's lParam only when it is the procedure of a
//   live timer with that id on this thread, so a posted WM_TIMER cannot make it call an address.
// - Posted messages for a window are removed when the window is destroyed.
//
// Pumped waits. A thread that waits for the work of another keeps serving the window messages of
// its own queue (messages sent to it, messages posted to its windows, window timers, the calls of
// other apartments, which arrive as window messages), but leaves the thread messages (hwnd NULL:
// jobs, channel requests, thread timers, WM_QUIT) queued for its own message loop:
// platform::wait_pumping_window_messages does exactly that, and platform::dispatch_window_messages
// is its dispatch step. A thread message left queued does not end the wait again: the wait wakes
// for input that arrived since the queue was last looked at (MsgWaitForMultipleObjectsEx without
// MWMO_INPUTAVAILABLE), not for input that is merely present.
#pragma once

#include "platform/kernel.h"
#include "platform/types.h"

#ifndef CALLBACK
#define CALLBACK
#endif

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;
struct SIZE {
    LONG cx;
    LONG cy;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;
using PMSG = MSG*;

using PDWORD_PTR = DWORD_PTR*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};
struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};
using WNDCLASS = WNDCLASSA;
using WNDCLASSEX = WNDCLASSEXA;

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
using CREATESTRUCT = CREATESTRUCTA;
using LPCREATESTRUCTA = CREATESTRUCTA*;
using LPCREATESTRUCTW = CREATESTRUCTW*;

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------

// Window messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_NOTIFYFORMAT = 0x0055;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENU = 0x0116;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSELAST = 0x020E;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// PeekMessage flags. The PM_QS_ flags limit which kinds of message are looked at.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// Queue status bits (wake masks of MsgWaitForMultipleObjects, GetQueueStatus).
inline constexpr UINT QS_KEY = 0x0001;
inline constexpr UINT QS_MOUSEMOVE = 0x0002;
inline constexpr UINT QS_MOUSEBUTTON = 0x0004;
inline constexpr UINT QS_POSTMESSAGE = 0x0008;
inline constexpr UINT QS_TIMER = 0x0010;
inline constexpr UINT QS_PAINT = 0x0020;
inline constexpr UINT QS_SENDMESSAGE = 0x0040;
inline constexpr UINT QS_HOTKEY = 0x0080;
inline constexpr UINT QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr UINT QS_RAWINPUT = 0x0400;
inline constexpr UINT QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr UINT QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT;
inline constexpr UINT QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
inline constexpr UINT QS_ALLINPUT = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE;
static_assert(QS_ALLINPUT == 0x4FF);

inline constexpr UINT PM_QS_INPUT = QS_INPUT << 16;
inline constexpr UINT PM_QS_POSTMESSAGE = (QS_POSTMESSAGE | QS_HOTKEY | QS_TIMER) << 16;
inline constexpr UINT PM_QS_PAINT = QS_PAINT << 16;
inline constexpr UINT PM_QS_SENDMESSAGE = QS_SENDMESSAGE << 16;

// MsgWaitForMultipleObjectsEx flags.
inline constexpr DWORD MWMO_WAITALL = 0x0001;
inline constexpr DWORD MWMO_ALERTABLE = 0x0002;
inline constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

// SendMessageTimeout flags (all wait the same way here).
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
inline constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000u;
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_MINIMIZE = 0x20000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000u;
inline constexpr DWORD WS_CAPTION = 0x00C00000u;
inline constexpr DWORD WS_BORDER = 0x00800000u;
inline constexpr DWORD WS_DLGFRAME = 0x00400000u;
inline constexpr DWORD WS_VSCROLL = 0x00200000u;
inline constexpr DWORD WS_HSCROLL = 0x00100000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;
inline constexpr DWORD WS_THICKFRAME = 0x00040000u;
inline constexpr DWORD WS_GROUP = 0x00020000u;
inline constexpr DWORD WS_TABSTOP = 0x00010000u;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001u;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004u;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020u;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100u;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200u;
inline constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400u;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000u;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000u;

// Class styles (kept, not acted on).
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Parent of a message-only window.
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));

// GetWindowLongPtr / SetWindowLongPtr indices; 0 and above index the window's extra bytes.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;

// GetWindow relations.
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;

// Timer interval bounds: shorter intervals become USER_TIMER_MINIMUM, longer USER_TIMER_MAXIMUM.
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);

// An atom in place of a class name.
inline LPCSTR MAKEINTATOMA(ATOM atom) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(atom)); }
inline LPCWSTR MAKEINTATOMW(ATOM atom) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(atom)); }

// ---------------------------------------------------------------------------------------------
// Message queues
// ---------------------------------------------------------------------------------------------

// Posts to the queue of the window's thread; hWnd NULL posts a thread message to the caller's own
// thread. FALSE with ERROR_INVALID_WINDOW_HANDLE, or ERROR_NOT_ENOUGH_QUOTA when the queue is full.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue (yet, or any more).
BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Calls the window procedure; for a window of another thread it waits until that thread has handled
// the message, handling messages sent to the caller meanwhile. 0 at once for an invalid window or a
// window whose thread has ended.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// As SendMessage with a bound: 0 with ERROR_TIMEOUT when the other thread has not handled the
// message within uTimeout ms (its result is then dropped); nonzero on success with *lpdwResult set.
LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult);
LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult);
// TRUE while the current thread handles a message sent from another thread.
BOOL InSendMessage();

// Handles the messages sent to this thread, then takes the first posted message in the filter:
// hWnd NULL any, (HWND)-1 thread messages only, a window that window and its descendants;
// wMsgFilterMin..Max (0, 0 for all; WM_QUIT always matches the range). Order: posted messages in
// posting order, then WM_QUIT from PostQuitMessage, then due timers (WM_TIMER).
BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Waits for a message as PeekMessage takes it: 0 for WM_QUIT, -1 for an invalid hWnd, else nonzero.
// Waits without limit: it is the thread's message loop.
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// Waits for new input (see the banner); waits without limit.
BOOL WaitMessage();
// Makes GetMessage answer WM_QUIT (wParam nExitCode) once no posted message is left.
void PostQuitMessage(int nExitCode);
// Posts the WM_CHAR of a WM_KEYDOWN that types a character: letters (by the Shift and Control key
// state), digits, space, Tab, Return, Escape and Backspace; TRUE when it posted one.
BOOL TranslateMessage(const MSG* lpMsg);
// Calls the procedure of msg.hwnd (a window of this thread); for WM_TIMER the live TIMERPROC in
// lParam. A thread message without timer procedure is not dispatched (0).
LRESULT DispatchMessageA(const MSG* lpMsg);
LRESULT DispatchMessageW(const MSG* lpMsg);
// HIWORD: the kinds of input in the queue; LOWORD: those that arrived since the last look.
DWORD GetQueueStatus(UINT flags);

// Waits for the handles and for input in dwWakeMask. WAIT_OBJECT_0 + i for handle i, WAIT_OBJECT_0 +
// nCount for input, WAIT_TIMEOUT, WAIT_FAILED (ERROR_INVALID_HANDLE). Input counts when it arrived
// since the queue was last looked at (PeekMessage, GetMessage, GetQueueStatus); with
// MWMO_INPUTAVAILABLE any input in the queue counts. Handles are looked at before input.
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags);

// A message number for the name, the same for every caller in the process: from 0xC000 on, names
// compared without regard to ASCII case. 0 with ERROR_INVALID_PARAMETER for a null or empty name,
// ERROR_NOT_ENOUGH_MEMORY when the numbers up to 0xFFFF are used up.
UINT RegisterWindowMessageA(LPCSTR lpString);
UINT RegisterWindowMessageW(LPCWSTR lpString);

// ---------------------------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------------------------

// hWnd NULL: a thread timer of the calling thread with a new process-unique id (uIDEvent naming an
// existing thread timer of this thread replaces it). With a window (of this thread): the timer
// (hWnd, uIDEvent), replacing one with the same id. WM_TIMER (wParam id, lParam lpTimerFunc) comes
// through the queue; a timer that is due is one WM_TIMER however many intervals passed. 0 on failure.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// FALSE when there is no such timer on this thread.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// ---------------------------------------------------------------------------------------------
// Window classes and windows
// ---------------------------------------------------------------------------------------------

// 0 with ERROR_CLASS_ALREADY_EXISTS for a name already registered, ERROR_INVALID_PARAMETER without
// name or procedure.
ATOM RegisterClassA(const WNDCLASSA* lpWndClass);
ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
ATOM RegisterClassExA(const WNDCLASSEXA* lpwcx);
ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
// FALSE with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);

// Creates a window of the calling thread: WM_NCCREATE (FALSE ends the creation) and WM_CREATE (-1
// ends it) are sent with the CREATESTRUCT before it returns. hWndParent HWND_MESSAGE makes a
// message-only window; with WS_CHILD hWndParent is the parent and hMenu the control id; without it
// hWndParent is the owner.
HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// Destroys owned windows, then sends WM_DESTROY, destroys the children, sends WM_NCDESTROY; the HWND
// is invalid afterwards. Only the window's own thread may do it (else ERROR_ACCESS_DENIED).
BOOL DestroyWindow(HWND hWnd);
// WM_NCCREATE: TRUE (takes the text of the CREATESTRUCT); WM_SETTEXT/WM_GETTEXT/WM_GETTEXTLENGTH on
// the window's text; WM_CLOSE: DestroyWindow; WM_PAINT: the window no longer needs paint;
// WM_CTLCOLOR*: the system colours and brush (ui.h); everything else 0.
LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

BOOL IsWindow(HWND hWnd);
BOOL IsWindowUnicode(HWND hWnd);
// The window's thread id (0 for an invalid window); *lpdwProcessId the process id.
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
// The parent of a child window, the owner of any other, NULL for a message-only window.
HWND GetParent(HWND hWnd);
HWND GetWindow(HWND hWnd, UINT uCmd);
BOOL IsChild(HWND hWndParent, HWND hWnd);
int GetDlgCtrlID(HWND hWnd);

// Shows (any command but SW_HIDE sets WS_VISIBLE) or hides the window, sending WM_SHOWWINDOW when
// that changes; answers whether it was visible before.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
// TRUE when the window and every parent above it have WS_VISIBLE.
BOOL IsWindowVisible(HWND hWnd);
// Clears or sets WS_DISABLED, sending WM_ENABLE when that changes; answers whether it was disabled.
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
// Calls lpEnumFunc for every descendant (children before their own children, in creation order)
// until it answers FALSE; windows made or destroyed meanwhile are not followed.
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);

// Window properties: named values kept per window, dropped when it is destroyed. Names compare
// without regard to ASCII case. SetProp answers FALSE for an invalid window or name.
BOOL SetPropA(HWND hWnd, LPCSTR lpString, HANDLE hData);
BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);
HANDLE GetPropA(HWND hWnd, LPCSTR lpString);
HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);
HANDLE RemovePropA(HWND hWnd, LPCSTR lpString);
HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);

// The GWL_/GWLP_ indices above, or an offset into the class's cbWndExtra bytes (a LONG_PTR fits);
// 0 with ERROR_INVALID_INDEX otherwise. Set answers the previous value.
LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex);
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

// The 32-bit forms of the same values.
LONG GetWindowLongA(HWND hWnd, int nIndex);
LONG GetWindowLongW(HWND hWnd, int nIndex);
LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong);
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);

// Sent as WM_SETTEXT / WM_GETTEXT in the window's own form. GetWindowText copies at most nMaxCount - 1
// characters and a NUL and answers the number copied.
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthA(HWND hWnd);
int GetWindowTextLengthW(HWND hWnd);
int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);

// ---------------------------------------------------------------------------------------------
// Position, size and Z order
// ---------------------------------------------------------------------------------------------

// lParam of WM_WINDOWPOSCHANGED: the window's new place (x, y in its parent's client coordinates).
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};
using LPWINDOWPOS = WINDOWPOS*;

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;

inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));

// lParam of WM_GETMINMAXINFO: the sizes a user may give the window by dragging its frame.
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};
using LPMINMAXINFO = MINMAXINFO*;

// Scroll bars and the requests of WM_HSCROLL / WM_VSCROLL (LOWORD of wParam; HIWORD the position).
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_LINEUP = 0;
inline constexpr int SB_LINELEFT = 0;
inline constexpr int SB_LINEDOWN = 1;
inline constexpr int SB_LINERIGHT = 1;
inline constexpr int SB_PAGEUP = 2;
inline constexpr int SB_PAGELEFT = 2;
inline constexpr int SB_PAGEDOWN = 3;
inline constexpr int SB_PAGERIGHT = 3;
inline constexpr int SB_THUMBPOSITION = 4;
inline constexpr int SB_THUMBTRACK = 5;
inline constexpr int SB_TOP = 6;
inline constexpr int SB_LEFT = 6;
inline constexpr int SB_BOTTOM = 7;
inline constexpr int SB_RIGHT = 7;
inline constexpr int SB_ENDSCROLL = 8;

// wParam of WM_SIZE.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

constexpr LPARAM MAKELPARAM(int lo, int hi)
{
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi)));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) { return static_cast<WPARAM>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi))); }
// The signed coordinates packed into an lParam.
constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(lp))); }
constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<SHORT>(HIWORD(static_cast<uintptr_t>(lp))); }

// Moves, sizes and reorders a window (see the banner for the messages). SWP_SHOWWINDOW and
// SWP_HIDEWINDOW show or hide it as ShowWindow does. FALSE for an invalid window.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
// First among its siblings (SetWindowPos with HWND_TOP, neither moved nor sized).
BOOL BringWindowToTop(HWND hWnd);
// In screen coordinates.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
// Always at 0, 0.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
// Converts points from the client coordinates of one window (NULL: the screen) to another's; answers
// the offset moved, horizontal in the low word.
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
BOOL SetRectEmpty(LPRECT lprc);
BOOL OffsetRect(LPRECT lprc, int dx, int dy);
BOOL InflateRect(LPRECT lprc, int dx, int dy);
BOOL PtInRect(const RECT* lprc, POINT pt);
BOOL IsRectEmpty(const RECT* lprc);
BOOL EqualRect(const RECT* lprc1, const RECT* lprc2);
BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);

// Number * numerator / denominator, rounded half away from zero; -1 for a zero denominator.
int MulDiv(int nNumber, int nNumerator, int nDenominator);

// ---------------------------------------------------------------------------------------------
// Focus and keyboard state
// ---------------------------------------------------------------------------------------------

// Gives a window of this thread the focus (NULL: none); answers the window that had it. NULL with
// ERROR_INVALID_WINDOW_HANDLE for a window that is not there, ERROR_ACCESS_DENIED for one of
// another thread.
HWND SetFocus(HWND hWnd);
// The calling thread's focus window, or NULL.
HWND GetFocus();

// Virtual keys.
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_CANCEL = 0x03;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_EXECUTE = 0x2B;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_F1 = 0x70;

// The high bit set while the key is down, the low bit toggled by each press.
SHORT GetKeyState(int nVirtKey);

// ---------------------------------------------------------------------------------------------
// Class information
// ---------------------------------------------------------------------------------------------

// The registration of a class (name or atom); FALSE with ERROR_CLASS_DOES_NOT_EXIST. The name
// fields point at text that lives as long as the class.
BOOL GetClassInfoExA(HINSTANCE hInstance, LPCSTR lpszClass, WNDCLASSEXA* lpwcx);
BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, WNDCLASSEXW* lpwcx);

// ---------------------------------------------------------------------------------------------
// Unmarked names: the narrow (A) forms, as TCHAR is char here.
// ---------------------------------------------------------------------------------------------
inline BOOL PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return PostMessageA(h, m, w, l); }
inline BOOL PostThreadMessage(DWORD t, UINT m, WPARAM w, LPARAM l) { return PostThreadMessageA(t, m, w, l); }
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageA(h, m, w, l); }
inline LRESULT SendMessageTimeout(HWND h, UINT m, WPARAM w, LPARAM l, UINT f, UINT t, PDWORD_PTR r)
{
    return SendMessageTimeoutA(h, m, w, l, f, t, r);
}
inline BOOL PeekMessage(LPMSG msg, HWND h, UINT lo, UINT hi, UINT remove) { return PeekMessageA(msg, h, lo, hi, remove); }
inline BOOL GetMessage(LPMSG msg, HWND h, UINT lo, UINT hi) { return GetMessageA(msg, h, lo, hi); }
inline LRESULT DispatchMessage(const MSG* msg) { return DispatchMessageA(msg); }
inline ATOM RegisterClass(const WNDCLASSA* c) { return RegisterClassA(c); }
inline UINT RegisterWindowMessage(LPCSTR name) { return RegisterWindowMessageA(name); }
inline ATOM RegisterClassEx(const WNDCLASSEXA* c) { return RegisterClassExA(c); }
inline BOOL UnregisterClass(LPCSTR name, HINSTANCE inst) { return UnregisterClassA(name, inst); }
inline HWND CreateWindowEx(DWORD ex, LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int cx, int cy, HWND parent,
                           HMENU menu, HINSTANCE inst, LPVOID param)
{
    return CreateWindowExA(ex, cls, name, style, x, y, cx, cy, parent, menu, inst, param);
}
inline LRESULT DefWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
inline LRESULT CallWindowProc(WNDPROC p, HWND h, UINT m, WPARAM w, LPARAM l) { return CallWindowProcA(p, h, m, w, l); }
inline LONG_PTR GetWindowLongPtr(HWND h, int i) { return GetWindowLongPtrA(h, i); }
inline LONG_PTR SetWindowLongPtr(HWND h, int i, LONG_PTR v) { return SetWindowLongPtrA(h, i, v); }
inline LONG GetWindowLong(HWND h, int i) { return GetWindowLongA(h, i); }
inline LONG SetWindowLong(HWND h, int i, LONG v) { return SetWindowLongA(h, i, v); }
inline BOOL SetWindowText(HWND h, LPCSTR s) { return SetWindowTextA(h, s); }
inline int GetWindowText(HWND h, LPSTR s, int n) { return GetWindowTextA(h, s, n); }
inline int GetWindowTextLength(HWND h) { return GetWindowTextLengthA(h); }
inline int GetClassName(HWND h, LPSTR s, int n) { return GetClassNameA(h, s, n); }
inline BOOL GetClassInfoEx(HINSTANCE inst, LPCSTR name, WNDCLASSEXA* c) { return GetClassInfoExA(inst, name, c); }
inline BOOL SetProp(HWND h, LPCSTR name, HANDLE v) { return SetPropA(h, name, v); }
inline HANDLE GetProp(HWND h, LPCSTR name) { return GetPropA(h, name); }
inline HANDLE RemoveProp(HWND h, LPCSTR name) { return RemovePropA(h, name); }

// ---------------------------------------------------------------------------------------------
// Holders
// ---------------------------------------------------------------------------------------------
namespace platform {

// Owns a window and destroys it with DestroyWindow (on the window's own thread).
using unique_hwnd = unique_any<close_traits<HWND, &DestroyWindow>>;

// Owns a timer of the calling thread (SetTimer with no window) and kills it.
namespace detail {
inline BOOL kill_thread_timer(UINT_PTR id) { return KillTimer(nullptr, id); }
}  // namespace detail
using unique_thread_timer = unique_any<close_traits<UINT_PTR, &detail::kill_thread_timer>>;

// ---------------------------------------------------------------------------------------------
// Pumped waits (see the banner)
// ---------------------------------------------------------------------------------------------

// Handles the messages sent to this thread, then removes the first posted message that belongs to
// a window (a due window timer included) into `msg`. Thread messages, WM_QUIT and thread timers
// stay queued. false when there is none.
bool peek_window_message(MSG& msg);

// Takes and dispatches (TranslateMessage, DispatchMessageW for a Unicode window, else
// DispatchMessageA) every window message that peek_window_message finds; answers how many. When
// `stop` is given, returns as soon as it is signalled after a message.
size_t dispatch_window_messages(HANDLE stop = nullptr);

// Waits for any of the handles, dispatching window messages meanwhile and leaving thread messages
// queued. WAIT_OBJECT_0 + i, WAIT_TIMEOUT once dwMilliseconds have passed (INFINITE: no limit), or
// WAIT_FAILED (ERROR_INVALID_HANDLE). A handle already signalled ends the wait before anything is
// dispatched.
DWORD wait_pumping_window_messages(DWORD count, const HANDLE* handles, DWORD milliseconds);
inline DWORD wait_pumping_window_messages(HANDLE handle, DWORD milliseconds)
{
    return wait_pumping_window_messages(1, &handle, milliseconds);
}

}  // namespace platform
