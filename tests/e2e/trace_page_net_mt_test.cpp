// The trace page of the configuration control on a real DTM, against the simulator on 127.0.0.2:
// choosing "Trace" in the control's tree reads the simulator's trace through the DTM's
// IVKQ_UDP_Dtm::UDP, the diagnosis texts come from the DTM's module-status enumeration, and Clear
// empties the simulator's trace.
#include "ConfigAx.h"
#include "PageTrace.h"
#include "VKQ_UDP_Dtm.h"
#include "VKQ_UDP_DtmTables.h"
#include "resources/ModuleResources.h"
#include "vkq_terminal/simulator.h"

#include "terminal_dtm_fixture.h"
#include "test_support.h"
#include "udp_sim_fixture.h"

#include "platform/commctrl.h"
#include "platform/display.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trace_page;

// The page's expected rows come from these trace lines. In the second one 1,2,3,45 is shown as
// 01:02:03.450, so the fifth number counts hundredths of a second; the seventh, 4, is shown as
// "#4", and the ninth, 20, picks the diagnosis text. A changed line needs the matching change in
// the test's expected rows.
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

class TracePageOnDtm : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        // The helpers assert inside void functions, which ends only the helper. The wrapper makes
        // SetUp return too, before it uses a simulator or DTM that was not made.
        ASSERT_NO_FATAL_FAILURE(vkq::test::start_simulator(kSimConfig, m_sim));
        ASSERT_NO_FATAL_FAILURE(vkq::test::MakeTerminalDtm(m_dtm));

        RegisterModuleResources();
        ASSERT_TRUE(platform::register_display_classes());
        // A window can be created only from a registered class, so the list and tree view classes
        // must be there before the control is created.
        INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&classes));
        m_parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                                   nullptr);
        ASSERT_NE(m_parent, nullptr);
        ASSERT_EQ(CComObject<CConfigAx>::CreateInstance(&m_control), S_OK);
        // CreateInstance hands out an object with a reference count of zero. This reference keeps
        // it alive through the COM calls below, and TearDown gives it back.
        m_control->AddRef();
        RECT place{0, 0, 600, 400};
        ASSERT_NE(m_control->Create(m_parent, place), nullptr);
        CComQIPtr<IkoFdtActiveX4> activeX(m_control->GetControllingUnknown());
        ASSERT_TRUE(activeX);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(activeX->AttachDtm(m_dtm, &ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        ASSERT_NE(page().m_hWnd, nullptr);
        // Whatever set-up and attaching sent is dropped here, so a test sees only the requests
        // that its own steps cause.
        m_sim->clear_log();
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, so the control and the frame may
        // still be null.
        if (m_control) {
            // Detaching comes first, while the control still has its window and the DTM still has
            // a running simulator to talk to.
            if (CComQIPtr<IkoFdtActiveX4> activeX{m_control->GetControllingUnknown()}) {
                VARIANT_BOOL ok = VARIANT_FALSE;
                static_cast<void>(activeX->DetachDtm(&ok));
            }
            if (m_control->m_hWnd)
                m_control->DestroyWindow();
            m_control->Release();
        }
        if (m_parent)
            DestroyWindow(m_parent);
        // Messages left by the destroyed windows are handled before the DTM goes, and the DTM goes
        // before the simulator stops.
        platform::run_until_idle();
        m_dtm.Release();
        vkq::test::stop_simulator(m_sim.get());
    }

    CPageTrace& page() const { return m_control->GetPageTrace(); }
    // Chooses the tree's item of that title, as the user does; false when there is none.
    bool choose(const std::string& title) const
    {
        // Only the top level is searched: the walk follows siblings of the root item and never
        // goes down to children.
        CTreeViewCtrl tree(m_control->GetTreeWindow());
        for (HTREEITEM item = tree.GetRootItem(); item; item = tree.GetNextSiblingItem(item)) {
            char text[64] = {};
            TVITEMA info{};
            info.mask = TVIF_TEXT;
            info.hItem = item;
            info.pszText = text;
            info.cchTextMax = static_cast<int>(sizeof text);
            tree.GetItem(&info);
            if (title == text) {
                // Selecting from code sends the tree's parent the same change notice as a click.
                // Running until idle lets the page finish its reading before the caller checks
                // rows or requests.
                tree.SelectItem(item);
                platform::run_until_idle();
                return true;
            }
        }
        return false;
    }

    // Reads the cells from the list control itself, so the tests check what is displayed. Column 0
    // is left out, which gives five texts a row.
    std::vector<std::vector<std::string>> rows() const
    {
        CListViewCtrl list(page().GetDlgItem(IDC_TRACE_LIST));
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
    std::string label() const
    {
        char text[128] = {};
        GetWindowTextA(page().GetDlgItem(IDC_TRACE_LAST_REFRESH), text, static_cast<int>(sizeof text));
        return text;
    }
    // Gives the icon handle the static control now holds. Two lamps with different handles show
    // different pictures, which is all the test compares.
    HICON lamp(int id) const { return reinterpret_cast<HICON>(page().SendDlgItemMessage(id, STM_GETICON, 0, 0)); }

    std::unique_ptr<vkq::sim::simulator> m_sim;
    CComPtr<IVKQ_UDP_Dtm> m_dtm;
    CComObject<CConfigAx>* m_control = nullptr;
    HWND m_parent = nullptr;
};

TEST_F(TracePageOnDtm, ShowsTheSimulatorsTraceAndClearEmptiesIt)
{
    EXPECT_TRUE(m_sim->log().empty()) << "the page reads nothing before it is chosen";
    ASSERT_TRUE(choose("Trace"));
    EXPECT_TRUE(page().IsWindowVisible());
    const std::vector<std::vector<std::string>> want{
        {"1", "0 Days, 00:00:00.000", "", "", "System Start"},
        {"2", "0 Days, 01:02:03.450", "#4", "I2-4", "20 - Fault in parametrizing signal range"},
        {"3", "0 Days, 01:05:00.120", "#0", "O2", "3 - Wire fracture/idling current I/O"},
    };
    EXPECT_EQ(rows(), want);
    // The status and end requests come first, then one read for each entry, so three configured
    // entries give T0 to T2.
    EXPECT_EQ(requests(), (std::vector<std::string>{"TS", "TE", "T0", "T1", "T2"}));
    // Status 2: the trace stopped, the memory not full.
    EXPECT_NE(lamp(IDC_TRACE_LAMP_STOPPED), lamp(IDC_TRACE_LAMP_OVERFLOW));

    m_sim->clear_log();
    ASSERT_TRUE(platform::click(page().GetDlgItem(IDC_TRACE_CLEAR)));
    // After the clear the page reads the trace again; with no entries left, no numbered request
    // follows TE.
    EXPECT_EQ(requests(), (std::vector<std::string>{"TC", "TS", "TE"}));
    EXPECT_TRUE(rows().empty());
    // Looks into the simulator's own state, since an empty list alone would not prove that the
    // terminal's trace was cleared.
    EXPECT_TRUE(m_sim->state().terminals.at(0).trace.empty());
    // The search may match only at position 0, so this tests that the label starts with the text.
    EXPECT_EQ(label().rfind("Time of last refresh: ", 0), 0u) << label();
    EXPECT_EQ(label().find("no data yet"), std::string::npos) << label();

    // Back to the trace after another page: read again, still empty.
    ASSERT_TRUE(choose("Configuration"));
    EXPECT_FALSE(page().IsWindowVisible());
    m_sim->clear_log();
    ASSERT_TRUE(choose("Trace"));
    EXPECT_EQ(requests(), (std::vector<std::string>{"TS", "TE"}));
}

TEST_F(TracePageOnDtm, ASilentTerminalGivesNoDataYet)
{
    vkq::sim::fault_set silence;
    silence.silence = true;
    // The simulator still logs what it receives but sends no answer, so the request stays visible
    // to the test.
    m_sim->set_terminal_fault(vkq::sim::ipv4("127.0.0.2"), silence);
    ASSERT_TRUE(choose("Trace"));
    EXPECT_TRUE(rows().empty());
    // With TS unanswered the page stops there: it neither repeats the request nor goes on to TE.
    EXPECT_EQ(requests(), std::vector<std::string>{"TS"});
    EXPECT_EQ(label(), "Time of last refresh: no data yet");
}

}  // namespace
