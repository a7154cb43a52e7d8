// Validation of proposed values (IkoFdtParameterValidation) and its checks: range with text length
// and declared type (check kind 0), enumeration (1) and bit enumeration (2). Included by
// koParamHandlerBodies.h.
//
// Validate works on a copy of the record and writes nothing. A check that lacks what it needs
// (no type information, limits that are not numbers) lets the value pass; a failing HRESULT means
// the check could not be made, not that the value is invalid.
#pragma once

#include <concepts>
#include <cmath>

#include "param/koParamHandler.h"
#include "runtime/koFdtTypeNames.h"
#include "platform/atlbase.h"
#include "platform/holder.h"

namespace kofdt::detail {
// The type-information reader of the attribute part (GetSimpleTypeAttribute), when the owner's
// handler has one; without it no parameter has readable type information.
template <class Owner>
concept reads_simple_type_attribute = requires(Owner& owner, VARIANT id, BSTR name, BSTR* text) {
    { owner.GetSimpleTypeAttribute(id, name, text) } -> std::convertible_to<HRESULT>;
};
}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// Validate, ValidateAndSet
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::Validate(VARIANT id, VARIANT value, DWORD* status)
{
    if (!status)
        return E_INVALIDARG;
    // Every failure below leaves the mark of a parameter that was not checked.
    *status = PF_UNCHECKED;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG number = 0;
        HRESULT hr = ParamIdFromVariant(id, &number);
        RETURN_IF_FAILED(hr);
        ParInfo record;
        RETURN_IF_FAILED(GetParInfo(number, &record));
        *status = record.flags;
        if (record.flags & PF_UNCHECKED)
            return S_OK;

        BOOL valid = FALSE;
        switch (record.checkKind) {
        case PCK_RANGE:
            hr = IsValidRangeValue(record, value, &valid);
            break;
        case PCK_ENUMERATION:
            hr = IsValidEnumerationValue(record, value, &valid);
            break;
        case PCK_BIT_ENUMERATION:
            hr = IsValidBitEnumerationValue(record, value, &valid);
            break;
        default:
            return E_FAIL;
        }
        RETURN_IF_FAILED(hr);

        DWORD result = record.flags;
        if (valid)
            result &= ~PF_INVALID;
        else
            result |= PF_INVALID;
        // Only a device parameter loses PF_DIFFERS for a value equal to the stored one: a parameter of
        // the DTM itself keeps what device access last said.
        if (!IsVariantEqual(value, record.value))
            result |= PF_DIFFERS;
        else if (record.kind != PK_DTM)
            result &= ~PF_DIFFERS;
        *status = result;
        return S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ValidateAndSet(VARIANT id, VARIANT value, VARIANT_BOOL* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // Through the object's own interface, so that an owner's own Validate decides.
        CComPtr<IkoFdtParameterValidation> validation;
        RETURN_IF_FAILED(QueryOwnerInterface(&validation));
        DWORD status = 0;
        RETURN_IF_FAILED(validation->Validate(id, value, &status));
        if (status & PF_UNCHECKED) {
            *result = VARIANT_TRUE;
            return S_OK;
        }
        ULONG number = 0;
        RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
        ParInfo update;
        update.flags = status;
        RETURN_IF_FAILED(SetParInfoFields(number, PIF_FLAGS, update));
        // The verdict is stored with the value: an invalid value is taken, marked PF_INVALID.
        RETURN_IF_FAILED(SetParameterValue(CFdtVariant(number), value));
        *result = VARIANT_TRUE;
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// The checks
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::IsValidRangeValue(const ParInfo& record, VARIANT value, BOOL* valid)
{
    if (!valid)
        return E_INVALIDARG;
    *valid = TRUE;
    if (record.checkKind != PCK_RANGE)
        return E_FAIL;
    if (value.vt == VT_EMPTY) {
        *valid = FALSE;
        return S_OK;
    }
    // The HRESULTs of the length and type steps are not passed on: they only decide validity.
    if (record.varType == VT_BSTR && value.vt == VT_BSTR) {
        IsValidStringLength(record, value, valid);
        if (!*valid)
            return S_OK;
    }
    IsValidTypedValue(record, value, valid);
    if (!*valid)
        return S_OK;

    if (record.varType == VT_BSTR || record.varType == VT_BOOL || record.varType == (VT_ARRAY | VT_UI1))
        return S_OK;
    if (IsVariantEqual(record.minValue, record.maxValue))
        return S_OK;  // equal limits (both empty included): no range
    platform::unique_variant number, low, high;
    if (FAILED(VariantChangeType(number.get(), &value, 0, VT_R8)) ||
        FAILED(VariantChangeType(low.get(), &record.minValue, 0, VT_R8)) ||
        FAILED(VariantChangeType(high.get(), &record.maxValue, 0, VT_R8)))
        return S_OK;  // limits or value that are not numbers check nothing
    // Written so that NaN compares false on every side and comes out invalid.
    *valid = (low.get()->dblVal <= number.get()->dblVal && number.get()->dblVal <= high.get()->dblVal) ? TRUE : FALSE;
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::IsValidStringLength(const ParInfo& record, VARIANT value, BOOL* valid)
{
    if (!valid)
        return E_INVALIDARG;
    *valid = TRUE;
    platform::unique_variant maxText;
    if (FAILED(ChangeVariantType(maxText.get(), &record.maxValue, VT_BSTR, 0, 0)) ||
        SysStringLen(maxText.get()->bstrVal) == 0)
        return S_OK;  // no maximum: no limit
    platform::unique_variant maxNumber;
    const HRESULT hr = ChangeVariantType(maxNumber.get(), &record.maxValue, VT_I4, 0, 0);
    if (FAILED(hr) || maxNumber.get()->vt != VT_I4)
        return hr;  // a maximum that is not a whole number sets no limit
    const LONG limit = maxNumber.get()->lVal;
    LONG64 length = value.vt == VT_BSTR ? static_cast<LONG64>(SysStringLen(value.bstrVal)) : 0;
    // A text one character longer than an odd limit passes.
    if (limit > 0 && (limit % 2) == 1 && length == static_cast<LONG64>(limit) + 1)
        length = limit;
    if (length > 0 && length > limit)
        *valid = FALSE;
    return hr;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::IsValidTypedValue(const ParInfo& record, VARIANT value, BOOL* valid)
{
    if (!valid)
        return E_INVALIDARG;
    platform::unique_bstr typeName;
    HRESULT hr = E_FAIL;
    if constexpr (kofdt::detail::reads_simple_type_attribute<Owner>) {
        platform::unique_bstr attribute(SysAllocString(u"type"));
        if (!attribute)
            return E_OUTOFMEMORY;
        hr = owner().GetSimpleTypeAttribute(CFdtVariant(record.id), attribute.get(), typeName.put());
    }
    if (FAILED(hr) || !typeName)
        return S_FALSE;  // no type information: nothing to check
    VARTYPE target = VT_EMPTY;
    VarTypeFromName(typeName.get(), &target);
    if (target == VT_EMPTY)
        target = record.varType;
    platform::unique_variant converted;
    hr = ChangeVariantType(converted.get(), &value, target, 0, 0);
    *valid = SUCCEEDED(hr) ? TRUE : FALSE;
    return hr;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::IsValidEnumerationValue(const ParInfo& record, VARIANT value,
                                                                    BOOL* valid)
{
    if (!valid)
        return E_INVALIDARG;
    *valid = FALSE;
    if (record.checkKind != PCK_ENUMERATION || record.enumeration.vt != (VT_ARRAY | VT_BSTR))
        return E_FAIL;
    // A value that is not of the parameter's type, or no number, is invalid, not an error.
    platform::unique_variant typed;
    if (FAILED(ChangeVariantType(typed.get(), &value, record.varType, 0, 0)) || typed.get()->vt != record.varType)
        return S_OK;
    platform::unique_variant number;
    if (FAILED(ChangeVariantType(number.get(), typed.get(), VT_I4, 0, 0)) || number.get()->vt != VT_I4)
        return S_OK;
    ULONG index = 0;
    platform::unique_bstr text;
    *valid = FindEnumEntryByValue(record.enumeration, number.get()->lVal, &index, text.put()) ? TRUE : FALSE;
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::IsValidBitEnumerationValue(const ParInfo& record, VARIANT value,
                                                                       BOOL* valid)
{
    if (!valid)
        return E_INVALIDARG;
    platform::unique_variant bits;
    RETURN_IF_FAILED_EXPECTED(ChangeVariantType(bits.get(), &value, VT_UI4, 0, 0));
    if (record.enumeration.vt != (VT_ARRAY | VT_BSTR))
        return E_INVALIDARG;
    if (!record.enumeration.parray)
        return E_UNEXPECTED;
    if (SafeArrayGetDim(record.enumeration.parray) != 1)
        return E_INVALIDARG;
    ULONG count = 0;
    RETURN_IF_FAILED(GetEnumEntryCount(record.enumeration, &count));
    ULONG mask = 0;
    for (ULONG i = 0; i < count; ++i) {
        LONG entry = 0;
        platform::unique_bstr text;
        RETURN_IF_FAILED(GetEnumEntry(record.enumeration, i, &entry, text.put()));
        mask |= static_cast<ULONG>(entry);
    }
    *valid = (bits.get()->ulVal & ~mask) == 0 ? TRUE : FALSE;
    return S_OK;
}
