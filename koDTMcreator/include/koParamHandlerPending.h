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

// ---- Relations and update expressions, relation hooks --------------------------------------
// The set path runs through these two on every change: until relations are built there is
// nothing to collect or replay.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ProcessParameterExpressions(DWORD, DWORD, DWORD)
{
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::UpdateBatch(bool)
{
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ProcessUpdateExpression(DWORD, OLECHAR*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateInactiveRelation(IkoFdtParameterHandler4*, DWORD, DWORD, DWORD,
                                                                     BOOL*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateWriteAccessRelation(IkoFdtParameterHandler4*, DWORD, DWORD,
                                                                        DWORD, BOOL*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateEnumerationRelation(IkoFdtParameterHandler4*, DWORD, DWORD,
                                                                        DWORD, VARIANT*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateValueRelation(IkoFdtParameterHandler4*, DWORD, DWORD, DWORD,
                                                                  VARIANT*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateDefaultRelation(IkoFdtParameterHandler4*, DWORD, DWORD, DWORD,
                                                                    VARIANT*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateMaximumRelation(IkoFdtParameterHandler4*, DWORD, DWORD, DWORD,
                                                                    VARIANT*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateMinimumRelation(IkoFdtParameterHandler4*, DWORD, DWORD, DWORD,
                                                                    VARIANT*)
{
    return E_NOTIMPL;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::EvaluateUnitRelation(IkoFdtParameterHandler4*, DWORD, DWORD, DWORD,
                                                                 BSTR*)
{
    return E_NOTIMPL;
}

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
