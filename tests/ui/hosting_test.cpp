// Registered window messages, the control query of hosting windows, and the display library's
// stand-ins: the identification header and the recording status bar.
#include "platform/atlhost.h"
#include "platform/display.h"

#include "fake_unknown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Covers the narrow and the wide form together, because both must draw on the same table of names.
TEST(RegisterWindowMessage, OneNumberPerNameForTheWholeProcess)
{
    const UINT a = RegisterWindowMessageA("VkqTest.Message.One");
    const UINT again = RegisterWindowMessageW(u"vkqtest.message.ONE");
    const UINT b = RegisterWindowMessageA("VkqTest.Message.Two");
    // Registered messages lie in 0xC000 to 0xFFFF, above the ranges for system and private
    // messages.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(a, again) << "names compare without regard to case, in both forms";
    EXPECT_NE(a, b);
    EXPECT_EQ(platform::control_query_message(), RegisterWindowMessageA("WM_ATLGETCONTROL"));
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
}

// A hosted parameter control of a test: its window answers the query with a counted fake.
struct IFakeParamControl : IUnknown {
    virtual HRESULT Show(LONG id) = 0;
};
}  // namespace
// The anonymous namespace is closed around this because a specialization has to stand in a scope
// that encloses the primary template. It gives the fake the id by which QueryInterface and
// get_dlg_control recognize it.
template <>
inline constexpr IID platform::iid_of<IFakeParamControl> = platform::make_guid("5B1C7E2A-9D43-4F0B-8E61-3A2D9C4B7F10");
namespace {

// The reference count comes from the base class and is readable through refs(). The test keeps the
// object on the stack and expects a count of 1 once all borrowed references are returned.
class fake_param_control final : public vkq::test::counted<fake_param_control, IFakeParamControl> {
public:
    HRESULT Show(LONG id) override
    {
        shown.push_back(id);
        return S_OK;
    }
    std::vector<LONG> shown;
};

// The object that hosting_proc answers with. The pointer holds no reference, so it must be reset
// before the object goes; null stands for a host that has no object yet.
fake_param_control* g_hosted = nullptr;

LRESULT CALLBACK hosting_proc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    // The message number is assigned at run time, so it cannot be a case label and is compared
    // instead.
    if (m == platform::control_query_message())
        return platform::answer_control_query(g_hosted);
    return DefWindowProcA(h, m, w, l);
}

constexpr int ID_HOSTED = 501;
constexpr int ID_PLAIN = 502;
constexpr int ID_HEADER = 106;
constexpr int ID_STATUS = 107;

// Three of these classes are not system classes. They must be registered before the dialog is
// created, or the creation fails as a whole.
constexpr platform::dialog_item k_items[] = {
    {ID_HOSTED, u"VkqTestHostedControl", u"", 0, 0, 50, 14},
    {ID_PLAIN, u"Static", u"plain", 0, 20, 50, 14},
    {ID_HEADER, u"DisplayIdentHeader", u"", 0, 40, 200, 20},
    {ID_STATUS, u"DisplayStatusBar", u"", 0, 70, 200, 15},
};
constexpr platform::dialog_template k_dialog{WS_POPUP | WS_VISIBLE, 0, 0, 0, 210, 90, u"MS Shell Dlg", 8, u"", k_items};

class Hosting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::register_display_classes());
        WNDCLASSA wc{};
        wc.lpfnWndProc = hosting_proc;
        wc.lpszClassName = "VkqTestHostedControl";
        // The result is not checked: the class name stays registered in the process, so a later
        // test of this fixture finds it taken.
        RegisterClassA(&wc);
        dlg_ = CreateDialogIndirectParamA(nullptr, &k_dialog, nullptr, nullptr, 0);
        ASSERT_NE(dlg_, nullptr);
    }
    void TearDown() override
    {
        // The handle is null when SetUp failed or when a test destroyed the window itself.
        if (dlg_)
            DestroyWindow(dlg_);
        g_hosted = nullptr;
    }
    std::string text_of(int id) const
    {
        char buf[256]{};
        GetDlgItemTextA(dlg_, id, buf, sizeof buf);
        return buf;
    }
    CComPtr<IDisplayStatusBar> status_bar() const
    {
        CComPtr<IDisplayStatusBar> bar;
        // The object arrives through the raw pointer with a reference already counted for the
        // caller, and the smart pointer releases it later. EXPECT is used because ASSERT cannot
        // return from a function with a result, so callers test the pointer themselves.
        EXPECT_EQ(platform::get_dlg_control(dlg_, ID_STATUS, IID_IDisplayStatusBar, reinterpret_cast<void**>(&bar.p)), S_OK);
        return bar;
    }
    HWND dlg_ = nullptr;
};

// Fails if the query gives the object without a reference for the caller, or gives anything for
// a window that hosts nothing.
TEST_F(Hosting, TheControlQueryAnswersTheHostedObjectOrNothing)
{
    fake_param_control control;
    g_hosted = &control;
    IUnknown* unk = nullptr;
    ASSERT_EQ(AtlAxGetControl(GetDlgItem(dlg_, ID_HOSTED), &unk), S_OK);
    EXPECT_EQ(unk, static_cast<IUnknown*>(&control));
    // One reference is the test's own and one was added by the query for the caller, who gives it
    // back on the next line.
    EXPECT_EQ(control.refs(), 2u);
    unk->Release();

    CComPtr<IFakeParamControl> typed;
    ASSERT_EQ(platform::get_dlg_control(dlg_, ID_HOSTED, platform::iid_of<IFakeParamControl>, reinterpret_cast<void**>(&typed.p)),
              S_OK);
    typed->Show(990);
    // Released by hand before the count is checked; otherwise the smart pointer would hold its
    // reference until the end of the test.
    typed.Release();
    EXPECT_EQ(control.shown, std::vector<LONG>{990});
    EXPECT_EQ(control.refs(), 1u);

    // A value other than null shows that a failed query really writes null and does not just leave
    // the variable alone.
    unk = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(AtlAxGetControl(GetDlgItem(dlg_, ID_PLAIN), &unk), E_FAIL);
    EXPECT_EQ(unk, nullptr);
    EXPECT_EQ(AtlAxGetControl(GetDlgItem(dlg_, ID_HEADER), &unk), E_FAIL) << "the header is written as a plain window";
    EXPECT_EQ(AtlAxGetControl(nullptr, &unk), E_FAIL);
    EXPECT_EQ(AtlAxGetControl(GetDlgItem(dlg_, ID_HOSTED), nullptr), E_POINTER);
    void* none = nullptr;
    // No child has the id 999, so there is no window to ask; that is the same failure as a window
    // that hosts nothing.
    EXPECT_EQ(platform::get_dlg_control(dlg_, 999, IID_IUnknown, &none), E_FAIL);
    g_hosted = nullptr;
    EXPECT_EQ(AtlAxGetControl(GetDlgItem(dlg_, ID_HOSTED), &unk), E_FAIL) << "a host without its object";
}

TEST_F(Hosting, TheIdentificationHeaderShowsItsText)
{
    SetDlgItemTextA(dlg_, ID_HEADER, "VKQ terminal");
    EXPECT_EQ(text_of(ID_HEADER), "VKQ terminal");
}

// Fails if a call is not recorded in order, or the bar does not show the state and the texts of
// property 1024 for its current value (12345: both texts; 0: the empty texts, nothing).
TEST_F(Hosting, TheStatusBarRecordsItsCallsAndShowsTheTextsOfTheCurrentValue)
{
    CComPtr<IDisplayStatusBar> bar = status_bar();
    ASSERT_TRUE(bar);
    CComBSTR empty(u"");
    CComBSTR scanning(u"scanning");
    CComBSTR detail(u"scan active - please wait");
    EXPECT_EQ(bar->DeclareProperty(1024, 7), S_OK);
    EXPECT_EQ(bar->SetPropertyField(1024, 2, 250, 0), S_OK);
    EXPECT_EQ(bar->SetValueTexts(1024, 0, 0, 0, empty, empty), S_OK);
    EXPECT_EQ(bar->SetValueTexts(1024, 12345, 0, 0, scanning, detail), S_OK);
    EXPECT_EQ(bar->SetProperty(1, 2), S_OK);
    // Property 1 with the value 2 reads "online". Property 1024 has texts by now but no value was
    // set, so nothing is added to the state.
    EXPECT_EQ(text_of(ID_STATUS), "online");
    bar->SetProperty(1024, 12345);
    // The state, then the two texts of the value: " | " before the first and ": " between them.
    EXPECT_EQ(text_of(ID_STATUS), "online | scanning: scan active - please wait");
    bar->SetProperty(1024, 0);
    EXPECT_EQ(text_of(ID_STATUS), "online");
    bar->SetProperty(1, 1);
    EXPECT_EQ(text_of(ID_STATUS), "going online");
    bar->SwitchGroup1(FALSE);
    // Starts at a value the call would not give, so that the FALSE checked below must have been
    // written by it.
    LONG result = -1;
    EXPECT_EQ(bar->SetTranslation(nullptr, &result), S_OK);
    EXPECT_EQ(result, FALSE);

    // The failed and the visible effects do not matter here: each call leaves one line with its
    // arguments, strings in quotes and a BOOL as a number. Reading the bar's text leaves none.
    const std::vector<std::string> expected = {
        "DeclareProperty(1024, 7)",
        "SetPropertyField(1024, 2, 250, 0)",
        "SetValueTexts(1024, 0, 0, 0, \"\", \"\")",
        "SetValueTexts(1024, 12345, 0, 0, \"scanning\", \"scan active - please wait\")",
        "SetProperty(1, 2)",
        "SetProperty(1024, 12345)",
        "SetProperty(1024, 0)",
        "SetProperty(1, 1)",
        "SwitchGroup1(0)",
        "SetTranslation(null)",
    };
    EXPECT_EQ(platform::status_bar_calls(GetDlgItem(dlg_, ID_STATUS)), expected);
    // A window that is not a status bar gives an empty list instead of an error.
    EXPECT_TRUE(platform::status_bar_calls(GetDlgItem(dlg_, ID_PLAIN)).empty());
}

// Fails if the interface's slots are not where the controls call them: slot 9 (after IUnknown's
// three and IDispatch's four) sets a property.
TEST_F(Hosting, TheStatusBarSlotsAreWhereTheControlsCallThem)
{
    CComPtr<IDisplayStatusBar> bar = status_bar();
    ASSERT_TRUE(bar);
    using set_fn = HRESULT (*)(IDisplayStatusBar*, LONG, LONG);
    using flag_fn = HRESULT (*)(IDisplayStatusBar*, BOOL);
    // The first word of the object points to its table of functions. Calling through an index,
    // with the object as explicit first argument, tests the position in the table; a call by name
    // would follow the declaration wherever it moved.
    void** vtable = *reinterpret_cast<void***>(bar.p);
    // Slots 0 to 2 are IUnknown and 3 to 6 IDispatch, so 7 is the first of the interface's own.
    // The recorded names below prove which method each index reached.
    EXPECT_EQ(reinterpret_cast<set_fn>(vtable[9])(bar.p, 1, 3), S_OK);
    EXPECT_EQ(reinterpret_cast<flag_fn>(vtable[17])(bar.p, TRUE), S_OK);
    EXPECT_EQ(reinterpret_cast<set_fn>(vtable[7])(bar.p, 5, 6), S_OK);
    // The unused slot reports that it is not implemented, but the call is still recorded.
    EXPECT_EQ(bar->Unused16(), E_NOTIMPL);
    const std::vector<std::string> expected = {"SetProperty(1, 3)", "SwitchGroup2(1)", "DeclareProperty(5, 6)", "Unused16()"};
    EXPECT_EQ(platform::status_bar_calls(GetDlgItem(dlg_, ID_STATUS)), expected);
}

// Fails (under the sanitizers) if the object is freed with its window while a caller still holds it.
TEST_F(Hosting, TheStatusBarObjectOutlivesItsWindowForItsHolder)
{
    // This reference is counted apart from the one the window holds, so destroying the window must
    // not bring the count to zero.
    CComPtr<IDisplayStatusBar> bar = status_bar();
    ASSERT_TRUE(bar);
    DestroyWindow(dlg_);
    // Keeps TearDown from destroying the same window a second time.
    dlg_ = nullptr;
    EXPECT_EQ(bar->SetProperty(1, 2), S_OK);
}

}  // namespace
