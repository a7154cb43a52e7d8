// Reading and writing single fields of a parameter record by their field-select bit.
#include "param/koParamAttributes.h"

#include <utility>

#include "platform/com.h"
#include "platform/holder.h"

namespace kofdt {

// The bit must equal a row's bit exactly, so a mask that combines several fields finds no row and
// gives null.
const ParamAttribute* FindParamAttribute(DWORD bit) noexcept
{
    for (const ParamAttribute& row : kParamAttributes)
        if (row.bit == bit)
            return &row;
    return nullptr;
}

// WriteParamAttribute asks this before it stores a value's raw bits as a number, because the bits
// of a pointer would be meaningless there.
bool VarTypeHoldsPointer(VARTYPE vt) noexcept
{
    // The flags are tested before the base type: a byte array is VT_ARRAY with VT_UI1, and its
    // base type alone would pass for a plain number.
    if (vt & (VT_ARRAY | VT_BYREF | VT_VECTOR))
        return true;
    switch (vt & VT_TYPEMASK) {
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_VARIANT:
    case VT_RECORD:
    case VT_PTR:
    case VT_SAFEARRAY:
    case VT_CARRAY:
    case VT_LPSTR:
    case VT_LPWSTR:
    case VT_USERDEFINED:
    case VT_BLOB:
    case VT_STREAM:
    case VT_STORAGE:
    case VT_STREAMED_OBJECT:
    case VT_STORED_OBJECT:
    case VT_BLOB_OBJECT:
    case VT_CF:
    case VT_CLSID:
        return true;
    default:
        return false;
    }
}

// The result is built in a local VARIANT and handed over at the end, so on failure the caller's
// value is unchanged. That value must be initialised, because it is cleared before it is replaced.
HRESULT ReadParamAttribute(const ParInfo& record, DWORD bit, VARIANT* value)
{
    if (!value)
        return E_INVALIDARG;
    const ParamAttribute* row = FindParamAttribute(bit);
    if (!row)
        return E_FAIL;
    platform::unique_variant result;
    switch (row->form) {
    case PAF_NUMBER:
        result.vt = VT_UI4;
        result.ulVal = record.*(row->number);
        break;
    case PAF_VALUE: {
        RETURN_IF_FAILED(VariantCopy(result.get(), &(record.*(row->value))));
        break;
    }
    case PAF_TEXT: {
        const BSTR text = record.*(row->text);
        result.vt = VT_BSTR;
        // A null text is returned as VT_BSTR with a null string. Copying by length keeps an empty
        // text distinct from null and preserves embedded zeros.
        result.bstrVal = nullptr;
        if (text) {
            result.bstrVal = SysAllocStringLen(text, SysStringLen(text));
            if (!result.bstrVal)
                return E_OUTOFMEMORY;
        }
        break;
    }
    case PAF_VARTYPE:
        result.vt = VT_UI2;
        result.uiVal = record.varType;
        break;
    case PAF_CHECK_KIND:
        result.vt = VT_UI2;
        result.uiVal = record.checkKind;
        break;
    case PAF_PERSISTENT:
        // The field's low 16 bits as they are: the default 1 reads as 1, not as VARIANT_TRUE.
        result.vt = VT_BOOL;
        // A stored -1 is 0xFFFFFFFF, whose low half 0xFFFF reads as -1, which is VARIANT_TRUE.
        result.boolVal = static_cast<VARIANT_BOOL>(static_cast<uint32_t>(record.persistent) & 0xFFFFu);
        break;
    }
    VariantClear(value);
    *value = result.release();
    return S_OK;
}

// Writes the one field that bit selects. The variable type can be read but not written, so it is
// refused together with unknown bits.
HRESULT WriteParamAttribute(ParInfo& record, DWORD bit, const VARIANT& value)
{
    const ParamAttribute* row = FindParamAttribute(bit);
    if (!row || row->form == PAF_VARTYPE)
        return E_FAIL;
    // These three forms take the value's bits without converting them, which is why types that
    // hold a pointer are rejected first.
    const bool numberForm = row->form == PAF_NUMBER || row->form == PAF_CHECK_KIND || row->form == PAF_PERSISTENT;
    if (numberForm && VarTypeHoldsPointer(value.vt))
        return DISP_E_TYPEMISMATCH;
    const ULONG payload = value.ulVal;
    switch (row->form) {
    case PAF_NUMBER:
        record.*(row->number) = payload;
        return S_OK;
    case PAF_VALUE: {
        VARIANT& field = record.*(row->value);
        platform::unique_variant copy;
        // Copying before clearing keeps the old field if the copy fails, and also works when value
        // is the field itself.
        RETURN_IF_FAILED(VariantCopy(copy.get(), &value));
        VariantClear(&field);
        field = copy.release();
        return S_OK;
    }
    case PAF_TEXT: {
        if (value.vt != VT_BSTR)
            return DISP_E_TYPEMISMATCH;
        BSTR copy = nullptr;
        if (value.bstrVal) {
            copy = SysAllocStringLen(value.bstrVal, SysStringLen(value.bstrVal));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        BSTR& field = record.*(row->text);
        // The new text is in place before the old one is freed. As the copy was made earlier,
        // value may even hold the field's own string.
        SysFreeString(std::exchange(field, copy));
        return S_OK;
    }
    case PAF_CHECK_KIND:
        record.checkKind = static_cast<USHORT>(payload & 0xFFFFu);
        return S_OK;
    case PAF_PERSISTENT:
        // The low 16 bits are widened with their sign: 0xFFFF becomes -1 and 1 stays 1, so a value
        // from ReadParamAttribute can be written back unchanged.
        record.persistent = static_cast<BOOL>(static_cast<int16_t>(payload & 0xFFFFu));
        return S_OK;
    // Already refused at the top.
    case PAF_VARTYPE:
        break;
    }
    return E_FAIL;
}

}  // namespace kofdt
