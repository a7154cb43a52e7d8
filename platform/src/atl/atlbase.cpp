// The out-of-line parts of CComBSTR and CComVariant.
#include "platform/atlbase.h"
#include "platform/text.h"

#include <cstring>

// Builds BSTR and VARIANT values from narrow text and COM pointers, appends to strings and
// compares variants. Narrow text is widened to UTF-16 before a BSTR is allocated from it, and the
// bad_alloc this may raise is caught because the constructors are noexcept. Append reports a lack
// of memory as E_OUTOFMEMORY and leaves the old string in place.
CComBSTR::CComBSTR(LPCSTR text) noexcept
{
    if (!text)
        return;
    try {
        const std::u16string wide = platform::to_utf16(text);
        m_str = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    } catch (const std::bad_alloc&) {
        m_str = nullptr;
    }
}

HRESULT CComBSTR::Append(LPCOLESTR text, int length) noexcept
{
    if (length < 0)
        return E_INVALIDARG;
    if (length == 0)
        return S_OK;
    if (!text)
        return E_INVALIDARG;
    const UINT old = Length();
    // With a null source SysAllocStringLen reserves the length and writes the terminator, so the
    // two copies below need not add one.
    BSTR joined = SysAllocStringLen(nullptr, old + static_cast<UINT>(length));
    if (!joined)
        return E_OUTOFMEMORY;
    if (old)
        std::memcpy(joined, m_str, old * sizeof(OLECHAR));
    // Copied before Attach replaces the old string, so text may point into m_str itself.
    std::memcpy(joined + old, text, static_cast<size_t>(length) * sizeof(OLECHAR));
    Attach(joined);
    return S_OK;
}

HRESULT CComBSTR::Append(LPCOLESTR text) noexcept
{
    if (!text)
        return S_OK;
    return Append(text, static_cast<int>(platform::u16len(text)));
}

CComVariant::CComVariant(LPCSTR text) noexcept : CComVariant()
{
    if (!text) {
        SetBstr(nullptr, false);
        return;
    }
    try {
        const std::u16string wide = platform::to_utf16(text);
        SetBstr(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())), true);
    } catch (const std::bad_alloc&) {
        SetBstr(nullptr, true);
    }
}

CComVariant::CComVariant(IDispatch* value) noexcept : CComVariant()
{
    vt = VT_DISPATCH;
    pdispVal = value;
    // The variant holds its own reference; the caller keeps the one it had.
    if (value)
        value->AddRef();
}

bool CComVariant::operator==(const VARIANT& other) const noexcept
{
    if (vt != other.vt)
        return false;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR:
        return platform::bstr_view(bstrVal) == platform::bstr_view(other.bstrVal);
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // Compares the pointers as they stand, without asking for IUnknown, so two interfaces of
        // one object can differ.
        return punkVal == other.punkVal;
    case VT_BOOL:
    case VT_I2:
    case VT_UI2:
        return iVal == other.iVal;
    case VT_I1:
    case VT_UI1:
        return bVal == other.bVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    // A float shares its four bytes with lVal, so its bits are compared.
    case VT_R4:
        return lVal == other.lVal;
    case VT_I8:
    case VT_UI8:
    case VT_CY:
    case VT_R8:
    case VT_DATE:
        return llVal == other.llVal;
    default:
        return VarCmp(const_cast<VARIANT*>(static_cast<const VARIANT*>(this)), const_cast<VARIANT*>(&other), 0, 0) ==
               VARCMP_EQ;
    }
}
