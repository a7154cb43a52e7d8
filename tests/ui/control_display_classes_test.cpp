// A control's window in a process where nothing has registered the display library's classes,
// as when a frame opens an address control before any other: the control registers them itself.
#include "SlaveConfigCtrl.h"

#include "platform/ui.h"

#include <gtest/gtest.h>

namespace {

TEST(ControlDisplayClasses, AControlOpenedFirstMakesItsWindowWithHeaderAndStatusBar)
{
    HWND parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    CComObject<CSlaveConfigCtrl>* control = nullptr;
    ASSERT_EQ(CComObject<CSlaveConfigCtrl>::CreateInstance(&control), S_OK);
    control->AddRef();
    RECT place{0, 0, 400, 300};
    HWND window = control->Create(parent, place);
    EXPECT_NE(window, nullptr);
    if (window) {
        EXPECT_NE(GetDlgItem(window, 106), nullptr);
        EXPECT_NE(GetDlgItem(window, 107), nullptr);
        DestroyWindow(window);
    }
    control->Release();
    DestroyWindow(parent);
    platform::run_until_idle();
}

}  // namespace
