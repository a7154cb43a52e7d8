// VARIANT lifetime: init, clear, deep copy, copy through one level of VT_BYREF.
#include "platform/oleauto.h"

#include <cstring>

namespace {

// The base types a VARIANT may hold by value (VT_ARRAY and VT_BYREF are handled apart).
bool is_value_type(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN:
    case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Element types an array VARIANT or a VT_BYREF may name.
bool is_array_or_ref_base(VARTYPE base)
{
    return base != VT_EMPTY && base != VT_NULL && (is_value_type(base) || base == VT_VARIANT);
}

HRESULT check_type(VARTYPE vt)
{
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE extra = vt & static_cast<VARTYPE>(~VT_TYPEMASK);
    if (extra == 0)
        return is_value_type(base) ? S_OK : DISP_E_BADVARTYPE;
    if (extra == VT_ARRAY || extra == VT_BYREF || extra == (VT_ARRAY | VT_BYREF))
        return is_array_or_ref_base(base) ? S_OK : DISP_E_BADVARTYPE;
    return DISP_E_BADVARTYPE;
}

void set_empty(VARIANT* v)
{
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

// Size of a value stored behind a VT_BYREF pointer of base type `base`.
size_t ref_value_size(VARTYPE base)
{
    switch (base) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    default: return 0;
    }
}

}  // namespace

void VariantInit(VARIANTARG* pvarg)
{
    if (pvarg)
        set_empty(pvarg);
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg)
        return E_INVALIDARG;
    const HRESULT hr = check_type(pvarg->vt);
    if (FAILED(hr))
        return hr;
    if ((pvarg->vt & VT_BYREF) == 0) {
        if (pvarg->vt & VT_ARRAY) {
            const HRESULT destroyed = SafeArrayDestroy(pvarg->parray);
            if (FAILED(destroyed))
                return destroyed;  // a locked array stays with its VARIANT
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
        }
    }
    set_empty(pvarg);
    pvarg->llVal = 0;
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    HRESULT hr = check_type(pvargSrc->vt);
    if (FAILED(hr))
        return hr;

    // Build the copy first, so a failure leaves the destination as it was.
    VARIANT copy;
    std::memcpy(&copy, pvargSrc, sizeof(VARIANT));
    if ((copy.vt & VT_BYREF) == 0) {
        if (copy.vt & VT_ARRAY) {
            hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr))
                return hr;
        } else if (copy.vt == VT_BSTR) {
            if (pvargSrc->bstrVal) {
                copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                                     SysStringByteLen(pvargSrc->bstrVal));
                if (!copy.bstrVal)
                    return E_OUTOFMEMORY;
            }
        } else if (copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) {
            if (copy.punkVal)
                copy.punkVal->AddRef();
        }
    }
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    std::memcpy(pvargDest, &copy, sizeof(VARIANT));
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc)
{
    if (!pvarDest || !pvargSrc)
        return E_INVALIDARG;
    if ((pvargSrc->vt & VT_BYREF) == 0)
        return VariantCopy(pvarDest, pvargSrc);
    HRESULT hr = check_type(pvargSrc->vt);
    if (FAILED(hr))
        return hr;
    if (!pvargSrc->byref)
        return E_INVALIDARG;

    // A borrowed view of the referenced value, deep-copied by VariantCopy below.
    VARIANT view;
    VariantInit(&view);
    const VARTYPE target = pvargSrc->vt & static_cast<VARTYPE>(~VT_BYREF);
    if (target == VT_VARIANT) {
        const VARIANT* inner = pvargSrc->pvarVal;
        if (inner->vt & VT_BYREF)
            return E_INVALIDARG;  // only one level is followed
        std::memcpy(&view, inner, sizeof(VARIANT));
    } else if (target & VT_ARRAY) {
        view.parray = *pvargSrc->pparray;
        view.vt = target;
    } else if (target == VT_DECIMAL) {
        std::memcpy(&view.decVal, pvargSrc->pdecVal, sizeof(DECIMAL));
        view.vt = VT_DECIMAL;
    } else {
        std::memcpy(&view.llVal, pvargSrc->byref, ref_value_size(target));
        view.vt = target;
    }

    VARIANT copy;
    VariantInit(&copy);
    hr = VariantCopy(&copy, &view);
    if (FAILED(hr))
        return hr;
    // The destination may be the source itself: clear it only once the copy is made.
    hr = VariantClear(pvarDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    std::memcpy(pvarDest, &copy, sizeof(VARIANT));
    return S_OK;
}
