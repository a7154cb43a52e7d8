// Stand-in for the common-controls library (commctrl.h subset): InitCommonControlsEx.
//
// Differences from the platform: there is no display, so asking for control classes registers
// nothing yet; the classes asked for are recorded for the process (platform::common_control_classes).
#pragma once

#include "platform/types.h"

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;

inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x1;
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x2;
inline constexpr DWORD ICC_BAR_CLASSES = 0x4;
inline constexpr DWORD ICC_TAB_CLASSES = 0x8;
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x10;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x20;
inline constexpr DWORD ICC_HOTKEY_CLASS = 0x40;
inline constexpr DWORD ICC_ANIMATE_CLASS = 0x80;
inline constexpr DWORD ICC_WIN95_CLASSES = 0xFF;
inline constexpr DWORD ICC_DATE_CLASSES = 0x100;
inline constexpr DWORD ICC_USEREX_CLASSES = 0x200;
inline constexpr DWORD ICC_COOL_CLASSES = 0x400;
inline constexpr DWORD ICC_INTERNET_CLASSES = 0x800;

// ---------------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------------
// Records the classes of dwICC. FALSE for a null pointer or a dwSize other than the record's.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

namespace platform {
// Every class bit asked for so far in the process.
DWORD common_control_classes() noexcept;
}  // namespace platform
