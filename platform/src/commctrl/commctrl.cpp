// InitCommonControlsEx: the classes asked for, recorded for the process.
#include "platform/commctrl.h"

#include <atomic>

namespace {
std::atomic<DWORD> g_classes{0};
}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce)
{
    if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX))
        return FALSE;
    g_classes.fetch_or(picce->dwICC);
    return TRUE;
}

DWORD platform::common_control_classes() noexcept { return g_classes.load(); }
