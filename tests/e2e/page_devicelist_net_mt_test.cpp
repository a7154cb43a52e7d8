// The device list page over the terminal's real DTM and its HART channels, all the way to the
// simulator (its default configuration on 127.0.0.2, HART wire times shortened): after the page's
// scan of all channels it lists the simulator's devices, and a device DTM that the frame's project
// holds below a channel shares the row of its device.
#include "fake_child_dtm.h"
#include "fake_control.h"
#include "terminal_dtm_life_fixture.h"

#include "ConfigAx.h"
#include "PageDeviceList.h"
#include "resources/ModuleResources.h"

#include "platform/commctrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vkq::test::wait_until;

// The page's host over the DTM's parameter handler: an online DTM, an engineer who may edit.
class dtm_host final : public CToolkitConnection {
public:
    explicit dtm_host(IkoFdtParameterHandler4* parameters) : m_parameters(parameters) {}

    bool GetParameter(ULONG id, VARIANT* value) override
    {
        return SUCCEEDED(m_parameters->GetParameterValue(CFdtVariant(id), value));
    }
    bool SetParameter(ULONG id, const VARIANT& value) override
    {
        return SUCCEEDED(m_parameters->SetParameterValue(CFdtVariant(id), value));
    }
    void SetModified() override {}
    std::string SendCommand(const std::string&) override { return {}; }
    int ShowMessage(const std::string&, const std::string&, UINT) override { return 0; }
    std::string GetUserMessage(UINT resourceId, const std::string&) override
    {
        char text[64] = {};
        LoadStringA(nullptr, resourceId, text, static_cast<int>(sizeof text));
        return text;
    }
    std::string GetEnumText(ULONG, const VARIANT&) override { return {}; }
    LONG GetDtmState() override { return 12; }
    IkoFdtParameterHandler4* GetDtm() override { return m_parameters; }
    bool IsObserverLevel() override { return false; }
    bool IsEditAllowed() override { return true; }

private:
    IkoFdtParameterHandler4* m_parameters;
};

// The rows after the scan: by address, then channel name; the DTM joined with its device.
const std::vector<std::string> kScannedRows = {
    "Module 00 Channel 0 | 0 | Pressure transmitter feed line 1 |  | 010203 | 1 | 2 | no",
    "Module 01 Channel 0 | 0 | Flow valve 301 |  | 123456 | 1 | 1 | no",
    "Module 01 Channel 1 | 1 | Flow valve 302 |  | 123457 | 1 | 1 | no",
    "Module 00 Channel 1 | 3 | TT-202   | TT-202 DTM | 0A0B0C | 2 | 4 | no",
};

class device_list_page_e2e : public vkq::test::terminal_dtm_life {
protected:
    void SetUp() override
    {
        terminal_dtm_life::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;

        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        RegisterModuleResources();
        m_parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(m_parent, nullptr);
        ASSERT_NE(m_page.Create(m_parent), nullptr);
    }
    void TearDown() override
    {
        if (m_page.m_hWnd)
            m_page.DestroyWindow();
        if (m_parent)
            DestroyWindow(m_parent);
        platform::run_until_idle();
        terminal_dtm_life::TearDown();
    }

    // The DTM configured, its channels made from the terminal's module list and started, and the
    // project's one HART device DTM below the channel of the temperature transmitter.
    void prepare()
    {
        to_configured_with_collection();

        auto* child = vkq::test::make_fake<vkq::test::fake_child_dtm>(
            vkq::test::child_parameters(u"TT-202 DTM", 3, std::nullopt, {{vkq::test::kHartBusCategoryText, u"required"}}));
        frame->Script([&](vkq::frame::frame_script& s) {
            s.childLists[u"DTM1"] = u"<FDT><DtmChildList><DtmSystemTagList/></DtmChildList></FDT>";
            s.channelChildLists[u"DTM1/Module 00 Channel 1"] =
                u"<FDT xmlns=\"x-schema:DTMSystemTagListSchema.xml\"><DtmChildList><DtmSystemTagList>"
                u"<DtmSystemTag systemTag=\"CHILD1\"/></DtmSystemTagList></DtmChildList></FDT>";
            s.dtms[u"CHILD1"] = child->GetUnknown();
        });
        child->Release();

        make_terminal_channels();
    }
    // Each row's texts: channel, address, HART tag, DTM tag, device id, revisions, in use.
    std::vector<std::string> rows() const { return rows_of(m_page.m_hWnd); }
    static std::vector<std::string> rows_of(HWND page)
    {
        std::vector<std::string> out;
        const CListViewCtrl list(GetDlgItem(page, IDC_DEVICELIST_LIST));
        for (int row = 0; row < list.GetItemCount(); ++row) {
            std::string text;
            for (int column : {3, 4, 6, 7, 10, 11, 12, 5}) {
                char buffer[128] = {};
                list.GetItemText(row, column, buffer, static_cast<int>(sizeof buffer));
                text += (text.empty() ? "" : " | ") + std::string(buffer);
            }
            out.push_back(text);
        }
        return out;
    }

    HWND m_parent = nullptr;
    CPageDeviceList m_page;
};

// Fails if the page, after its scan of all channels, misses a device of the simulator, shows one
// in the wrong channel, at the wrong address or with the wrong numbers, or leaves a device DTM of
// the frame's project beside its device in place of joining it.
TEST_F(device_list_page_e2e, a_scan_of_all_channels_lists_the_devices_and_joins_a_project_dtm)
{
    prepare();
    CComPtr<IkoFdtParameterHandler4> parameters = as<IkoFdtParameterHandler4>();
    dtm_host host(parameters);
    ASSERT_TRUE(m_page.Attach(&host));
    m_page.ShowWindow(SW_SHOW);
    EXPECT_EQ(rows(), std::vector<std::string>{"Module 00 Channel 1 | 3 |  | TT-202 DTM | 000000 | 0 | 0 | no"})
        << "before a scan only the project's DTM is known";

    m_page.OnScan(VARIANT_TRUE);
    ASSERT_TRUE(wait_until([&] { return overall_scan_flag() == 1; }, vkq::test::message_bound_ms, true));
    ASSERT_TRUE(wait_until([&] { return overall_scan_flag() == 0; }, 240000, true));
    m_page.Refresh();

    EXPECT_EQ(rows(), kScannedRows);
    ASSERT_EQ(m_page.Entries().size(), 4u);
    EXPECT_EQ(m_page.Entries().back().nKind, 3u);
    EXPECT_EQ(m_page.Entries().back().bsSystemTag, CComBSTR(u"CHILD1"));
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
}

// The page in the configuration control, on a user-interface thread of its own, opened by the
// DTM's function 2: the DTM's own parameter changes refresh it.
class device_list_control_e2e : public device_list_page_e2e {
protected:
    bool controls_stand_in() override { return false; }
};

// Fails if the DTM's changes of its scan and device-list parameters during the page's scan of all
// channels do not bring the simulator's devices into the page of the open control, or the project's
// device DTM is not joined with its device there.
TEST_F(device_list_control_e2e, the_open_control_follows_the_scan_of_all_channels)
{
    prepare();
    vkq::test::control_thread ui;
    CComObject<CConfigAx>* control = nullptr;
    HWND parent = nullptr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(ui.Run([&]() -> HRESULT {
        RETURN_IF_FAILED(CComObject<CConfigAx>::CreateInstance(&control));
        control->AddRef();
        parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                                 nullptr);
        RECT place{0, 0, 600, 400};
        if (!control->Create(parent, place))
            return E_FAIL;
        CComBSTR id(u"INVOKE1");
        CComBSTR call;
        RETURN_IF_FAILED(kofdt::BuildFunctionCallXml(FUNCTION_CONFIGURATION, &call.m_str));
        RETURN_IF_FAILED(control->Init(id, call, unknown(), &ok));
        // The user opens the page.
        CTreeViewCtrl(control->GetTreeWindow()).SelectItem(control->GetPageDeviceList().m_hTreeItem);
        return S_OK;
    }),
              S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    const auto shown = [&] {
        std::vector<std::string> rows;
        ui.Run([&]() -> HRESULT {
            rows = rows_of(control->GetPageDeviceList().m_hWnd);
            return S_OK;
        });
        return rows;
    };
    EXPECT_EQ(shown(), std::vector<std::string>{"Module 00 Channel 1 | 3 |  | TT-202 DTM | 000000 | 0 | 0 | no"});

    ASSERT_EQ(ui.Run([&]() -> HRESULT {
        control->GetPageDeviceList().OnScan(VARIANT_TRUE);
        return S_OK;
    }),
              S_OK);
    ASSERT_TRUE(wait_until([&] { return overall_scan_flag() == 1; }, vkq::test::message_bound_ms, true));
    ASSERT_TRUE(wait_until([&] { return overall_scan_flag() == 0; }, 240000, true));
    EXPECT_TRUE(wait_until([&] { return shown() == kScannedRows; }, vkq::test::message_bound_ms, true)) << [&] {
        std::string text;
        for (const std::string& row : shown())
            text += row + "\n";
        return text;
    }();

    ASSERT_EQ(ui.Run([&]() -> HRESULT {
        VARIANT_BOOL released = VARIANT_FALSE;
        const HRESULT hr = control->PrepareToRelease(&released);
        control->Release();
        DestroyWindow(parent);
        return hr;
    }),
              S_OK);
    drain_dtm_thread();
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
}

}  // namespace
