// The interfaces of the device DTM and of the DTM thread object, with their IIDs: what the frame
// calls (IDtm, IDtm2, IDtmInformation, ...), what the runtime and the channels call
// (IkoFdtBaseDTM, IkoFdtDtmEvents, ...), and the identities of the interfaces the device DTM
// never offers.
//
// Methods are numbered from 1 after IUnknown and IDispatch (method 1 is slot 7). An interface of
// a part that is not built yet is declared with its identity only; that part adds its methods
// here, so that this stays the one declaration of each interface. The parameter handler, the
// named lists and the translation interfaces come from their own headers.
#pragma once

#include "dtm/koFdtChannelInterfaces.h"
#include "param/koParamInterfaces.h"
#include "runtime/koFdtTranslationInterfaces.h"
#include "platform/oleauto.h"
#include "platform/stream.h"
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
    // Hands an event to the DTM's channels and open controls.
    virtual HRESULT FireDtmEvent(VARIANT eventId, VARIANT data) = 0;
    // The DTM's current locale; E_INVALIDARG for a null pointer.
    virtual HRESULT GetLanguage(LCID* lcid) = 0;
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
    // Releases every channel when all agree (*ok as CanReleaseChannels answered).
    virtual HRESULT ReleaseAllChannels(VARIANT_BOOL* ok) = 0;
    // Hands a channel event to every channel; results are not looked at.
    virtual HRESULT FireChannelEvent(VARIANT eventId, VARIANT data) = 0;
    // The channel object of a key (name or 1-based index), its IUnknown.
    virtual HRESULT GetChannelFromCollection(VARIANT* key, IUnknown** channel) = 0;
    // A new collection for a new data set; every channel gets its InitNew.
    virtual HRESULT BuildChannelCollection(VARIANT_BOOL* ok) = 0;
    // The channel part of the data set (stream: an object answering IStream).
    virtual HRESULT LoadChannels(IUnknown* stream, VARIANT_BOOL* ok) = 0;
    virtual HRESULT SaveChannels(IUnknown* stream, VARIANT_BOOL* ok) = 0;
    // The channel references alone; null and S_OK without channels.
    virtual HRESULT GetChannelReferences(BSTR* references) = 0;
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

// ---------------------------------------------------------------------------------------------
// The FDT interfaces of the device DTM, as the frame calls them
// ---------------------------------------------------------------------------------------------

// The life cycle of a DTM.
struct IDtm : IDispatch {
    virtual HRESULT Environment(BSTR systemTag, IUnknown* callback, VARIANT_BOOL* result) = 0;            // 1
    virtual HRESULT InitNew(BSTR deviceType, VARIANT_BOOL* result) = 0;                                  // 2
    virtual HRESULT Config(BSTR userInformation, VARIANT_BOOL* result) = 0;                              // 3
    virtual HRESULT SetCommunication(IUnknown* communication, VARIANT_BOOL* result) = 0;                 // 4
    virtual HRESULT ReleaseCommunication(VARIANT_BOOL* result) = 0;                                      // 5
    virtual HRESULT PrepareToRelease(VARIANT_BOOL* result) = 0;                                          // 6
    virtual HRESULT PrepareToReleaseCommunication(VARIANT_BOOL* result) = 0;                             // 7
    virtual HRESULT PrepareToDelete(VARIANT_BOOL* result) = 0;                                           // 8
    virtual HRESULT SetLanguage(LONG lcid, VARIANT_BOOL* result) = 0;                                    // 9
    // Slot 16: the DTMFunctionsSchema document for an FDTOperationPhaseSchema document.
    virtual HRESULT GetFunctions(BSTR operationPhaseDocument, BSTR* functionsDocument) = 0;              // 10
    virtual HRESULT InvokeFunctionRequest(BSTR invokeId, BSTR functionCall, VARIANT_BOOL* result) = 0;   // 11
    virtual HRESULT PrivateDialogEnabled(VARIANT_BOOL enabled, VARIANT_BOOL* result) = 0;                // 12
};
template <>
inline constexpr IID platform::iid_of<IDtm> = platform::make_guid("036D1481-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IDtm = platform::iid_of<IDtm>;

// The FDT 1.2.1 additions to the life cycle.
struct IDtm2 : IDispatch {
    virtual HRESULT Environment2(BSTR systemTag, IUnknown* callback, BSTR frameVersion, VARIANT_BOOL* result) = 0;
    virtual HRESULT SetSystemGuiLabel(BSTR label, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtm2> = platform::make_guid("51E1F44B-D6A1-423D-B11F-AD38EDE78047");
inline constexpr const IID& IID_IDtm2 = platform::iid_of<IDtm2>;

// The DTM information document.
struct IDtmInformation : IDispatch {
    virtual HRESULT GetInformation(BSTR* information) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmInformation> = platform::make_guid("036D147F-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IDtmInformation = platform::iid_of<IDtmInformation>;

struct IDtmInformation2 : IDispatch {
    // The nodeId of a device-type document; dtmDevTypeID is a GUID text without braces.
    virtual HRESULT GetDeviceTypeNodeId(BSTR deviceType, BSTR dtmDevTypeID, BSTR* nodeId) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmInformation2> = platform::make_guid("C2934CC6-B72D-4611-890F-1C6531D1F8EB");
inline constexpr const IID& IID_IDtmInformation2 = platform::iid_of<IDtmInformation2>;

// The DTMParameterSchema document of the whole DTM (the path is not read).
struct IDtmParameter : IDispatch {
    virtual HRESULT GetParameters(BSTR parameterPath, BSTR* document) = 0;
    virtual HRESULT SetParameters(BSTR parameterPath, BSTR document, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmParameter> = platform::make_guid("036D147D-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IDtmParameter = platform::iid_of<IDtmParameter>;

struct IDtmDiagnosis : IDispatch {
    virtual HRESULT Verify(VARIANT_BOOL* valid) = 0;
    virtual HRESULT InitCompare(BSTR systemTag, VARIANT_BOOL* result) = 0;
    virtual HRESULT Compare(VARIANT_BOOL* equal) = 0;
    virtual HRESULT ReleaseCompare(VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmDiagnosis> = platform::make_guid("036D1476-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IDtmDiagnosis = platform::iid_of<IDtmDiagnosis>;

struct IDtmOnlineDiagnosis : IDispatch {
    virtual HRESULT OnlineCompare(BSTR* document) = 0;
    virtual HRESULT GetDeviceStatus(BSTR* document) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmOnlineDiagnosis> = platform::make_guid("036D1477-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IDtmOnlineDiagnosis = platform::iid_of<IDtmOnlineDiagnosis>;

// The frame's events to a DTM.
struct IFdtEvents : IDispatch {
    // 1: a child DTM's parameters changed.
    virtual HRESULT OnChildParameterChanged(BSTR systemTag) = 0;
    // 2: the DTM's own data set changed elsewhere (an OnParameterChanged document).
    virtual HRESULT OnParameterChanged(BSTR systemTag, BSTR document) = 0;
    // 3: the data set was locked elsewhere (both arguments are ignored).
    virtual HRESULT OnLockDataSet(BSTR systemTag, BSTR other) = 0;
    // 4: it was unlocked again.
    virtual HRESULT OnUnlockDataSet(BSTR systemTag, BSTR other, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFdtEvents> = platform::make_guid("036D1478-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IFdtEvents = platform::iid_of<IFdtEvents>;

// The online transfer of the data set (not in the DTM's interface table: reached through its base).
// This interface, IDtmSingleDeviceDataAccess, IDtmImportExport and IDtmApplication are given
// identities of our own: no caller outside the system asks for them by identity.
struct IDtmOnlineParameter : IDispatch {
    virtual HRESULT CancelAction(BSTR invokeId, VARIANT_BOOL* result) = 0;
    virtual HRESULT DownloadRequest(BSTR invokeId, BSTR parameterPath, VARIANT_BOOL* result) = 0;
    virtual HRESULT UploadRequest(BSTR invokeId, BSTR parameterPath, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmOnlineParameter> = platform::make_guid("217F90DC-552B-497D-91B6-77ED6E93F43E");
inline constexpr const IID& IID_IDtmOnlineParameter = platform::iid_of<IDtmOnlineParameter>;

// The data set of the device DTM as a whole, behind its two COM persistence interfaces.
struct IkoFdtStorageState : IDispatch {
    // 1: marks the data set modified (TRUE) or reports and clears the change marks (FALSE).
    virtual HRESULT SetStorageModified(BOOL modified) = 0;
    // 2: the modified flag; E_INVALIDARG for null.
    virtual HRESULT GetStorageFlag(BOOL* modified) = 0;
    virtual HRESULT LoadFromStream(IStream* stream) = 0;                          // 3
    virtual HRESULT SaveToStream(IStream* stream) = 0;                            // 4
    virtual HRESULT LoadFromPropertyBag(IPropertyBag* bag, IErrorLog* log) = 0;  // 5
    virtual HRESULT SaveToPropertyBag(IPropertyBag* bag) = 0;                     // 6
};
template <>
inline constexpr IID platform::iid_of<IkoFdtStorageState> = platform::make_guid("EE506FD1-EE5F-435A-8DC9-0080F56DB1E7");
inline constexpr const IID& IID_IkoFdtStorageState = platform::iid_of<IkoFdtStorageState>;

// ---------------------------------------------------------------------------------------------
// Further interfaces of the device DTM (some declared by identity only)
// ---------------------------------------------------------------------------------------------
// The DTM's documents, bitmaps and icons for the information document (XML fragments; always S_OK).
struct IkoFdtExtDocument : IDispatch {
    virtual HRESULT GetDtmDocuments(BSTR* xml, BSTR dtmDevTypeID) = 0;
    virtual HRESULT GetDeviceBitmap(BSTR* xml, BSTR dtmDevTypeID) = 0;
    virtual HRESULT GetDeviceIcon(BSTR* xml, BSTR dtmDevTypeID) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtExtDocument> = platform::make_guid("2D40B384-E622-4C40-B199-1A3D4BCD04D9");
inline constexpr const IID& IID_IkoFdtExtDocument = platform::iid_of<IkoFdtExtDocument>;

// Single values of the data set as DTMItemListSchema items, answered at once.
struct IDtmSingleInstanceDataAccess : IDispatch {
    // 7: the DtmItemInfoList of the items.
    virtual HRESULT GetItemList(BSTR* itemInfoList) = 0;
    // 8: the DtmItemList of the items a DtmItemSelection document names.
    virtual HRESULT Read(BSTR itemSelection, BSTR* itemList) = 0;
    // 9: writes the items of a DtmItemList document; the answer list.
    virtual HRESULT Write(BSTR itemList, BSTR* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmSingleInstanceDataAccess> = platform::make_guid("84F9A19A-7E38-40B5-A311-60B14F30C258");
inline constexpr const IID& IID_IDtmSingleInstanceDataAccess = platform::iid_of<IDtmSingleInstanceDataAccess>;

// Single values of the device, answered later through the frame's IFrameDataAccessEvents.
struct IDtmSingleDeviceDataAccess : IDispatch {
    virtual HRESULT CancelRequest(BSTR invokeId, VARIANT_BOOL* result) = 0;  // 7
    virtual HRESULT ItemListRequest(BSTR invokeId) = 0;                      // 8
    virtual HRESULT ReadRequest(BSTR invokeId, BSTR itemSelection) = 0;      // 9
    virtual HRESULT WriteRequest(BSTR invokeId, BSTR itemList) = 0;          // 10
};
template <>
inline constexpr IID platform::iid_of<IDtmSingleDeviceDataAccess> = platform::make_guid("F0FF6E45-BBA3-477A-970C-E81DDF7EF0A8");
inline constexpr const IID& IID_IDtmSingleDeviceDataAccess = platform::iid_of<IDtmSingleDeviceDataAccess>;

// Which control class belongs to a function (an FDTFunctionCall document).
struct IDtmActiveXInformation : IDispatch {
    // 7: the control's CLSID as upper-case text without braces.
    virtual HRESULT GetActiveXGuid(BSTR functionCall, BSTR* guid) = 0;
    // 8: the control's ProgID.
    virtual HRESULT GetActiveXProgId(BSTR functionCall, BSTR* progId) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmActiveXInformation> = platform::make_guid("036D1480-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IDtmActiveXInformation = platform::iid_of<IDtmActiveXInformation>;

// IkoFdtActiveXManagement: dtm/koFdtActiveXContainer.h, with the controls' interfaces.

// The printable documentation of a function (a DTMDocumentationSchema document).
struct IDtmDocumentation : IDispatch {
    virtual HRESULT GetDocumentation(BSTR functionCall, BSTR* documentation) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmDocumentation> = platform::make_guid("036D147C-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IDtmDocumentation = platform::iid_of<IDtmDocumentation>;

// The data set's parameters as a document in a stream (a 32-bit byte length, then UTF-16 text).
struct IDtmImportExport : IDispatch {
    virtual HRESULT Import(IStream* stream, VARIANT_BOOL* result) = 0;  // 1
    virtual HRESULT Export(IStream* stream, VARIANT_BOOL* result) = 0;  // 2
};
template <>
inline constexpr IID platform::iid_of<IDtmImportExport> = platform::make_guid("FABDDC73-B07C-424A-902B-4AF72BE89352");
inline constexpr const IID& IID_IDtmImportExport = platform::iid_of<IDtmImportExport>;

// External programs of document functions.
struct IDtmApplication : IDispatch {
    virtual HRESULT StartApplication(BSTR invokeId, BSTR functionCall, BSTR windowTitle, VARIANT_BOOL* result) = 0;
    virtual HRESULT ExitApplication(BSTR invokeId, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmApplication> = platform::make_guid("F707A15C-F81F-4251-AD56-E6B66F087CF4");
inline constexpr const IID& IID_IDtmApplication = platform::iid_of<IDtmApplication>;

// The optional reader of device values, which no class of the system offers.
struct IDeviceValueReader : IDispatch {
    // 1: the device value of a parameter.
    virtual HRESULT ReadDeviceValue(VARIANT id, VARIANT* value) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDeviceValueReader> = platform::make_guid("5C9064AE-C854-4FD0-9BBE-4FC5E1CCD653");
inline constexpr const IID& IID_IDeviceValueReader = platform::iid_of<IDeviceValueReader>;

// The optional document hooks, which no class of the system offers.
struct IDataSetDocumentHook : IDispatch {};
template <>
inline constexpr IID platform::iid_of<IDataSetDocumentHook> = platform::make_guid("35EEB492-A12D-458E-9821-E4FAC87CD347");
inline constexpr const IID& IID_IDataSetDocumentHook = platform::iid_of<IDataSetDocumentHook>;

struct IParameterDocumentHook : IDispatch {};
template <>
inline constexpr IID platform::iid_of<IParameterDocumentHook> = platform::make_guid("5BB187FD-E852-452E-B82D-2A98B6549F78");
inline constexpr const IID& IID_IParameterDocumentHook = platform::iid_of<IParameterDocumentHook>;
