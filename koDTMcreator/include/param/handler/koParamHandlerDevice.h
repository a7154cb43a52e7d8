// Device parameter access of the parameter handler: single reads and writes through the object's
// optional device interfaces, the completion of an exchange (DeviceParameterResponse) and the
// cancels of the online transfers. Included by koParamHandlerBodies.h.
//
// No class of this system offers the device interfaces: outside state 12 reads read nothing and
// writes validate and store the value in the data set; in state 12 the missing interface is
// answered with E_FAIL. A HART channel replaces slots 7, 23 and 24 by its stubs.
#pragma once

#include <string>

#include "dtm/koFdtActiveXContainer.h"
#include "param/koParamHandler.h"
#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/text.h"


namespace kofdt::detail {
// The id of a device operation: changed to a number; then a null result or the id 0xFFFFFFFF is
// E_INVALIDARG, and the result starts VARIANT_FALSE.
inline HRESULT DeviceOperationId(const VARIANT& id, VARIANT_BOOL* result, ULONG* number)
{
    RETURN_IF_FAILED(VariantToUInt(&id, number));
    if (!result || *number == PARAM_ID_NONE)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    return S_OK;
}

}  // namespace kofdt::detail

template <class Owner>
LONG CkoFDT_ParameterHandlerImpl<Owner>::GetOwnerDeviceState()
{
    LONG state = 0;
    return SUCCEEDED(owner().GetOwnerDtmState(&state)) ? state : 0;
}

// ---------------------------------------------------------------------------------------------
// Reads
// ---------------------------------------------------------------------------------------------
namespace kofdt::detail {
// The common body of ReadDeviceParameter and ReadParameterFromDevice: request(number) asks the
// device once the notifications of phase 1 passed and the record qualifies.
template <class Handler, typename Request>
HRESULT ReadThroughDevice(Handler& handler, ULONG number, bool haveInterface, Request&& request)
{
    if (handler.GetOwnerDeviceState() != kStateOnline)
        return S_OK;
    if (!haveInterface)
        return E_FAIL;
    RETURN_IF_FAILED(handler.NotifyDeviceAccess(number, PCB_BEFORE_DEVICE_READ));
    ParInfo record;
    RETURN_IF_FAILED(handler.GetParInfoFields(number, PIF_KIND | PIF_FLAGS, &record));
    if (record.kind == PK_DEVICE && (record.flags & PF_DEVICE_READ)) {
        RETURN_IF_FAILED(request());
    }
    HRESULT hr = handler.NotifyDeviceAccess(number, PCB_AFTER_DEVICE_READ);
    return FAILED(hr) ? hr : S_OK;
}
}  // namespace kofdt::detail

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ReadDeviceParameter(VARIANT id, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG number = 0;
        RETURN_IF_FAILED(kofdt::detail::DeviceOperationId(id, result, &number));
        CComPtr<IDeviceParameterAccess> access;
        if (GetOwnerDeviceState() == kofdt::kStateOnline)
            static_cast<void>(QueryOwnerInterface(&access));
        return kofdt::detail::ReadThroughDevice(*this, number, access != nullptr,
                                                [&] { return access->ReadParameterRequest(id, result); });
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ReadParameterFromDevice(VARIANT id, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG number = 0;
        RETURN_IF_FAILED(kofdt::detail::DeviceOperationId(id, result, &number));
        CComPtr<IDeviceParameterIo> io;
        if (GetOwnerDeviceState() == kofdt::kStateOnline)
            io = kofdt::detail::QueryOn<IDeviceParameterIo>(ParamHandlerInterface());
        return kofdt::detail::ReadThroughDevice(*this, number, io != nullptr,
                                                [&] { return io->ReadParameter(id, result); });
    });
}

// ---------------------------------------------------------------------------------------------
// Writes
// ---------------------------------------------------------------------------------------------
namespace kofdt::detail {
// Validates and sets the value in the data set, then sets (differs) or clears PF_DIFFERS: the data
// set holds a value that the device does (not) have. E_FAIL when validation refuses the value.
template <class Handler>
HRESULT SetInDataSet(Handler& handler, const VARIANT& id, ULONG number, const VARIANT& value, bool differs)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    RETURN_IF_FAILED(handler.ValidateAndSet(id, value, &ok));
    if (ok != VARIANT_TRUE)
        return E_FAIL;
    ParInfo record;
    RETURN_IF_FAILED(handler.GetParInfoFields(number, PIF_FLAGS, &record));
    const DWORD flags = differs ? (record.flags | PF_DIFFERS) : (record.flags & ~PF_DIFFERS);
    HRESULT hr = handler.SetParameterFlags(number, flags);
    return FAILED(hr) ? hr : S_OK;
}
}  // namespace kofdt::detail

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::WriteParameterToDevice(VARIANT id, VARIANT value, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG number = 0;
        HRESULT hr = kofdt::detail::DeviceOperationId(id, result, &number);
        RETURN_IF_FAILED(hr);
        if (GetOwnerDeviceState() != kofdt::kStateOnline) {
            // Nothing is written and nothing stored; the caller goes on as if it had been.
            *result = VARIANT_TRUE;
            return S_OK;
        }
        CComPtr<IDeviceParameterIo> io;
        if (FAILED(QueryOwnerInterface(&io)) || !io)
            return E_FAIL;
        RETURN_IF_FAILED(NotifyDeviceAccess(number, PCB_BEFORE_DEVICE_WRITE));
        ParInfo record;
        RETURN_IF_FAILED(GetParInfoFields(number, PIF_KIND | PIF_FLAGS, &record));
        if (record.kind == PK_DEVICE && (record.flags & PF_DEVICE_WRITE))
            hr = io->WriteParameter(id, value, result);
        else
            hr = kofdt::detail::SetInDataSet(*this, id, number, value, false);
        RETURN_IF_FAILED(hr);
        RETURN_IF_FAILED(NotifyDeviceAccess(number, PCB_AFTER_DEVICE_WRITE));
        *result = VARIANT_TRUE;
        return S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::WriteDeviceParameter(VARIANT id, VARIANT value, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG number = 0;
        HRESULT hr = kofdt::detail::DeviceOperationId(id, result, &number);
        RETURN_IF_FAILED(hr);
        ParInfo record;
        RETURN_IF_FAILED(GetParInfoFields(number, PIF_KIND | PIF_FLAGS, &record));
        if (record.kind == PK_DEVICE && (record.flags & PF_DEVICE_WRITE)) {
            // An object without IkoFdtBaseDTM (a HART channel) has no state and writes offline.
            if (GetOwnerDeviceState() == kofdt::kStateOnline) {
                CComPtr<IDeviceParameterAccess> access;
                if (FAILED(QueryOwnerInterface(&access)) || !access)
                    return E_FAIL;
                hr = access->WriteParameterRequest(id, value, result);
            } else {
                hr = kofdt::detail::SetInDataSet(*this, id, number, value, true);
            }
        } else {
            hr = kofdt::detail::SetInDataSet(*this, id, number, value, false);
        }
        RETURN_IF_FAILED(hr);
        *result = VARIANT_TRUE;
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// Completion of an exchange
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::DeviceParameterResponse(VARIANT_BOOL success, VARIANT id, VARIANT value,
                                                                    BSTR errorText)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG number = 0;
        HRESULT hr = ParamIdFromVariant(id, &number);
        RETURN_IF_FAILED(hr);
        const CFdtVariant idVariant(number);
        if (CComPtr<IkoFdtDtmEvents> events; SUCCEEDED(QueryOwnerInterface(&events)) && events) {
            VARIANT eventId;
            VariantInit(&eventId);
            eventId.vt = VT_I4;
            eventId.lVal = kofdt::kDtmEventDeviceExchangeEnded;
            RETURN_IF_FAILED(events->OnDtmEvent(eventId, idVariant));
        }
        ParInfo record;
        RETURN_IF_FAILED(GetParInfoFields(number, PIF_FLAGS, &record));
        if (success) {
            CComPtr<IkoFdtParameterInfo> info;
            if (FAILED(QueryOwnerInterface(&info)) || !info)
                return E_NOINTERFACE;
            VARIANT attribute;
            VariantInit(&attribute);
            attribute.vt = VT_I4;
            attribute.lVal = static_cast<LONG>(PIF_FLAGS);
            const CFdtVariant confirmed(static_cast<ULONG>(record.flags & ~(PF_DIFFERS | PF_UNCONFIRMED)));
            RETURN_IF_FAILED(info->SetParameterAttribute(idVariant, attribute, confirmed));
            hr = StoreDeviceValue(number, value);
            return FAILED(hr) ? hr : S_OK;
        }
        if (CComPtr<IkoFdtActiveXContainer> container; SUCCEEDED(QueryOwnerInterface(&container)) && container) {
            RETURN_IF_FAILED(container->BroadcastToActiveX(idVariant, errorText, value));
        }
        // A device's text is plain text: handed on as it stands, never as a format.
        if (SysStringLen(errorText) > 0)
            owner().OnParameterTrace(platform::to_utf8(platform::bstr_view(errorText)).c_str());
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// Cancels
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::RequestTransferCancel(VARIANT_BOOL* result)
{
    if (!result)
        return E_INVALIDARG;
    SetTransferAbort(true);
    *result = VARIANT_TRUE;
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::CancelParameterTransfer(BSTR invokeId, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        auto transfer = kofdt::detail::QueryOn<IDeviceDataSetTransfer>(ParamHandlerInterface());
        if (!transfer)
            return E_NOINTERFACE;
        RETURN_IF_FAILED(transfer->CancelTransfer(invokeId, result));
        SetTransferAbort(true);
        *result = VARIANT_TRUE;
        return S_OK;
    });
}
