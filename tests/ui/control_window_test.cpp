// The control window: creation from the class's template, the keyboard filter, the private close
// message and the close request, help, mouse activation, the status bar, tooltips and the
// background brush.
#include "control_test_support.h"

namespace {

using vkq::test::control_base;
using vkq::test::control_holder;
using vkq::test::ID_TEST_BUTTON;
using vkq::test::ID_TEST_EDIT;
using vkq::test::ID_TEST_STATUS;
using vkq::test::ID_TEST_TAKER;

// Fails if the window is not a shown child of the container's window made from the template, takes
// the focus when shown, or the status bar's three groups are not switched once each.
TEST_F(control_base, TheWindowIsMadeFromTheTemplateAndShownWithoutActivation)
{
    SetFocus(parent);
    HWND window = create();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), parent);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetFocus(), parent) << "shown without activation";
    EXPECT_NE(GetDlgItem(window, ID_TEST_EDIT), nullptr);
    const std::vector<std::string> expected = {"SwitchGroup1(0)", "SwitchGroup2(0)", "SwitchGroup3(0)"};
    EXPECT_EQ(status_calls(), expected);
    RECT again{};
    EXPECT_EQ(control->Create(parent, again), nullptr) << "one window per control";
}

// Fails if a control's extent is not its template mapped as the dialog manager maps it, in
// HIMETRIC, or a missing template gives anything but an empty extent.
TEST_F(control_base, TheExtentIsTheTemplateInHimetric)
{
    // 200 x 60 dialog units are 300 x 98 pixels, at 96 pixels per inch.
    const SIZE extent = kofdt::DialogExtent(static_cast<UINT>(vkq::test::kTestDialog));
    EXPECT_EQ(extent.cx, MulDiv(300, 2540, 96));
    EXPECT_EQ(extent.cy, MulDiv(98, 2540, 96));
    const SIZE none = kofdt::DialogExtent(static_cast<UINT>(vkq::test::kTestDialog) + 1);
    EXPECT_EQ(none.cx, 0);
    EXPECT_EQ(none.cy, 0);
}

// Fails if a failure of the hosted controls leaves a window, or is not the thread's last error.
TEST_F(control_base, HostedControlsThatCannotBeMadeLeaveNoWindow)
{
    vkq::test::g_create_controls = E_OUTOFMEMORY;
    SetLastError(0);
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_OUTOFMEMORY));
    EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
    EXPECT_EQ(control->m_hWnd, nullptr);
}

struct key_case {
    const char* name;
    UINT message;
    WPARAM key;
    int target;  // item id; 0: the control window itself
    int focus;   // item with the focus first
    BOOL used;
    int focus_after;  // item with the focus afterwards; 0: unchanged
    bool closes;
    int taker_keys;  // key-down messages the taker window saw
};

// Fails if a key is not left to the container, used by the dialog manager, taken by a hosted
// control or turned into a close request as its row says.
TEST_F(control_base, TheKeyboardFilterTakesEachKeyAsItsRowSays)
{
    ASSERT_EQ(init(), S_OK);
    HWND window = create();
    ASSERT_NE(window, nullptr);
    dtm.close_answer = VARIANT_FALSE;
    const std::vector<key_case> cases = {
        {"escape", WM_KEYDOWN, VK_ESCAPE, ID_TEST_EDIT, ID_TEST_EDIT, TRUE, 0, true, 0},
        {"cancel key", WM_KEYDOWN, VK_CANCEL, ID_TEST_EDIT, ID_TEST_EDIT, FALSE, 0, false, 0},
        {"execute key", WM_KEYDOWN, VK_EXECUTE, ID_TEST_EDIT, ID_TEST_EDIT, FALSE, 0, false, 0},
        {"tab", WM_KEYDOWN, VK_TAB, ID_TEST_EDIT, ID_TEST_EDIT, TRUE, ID_TEST_TAKER, false, 0},
        {"return", WM_KEYDOWN, VK_RETURN, ID_TEST_EDIT, ID_TEST_EDIT, TRUE, 0, false, 0},
        {"taken by a hosted control", WM_KEYDOWN, vkq::test::kTakenKey, ID_TEST_TAKER, ID_TEST_TAKER, TRUE, 0, false, 0},
        {"other key to the hosted control", WM_KEYDOWN, 'L', ID_TEST_TAKER, ID_TEST_TAKER, TRUE, 0, false, 1},
        {"char without dialog code", WM_CHAR, 'a', 0, ID_TEST_EDIT, FALSE, 0, false, 0},
        {"char to the edit", WM_CHAR, 'a', ID_TEST_EDIT, ID_TEST_EDIT, TRUE, 0, false, 0},
        {"not a key or mouse message", WM_SETTEXT, 0, ID_TEST_EDIT, ID_TEST_EDIT, FALSE, 0, false, 0},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFocus(GetDlgItem(window, c.focus));
        vkq::test::g_taker_keys = 0;
        dtm.log.clear();
        MSG msg{};
        msg.hwnd = c.target ? GetDlgItem(window, c.target) : window;
        msg.message = c.message;
        msg.wParam = c.key;
        HRESULT result = E_FAIL;
        EXPECT_EQ(control->PreTranslateAccelerator(&msg, result), c.used);
        EXPECT_EQ(result, S_OK);
        platform::run_until_idle();
        if (c.focus_after) {
            EXPECT_EQ(GetFocus(), GetDlgItem(window, c.focus_after));
        }
        EXPECT_EQ(dtm.log == std::vector<std::string>{"CloseFunctionRequest INV"}, c.closes);
        EXPECT_EQ(vkq::test::g_taker_keys, c.taker_keys);
    }
    HRESULT result = E_FAIL;
    EXPECT_EQ(control->PreTranslateAccelerator(nullptr, result), FALSE);
}

// Fails if a refused close changes the control, or a second request is not asked again.
TEST_F(control_base, ARefusedCloseLeavesTheControlWorkingAndTheNextCancelAsksAgain)
{
    ASSERT_EQ(init(), S_OK);
    HWND window = create();
    dtm.close_answer = VARIANT_FALSE;
    EXPECT_EQ(control->RequestClose(), S_FALSE);
    dtm.log.clear();
    for (int i = 0; i < 2; ++i) {
        MSG msg{window, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
        HRESULT result = S_OK;
        EXPECT_TRUE(control->PreTranslateAccelerator(&msg, result));
        platform::run_until_idle();
    }
    EXPECT_EQ(dtm.log, (std::vector<std::string>{"CloseFunctionRequest INV", "CloseFunctionRequest INV"}));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(control->GetParameterHandler(), static_cast<IkoFdtParameterHandler4*>(&dtm));
    EXPECT_TRUE(dtm.registered.count(u"INV"));
    dtm.close_result = E_ACCESSDENIED;
    EXPECT_EQ(control->RequestClose(), E_ACCESSDENIED);
    control_holder unattached;
    EXPECT_EQ(unattached->RequestClose(), E_NOINTERFACE);
}

// Fails if the close message reads its lParam as a control (a stale pointer would crash, another
// control would be closed), or if a close that drops the control's last reference while the
// request runs touches the freed control.
TEST_F(control_base, TheCloseMessageClosesOnlyTheDialogsOwnControl)
{
    ASSERT_EQ(init(), S_OK);
    HWND window = create();
    vkq::test::fake_schema_frame otherFrame;
    vkq::test::fake_control_dtm otherDtm;
    otherDtm.frame = &otherFrame;
    control_holder other;
    CComBSTR id(u"TWO");
    CComBSTR call(vkq::test::function_call(1).c_str());
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(other.as<IDtmActiveXControl>()->Init(id, call, static_cast<IDtm*>(&otherDtm), &ok), S_OK);
    otherDtm.log.clear();
    dtm.log.clear();
    const LPARAM params[] = {0, static_cast<LPARAM>(0xDEAD0000), reinterpret_cast<LPARAM>(other.unknown())};
    for (LPARAM p : params) {
        PostMessageA(window, WM_CLOSE_ACTIVEX, 0, p);
        platform::run_until_idle();
    }
    EXPECT_EQ(dtm.log, std::vector<std::string>(3, "CloseFunctionRequest INV"));
    EXPECT_TRUE(otherDtm.log.empty());
    other.release();

    // The frame releases the control while the DTM handles its request.
    dtm.on_close = [&] { control.release(); };
    PostMessageA(window, WM_CLOSE_ACTIVEX, 0, 0);
    platform::run_until_idle();
    EXPECT_EQ(control.object, nullptr);
    EXPECT_FALSE(IsWindow(window)) << "the window goes with its control";
}

// Fails if F1 is not answered as handled, or mouse activation without a container site does
// anything but answer MA_ACTIVATE and let the chain go on.
TEST_F(control_base, HelpIsAnsweredAndMouseActivationWithoutASiteActivatesNothing)
{
    HWND window = create();
    LRESULT answer = 0;
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_HELP, 0, 0, answer, 0));
    EXPECT_EQ(answer, TRUE);
    answer = 0;
    EXPECT_FALSE(control->ProcessWindowMessage(window, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(parent), 0, answer, 0));
    EXPECT_EQ(answer, MA_ACTIVATE);
    EXPECT_NE(SendMessageA(window, WM_HELP, 0, 0), 0);
}

// Fails if the kill-focus filter sends a code elsewhere than its slot, or uses up other codes.
TEST_F(control_base, TheParameterLayerFiltersKillFocusCommands)
{
    HWND window = create();
    LRESULT answer = 0;
    EXPECT_TRUE(control->ProcessWindowMessage(window, WM_COMMAND, MAKEWPARAM(ID_TEST_BUTTON, BN_KILLFOCUS), 0, answer, 0))
        << "BN_KILLFOCUS is used up";
    EXPECT_FALSE(control->ProcessWindowMessage(window, WM_COMMAND, MAKEWPARAM(ID_TEST_EDIT, EN_CHANGE), 0, answer, 0));
    EXPECT_FALSE(control->ProcessWindowMessage(window, WM_COMMAND, MAKEWPARAM(ID_TEST_EDIT, EN_KILLFOCUS), 0, answer, 0))
        << "the kill-focus slot's default leaves it";
}

// Fails if a status-bar operation fails or sets anything without a window or a status bar, or
// sets other properties than the mode flags, the pending status and the data-set state ask.
TEST_F(control_base, TheStatusBarGetsTheModeThePendingStatusAndTheDataSetState)
{
    EXPECT_EQ(control->SetStatusBarProperty(1, 2), S_OK) << "no window";
    EXPECT_EQ(control->InitStatusBar(CComVariant()), S_OK);
    HWND window = create();
    ASSERT_NE(window, nullptr);
    HWND bar = GetDlgItem(window, ID_TEST_STATUS);
    ASSERT_EQ(init(), S_OK);
    const size_t before = platform::status_bar_calls(bar).size();
    EXPECT_EQ(control->SetModeFlags(2), S_OK);
    EXPECT_EQ(control->UpdatePendingStatus(), S_OK);
    CComPtr<IkoFdtActiveX4> activeX = control.as<IkoFdtActiveX4>();
    EXPECT_EQ(activeX->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventDataSetState), CComVariant(static_cast<USHORT>(3))), S_OK);
    std::vector<std::string> calls = platform::status_bar_calls(bar);
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    const std::vector<std::string> expected = {"SetProperty(6, 2)", "SetProperty(3, 1)", "SetProperty(2, 2)",
                                               "SetProperty(4, 3)"};
    EXPECT_EQ(calls, expected);
    control.release();

    vkq::test::g_status_bar_ids = vkq::test::kNoStatusBarIds;
    control_holder without;
    RECT place{};
    ASSERT_NE(without->Create(parent, place), nullptr);
    EXPECT_EQ(without->SetStatusBarProperty(1, 2), S_OK);
    EXPECT_EQ(without->SetModeFlags(2), S_OK);
    EXPECT_EQ(without->InitStatusBar(CComVariant()), S_OK);
}

// Fails if a second tooltip for an item makes a second tooltip window or tool, or the tooltips of
// the map's items stay after the translation goes.
TEST_F(control_base, ASecondTooltipUpdatesTheSameTool)
{
    vkq::test::g_test_rows = {{990, 0, ID_TEST_EDIT}};
    control_holder rows;
    RECT place{};
    HWND window = rows->Create(parent, place);
    ASSERT_NE(window, nullptr);
    HWND edit = GetDlgItem(window, ID_TEST_EDIT);
    rows->SetToolTip(ID_TEST_EDIT, "first");
    HWND tip = rows->GetToolTipWindow(edit);
    ASSERT_NE(tip, nullptr);
    rows->SetWindowToolTip(edit, "second");
    EXPECT_EQ(rows->GetToolTipWindow(edit), tip);
    EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageA(tip, TTM_GETMAXTIPWIDTH, 0, 0), 300);
    char text[80]{};
    TOOLINFOA tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = edit;
    tool.uId = 0;
    tool.lpszText = text;
    SendMessageA(tip, TTM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(&tool));
    EXPECT_STREQ(text, "second");

    EXPECT_EQ(rows.as<IkoFdtTranslationEvent>()->OnTranslationChanged(0), S_OK);
    EXPECT_EQ(rows->GetToolTipWindow(edit), nullptr);
    EXPECT_FALSE(IsWindow(tip));
}

// Fails if the ambient back colour changes the dialog's brush from the system's face colour.
TEST_F(control_base, TheBackgroundStaysTheSystemFaceColour)
{
    HWND window = create();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_AMBIENT_BACKCOLOR), S_OK);
    COLORREF colour = CLR_INVALID;
    ASSERT_NE(GetObjectA(control->GetBackgroundBrush(), sizeof(colour), &colour), 0);
    EXPECT_EQ(colour, GetSysColor(COLOR_BTNFACE));
}

}  // namespace
