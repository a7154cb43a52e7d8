// The module's own interfaces, by identity. Their methods come with the classes that implement
// them.
#pragma once

#include "platform/oleauto.h"

// The empty dual interface of the module's three controls: they are reached through their
// toolkit interfaces, this is only their default dispatch face.
struct IAxDefault : IDispatch {};
template <>
inline constexpr IID platform::iid_of<IAxDefault> = platform::make_guid("360805E4-2CE0-4FC4-9541-8C41D9346AC0");
inline constexpr const IID& IID_IAxDefault = platform::iid_of<IAxDefault>;

// The device DTM's own interface: terminal commands, the HART tunnel and scans.
struct IVKQ_UDP_Dtm : IDispatch {
    // A HART frame (hexadecimal text) through the terminal to a channel's device; the answer frame.
    virtual HRESULT HartCommand(BYTE byModule, BYTE byChannel, BSTR bsCommand, BSTR* pbsResult) = 0;
    // One terminal request; its reply text (empty when none came).
    virtual HRESULT UDP(BSTR bsRequest, BSTR* pbsResult) = 0;
    // A HART channel reports a new child DTM.
    virtual HRESULT DeviceDtmAdded(BSTR bsChildSystemTag, BSTR bsChannelName) = 0;
    virtual HRESULT StartScan(VARIANT_BOOL vbFull) = 0;
    virtual HRESULT StopScan() = 0;
    virtual HRESULT DoBackgroundScan(VARIANT_BOOL vbFull) = 0;
};
template <>
inline constexpr IID platform::iid_of<IVKQ_UDP_Dtm> = platform::make_guid("8E5CB69E-C0BF-4689-8913-AF69233A455A");
inline constexpr const IID& IID_IVKQ_UDP_Dtm = platform::iid_of<IVKQ_UDP_Dtm>;

// The HART channel's own interface: device list, scans, address change, child DTMs, its name and
// numbers.
struct IHARTCommChannel : IDispatch {
    virtual HRESULT GetNumberOfDevices(LONG* plDevCount) = 0;
    virtual HRESULT GetDeviceInfo(LONG lDevNum, BYTE* pbyPollAddress, BOOL* pbInUse, BSTR* pbsTag,
                                  BYTE* pbyManufacturer, BYTE* pbyDeviceType, LONG* plDeviceID,
                                  BYTE* pbyHardwareRevision, BYTE* pbySoftwareRevision) = 0;
    virtual HRESULT StartScan(VARIANT_BOOL vbFull) = 0;
    virtual HRESULT StopScan() = 0;
    virtual HRESULT ChangeAddress(BYTE byFromAddress, BYTE byToAddress) = 0;
    // A copy of the channel name; E_INVALIDARG for null, E_OUTOFMEMORY when no name is set.
    virtual HRESULT GetChannelName(BSTR* pbsChannelName) = 0;
    virtual HRESULT GetChildDtmInfoBySysTag(BSTR bsSystemTag, BSTR* pbsDtmTag, BYTE* pbyAddress) = 0;
    virtual HRESULT SetDeviceDtmInfo(BSTR bsSystemTag, BYTE byAddress, BSTR bsTag) = 0;
    virtual HRESULT UpdateChildList() = 0;
    virtual HRESULT GetChildCount(DWORD* pdwCount) = 0;
    virtual HRESULT GetChildDtmInfoByIndex(ULONG ulIndex, BSTR* pbsSystemTag, BSTR* pbsDtmTag, BYTE* pbyAddress) = 0;
    // The module and channel numbers (parameters 1002 and 1003, widened); E_INVALIDARG for null,
    // E_UNEXPECTED when either is not VT_UI1.
    virtual HRESULT GetChannelInfo(LONG* plModule, LONG* plChannel) = 0;
    virtual HRESULT ChildDtmChanged(BSTR bsSystemTag) = 0;
};
template <>
inline constexpr IID platform::iid_of<IHARTCommChannel> = platform::make_guid("C23E31C4-A552-42B8-8235-E0D94FEE4AA1");
inline constexpr const IID& IID_IHARTCommChannel = platform::iid_of<IHARTCommChannel>;
