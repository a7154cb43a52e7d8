// Hand-written proxies of the two interfaces that cross apartments in the DTM runtime.
#include "thread/koFdtWorker.h"

#include "platform/com.h"

#include <mutex>

namespace {

// Type information is not offered through a proxy either.
template <class I>
class dispatch_proxy : public platform::proxy_base<I> {
public:
    using platform::proxy_base<I>::proxy_base;

    // Reporting a count of zero tells a caller that there is no type information to ask for.
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    // The output pointer is cleared before the failure is returned, so a caller that ignores the
    // result does not use a stale pointer.
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    // Late-bound calls by name or DISPID end here; only the typed methods of the derived proxies
    // are forwarded.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

class DtmThreadProxy final : public dispatch_proxy<IkoFdtDtmThread> {
public:
    using dispatch_proxy::dispatch_proxy;

    HRESULT Execute(VARIANT code, VARIANT argument, VARIANT* result) override
    {
        // The lambda captures the parameters by reference, so it must not be kept beyond this
        // method's return. The same holds for the other forwarding methods that capture.
        return call([&](IkoFdtDtmThread* p) { return p->Execute(code, argument, result); });
    }
    HRESULT Run() override
    {
        return call([](IkoFdtDtmThread* p) { return p->Run(); });
    }
    HRESULT SetTimerInterval(VARIANT milliseconds) override
    {
        return call([&](IkoFdtDtmThread* p) { return p->SetTimerInterval(milliseconds); });
    }
};

class BaseDtmProxy final : public dispatch_proxy<IkoFdtBaseDTM> {
public:
    using dispatch_proxy::dispatch_proxy;

    HRESULT GetSystemTag(BSTR* systemTag) override
    {
        return call([&](IkoFdtBaseDTM* p) { return p->GetSystemTag(systemTag); });
    }
    HRESULT GetState(LONG* state) override
    {
        return call([&](IkoFdtBaseDTM* p) { return p->GetState(state); });
    }
    HRESULT SetState(LONG state) override
    {
        return call([&](IkoFdtBaseDTM* p) { return p->SetState(state); });
    }
    HRESULT ReportProgress(BSTR title, SHORT percent, VARIANT_BOOL show) override
    {
        return call([&](IkoFdtBaseDTM* p) { return p->ReportProgress(title, percent, show); });
    }
    HRESULT FlushPendingTraces() override
    {
        return call([](IkoFdtBaseDTM* p) { return p->FlushPendingTraces(); });
    }
    HRESULT PostOnlineParamData(DWORD code, BSTR invokeId, BSTR requestText) override
    {
        return call([&](IkoFdtBaseDTM* p) { return p->PostOnlineParamData(code, invokeId, requestText); });
    }
    // The record is forwarded as a bare pointer, neither packed nor copied here, so it has to stay
    // alive for the whole call.
    HRESULT PostRecordToDtmThread(DWORD code, CkoVAPacker* record) override
    {
        return call([&](IkoFdtBaseDTM* p) { return p->PostRecordToDtmThread(code, record); });
    }
    HRESULT FireDtmEvent(VARIANT eventId, VARIANT data) override
    {
        return call([&](IkoFdtBaseDTM* p) { return p->FireDtmEvent(eventId, data); });
    }
    HRESULT GetLanguage(LCID* lcid) override
    {
        return call([&](IkoFdtBaseDTM* p) { return p->GetLanguage(lcid); });
    }
};

}  // namespace

// StartDtmThread calls this before it creates the thread, so both proxy classes are registered
// before the thread object is marshalled. A new interface that crosses apartments needs its own
// line here.
void RegisterDtmRuntimeProxies()
{
    // Each start of a DTM thread comes through here, but the registration runs once. Callers that
    // arrive at the same moment wait until it has finished, and if it throws, the next caller
    // tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        platform::register_proxy<IkoFdtDtmThread, DtmThreadProxy>();
        platform::register_proxy<IkoFdtBaseDTM, BaseDtmProxy>();
    });
}
