// The device DTM's audit trail: `CkoFDT_AuditTrailImpl<T, pclsid>` writes changed values, finished
// functions and device-status events to the frame's IFrameAuditTrail as DTMAuditTrailSchema
// documents, while a transaction that the DTM opened in the frame is open; outside one every
// entry is dropped without error.
//
// Every text placed into a document is escaped here, once: the callers hand in plain texts.
//
// T (the device DTM) supplies `HRESULT GetSystemTag(BSTR*)` and
// `HRESULT GetFrameContainerCallback(IFrameContainerCallback**)` (S_FALSE and null without one).
#pragma once

#include "dtm/koFdtFrameInterfaces.h"
#include "platform/atlcom.h"
#include "platform/oleauto.h"
#include "platform/unknwn.h"

#include <atomic>

struct IkoFdtAuditTrail : IDispatch {
    // 1 (slot 7): opens (TRUE) or closes (FALSE) the frame's transaction; *ok TRUE when it is in that
    // state afterwards. E_UNEXPECTED for a null ok.
    virtual HRESULT SetTransaction(BOOL open, VARIANT_BOOL* ok) = 0;
    // 2 (slot 8): one document to the frame (S_OK and nothing sent outside a transaction).
    virtual HRESULT SendAuditTrailDocument(BSTR document) = 0;
    // 3 (slot 9): a device-status event (status 0 to 3; an entry name adds the status information).
    virtual HRESULT DeviceStatusEvent(LPCOLESTR descriptor, VARIANT status, VARIANT index, LPCOLESTR entryName,
                                      LPCOLESTR entryDescriptor) = 0;
    // 4 (slot 10): a function event.
    virtual HRESULT FunctionEvent(LPCOLESTR descriptor, LPCOLESTR display) = 0;
    // 5 (slot 11): a changed variable (descriptor or null, name, text before, text after; null texts
    // count as empty). E_INVALIDARG for a null name.
    virtual HRESULT VariableEvent(LPCOLESTR descriptor, LPCOLESTR name, LPCOLESTR from, LPCOLESTR to) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtAuditTrail> = platform::make_guid("A8ECFA50-91E0-11D8-9180-00105AD83182");
inline constexpr const IID& IID_IkoFdtAuditTrail = platform::iid_of<IkoFdtAuditTrail>;

namespace kofdt {
// The three documents (every text escaped for an attribute). E_INVALIDARG for a null out pointer
// or name; the status name lookup's failure for a status without a name.
HRESULT BuildAuditVariableDocument(LPCOLESTR descriptor, LPCOLESTR name, LPCOLESTR from, LPCOLESTR to,
                                   BSTR* document);
HRESULT BuildAuditFunctionDocument(LPCOLESTR descriptor, LPCOLESTR display, BSTR* document);
// index is read only with an entry name.
HRESULT BuildAuditDeviceStatusDocument(LPCOLESTR descriptor, const VARIANT& status, const VARIANT& index,
                                       LPCOLESTR entryName, LPCOLESTR entryDescriptor, BSTR* document);
}  // namespace kofdt

template <class T, const CLSID* pclsid>
class CkoFDT_AuditTrailImpl : public IDispatchImpl<IkoFdtAuditTrail> {
public:
    HRESULT SetTransaction(BOOL open, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_UNEXPECTED;
        *ok = VARIANT_FALSE;
        const bool wanted = open != FALSE;
        if (wanted == m_transactionOpen.load()) {
            *ok = VARIANT_TRUE;
            return S_OK;
        }
        CComPtr<IFrameAuditTrail> frame = FrameAuditTrail();
        if (!frame)
            return S_OK;
        BSTR rawTag = nullptr;
        RETURN_IF_FAILED(trail_owner().GetSystemTag(&rawTag));
        CComBSTR tag;
        tag.Attach(rawTag);
        const HRESULT hr = wanted ? frame->StartTransaction(tag.m_str, ok) : frame->EndTransaction(tag.m_str, ok);
        if (SUCCEEDED(hr) && *ok != VARIANT_FALSE)
            m_transactionOpen.store(wanted);
        return hr;
    }
    HRESULT SendAuditTrailDocument(BSTR document) override
    {
        if (!m_transactionOpen.load())
            return S_OK;
        CComPtr<IFrameAuditTrail> frame = FrameAuditTrail();
        if (!frame)
            return E_FAIL;
        BSTR rawTag = nullptr;
        RETURN_IF_FAILED(trail_owner().GetSystemTag(&rawTag));
        CComBSTR tag;
        tag.Attach(rawTag);
        return frame->AuditTrailEvent(tag.m_str, document);
    }
    HRESULT DeviceStatusEvent(LPCOLESTR descriptor, VARIANT status, VARIANT index, LPCOLESTR entryName,
                              LPCOLESTR entryDescriptor) override
    {
        if (!m_transactionOpen.load())
            return S_OK;
        CComBSTR document;
        RETURN_IF_FAILED(
            kofdt::BuildAuditDeviceStatusDocument(descriptor, status, index, entryName, entryDescriptor, &document.m_str));
        return SendEntry(document.m_str);
    }
    HRESULT FunctionEvent(LPCOLESTR descriptor, LPCOLESTR display) override
    {
        if (!m_transactionOpen.load())
            return S_OK;
        CComBSTR document;
        RETURN_IF_FAILED(kofdt::BuildAuditFunctionDocument(descriptor, display, &document.m_str));
        return SendEntry(document.m_str);
    }
    HRESULT VariableEvent(LPCOLESTR descriptor, LPCOLESTR name, LPCOLESTR from, LPCOLESTR to) override
    {
        if (!name)
            return E_INVALIDARG;
        CComBSTR document;
        RETURN_IF_FAILED(kofdt::BuildAuditVariableDocument(descriptor, name, from, to, &document.m_str));
        if (!m_transactionOpen.load())
            return S_OK;
        return SendEntry(document.m_str);
    }

    bool IsAuditTransactionOpen() const noexcept { return m_transactionOpen.load(); }

protected:
    ~CkoFDT_AuditTrailImpl() = default;

private:
    T& trail_owner() noexcept { return static_cast<T&>(*this); }

    // Asked for at each use: the frame may offer it or not.
    CComPtr<IFrameAuditTrail> FrameAuditTrail()
    {
        CComPtr<IFrameContainerCallback> callback;
        if (FAILED(trail_owner().GetFrameContainerCallback(&callback.p)) || !callback)
            return {};
        CComQIPtr<IFrameAuditTrail> frame(callback.p);
        return CComPtr<IFrameAuditTrail>(frame);
    }
    // An entry that found the frame without its audit trail fails.
    HRESULT SendEntry(BSTR document)
    {
        if (!FrameAuditTrail())
            return E_FAIL;
        return SendAuditTrailDocument(document);
    }

    std::atomic<bool> m_transactionOpen{false};
};
