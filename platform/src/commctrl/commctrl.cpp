// InitCommonControlsEx, the registration of the common control classes, the helpers they share
// and the driver's clicks at a point.
#include "commctrl_internal.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {
// Registers the window classes of the tree view, list view, IP address, tooltip and progress
// controls on request, and holds the code those controls share for notifications, common messages,
// painting and text. InitCommonControlsEx picks classes by their ICC bits and adds the bits to
// this atomic set, which common_control_classes reads. Painting fills the background and stores a
// record of colours, font and text for the window. click_at posts a mouse press and release and
// then runs the queue until it is idle.
std::atomic<DWORD> g_classes{0};

struct control_class {
    const char* name;
    WNDPROC proc;
    DWORD bits;  // the ICC_ bits that register it
};

void register_classes(DWORD icc)
{
    using namespace platform::detail;
    static std::mutex lock;
    static DWORD registered = 0;
    const control_class classes[] = {
        {WC_TREEVIEWA, treeview_proc, ICC_TREEVIEW_CLASSES},
        {WC_LISTVIEWA, listview_proc, ICC_LISTVIEW_CLASSES},
        {WC_IPADDRESSA, ipaddress_proc, ICC_INTERNET_CLASSES},
        {TOOLTIPS_CLASSA, tooltip_proc, ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES},
        {PROGRESS_CLASSA, progress_proc, ICC_PROGRESS_CLASS},
    };
    std::lock_guard guard(lock);
    for (size_t i = 0; i < std::size(classes); ++i) {
        const control_class& c = classes[i];
        // The bit stands for the row in the table, not for an ICC flag. The tooltip is row 3, so
        // its bit is 8, and it is registered once whichever of its three ICC flags asks for it.
        const DWORD done = 1u << i;
        if (!(icc & c.bits) || (registered & done))
            continue;
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
        wc.lpfnWndProc = c.proc;
        // Reserves room for one pointer in each window of the class.
        wc.cbWndExtra = static_cast<int>(sizeof(void*));
        wc.lpszClassName = c.name;
        // A class that already exists counts as done. After another failure the bit stays clear,
        // so a later call tries again.
        if (RegisterClassExA(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
            registered |= done;
    }
}
}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce)
{
    if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX))
        return FALSE;
    platform::detail::register_system_classes();
    register_classes(picce->dwICC);
    g_classes.fetch_or(picce->dwICC);
    return TRUE;
}

DWORD platform::common_control_classes() noexcept { return g_classes.load(); }

namespace platform::detail {

LRESULT send_notify(HWND control, NMHDR& hdr, UINT code)
{
    // GetParent answers the owner for a popup window, so the WS_CHILD test keeps notifications
    // from going to a mere owner.
    HWND parent = GetParent(control);
    if (!parent || !(window_style(control) & WS_CHILD))
        return 0;
    hdr.hwndFrom = control;
    hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    hdr.code = code;
    // The send is synchronous, so a header in the caller's stack frame stays valid and the parent
    // can write answers into it.
    return SendMessageW(parent, WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
}

// The font is the control's own variable, written by WM_SETFONT and read by WM_GETFONT. *result is
// zeroed even when the message is not handled here.
bool answer_view_message(HWND hwnd, UINT msg, WPARAM wParam, HFONT& font, LRESULT* result)
{
    *result = 0;
    switch (msg) {
    case WM_SETFONT:
        font = reinterpret_cast<HFONT>(wParam);
        return true;
    case WM_GETFONT:
        *result = reinterpret_cast<LRESULT>(font);
        return true;
    case WM_GETDLGCODE:
        *result = DLGC_WANTARROWS | DLGC_WANTCHARS;
        return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(hwnd, nullptr, TRUE);
        send_notify_code(hwnd, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
        return true;
    case WM_PAINT:
        paint_with_system_color(hwnd, COLOR_WINDOW);
        return true;
    default:
        return false;
    }
}

void paint_with_system_color(HWND hwnd, int color_index, std::u16string_view text)
{
    PAINTSTRUCT ps{};
    HDC hdc = BeginPaint(hwnd, &ps);
    // Without a device context nothing is recorded, and the window's earlier paint record stays as
    // it was.
    if (!hdc)
        return;
    RECT rc{};
    GetClientRect(hwnd, &rc);
    HBRUSH brush = GetSysColorBrush(color_index);
    FillRect(hdc, &rc, brush);
    paint_record rec;
    rec.brush = brush;
    rec.brush_color = GetSysColor(color_index);
    rec.text_color = GetSysColor((window_style(hwnd) & WS_DISABLED) ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
    rec.bk_color = rec.brush_color;
    rec.bk_mode = OPAQUE;
    rec.font = window_font(hwnd);
    // The text is only recorded, not drawn; the fill above is the whole drawing.
    rec.text = to_utf8(text);
    EndPaint(hwnd, &ps);
    store_paint(hwnd, std::move(rec));
}

// Counts UTF-16 units, not characters: with an average width of 8, "abc" gives 24, and a character
// outside the basic plane counts twice.
int text_width(HWND hwnd, std::string_view text)
{
    const TEXTMETRICW tm = font_metrics(window_font(hwnd));
    return tm.tmAveCharWidth * static_cast<int>(to_utf16(text).size());
}

int text_height(HWND hwnd) { return font_metrics(window_font(hwnd)).tmHeight; }

int copy_text_out(std::string_view text, LPSTR out, int size)
{
    if (!out || size <= 0)
        return 0;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    // Steps back while the first byte left out is a UTF-8 continuation byte. For "aé" (61 C3 A9)
    // and size 3, n starts at 2, finds A9 and drops to 1, so only "a" is copied.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return static_cast<int>(n);
}

LPARAM screen_point(HWND hwnd, int x, int y)
{
    POINT pt{x, y};
    ClientToScreen(hwnd, &pt);
    // Each coordinate is cut to 16 bits, so a reader must take them out as signed values to keep
    // negative screen positions.
    return MAKELPARAM(pt.x, pt.y);
}

}  // namespace platform::detail

bool platform::click_at(HWND hwnd, int x, int y, bool right)
{
    if (!detail::accepts_input(hwnd))
        return false;
    const LPARAM at = MAKELPARAM(x, y);
    // Both messages are posted first and handled by run_until_idle, so their effects have taken
    // place when the function returns.
    PostMessageW(hwnd, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? 0x0002 : 0x0001, at);
    PostMessageW(hwnd, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, at);
    run_until_idle();
    return true;
}
