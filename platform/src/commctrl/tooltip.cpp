// "tooltips_class32" (the tools it keeps; nothing is shown) and "msctls_progress32".
#include "commctrl_internal.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace platform::detail {

namespace {

// ---- Tooltips -----------------------------------------------------------------------------------

struct tool {
    UINT flags = 0;
    // Together with id this is the key by which find_tool recognizes a tool.
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE instance = nullptr;
    std::string text;
    // Set when the text was given as the callback marker; text is then empty.
    bool callback = false;
    LPARAM data = 0;
};

struct tooltip_state {
    HFONT font = nullptr;
    std::vector<tool> tools;
    // -1 until a caller sets a width.
    int max_width = -1;
    bool active = true;
};

// The sizes of the tool record that callers of different ages pass.
bool valid_info(const TOOLINFOA* ti)
{
    // The two shorter sizes end before lpReserved and before lParam, so fields from there on may
    // be touched only after a look at cbSize.
    return ti && (ti->cbSize == sizeof(TOOLINFOA) || ti->cbSize == offsetof(TOOLINFOA, lpReserved) ||
                  ti->cbSize == offsetof(TOOLINFOA, lParam));
}

// Null for a record of unknown size as well as for an unknown tool. If a key was added twice, the
// first entry is found. The pointer goes into the vector and holds only until a tool is added or
// removed.
tool* find_tool(tooltip_state& s, const TOOLINFOA* ti)
{
    if (!valid_info(ti))
        return nullptr;
    for (tool& t : s.tools)
        if (t.hwnd == ti->hwnd && t.id == ti->uId)
            return &t;
    return nullptr;
}

void take_text(tool& t, const TOOLINFOA* ti)
{
    t.callback = ti->lpszText == LPSTR_TEXTCALLBACKA;
    // A resource number in place of a pointer can't be read as a string, so it is stored as empty
    // text, as is null.
    t.text = !t.callback && ti->lpszText && !IS_INTRESOURCE(ti->lpszText) ? std::string(ti->lpszText) : std::string();
}

void fill_info(const tool& t, TOOLINFOA* ti, int text_size)
{
    ti->uFlags = t.flags;
    ti->hwnd = t.hwnd;
    ti->uId = t.id;
    ti->rect = t.rect;
    ti->hinst = t.instance;
    // The text goes into the caller's own buffer; without one it is left out and the rest is still
    // filled in.
    if (ti->lpszText && ti->lpszText != LPSTR_TEXTCALLBACKA)
        copy_text_out(t.text, ti->lpszText, text_size);
    // A record of the shortest form ends before lParam, and writing there would hit the caller's
    // memory behind it.
    if (ti->cbSize > offsetof(TOOLINFOA, lParam))
        ti->lParam = t.data;
}

// Without a size, callers of the record's first form give a buffer of 80 characters.
constexpr int classic_text_size = 80;

// ---- Progress bar -------------------------------------------------------------------------------

struct progress_state {
    int low = 0;
    int high = 100;
    int pos = 0;
    int step = 10;
    COLORREF bar = CLR_DEFAULT;
    COLORREF back = CLR_DEFAULT;
};

}  // namespace

// Keeps the list of tools and answers queries from it. The tool messages look up their entry with
// find_tool, and for an unknown tool the changing ones do nothing and return 0.
LRESULT CALLBACK tooltip_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        attach_state<tooltip_state>(hwnd);
    tooltip_state* s = control_state<tooltip_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    // Meaningful just for messages that carry a tool record; valid_info or find_tool must accept
    // it before it is read.
    auto* ti = reinterpret_cast<TOOLINFOA*>(lParam);
    switch (msg) {
    case WM_NCDESTROY:
        release_state<tooltip_state>(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case TTM_ACTIVATE:
        s->active = wParam != 0;
        return 0;
    case TTM_ADDTOOLA: {
        if (!valid_info(ti))
            return FALSE;
        tool t;
        t.flags = ti->uFlags;
        t.hwnd = ti->hwnd;
        t.id = ti->uId;
        t.rect = ti->rect;
        t.instance = ti->hinst;
        if (ti->cbSize > offsetof(TOOLINFOA, lParam))
            t.data = ti->lParam;
        take_text(t, ti);
        s->tools.push_back(std::move(t));
        return TRUE;
    }
    case TTM_DELTOOLA:
        // The distance from the start of the vector turns the pointer into the iterator that erase
        // needs.
        if (tool* t = find_tool(*s, ti))
            s->tools.erase(s->tools.begin() + (t - s->tools.data()));
        return 0;
    case TTM_UPDATETIPTEXTA:
        if (tool* t = find_tool(*s, ti))
            take_text(*t, ti);
        return 0;
    case TTM_NEWTOOLRECTA:
        if (tool* t = find_tool(*s, ti))
            t->rect = ti->rect;
        return 0;
    case TTM_SETTOOLINFOA:
        if (tool* t = find_tool(*s, ti)) {
            // The window and id are the key that found the tool, so they are not written.
            t->flags = ti->uFlags;
            t->rect = ti->rect;
            t->instance = ti->hinst;
            take_text(*t, ti);
        }
        return 0;
    case TTM_GETTOOLINFOA:
        if (tool* t = find_tool(*s, ti)) {
            fill_info(*t, ti, classic_text_size);
            return TRUE;
        }
        return FALSE;
    case TTM_GETTEXTA:
        // Here wParam may give the buffer size; 0 means the classic 80. For an unknown tool the
        // buffer gets an empty string, so the caller does not read old contents.
        if (tool* t = find_tool(*s, ti))
            copy_text_out(t->text, ti->lpszText, wParam ? static_cast<int>(wParam) : classic_text_size);
        else if (valid_info(ti) && ti->lpszText)
            ti->lpszText[0] = 0;
        return 0;
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(s->tools.size());
    case TTM_ENUMTOOLSA:
        // wParam is an index in the order of adding. It is unsigned, so a negative index fails the
        // same test.
        if (!valid_info(ti) || wParam >= s->tools.size())
            return FALSE;
        fill_info(s->tools[wParam], ti, classic_text_size);
        return TRUE;
    case TTM_SETMAXTIPWIDTH:
        return std::exchange(s->max_width, static_cast<int>(lParam));
    case TTM_GETMAXTIPWIDTH:
        return s->max_width;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

LRESULT CALLBACK progress_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        attach_state<progress_state>(hwnd);
    progress_state* s = control_state<progress_state>(hwnd);
    if (!s)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    // The position is changed here alone, which keeps it within the range, and the old one is
    // returned for the messages that report it. If high is below low, the inner max makes both
    // bounds low, as std::clamp requires ordered bounds.
    auto set_pos = [&](int pos) {
        const int old = s->pos;
        s->pos = std::clamp(pos, s->low, std::max(s->low, s->high));
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    };
    switch (msg) {
    case WM_NCDESTROY:
        forget_paint(hwnd);
        release_state<progress_state>(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case PBM_SETRANGE: {
        const LRESULT old = MAKELPARAM(s->low, s->high);
        // Two unsigned 16-bit bounds packed into lParam; PBM_SETRANGE32 takes full signed ones.
        s->low = LOWORD(static_cast<uintptr_t>(lParam));
        s->high = HIWORD(static_cast<uintptr_t>(lParam));
        // Brings the position into the new range: at 80, a change to 0 to 50 moves it to 50.
        set_pos(s->pos);
        return old;
    }
    case PBM_SETRANGE32: {
        // The returned old range has room for just the low 16 bits of each bound.
        const LRESULT old = MAKELPARAM(s->low, s->high);
        s->low = static_cast<int>(static_cast<intptr_t>(wParam));
        s->high = static_cast<int>(lParam);
        set_pos(s->pos);
        return old;
    }
    case PBM_GETRANGE:
        // A nonzero wParam asks for the lower bound.
        return wParam ? s->low : s->high;
    case PBM_SETPOS:
        return set_pos(static_cast<int>(static_cast<intptr_t>(wParam)));
    case PBM_DELTAPOS:
        return set_pos(s->pos + static_cast<int>(static_cast<intptr_t>(wParam)));
    case PBM_GETPOS:
        return s->pos;
    case PBM_SETSTEP:
        return std::exchange(s->step, static_cast<int>(static_cast<intptr_t>(wParam)));
    case PBM_STEPIT: {
        int next = s->pos + s->step;
        // Past the end the surplus is carried over to the start: in 0 to 100, 95 plus a step of 10
        // gives 105 and then 5. Landing exactly on 100 stays there, and a negative step stops at
        // the lower bound through set_pos.
        if (next > s->high)
            next = s->low + (next - s->high);
        return set_pos(next);
    }
    case PBM_SETBARCOLOR:
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(std::exchange(s->bar, static_cast<COLORREF>(lParam)));
    case PBM_SETBKCOLOR:
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(std::exchange(s->back, static_cast<COLORREF>(lParam)));
    case PBM_GETBARCOLOR:
        return static_cast<LRESULT>(s->bar);
    case PBM_GETBKCOLOR:
        return static_cast<LRESULT>(s->back);
    case WM_PAINT:
        paint_with_system_color(hwnd, COLOR_BTNFACE);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace platform::detail
