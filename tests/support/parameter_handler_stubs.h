// IkoFdtParameterHandler4 with every method refused (E_NOTIMPL), for the doubles that stand in
// for a DTM or channel: each overrides only what its tests call. Listed among a counted fake's
// bases in place of the interface; QueryInterface answers it under the interface's IID.
#pragma once

#include "param/koParamInterfaces.h"

namespace vkq::test {

class parameter_handler_stubs : public IkoFdtParameterHandler4 {
public:
    HRESULT ReadDeviceParameter(VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT WriteDeviceParameter(VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetParameterInfo(VARIANT, VARIANT*, BSTR*, VARTYPE*, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT DeviceParameterResponse(VARIANT_BOOL, VARIANT, VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT GetParameterAddress(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetParameterValueAndFlags(VARIANT, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetParameterValue(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT SetParameterValue(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT SetParameterAddress(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetParameterKind(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT PersistDataHook(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT LoadParameters(IUnknown*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SaveParameters(IUnknown*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT UploadAllParameters(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT DownloadAllParameters(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT RequestTransferCancel(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ReadParameterFromDevice(VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT WriteParameterToDevice(VARIANT, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
};

}  // namespace vkq::test

template <>
inline constexpr IID platform::iid_of<vkq::test::parameter_handler_stubs> = platform::iid_of<IkoFdtParameterHandler4>;
