// Stand-in for WTL's dialog resizing (atlframe.h subset: CDialogResize).
//
// A dialog class T derives from CDialogResize<T>, names how each item follows the dialog's size
// and chains the resizing's map:
//
//     BEGIN_DLGRESIZE_MAP(CPage)
//         DLGRESIZE_CONTROL(IDC_LIST, DLSZ_SIZE_X | DLSZ_SIZE_Y)
//         DLGRESIZE_CONTROL(IDC_REFRESH, DLSZ_MOVE_Y)
//     END_DLGRESIZE_MAP()
//
// DlgResize_Init keeps every item's rectangle and the dialog's size; each WM_SIZE then moves and
// sizes the items by the change of the dialog's size. WM_GETMINMAXINFO answers the size at
// DlgResize_Init as the minimum tracking size when asked for.
//
// Differences from WTL: no size grip is made (bAddGripper is kept only); there are no groups of
// items; WM_SIZE is left unhandled after the layout (bHandled FALSE) so that a scroll
// implementation chained after this one sees it too.
#pragma once

#include "platform/atlwin.h"

#include <algorithm>
#include <span>
#include <vector>

inline constexpr DWORD DLSZ_SIZE_X = 0x00000001;
inline constexpr DWORD DLSZ_SIZE_Y = 0x00000002;
inline constexpr DWORD DLSZ_MOVE_X = 0x00000004;
inline constexpr DWORD DLSZ_MOVE_Y = 0x00000008;
inline constexpr DWORD DLSZ_REPAINT = 0x00000010;
inline constexpr DWORD DLSZ_CENTER_X = 0x00000020;
inline constexpr DWORD DLSZ_CENTER_Y = 0x00000040;

namespace platform {
// One row of a resize map: a dialog item and how it follows the dialog.
struct dlg_resize_entry {
    int id;
    DWORD flags;
};
}  // namespace platform

#define BEGIN_DLGRESIZE_MAP(thisClass)                                            \
    static std::span<const ::platform::dlg_resize_entry> GetDlgResizeMap()        \
    {                                                                             \
        static constexpr ::platform::dlg_resize_entry _dlg_resize_entries[] = {
#define DLGRESIZE_CONTROL(id, flags) {id, flags},
#define END_DLGRESIZE_MAP()                                                       \
    {-1, 0}                                                                       \
    }                                                                             \
    ;                                                                             \
    return std::span<const ::platform::dlg_resize_entry>(_dlg_resize_entries,     \
                                                         std::size(_dlg_resize_entries) - 1); \
    }

template <class T>
class CDialogResize {
public:
    struct _item {
        int id;
        DWORD flags;
        RECT rect;  // at DlgResize_Init, in the dialog's client coordinates
    };

    std::vector<_item> m_arrData;
    SIZE m_sizeDialog{};
    POINT m_ptMinTrackSize{-1, -1};
    bool m_bMinTrackSize = false;
    bool m_bGripper = false;

    // A class without a map of its own resizes nothing.
    static std::span<const platform::dlg_resize_entry> GetDlgResizeMap() { return {}; }

    // Keeps the items' rectangles and the dialog's size; adds dwForceStyle to the dialog's style.
    void DlgResize_Init(bool bAddGripper = true, bool bUseMinTrackSize = true, DWORD dwForceStyle = WS_CLIPCHILDREN)
    {
        T* pT = static_cast<T*>(this);
        HWND hwnd = pT->m_hWnd;
        if (dwForceStyle)
            ::SetWindowLongPtrA(hwnd, GWL_STYLE, ::GetWindowLongPtrA(hwnd, GWL_STYLE) | static_cast<LONG_PTR>(dwForceStyle));
        m_bGripper = bAddGripper;
        RECT client{};
        ::GetClientRect(hwnd, &client);
        m_sizeDialog = SIZE{client.right, client.bottom};
        m_bMinTrackSize = bUseMinTrackSize;
        if (bUseMinTrackSize) {
            RECT window{};
            ::GetWindowRect(hwnd, &window);
            m_ptMinTrackSize = POINT{window.right - window.left, window.bottom - window.top};
        }
        m_arrData.clear();
        for (const platform::dlg_resize_entry& e : T::GetDlgResizeMap()) {
            HWND item = ::GetDlgItem(hwnd, e.id);
            if (!item)
                continue;
            RECT r{};
            ::GetWindowRect(item, &r);
            ::MapWindowPoints(nullptr, hwnd, reinterpret_cast<LPPOINT>(&r), 2);
            m_arrData.push_back({e.id, e.flags, r});
        }
    }

    // Places every item for a client area cxWidth by cyHeight.
    void DlgResize_UpdateLayout(int cxWidth, int cyHeight)
    {
        T* pT = static_cast<T*>(this);
        const int dx = cxWidth - m_sizeDialog.cx;
        const int dy = cyHeight - m_sizeDialog.cy;
        for (const _item& it : m_arrData) {
            HWND item = ::GetDlgItem(pT->m_hWnd, it.id);
            if (!item)
                continue;
            RECT r = it.rect;
            follow(r.left, r.right, it.flags & DLSZ_SIZE_X, it.flags & DLSZ_MOVE_X, it.flags & DLSZ_CENTER_X, dx);
            follow(r.top, r.bottom, it.flags & DLSZ_SIZE_Y, it.flags & DLSZ_MOVE_Y, it.flags & DLSZ_CENTER_Y, dy);
            ::SetWindowPos(item, nullptr, r.left, r.top, std::max<LONG>(0, r.right - r.left),
                           std::max<LONG>(0, r.bottom - r.top), SWP_NOZORDER | SWP_NOACTIVATE);
            if (it.flags & DLSZ_REPAINT)
                ::InvalidateRect(item, nullptr, TRUE);
        }
    }

    LRESULT OnSize(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
    {
        if (wParam != SIZE_MINIMIZED)
            static_cast<T*>(this)->DlgResize_UpdateLayout(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL& bHandled)
    {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
        if (!m_bMinTrackSize || !mmi) {
            bHandled = FALSE;
            return 0;
        }
        mmi->ptMinTrackSize = m_ptMinTrackSize;
        return 0;
    }

    BEGIN_MSG_MAP(CDialogResize)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    END_MSG_MAP()

private:
    static void follow(LONG& lo, LONG& hi, DWORD size, DWORD move, DWORD center, int delta)
    {
        if (move) {
            lo += delta;
            hi += delta;
        } else if (center) {
            lo += delta / 2;
            hi += delta / 2;
        } else if (size) {
            hi += delta;
        }
    }
};
