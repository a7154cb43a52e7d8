// A control as a host that holds only its object sees it: the window made, found and taken away
// through IInPlaceControl, and the keyboard offered through it.
#include "control_test_support.h"

namespace {

using vkq::test::control_base;
using vkq::test::ID_TEST_EDIT;

// Fails if the window is not made under the host's window at the place given, is made twice, or
// is not found again through GetWindow.
TEST_F(control_base, TheHostMakesTheWindowThroughTheObject)
{
    CComPtr<IInPlaceControl> inPlace = control.as<IInPlaceControl>();
    ASSERT_TRUE(inPlace);
    HWND none = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&none), E_FAIL);
    EXPECT_EQ(inPlace->CreateInPlaceWindow(nullptr, nullptr, &none), E_INVALIDARG);
    EXPECT_EQ(inPlace->CreateInPlaceWindow(parent, nullptr, nullptr), E_POINTER);

    const RECT place{10, 20, 310, 120};
    HWND window = nullptr;
    ASSERT_EQ(inPlace->CreateInPlaceWindow(parent, &place, &window), S_OK);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window, control->m_hWnd);
    EXPECT_EQ(GetParent(window), parent);
    EXPECT_NE(GetDlgItem(window, ID_TEST_EDIT), nullptr);
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.right - rect.left, 300);

    HWND again = nullptr;
    EXPECT_EQ(inPlace->CreateInPlaceWindow(parent, nullptr, &again), S_OK);
    EXPECT_EQ(again, window) << "one window per control";
    HWND found = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&found), S_OK);
    EXPECT_EQ(found, window);
}

// Fails if a failure of the window's creation is not answered, or leaves a window.
TEST_F(control_base, AWindowThatCannotBeMadeIsAnsweredAsAFailure)
{
    vkq::test::g_create_controls = E_OUTOFMEMORY;
    CComPtr<IInPlaceControl> inPlace = control.as<IInPlaceControl>();
    HWND window = reinterpret_cast<HWND>(1);
    EXPECT_EQ(inPlace->CreateInPlaceWindow(parent, nullptr, &window), E_OUTOFMEMORY);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
}

// Fails if Escape offered by the host is not used up as the control's close request, a message
// of no key is not left to the host, or deactivation leaves the window.
TEST_F(control_base, TheHostOffersKeysAndTakesTheWindowAway)
{
    ASSERT_EQ(init(), S_OK);
    CComPtr<IInPlaceControl> inPlace = control.as<IInPlaceControl>();
    HWND window = nullptr;
    ASSERT_EQ(inPlace->CreateInPlaceWindow(parent, nullptr, &window), S_OK);
    platform::run_until_idle();

    MSG other{window, WM_TIMER, 1, 0, 0, {}};
    EXPECT_EQ(inPlace->TranslateAccelerator(&other), S_FALSE);
    MSG escape{GetDlgItem(window, ID_TEST_EDIT), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
    EXPECT_EQ(inPlace->TranslateAccelerator(&escape), S_OK);
    platform::run_until_idle();
    EXPECT_NE(std::find(dtm.log.begin(), dtm.log.end(), "CloseFunctionRequest INV"), dtm.log.end());

    EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(control->m_hWnd, nullptr);
    EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
}

}  // namespace
