// Stand-in for WTL's splitter windows (atlsplit.h subset): two panes side by side (vertical) or
// one above the other (horizontal), divided by a bar.
//
// The splitter lays its panes out whenever its rectangle or position changes (WM_SIZE sets the
// rectangle to its client area) and hands its panes' notifications (WM_COMMAND, WM_NOTIFY, the
// WM_CTLCOLOR* and the scroll messages) on to its own parent, as WTL's does.
//
// Differences from WTL: the position asked for is kept and each layout fits it into the present
// rectangle: never more than leaves the second pane its minimum (m_cxyMin) beside the bar, and not
// below that minimum either while the room allows it. In a splitter too narrow for both minimums
// the first pane shrinks and the second keeps its minimum. The bar is not dragged with the mouse
// here; there is no proportional or right-aligned mode and no full-drag feedback.
#pragma once

#include "platform/atlwin.h"

#include <algorithm>

inline constexpr int SPLIT_PANE_LEFT = 0;
inline constexpr int SPLIT_PANE_RIGHT = 1;
inline constexpr int SPLIT_PANE_TOP = SPLIT_PANE_LEFT;
inline constexpr int SPLIT_PANE_BOTTOM = SPLIT_PANE_RIGHT;
inline constexpr int SPLIT_PANE_NONE = -1;

// The layout of a splitter window of class T: T derives from CWindowImpl and from this.
template <class T, bool t_bVertical = true>
class CSplitterImpl {
public:
    HWND m_hWndPane[2] = {nullptr, nullptr};
    RECT m_rcSplitter{};
    int m_xySplitterPos = -1;  // the width (or height) of the first pane; -1 until set
    int m_cxySplitBar = 4;     // the bar
    int m_cxyMin = 0;          // the minimum of each pane
    int m_cxyBarEdge = 0;
    int m_nSinglePane = SPLIT_PANE_NONE;
    int m_nDefActivePane = SPLIT_PANE_NONE;

    // The rectangle the panes share (NULL: the window's client area).
    void SetSplitterRect(LPRECT lpRect = nullptr, bool bUpdate = true)
    {
        if (lpRect)
            m_rcSplitter = *lpRect;
        else
            ::GetClientRect(window(), &m_rcSplitter);
        if (bUpdate)
            UpdateSplitterLayout();
    }
    void GetSplitterRect(LPRECT lpRect) const
    {
        if (lpRect)
            *lpRect = m_rcSplitter;
    }

    // The width (height) of the first pane; -1 puts the bar in the middle. false when the
    // position had to be fitted into the rectangle.
    bool SetSplitterPos(int xyPos = -1, bool bUpdate = true)
    {
        if (xyPos == -1)
            xyPos = (extent() - m_cxySplitBar) / 2;
        m_xyWanted = xyPos;
        m_xySplitterPos = fitted(xyPos);
        if (bUpdate)
            UpdateSplitterLayout();
        return m_xySplitterPos == xyPos;
    }
    int GetSplitterPos() const { return m_xySplitterPos; }

    bool SetSinglePaneMode(int nPane = SPLIT_PANE_NONE)
    {
        if (nPane != SPLIT_PANE_NONE && nPane != SPLIT_PANE_LEFT && nPane != SPLIT_PANE_RIGHT)
            return false;
        m_nSinglePane = nPane;
        UpdateSplitterLayout();
        return true;
    }
    int GetSinglePaneMode() const { return m_nSinglePane; }

    void SetSplitterPanes(HWND hWndLeftTop, HWND hWndRightBottom, bool bUpdate = true)
    {
        m_hWndPane[SPLIT_PANE_LEFT] = hWndLeftTop;
        m_hWndPane[SPLIT_PANE_RIGHT] = hWndRightBottom;
        if (bUpdate)
            UpdateSplitterLayout();
    }
    bool SetSplitterPane(int nPane, HWND hWnd, bool bUpdate = true)
    {
        if (nPane != SPLIT_PANE_LEFT && nPane != SPLIT_PANE_RIGHT)
            return false;
        m_hWndPane[nPane] = hWnd;
        if (bUpdate)
            UpdateSplitterLayout();
        return true;
    }
    HWND GetSplitterPane(int nPane) const
    {
        return nPane == SPLIT_PANE_LEFT || nPane == SPLIT_PANE_RIGHT ? m_hWndPane[nPane] : nullptr;
    }

    bool SetActivePane(int nPane)
    {
        if ((nPane != SPLIT_PANE_LEFT && nPane != SPLIT_PANE_RIGHT) || !m_hWndPane[nPane])
            return false;
        ::SetFocus(m_hWndPane[nPane]);
        m_nDefActivePane = nPane;
        return true;
    }
    int GetActivePane() const
    {
        HWND focus = ::GetFocus();
        for (int i = 0; i < 2; ++i)
            if (m_hWndPane[i] && (focus == m_hWndPane[i] || ::IsChild(m_hWndPane[i], focus)))
                return i;
        return SPLIT_PANE_NONE;
    }

    // The bar's rectangle in the window's client coordinates; false in single-pane mode.
    bool GetSplitterBarRect(LPRECT lpRect) const
    {
        if (!lpRect || m_nSinglePane != SPLIT_PANE_NONE || m_xySplitterPos < 0)
            return false;
        RECT r = m_rcSplitter;
        if (t_bVertical) {
            r.left = m_rcSplitter.left + m_xySplitterPos;
            r.right = r.left + m_cxySplitBar;
        } else {
            r.top = m_rcSplitter.top + m_xySplitterPos;
            r.bottom = r.top + m_cxySplitBar;
        }
        *lpRect = r;
        return true;
    }

    // Moves the panes to their places (the panes keep their Z order).
    void UpdateSplitterLayout()
    {
        if (m_xyWanted >= 0)
            m_xySplitterPos = fitted(m_xyWanted);
        if (m_nSinglePane != SPLIT_PANE_NONE) {
            const int other = m_nSinglePane == SPLIT_PANE_LEFT ? SPLIT_PANE_RIGHT : SPLIT_PANE_LEFT;
            place(m_hWndPane[m_nSinglePane], m_rcSplitter);
            if (m_hWndPane[other])
                ::ShowWindow(m_hWndPane[other], SW_HIDE);
            return;
        }
        if (m_xySplitterPos < 0)
            return;
        RECT first = m_rcSplitter;
        RECT second = m_rcSplitter;
        if (t_bVertical) {
            first.right = first.left + m_xySplitterPos;
            second.left = first.right + m_cxySplitBar;
        } else {
            first.bottom = first.top + m_xySplitterPos;
            second.top = first.bottom + m_cxySplitBar;
        }
        place(m_hWndPane[SPLIT_PANE_LEFT], first);
        place(m_hWndPane[SPLIT_PANE_RIGHT], second);
    }

protected:
    int m_xyWanted = -1;

    HWND window() const { return static_cast<const T*>(this)->m_hWnd; }
    int extent() const
    {
        return t_bVertical ? m_rcSplitter.right - m_rcSplitter.left : m_rcSplitter.bottom - m_rcSplitter.top;
    }
    int fitted(int xyPos) const
    {
        const int most = std::max(0, extent() - m_cxySplitBar - m_cxyBarEdge - m_cxyMin);
        return std::min(std::max(xyPos, m_cxyMin), most);
    }
    static void place(HWND pane, const RECT& r)
    {
        if (pane)
            ::SetWindowPos(pane, nullptr, r.left, r.top, std::max<LONG>(0, r.right - r.left),
                           std::max<LONG>(0, r.bottom - r.top), SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The window core sends no WM_SIZE at creation: the rectangle starts as the client area.
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        ::GetClientRect(window(), &m_rcSplitter);
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
    {
        if (wParam != SIZE_MINIMIZED)
            SetSplitterRect();
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&)
    {
        PAINTSTRUCT ps{};
        ::BeginPaint(window(), &ps);
        ::EndPaint(window(), &ps);
        return 0;
    }
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        const int pane = m_nSinglePane != SPLIT_PANE_NONE ? m_nSinglePane : m_nDefActivePane;
        if (pane != SPLIT_PANE_NONE && m_hWndPane[pane])
            ::SetFocus(m_hWndPane[pane]);
        else
            bHandled = FALSE;
        return 0;
    }
    // The panes' notifications go on to the splitter's parent.
    LRESULT OnForward(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&)
    {
        return ::SendMessageA(::GetParent(window()), uMsg, wParam, lParam);
    }

    BEGIN_MSG_MAP(CSplitterImpl)
        MESSAGE_HANDLER(WM_CREATE, OnCreate)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
        MESSAGE_HANDLER(WM_COMMAND, OnForward)
        MESSAGE_HANDLER(WM_NOTIFY, OnForward)
        MESSAGE_HANDLER(WM_PARENTNOTIFY, OnForward)
        MESSAGE_HANDLER(WM_DRAWITEM, OnForward)
        MESSAGE_HANDLER(WM_MEASUREITEM, OnForward)
        MESSAGE_HANDLER(WM_COMPAREITEM, OnForward)
        MESSAGE_HANDLER(WM_VKEYTOITEM, OnForward)
        MESSAGE_HANDLER(WM_CHARTOITEM, OnForward)
        MESSAGE_HANDLER(WM_HSCROLL, OnForward)
        MESSAGE_HANDLER(WM_VSCROLL, OnForward)
        MESSAGE_RANGE_HANDLER(WM_CTLCOLORMSGBOX, WM_CTLCOLORSTATIC, OnForward)
    END_MSG_MAP()
};

// A splitter window class of its own: T derives from it and may add its own map, chaining this.
template <class T, bool t_bVertical = true, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CSplitterWindowImpl : public CWindowImpl<T, TBase, TWinTraits>, public CSplitterImpl<T, t_bVertical> {
public:
    using _splitter = CSplitterImpl<T, t_bVertical>;
    DECLARE_WND_CLASS_EX(t_bVertical ? "WTL_SplitterWindow" : "WTL_HorSplitterWindow", CS_DBLCLKS, COLOR_WINDOW)

    BEGIN_MSG_MAP(CSplitterWindowImpl)
        CHAIN_MSG_MAP(_splitter)
    END_MSG_MAP()
};

template <bool t_bVertical = true>
class CSplitterWindowT : public CSplitterWindowImpl<CSplitterWindowT<t_bVertical>, t_bVertical> {
public:
    using _base = CSplitterWindowImpl<CSplitterWindowT<t_bVertical>, t_bVertical>;
    BEGIN_MSG_MAP(CSplitterWindowT)
        CHAIN_MSG_MAP(_base)
    END_MSG_MAP()
};

using CSplitterWindow = CSplitterWindowT<true>;
using CHorSplitterWindow = CSplitterWindowT<false>;
