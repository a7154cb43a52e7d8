// IkoFdtParameterValidation: whether a proposed value suits a parameter, and storing a value with
// that verdict. Served by every parameter handler (the device DTM and each HART channel).
#pragma once

#include "param/koParamInterfaces.h"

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
template <>
inline constexpr IID platform::iid_of<IkoFdtParameterValidation> = kofdt::kIID_IkoFdtParameterValidation;
inline constexpr const IID& IID_IkoFdtParameterValidation = platform::iid_of<IkoFdtParameterValidation>;
