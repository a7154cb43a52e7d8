// A fake channel for the channel container's tests: created through the class table under a class
// id of the test's choosing, it logs its calls into one shared log, answers as its class's script
// says, and on event 0x2702 sets its parent online (state 12) from a thread of its own, as the
// real channel's worker does (only while the DTM is still going online, state 10). It keeps its
// parent with a reference only while that thread runs.
#pragma once

#include "dtm/koFdtChannelInterfaces.h"
#include "dtm/koFdtDtmContract.h"
#include "runtime/koFdtVariantStream.h"

#include "dtm_double.h"
#include "fake_unknown.h"

#include "platform/com.h"
#include "platform/stream.h"

#include <functional>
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
};

class fake_channel final : public counted_dispatch<fake_channel, IkoFdtBaseChannel, IPersistStreamInit,
                                                   IkoFdtParametersImportExport, IkoFdtModuleChannel> {
public:
    using interfaces = platform::interface_table<fake_channel, platform::entry<IkoFdtBaseChannel>,
                                                 platform::entry_as<IDispatch, IkoFdtBaseChannel>,
                                                 platform::entry<IPersistStreamInit>,
                                                 platform::entry<IkoFdtParametersImportExport>>;

    HRESULT before_table(REFIID riid, void** ppv)
    {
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
        for (std::thread& worker : m_workers)
            if (worker.joinable())
                worker.join();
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
        m_workers.emplace_back([parent, onReset]() {
            // Only a DTM still going online is set online: a late reset must not undo going offline.
            LONG state = 0;
            if (onReset)
                onReset(parent);
            else if (SUCCEEDED(parent->GetState(&state)) && state == 10)
                parent->SetState(12);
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

private:
    static HRESULT answer_true(VARIANT_BOOL* result)
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_TRUE;
        return S_OK;
    }

    std::mutex m_lock;
    IUnknown* m_parent = nullptr;
    std::u16string m_name;
    std::vector<std::thread> m_workers;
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
    ~fake_channel_class() { fake_channel::script() = fake_channel_script{}; }

private:
    platform::unique_class_registration m_registration;
};

}  // namespace vkq::test
