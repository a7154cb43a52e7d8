// Plain VARIANT values for test tables. The caller owns what they hold (VariantClear, or hand
// them to a unique_variant).
#pragma once

#include "platform/oleauto.h"

namespace vkq::test {

inline VARIANT i2(SHORT v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I2;
    x.iVal = v;
    return x;
}

inline VARIANT i4(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

inline VARIANT ui4(ULONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_UI4;
    x.ulVal = v;
    return x;
}

inline VARIANT r8(double v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
}

// VT_BSTR holding a copy of t.
inline VARIANT text(const char16_t* t)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(t);
    return x;
}

}  // namespace vkq::test
