// A HART communication channel of the terminal: an aggregatable COM class on the generic channel,
// registered apartment-threaded but with a multithreaded, agile root, since its parent's threads,
// its worker, the frame and the device DTMs below it all call it directly.
//
// Its parameter handler is instantiated once, in HARTCommChannelHandler.cpp.
#pragma once

#include "HARTAddressCodes.h"
#include "HARTChildRecords.h"
#include "HARTCommRecords.h"
#include "HARTDeviceRecord.h"
#include "HARTFrames.h"
#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "channel/koFdtChannelThread.h"
#include "channel/koFdtCommunication.h"
#include "channel/koFdtPrimeChannel.h"
#include "platform/atlcom.h"
#include "platform/holder.h"
#include "platform/kernel.h"

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

// The channel's parameters.
inline constexpr ULONG PARAM_CHANNEL_TAG = 1001;
inline constexpr ULONG PARAM_CHANNEL_MODULE = 1002;
inline constexpr ULONG PARAM_CHANNEL_NUMBER = 1003;

namespace kofdt {
// The channel events (OnChannelEvent, PostChannelEvent).
inline constexpr ULONG kChannelEventLanguage = 0x2700;
inline constexpr ULONG kChannelEventResetChannels = 0x2702;
inline constexpr ULONG kChannelEventQueryParent = 0x2703;
inline constexpr ULONG kChannelEventUserLevel = 0x2704;
inline constexpr ULONG kChannelEventReleaseCommunication = 0x2705;
inline constexpr ULONG kChannelEventConnectionReleased = 0x2706;
inline constexpr ULONG kChannelEventRebuildChildList = 0x2707;
inline constexpr ULONG kChannelEventFrameVersion = 0x2716;
inline constexpr ULONG kChannelEventChannelScanRequest = 0x2717;
inline constexpr ULONG kChannelEventStartScan = 1036;
// The parent's parameter that counts device-list changes.
inline constexpr ULONG kParamDeviceListRevision = 1004;
// The parent's parameter that keeps the tick count of the last scan or connect.
inline constexpr ULONG kParamLastScanTime = 1009;
// The parent's parameters a scan writes: active while it runs, and the channel it runs on.
inline constexpr ULONG kParamChannelScanActive = 1005;
inline constexpr ULONG kParamScanProgressText = 1013;
// The highest polling address of a HART channel.
inline constexpr BYTE kHighestPollAddress = 63;
// The limits of a HART exchange.
inline constexpr ULONG kHartMaxTransactionData = 245;
inline constexpr ULONG kHartMinShortCommand0Answer = 19;
inline constexpr ULONG kHartMinLongCommand0Answer = 23;
inline constexpr ULONG kHartMinTransactionAnswer = 11;
inline constexpr ULONG kHartMinCommand20Answer = 43;
inline constexpr ULONG kHartMinCommand13Answer = 32;
}  // namespace kofdt

class CHARTCommChannel : public CComObjectRootEx<CComMultiThreadModel>,
                         public CComCoClass<CHARTCommChannel, &CLSID_HARTCommChannel>,
                         public CkoFDT_BaseCommChannelImpl<CHARTCommChannel, &CLSID_HARTCommChannel>,
                         public CkoFDT_FdtCommunicationImpl<CHARTCommChannel, &CLSID_HARTCommChannel>,
                         public CkoFDT_ChannelTranslationImpl<CHARTCommChannel>,
                         public CkoFDT_MultiThreadingHandler<CHARTCommChannel>,
                         public CkoFDT_ConnectionMgr<CHARTCommChannel, CHARTCommChannelConnection>,
                         public IDispatchImpl<IHARTCommChannel> {
public:
    using base = CkoFDT_BaseCommChannelImpl<CHARTCommChannel, &CLSID_HARTCommChannel>;
    using communication = CkoFDT_FdtCommunicationImpl<CHARTCommChannel, &CLSID_HARTCommChannel>;
    using connection_type = CHARTCommChannelConnection;
    using connection_ptr = std::shared_ptr<CHARTCommChannelConnection>;
    using base::GetIDsOfNames;
    using base::GetTypeInfo;
    using base::GetTypeInfoCount;
    using base::Invoke;

    using interfaces = platform::interface_table<
        CHARTCommChannel, platform::entry<IHARTCommChannel>, platform::entry_as<IDispatch, IHARTCommChannel>,
        platform::entry_agile, platform::entry<IkoFdtBaseChannel>, platform::entry<IFdtChannel>, platform::entry<IkoFdtParameterHandler4>,
        platform::entry<IkoFdtParameterInfo>, platform::entry<IkoFdtParameterValidation>,
        platform::entry<IkoFdtParametersImportExport>, platform::entry<IPersistStreamInit>,
        platform::entry<IFdtChannelScan>, platform::entry<IFdtFunctionBlockData>, platform::entry<IFdtCommunication>,
        platform::entry<IFdtChannelSubTopology>, platform::entry<IFdtChannelSubTopology2>,
        platform::entry<IkoFdtTranslationEvent>,
        platform::entry_func<IkoFdtTranslation, &CHARTCommChannel::QueryTranslationEntry>>;

    BEGIN_CATEGORY_MAP(CHARTCommChannel)
    IMPLEMENTED_CATEGORY(CATID_FDT_036D1493)
    IMPLEMENTED_CATEGORY(CATID_FDT_036D1494)
    IMPLEMENTED_CATEGORY(CATID_FDT_HART)
    END_CATEGORY_MAP()

    CHARTCommChannel();
    ~CHARTCommChannel();

    // Drops the categories when unregistering, then runs the class's registry script.
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister);

    // The stop-scan event and the parameters; E_OUTOFMEMORY without the event.
    HRESULT FinalConstruct();
    // Stops the worker before the channel's parts go, then lets go of the parent and the frame.
    void FinalRelease();

    // ---- IHARTCommChannel -------------------------------------------------------------------
    HRESULT GetNumberOfDevices(LONG* plDevCount) override;
    HRESULT GetDeviceInfo(LONG lDevNum, BYTE* pbyPollAddress, BOOL* pbInUse, BSTR* pbsTag, BYTE* pbyManufacturer,
                          BYTE* pbyDeviceType, LONG* plDeviceID, BYTE* pbyHardwareRevision,
                          BYTE* pbySoftwareRevision) override;
    HRESULT StartScan(VARIANT_BOOL vbFull) override;
    HRESULT StopScan() override;
    HRESULT ChangeAddress(BYTE byFromAddress, BYTE byToAddress) override;
    HRESULT GetChannelName(BSTR* pbsChannelName) override;
    HRESULT GetChildDtmInfoBySysTag(BSTR bsSystemTag, BSTR* pbsDtmTag, BYTE* pbyAddress) override;
    HRESULT SetDeviceDtmInfo(BSTR bsSystemTag, BYTE byAddress, BSTR bsTag) override;
    HRESULT UpdateChildList() override;
    HRESULT GetChildCount(DWORD* pdwCount) override;
    HRESULT GetChildDtmInfoByIndex(ULONG ulIndex, BSTR* pbsSystemTag, BSTR* pbsDtmTag, BYTE* pbyAddress) override;
    HRESULT GetChannelInfo(LONG* plModule, LONG* plChannel) override;
    HRESULT ChildDtmChanged(BSTR bsSystemTag) override;

    // ---- IFdtChannelScan, IFdtChannelSubTopology: the frame's scans -----------------------------
    HRESULT StartChannelScan(BSTR invokeId, BSTR scanRequest, VARIANT_BOOL* result) override;
    HRESULT CancelChannelScan(BSTR invokeId, VARIANT_BOOL* result) override;
    HRESULT ScanRequest(BSTR invokeId, VARIANT_BOOL* result) override;

    // ---- The device DTMs below the channel (HARTCommChannelChildren.cpp) -----------------------
    HRESULT ValidateAddChild(BSTR systemTag, VARIANT_BOOL* result) override;
    HRESULT ValidateRemoveChild(BSTR systemTag, VARIANT_BOOL* result) override;
    HRESULT OnAddChild(BSTR systemTag) override;
    HRESULT OnRemoveChild(BSTR systemTag) override;
    HRESULT SetChildrenAddresses(BSTR deviceList, BSTR* result) override;
    // True when a bus category the device type requires (or offers without a communication type)
    // is one of the channel's protocols. E_FAIL when the parameters cannot be read or a category is
    // no UUID.
    HRESULT IsDeviceTypeSupported(IUnknown* dtm, bool* supported) override;
    HRESULT SetChildAddress(SkoFdtDeviceListEntry* entry, bool openUserInterface, bool setNextValidAddress) override;
    // A copy of entry index of the sub-topology's child list. E_POINTER for null, E_FAIL past it.
    virtual HRESULT GetChildSystemTag(LONG index, BSTR* systemTag);
    // The child's tag and address from its own parameters (address 0xFF where it does not read).
    HRESULT ReadChildDtmAddress(BSTR systemTag, std::u16string& dtmTag, BYTE& address);
    // Appends a record read from the child and tells the parent its data changed.
    HRESULT AddChildDtm(BSTR systemTag);
    // False when no record has the system tag.
    bool RemoveChildDtm(BSTR systemTag);
    bool FindChildDtm(BSTR systemTag, ChildDtmRecord* copy) const;
    // Appends the system tag to the sub-topology's child list. E_FAIL for a null answer.
    HRESULT AddChildSystemTag(BSTR systemTag, VARIANT_BOOL* added);
    // Event 0x2707: appends the frame's children of the channel to the child list.
    HRESULT RebuildChildList();
    HRESULT SetChildAddressFromList(SkoFdtDeviceListEntry& entry, BSTR dtmTag);
    HRESULT SetChildNextFreeAddress(SkoFdtDeviceListEntry& entry, BSTR dtmTag);
    // Sets (or creates) the attribute of the node the path selects. E_FAIL when it selects nothing.
    static HRESULT SetXmlAttribute(IXMLDOMDocument2* document, const char16_t* path, const char16_t* name,
                                   BSTR value);

    // ---- The channel as its parent drives it -------------------------------------------------
    // An event handled at once, on the caller's thread (or on the worker for a posted one).
    // Unknown ids answer S_FALSE and change nothing.
    HRESULT OnChannelEvent(VARIANT eventId, VARIANT data) override;

    // ---- Parameters ------------------------------------------------------------------------
    // The channel's three parameters into collection, their number through count when given.
    HRESULT DefineChannelParameters(CParamCollection* collection, ULONG* count);
    // Defines them in the channel's own collection and sets its data-set state to 0.
    virtual HRESULT InitParameters();
    // The channel's parameters never reach a device (slots 7, 23 and 24).
    HRESULT ReadDeviceParameter(VARIANT id, VARIANT_BOOL* result) override { return ChannelReadStub(id, result); }
    HRESULT ReadParameterFromDevice(VARIANT id, VARIANT_BOOL* result) override { return ChannelReadStub(id, result); }
    HRESULT WriteParameterToDevice(VARIANT id, VARIANT value, VARIANT_BOOL* result) override
    {
        return ChannelWriteStub(id, value, result);
    }
    ULONG GetChannelTagParameterId() const noexcept { return PARAM_CHANNEL_TAG; }

    // ---- Services ---------------------------------------------------------------------------
    // Increments the parent's 1004 when it is VT_UI4; nothing without parent.
    void SignalDeviceListChanged();
    // Sets the parent's last scan time (1009) to now: open device lists refresh on it.
    void StampLastScanTime();
    // The background scan of event 1036: polling address 0, or every address when full; the
    // device list is rebuilt. S_OK.
    virtual HRESULT BackgroundScan(bool full);
    // The FDT channel scan of event 0x2717 with its packed request; its pending entry goes
    // whatever the outcome. E_INVALIDARG for a request that does not unpack, E_NOINTERFACE
    // without the frame's channel-scan callback, E_NOTIMPL when the request does not read or the
    // scan fails.
    virtual HRESULT OnScanRequest(const VARIANT& request);
    // Polls the request's addresses, adding what answers to the device list and telling the frame.
    virtual HRESULT ScanDevices(const SkoFdtScanRequest& request, BSTR invokeId);
    // The polling addresses of a channel scan request, in order and each once, and the
    // collection's busCategory. E_NOINTERFACE when the parent has no parameter handler (or, for
    // "openGUI", is no HART channel), E_UNEXPECTED for another mode, E_POINTER for a null range.
    HRESULT BuildPollAddressList(const SkoFdtScanRequest& request, std::vector<BYTE>& addresses,
                                 SHartScanIdentifications& collection);
    // The identification of a device record.
    static HRESULT BuildScanIdentification(const HartDeviceRecord& record, SkoHartScanIdentification& identification);
    // Invoke id and request text as a VT_ARRAY|VT_VARIANT of two BSTRs, and back (E_INVALIDARG
    // for any other form).
    static HRESULT PackScanRequest(BSTR invokeId, BSTR request, VARIANT* packed);
    static HRESULT UnpackScanRequest(const VARIANT& packed, BSTR* invokeId, BSTR* request);

    // ---- The device list ---------------------------------------------------------------------
    // Command 0 by short frame at the address, and the device's record when its answer counts.
    // E_FAIL when nobody answers as that address should; else CreateDeviceRecord's result.
    HRESULT IdentifyAtPollAddress(BYTE pollAddress, std::unique_ptr<HartDeviceRecord>* record);
    // Appends the record (nothing for null) and sets the parent's 1009 to the tick count.
    void AddDevice(std::unique_ptr<HartDeviceRecord> record);
    void ClearDeviceList();

    // ---- Pending channel scans (invokeIds compared case-sensitively) ----------------------------
    HRESULT AddPendingScan(BSTR invokeId);
    // False when no pending scan has the invokeId.
    bool CancelPendingScan(BSTR invokeId);
    bool IsScanCancelled(BSTR invokeId) const;
    void RemovePendingScan(BSTR invokeId);
    bool HasPendingScan(BSTR invokeId) const;

    // ---- HART frames through the parent's terminal ---------------------------------------------
    // Command by long frame to the device with the request data (may be empty); response gets the
    // answer frame. E_UNEXPECTED for more than 221 data bytes (nothing sent); else SendHartFrame's.
    virtual HRESULT SendLongFrameCommand(BYTE command, BYTE manufacturer, BYTE deviceType, BYTE id0, BYTE id1, BYTE id2,
                                         const CByteArray& request, CByteArray& response);
    // Command 0 by short frame to the polling address.
    virtual HRESULT SendShortFrameCommand0(BYTE pollAddress, CByteArray& response);
    // Packed ASCII as text (DecodePackedAsciiText).
    virtual HRESULT DecodePackedAscii(const CByteArray& data, BSTR* text);
    // One exchange through the parent's IVKQ_UDP_Dtm::HartCommand with the channel's module (1002)
    // and channel (1003). E_NOINTERFACE without that interface, E_UNEXPECTED when either parameter
    // is not VT_UI1 (nothing sent either way); HartCommand's failure leaves response as it was.
    // An answer that does not decode leaves response empty with S_OK.
    HRESULT SendHartFrame(const CByteArray& frame, CByteArray& response);

    // ---- Hooks of the generic parts ----------------------------------------------------------
    IUnknown* GetControllingUnknown() const noexcept { return CComObjectRootEx::GetControllingUnknown(); }
    static const char* const* GetXmlSchemaTable() { return kChannelXmlSchemaTable; }
    void ReportXmlError(const char* text) { ReportChannelTrace("%s", text); }
    ULONG GetOpenConnectionCount() const { return GetConnectionListCount(); }
    HRESULT OnWorkerStartHook() { return S_OK; }
    HRESULT OnWorkerStopHook() { return S_OK; }
    // Kinds 1 to 3 to their execution below; E_FAIL for another.
    HRESULT ExecuteRequest(ULONG kind, SkoFDT_ChannelRequest& record, BSTR* answer);
    // An abort: its connection leaves the list.
    HRESULT RemoveRequestConnection(SkoFDT_ChannelRequest& record);
    // The topology scan of a request of kind 4: a background scan of polling address 0, then
    // the TopologyScan document of the device list. E_INVALIDARG for another record or a null answer.
    HRESULT BuildTopologyScan(SkoFDT_ChannelRequest& record, BSTR* answer);

    HANDLE GetStopScanEvent() const noexcept { return m_hStopScanEvent.get(); }
    // The handle event 0x2705 keeps (0 when none).
    ULONG GetReleaseEventHandle() const noexcept { return m_releaseEvent.load(); }

    // ---- Requests of the device DTMs below (the engine's Create operations) --------------------
    // The records of the documents; null when a document does not read or no open connection has
    // the reference a disconnect or transaction names.
    std::unique_ptr<baseRequestInfo> CreateConnectRequest(BSTR protocolId, BSTR invokeId, connection_ptr connection,
                                                          IXMLDOMDocument2* document);
    std::unique_ptr<baseRequestInfo> CreateDisconnectRequest(BSTR invokeId, IXMLDOMDocument2* document);
    std::unique_ptr<baseRequestInfo> CreateTransactRequest(BSTR invokeId, IXMLDOMDocument2* document);
    // A topology-scan record holding only the invokeId; null when the copy fails.
    std::unique_ptr<baseRequestInfo> CreateScanRequest(BSTR invokeId);

    // ---- Connect, disconnect and transaction, on the worker thread -------------------------------
    // Each writes its answer document and answers S_OK (a CommunicationError answer included).
    // E_INVALIDARG for another kind or a null request or answer, E_POINTER for a request without
    // connection; then nothing is written.
    HRESULT ExecuteConnect(ULONG kind, SkoFDT_ChannelRequest* request, BSTR* answer);
    HRESULT ExecuteDisconnect(ULONG kind, SkoFDT_ChannelRequest* request, BSTR* answer);
    // E_FAIL, and no answer, for a record of another kind than 4100.
    HRESULT ExecuteTransaction(ULONG kind, SkoFDT_ChannelRequest* request, BSTR* answer);

    // A new record of the device with its tag (command 20 from universal revision 6 on, else 13)
    // and its in-use flag. E_INVALIDARG for a null out pointer, E_FAIL when the tag cannot be read.
    HRESULT CreateDeviceRecord(BYTE pollAddress, BYTE manufacturer, BYTE deviceType, BYTE hardwareRevision,
                               BYTE softwareRevision, BYTE id0, BYTE id1, BYTE id2, BYTE universalRevision,
                               BYTE deviceRevision, BYTE flags, BYTE physicalSignalling,
                               std::unique_ptr<HartDeviceRecord>* record);
    // An open connection holds this long address.
    bool IsDeviceConnected(BYTE manufacturer, BYTE deviceType, BYTE id0, BYTE id1, BYTE id2) const;
    // The known devices now (copies of their fields, tag included).
    ULONG GetDeviceRecordCount() const;
    bool GetDeviceRecord(ULONG index, HartDeviceRecord* copy) const;

private:
    HRESULT ReleaseCommunication();
    // Both scans show the channel's name as progress text and the scan as active.
    void ShowScanActive();
    // A failed connect's answer: "noConnection", "ChannelTag", the first exchange's result.
    static HRESULT WriteNoConnection(HRESULT firstExchange, BSTR* answer);

    platform::unique_handle m_hStopScanEvent;
    // Guards the device list; never held while a frame is sent or another object is called.
    mutable platform::critical_section m_deviceListLock;
    std::list<std::unique_ptr<HartDeviceRecord>> m_devices;
    struct SPendingScan {
        std::u16string invokeId;
        bool cancelled = false;
    };
    // Guards the pending scans: the frame's threads add and cancel, the worker reads and removes.
    mutable platform::critical_section m_pendingScanLock;
    std::vector<SPendingScan> m_pendingScans;
    // The sub-topology's child system tags and the child records; both under m_deviceListLock.
    std::vector<std::u16string> m_childSystemTags;
    std::vector<ChildDtmRecord> m_childDtms;
    std::atomic<ULONG> m_releaseEvent{0};
    BYTE m_highestPollAddress = 63;
};

// The handler's operations are compiled once, in HARTCommChannelHandler.cpp.
extern template class CkoFDT_ParameterHandlerImpl<CHARTCommChannel>;
