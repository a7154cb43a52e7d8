// The module's own interfaces, by identity. Their methods come with the classes that implement
// them.
#pragma once

#include "platform/oleauto.h"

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

// The HART channel's own interface: device list, scans, address change, child DTMs.
struct IHARTCommChannel : IDispatch {};
template <>
inline constexpr IID platform::iid_of<IHARTCommChannel> = platform::make_guid("C23E31C4-A552-42B8-8235-E0D94FEE4AA1");
inline constexpr const IID& IID_IHARTCommChannel = platform::iid_of<IHARTCommChannel>;
