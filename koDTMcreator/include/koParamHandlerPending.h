// Operations of the parameter handler whose parts of the model are not built yet. Each stub changes
// a VARIANT id like the real operation will (a failed change is answered) and then answers
// E_NOTIMPL. A part that builds its operations deletes its block here and includes its own header
// from koFdtParameterHandler.h. Included by koFdtParameterHandler.h.
#pragma once

#include "koFdtParameterHandler.h"

namespace kofdt::detail {
// The id check every pending stub makes before it answers E_NOTIMPL.
inline HRESULT pending_with_id(const VARIANT& id) noexcept
{
    ULONG number = 0;
    const HRESULT hr = VariantToUInt(&id, &number);
    return FAILED(hr) ? hr : E_NOTIMPL;
}
}  // namespace kofdt::detail

// ---- Device parameter access and online transfer -------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ReadDeviceParameter(VARIANT id, VARIANT_BOOL*)
{
    return kofdt::detail::pending_with_id(id);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::WriteDeviceParameter(VARIANT id, VARIANT, VARIANT_BOOL*)
{
    return kofdt::detail::pending_with_id(id);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::DeviceParameterResponse(VARIANT_BOOL, VARIANT id, VARIANT, BSTR)
{
    return kofdt::detail::pending_with_id(id);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::DispatchAccessSubscriptions(VARIANT, ULONG, ULONG*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::UploadAllParameters(BSTR, VARIANT_BOOL*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::DownloadAllParameters(BSTR, VARIANT_BOOL*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::RequestTransferCancel(VARIANT_BOOL*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ReadParameterFromDevice(VARIANT id, VARIANT_BOOL*)
{
    return kofdt::detail::pending_with_id(id);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::WriteParameterToDevice(VARIANT id, VARIANT, VARIANT_BOOL*)
{
    return kofdt::detail::pending_with_id(id);
}
