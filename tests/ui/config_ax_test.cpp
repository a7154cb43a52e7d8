// The configuration control: its tree of pages (order, the narrow dialog, the right click, the
// page switch), OK and Cancel against what is written, whether the audit-trail batch is closed
// and whether the close request is posted, and the page host with and without a DTM.
#include "ConfigAx.h"
#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DtmTables.h"
#include "resources/ModuleResources.h"

#include "control_test_support.h"
#include "dtm_double.h"
#include "fake_unknown.h"
#include "parameter_handler_stubs.h"

#include "platform/commctrl.h"
#include "platform/display.h"
#include "platform/resource.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vkq::test {
namespace {

// Pages for the templates the module does not have (the module's own win where it has them).
constexpr platform::dialog_item kPageItems[] = {{4001, u"Static", u"page", 5, 5, 60, 10}};
constexpr platform::dialog_template kPageTemplate{WS_CHILD | DS_CONTROL | DS_SETFONT, 0, 0, 0, 200, 150,
                                                  u"MS Shell Dlg", 8, u"", kPageItems};
constexpr platform::typed_resource kFallbackPages[] = {
    platform::dialog_resource(104, kPageTemplate),
    platform::dialog_resource(255, kPageTemplate),
    platform::dialog_resource(252, kPageTemplate),
};
// A string of the control's module that only this test defines.
constexpr UINT kTestStringId = 59001;
constexpr platform::string_resource kTestStrings[] = {{kTestStringId, u"from the string table"}};

// A message box with the error icon and OK.
constexpr UINT kErrorBox = 0x10;

constexpr const char16_t* kKeyPath = u"localization/UserMessages/Message[@resId=\"KeyText\"]";
constexpr const char16_t* kIdPath = u"localization/UserMessages/Message[@resId=\"59001\"]";

// The DTM as the control and its pages see it; every write, event and request is recorded.
class fake_config_dtm final
    : public counted_dispatch<fake_config_dtm, IkoFdtDtmEvents, parameter_handler_stubs, IkoFdtParameterInfo,
                              IkoFdtParameterValidation, IkoFdtActiveXContainer, vkq::test::texts_translation, IVKQ_UDP_Dtm>,
      public vkq::test::refused_interfaces {
public:
    // ---- Switches ---------------------------------------------------------------------------
    HRESULT kind_result = S_OK;   // the read of attribute 1 at OK
    HRESULT store_result = S_OK;  // ValidateAndSet
    HRESULT set_result = S_OK;    // SetParameterValue
    VARIANT_BOOL scan_active = VARIANT_FALSE;
    LONG message_answer = IDOK;

    // ---- Records ----------------------------------------------------------------------------
    std::vector<std::string> writes;     // "id=value" set, "store id" validated and set
    std::vector<std::string> events;     // "52 -1" ...
    std::vector<std::string> requests;   // terminal requests
    std::vector<std::string> messages;   // "caption|text|type"

    // IkoFdtDtmEvents
    HRESULT OnDtmEvent(VARIANT id, VARIANT data) override
    {
        std::string entry = std::to_string(id.vt == VT_I4 ? id.lVal : static_cast<LONG>(id.ulVal));
        if (data.vt == VT_I2)
            entry += " " + std::to_string(data.iVal);
        events.push_back(entry);
        return S_OK;
    }

    // IkoFdtParameterHandler4
    HRESULT GetParameterInfo(VARIANT, VARIANT*, BSTR*, VARTYPE* vt, VARIANT*, VARIANT*, VARIANT*, VARIANT* flags) override
    {
        if (vt)
            *vt = VT_BSTR;
        if (flags) {
            VariantClear(flags);
            flags->vt = VT_UI4;
            flags->ulVal = kRowWritable;
        }
        return S_OK;
    }
    HRESULT GetParameterValue(VARIANT id, VARIANT* value) override
    {
        VariantClear(value);
        if (id.ulVal == PARAM_CHANNEL_SCAN_ACTIVE) {
            value->vt = VT_BOOL;
            value->boolVal = scan_active;
            return S_OK;
        }
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(platform::to_utf16("value " + std::to_string(id.ulVal)).c_str());
        return S_OK;
    }
    HRESULT SetParameterValue(VARIANT id, VARIANT value) override
    {
        if (FAILED(set_result))
            return set_result;
        writes.push_back(std::to_string(id.ulVal) + "=" + text_of(value));
        return S_OK;
    }

    // IkoFdtParameterInfo
    HRESULT GetParameterCountInfo(VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetParameterIdAt(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetParameterAttribute(VARIANT, VARIANT attribute, VARIANT* value) override
    {
        VariantClear(value);
        const ULONG which = attribute.vt == VT_I4 ? static_cast<ULONG>(attribute.lVal) : attribute.ulVal;
        if (which == PIF_ENUMERATION) {
            SAFEARRAY* list = SafeArrayCreateVector(VT_BSTR, 0, 2);
            const char16_t* entries[] = {u"1;One", u"2;Two"};
            for (LONG i = 0; i < 2; ++i) {
                BSTR text = SysAllocString(entries[i]);
                SafeArrayPutElement(list, &i, text);
                SysFreeString(text);
            }
            value->vt = VT_ARRAY | VT_BSTR;
            value->parray = list;
            return S_OK;
        }
        value->vt = VT_UI4;
        // The kind (1) of every parameter is a device parameter's; nothing else is checked.
        value->ulVal = which == PIF_EXISTS || which == PIF_KIND ? 1 : 0;
        return which == PIF_KIND ? kind_result : S_OK;
    }
    HRESULT SetParameterAttribute(VARIANT, VARIANT, VARIANT) override { return E_NOTIMPL; }

    // IkoFdtParameterValidation: every value is valid and differs from the stored one.
    HRESULT Validate(VARIANT, VARIANT, DWORD* status) override
    {
        *status = kRowModified;
        return S_OK;
    }
    // The header shows both of its parameters: only the id of a store is recorded.
    HRESULT ValidateAndSet(VARIANT id, VARIANT, VARIANT_BOOL* result) override
    {
        *result = VARIANT_FALSE;
        if (FAILED(store_result))
            return store_result;
        writes.push_back("store " + std::to_string(id.ulVal));
        *result = VARIANT_TRUE;
        return S_OK;
    }

    // IkoFdtActiveXContainer
    HRESULT GetFunctionInfo(BSTR* entries) override
    {
        *entries = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetActiveXControl(BSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT NotifyStateToActiveX(LONG) override { return E_NOTIMPL; }
    HRESULT BroadcastToActiveX(VARIANT, BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT FireActiveXEvent(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT CloseFunctionRequest(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT OpenFunctionRequest(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetFunctionEnabled(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT ShowUserMessage(BSTR text, BSTR title, VARIANT style, LONG* result) override
    {
        messages.push_back(narrow(title) + "|" + narrow(text) + "|" + std::to_string(style.ulVal));
        *result = message_answer;
        return S_OK;
    }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT GetFunctionText(const kofdt::ResourceText&, LONG, const char*, BSTR* text) override
    {
        *text = nullptr;
        return E_NOTIMPL;
    }

    // IVKQ_UDP_Dtm
    HRESULT HartCommand(BYTE, BYTE, BSTR, BSTR* result) override
    {
        *result = nullptr;
        return E_NOTIMPL;
    }
    HRESULT UDP(BSTR request, BSTR* result) override
    {
        requests.push_back(narrow(request));
        *result = SysAllocString(u"ok 1");
        return S_OK;
    }
    HRESULT DeviceDtmAdded(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT StartScan(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT StopScan() override { return E_NOTIMPL; }
    HRESULT DoBackgroundScan(VARIANT_BOOL) override { return E_NOTIMPL; }

private:
    static std::string text_of(const VARIANT& value)
    {
        return value.vt == VT_BSTR ? narrow(value.bstrVal) : "vt" + std::to_string(value.vt);
    }
};

// The control with the page apply of OK answered by the test (the configuration page's own
// answer is that page's tests' business).
class CTestConfigAx : public CConfigAx {
public:
    using interfaces = platform::interface_table<CTestConfigAx, platform::entry_chain<CConfigAx>>;

    bool ApplyPages() override
    {
        ++page_applies;
        return page_answer;
    }
    bool page_answer = true;
    int page_applies = 0;
};

class config_ax : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterModuleResources();
        platform::register_resource_table(kFallbackPages);
        platform::register_string_table(kTestStrings);
        ASSERT_TRUE(platform::register_display_classes());
        // The pages' own dialogs hold an IP address field and list views; the DTM registers
        // their classes when it is made, and no DTM is made here.
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_INTERNET_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        ASSERT_EQ(CComObject<CTestConfigAx>::CreateInstance(&control), S_OK);
        control->AddRef();
        parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override
    {
        if (control)
            control->Release();
        if (parent)
            DestroyWindow(parent);
        platform::run_until_idle();
        platform::unregister_string_table(kTestStrings);
        platform::unregister_resource_table(kFallbackPages);
    }

    HWND create()
    {
        RECT place{0, 0, 600, 400};
        HWND window = control->Create(parent, place);
        EXPECT_NE(window, nullptr);
        return window;
    }
    bool attach()
    {
        CComQIPtr<IkoFdtActiveX4> activeX(control->GetControllingUnknown());
        VARIANT_BOOL ok = VARIANT_FALSE;
        const HRESULT hr = activeX->AttachDtm(static_cast<IkoFdtDtmEvents*>(&dtm), &ok);
        return hr == S_OK && ok == VARIANT_TRUE;
    }
    HWND tree() const { return control->GetTreeWindow(); }
    std::vector<std::string> root_titles() const
    {
        std::vector<std::string> titles;
        CTreeViewCtrl view(tree());
        for (HTREEITEM item = view.GetRootItem(); item; item = view.GetNextSiblingItem(item)) {
            char text[64] = {};
            TVITEMA info{};
            info.mask = TVIF_TEXT;
            info.hItem = item;
            info.pszText = text;
            info.cchTextMax = sizeof(text);
            view.GetItem(&info);
            EXPECT_EQ(view.GetChildItem(item), nullptr) << text;
            titles.emplace_back(text);
        }
        return titles;
    }
    HWND window_of(CWindow& page) const { return page.m_hWnd; }
    // The client point at the middle of the tree's nth root item.
    POINT item_point(int index) const
    {
        CTreeViewCtrl view(tree());
        HTREEITEM item = view.GetRootItem();
        for (int i = 0; i < index; ++i)
            item = view.GetNextSiblingItem(item);
        RECT place{};
        view.GetItemRect(item, &place, TRUE);
        return POINT{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    }
    // Takes the close request off the control's queue; true when one was there.
    bool close_posted()
    {
        MSG msg{};
        bool posted = false;
        while (PeekMessageA(&msg, control->m_hWnd, WM_CLOSE_ACTIVEX, WM_CLOSE_ACTIVEX, PM_REMOVE))
            posted = true;
        return posted;
    }

    fake_config_dtm dtm;
    CComObject<CTestConfigAx>* control = nullptr;
    HWND parent = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The tree and its pages
// ---------------------------------------------------------------------------------------------
// Fails if the pages are listed in another order, below one another, or without their pages.
TEST_F(config_ax, tree_lists_the_three_pages_at_the_root_in_order)
{
    create();
    EXPECT_EQ(root_titles(), (std::vector<std::string>{"Configuration", "Trace", "Device List"}));
    CTreeViewCtrl view(tree());
    EXPECT_EQ(view.GetItemData(control->GetPageCfg().m_hTreeItem),
              reinterpret_cast<DWORD_PTR>(static_cast<CTreeSubDlg*>(&control->GetPageCfg())));
    EXPECT_EQ(view.GetRootItem(), control->GetPageCfg().m_hTreeItem);
    EXPECT_EQ(view.GetNextSiblingItem(view.GetRootItem()), control->GetPageTrace().m_hTreeItem);
    // No page is shown before an item is selected; the pages exist, hidden, in the splitter.
    EXPECT_EQ(control->GetShownPage(), nullptr);
    for (CWindow* page : std::initializer_list<CWindow*>{&control->GetPageCfg(), &control->GetPageTrace(),
                                                         &control->GetPageDeviceList()}) {
        ASSERT_TRUE(IsWindow(page->m_hWnd));
        EXPECT_FALSE(IsWindowVisible(page->m_hWnd));
        EXPECT_EQ(GetParent(page->m_hWnd), control->GetSplitterWindow());
    }
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(control->m_hWnd, CConfigAx::kPlaceholderId)));
    // Tab goes from the tree (in the placeholder's place) to OK and Cancel, and back.
    HWND dialog = control->m_hWnd;
    EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, FALSE), tree());
    EXPECT_EQ(GetNextDlgTabItem(dialog, tree(), FALSE), GetDlgItem(dialog, IDOK));
    EXPECT_EQ(GetNextDlgTabItem(dialog, GetDlgItem(dialog, IDOK), FALSE), GetDlgItem(dialog, IDCANCEL));
    EXPECT_EQ(GetNextDlgTabItem(dialog, GetDlgItem(dialog, IDCANCEL), FALSE), tree());
}

// Fails if the tree keeps its 120 pixels in a dialog too narrow for them, or shrinks when there
// is room.
TEST_F(config_ax, tree_pane_is_120_pixels_and_shrinks_in_a_narrow_dialog)
{
    HWND window = create();
    CTreeViewCtrl view(tree());
    RECT place{};
    GetWindowRect(tree(), &place);
    EXPECT_EQ(place.right - place.left, CConfigAx::kTreeWidth);

    SetWindowPos(window, nullptr, 0, 0, 100, 400, SWP_NOZORDER | SWP_NOMOVE);
    RECT splitter{};
    GetClientRect(control->GetSplitterWindow(), &splitter);
    EXPECT_EQ(splitter.right, 100);
    GetWindowRect(tree(), &place);
    EXPECT_LT(place.right - place.left, CConfigAx::kTreeWidth);
    // The bar and the page pane's minimum stay to the right of the tree.
    CSplitterWindow probe;
    EXPECT_EQ(place.right - place.left, splitter.right - probe.m_cxySplitBar - probe.m_cxyMin);

    SetWindowPos(window, nullptr, 0, 0, 600, 400, SWP_NOZORDER | SWP_NOMOVE);
    GetWindowRect(tree(), &place);
    EXPECT_EQ(place.right - place.left, CConfigAx::kTreeWidth);
}

// Fails if selecting an item does not show its page in the right pane, keeps the page before
// visible, or shows something for a page without a window.
TEST_F(config_ax, selecting_an_item_switches_the_page)
{
    create();
    CTreeViewCtrl view(tree());
    HWND cfg = window_of(control->GetPageCfg());
    HWND trace = window_of(control->GetPageTrace());
    view.SelectItem(control->GetPageCfg().m_hTreeItem);
    EXPECT_EQ(control->GetShownPage(), cfg);
    EXPECT_TRUE(IsWindowVisible(cfg));

    view.SelectItem(control->GetPageTrace().m_hTreeItem);
    EXPECT_EQ(control->GetShownPage(), trace);
    EXPECT_TRUE(IsWindowVisible(trace));
    EXPECT_FALSE(IsWindowVisible(cfg));
    EXPECT_TRUE(IsWindow(cfg)) << "a page is never destroyed by switching";
    RECT pane{};
    GetWindowRect(trace, &pane);
    RECT tree_place{};
    GetWindowRect(tree(), &tree_place);
    EXPECT_GT(pane.left, tree_place.right - 1);

    CTreeSubDlg windowless;
    control->OnSelChanged(&windowless);
    EXPECT_EQ(control->GetShownPage(), nullptr);
    EXPECT_FALSE(IsWindowVisible(trace));
}

// Fails if a right click does not select the item under the mouse and show its page, if a
// right click beside the items changes anything, or if the keyboard's or the splitter's requests
// are lost.
TEST_F(config_ax, right_click_selects_the_item_under_the_mouse)
{
    create();
    CTreeViewCtrl view(tree());
    const POINT trace = item_point(1);
    ASSERT_TRUE(platform::click_at(tree(), trace.x, trace.y, true));
    EXPECT_EQ(view.GetSelectedItem(), control->GetPageTrace().m_hTreeItem);
    EXPECT_EQ(control->GetShownPage(), window_of(control->GetPageTrace()));

    RECT client{};
    GetClientRect(tree(), &client);
    ASSERT_TRUE(platform::click_at(tree(), 5, client.bottom - 3, true));
    EXPECT_EQ(view.GetSelectedItem(), control->GetPageTrace().m_hTreeItem);
    EXPECT_EQ(control->GetShownPage(), window_of(control->GetPageTrace()));

    // From the keyboard: about the selected item, which keeps its page.
    SendMessageA(tree(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree()), MAKELPARAM(-1, -1));
    EXPECT_EQ(control->GetShownPage(), window_of(control->GetPageTrace()));

    // The splitter's request over the tree is the tree's; from elsewhere it is not.
    POINT at = item_point(2);
    ClientToScreen(tree(), &at);
    SendMessageA(control->m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(GetDlgItem(control->m_hWnd, IDOK)),
                 MAKELPARAM(at.x, at.y));
    EXPECT_EQ(view.GetSelectedItem(), control->GetPageTrace().m_hTreeItem);
    SendMessageA(control->m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control->GetSplitterWindow()),
                 MAKELPARAM(at.x, at.y));
    EXPECT_EQ(view.GetSelectedItem(), control->GetPageDeviceList().m_hTreeItem);
    EXPECT_EQ(control->GetShownPage(), window_of(control->GetPageDeviceList()));
}

// Fails if the extent does not come from dialog 251 or the status bar lacks the scan message.
TEST_F(config_ax, extent_and_scan_message_come_from_dialog_251)
{
    // 400 x 247 dialog units are 600 x 401 pixels, at 96 pixels per inch in HIMETRIC.
    EXPECT_EQ(control->GetExtent().cx, MulDiv(600, 2540, 96));
    EXPECT_EQ(control->GetExtent().cy, MulDiv(401, 2540, 96));
    create();
    const std::vector<std::string> calls = platform::status_bar_calls(GetDlgItem(control->m_hWnd, 107));
    const std::vector<std::string> declared{
        "DeclareProperty(1024, 7)",
        "SetPropertyField(1024, 2, 250, 0)",
        "SetValueTexts(1024, 0, 0, 0, \"\", \"\")",
        "SetValueTexts(1024, 12345, 0, 0, \"scanning\", \"scan active - please wait\")",
    };
    for (const std::string& call : declared)
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
}

// Fails if the scan parameter does not reach the status bar's scan message.
TEST_F(config_ax, scan_active_sets_the_scan_message)
{
    create();
    dtm.scan_active = VARIANT_TRUE;
    ASSERT_TRUE(attach());
    HWND bar = GetDlgItem(control->m_hWnd, 107);
    std::vector<std::string> calls = platform::status_bar_calls(bar);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetProperty(1024, 12345)"), calls.end());
    CFdtVariant idle;
    idle.value().vt = VT_BOOL;
    idle.value().boolVal = VARIANT_FALSE;
    EXPECT_EQ(control->WriteParameterDisplayByID(static_cast<LONG>(PARAM_CHANNEL_SCAN_ACTIVE), idle.value()), S_OK);
    calls = platform::status_bar_calls(bar);
    EXPECT_EQ(calls.back(), "SetProperty(1024, 0)");
}

// ---------------------------------------------------------------------------------------------
// OK and Cancel
// ---------------------------------------------------------------------------------------------
enum class press { ok, cancel, escape };

struct ok_case {
    const char* name;
    press button;
    DWORD flags_990;  // the row state of "Device" before the press
    std::function<void(fake_config_dtm&, CTestConfigAx&)> setup;
    std::vector<std::string> writes;
    std::vector<std::string> events;
    bool page_applied;
    bool closes;
};

// Fails if OK writes past an invalid row, leaves the audit-trail batch open after a failure,
// closes the dialog on a failure, or if Cancel writes anything.
TEST_F(config_ax, ok_and_cancel_against_what_is_written)
{
    const std::vector<std::string> batch{"52 -1", "52 0"};
    const std::vector<std::string> stored{"store 990"};
    const auto none = [](fake_config_dtm&, CTestConfigAx&) {};
    const ok_case cases[] = {
        {"invalid row", press::ok, kRowWritable | kRowModified | kRowInvalid, none, {}, {}, false, false},
        {"failed attribute read", press::ok, kRowWritable | kRowModified,
         [](fake_config_dtm& d, CTestConfigAx&) { d.kind_result = E_FAIL; }, {}, batch, false, false},
        {"failed store", press::ok, kRowWritable | kRowModified,
         [](fake_config_dtm& d, CTestConfigAx&) { d.store_result = E_ACCESSDENIED; }, {}, batch, false, false},
        {"page apply false", press::ok, kRowWritable | kRowModified,
         [](fake_config_dtm&, CTestConfigAx& c) { c.page_answer = false; }, stored, batch, true, false},
        {"success", press::ok, kRowWritable | kRowModified, none, stored, batch, true, true},
        {"success, nothing modified", press::ok, kRowWritable, none, {}, batch, true, true},
        {"cancel", press::cancel, kRowWritable | kRowModified, none, {}, {}, false, true},
        {"escape", press::escape, kRowWritable | kRowModified, none, {}, {}, false, true},
    };
    for (const ok_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        dtm.kind_result = S_OK;
        dtm.store_result = S_OK;
        dtm.writes.clear();
        SetUp();
        HWND window = create();
        ASSERT_TRUE(attach());
        dtm.events.clear();
        c.setup(dtm, *control);
        ASSERT_EQ(control->SetParameterStateByID(static_cast<LONG>(PARAM_DEVICE), c.flags_990), S_OK);
        switch (c.button) {
        case press::ok:
            SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
            break;
        case press::cancel:
            SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
            break;
        case press::escape: {
            MSG key{};
            key.hwnd = GetDlgItem(window, IDOK);
            key.message = WM_KEYDOWN;
            key.wParam = VK_ESCAPE;
            HRESULT hr = S_OK;
            EXPECT_TRUE(control->PreTranslateAccelerator(&key, hr));
            break;
        }
        }
        EXPECT_EQ(dtm.writes, c.writes);
        EXPECT_EQ(dtm.events, c.events);
        EXPECT_EQ(control->page_applies, c.page_applied ? 1 : 0);
        EXPECT_EQ(close_posted(), c.closes);
        EXPECT_EQ(control->IsDataSetChanged(), c.writes.empty() ? FALSE : TRUE);
    }
}

// Fails if OK applies anything without the DTM's parameter information.
TEST_F(config_ax, ok_without_a_dtm_stays_open)
{
    HWND window = create();
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
    EXPECT_EQ(control->page_applies, 0);
    EXPECT_FALSE(close_posted());
}

// ---------------------------------------------------------------------------------------------
// The page host
// ---------------------------------------------------------------------------------------------
// Fails if a page can reach anything, or is let edit, before a DTM is attached.
TEST_F(config_ax, page_host_without_a_dtm_does_nothing)
{
    CToolkitConnection& host = *control;
    platform::unique_variant value;
    EXPECT_FALSE(host.GetParameter(PARAM_DEVICE, value.get()));
    EXPECT_FALSE(host.SetParameter(PARAM_TERMINAL_IP, CFdtVariant(u"127.0.0.2").value()));
    EXPECT_EQ(host.SendCommand("dm"), "");
    EXPECT_EQ(host.ShowMessage("text", "Error", kErrorBox), 0);
    EXPECT_EQ(host.GetUserMessage(59999, "NoSuchKey"), "");
    EXPECT_EQ(host.GetEnumText(PARAM_MODULE_STATUS, CFdtVariant(1u).value()), "");
    EXPECT_EQ(host.GetDtmState(), 0);
    EXPECT_EQ(host.GetDtm(), nullptr);
    EXPECT_TRUE(host.IsObserverLevel());
    EXPECT_FALSE(host.IsEditAllowed());
    EXPECT_TRUE(dtm.writes.empty());
    EXPECT_TRUE(dtm.requests.empty());
}

// Fails if the host's calls do not reach the DTM as the pages need them.
TEST_F(config_ax, page_host_reaches_the_dtm)
{
    create();
    ASSERT_TRUE(attach());
    CToolkitConnection& host = *control;
    EXPECT_EQ(control->GetPageCfg().m_pHost, &host);
    EXPECT_EQ(control->GetPageDeviceList().m_pHost, &host);
    EXPECT_EQ(control->GetPageTrace().m_pHost, &host);
    EXPECT_EQ(host.GetDtm(), static_cast<IkoFdtParameterHandler4*>(&dtm));

    platform::unique_variant value;
    ASSERT_TRUE(host.GetParameter(PARAM_TERMINAL_IP, value.get()));
    EXPECT_EQ(narrow(value.get()->bstrVal), "value 1006");
    EXPECT_TRUE(host.SetParameter(PARAM_TERMINAL_IP, CFdtVariant(u"127.0.0.2").value()));
    dtm.set_result = E_FAIL;
    EXPECT_FALSE(host.SetParameter(PARAM_TERMINAL_IP, CFdtVariant(u"127.0.0.3").value()));
    EXPECT_EQ(dtm.writes, (std::vector<std::string>{"1006=127.0.0.2"}));

    EXPECT_EQ(host.SendCommand("dm"), "ok 1");
    EXPECT_EQ(dtm.requests.back(), "dm");
    dtm.message_answer = IDYES;
    EXPECT_EQ(host.ShowMessage("not stored", "Error", kErrorBox), IDYES);
    EXPECT_EQ(dtm.messages.back(), "Error|not stored|" + std::to_string(kErrorBox));

    EXPECT_EQ(host.GetEnumText(PARAM_MODULE_STATUS, CFdtVariant(2u).value()), "Two");
    EXPECT_EQ(host.GetEnumText(PARAM_MODULE_STATUS, CFdtVariant(3u).value()), "");

    EXPECT_TRUE(host.IsEditAllowed());
    EXPECT_TRUE(host.IsObserverLevel()) << "until the DTM reports a user level";
    CComQIPtr<IkoFdtActiveX4> activeX(control->GetControllingUnknown());
    activeX->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventUserLevel), CFdtVariant(8u));
    EXPECT_FALSE(host.IsObserverLevel());
    activeX->OnDtmStateChanged(12);
    EXPECT_EQ(host.GetDtmState(), 12);

    VARIANT_BOOL detached = VARIANT_FALSE;
    EXPECT_EQ(activeX->DetachDtm(&detached), S_OK);
    EXPECT_EQ(host.GetDtm(), nullptr);
    EXPECT_EQ(host.SendCommand("dm"), "");
}

// Fails if the terminal's transport or the parameter information is assumed where the DTM lacks it.
TEST_F(config_ax, page_host_without_the_dtm_interfaces)
{
    dtm.refuse(IID_IVKQ_UDP_Dtm);
    dtm.refuse(IID_IkoFdtParameterInfo);
    create();
    ASSERT_TRUE(attach());
    CToolkitConnection& host = *control;
    EXPECT_EQ(host.SendCommand("dm"), "");
    EXPECT_TRUE(dtm.requests.empty());
    EXPECT_EQ(host.GetEnumText(PARAM_MODULE_STATUS, CFdtVariant(2u).value()), "");
}

// Fails if the user message is not taken by key, then by id, then from the string table, then empty.
TEST_F(config_ax, user_message_by_key_id_resource_then_empty)
{
    create();
    ASSERT_TRUE(attach());
    CToolkitConnection& host = *control;
    struct row {
        const char* name;
        std::map<std::u16string, std::u16string> texts;
        UINT id;
        const char* key;
        const char* expected;
    };
    const row rows[] = {
        {"by key", {{kKeyPath, u"key text"}, {kIdPath, u"id text"}}, kTestStringId, "KeyText", "key text"},
        {"by id", {{kIdPath, u"id text"}}, kTestStringId, "KeyText", "id text"},
        {"empty key entry, by id", {{kKeyPath, u""}, {kIdPath, u"id text"}}, kTestStringId, "KeyText", "id text"},
        {"by resource", {}, kTestStringId, "KeyText", "from the string table"},
        {"a key with a quote is not looked up", {{kKeyPath, u"key text"}}, kTestStringId, "Key\"Text",
         "from the string table"},
        {"nothing", {}, 59999, "KeyText", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dtm.texts = r.texts;
        EXPECT_EQ(host.GetUserMessage(r.id, r.key), r.expected);
    }
    dtm.texts = {{kKeyPath, u"key text"}};
    dtm.refuse(IID_IkoFdtTranslation);
    EXPECT_EQ(host.GetUserMessage(kTestStringId, "KeyText"), "from the string table");
}

}  // namespace
}  // namespace vkq::test
