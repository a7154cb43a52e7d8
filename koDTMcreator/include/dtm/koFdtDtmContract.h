// The interfaces through which the DTM runtime (DTM thread, workers, thread manager) reaches the
// device DTM and the DTM thread object, with their IIDs.
//
// The DTM thread object's own interfaces (IkoFdtDtmThread, IDtmThread) are complete here. The
// device DTM's interfaces are given with the methods the runtime calls, in their order; the parts
// that implement them (the device DTM, the channel container) add their further methods behind
// these, so that this stays the one declaration of each interface. The parameter handler and the
// translation interfaces come from their own headers.
#pragma once

#include "param/koParamInterfaces.h"
#include "runtime/koFdtTranslationInterfaces.h"
#include "platform/oleauto.h"
#include "platform/unknwn.h"

class CkoVAPacker;

// ---------------------------------------------------------------------------------------------
// The DTM thread object
// ---------------------------------------------------------------------------------------------

// The interface of the DTM thread object; every call of another thread is carried to the DTM thread.
struct IkoFdtDtmThread : IDispatch {
    // Slot 7: runs an operation code (1 to 35) at once or queues it as a job; result is not written.
    virtual HRESULT Execute(VARIANT code, VARIANT argument, VARIANT* result) = 0;
    // Slot 8: the thread's message loop; returns S_OK after WM_QUIT.
    virtual HRESULT Run() = 0;
    // Slot 9: the refresh tick in milliseconds, 0 stops it.
    virtual HRESULT SetTimerInterval(VARIANT milliseconds) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtDtmThread> = platform::make_guid("AA18E16F-74E8-4E04-8881-4D03C4934931");
inline constexpr const IID& IID_IkoFdtDtmThread = platform::iid_of<IkoFdtDtmThread>;

// The DTM thread object's class interface: nothing of its own.
struct IDtmThread : IDispatch {};
template <>
inline constexpr IID platform::iid_of<IDtmThread> = platform::make_guid("0DCAB015-3ED7-4CB0-9A13-CAF58123ED22");
inline constexpr const IID& IID_IDtmThread = platform::iid_of<IDtmThread>;

// ---------------------------------------------------------------------------------------------
// The device DTM
// ---------------------------------------------------------------------------------------------

// The device DTM's generic interface: what the runtime asks of it and what it offers the runtime's
// callers (progress, pending traces, posting records to the DTM thread).
struct IkoFdtBaseDTM : IDispatch {
    // The system tag given to IDtm Environment (a new BSTR, the caller frees it).
    virtual HRESULT GetSystemTag(BSTR* systemTag) = 0;
    // The DTM state, 1 to 12; E_INVALIDARG for a null pointer.
    virtual HRESULT GetState(LONG* state) = 0;
    // Enters a DTM state (with the side effects of the state machine).
    virtual HRESULT SetState(LONG state) = 0;
    // Progress of a long operation, shown by the frame.
    virtual HRESULT ReportProgress(BSTR title, SHORT percent, VARIANT_BOOL show) = 0;
    // Posts the error texts queued before the DTM thread could take them; S_FALSE when none were queued.
    virtual HRESULT FlushPendingTraces() = 0;
    // Packs {invokeId, requestText, FALSE} and posts it with the code (upload 3, download 4).
    virtual HRESULT PostOnlineParamData(DWORD code, BSTR invokeId, BSTR requestText) = 0;
    // Packs a record and posts it with the code. The record is read during the call only.
    virtual HRESULT PostRecordToDtmThread(DWORD code, CkoVAPacker* record) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtBaseDTM> = platform::make_guid("5BB187F0-E852-452E-B82D-2A98B6549F78");
inline constexpr const IID& IID_IkoFdtBaseDTM = platform::iid_of<IkoFdtBaseDTM>;

// Events between the device DTM, its channels, controls and the DTM thread.
struct IkoFdtDtmEvents : IDispatch {
    virtual HRESULT OnDtmEvent(VARIANT eventId, VARIANT data) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtDtmEvents> = platform::make_guid("99A15750-EED8-4B97-B8CE-AC4E2DD0CF3B");
inline constexpr const IID& IID_IkoFdtDtmEvents = platform::iid_of<IkoFdtDtmEvents>;

// The online transfers of the parameter model.
struct IkoFdtOnlineParameter : IDispatch {
    virtual HRESULT UploadParameters(BSTR requestText, BSTR invokeId, VARIANT_BOOL* success) = 0;
    virtual HRESULT DownloadParameters(BSTR requestText, BSTR invokeId, VARIANT_BOOL* success) = 0;
    // Asks the running transfer to stop; *cancelled TRUE when it will.
    virtual HRESULT CancelParameterTransfer(BSTR invokeId, VARIANT_BOOL* cancelled) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtOnlineParameter> =
    platform::make_guid("7EBE92A7-A44C-47FC-AB93-957C56A64508");
inline constexpr const IID& IID_IkoFdtOnlineParameter = platform::iid_of<IkoFdtOnlineParameter>;

// The device DTM's channel container.
struct IkoFdtChannelContainer4 : IDispatch {
    // *ok TRUE when every channel agreed to release its communication.
    virtual HRESULT CanReleaseChannels(VARIANT_BOOL* ok) = 0;
    virtual HRESULT InitializeChannels(VARIANT_BOOL* ok) = 0;
    // Restarts every channel; each then reports the DTM online. S_FALSE when the collection is
    // empty (nothing restarted, so nobody will report the DTM online), E_UNEXPECTED without a
    // collection, E_FAIL when no channel restarted.
    virtual HRESULT ResetChannels() = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtChannelContainer4> =
    platform::make_guid("9E107180-DA71-4C93-B1BC-4691B0A31DB5");
inline constexpr const IID& IID_IkoFdtChannelContainer4 = platform::iid_of<IkoFdtChannelContainer4>;

// Single-device data access of the device DTM, run on the DTM thread.
struct IkoSdaHandler : IDispatch {
    virtual HRESULT GetSdaItemInfoList(BSTR invokeId) = 0;
    // request: a packed SkoFDT_InstanceDataRequest.
    virtual HRESULT ReadSdaItems(VARIANT request) = 0;
    virtual HRESULT WriteSdaItems(VARIANT request) = 0;
    virtual HRESULT CancelSdaRequest(BSTR invokeId) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoSdaHandler> = platform::make_guid("F5854484-E139-40E8-9DF1-803AC6D38793");
inline constexpr const IID& IID_IkoSdaHandler = platform::iid_of<IkoSdaHandler>;

// The FDT device DTM interface: the DTM thread reads the function list through it.
struct IDtm : IDispatch {
    virtual HRESULT GetFunctions(BSTR operationPhaseDocument, BSTR* functionsDocument) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtm> = platform::make_guid("036D1481-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IDtm = platform::iid_of<IDtm>;
