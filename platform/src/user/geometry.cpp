// Window rectangles, SetWindowPos with its messages and Z order, and the rectangle helpers.
#include "user_internal.h"

#include <algorithm>
#include <cmath>

namespace platform::detail {

namespace {

// The screen position of a window's client origin; false for a window that is not there.
bool client_origin(std::unique_lock<std::mutex>& lk, HWND hwnd, POINT& origin)
{
    origin = {0, 0};
    // Each rectangle is relative to its parent, so the origin is the sum up the parent chain: a
    // child at (10, 20) in a top window at (100, 50) gives (110, 70). The depth limit ends the
    // walk even if the links form a loop.
    for (int depth = 0; hwnd && depth < 10000; ++depth) {
        auto w = find_window(lk, hwnd);
        // A missing first window is a failure; a missing ancestor only ends the sum with what was
        // added so far.
        if (!w)
            return depth > 0;
        origin.x += w->rect.left;
        origin.y += w->rect.top;
        hwnd = w->parent;
    }
    return true;
}

// Moves a window within its parent's child list, whose front is the top of the Z order. A window
// without a parent is in no such list and is left alone.
void reorder_locked(std::unique_lock<std::mutex>& lk, window& w, HWND after)
{
    if (!w.parent || after == HWND_TOPMOST || after == HWND_NOTOPMOST)
        return;
    auto p = find_window(lk, w.parent);
    if (!p)
        return;
    auto& sib = p->children;
    if (after != HWND_BOTTOM && after != HWND_TOP && std::find(sib.begin(), sib.end(), after) == sib.end())
        return;  // not a sibling: the order stays
    // Taken out first so that the window is listed once: with children A, B, C, putting C after A
    // gives A, B and then A, C, B.
    std::erase(sib, w.self);
    if (after == HWND_TOP)
        sib.insert(sib.begin(), w.self);
    else if (after == HWND_BOTTOM)
        sib.push_back(w.self);
    else
        sib.insert(std::find(sib.begin(), sib.end(), after) + 1, w.self);
}

// Moves a point by the window's client origin: `sign` 1 from client to screen, -1 back.
BOOL shift_by_client_origin(HWND hWnd, LPPOINT lpPoint, LONG sign)
{
    if (!lpPoint)
        return FALSE;
    std::unique_lock lk(global().lock);
    POINT origin{};
    if (!find_window(lk, hWnd) || !client_origin(lk, hWnd, origin)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    lpPoint->x += sign * origin.x;
    lpPoint->y += sign * origin.y;
    return TRUE;
}

}  // namespace

}  // namespace platform::detail

using namespace platform::detail;

// Stores the new rectangle and Z order under the lock, then lets it go before ShowWindow and the
// messages: SendMessageW takes the same lock, which is not recursive. WM_WINDOWPOSCHANGED follows
// even when nothing changed, WM_MOVE and WM_SIZE only after a real change.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    RECT before{};
    RECT after{};
    {
        std::unique_lock lk(global().lock);
        auto w = find_window(lk, hWnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        before = w->rect;
        after = before;
        if (!(uFlags & SWP_NOMOVE)) {
            after.left = X;
            after.top = Y;
        }
        // A negative size counts as 0. With (10, 10, 110, 60), SWP_NOMOVE and a size of 200 by 80,
        // the result is (10, 10, 210, 90).
        const LONG width = (uFlags & SWP_NOSIZE) ? before.right - before.left : std::max(0, cx);
        const LONG height = (uFlags & SWP_NOSIZE) ? before.bottom - before.top : std::max(0, cy);
        after.right = after.left + width;
        after.bottom = after.top + height;
        w->rect = after;
        if ((after.right - after.left) != (before.right - before.left) ||
            (after.bottom - after.top) != (before.bottom - before.top))
            w->needs_paint = true;
        if (!(uFlags & SWP_NOZORDER))
            reorder_locked(lk, *w, hWndInsertAfter);
    }
    if (uFlags & SWP_SHOWWINDOW)
        ShowWindow(hWnd, SW_SHOWNA);
    else if (uFlags & SWP_HIDEWINDOW)
        ShowWindow(hWnd, SW_HIDE);
    const bool moved = after.left != before.left || after.top != before.top;
    const bool sized = (after.right - after.left) != (before.right - before.left) ||
                       (after.bottom - after.top) != (before.bottom - before.top);
    WINDOWPOS pos{hWnd, hWndInsertAfter, after.left, after.top, after.right - after.left, after.bottom - after.top,
                  uFlags};
    SendMessageW(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    if (moved)
        SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM(after.left, after.top));
    if (sized)
        SendMessageW(hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(after.right - after.left, after.bottom - after.top));
    return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    // Without SWP_NOZORDER the null second argument would read as HWND_TOP and raise the window.
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND hWnd) { return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    POINT origin{};
    // The stored rectangle is relative to the parent, so the parent's origin is added; the
    // window's own would count left and top twice.
    client_origin(lk, w->parent, origin);
    *lpRect = w->rect;
    OffsetRect(lpRect, origin.x, origin.y);
    return TRUE;
}

// The client area is the whole window here. client_origin also takes the two top left corners as
// one point, so the two must agree if either changes.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock lk(global().lock);
    auto w = find_window(lk, hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    return shift_by_client_origin(hWnd, lpPoint, 1);
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    return shift_by_client_origin(hWnd, lpPoint, -1);
}

// A null window on either side stands for the screen, with origin (0, 0). From an origin of (100,
// 50) to one of (30, 20), each point moves by (70, 30), and the result packs 70 in the low word
// and 30 in the high word.
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints)
{
    POINT from{};
    POINT to{};
    {
        std::unique_lock lk(global().lock);
        if ((hWndFrom && (!find_window(lk, hWndFrom) || !client_origin(lk, hWndFrom, from))) ||
            (hWndTo && (!find_window(lk, hWndTo) || !client_origin(lk, hWndTo, to)))) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    const LONG dx = from.x - to.x;
    const LONG dy = from.y - to.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom)
{
    if (!lprc)
        return FALSE;
    *lprc = RECT{xLeft, yTop, xRight, yBottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT lprc) { return SetRect(lprc, 0, 0, 0, 0); }

BOOL OffsetRect(LPRECT lprc, int dx, int dy)
{
    if (!lprc)
        return FALSE;
    lprc->left += dx;
    lprc->right += dx;
    lprc->top += dy;
    lprc->bottom += dy;
    return TRUE;
}

BOOL InflateRect(LPRECT lprc, int dx, int dy)
{
    if (!lprc)
        return FALSE;
    lprc->left -= dx;
    lprc->right += dx;
    lprc->top -= dy;
    lprc->bottom += dy;
    return TRUE;
}

BOOL PtInRect(const RECT* lprc, POINT pt)
{
    // The left and top edges are inside, the right and bottom ones outside: (0, 0, 10, 10) holds
    // (9, 9) but not (10, 9).
    return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom ? TRUE : FALSE;
}

BOOL IsRectEmpty(const RECT* lprc) { return !lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top ? TRUE : FALSE; }

BOOL EqualRect(const RECT* a, const RECT* b)
{
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom ? TRUE
                                                                                                          : FALSE;
}

BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b)
{
    if (!dst || !a || !b)
        return FALSE;
    // Built in a local so that dst may be the same rectangle as a or b. Rectangles that only
    // touch, such as (0, 0, 10, 10) and (10, 0, 20, 10), give left 10 and right 10, which is
    // empty.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(dst);
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

int MulDiv(int nNumber, int nNumerator, int nDenominator)
{
    if (nDenominator == 0)
        return -1;
    // The product needs 64 bits. Half the divisor is added to the magnitude and the sign is put
    // back later, so halves round away from zero: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives
    // -4.
    const long long product = static_cast<long long>(nNumber) * nNumerator;
    const long long d = std::llabs(static_cast<long long>(nDenominator));
    long long q = (std::llabs(product) + d / 2) / d;
    if ((product < 0) != (nDenominator < 0))
        q = -q;
    if (q > INT32_MAX || q < INT32_MIN)
        return -1;
    return static_cast<int>(q);
}
