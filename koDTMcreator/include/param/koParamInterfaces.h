// The COM interfaces of the parameter model, as the controls, the DTM thread, the UDP transport and
// the channels see them. Methods are in slot order (0 to 2 IUnknown, 3 to 6 IDispatch); parameter
// ids travel as VARIANTs and are changed to VT_UI4 by the method (a failed change is answered with
// its HRESULT; VT_UI4 0xFFFFFFFF stands for no parameter).
//
// The companion interfaces of the handler (parameter information, validation, import and export)
// are declared here beside it; the online parameters are part of the DTM contract.
#pragma once

#include "platform/oleauto.h"

// ---------------------------------------------------------------------------------------------
// IkoFdtParameterHandler4
// ---------------------------------------------------------------------------------------------
struct IkoFdtParameterHandler4 : IDispatch {
    // 7: reads one device parameter through the owner's device access; *result TRUE when started.
    virtual HRESULT ReadDeviceParameter(VARIANT id, VARIANT_BOOL* result) = 0;
    // 8: writes one device parameter (offline: checks and sets the value in the data set).
    virtual HRESULT WriteDeviceParameter(VARIANT id, VARIANT value, VARIANT_BOOL* result) = 0;
    // 9: the definition of a parameter; every out pointer optional; flags as VT_UI4.
    virtual HRESULT GetParameterInfo(VARIANT id, VARIANT* value, BSTR* name, VARTYPE* vt, VARIANT* minValue,
                                     VARIANT* maxValue, VARIANT* defaultValue, VARIANT* flags) = 0;
    // 10: completes a device read or write of a parameter.
    virtual HRESULT DeviceParameterResponse(VARIANT_BOOL success, VARIANT id, VARIANT value, BSTR errorText) = 0;
    // 11: the device address of a parameter.
    virtual HRESULT GetParameterAddress(VARIANT id, VARIANT* address) = 0;
    // 12: writes value (changed to the parameter's type) and/or the flag word (the first 32 bits of
    // flags' data, whatever its type) directly: no callbacks, notices or relations.
    virtual HRESULT SetParameterValueAndFlags(VARIANT id, VARIANT* value, VARIANT* flags) = 0;
    // 13: a copy of the current value in its stored type. E_INVALIDARG for a null value or the id
    // 0xFFFFFFFF or an absent id. Safe to call from any thread at any time.
    virtual HRESULT GetParameterValue(VARIANT id, VARIANT* value) = 0;
    // 14: the ordinary set: set hook, conversion, callbacks, notices and relations.
    virtual HRESULT SetParameterValue(VARIANT id, VARIANT value) = 0;
    // 15: stores the device address of a parameter.
    virtual HRESULT SetParameterAddress(VARIANT id, VARIANT address) = 0;
    // 16: the kind of a parameter as VT_UI4 (0 kept by the DTM, 1 device parameter).
    virtual HRESULT GetParameterKind(VARIANT id, VARIANT* kind) = 0;
    // 17: VARIANT_TRUE and S_OK, nothing else.
    virtual HRESULT PersistDataHook(VARIANT_BOOL* result) = 0;
    // 18 and 19: the parameter part of the data set, read from or written to a stream.
    virtual HRESULT LoadParameters(IUnknown* stream, VARIANT_BOOL* result) = 0;
    virtual HRESULT SaveParameters(IUnknown* stream, VARIANT_BOOL* result) = 0;
    // 20 and 21: upload or download of the whole data set.
    virtual HRESULT UploadAllParameters(BSTR requestText, VARIANT_BOOL* result) = 0;
    virtual HRESULT DownloadAllParameters(BSTR requestText, VARIANT_BOOL* result) = 0;
    // 22: sets the transfer-abort flag.
    virtual HRESULT RequestTransferCancel(VARIANT_BOOL* result) = 0;
    // 23: reads one device parameter through the second device path.
    virtual HRESULT ReadParameterFromDevice(VARIANT id, VARIANT_BOOL* result) = 0;
    // 24: writes one device parameter through the second device path.
    virtual HRESULT WriteParameterToDevice(VARIANT id, VARIANT value, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtParameterHandler4> =
    platform::make_guid("DB1358ED-5FAF-4F19-8373-65D28CC8B9B4");
inline constexpr const IID& IID_IkoFdtParameterHandler4 = platform::iid_of<IkoFdtParameterHandler4>;

// ---------------------------------------------------------------------------------------------
// IkoFdtParameterInfo
// ---------------------------------------------------------------------------------------------
// Single parameters by position and by field: beside IkoFdtParameterHandler4 on the same object.
// An attribute is a VT_BSTR (the private property of that name) or a field-select bit (PIF_*,
// changed to VT_UI4; PIF_EXISTS asks whether the id exists).
struct IkoFdtParameterInfo : IDispatch {
    // 7: the number of parameters as VT_UI4, written over *count without clearing it.
    virtual HRESULT GetParameterCountInfo(VARIANT* count) = 0;
    // 8: the id at a position in ascending id order as VT_UI4 (written without clearing).
    virtual HRESULT GetParameterIdAt(VARIANT index, VARIANT* id) = 0;
    // 9: one attribute of a parameter into *value (initialised by the caller; cleared first).
    virtual HRESULT GetParameterAttribute(VARIANT id, VARIANT attribute, VARIANT* value) = 0;
    // 10: writes one attribute of a parameter (the stored record's field alone, no set path).
    virtual HRESULT SetParameterAttribute(VARIANT id, VARIANT attribute, VARIANT value) = 0;
};

// ---------------------------------------------------------------------------------------------
// IkoFdtParameterValidation
// ---------------------------------------------------------------------------------------------
// Whether a proposed value suits a parameter, and storing a value with that verdict. Served by
// every parameter handler (the device DTM and each HART channel).
struct IkoFdtParameterValidation : IDispatch {
    // 7: *status is the parameter's flag word as it would be with value accepted (PF_INVALID and
    // PF_DIFFERS worked out again); PF_UNCHECKED in it means nothing was checked. *status is 0x8
    // after any failure before the flags were read. E_INVALIDARG for a null status.
    virtual HRESULT Validate(VARIANT id, VARIANT value, DWORD* status) = 0;
    // 8: validates, stores the status as the flag word and sets the value through SetParameterValue,
    // also when it is invalid (then marked PF_INVALID); *result VARIANT_TRUE when taken. A parameter
    // with PF_UNCHECKED is left alone and answers VARIANT_TRUE. E_INVALIDARG for a null result.
    virtual HRESULT ValidateAndSet(VARIANT id, VARIANT value, VARIANT_BOOL* result) = 0;
};

// ---------------------------------------------------------------------------------------------
// IkoFdtParametersImportExport
// ---------------------------------------------------------------------------------------------
// The handler's own "<PARAMETERS>" document: one Parameter element per parameter with its id,
// str_id, name, type name and value text.
struct IkoFdtParametersImportExport : IDispatch {
    // 7: the parameters marked changed; a null text and S_OK when none is. E_POINTER for null.
    virtual HRESULT ExportParameters(BSTR* result) = 0;
    // 8: writes the values of a "<PARAMETERS>" document, matched by id and type name, without
    // marking them changed; elements that do not fit are passed over. E_FAIL when it does not load.
    virtual HRESULT ImportParameters(BSTR xml) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtParametersImportExport> =
    platform::make_guid("41A61DEC-F2B4-4C75-95E9-01D277E7C9FB");
inline constexpr const IID& IID_IkoFdtParametersImportExport = platform::iid_of<IkoFdtParametersImportExport>;

// ---------------------------------------------------------------------------------------------
// IIDs of the companion interfaces
// ---------------------------------------------------------------------------------------------
// The GUIDs of the companion interfaces in one place.
namespace kofdt {
inline constexpr IID kIID_IkoFdtParameterInfo = platform::make_guid("CE6184E6-3487-4976-8772-6CA65AEC8AE7");
inline constexpr IID kIID_IkoFdtParameterValidation = platform::make_guid("FB98A7A0-9CCD-11D8-918F-00105AD83182");
inline constexpr IID kIID_IkoFdtParametersImportExport = platform::make_guid("41A61DEC-F2B4-4C75-95E9-01D277E7C9FB");
inline constexpr IID kIID_IkoFdtOnlineParameter = platform::make_guid("7EBE92A7-A44C-47FC-AB93-957C56A64508");
}  // namespace kofdt

template <>
inline constexpr IID platform::iid_of<IkoFdtParameterInfo> = kofdt::kIID_IkoFdtParameterInfo;
inline constexpr const IID& IID_IkoFdtParameterInfo = platform::iid_of<IkoFdtParameterInfo>;

template <>
inline constexpr IID platform::iid_of<IkoFdtParameterValidation> = kofdt::kIID_IkoFdtParameterValidation;
inline constexpr const IID& IID_IkoFdtParameterValidation = platform::iid_of<IkoFdtParameterValidation>;
