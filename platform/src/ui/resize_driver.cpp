// The driver's sizing of a window as a user drags its frame.
#include "ui_internal.h"

#include <algorithm>

bool platform::resize_as_user(HWND hwnd, int cx, int cy)
{
    if (!IsWindow(hwnd))
        return false;
    // No screen limits a window here: the largest tracking size is the coordinates' range.
    MINMAXINFO mmi{};
    mmi.ptMinTrackSize = POINT{0, 0};
    mmi.ptMaxTrackSize = POINT{0x7FFF, 0x7FFF};
    mmi.ptMaxSize = mmi.ptMaxTrackSize;
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    cx = std::clamp<int>(cx, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
    cy = std::clamp<int>(cy, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
    SetWindowPos(hwnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    run_until_idle();
    return true;
}
