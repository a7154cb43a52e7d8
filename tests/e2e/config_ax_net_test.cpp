// The configuration control on a real terminal DTM against the simulator (its default
// configuration on 127.0.0.2): Check shows the terminal's modules and channels, a chosen mode
// reaches the terminal, OK stores the address and the module list and the DTM makes its HART
// channels; a terminal that stops answering leaves them as they are.
#include "terminal_dtm_life_fixture.h"

#include "tree_view_lines.h"

#include "ConfigAx.h"

#include "platform/atlctrls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD kTerminal = 0x7F000002u;  // 127.0.0.2

class config_ax_on_dtm : public vkq::test::terminal_dtm_life {
protected:
    bool controls_stand_in() override { return false; }
    bool fast_wire() override { return false; }
    // The configuration page gives the DTM its address.
    bool terminal_address_set() override { return false; }

    void SetUp() override
    {
        terminal_dtm_life::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        to_configured_with_collection();

        m_parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(m_parent, nullptr);
        ASSERT_EQ(CComObject<CConfigAx>::CreateInstance(&m_control), S_OK);
        m_control->AddRef();
        RECT place{0, 0, 600, 400};
        ASSERT_NE(m_control->Create(m_parent, place), nullptr);
        CComBSTR call;
        ASSERT_EQ(kofdt::BuildFunctionCallXml(FUNCTION_CONFIGURATION, &call.m_str), S_OK);
        CComBSTR invoke(u"CONFIG1");
        VARIANT_BOOL ready = VARIANT_FALSE;
        CComQIPtr<IDtmActiveXControl> control(m_control->GetControllingUnknown());
        ASSERT_EQ(control->Init(invoke, call, unknown(), &ready), S_OK);
        ASSERT_EQ(ready, VARIANT_TRUE);
        platform::run_until_idle();
        // The page is shown by its tree item, as the user picks it.
        CTreeViewCtrl(m_control->GetTreeWindow()).SelectItem(page().m_hTreeItem);
        ASSERT_TRUE(IsWindowVisible(page().m_hWnd));
    }
    void TearDown() override
    {
        if (m_control) {
            CComQIPtr<IDtmActiveXControl> control(m_control->GetControllingUnknown());
            VARIANT_BOOL released = VARIANT_FALSE;
            static_cast<void>(control->PrepareToRelease(&released));
            platform::run_until_idle();
            if (m_control->m_hWnd)
                m_control->DestroyWindow();
            m_control->Release();
            m_control = nullptr;
        }
        if (m_parent)
            DestroyWindow(m_parent);
        platform::run_until_idle();
        terminal_dtm_life::TearDown();
    }
    void before_dtm_teardown() override
    {
        VARIANT_BOOL ok = VARIANT_FALSE;
        static_cast<void>(as<IDtm>()->PrepareToRelease(&ok));
    }

    CPageCfg& page() { return m_control->GetPageCfg(); }
    HWND item(int id) { return GetDlgItem(page().m_hWnd, id); }
    // The tree's items, a channel indented.
    std::vector<std::string> tree_lines() { return vkq::test::tree_view_lines(item(IDC_PAGECFG_MODULES), false); }
    HTREEITEM channel_item(int module, int channel)
    {
        return vkq::test::tree_view_child(item(IDC_PAGECFG_MODULES), module, channel);
    }
    CComVariant parameter(ULONG id)
    {
        CComVariant value;
        EXPECT_EQ(as<IkoFdtParameterHandler4>()->GetParameterValue(CFdtVariant(id), &value), S_OK);
        return value;
    }
    std::vector<std::string> channel_names()
    {
        std::vector<std::string> names;
        for (const SChannelEntry& entry : dtm().Records())
            names.push_back(platform::to_utf8(entry.name));
        return names;
    }
    // OK's click; true when the control asked to be closed (the request taken off its queue).
    bool press_ok()
    {
        SendMessageA(m_control->m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(m_control->m_hWnd, IDOK)));
        MSG msg{};
        bool posted = false;
        while (PeekMessageA(&msg, m_control->m_hWnd, WM_CLOSE_ACTIVEX, WM_CLOSE_ACTIVEX, PM_REMOVE))
            posted = true;
        return posted;
    }
    void check()
    {
        SendMessageA(item(IDC_PAGECFG_ADDRESS), IPM_SETADDRESS, 0, static_cast<LPARAM>(kTerminal));
        ASSERT_TRUE(platform::click(item(IDC_PAGECFG_CHECK)));
    }

    platform::scoped_coinit m_apartment{COINIT_APARTMENTTHREADED};
    HWND m_parent = nullptr;
    CComObject<CConfigAx>* m_control = nullptr;
};

const std::vector<std::string> kSimulatorTree = {
    "Module 00: (001:012) AI4-HART (analogue input, 4 channels, 4..20 mA, HART)",
    "  HART Channel 0",
    "  HART Channel 1",
    "  HART Channel 2",
    "  HART Channel 3",
    "Module 01: (002:005) AO2-HART (analogue output, 2 channels, 4..20 mA, HART)",
    "  HART Channel 0",
    "  HART Channel 1",
    "Module 02: (007:001) DI8 (digital input, 8 channels, 24 V)",
};

// Fails if Check does not reach the terminal at the address shown, shows another module list
// than the terminal's, or stores the module list before OK.
TEST_F(config_ax_on_dtm, check_fills_the_tree_with_the_terminals_modules_and_channels)
{
    check();
    EXPECT_EQ(tree_lines(), kSimulatorTree);
    EXPECT_EQ(parameter(PARAM_TERMINAL_IP), CComVariant(static_cast<ULONG>(kTerminal)));
    EXPECT_TRUE(channel_names().empty());
}

// Fails if the mode shown is not the terminal's or the chosen mode does not reach the terminal.
TEST_F(config_ax_on_dtm, a_chosen_mode_reaches_the_terminal)
{
    check();
    ASSERT_EQ(m_sim->channel_mode(kTerminal, 0, 2), 1);
    HTREEITEM channel = channel_item(0, 2);
    ASSERT_NE(channel, nullptr);
    CTreeViewCtrl(item(IDC_PAGECFG_MODULES)).SelectItem(channel);
    EXPECT_EQ(SendMessageA(item(IDC_PAGECFG_MODE), CB_GETCURSEL, 0, 0), ChannelSignalModeWithoutHart);
    ASSERT_TRUE(platform::choose_entry(item(IDC_PAGECFG_MODE), ChannelSignalMode0To20mA));
    EXPECT_EQ(m_sim->channel_mode(kTerminal, 0, 2), ChannelSignalMode0To20mA);
    EXPECT_EQ(m_sim->channel_mode(kTerminal, 0, 3), 0) << "another channel changed";
}

// Fails if OK does not store the address and the terminal's module list, the DTM does not make a
// HART channel for each HART channel of the list, or the control does not ask to be closed; and
// if OK with a terminal that no longer answers drops the list and its channels.
TEST_F(config_ax_on_dtm, ok_stores_address_and_modules_and_the_dtm_builds_its_hart_channels)
{
    check();
    ASSERT_TRUE(press_ok());
    EXPECT_EQ(parameter(PARAM_TERMINAL_IP), CComVariant(static_cast<ULONG>(kTerminal)));
    const CComVariant stored = parameter(PARAM_MODULE_DATA);
    ASSERT_EQ(stored.vt, VT_ARRAY | VT_VARIANT);
    LONG upper = -1;
    SafeArrayGetUBound(stored.parray, 1, &upper);
    EXPECT_EQ(upper, 2);
    const std::vector<std::string> channels = {"Module 00 Channel 0", "Module 00 Channel 1", "Module 00 Channel 2",
                                               "Module 00 Channel 3", "Module 01 Channel 0", "Module 01 Channel 1"};
    EXPECT_EQ(channel_names(), channels);

    // The terminal falls silent: OK tells the user and keeps the list and the channels.
    vkq::sim::fault_set silent;
    silent.silence = true;
    m_sim->set_terminal_fault(kTerminal, silent);
    frame->ClearCalls();
    EXPECT_TRUE(press_ok());
    EXPECT_EQ(channel_names(), channels);
    CComVariant kept = parameter(PARAM_MODULE_DATA);
    ASSERT_EQ(kept.vt, VT_ARRAY | VT_VARIANT);
    SafeArrayGetUBound(kept.parray, 1, &upper);
    EXPECT_EQ(upper, 2);
    const auto dialogs = frame->CallsOf("IFrameDialog::UserDialog");
    ASSERT_EQ(dialogs.size(), 1u);
    ASSERT_FALSE(dialogs[0].arguments.empty());
    EXPECT_NE(dialogs[0].arguments.back().find("The terminal did not answer."), std::string::npos)
        << dialogs[0].arguments.back();
}

// Fails if the page keeps its editing items for a user whose level falls to the observer's
// while the control is open, or if OK then still writes the address or the module list.
TEST_F(config_ax_on_dtm, an_observer_changes_nothing)
{
    ASSERT_TRUE(IsWindowEnabled(item(IDC_PAGECFG_ADDRESS)));
    // The frame's next user is an observer.
    ASSERT_EQ(dtm().SetUserLevel(CFdtVariant(u"observer")), S_OK);
    bool disabled = false;
    for (DWORD waited = 0; waited < vkq::test::message_bound_ms && !disabled; waited += 5) {
        platform::run_until_idle();
        disabled = !IsWindowEnabled(item(IDC_PAGECFG_ADDRESS));
        if (!disabled)
            Sleep(5);
    }
    ASSERT_TRUE(disabled);
    for (int id : {IDC_PAGECFG_SEARCH, IDC_PAGECFG_TERMINALS, IDC_PAGECFG_MODE})
        EXPECT_FALSE(IsWindowEnabled(item(id))) << id;

    check();  // reads the terminal at the DTM's address, which is not the one shown
    EXPECT_TRUE(tree_lines().empty());
    EXPECT_EQ(parameter(PARAM_TERMINAL_IP), CComVariant(0u));
    press_ok();
    EXPECT_EQ(parameter(PARAM_TERMINAL_IP), CComVariant(0u));
    EXPECT_TRUE(channel_names().empty());
}

}  // namespace
