// Stand-in for WTL's scrolling (atlscrl.h subset: CScrollImpl): a window whose content (its
// children) is larger than its client area and moves by the scroll offset.
//
// SetScrollSize gives the size of the content; the scroll bars (WS_HSCROLL, WS_VSCROLL) are shown
// while the content is larger than the client area in that direction. WM_HSCROLL and WM_VSCROLL
// (lines, pages, a thumb position, the ends) and WM_MOUSEWHEEL change the offset, which moves the
// window's children by the change.
//
// Differences from WTL: the scroll bars are styles only (there are no scroll bar windows or
// SetScrollInfo); painting calls T::DoPaint when T has one; WM_SIZE is left unhandled after the
// update (bHandled FALSE) so that other maps chained after this one see it too.
#pragma once

#include "platform/atlwin.h"

#include <algorithm>

template <class T>
class CScrollImpl {
public:
    POINT m_ptOffset{0, 0};
    SIZE m_sizeAll{0, 0};
    SIZE m_sizeLine{16, 16};
    SIZE m_sizePage{0, 0};
    SIZE m_sizeClient{0, 0};

    void SetScrollSize(int cx, int cy, BOOL bRedraw = TRUE, bool bResetOffset = true)
    {
        m_sizeAll = SIZE{std::max(cx, 0), std::max(cy, 0)};
        update_client();
        const POINT target = bResetOffset ? POINT{0, 0} : m_ptOffset;
        move_to(target.x, target.y);
        if (bRedraw)
            ::InvalidateRect(window(), nullptr, TRUE);
    }
    void SetScrollSize(SIZE size, BOOL bRedraw = TRUE, bool bResetOffset = true)
    {
        SetScrollSize(size.cx, size.cy, bRedraw, bResetOffset);
    }
    void GetScrollSize(SIZE& size) const { size = m_sizeAll; }

    void SetScrollOffset(int x, int y, BOOL bRedraw = TRUE)
    {
        move_to(x, y);
        if (bRedraw)
            ::InvalidateRect(window(), nullptr, TRUE);
    }
    void SetScrollOffset(POINT pt, BOOL bRedraw = TRUE) { SetScrollOffset(pt.x, pt.y, bRedraw); }
    void GetScrollOffset(POINT& pt) const { pt = m_ptOffset; }

    void SetScrollLine(int cxLine, int cyLine) { m_sizeLine = SIZE{std::max(cxLine, 1), std::max(cyLine, 1)}; }
    void SetScrollPage(int cxPage, int cyPage) { m_sizePage = SIZE{std::max(cxPage, 0), std::max(cyPage, 0)}; }

    void ScrollLineDown() { scroll(SB_VERT, SB_LINEDOWN, 0); }
    void ScrollLineUp() { scroll(SB_VERT, SB_LINEUP, 0); }
    void ScrollPageDown() { scroll(SB_VERT, SB_PAGEDOWN, 0); }
    void ScrollPageUp() { scroll(SB_VERT, SB_PAGEUP, 0); }
    void ScrollTop() { scroll(SB_VERT, SB_TOP, 0); }
    void ScrollBottom() { scroll(SB_VERT, SB_BOTTOM, 0); }

    LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
    {
        if (wParam != SIZE_MINIMIZED) {
            update_client();
            move_to(m_ptOffset.x, m_ptOffset.y);
        }
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnVScroll(UINT, WPARAM wParam, LPARAM, BOOL&)
    {
        scroll(SB_VERT, LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
        return 0;
    }
    LRESULT OnHScroll(UINT, WPARAM wParam, LPARAM, BOOL&)
    {
        scroll(SB_HORZ, LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
        return 0;
    }
    LRESULT OnMouseWheel(UINT, WPARAM wParam, LPARAM, BOOL&)
    {
        const int delta = static_cast<SHORT>(HIWORD(wParam));
        const int lines = delta / 120 * 3;
        move_to(m_ptOffset.x, m_ptOffset.y - lines * m_sizeLine.cy);
        return 0;
    }
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&)
    {
        PAINTSTRUCT ps{};
        HDC dc = ::BeginPaint(window(), &ps);
        if constexpr (requires(T& t, HDC h) { t.DoPaint(h); })
            static_cast<T*>(this)->DoPaint(dc);
        ::EndPaint(window(), &ps);
        return 0;
    }

    BEGIN_MSG_MAP(CScrollImpl)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_VSCROLL, OnVScroll)
        MESSAGE_HANDLER(WM_HSCROLL, OnHScroll)
        MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
    END_MSG_MAP()

private:
    HWND window() const { return static_cast<const T*>(this)->m_hWnd; }

    void update_client()
    {
        RECT rc{};
        ::GetClientRect(window(), &rc);
        m_sizeClient = SIZE{rc.right, rc.bottom};
        DWORD style = static_cast<DWORD>(::GetWindowLongPtrA(window(), GWL_STYLE));
        const DWORD bars = (m_sizeAll.cx > m_sizeClient.cx ? WS_HSCROLL : 0) | (m_sizeAll.cy > m_sizeClient.cy ? WS_VSCROLL : 0);
        const DWORD now = (style & ~(WS_HSCROLL | WS_VSCROLL)) | bars;
        if (now != style)
            ::SetWindowLongPtrA(window(), GWL_STYLE, static_cast<LONG_PTR>(now));
    }

    // Moves to the offset (fitted into the content), moving the children by the change.
    void move_to(int x, int y)
    {
        const int max_x = std::max(0, static_cast<int>(m_sizeAll.cx - m_sizeClient.cx));
        const int max_y = std::max(0, static_cast<int>(m_sizeAll.cy - m_sizeClient.cy));
        const POINT next{std::clamp(x, 0, max_x), std::clamp(y, 0, max_y)};
        const int dx = m_ptOffset.x - next.x;
        const int dy = m_ptOffset.y - next.y;
        m_ptOffset = next;
        if (dx == 0 && dy == 0)
            return;
        for (HWND c = ::GetWindow(window(), GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
            RECT r{};
            ::GetWindowRect(c, &r);
            ::MapWindowPoints(nullptr, window(), reinterpret_cast<LPPOINT>(&r), 2);
            ::SetWindowPos(c, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }

    void scroll(int bar, int request, int thumb)
    {
        const bool vert = bar == SB_VERT;
        const int line = vert ? m_sizeLine.cy : m_sizeLine.cx;
        const int page = vert ? (m_sizePage.cy ? m_sizePage.cy : m_sizeClient.cy) : (m_sizePage.cx ? m_sizePage.cx : m_sizeClient.cx);
        const int all = vert ? m_sizeAll.cy : m_sizeAll.cx;
        int pos = vert ? m_ptOffset.y : m_ptOffset.x;
        switch (request) {
        case SB_LINEUP:
            pos -= line;
            break;
        case SB_LINEDOWN:
            pos += line;
            break;
        case SB_PAGEUP:
            pos -= page;
            break;
        case SB_PAGEDOWN:
            pos += page;
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            pos = thumb;
            break;
        case SB_TOP:
            pos = 0;
            break;
        case SB_BOTTOM:
            pos = all;
            break;
        default:
            return;
        }
        if (vert)
            move_to(m_ptOffset.x, pos);
        else
            move_to(pos, m_ptOffset.y);
    }
};
