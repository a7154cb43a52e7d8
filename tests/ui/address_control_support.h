// The two address controls against the fake DTM of control_test_support.h, with a fake channel
// collection and fake HART channels: a fixture per control class, and the helpers that click,
// type and read through the headless dialog.
#pragma once

#include "SetAddressCtrl.h"
#include "SlaveConfigCtrl.h"

#include "control_test_support.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vkq::test {

// A HART channel as the controls use it: its name, the child DTMs it knows, and scripted answers
// to the two changes; every change is logged.
class fake_hart_channel final : public counted_dispatch<fake_hart_channel, IHARTCommChannel> {
public:
    explicit fake_hart_channel(std::u16string channelName = u"Channel 1") : name(std::move(channelName)) {}

    struct child {
        std::u16string tag;
        BYTE address;
    };
    std::u16string name;
    std::map<std::u16string, child> children;
    HRESULT set_result = S_OK;
    HRESULT change_result = S_OK;
    std::function<void()> on_change;
    std::vector<std::string> log;

    HRESULT GetNumberOfDevices(LONG*) override { return E_NOTIMPL; }
    HRESULT GetDeviceInfo(LONG, BYTE*, BOOL*, BSTR*, BYTE*, BYTE*, LONG*, BYTE*, BYTE*) override { return E_NOTIMPL; }
    HRESULT StartScan(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT StopScan() override { return E_NOTIMPL; }
    HRESULT ChangeAddress(BYTE from, BYTE to) override
    {
        log.push_back("ChangeAddress " + std::to_string(from) + " " + std::to_string(to));
        if (on_change)
            on_change();
        return change_result;
    }
    HRESULT GetChannelName(BSTR* channelName) override
    {
        *channelName = SysAllocString(name.c_str());
        return S_OK;
    }
    HRESULT GetChildDtmInfoBySysTag(BSTR systemTag, BSTR* dtmTag, BYTE* address) override
    {
        *dtmTag = nullptr;
        auto hit = children.find(std::u16string(platform::bstr_view(systemTag)));
        if (hit == children.end())
            return E_FAIL;
        *dtmTag = SysAllocString(hit->second.tag.c_str());
        *address = hit->second.address;
        return S_OK;
    }
    HRESULT SetDeviceDtmInfo(BSTR systemTag, BYTE address, BSTR tag) override
    {
        log.push_back("SetDeviceDtmInfo " + platform::to_utf8(platform::bstr_view(systemTag)) + " " +
                      std::to_string(address) + " " + platform::to_utf8(platform::bstr_view(tag)));
        return set_result;
    }
    HRESULT UpdateChildList() override { return E_NOTIMPL; }
    HRESULT GetChildCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetChildDtmInfoByIndex(ULONG, BSTR*, BSTR*, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetChannelInfo(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT ChildDtmChanged(BSTR) override { return E_NOTIMPL; }
};

// The DTM's channel collection: its items by 1-based index; one index may be made to fail.
class fake_channel_collection final : public counted_dispatch<fake_channel_collection, IFdtChannelCollection> {
public:
    std::vector<CComPtr<IDispatch>> items;
    LONG failing_index = 0;
    HRESULT item_failure = E_FAIL;

    HRESULT Item(VARIANT key, IDispatch** channel) override
    {
        *channel = nullptr;
        if (key.vt != VT_I4)
            return E_INVALIDARG;
        if (key.lVal == failing_index)
            return item_failure;
        if (key.lVal < 1 || static_cast<size_t>(key.lVal) > items.size())
            return E_INVALIDARG;
        *channel = items[static_cast<size_t>(key.lVal - 1)];
        (*channel)->AddRef();
        return S_OK;
    }
    HRESULT Count(LONG* count) override
    {
        *count = static_cast<LONG>(items.size());
        return S_OK;
    }
    HRESULT _NewEnum(IUnknown**) override { return E_NOTIMPL; }
};

// The device DTM's functions that open the two controls.
inline constexpr const char16_t* kAddressFunctions =
    u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:DTMFunctionsSchema.xml\" "
    u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" xmlns:appId=\"x-schema:FDTApplicationIdSchema.xml\">"
    u"<Functions label=\"Functions\" fdt:name=\"\"><appId:ApplicationId applicationId=\"fdtConfiguration\"/>"
    u"<Function fdt:name=\"Change DTM Tag/Address\" functionId=\"4\"/>"
    u"<Function fdt:name=\"Set DTM Address\" functionId=\"5\"/>"
    u"<Function fdt:name=\"Change Slave Address\" functionId=\"6\"/>"
    u"</Functions></FDT>";

inline std::string item_text(HWND item)
{
    char buffer[512] = {};
    GetWindowTextA(item, buffer, static_cast<int>(sizeof(buffer)));
    return buffer;
}

// One address control with its window below a frame window, the fake DTM announcing state 12 and
// user level 8 at registration, and one channel "Channel 1" in the collection, which knows the
// device DTM "SYS-7" as "PT-101" at address 12. Made whole by its constructor, so that a table of
// cases can make one per case.
template <class TControl>
struct address_rig {
    address_rig()
    {
        EXPECT_TRUE(platform::register_display_classes());
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES};
        EXPECT_TRUE(InitCommonControlsEx(&icc));
        parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                 nullptr, nullptr);
        EXPECT_NE(parent, nullptr);
        dtm.frame = &frame;
        dtm.announce = true;
        dtm.state = 12;
        dtm.functions = kAddressFunctions;
        dtm.serve_values = true;
        dtm.channels = &collection;
        dtm.values[PARAM_NEW_DEVICE_SYSTEM_TAG] = CComVariant(u"SYS-7");
        dtm.values[PARAM_SELECTED_CHANNEL] = CComVariant(u"Channel 1");
        dtm.values[PARAM_SELECTED_DEVICE_ADDRESS] = ui1(3);
        dtm.values[PARAM_DEVICE_LIST_REVISION] = CComVariant(static_cast<ULONG>(7));
        dtm.values[PARAM_DEVICE] = CComVariant(u"VKQ-Terminal DTM");
        dtm.values[PARAM_DEVICE_TYPE] = CComVariant(u"HART");
        channel.children[u"SYS-7"] = {u"PT-101", 12};
        collection.items.emplace_back(static_cast<IDispatch*>(&channel));
        EXPECT_EQ(CComObject<TControl>::CreateInstance(&control), S_OK);
        control->AddRef();
    }
    ~address_rig()
    {
        if (control->m_hWnd)
            DestroyWindow(control->m_hWnd);
        std::exchange(control, nullptr)->Release();
        collection.items.clear();
        if (parent)
            DestroyWindow(parent);
        platform::run_until_idle();
    }
    address_rig(const address_rig&) = delete;
    address_rig& operator=(const address_rig&) = delete;

    static CComVariant ui1(BYTE value)
    {
        CComVariant v;
        v.vt = VT_UI1;
        v.bVal = value;
        return v;
    }
    HWND create()
    {
        RECT place{0, 0, 600, 400};
        return control->Create(parent, place);
    }
    // Init for a function, as the frame calls it (a null result when asked); the answer, *ok the
    // result.
    HRESULT init(LONG functionId, VARIANT_BOOL* ok = nullptr, bool nullResult = false)
    {
        CComBSTR id(u"INV");
        CComBSTR call(function_call(functionId).c_str());
        VARIANT_BOOL result = VARIANT_FALSE;
        const HRESULT hr = control->Init(id, call, static_cast<IDtm*>(&dtm), nullResult ? nullptr : &result);
        if (ok)
            *ok = result;
        return hr;
    }
    // The window, then Init; true when both worked.
    bool open(LONG functionId)
    {
        if (!create())
            return false;
        VARIANT_BOOL ok = VARIANT_FALSE;
        return init(functionId, &ok) == S_OK && ok == VARIANT_TRUE;
    }
    HWND item(int id) const { return GetDlgItem(control->m_hWnd, id); }
    std::string text(int id) const { return item_text(item(id)); }
    bool enabled(int id) const { return IsWindowEnabled(item(id)) != FALSE; }
    void set_text(int id, const char* value) const { SetWindowTextA(item(id), value); }
    void click(int id) const
    {
        SendMessageA(control->m_hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(item(id)));
    }
    // The posted close requests that reached the DTM once the queue ran.
    int close_requests()
    {
        platform::run_until_idle();
        int count = 0;
        for (const std::string& line : dtm.log)
            if (line.rfind("CloseFunctionRequest", 0) == 0)
                ++count;
        return count;
    }
    // The DTM's log lines that start with a text.
    std::vector<std::string> dtm_calls(const std::string& start) const
    {
        std::vector<std::string> lines;
        for (const std::string& line : dtm.log)
            if (line.rfind(start, 0) == 0)
                lines.push_back(line);
        return lines;
    }

    fake_schema_frame frame;
    fake_control_dtm dtm;
    fake_hart_channel channel;
    fake_channel_collection collection;
    HWND parent = nullptr;
    CComObject<TControl>* control = nullptr;
};

template <class TControl>
class address_control_test : public ::testing::Test, public address_rig<TControl> {};

}  // namespace vkq::test
