// The module's own interfaces, by identity. Their methods come with the classes that implement
// them.
#pragma once

#include "platform/oleauto.h"

// The device DTM's own interface: terminal commands, the HART tunnel and scans, in slot order.
struct IVKQ_UDP_Dtm : IDispatch {
    // One HART frame (hex text) through the terminal to the device on a module's HART channel;
    // the response frame as hex text, written only on success.
    virtual HRESULT HartCommand(BYTE byModule, BYTE byChannel, BSTR bsCommand, BSTR* pbsResult) = 0;
    // One terminal command and its reply text (empty for every failure).
    virtual HRESULT UDP(BSTR bsRequest, BSTR* pbsResult) = 0;
    virtual HRESULT DeviceDtmAdded(BSTR bsChildSystemTag, BSTR bsChannelName) = 0;
    virtual HRESULT StartScan(VARIANT_BOOL vbFull) = 0;
    virtual HRESULT StopScan() = 0;
    virtual HRESULT DoBackgroundScan(VARIANT_BOOL vbFull) = 0;
};
template <>
inline constexpr IID platform::iid_of<IVKQ_UDP_Dtm> = platform::make_guid("8E5CB69E-C0BF-4689-8913-AF69233A455A");
inline constexpr const IID& IID_IVKQ_UDP_Dtm = platform::iid_of<IVKQ_UDP_Dtm>;

// The HART channel's own interface: device list, scans, address change, child DTMs.
struct IHARTCommChannel : IDispatch {};
template <>
inline constexpr IID platform::iid_of<IHARTCommChannel> = platform::make_guid("C23E31C4-A552-42B8-8235-E0D94FEE4AA1");
inline constexpr const IID& IID_IHARTCommChannel = platform::iid_of<IHARTCommChannel>;
