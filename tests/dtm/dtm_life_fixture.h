// The terminal's DTM as its life-cycle tests drive it: aggregated into an outer object that stands
// in for the channel container and the control container (so that what the DTM hands them is
// recorded), with the frame stand-in as its frame and the DTM thread class registered.
#pragma once

#include "VKQ_UDP_Dtm.h"
#include "param/koParamDeviceAccess.h"
#include "frame_standin/frame_standin.h"
#include "thread/koFdtDtmThread.h"

#include "dtm_double.h"
#include "test_support.h"

#include "platform/com.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

namespace vkq::test {

// A VARIANT's value as a short text for the logs: "VT_UI4 9984".
inline std::string describe(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY:
        return "VT_EMPTY";
    case VT_I4:
        return "VT_I4 " + std::to_string(v.lVal);
    case VT_UI4:
        return "VT_UI4 " + std::to_string(v.ulVal);
    case VT_UI2:
        return "VT_UI2 " + std::to_string(v.uiVal);
    case VT_BOOL:
        return std::string("VT_BOOL ") + (v.boolVal ? "TRUE" : "FALSE");
    case VT_BSTR:
        return "VT_BSTR " + narrow(v.bstrVal);
    case VT_ARRAY | VT_VARIANT: {
        // A packed pair or record: its elements in order, "[VT_UI4 1014, VT_BOOL TRUE]".
        LONG lower = 0;
        LONG upper = -1;
        if (!v.parray || FAILED(SafeArrayGetLBound(v.parray, 1, &lower)) ||
            FAILED(SafeArrayGetUBound(v.parray, 1, &upper)))
            return "vt " + std::to_string(v.vt);
        std::string text = "[";
        for (LONG i = lower; i <= upper; ++i) {
            VARIANT element;
            VariantInit(&element);
            if (SUCCEEDED(SafeArrayGetElement(v.parray, &i, &element)))
                text += (i == lower ? "" : ", ") + describe(element);
            VariantClear(&element);
        }
        return text + "]";
    }
    default:
        return "vt " + std::to_string(v.vt);
    }
}

// The outer object: the channel container and the control container of the DTM it aggregates;
// every other interface is the DTM's.
// With offers_device it also stands in for a device path (IDeviceParameterAccess and
// IDeviceDataSetTransfer), whose data-set reads it records.
class dtm_outer final : public counted_dispatch<dtm_outer, IkoFdtChannelContainer4, IkoFdtActiveXContainer,
                                                IDeviceParameterAccess, IDeviceDataSetTransfer> {
public:
    HRESULT before_table(REFIID riid, void** ppv)
    {
        if (riid == IID_IDeviceParameterAccess || riid == IID_IDeviceDataSetTransfer)
            return offers_device ? S_FALSE : E_NOINTERFACE;
        if (riid == IID_IDeviceValueReader)
            return device_values ? device_values->QueryInterface(riid, ppv) : E_NOINTERFACE;
        if ((riid == IID_IkoFdtActiveXContainer && !stands_in_for_controls) ||
            (riid == IID_IkoFdtChannelContainer4 && !own_channels))
            return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
        if (riid == IID_IUnknown || riid == IID_IkoFdtChannelContainer4 || riid == IID_IkoFdtActiveXContainer)
            return S_FALSE;
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }

    // IkoFdtChannelContainer4
    HRESULT CanReleaseChannels(VARIANT_BOOL* ok) override
    {
        channels.add("CanReleaseChannels");
        *ok = can_release.load() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT InitializeChannels(VARIANT_BOOL* ok) override
    {
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT ResetChannels() override
    {
        channels.add("ResetChannels");
        if (reset_gate)
            WaitForSingleObject(reset_gate, message_bound_ms);
        return reset_result.load();
    }
    HRESULT ReleaseAllChannels(VARIANT_BOOL* ok) override { return CanReleaseChannels(ok); }
    HRESULT FireChannelEvent(VARIANT id, VARIANT data) override
    {
        channels.add("FireChannelEvent " + describe(id) + " " + describe(data));
        return S_OK;
    }
    HRESULT GetChannelFromCollection(VARIANT*, IUnknown** channel) override
    {
        *channel = nullptr;
        return E_UNEXPECTED;
    }
    HRESULT BuildChannelCollection(VARIANT_BOOL* ok) override { return InitializeChannels(ok); }
    HRESULT LoadChannels(IUnknown*, VARIANT_BOOL* ok) override { return InitializeChannels(ok); }
    HRESULT SaveChannels(IUnknown*, VARIANT_BOOL* ok) override { return InitializeChannels(ok); }
    HRESULT GetChannelReferences(BSTR* references) override
    {
        *references = nullptr;
        return S_OK;
    }

    // IkoFdtActiveXContainer
    HRESULT GetFunctionInfo(BSTR* entries) override
    {
        *entries = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetActiveXControl(BSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT NotifyStateToActiveX(LONG state) override
    {
        states.add(std::to_string(state));
        return S_OK;
    }
    HRESULT BroadcastToActiveX(VARIANT, BSTR, VARIANT) override { return S_OK; }
    HRESULT FireActiveXEvent(VARIANT id, VARIANT data) override
    {
        controls.add("FireActiveXEvent " + describe(id) + " " + describe(data));
        return S_OK;
    }
    HRESULT CloseFunctionRequest(BSTR, VARIANT_BOOL* result) override
    {
        *result = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT OpenFunctionRequest(LONG, VARIANT_BOOL* result) override
    {
        *result = VARIANT_FALSE;
        return E_NOTIMPL;
    }
    HRESULT SetFunctionEnabled(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT GetFunctionText(const kofdt::ResourceText&, LONG, const char*, BSTR* text) override
    {
        *text = nullptr;
        return E_NOTIMPL;
    }
    HRESULT ShowUserMessage(BSTR text, BSTR, VARIANT, LONG* result) override
    {
        controls.add("ShowUserMessage " + narrow(text));
        *result = user_answer;
        return S_OK;
    }

    // IDeviceParameterAccess, IDeviceDataSetTransfer
    HRESULT SetCommunication(IUnknown*) override { return S_OK; }
    HRESULT ReadParameterRequest(VARIANT, VARIANT_BOOL* result) override
    {
        *result = VARIANT_FALSE;
        return E_NOTIMPL;
    }
    HRESULT WriteParameterRequest(VARIANT, VARIANT, VARIANT_BOOL* result) override
    {
        *result = VARIANT_FALSE;
        return E_NOTIMPL;
    }
    HRESULT ReadDataSet(VARIANT, BSTR invokeId, LONG flag, VARIANT_BOOL* result) override
    {
        device.add("ReadDataSet " + narrow(invokeId) + " " + std::to_string(flag));
        *result = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT WriteDataSet(VARIANT, BSTR, LONG, VARIANT_BOOL* result) override
    {
        *result = VARIANT_FALSE;
        return E_NOTIMPL;
    }
    HRESULT CancelTransfer(BSTR, VARIANT_BOOL* result) override
    {
        *result = VARIANT_FALSE;
        return S_OK;
    }

    ~dtm_outer() override
    {
        if (inner)
            inner->Release();
    }

    IUnknown* inner = nullptr;  // the aggregated DTM's own IUnknown
    call_log channels;
    call_log controls;
    call_log states;
    call_log device;
    bool offers_device = false;
    bool stands_in_for_controls = true;  // false: the DTM's own control container answers
    // false: the DTM's own channel container answers.
    bool own_channels = true;
    std::atomic<HRESULT> reset_result{E_FAIL};
    std::atomic<bool> can_release{true};
    HANDLE reset_gate = nullptr;  // ResetChannels waits for it when set
    IUnknown* device_values = nullptr;  // answers IDeviceValueReader for the DTM when set (not held)
    LONG user_answer = 6;
};

// A fresh registry, the DTM thread class, the frame stand-in on the fixture schemas and the
// aggregated DTM.
class dtm_life : public testing::Test {
protected:
    // The folder the registry names for the translation files (none by default).
    virtual std::string translation_folder() { return {}; }
    // Whether the outer object stands in for the control container (else the DTM's own answers).
    virtual bool controls_stand_in() { return true; }

    void SetUp() override
    {
        platform::registry_reset_for_test("");
        if (const std::string folder = translation_folder(); !folder.empty()) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTranslationFilesKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                      nullptr),
                      ERROR_SUCCESS);
            const std::u16string value = platform::to_utf16(folder + "/");
            ASSERT_EQ(RegSetValueExW(key, kTranslationPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        m_threadClass.reset(platform::register_class(CLSID_DtmThread, &CreateDtmThreadInstance));
        frame = vkq::frame::CFrameCallback::Create();
        const std::u16string schemas = platform::to_utf16(fixture_path("schemas"));
        frame->Script([&](vkq::frame::frame_script& s) { s.schemaPath = schemas; });
        outer = make_fake<dtm_outer>();
        outer->stands_in_for_controls = controls_stand_in();
        CComAggObject<CVKQ_UDP_Dtm>* inner = nullptr;
        ASSERT_EQ(CComAggObject<CVKQ_UDP_Dtm>::CreateInstance(unknown(), &inner), S_OK);
        inner->AddRef();
        outer->inner = inner;
        m_dtm = &inner->m_contained;
    }
    void TearDown() override
    {
        if (m_dtm)
            m_dtm->ThreadManager().StopDtmThread();
        // Workers hold the DTM and the frame until they end.
        for (int i = 0; i < 2000 && RunningWorkerCount() != 0; ++i)
            Sleep(5);
        if (outer)
            outer->Release();
        frame.Release();
        platform::registry_reset_for_test("");
    }

    CVKQ_UDP_Dtm& dtm() { return *m_dtm; }
    IUnknown* unknown() { return static_cast<IUnknown*>(static_cast<IkoFdtChannelContainer4*>(outer)); }
    template <class I>
    CComPtr<I> as()
    {
        CComPtr<I> p;
        EXPECT_EQ(unknown()->QueryInterface(platform::iid_of<I>, reinterpret_cast<void**>(&p)), S_OK);
        return p;
    }
    LONG state()
    {
        LONG s = 0;
        dtm().GetState(&s);
        return s;
    }
    // The names of the stand-in's calls, in order ("IFrameDtmEvents::OnReleasePrepared").
    std::vector<std::string> call_names()
    {
        std::vector<std::string> names;
        for (const auto& call : frame->Calls())
            names.push_back(call.qualified());
        return names;
    }
    size_t count_calls(const std::string& name) { return frame->CallsOf(name).size(); }
    bool wait_calls(const std::string& name, size_t n, DWORD ms = message_bound_ms)
    {
        return frame->WaitFor(
            [&](const std::vector<vkq::frame::frame_call>& calls) {
                size_t seen = 0;
                for (const auto& c : calls)
                    seen += c.qualified() == name;
                return seen >= n;
            },
            ms);
    }
    // Entered as the persistence would (InitNew of the data set), then Environment (or
    // Environment2 with FDT 1.2.1): state 6 with the DTM thread running.
    void to_environment(bool fdt121 = false)
    {
        dtm().SetState(DtmStateNewDataSet);
        const auto step = vkq::frame::DriveEnvironment(unknown(), frame->GetControllingUnknown(), u"DTM1", fdt121);
        ASSERT_TRUE(step.succeeded()) << std::hex << step.hr;
        ASSERT_EQ(state(), DtmStateEnvironmentSet);
    }
    // On to state 8 through InitNew and Config.
    void to_configured(const char16_t* level = u"planningEngineer")
    {
        const auto init = vkq::frame::DriveInitNew(unknown());
        ASSERT_TRUE(init.succeeded()) << std::hex << init.hr;
        const auto config = vkq::frame::DriveConfig(unknown(), level);
        ASSERT_TRUE(config.succeeded()) << std::hex << config.hr;
        ASSERT_EQ(state(), DtmStateConfigured);
    }
    // The state the DTM thread moves to, polled up to the message bound.
    bool wait_state(LONG wanted)
    {
        for (DWORD waited = 0; waited < message_bound_ms; waited += 5) {
            if (state() == wanted)
                return true;
            Sleep(5);
        }
        return false;
    }
    // Polls the control log up to the message bound until it holds every one of these entries
    // (what the DTM thread and its workers hand the controls arrives late).
    bool wait_controls(std::initializer_list<const char*> wanted)
    {
        for (DWORD waited = 0;; waited += 5) {
            const std::vector<std::string> entries = outer->controls.entries();
            if (std::all_of(wanted.begin(), wanted.end(), [&](const char* w) {
                    return std::find(entries.begin(), entries.end(), w) != entries.end();
                }))
                return true;
            if (waited >= message_bound_ms)
                return false;
            Sleep(5);
        }
    }
    // A new channel collection with these channels of classText (a CLSID as text), each created.
    void create_channels(const char16_t* classText, std::initializer_list<const char16_t*> names)
    {
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(dtm().BuildChannelCollection(&ok), S_OK);
        CComBSTR channelClass(classText);
        for (const char16_t* name : names) {
            CComBSTR channel(name);
            VARIANT_BOOL created = VARIANT_FALSE;
            ASSERT_EQ(dtm().CreateChannel(channel.m_str, channelClass.m_str, &created), S_OK);
            ASSERT_EQ(created, VARIANT_TRUE);
        }
    }
    // Runs the DTM thread's queue up to here: a synchronous job waits for everything before it.
    void drain_dtm_thread() { dtm().ThreadManager().SendToDtmThread(34, unknown()); }

    vkq::frame::frame_callback_ptr frame;
    dtm_outer* outer = nullptr;

private:
    platform::unique_class_registration m_threadClass;
    CVKQ_UDP_Dtm* m_dtm = nullptr;
};

}  // namespace vkq::test
