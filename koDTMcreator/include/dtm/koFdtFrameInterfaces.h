// The frame application's callback interfaces: the object the frame hands to IDtm Environment
// answers them, and the DTM, its channels, workers and controls ask it for each at use.
//
// Methods are numbered from 1 after IUnknown and IDispatch (method 1 is slot 7). Where the system
// gives a method no meaning, it is the frame's own business: it keeps a place-holding name after
// its slot (SlotNN) so that the methods behind it stay in their slots.
#pragma once

#include "platform/oleauto.h"
#include "platform/unknwn.h"

// The frame's container callback.
struct IFrameContainerCallback : IDispatch {
    // 1 (slot 7): the DTM's data changed (system tag; out: the frame accepted it).
    virtual HRESULT DataModified(BSTR systemTag, VARIANT_BOOL* accepted) = 0;
    // 2 (slot 8): lock the DTM's data set (system tag; out: granted).
    virtual HRESULT LockDataSet(BSTR systemTag, VARIANT_BOOL* locked) = 0;
    // 3 (slot 9): unlock it (system tag; out: unlocked).
    virtual HRESULT UnlockDataSet(BSTR systemTag, VARIANT_BOOL* unlocked) = 0;
    // 4 (slot 10): the frame's folder of the FDT schema files (a new BSTR).
    virtual HRESULT GetSchemaPath(BSTR* path) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameContainerCallback> =
    platform::make_guid("036D1487-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IFrameContainerCallback = platform::iid_of<IFrameContainerCallback>;

// The frame's event interface of a DTM.
struct IFrameDtmEvents : IDispatch {
    // 1 (slot 7): the DTM's parameters changed (an OnParameterChanged document).
    virtual HRESULT OnParameterChanged(BSTR systemTag, BSTR document) = 0;
    // 2 (slot 8): an error or trace text for the user.
    virtual HRESULT OnErrorMessage(BSTR systemTag, BSTR text) = 0;
    // 3 (slot 9): progress of a long operation.
    virtual HRESULT OnProgress(BSTR systemTag, BSTR title, SHORT percent, VARIANT_BOOL show) = 0;
    // 4 (slot 10): an upload request has ended.
    virtual HRESULT OnUploadFinished(BSTR invokeId, VARIANT_BOOL success) = 0;
    // 5 (slot 11): a download request has ended.
    virtual HRESULT OnDownloadFinished(BSTR invokeId, VARIANT_BOOL success) = 0;
    // 6 (slot 12): a control opened for an invoked function has closed.
    virtual HRESULT OnFunctionClosed(BSTR invokeId) = 0;
    // 7 (slot 13): the DTM's function list changed (system tag); the frame asks GetFunctions.
    virtual HRESULT OnFunctionsChanged(BSTR systemTag) = 0;
    // 8 (slot 14): a text of the DTM for the user.
    virtual HRESULT OnDtmText(BSTR systemTag, BSTR text) = 0;
    // 9, 10 (slots 15, 16): the frame's own.
    virtual HRESULT Slot15(BSTR systemTag, BSTR text) = 0;
    virtual HRESULT Slot16(BSTR systemTag) = 0;
    // 11 (slot 17): the DTM went online (TRUE) or left online (FALSE).
    virtual HRESULT OnOnlineStateChanged(BSTR systemTag, VARIANT_BOOL online) = 0;
    // 12 (slot 18): the DTM is prepared to be released.
    virtual HRESULT OnReleasePrepared(BSTR systemTag) = 0;
    // 13 (slot 19): the DTM is prepared to release its communication.
    virtual HRESULT OnCommunicationReleasePrepared(BSTR systemTag) = 0;
    // 14 (slot 20): an invoked function has finished.
    virtual HRESULT OnFunctionFinished(BSTR invokeId, VARIANT_BOOL success) = 0;
    // 15 (slot 21): the answer of a topology scan (a DTMTopologyScanSchema document).
    virtual HRESULT OnTopologyScanResponse(BSTR invokeId, BSTR document) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameDtmEvents> = platform::make_guid("F15BA42E-BBF1-42ED-8009-7F664A002CFB");
inline constexpr const IID& IID_IFrameDtmEvents = platform::iid_of<IFrameDtmEvents>;

// State transitions, offered by FDT 1.2.1 frames only.
struct IFrameStateEvents : IDispatch {
    // 1 (slot 7): a state transition (a DTMStateSchema document).
    virtual HRESULT OnStateChanged(BSTR systemTag, BSTR document) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameStateEvents> = platform::make_guid("494FFD2B-6E58-4E42-80DB-85EBDF6E2CF5");
inline constexpr const IID& IID_IFrameStateEvents = platform::iid_of<IFrameStateEvents>;

// The frame's project topology.
struct IFrameTopology : IDispatch {
    virtual HRESULT Slot7(BSTR systemTag, BSTR* result) = 0;
    // 2 (slot 8): the child DTMs below a node (the DTM's system tag, channel path; a DtmChildList document).
    virtual HRESULT GetChildNodes(BSTR systemTag, BSTR channelPath, BSTR* childList) = 0;
    virtual HRESULT Slot9(BSTR systemTag, BSTR* result) = 0;
    // 4 (slot 10): may the child DTM go (the child's system tag, channel path).
    virtual HRESULT CanRemoveChild(BSTR childSystemTag, BSTR channelPath, VARIANT_BOOL* allowed) = 0;
    // 5 (slot 11): the DTM object of a system tag, with a reference.
    virtual HRESULT GetDtmForSystemTag(BSTR systemTag, IUnknown** dtm) = 0;
    virtual HRESULT Slot12(BSTR systemTag, BSTR* result) = 0;
    virtual HRESULT Slot13(BSTR systemTag, BSTR* result) = 0;
    // 8 (slot 14): gives back what method 5 handed out.
    virtual HRESULT ReleaseDtmForSystemTag(BSTR systemTag, VARIANT_BOOL* released) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameTopology> = platform::make_guid("036D147A-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IFrameTopology = platform::iid_of<IFrameTopology>;

// The frame's audit trail.
struct IFrameAuditTrail : IDispatch {
    // 1 (slot 7): opens a transaction.
    virtual HRESULT StartTransaction(BSTR systemTag, VARIANT_BOOL* opened) = 0;
    // 2 (slot 8): one DTMAuditTrailSchema document.
    virtual HRESULT AuditTrailEvent(BSTR systemTag, BSTR document) = 0;
    // 3 (slot 9): closes the transaction.
    virtual HRESULT EndTransaction(BSTR systemTag, VARIANT_BOOL* closed) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameAuditTrail> = platform::make_guid("036D1479-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IFrameAuditTrail = platform::iid_of<IFrameAuditTrail>;

// Controls the frame opens and closes for the DTM.
struct IFrameActiveXRequests : IDispatch {
    // 1 (slot 7): opens the control of a function (a DTMFunctionCallSchema document).
    virtual HRESULT OpenActiveXControlRequest(BSTR systemTag, BSTR functionCall, VARIANT_BOOL* opened) = 0;
    // 2 (slot 8): closes an open control by its name.
    virtual HRESULT CloseActiveXControlRequest(BSTR name, VARIANT_BOOL* closed) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameActiveXRequests> =
    platform::make_guid("5959F485-2C51-4A55-80A7-DD3C45D8BAF2");
inline constexpr const IID& IID_IFrameActiveXRequests = platform::iid_of<IFrameActiveXRequests>;

// User messages shown by the frame.
struct IFrameDialog : IDispatch {
    // 1 (slot 7): a user message (an FDTUserMessageSchema document); the answer document.
    virtual HRESULT UserDialog(BSTR systemTag, BSTR message, BSTR* answer) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameDialog> = platform::make_guid("15C19931-6161-11D4-A0A9-005004011A04");
inline constexpr const IID& IID_IFrameDialog = platform::iid_of<IFrameDialog>;

// Answers of the single-instance data access (DTMItemListSchema documents).
struct IFrameDataAccessEvents : IDispatch {
    // 1 (slot 7): the item list.
    virtual HRESULT OnItemListResponse(BSTR invokeId, BSTR document) = 0;
    virtual HRESULT Slot8(BSTR invokeId, BSTR document) = 0;
    // 3 (slot 9): a read answer.
    virtual HRESULT OnReadResponse(BSTR invokeId, BSTR document) = 0;
    // 4 (slot 10): a write answer.
    virtual HRESULT OnWriteResponse(BSTR invokeId, BSTR document) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameDataAccessEvents> =
    platform::make_guid("2357691C-E69A-4E0A-A8AA-EB7F1D080CEF");
inline constexpr const IID& IID_IFrameDataAccessEvents = platform::iid_of<IFrameDataAccessEvents>;

// Results of a channel scan.
struct IFrameChannelScanEvents : IDispatch {
    // 1 (slot 7): a channel-scan result (a ScanIdentifications document).
    virtual HRESULT OnScanResponse(BSTR invokeId, BSTR document) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameChannelScanEvents> =
    platform::make_guid("515590B9-5177-474A-9310-708A3E785B2B");
inline constexpr const IID& IID_IFrameChannelScanEvents = platform::iid_of<IFrameChannelScanEvents>;
