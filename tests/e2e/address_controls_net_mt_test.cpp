// The two address controls on their own user-interface thread with the terminal's DTM, its HART
// channels made from the module list of the simulator (its default configuration on 127.0.0.2,
// HART wire times shortened) and the frame stand-in: the slave address control moves a field
// device, the set address control writes a child DTM's tag and address.
#include "fake_child_dtm.h"
#include "fake_control.h"
#include "terminal_dtm_life_fixture.h"

#include "SetAddressCtrl.h"
#include "SlaveConfigCtrl.h"
#include "controls/koFdtControlInterfaces.h"
#include "dtm/koFdtFunctionContainer.h"

#include "platform/display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vkq::test::control_thread;
using vkq::test::wait_until;

constexpr char16_t kChannel[] = u"Module 00 Channel 1";

std::string item_text(HWND dialog, int id)
{
    char buffer[256] = {};
    GetDlgItemTextA(dialog, id, buffer, static_cast<int>(sizeof(buffer)));
    return buffer;
}

void click(HWND dialog, int id)
{
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

class address_controls_e2e : public vkq::test::terminal_dtm_life {
protected:
    bool controls_stand_in() override { return false; }

    // Online (12), with the HART channels of the terminal's module list.
    void to_communication_set()
    {
        to_configured_with_terminal_channels();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(vkq::frame::DriveSetCommunication(unknown()).succeeded());
        // The channels take the DTM online (12); the controls work there as in communication set.
        ASSERT_TRUE(wait_until([&] { return state() == 12; }, vkq::test::message_bound_ms)) << state();
        ASSERT_EQ(set(PARAM_SELECTED_CHANNEL, CFdtVariant(kChannel)), S_OK);
    }
    IUnknown* channel_object()
    {
        for (const SChannelEntry& entry : dtm().Records())
            if (entry.name == kChannel)
                return entry.object;
        return nullptr;
    }
    // The polling addresses the channel lists.
    std::vector<int> listed_addresses()
    {
        std::vector<int> addresses;
        CComQIPtr<IHARTCommChannel> channel(channel_object());
        LONG count = 0;
        if (!channel || FAILED(channel->GetNumberOfDevices(&count)))
            return {-1};
        for (LONG i = 0; i < count; ++i) {
            BYTE address = 0, manufacturer = 0, type = 0, hardware = 0, software = 0;
            BOOL inUse = FALSE;
            CComBSTR tag;
            LONG id = 0;
            EXPECT_EQ(channel->GetDeviceInfo(i, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware, &software),
                      S_OK);
            addresses.push_back(address);
        }
        return addresses;
    }

    // Offline, then released: the channels let their parent go.
    void release_dtm()
    {
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(as<IDtm>()->PrepareToReleaseCommunication(&ok), S_OK);
        ASSERT_TRUE(wait_state(DtmStateCommunicationSet));
        ASSERT_EQ(as<IDtm>()->ReleaseCommunication(&ok), S_OK);
        ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
    }

    // The control of class T opened for a function on the user-interface thread: its window below
    // a frame window, then Init as the frame calls it.
    template <class T>
    HRESULT open(control_thread& ui, CComObject<T>*& control, LONG functionId, HWND& parent)
    {
        return ui.Run([&]() -> HRESULT {
            if (!platform::register_display_classes())
                return E_FAIL;
            parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                     nullptr, nullptr);
            RETURN_IF_FAILED(CComObject<T>::CreateInstance(&control));
            control->AddRef();
            RECT place{0, 0, 600, 400};
            if (!control->Create(parent, place))
                return E_FAIL;
            CComBSTR id(u"INVOKE-ADDRESS");
            CComBSTR call;
            RETURN_IF_FAILED(kofdt::BuildFunctionCallXml(functionId, &call.m_str));
            VARIANT_BOOL ok = VARIANT_FALSE;
            RETURN_IF_FAILED(control->Init(id, call, unknown(), &ok));
            return ok != VARIANT_FALSE ? S_OK : S_FALSE;
        });
    }
    // The frame's release of the control, on its thread.
    template <class T>
    HRESULT release(control_thread& ui, CComObject<T>*& control, HWND parent)
    {
        return ui.Run([&]() -> HRESULT {
            VARIANT_BOOL released = VARIANT_FALSE;
            const HRESULT hr = control->PrepareToRelease(&released);
            if (control->m_hWnd)
                DestroyWindow(control->m_hWnd);
            std::exchange(control, nullptr)->Release();
            DestroyWindow(parent);
            platform::run_until_idle();
            return SUCCEEDED(hr) && released != VARIANT_FALSE ? S_OK : E_FAIL;
        });
    }

};

// Fails if the slave address control cannot move the HART 5 device of module 0, channel 1 from
// 3 to 5 through the real channel, or a later scan still finds it at 3.
TEST_F(address_controls_e2e, the_slave_address_control_moves_a_device_from_3_to_5)
{
    to_communication_set();
    CFdtVariant three;
    three.value().vt = VT_UI1;
    three.value().bVal = 3;
    ASSERT_EQ(set(PARAM_SELECTED_DEVICE_ADDRESS, three), S_OK);

    control_thread ui;
    CComObject<CSlaveConfigCtrl>* control = nullptr;
    HWND parent = nullptr;
    ASSERT_EQ(open(ui, control, FUNCTION_CHANGE_SLAVE_ADDRESS, parent), S_OK);
    std::string source, status, moved;
    BOOL enabled = FALSE;
    ASSERT_EQ(ui.Run([&]() -> HRESULT {
        HWND dialog = control->m_hWnd;
        source = item_text(dialog, 2033);
        enabled = IsWindowEnabled(GetDlgItem(dialog, 2035));
        SetDlgItemTextA(dialog, 2022, "5");
        click(dialog, 2035);
        status = item_text(dialog, 2037);
        moved = item_text(dialog, 2033);
        return S_OK;
    }),
              S_OK);
    EXPECT_EQ(source, "3");
    EXPECT_TRUE(enabled);
    EXPECT_EQ(status, "address change successful");
    EXPECT_EQ(moved, "5");
    EXPECT_EQ(release(ui, control, parent), S_OK);
    EXPECT_EQ(dtm().GetOpenControlCount(), 0u);

    full_scan();
    EXPECT_EQ(listed_addresses(), (std::vector<int>{5}));
    release_dtm();
}

// Fails if the set address control does not show the child DTM's tag and address that the channel
// read from it, or does not write the new ones into the child DTM the frame hands out.
TEST_F(address_controls_e2e, the_set_address_control_writes_tag_and_address_into_the_child)
{
    to_communication_set();
    auto* child = vkq::test::make_fake<vkq::test::fake_child_dtm>(vkq::test::child_parameters(
        u"TT-1", 3, std::nullopt, {{vkq::test::kHartBusCategoryText, std::nullopt}}));
    frame->Script([&](auto& s) { s.dtms[u"C1"] = child->GetUnknown(); });
    CComQIPtr<IFdtChannelSubTopology> topology(channel_object());
    ASSERT_TRUE(topology);
    ASSERT_EQ(topology->OnAddChild(CComBSTR(u"C1")), S_OK);
    ASSERT_EQ(set(PARAM_NEW_DEVICE_SYSTEM_TAG, CFdtVariant(u"C1")), S_OK);

    control_thread ui;
    CComObject<CSetAddressCtrl>* control = nullptr;
    HWND parent = nullptr;
    ASSERT_EQ(open(ui, control, FUNCTION_CHANGE_DEVICE_ADDRESS, parent), S_OK);
    std::string tag, address;
    ASSERT_EQ(ui.Run([&]() -> HRESULT {
        HWND dialog = control->m_hWnd;
        tag = item_text(dialog, 2021);
        address = item_text(dialog, 2022);
        SetDlgItemTextA(dialog, 2021, "TT-2");
        SetDlgItemTextA(dialog, 2022, "7");
        click(dialog, 2023);
        return S_OK;
    }),
              S_OK);
    EXPECT_EQ(tag, "TT-1");
    EXPECT_EQ(address, "3");
    const std::vector<std::u16string> written = child->written();
    ASSERT_EQ(written.size(), 1u);
    const std::string document = platform::to_utf8(written[0]);
    EXPECT_NE(document.find("fdt:tag=\"TT-2\""), std::string::npos) << document;
    EXPECT_NE(document.find("slaveAddress=\"7\""), std::string::npos) << document;
    CComQIPtr<IHARTCommChannel> channel(channel_object());
    CComBSTR dtmTag;
    BYTE now = 0;
    ASSERT_EQ(channel->GetChildDtmInfoBySysTag(CComBSTR(u"C1"), &dtmTag, &now), S_OK);
    EXPECT_EQ(vkq::test::narrow(dtmTag.m_str), "TT-2");
    EXPECT_EQ(now, 7);

    // The close the control posted reaches the DTM once its thread runs.
    EXPECT_EQ(release(ui, control, parent), S_OK);
    EXPECT_EQ(dtm().GetOpenControlCount(), 0u);
    release_dtm();
    frame->Script([](auto& s) { s.dtms.clear(); });
    child->Release();
}

}  // namespace
