// The FDT face of a communication channel towards the device DTMs below it:
// `CkoFDT_ConnectionMgr<T, TConn>` (the open connections) and
// `CkoFDT_FdtCommunicationImpl<T, &CLSID_T>` (IFdtCommunication, the sub-topology and the XML
// document handler). Every request method checks its call on the caller's thread, turns the
// document into a request record, queues it for the channel's worker and returns; the answer
// comes later on the worker, through the caller's callback.
//
// T derives from both (and from CkoFDT_PrimeChannelImpl and CkoFDT_MultiThreadingHandler), and
// supplies:
//
//     using connection_type = ...;   // derived from baseConnReferenceInfo
//     // The request records of a document; null when it does not read or (disconnect,
//     // transaction) no open connection has the reference it names.
//     std::unique_ptr<baseRequestInfo> CreateConnectRequest(BSTR protocolId, BSTR invokeId,
//         std::shared_ptr<connection_type> connection, IXMLDOMDocument2* document);
//     std::unique_ptr<baseRequestInfo> CreateDisconnectRequest(BSTR invokeId, IXMLDOMDocument2* document);
//     std::unique_ptr<baseRequestInfo> CreateTransactRequest(BSTR invokeId, IXMLDOMDocument2* document);
//
// Where this knowingly differs from the toolkit it stands for:
// - Connections are shared: the connect record holds its connection until the connect puts it
//   into the list, so a connect that fails or is dropped deletes it with its record; requests
//   still queued for a removed connection keep it readable and are dropped by the worker.
// - The connection list is guarded by a lock (callers read it while the worker changes it) that is
//   never held while a connection's callback or another object is called; a connection's state
//   is an atomic word.
// - An abort naming a connection that is already aborted answers S_FALSE, as one whose
//   connection is gone.
#pragma once

#include "channel/koFdtChannelThread.h"
#include "channel/koFdtCommInterfaces.h"
#include "channel/koFdtCommRecords.h"
#include "channel/koFdtDeviceList.h"
#include "dtm/koFdtDtmContract.h"
#include "xml/koFdtDomHelpers.h"
#include "xml/koFdtXmlHandler.h"

#include "platform/atlcom.h"
#include "platform/com.h"
#include "platform/comcat.h"
#include "platform/guid.h"
#include "platform/holder.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kofdt {

// The HART bus category, the one protocol a HART channel supports.
inline constexpr GUID kHartBusCategory = platform::make_guid("036D1498-387B-11D4-86E1-00E0987270B9");
// The supported protocols, ending with the nil UUID.
inline constexpr GUID kSupportedProtocols[] = {kHartBusCategory, GUID{}};
// The length of a communicationReference.
inline constexpr size_t kReferenceChars = 36;
// The FDT version an FDT 1.2.1 connect answer names as the parent's.
inline constexpr ULONG kParentVersion[4] = {1, 2, 1, 0};

// Two references are the same when both are exactly 36 characters and equal ignoring the case
// of A to Z.
bool SameReference(std::u16string_view a, std::u16string_view b) noexcept;
// The text is a UUID in the 36-character form without braces (either case).
bool IsUuidText(BSTR text, GUID* uuid = nullptr);
// A new communicationReference: a new UUID's text (one unique only on this computer will do).
// E_FAIL when none can be made; E_OUTOFMEMORY.
HRESULT NewCommunicationReference(BSTR* reference);
// The parent is in one of the states from first to last.
bool ParentStateIn(IDtm* parent, LONG first, LONG last);

}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// CkoFDT_ConnectionMgr
// ---------------------------------------------------------------------------------------------
// The open connections of a channel, in the order they were added. Safe for any thread.
template <class T, class TConn>
class CkoFDT_ConnectionMgr {
public:
    using connection_ptr = std::shared_ptr<TConn>;

    CkoFDT_ConnectionMgr() = default;
    CkoFDT_ConnectionMgr(const CkoFDT_ConnectionMgr&) = delete;
    CkoFDT_ConnectionMgr& operator=(const CkoFDT_ConnectionMgr&) = delete;

    // The index of the connection appended; -1 for null or when its reference is listed already.
    LONG AddConnection(connection_ptr connection)
    {
        if (!connection)
            return -1;
        std::lock_guard guard(m_listLock);
        if (IndexOf(Reference(*connection)) >= 0)
            return -1;
        // The list grows by four entries at a time.
        if (m_connections.size() == m_connections.capacity())
            m_connections.reserve(m_connections.capacity() + 4);
        m_connections.push_back(std::move(connection));
        return static_cast<LONG>(m_connections.size() - 1);
    }
    // The index of the first connection with the same reference; -1 when none.
    LONG FindConnection(BSTR reference) const
    {
        std::lock_guard guard(m_listLock);
        return IndexOf(platform::bstr_view(reference));
    }
    // E_INVALIDARG for a null out pointer; E_FAIL when not found.
    HRESULT GetConnection(BSTR reference, connection_ptr* connection) const
    {
        if (!connection)
            return E_INVALIDARG;
        connection->reset();
        std::lock_guard guard(m_listLock);
        const LONG index = IndexOf(platform::bstr_view(reference));
        if (index < 0)
            return E_FAIL;
        *connection = m_connections[static_cast<size_t>(index)];
        return S_OK;
    }
    // Takes the connection out of the list; requests still holding it see it removed, and it
    // goes with the last of them. E_INVALIDARG for an empty reference, E_FAIL when not found.
    HRESULT RemoveConnection(BSTR reference)
    {
        if (SysStringLen(reference) == 0)
            return E_INVALIDARG;
        connection_ptr removed;
        {
            std::lock_guard guard(m_listLock);
            const LONG index = IndexOf(platform::bstr_view(reference));
            if (index < 0)
                return E_FAIL;
            removed = std::move(m_connections[static_cast<size_t>(index)]);
            m_connections.erase(m_connections.begin() + index);
        }
        removed->MarkRemoved();
        return S_OK;
    }
    // An index outside the list does nothing.
    void RemoveConnectionAt(LONG index)
    {
        connection_ptr removed;
        {
            std::lock_guard guard(m_listLock);
            if (index < 0 || static_cast<size_t>(index) >= m_connections.size())
                return;
            removed = std::move(m_connections[static_cast<size_t>(index)]);
            m_connections.erase(m_connections.begin() + index);
        }
        removed->MarkRemoved();
    }
    ULONG GetConnectionListCount() const
    {
        std::lock_guard guard(m_listLock);
        return static_cast<ULONG>(m_connections.size());
    }
    // The connections now open, for a walk that calls out without the lock.
    std::vector<connection_ptr> GetConnectionsSnapshot() const
    {
        std::lock_guard guard(m_listLock);
        return m_connections;
    }

protected:
    ~CkoFDT_ConnectionMgr()
    {
        for (const connection_ptr& connection : m_connections)
            connection->MarkRemoved();
    }

private:
    static std::u16string_view Reference(const TConn& connection)
    {
        return platform::bstr_view(connection.communicationReference.get());
    }
    LONG IndexOf(std::u16string_view reference) const
    {
        for (size_t i = 0; i < m_connections.size(); ++i)
            if (kofdt::SameReference(Reference(*m_connections[i]), reference))
                return static_cast<LONG>(i);
        return -1;
    }

    mutable std::mutex m_listLock;  // never held while a connection or another object is called
    std::vector<connection_ptr> m_connections;
};

// ---------------------------------------------------------------------------------------------
// CkoFDT_FdtCommunicationImpl
// ---------------------------------------------------------------------------------------------
template <class T, const CLSID* pclsid>
class CkoFDT_FdtCommunicationImpl : public IDispatchImpl<IFdtCommunication>,
                                    public IDispatchImpl<IFdtChannelSubTopology>,
                                    public IDispatchImpl<IFdtChannelSubTopology2>,
                                    public CkoFDTXMLHandlerImpl<T> {
public:
    using IDispatchImpl<IFdtCommunication>::GetIDsOfNames;
    using IDispatchImpl<IFdtCommunication>::GetTypeInfo;
    using IDispatchImpl<IFdtCommunication>::GetTypeInfoCount;
    using IDispatchImpl<IFdtCommunication>::Invoke;

    // ---- IFdtCommunication ------------------------------------------------------------------
    // S_OK when the abort of an open connection was queued; S_FALSE otherwise.
    HRESULT AbortRequest(BSTR abortDocument) override
    {
        if (!abortDocument || !owner().IsInitialised())
            return S_FALSE;
        CComPtr<IXMLDOMDocument2> document;
        if (!LoadRequestDocument(abortDocument, &document))
            return S_FALSE;
        platform::unique_bstr reference;
        if (FAILED(kofdt::SetSelectionNamespaces(document, kofdt::kHartSelectionNamespaces)))
            return S_FALSE;
        platform::unique_bstr xpath(SysAllocString(u"hart:FDT/hart:Abort/@communicationReference"));
        if (FAILED(GetNodeText(reference.put(), document, xpath.get())) || SysStringLen(reference.get()) == 0)
            return S_FALSE;
        typename T::connection_ptr connection;
        if (FAILED(owner().GetConnection(reference.get(), &connection)) ||
            connection->GetState() == kConnectionStateAborted)
            return S_FALSE;
        return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
            auto record = std::make_unique<baseRequestInfo>();
            record->connection = connection;
            // Aborted before the post, so that a request of the connection running now is not
            // answered; an abort that cannot be queued leaves the connection as it was.
            const LONG before = connection->GetState();
            connection->SetState(kConnectionStateAborted);
            if (FAILED(owner().PostRequest(RequestKindAbort, std::move(record)))) {
                connection->SetState(before);
                return S_FALSE;
            }
            return S_OK;
        });
    }
    // Result TRUE and S_OK when the connect was queued. E_INVALIDARG for a null result; E_FAIL
    // when the worker cannot be started; S_FALSE for anything else refused.
    HRESULT ConnectRequest(IFdtCommunicationEvents* callBack, BSTR invokeId, BSTR protocolId, BSTR request,
                           VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        if (!invokeId || !callBack || !protocolId || !request || !owner().IsInitialised())
            return S_FALSE;
        GUID protocol{};
        if (!kofdt::IsUuidText(invokeId) || !kofdt::IsUuidText(protocolId, &protocol) || !IsSupported(protocol))
            return S_FALSE;
        CComPtr<IXMLDOMDocument2> document;
        if (!LoadRequestDocument(request, &document))
            return S_FALSE;
        if (FAILED(owner().StartWorker()))
            return E_FAIL;
        return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
            auto connection = std::make_shared<typename T::connection_type>();
            if (FAILED(kofdt::NewCommunicationReference(connection->communicationReference.put())))
                return S_FALSE;
            auto record = owner().CreateConnectRequest(protocolId, invokeId, connection, document);
            if (!record)
                return S_FALSE;
            connection->SetCallerCallback(callBack);
            CComPtr<IFdtCommunicationEvents2> events2;
            if (SUCCEEDED(callBack->QueryInterface(IID_IFdtCommunicationEvents2, reinterpret_cast<void**>(&events2))) &&
                events2)
                connection->SetFdt121Caller(true);
            // Until its connect puts it into the list, the record is the connection's only owner.
            connection.reset();
            if (FAILED(owner().PostRequest(RequestKindConnect, std::move(record))))
                return S_FALSE;
            *result = VARIANT_TRUE;
            return S_OK;
        });
    }
    HRESULT DisconnectRequest(BSTR invokeId, BSTR request, VARIANT_BOOL* result) override
    {
        return QueueRequest(RequestKindDisconnect, invokeId, request, result);
    }
    HRESULT TransactionRequest(BSTR invokeId, BSTR request, VARIANT_BOOL* result) override
    {
        return QueueRequest(RequestKindTransaction, invokeId, request, result);
    }
    // The DTMProtocolsSchema document of the supported protocols, while the parent is in a state
    // from 8 to 12 (S_FALSE otherwise). E_POINTER for a null out pointer.
    HRESULT GetSupportedProtocols(BSTR* protocols) override
    {
        CComPtr<IDtm> parent;
        if (!owner().GetParentDtm(&parent) || !kofdt::ParentStateIn(parent, 8, 12))
            return S_FALSE;
        if (!protocols)
            return E_POINTER;
        *protocols = nullptr;
        return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
            std::u16string elements;
            for (const GUID& protocol : kofdt::kSupportedProtocols) {
                if (protocol == GUID{})
                    break;
                OLECHAR braced[40] = {};
                if (StringFromGUID2(protocol, braced, 40) != 39)
                    return E_FAIL;
                const std::u16string identifier(braced + 1, 36);
                platform::unique_cotaskmem<OLECHAR> description;
                CComPtr<ICatInformation> categories;
                if (SUCCEEDED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_ICatInformation, reinterpret_cast<void**>(&categories.p))) &&
                    categories) {
                    LPWSTR text = nullptr;
                    if (SUCCEEDED(categories->GetCategoryDesc(protocol, 0, &text)))
                        description.reset(text);
                }
                platform::unique_bstr element;
                RETURN_IF_FAILED(FormatBusCategoryElement(identifier.c_str(), description.get(), element.put()));
                elements.append(platform::bstr_view(element.get()));
            }
            return WriteSupportedProtocolsDocument(elements, protocols);
        });
    }
    HRESULT SequenceBegin(BSTR text, VARIANT_BOOL* result) override { return SequenceNotSupported(text, result); }
    HRESULT SequenceEnd(BSTR text, VARIANT_BOOL* result) override { return SequenceNotSupported(text, result); }
    HRESULT SequenceStart(BSTR text, VARIANT_BOOL* result) override { return SequenceNotSupported(text, result); }

    // ---- IFdtChannelSubTopology, IFdtChannelSubTopology2: with the sub-topology -----------------
    HRESULT ScanRequest(BSTR, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT ValidateAddChild(BSTR, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT ValidateRemoveChild(BSTR, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT OnAddChild(BSTR) override { return E_NOTIMPL; }
    HRESULT OnRemoveChild(BSTR) override { return E_NOTIMPL; }
    HRESULT SetChildrenAddresses(BSTR, BSTR* result) override { return NotYet(result); }

    // ---- The engine's operations, called by the worker ----------------------------------------
    // The callback method of the request kind with the answer (kind 5: nothing). E_POINTER for
    // a null callback or answer, E_FAIL for another kind; otherwise the callback's result.
    virtual HRESULT DeliverResponse(ULONG kind, IFdtCommunicationEvents* callback, BSTR invokeId, BSTR answer,
                                    bool fdt121Caller)
    {
        if (!callback || !answer)
            return E_POINTER;
        switch (kind) {
        case RequestKindConnect: {
            CComPtr<IFdtCommunicationEvents2> events2;
            if (owner().GetFdt121Flag() == 1 && fdt121Caller &&
                SUCCEEDED(callback->QueryInterface(IID_IFdtCommunicationEvents2, reinterpret_cast<void**>(&events2))) &&
                events2) {
                platform::unique_bstr version;
                RETURN_IF_FAILED(WriteParentVersionDocument(version.put(), kofdt::kParentVersion[0],
                                                            kofdt::kParentVersion[1], kofdt::kParentVersion[2],
                                                            kofdt::kParentVersion[3]));
                return events2->OnConnectResponse2(invokeId, version.get(), answer);
            }
            return callback->OnConnectResponse(invokeId, answer);
        }
        case RequestKindDisconnect:
            return callback->OnDisconnectResponse(invokeId, answer);
        case RequestKindTransaction:
            return callback->OnTransactionResponse(invokeId, answer);
        case RequestKindAbort:
            return S_OK;
        default:
            return E_FAIL;
        }
    }
    // A topology-scan answer to the frame. E_POINTER for a null target or answer; E_FAIL for a
    // kind but 4.
    virtual HRESULT DeliverScanResponse(ULONG kind, IFrameDtmEvents* target, BSTR invokeId, BSTR answer)
    {
        if (!target || !answer)
            return E_POINTER;
        if (kind != RequestKindTopologyScan)
            return E_FAIL;
        return target->OnTopologyScanResponse(invokeId, answer);
    }
    // Whether a DTM object's device type may sit below the channel; the channel answers it.
    virtual HRESULT IsDeviceTypeSupported(IUnknown*, bool* supported)
    {
        if (supported)
            *supported = false;
        return E_NOTIMPL;
    }
    // Every entry's address in turn (SetChildAddress, with the list's request mode); the first
    // entry error becomes the list's error, which is then present. S_OK.
    virtual HRESULT ApplyDeviceListAddresses(SkoFdtDeviceList& list)
    {
        const bool openUserInterface = list.showUserInterface == kofdt::DeviceListOpenUserInterface;
        const bool setNextValidAddress = list.showUserInterface == kofdt::DeviceListSetNextValidAddress;
        for (SkoFdtDeviceListEntry& entry : list.devices) {
            static_cast<void>(SetChildAddress(&entry, openUserInterface, setNextValidAddress));
            if (list.errorInfo == kofdt::DeviceListOk && entry.errorInfo != kofdt::DeviceListOk)
                list.errorInfo = entry.errorInfo;
        }
        list.errorInfoGiven = true;
        list.done = true;
        return S_OK;
    }
    // Without a channel of its own, every entry fails. E_INVALIDARG for null.
    virtual HRESULT SetChildAddress(SkoFdtDeviceListEntry* entry, bool, bool)
    {
        if (!entry)
            return E_INVALIDARG;
        entry->errorInfoGiven = true;
        entry->errorInfo = kofdt::DeviceListFailedToSet;
        return E_FAIL;
    }

protected:
    ~CkoFDT_FdtCommunicationImpl() = default;

    template <class Out>
    static HRESULT NotYet(Out* out)
    {
        if (out)
            *out = Out{};
        return E_NOTIMPL;
    }

    // Sequences are never executed: FALSE and S_OK while the parent is online (9 to 12),
    // S_FALSE otherwise. E_POINTER for a null result.
    HRESULT SequenceNotSupported(BSTR text, VARIANT_BOOL* result)
    {
        if (!text)
            return S_FALSE;
        if (!result)
            return E_POINTER;
        CComPtr<IDtm> parent;
        if (!owner().GetParentDtm(&parent) || !kofdt::ParentStateIn(parent, 9, 12))
            return S_FALSE;
        *result = VARIANT_FALSE;
        return S_OK;
    }

private:
    T& owner() noexcept { return static_cast<T&>(*this); }

    static bool IsSupported(const GUID& protocol)
    {
        for (const GUID& supported : kofdt::kSupportedProtocols) {
            if (supported == GUID{})
                return false;
            if (supported == protocol)
                return true;
        }
        return false;
    }
    bool LoadRequestDocument(BSTR text, IXMLDOMDocument2** document)
    {
        VARIANT_BOOL loaded = VARIANT_FALSE;
        return SUCCEEDED(owner().LoadXMLDocument(text, document, &loaded)) && loaded == VARIANT_TRUE && *document;
    }
    // A disconnect or a transaction: checked, made into its record and queued.
    HRESULT QueueRequest(RequestKind kind, BSTR invokeId, BSTR request, VARIANT_BOOL* result)
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        if (!invokeId || !request || !owner().IsInitialised() || !kofdt::IsUuidText(invokeId))
            return S_FALSE;
        CComPtr<IXMLDOMDocument2> document;
        if (!LoadRequestDocument(request, &document))
            return S_FALSE;
        return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
            auto record = kind == RequestKindDisconnect ? owner().CreateDisconnectRequest(invokeId, document)
                                                        : owner().CreateTransactRequest(invokeId, document);
            if (!record)
                return S_FALSE;
            if (FAILED(owner().PostRequest(kind, std::move(record))))
                return S_FALSE;
            *result = VARIANT_TRUE;
            return S_OK;
        });
    }
};
