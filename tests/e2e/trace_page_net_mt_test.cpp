// The trace page on a real DTM against the simulator on 127.0.0.2: the page's host carries its
// requests through the DTM's IVKQ_UDP_Dtm::UDP and its diagnosis texts come from the DTM's
// module-status enumeration, as the configuration control's host does.
#include "PageTrace.h"
#include "VKQ_UDP_Dtm.h"
#include "VKQ_UDP_DtmTables.h"
#include "resources/ModuleResources.h"
#include "runtime/koFdtTypeNames.h"
#include "vkq_terminal/simulator.h"

#include "test_support.h"

#include "platform/commctrl.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trace_page;

constexpr char kSimConfig[] = R"(
[terminal]
name = T-2
address = 127.0.0.2
trace_status = 2
trace = 0,0,0,0,0,0,63,1,0,0
trace = 0,1,2,3,45,0,4,130,20,2
trace = 0,1,5,0,12,0,0,2,3,0

[module]
number1 = 1
number2 = 12
text1 = AI4-HART
text2 = analogue
hart_channels = 1
modes = 2
)";

// The page's host over a DTM: the terminal requests through IVKQ_UDP_Dtm::UDP, the enumeration
// texts through IkoFdtParameterInfo, the user messages from the module's string table.
class dtm_host final : public CToolkitConnection {
public:
    explicit dtm_host(IVKQ_UDP_Dtm* dtm) : m_dtm(dtm) {}

    bool GetParameter(ULONG, VARIANT*) override { return false; }
    bool SetParameter(ULONG, const VARIANT&) override { return false; }
    void SetModified() override {}
    std::string SendCommand(const std::string& request) override
    {
        platform::unique_bstr in(SysAllocString(platform::to_utf16(request).c_str()));
        BSTR out = nullptr;
        static_cast<void>(m_dtm->UDP(in.get(), &out));
        platform::unique_bstr reply(out);
        return platform::to_utf8(platform::bstr_view(reply.get()));
    }
    int ShowMessage(const std::string&, const std::string&, UINT) override { return 0; }
    std::string GetUserMessage(UINT resourceId, const std::string&) override
    {
        char text[256] = {};
        LoadStringA(platform::module_of_address(reinterpret_cast<const void*>(&PageTraceResources)), resourceId, text,
                    static_cast<int>(sizeof text));
        return text;
    }
    std::string GetEnumText(ULONG id, const VARIANT& value) override
    {
        CComQIPtr<IkoFdtParameterInfo> info(m_dtm.p);
        platform::unique_variant list;
        platform::unique_variant code;
        if (!info || FAILED(info->GetParameterAttribute(CFdtVariant(id), CFdtVariant(PIF_ENUMERATION), list.get())) ||
            FAILED(VariantChangeType(code.get(), &value, 0, VT_I4)))
            return "";
        ULONG index = 0;
        platform::unique_bstr text;
        if (!FindEnumEntryByValue(*list.get(), code.get()->lVal, &index, text.put()))
            return "";
        return platform::to_utf8(platform::bstr_view(text.get()));
    }
    LONG GetDtmState() override { return 12; }
    IkoFdtParameterHandler4* GetDtm() override { return nullptr; }
    bool IsObserverLevel() override { return false; }
    bool IsEditAllowed() override { return true; }

private:
    CComPtr<IVKQ_UDP_Dtm> m_dtm;
};

class TracePageOnDtm : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        vkq::sim::simulator_config config;
        std::string error;
        ASSERT_TRUE(vkq::sim::parse_config(kSimConfig, config, error)) << error;
        m_sim = std::make_unique<vkq::sim::simulator>(std::move(config));
        ASSERT_TRUE(m_sim->start(error)) << error;

        CComObject<CVKQ_UDP_Dtm>* made = nullptr;
        ASSERT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&made), S_OK);
        m_dtm = static_cast<IVKQ_UDP_Dtm*>(made);
        CComQIPtr<IkoFdtParameterHandler4> handler(m_dtm.p);
        ASSERT_TRUE(handler);
        ASSERT_EQ(handler->SetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_TERMINAL_IP)),
                                             CFdtVariant(vkq::sim::ipv4("127.0.0.2"))),
                  S_OK);
        m_host = std::make_unique<dtm_host>(m_dtm);

        RegisterModuleResources();
        INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&classes));
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "VkqTracePageE2eParent";
        RegisterClassA(&wc);
        m_parent = CreateWindowExA(0, "VkqTracePageE2eParent", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 600, 400, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(m_parent, nullptr);
        ASSERT_TRUE(m_page.Attach(m_host.get()));
        ASSERT_NE(m_page.Create(m_parent), nullptr);
    }
    void TearDown() override
    {
        if (m_page.m_hWnd)
            m_page.DestroyWindow();
        if (m_parent)
            DestroyWindow(m_parent);
        m_page.Attach(nullptr);
        m_host.reset();
        m_dtm.Release();
        if (m_sim) {
            m_sim->stop();
            EXPECT_EQ(m_sim->strict().total(), 0u) << m_sim->strict().text();
        }
    }

    std::vector<std::vector<std::string>> rows() const
    {
        CListViewCtrl list(m_page.GetDlgItem(IDC_TRACE_LIST));
        std::vector<std::vector<std::string>> out;
        for (int i = 0; i < list.GetItemCount(); ++i) {
            std::vector<std::string> row;
            for (int column = 1; column <= 5; ++column) {
                char text[256] = {};
                list.GetItemText(i, column, text, static_cast<int>(sizeof text));
                row.emplace_back(text);
            }
            out.push_back(row);
        }
        return out;
    }
    std::vector<std::string> requests() const
    {
        std::vector<std::string> out;
        for (const vkq::sim::log_entry& e : m_sim->log())
            if (e.direction == vkq::sim::log_entry::in)
                out.push_back(e.text());
        return out;
    }
    HICON lamp(int id) const { return reinterpret_cast<HICON>(m_page.SendDlgItemMessage(id, STM_GETICON, 0, 0)); }

    std::unique_ptr<vkq::sim::simulator> m_sim;
    CComPtr<IVKQ_UDP_Dtm> m_dtm;
    std::unique_ptr<dtm_host> m_host;
    CPageTrace m_page;
    HWND m_parent = nullptr;
};

TEST_F(TracePageOnDtm, ShowsTheSimulatorsTraceAndClearEmptiesIt)
{
    ShowWindow(m_page, SW_SHOW);
    const std::vector<std::vector<std::string>> want{
        {"1", "0 Days, 00:00:00.000", "", "", "System Start"},
        {"2", "0 Days, 01:02:03.450", "#4", "I2-4", "20 - Fault in parametrizing signal range"},
        {"3", "0 Days, 01:05:00.120", "#0", "O2", "3 - Wire fracture/idling current I/O"},
    };
    EXPECT_EQ(rows(), want);
    EXPECT_EQ(requests(), (std::vector<std::string>{"TS", "TE", "T0", "T1", "T2"}));
    // Status 2: the trace stopped, the memory not full.
    EXPECT_NE(lamp(IDC_TRACE_LAMP_STOPPED), lamp(IDC_TRACE_LAMP_OVERFLOW));

    m_sim->clear_log();
    ASSERT_TRUE(platform::click(m_page.GetDlgItem(IDC_TRACE_CLEAR)));
    EXPECT_EQ(requests(), (std::vector<std::string>{"TC", "TS", "TE"}));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(m_sim->state().terminals.at(0).trace.empty());
    char label[128] = {};
    GetWindowTextA(m_page.GetDlgItem(IDC_TRACE_LAST_REFRESH), label, static_cast<int>(sizeof label));
    EXPECT_EQ(std::string(label).rfind("Time of last refresh: ", 0), 0u) << label;
    EXPECT_EQ(std::string(label).find("no data yet"), std::string::npos) << label;
}

TEST_F(TracePageOnDtm, ASilentTerminalGivesNoDataYet)
{
    vkq::sim::fault_set silence;
    silence.silence = true;
    m_sim->set_terminal_fault(vkq::sim::ipv4("127.0.0.2"), silence);
    ShowWindow(m_page, SW_SHOW);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(requests(), std::vector<std::string>{"TS"});
    char label[128] = {};
    GetWindowTextA(m_page.GetDlgItem(IDC_TRACE_LAST_REFRESH), label, static_cast<int>(sizeof label));
    EXPECT_STREQ(label, "Time of last refresh: no data yet");
}

}  // namespace
