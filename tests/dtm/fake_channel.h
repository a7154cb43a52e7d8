// A fake channel for the channel container's tests: created through the class table under a class
// id of the test's choosing, it logs its calls into one shared log, answers as its class's script
// says, and on event 0x2702 sets its parent online (state 12) from a thread of its own, as the
// real channel's worker does (only while the DTM is still going online, state 10). It keeps its
// parent with a reference only while that thread runs.
//
// As a HART channel (IHARTCommChannel) it scans from a thread of its own: StartScan sets the
// parent's 1005 TRUE, runs for the script's time or until StopScan, and sets it FALSE again; a
// channel the script names never starts. Its own parameters (1002, 1003) are kept in a map.
#pragma once

#include "VKQ_UDP_DTMInterfaces.h"
#include "channel/koFdtCommInterfaces.h"
#include "dtm/koFdtChannelInterfaces.h"
#include "dtm/koFdtDtmContract.h"
#include "param/koParamInterfaces.h"
#include "runtime/koFdtVariant.h"
#include "runtime/koFdtVariantStream.h"

#include "dtm_double.h"
#include "fake_unknown.h"
#include "parameter_handler_stubs.h"
#include "test_support.h"

#include "platform/com.h"
#include "platform/stream.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vkq::test {

inline constexpr CLSID CLSID_FakeChannel = platform::make_guid("6B1B0C36-7D43-4C0E-9C57-3E1D8A2F4B10");

// What every fake channel answers; shared, so a test scripts channels before the container makes them.
struct fake_channel_script {
    ULONG connections = 0;
    HRESULT initChannel = S_OK;
    // Names of channels that refuse ReleaseChannel (S_FALSE, FALSE).
    std::vector<std::u16string> refuseRelease;
    bool failSave = false;
    bool failLoad = false;
    // -1: no module-channel interface.
    LONG module = -1;
    // Run on the channel's own thread for event 0x2702 instead of setting state 12 (null: 12).
    std::function<void(IkoFdtBaseDTM*)> onReset;
    // Run inside OnChannelEvent with the parent (null before SetParentDtm).
    std::function<void(IUnknown*)> onEvent;

    // ---- As a HART channel ----
    // Names of channels without IHARTCommChannel.
    std::vector<std::u16string> withoutHart;
    // Names of channels whose StartScan starts nothing.
    std::vector<std::u16string> neverScan;
    // How long a started scan keeps 1005 TRUE unless StopScan ends it.
    DWORD scanMs = 20;
    // Run inside StartScan with the parent, before the scan starts.
    std::function<void(IUnknown*)> onStartScan;
    // Names of channels whose ChildDtmChanged succeeds (the others answer E_POINTER).
    std::vector<std::u16string> childOwners;
};

class fake_channel final
    : public counted_dispatch<fake_channel, IkoFdtBaseChannel, IPersistStreamInit, IkoFdtParametersImportExport,
                              IkoFdtModuleChannel, IHARTCommChannel, IFdtChannel, parameter_handler_stubs> {
public:
    using interfaces = platform::interface_table<
        fake_channel, platform::entry<IkoFdtBaseChannel>, platform::entry_as<IDispatch, IkoFdtBaseChannel>,
        platform::entry<IPersistStreamInit>, platform::entry<IkoFdtParametersImportExport>,
        platform::entry<IHARTCommChannel>, platform::entry<IFdtChannel>, platform::entry<IkoFdtParameterHandler4>>;

    fake_channel() : m_stopScan(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

    HRESULT before_table(REFIID riid, void** ppv)
    {
        if (riid == IID_IHARTCommChannel)
            return named_in(script().withoutHart) ? E_NOINTERFACE : S_FALSE;
        if (riid != IID_IkoFdtModuleChannel)
            return S_FALSE;
        if (script().module == -1)
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IkoFdtModuleChannel*>(this);
        return S_OK;
    }

    ~fake_channel() override
    {
        // A thread that held the parent's last reference ends the channel itself.
        for (std::thread& worker : m_workers) {
            if (!worker.joinable())
                continue;
            if (worker.get_id() == std::this_thread::get_id())
                worker.detach();
            else
                worker.join();
        }
    }

    // ---- The class: the shared script and log ------------------------------------------------
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static fake_channel_script& script()
    {
        static fake_channel_script s;
        return s;
    }
    static call_log& log()
    {
        static call_log l;
        return l;
    }
    // Reset threads that still hold their parent.
    static std::atomic<int>& resets_running()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv)
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        fake_channel* channel = make_fake<fake_channel>();
        const HRESULT hr = channel->QueryInterface(riid, ppv);
        channel->Release();
        return hr;
    }
    std::u16string name()
    {
        std::lock_guard guard(m_lock);
        return m_name;
    }
    std::string tag()
    {
        std::lock_guard guard(m_lock);
        return narrow(m_name.c_str());
    }

    // ---- IkoFdtBaseChannel ----------------------------------------------------------------------
    HRESULT GetConnectionCount(VARIANT* count) override
    {
        if (!count)
            return E_POINTER;
        VariantInit(count);
        count->vt = VT_UI4;
        count->ulVal = script().connections;
        return S_OK;
    }
    HRESULT SetParentDtm(IUnknown* parent) override
    {
        log().add("SetParentDtm");
        std::lock_guard guard(m_lock);
        m_parent = parent;  // not held: the parent holds the channel
        return parent ? S_OK : E_NOINTERFACE;
    }
    HRESULT SetFrameCallback(IUnknown* callback) override
    {
        log().add(callback ? "SetFrameCallback" : "SetFrameCallback null");
        return S_OK;
    }
    HRESULT SetChannelName(BSTR name) override
    {
        {
            std::lock_guard guard(m_lock);
            m_name.assign(platform::bstr_view(name));
        }
        log().add("SetChannelName " + narrow(name));
        return S_OK;
    }
    HRESULT ReleaseChannel(VARIANT_BOOL* released) override
    {
        if (!released)
            return E_POINTER;
        const std::u16string own = name();
        log().add("ReleaseChannel " + tag());
        const auto& refusing = script().refuseRelease;
        const bool refuse = std::find(refusing.begin(), refusing.end(), own) != refusing.end();
        *released = refuse ? VARIANT_FALSE : VARIANT_TRUE;
        return refuse ? S_FALSE : S_OK;
    }
    HRESULT InitChannel() override
    {
        log().add("InitChannel " + tag());
        return script().initChannel;
    }
    HRESULT OnChannelEvent(VARIANT id, VARIANT data) override
    {
        std::string text = "OnChannelEvent " + tag() + " " + std::to_string(id.ulVal);
        if (data.vt == VT_I4)
            text += " I4 " + std::to_string(data.lVal);
        log().add(text);
        if (script().onEvent) {
            IUnknown* parent = nullptr;
            {
                std::lock_guard guard(m_lock);
                parent = m_parent;
            }
            script().onEvent(parent);
        }
        return S_OK;
    }
    HRESULT PostChannelEvent(VARIANT id, VARIANT data) override
    {
        log().add("PostChannelEvent " + tag() + " " + std::to_string(id.ulVal));
        // Releasing the communication: the worker would drop its connections, then signal.
        if (id.vt == VT_UI4 && id.ulVal == 0x2705 && data.vt == VT_UI4) {
            SetEvent(platform::handle_from_value(data.ulVal));
            return S_OK;
        }
        if (id.vt != VT_UI4 || id.ulVal != kofdt::DtmEventResetChannels)
            return S_OK;
        CComQIPtr<IkoFdtBaseDTM> parent;
        {
            std::lock_guard guard(m_lock);
            parent = m_parent;
        }
        if (!parent)
            return E_FAIL;
        std::function<void(IkoFdtBaseDTM*)> onReset = script().onReset;
        std::lock_guard guard(m_lock);
        ++resets_running();
        m_workers.emplace_back([parent, onReset]() mutable {
            // Only a DTM still going online is set online: a late reset must not undo going offline.
            LONG state = 0;
            if (onReset)
                onReset(parent);
            else if (SUCCEEDED(parent->GetState(&state)) && state == 10)
                parent->SetState(12);
            // The parent goes before the count, so that a test waiting for the count sees it let go.
            parent.Release();
            onReset = nullptr;
            --resets_running();
        });
        return S_OK;
    }
    HRESULT InitNewHook(VARIANT_BOOL* result) override { return answer_true(result); }
    HRESULT LoadHook(IStream*, VARIANT_BOOL* result) override { return answer_true(result); }
    HRESULT SaveHook(IStream*, VARIANT_BOOL* result) override { return answer_true(result); }

    // ---- IPersistStreamInit: one text, the channel's stored mark -------------------------------
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_FakeChannel;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override
    {
        if (script().failLoad)
            return E_FAIL;
        CComVariant stored;
        const HRESULT hr = ReadVariantFromStream(stream, &stored);
        if (SUCCEEDED(hr) && stored.vt == VT_BSTR)
            log().add("Load " + narrow(stored.bstrVal));
        return hr;
    }
    HRESULT Save(IStream* stream, BOOL) override
    {
        if (script().failSave)
            return E_FAIL;
        CComVariant mark(u"mark");
        return WriteVariantToStream(stream, mark);
    }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT InitNew() override
    {
        log().add("InitNew");
        return S_OK;
    }

    // ---- IkoFdtParametersImportExport ---------------------------------------------------------------
    HRESULT ExportParameters(BSTR* result) override
    {
        if (!result)
            return E_POINTER;
        *result = SysAllocString(u"<PARAMETERS/>");
        return S_OK;
    }
    HRESULT ImportParameters(BSTR xml) override
    {
        log().add("ImportParameters " + narrow(xml));
        return S_OK;
    }

    // ---- IkoFdtModuleChannel ----------------------------------------------------------------
    HRESULT SetModuleChannelData(BSTR, VARIANT) override { return S_OK; }
    HRESULT GetModuleNumber(LONG* module) override
    {
        if (!module)
            return E_POINTER;
        *module = script().module;
        return S_OK;
    }

    // ---- IHARTCommChannel ----------------------------------------------------------------------
    HRESULT StartScan(VARIANT_BOOL vbFull) override
    {
        log().add("StartScan " + tag() + (vbFull ? " TRUE" : " FALSE"));
        CComQIPtr<IkoFdtParameterHandler4> parent;
        {
            std::lock_guard guard(m_lock);
            parent = m_parent;
        }
        if (script().onStartScan)
            script().onStartScan(parent);
        if (!parent || named_in(script().neverScan))
            return S_OK;
        ResetEvent(m_stopScan.get());
        const DWORD scanMs = script().scanMs;
        HANDLE stop = m_stopScan.get();
        std::lock_guard guard(m_lock);
        m_workers.emplace_back([parent, scanMs, stop]() {
            parent->SetParameterValue(CFdtVariant(1005UL), CComVariant(true));
            WaitForSingleObject(stop, scanMs);
            parent->SetParameterValue(CFdtVariant(1005UL), CComVariant(false));
        });
        return S_OK;
    }
    HRESULT StopScan() override
    {
        log().add("StopScan " + tag());
        SetEvent(m_stopScan.get());
        return S_OK;
    }
    HRESULT GetChannelName(BSTR* name) override
    {
        if (!name)
            return E_INVALIDARG;
        std::lock_guard guard(m_lock);
        *name = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT ChildDtmChanged(BSTR systemTag) override
    {
        log().add("ChildDtmChanged " + tag() + " " + narrow(systemTag));
        return named_in(script().childOwners) ? S_OK : E_POINTER;
    }
    HRESULT GetNumberOfDevices(LONG*) override { return E_NOTIMPL; }
    HRESULT GetDeviceInfo(LONG, BYTE*, BOOL*, BSTR*, BYTE*, BYTE*, LONG*, BYTE*, BYTE*) override { return E_NOTIMPL; }
    HRESULT ChangeAddress(BYTE, BYTE) override { return E_NOTIMPL; }
    HRESULT GetChildDtmInfoBySysTag(BSTR, BSTR*, BYTE*) override { return E_NOTIMPL; }
    HRESULT SetDeviceDtmInfo(BSTR, BYTE, BSTR) override { return E_NOTIMPL; }
    HRESULT UpdateChildList() override { return E_NOTIMPL; }
    HRESULT GetChildCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetChildDtmInfoByIndex(ULONG, BSTR*, BSTR*, BYTE*) override { return E_NOTIMPL; }
    HRESULT GetChannelInfo(LONG*, LONG*) override { return E_NOTIMPL; }

    // ---- IFdtChannel: the parent's system tag, "/" and the name -------------------------------
    HRESULT GetChannelPath(BSTR* path) override
    {
        if (!path)
            return E_POINTER;
        *path = nullptr;
        CComQIPtr<IkoFdtBaseDTM> parent;
        {
            std::lock_guard guard(m_lock);
            parent = m_parent;
        }
        CComBSTR systemTag;
        if (!parent || FAILED(parent->GetSystemTag(&systemTag)))
            return E_FAIL;
        const std::u16string text = std::u16string(platform::bstr_view(systemTag.m_str)) + u"/" + name();
        *path = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *path ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetChannelParameters(BSTR, BSTR, BSTR* document) override
    {
        if (document)
            *document = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetChannelParameters(BSTR, BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }

    // ---- IkoFdtParameterHandler4: values by id, nothing else ----------------------------------
    HRESULT GetParameterValue(VARIANT id, VARIANT* value) override
    {
        if (!value)
            return E_INVALIDARG;
        VariantInit(value);
        ULONG number = 0;
        if (FAILED(VariantToUInt(&id, &number)))
            return E_INVALIDARG;
        std::lock_guard guard(m_lock);
        const auto found = m_parameters.find(number);
        return found == m_parameters.end() ? E_INVALIDARG : VariantCopy(value, found->second.get());
    }
    HRESULT SetParameterValue(VARIANT id, VARIANT value) override
    {
        ULONG number = 0;
        if (FAILED(VariantToUInt(&id, &number)))
            return E_INVALIDARG;
        log().add("SetParameterValue " + tag() + " " + std::to_string(number) + " " +
                  (value.vt == VT_UI1 ? "VT_UI1 " + std::to_string(value.bVal) : "vt " + std::to_string(value.vt)));
        std::lock_guard guard(m_lock);
        m_parameters[number] = CFdtVariant(value);
        return S_OK;
    }

private:
    static HRESULT answer_true(VARIANT_BOOL* result)
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_TRUE;
        return S_OK;
    }
    bool named_in(const std::vector<std::u16string>& names)
    {
        const std::u16string own = name();
        return std::find(names.begin(), names.end(), own) != names.end();
    }

    std::mutex m_lock;
    IUnknown* m_parent = nullptr;
    std::u16string m_name;
    std::vector<std::thread> m_workers;
    platform::unique_handle m_stopScan;
    std::map<ULONG, CFdtVariant> m_parameters;
};

// The fake channel under a class id for the scope (a later registration shadows an earlier one),
// with a fresh script and log.
class fake_channel_class {
public:
    explicit fake_channel_class(const CLSID& clsid = CLSID_FakeChannel)
        : m_registration(platform::register_class(clsid, &fake_channel::Create))
    {
        fake_channel::script() = fake_channel_script{};
        fake_channel::log().clear();
    }
    ~fake_channel_class()
    {
        // A reset thread holding its DTM past the test would look like a leak of the DTM.
        for (DWORD waited = 0; waited < message_bound_ms && fake_channel::resets_running() != 0; waited += 5)
            Sleep(5);
        fake_channel::script() = fake_channel_script{};
    }

private:
    platform::unique_class_registration m_registration;
};

}  // namespace vkq::test
