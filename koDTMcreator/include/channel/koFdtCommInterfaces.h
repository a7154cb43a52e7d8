// The FDT interfaces of a communication channel, as the frame and the device DTMs below it call
// them, and the callback interfaces of those device DTMs, with their IIDs.
//
// Methods are numbered from 1 after IUnknown and IDispatch (method 1 is slot 7). Where the system
// gives a method no meaning it keeps a place-holding name after its slot (SlotNN). The two callback
// identities are the ones the device DTMs answer; the channel's own interfaces carry identities of
// our own, which the frame stand-in and the tests ask for.
#pragma once

#include "platform/oleauto.h"
#include "platform/unknwn.h"

// ---------------------------------------------------------------------------------------------
// Callbacks of the device DTMs below a channel
// ---------------------------------------------------------------------------------------------
struct IFdtCommunicationEvents : IDispatch {
    // 1: the connection of the reference was aborted.
    virtual HRESULT OnAbort(BSTR communicationReference) = 0;
    // 2 to 4: the answer documents of a connect, a disconnect and a transaction.
    virtual HRESULT OnConnectResponse(BSTR invokeId, BSTR response) = 0;
    virtual HRESULT OnDisconnectResponse(BSTR invokeId, BSTR response) = 0;
    virtual HRESULT OnTransactionResponse(BSTR invokeId, BSTR response) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFdtCommunicationEvents> =
    platform::make_guid("036D1485-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IFdtCommunicationEvents = platform::iid_of<IFdtCommunicationEvents>;

// The FDT 1.2.1 connect answer with the parent's version.
struct IFdtCommunicationEvents2 : IDispatch {
    virtual HRESULT OnConnectResponse2(BSTR invokeId, BSTR parentVersion, BSTR response) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFdtCommunicationEvents2> =
    platform::make_guid("7A0AEF6A-A9E7-4673-8F45-01B8AC28F55D");
inline constexpr const IID& IID_IFdtCommunicationEvents2 = platform::iid_of<IFdtCommunicationEvents2>;

// ---------------------------------------------------------------------------------------------
// The channel's FDT interfaces
// ---------------------------------------------------------------------------------------------
struct IFdtCommunication : IDispatch {
    virtual HRESULT AbortRequest(BSTR abortDocument) = 0;                                               // 1
    virtual HRESULT ConnectRequest(IFdtCommunicationEvents* callBack, BSTR invokeId, BSTR protocolId,
                                   BSTR request, VARIANT_BOOL* result) = 0;                             // 2
    virtual HRESULT DisconnectRequest(BSTR invokeId, BSTR request, VARIANT_BOOL* result) = 0;           // 3
    virtual HRESULT TransactionRequest(BSTR invokeId, BSTR request, VARIANT_BOOL* result) = 0;          // 4
    virtual HRESULT GetSupportedProtocols(BSTR* protocols) = 0;                                         // 5
    virtual HRESULT SequenceBegin(BSTR text, VARIANT_BOOL* result) = 0;                                 // 6
    virtual HRESULT SequenceEnd(BSTR text, VARIANT_BOOL* result) = 0;                                   // 7
    virtual HRESULT SequenceStart(BSTR text, VARIANT_BOOL* result) = 0;                                 // 8
};
template <>
inline constexpr IID platform::iid_of<IFdtCommunication> = platform::make_guid("A9D7CF40-5C34-4C1D-A3D0-437D8363AFF9");
inline constexpr const IID& IID_IFdtCommunication = platform::iid_of<IFdtCommunication>;

struct IFdtChannel : IDispatch {
    // 1: the parent's system tag, "/" and the channel name.
    virtual HRESULT GetChannelPath(BSTR* path) = 0;
    // 2: the FDTBasicChannelParameterSchema document (the leading arguments are not read).
    virtual HRESULT GetChannelParameters(BSTR protocolId, BSTR parameterPath, BSTR* document) = 0;
    // 3: takes the tag of a channel parameters document; *result TRUE when it did.
    virtual HRESULT SetChannelParameters(BSTR protocolId, BSTR parameterPath, BSTR document, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFdtChannel> = platform::make_guid("3F97749A-5985-460E-8C5F-6912CE296223");
inline constexpr const IID& IID_IFdtChannel = platform::iid_of<IFdtChannel>;

struct IFdtChannelScan : IDispatch {
    virtual HRESULT StartChannelScan(BSTR invokeId, BSTR scanRequest, VARIANT_BOOL* result) = 0;
    virtual HRESULT CancelChannelScan(BSTR invokeId, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFdtChannelScan> = platform::make_guid("6184817C-99F4-41D5-A7D4-49F610E87441");
inline constexpr const IID& IID_IFdtChannelScan = platform::iid_of<IFdtChannelScan>;

struct IFdtChannelSubTopology : IDispatch {
    virtual HRESULT ScanRequest(BSTR invokeId, VARIANT_BOOL* result) = 0;
    virtual HRESULT ValidateAddChild(BSTR systemTag, VARIANT_BOOL* result) = 0;
    virtual HRESULT ValidateRemoveChild(BSTR systemTag, VARIANT_BOOL* result) = 0;
    virtual HRESULT OnAddChild(BSTR systemTag) = 0;
    virtual HRESULT OnRemoveChild(BSTR systemTag) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFdtChannelSubTopology> =
    platform::make_guid("F4CB0225-AB29-4E7B-9475-6735E5A787C4");
inline constexpr const IID& IID_IFdtChannelSubTopology = platform::iid_of<IFdtChannelSubTopology>;

struct IFdtChannelSubTopology2 : IDispatch {
    // 1: a device list document in, the completed one out.
    virtual HRESULT SetChildrenAddresses(BSTR deviceList, BSTR* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFdtChannelSubTopology2> =
    platform::make_guid("D0A45E02-5262-4590-A55D-79CBD3303581");
inline constexpr const IID& IID_IFdtChannelSubTopology2 = platform::iid_of<IFdtChannelSubTopology2>;

struct IFdtFunctionBlockData : IDispatch {
    // 1 (slot 7): FALSE for a channel without function blocks.
    virtual HRESULT Slot7(VARIANT_BOOL* result) = 0;
    // 2: the FDTFailSafeDataSchema document (the leading argument is not read).
    virtual HRESULT GetFailSafeData(BSTR parameterPath, BSTR* document) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFdtFunctionBlockData> =
    platform::make_guid("1A6E9F47-346C-41AC-87E6-EEC9AF9E5245");
inline constexpr const IID& IID_IFdtFunctionBlockData = platform::iid_of<IFdtFunctionBlockData>;
