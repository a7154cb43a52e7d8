// The optional device-access interfaces that an owner object of a parameter handler may offer, and
// the access subscriptions of the handler. No class of this system implements them: the handler
// asks its own object for them and, where they are missing, answers with the failure its method
// states (E_FAIL, E_NOINTERFACE, E_POINTER); test owners offer fakes of them.
//
// Methods are in their order after IDispatch's. Ids are the caller's VARIANTs as received.
#pragma once

#include "param/koParamInterfaces.h"
#include "runtime/koFdtVariant.h"
#include "platform/atlbase.h"
#include "platform/oleauto.h"

// Single device exchanges whose completion comes back later through DeviceParameterResponse.
struct IDeviceParameterAccess : IDispatch {
    // 7: the frame's communication interface (set) or null (release), from the device DTM.
    virtual HRESULT SetCommunication(IUnknown* communication) = 0;
    // 8: starts a read; *result TRUE when started.
    virtual HRESULT ReadParameterRequest(VARIANT id, VARIANT_BOOL* result) = 0;
    // 9: starts a write; *result TRUE when started.
    virtual HRESULT WriteParameterRequest(VARIANT id, VARIANT value, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDeviceParameterAccess> =
    platform::make_guid("8189128D-655C-439E-B888-88389F213DE8");
inline constexpr const IID& IID_IDeviceParameterAccess = platform::iid_of<IDeviceParameterAccess>;

// The second device path: reads and writes that complete within the call.
struct IDeviceParameterIo : IDispatch {
    virtual HRESULT ReadParameter(VARIANT id, VARIANT_BOOL* result) = 0;              // 7
    virtual HRESULT WriteParameter(VARIANT id, VARIANT value, VARIANT_BOOL* result) = 0;  // 8
};
template <>
inline constexpr IID platform::iid_of<IDeviceParameterIo> = platform::make_guid("5BB187FF-E852-452E-B82D-2A98B6549F78");
inline constexpr const IID& IID_IDeviceParameterIo = platform::iid_of<IDeviceParameterIo>;

// Whole data sets: dataSetName is the name (VT_BSTR) of a temporary named list holding the members;
// flag -1 in downloads and in the DTM's upload of "UploadList", 0 in the upload of a named list.
struct IDeviceDataSetTransfer : IDispatch {
    virtual HRESULT ReadDataSet(VARIANT dataSetName, BSTR invokeId, LONG flag, VARIANT_BOOL* result) = 0;   // 7
    virtual HRESULT WriteDataSet(VARIANT dataSetName, BSTR invokeId, LONG flag, VARIANT_BOOL* result) = 0;  // 8
    // 9: cancels the transfer named by invokeId; *result TRUE when it will stop.
    virtual HRESULT CancelTransfer(BSTR invokeId, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDeviceDataSetTransfer> =
    platform::make_guid("BE102FC2-C3BE-4CAE-A731-D064FF5D22CB");
inline constexpr const IID& IID_IDeviceDataSetTransfer = platform::iid_of<IDeviceDataSetTransfer>;

// The callback of an access subscription: (the owner's parameter interface, its device access, the
// parameter id as VT_UI4, a word preset to 0xFFFFFFFF that the callback may change).
using ParamAccessSubscriptionCallback = HRESULT (*)(IkoFdtParameterHandler4* handler, IDeviceParameterAccess* access,
                                                    VARIANT id, ULONG* proceed);

// An access subscription: watches the members of one named list (looked up among the lists derived
// from the handler's subscription base) for the access codes that share a bit with both masks.
// Codes: 0x15 before and 0x25 after a device read, 0x16 before and 0x26 after a device write.
struct SParamAccessSubscription {
    CFdtVariant firstMask;   // its 32-bit payload is tested against the code
    CFdtVariant listName;    // the watched list
    CFdtVariant reserved;    // not read by the matching
    CFdtVariant secondMask;  // its 32-bit payload is tested against the code
    ParamAccessSubscriptionCallback callback = nullptr;
};

namespace kofdt {
// The 32-bit payload of a VARIANT: narrower integer types zero-extended, wider ones cut to their
// low 32 bits, anything that is not a number 0.
ULONG VariantPayload32(const VARIANT& value) noexcept;

// The DTM state in which the device is reached ("online").
inline constexpr LONG kStateOnline = 12;
// DTM event that ends the busy state of a parameter's refresh timer.
inline constexpr LONG kDtmEventDeviceExchangeEnded = 9;

// DTM events of the transfers.
inline constexpr LONG kDtmEventAuditTransaction = 52;        // VT_I2 -1 opens, 0 closes
inline constexpr LONG kDtmEventUploadDeviceParameters = 53;  // VT_BSTR invoke id

// Data-set state after a complete upload or download.
inline constexpr DWORD kDataSetAllDataLoaded = 3;
}  // namespace kofdt

namespace kofdt::detail {
// Asks obj for I through QueryInterface.
template <typename I>
CComPtr<I> QueryOn(IUnknown* obj)
{
    CComPtr<I> result;
    if (obj)
        static_cast<void>(obj->QueryInterface(&result));
    return result;
}
}  // namespace kofdt::detail
