// The two address controls on their own user-interface thread with the terminal's DTM, its HART
// channels made from the module list of the simulator (its default configuration on 127.0.0.2,
// HART wire times shortened) and the frame stand-in: the slave address control moves a field
// device, the set address control writes a child DTM's tag and address.
#include "dtm_life_fixture.h"
#include "fake_child_dtm.h"
#include "fake_control.h"

#include "HARTCommChannel.h"
#include "ModuleData.h"
#include "SetAddressCtrl.h"
#include "SlaveConfigCtrl.h"
#include "dtm/koFdtChannelCollection.h"
#include "controls/koFdtControlInterfaces.h"
#include "dtm/koFdtFunctionContainer.h"
#include "vkq_terminal/simulator.h"

#include "platform/display.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vkq::test::control_thread;
using vkq::test::dtm_life;

constexpr char16_t kChannel[] = u"Module 00 Channel 1";

bool wait_until(const std::function<bool()>& done, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 5) {
        if (done())
            return true;
        Sleep(5);
    }
    return done();
}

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

class address_controls_e2e : public dtm_life {
protected:
    bool controls_stand_in() override { return false; }

    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(m_classes.registered());
        m_channelClass.reset(platform::register_class(CLSID_HARTCommChannel, [](IUnknown* outerUnknown, REFIID riid, void** ppv) {
            return CHARTCommChannel::_CreatorClass::CreateInstance(outerUnknown, riid, ppv);
        }));
        std::ifstream file(VKQ_TERMINAL_DEFAULT_CONFIG);
        std::stringstream text;
        text << file.rdbuf();
        std::string configText = text.str();
        const size_t terminal = configText.find("[terminal]\n");
        ASSERT_NE(terminal, std::string::npos);
        configText.insert(terminal + 11, "wire_time = 0\nabsent_time = 0\n");
        vkq::sim::simulator_config config;
        std::string error;
        ASSERT_TRUE(vkq::sim::parse_config(configText, config, error)) << error;
        m_sim = std::make_unique<vkq::sim::simulator>(std::move(config));
        ASSERT_TRUE(m_sim->start(error)) << error;

        dtm_life::SetUp();
        outer->own_channels = false;
        ASSERT_EQ(set(PARAM_TERMINAL_IP, CFdtVariant(vkq::sim::ipv4("127.0.0.2"))), S_OK);
    }
    void TearDown() override
    {
        for (const SChannelEntry& entry : dtm().Records())
            if (CComQIPtr<IkoFdtBaseChannel> channel{entry.object}) {
                VARIANT_BOOL released = VARIANT_FALSE;
                static_cast<void>(channel->ReleaseChannel(&released));
            }
        dtm_life::TearDown();
        m_channelClass.reset();
        if (m_sim) {
            m_sim->stop();
            EXPECT_EQ(m_sim->strict().total(), 0u) << m_sim->strict().text();
        }
    }

    HRESULT set(ULONG id, CFdtVariant value)
    {
        return as<IkoFdtParameterHandler4>()->SetParameterValue(kofdt::ControlI4(static_cast<LONG>(id)), value.value());
    }
    std::string udp(const std::string& request)
    {
        CComBSTR in(platform::to_utf16(request).c_str());
        CComBSTR out;
        EXPECT_EQ(dtm().UDP(in.m_str, &out), S_OK) << request;
        return vkq::test::narrow(out.m_str);
    }
    // Online (12), with the HART channels of the terminal's module list.
    void to_communication_set()
    {
        to_environment();
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(dtm().BuildChannelCollection(&ok), S_OK);
        to_configured();
        frame->Script([](auto& s) { s.childLists[u"DTM1"] = u"<FDT><DtmChildList><DtmSystemTagList/></DtmChildList></FDT>"; });
        std::vector<CModuleData> modules;
        const int count = std::stoi(udp("dm").substr(1));
        std::vector<int> hart;
        const std::string list = udp("ht");
        if (const size_t second = list.find('=', 1); second != std::string::npos) {
            std::stringstream items(list.substr(second + 1));
            for (std::string item; std::getline(items, item, ',');)
                hart.push_back(std::stoi(item));
        }
        for (int i = 0; i < count; ++i) {
            CModuleData module(std::string_view(udp("dm" + std::to_string(i))).substr(1));
            if (std::find(hart.begin(), hart.end(), i) != hart.end())
                module.HartChannelCount = std::stoi(udp("ht" + std::to_string(i)).substr(1));
            modules.push_back(module);
        }
        CComVariant packed;
        ASSERT_TRUE(PackModuleDataVector(modules, &packed));
        ASSERT_EQ(set(PARAM_MODULE_DATA, CFdtVariant(packed)), S_OK);
        for (const SChannelEntry& entry : dtm().Records()) {
            CComQIPtr<IkoFdtBaseChannel> channel(entry.object);
            ASSERT_TRUE(channel);
            ASSERT_EQ(channel->InitChannel(), S_OK);
        }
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
    LONG scan_flag()
    {
        CFdtVariant value;
        if (FAILED(as<IkoFdtParameterHandler4>()->GetParameterValue(
                CFdtVariant(static_cast<LONG>(PARAM_OVERALL_SCAN_ACTIVE)), &value.value())))
            return -1;
        CFdtVariant flag;
        if (FAILED(VariantChangeType(&flag.value(), &value.value(), 0, VT_I4)))
            return -1;
        return flag.value().lVal;
    }
    void full_scan()
    {
        ASSERT_EQ(dtm().StartScan(VARIANT_TRUE), S_OK);
        ASSERT_TRUE(wait_until([&] { return scan_flag() != 0; }, vkq::test::message_bound_ms));
        ASSERT_TRUE(wait_until([&] { return scan_flag() == 0; }, 240000));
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

    std::unique_ptr<vkq::sim::simulator> m_sim;
    CkoFdtChannelClassRegistration m_classes;
    platform::unique_class_registration m_channelClass;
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
