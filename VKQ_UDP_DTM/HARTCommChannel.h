// A HART communication channel of the terminal: an aggregatable COM class on the generic channel,
// registered apartment-threaded but with a multithreaded, agile root, since its parent's threads,
// its worker, the frame and the device DTMs below it all call it directly.
//
// Its parameter handler is instantiated once, in HARTCommChannelHandler.cpp.
#pragma once

#include "HARTFrames.h"
#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "channel/koFdtChannelThread.h"
#include "channel/koFdtPrimeChannel.h"
#include "platform/atlcom.h"
#include "platform/holder.h"
#include "platform/kernel.h"

#include <atomic>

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
}  // namespace kofdt

class CHARTCommChannel : public CComObjectRootEx<CComMultiThreadModel>,
                         public CComCoClass<CHARTCommChannel, &CLSID_HARTCommChannel>,
                         public CkoFDT_BaseCommChannelImpl<CHARTCommChannel, &CLSID_HARTCommChannel>,
                         public CkoFDT_FdtCommunicationImpl<CHARTCommChannel, &CLSID_HARTCommChannel>,
                         public CkoFDT_ChannelTranslationImpl<CHARTCommChannel>,
                         public CkoFDT_MultiThreadingHandler<CHARTCommChannel>,
                         public IDispatchImpl<IHARTCommChannel> {
public:
    using base = CkoFDT_BaseCommChannelImpl<CHARTCommChannel, &CLSID_HARTCommChannel>;
    using communication = CkoFDT_FdtCommunicationImpl<CHARTCommChannel, &CLSID_HARTCommChannel>;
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
    // The background scan of event 1036 (full when asked).
    virtual HRESULT BackgroundScan(bool full);
    // The FDT channel scan of event 0x2717 with its packed request.
    virtual HRESULT OnScanRequest(const VARIANT& request);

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
    ULONG GetOpenConnectionCount() const noexcept { return 0; }
    HRESULT OnWorkerStartHook() { return S_OK; }
    HRESULT OnWorkerStopHook() { return S_OK; }
    // Requests come with the connections and the HART work.
    HRESULT ExecuteRequest(ULONG, SkoFDT_ChannelRequest&, BSTR*) { return E_NOTIMPL; }
    HRESULT RemoveRequestConnection(SkoFDT_ChannelRequest& record);
    HRESULT DeliverResponse(ULONG, IFdtCommunicationEvents*, BSTR, BSTR, bool) { return E_NOTIMPL; }
    HRESULT BuildTopologyScan(SkoFDT_ChannelRequest&, BSTR*) { return E_NOTIMPL; }
    HRESULT DeliverScanResponse(ULONG, IFrameDtmEvents*, BSTR, BSTR) { return E_NOTIMPL; }

    HANDLE GetStopScanEvent() const noexcept { return m_hStopScanEvent.get(); }
    // The handle event 0x2705 keeps (0 when none).
    ULONG GetReleaseEventHandle() const noexcept { return m_releaseEvent.load(); }

private:
    HRESULT ReleaseCommunication();

    platform::unique_handle m_hStopScanEvent;
    platform::critical_section m_deviceListLock;
    std::atomic<ULONG> m_releaseEvent{0};
    BYTE m_highestPollAddress = 63;
};

// The handler's operations are compiled once, in HARTCommChannelHandler.cpp.
extern template class CkoFDT_ParameterHandlerImpl<CHARTCommChannel>;
