// The write path of the parameter handler: SetParameterValue, ImportParameterValue, the generic
// ApplyParameter, SetParameterFlags, StoreDeviceValue, the set phases of NotifyDeviceAccess and
// the control events they send. Included by koParamHandlerBodies.h.
//
// No lock is held across the path: each step is one raw record operation, and callbacks, owner
// hooks and control events run with the collection free. Writers on several threads follow the
// writer rule of koParamHandler.h.
#pragma once

#include <string>

#include "dtm/koFdtActiveXContainer.h"
#include "param/koParamHandler.h"
#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace kofdt {
// Control events of the write path; the data is [parameter id as VT_UI4, second element].
inline constexpr LONG kEventParameterValue = 9985;  // 0x2701: [id, the value after conversion]
inline constexpr LONG kEventParameterFlags = 9994;  // 0x270A: [id, VT_EMPTY]; controls read the flags
inline constexpr LONG kEventDeviceValue = 9997;     // 0x270D: [id, the device value after conversion]

// Expression lists and reasons of ProcessParameterExpressions.
inline constexpr DWORD kExpressionUpdateAndRelations = 3;
inline constexpr DWORD kReasonValueApplied = 1;
inline constexpr DWORD kReasonValueFromDevice = 2;

// Subscription codes of the device-access phases 1 to 4 (phases 5 and 6 have none).
inline constexpr ULONG kAccessSubscriptionCodes[] = {0x15, 0x25, 0x16, 0x26};

}  // namespace kofdt

namespace kofdt::detail {
// Sends a control event with [id, data] through the owner object's IkoFdtActiveXContainer. An
// owner without one (every HART channel) sends nothing and answers S_OK.
template <class Handler>
HRESULT FireParameterEvent(Handler& handler, LONG eventId, ULONG id, const VARIANT& data)
{
    CComPtr<IkoFdtActiveXContainer> container;
    if (FAILED(handler.QueryOwnerInterface(&container)) || !container)
        return S_OK;
    platform::unique_variant pair;
    RETURN_IF_FAILED(MakeVariantPair(CFdtVariant(id), data, pair.get()));
    VARIANT event;
    VariantInit(&event);
    event.vt = VT_I4;
    event.lVal = eventId;
    return container->FireActiveXEvent(event, *pair.get());
}

// Opens an update batch on the owner (whose UpdateBatch may stand in for the handler's) and closes
// it however the set ends.
template <class Handler>
struct update_batch_scope {
    explicit update_batch_scope(Handler& h) : handler(h) { handler.UpdateBatch(true); }
    ~update_batch_scope() { handler.UpdateBatch(false); }
    update_batch_scope(const update_batch_scope&) = delete;
    update_batch_scope& operator=(const update_batch_scope&) = delete;
    Handler& handler;
};
}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// SetParameterValue, ImportParameterValue
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetParameterValue(VARIANT id, VARIANT value)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG number = 0;
        RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
        HRESULT result = S_OK;
        {
            // The outermost close replays the relations collected meanwhile, after the owner's hook.
            kofdt::detail::update_batch_scope batch(owner());
            result = owner().OnSetParameter(number, value, TRUE);
        }
        return FAILED(result) ? result : S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ImportParameterValue(ULONG id, VARIANT value)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        HRESULT result = S_OK;
        {
            kofdt::detail::update_batch_scope batch(owner());
            result = owner().OnSetParameter(id, value, FALSE);
        }
        return FAILED(result) ? result : S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// ApplyParameter
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ApplyParameter(ULONG id, VARIANT value, BOOL markChanged)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (id == PARAM_ID_NONE)
            return E_INVALIDARG;
        ParInfo stored;
        HRESULT hr =
            GetParInfoFields(id, PIF_KIND | PIF_NAME | PIF_VARTYPE | PIF_VALUE | PIF_PERSISTENT | PIF_FLAGS, &stored);
        RETURN_IF_FAILED(hr);

        // Converted outside the lock: a VT_DISPATCH value may call out.
        ParInfo update;
        RETURN_IF_FAILED_EXPECTED(ChangeVariantType(&update.value, &value, stored.varType, 0, 0));
        const VARIANT& converted = update.value;

        if (IsVariantEqual(converted, stored.value))
            return kofdt::detail::FireParameterEvent(*this, kofdt::kEventParameterValue, id, converted);

        // Everything that may fail for memory is made before the first side effect.
        const std::string name = platform::to_utf8(platform::bstr_view(stored.name));
        update.flags = stored.flags | PF_CHANGED;
        const bool persistent = stored.persistent != FALSE;

        // From here on only the relations decide the answer.
        owner().WriteAuditEntry(name.c_str(), stored.value, converted, nullptr);
        if (persistent)
            owner().OnDataChangeBatch(true);
        NotifyDeviceAccess(id, PCB_BEFORE_SET);
        SetParInfoFields(id, PIF_VALUE, update);
        if (stored.kind == PK_DEVICE)
            owner().SetModifiedState(1);
        NotifyDeviceAccess(id, PCB_AFTER_SET);
        kofdt::detail::FireParameterEvent(*this, kofdt::kEventParameterValue, id, converted);
        if (markChanged) {
            // The flags read before the callbacks, plus PF_CHANGED: what a callback wrote to the
            // flag word in between is overwritten.
            SetParInfoFields(id, PIF_FLAGS, update);
            if (persistent)
                owner().OnDataSetModified();
        }
        if (persistent)
            owner().OnDataChangeBatch(false);

        hr = ProcessParameterExpressions(id, kofdt::kExpressionUpdateAndRelations, kofdt::kReasonValueApplied);
        return FAILED(hr) ? hr : S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// SetParameterFlags, StoreDeviceValue
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetParameterFlags(DWORD id, DWORD flags)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (id == PARAM_ID_NONE)
            return E_INVALIDARG;
        ParInfo update;
        update.flags = flags;
        RETURN_IF_FAILED(SetParInfoFields(id, PIF_FLAGS, update));
        HRESULT hr = kofdt::detail::FireParameterEvent(*this, kofdt::kEventParameterFlags, id, kofdt::kEmptyVariant);
        return FAILED(hr) ? hr : S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::StoreDeviceValue(ULONG id, VARIANT value)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (id == PARAM_ID_NONE)
            return E_INVALIDARG;
        ParInfo update;
        HRESULT hr = GetParInfoFields(id, PIF_VARTYPE, &update);
        RETURN_IF_FAILED(hr);
        RETURN_IF_FAILED(ChangeVariantType(&update.deviceValue, &value, update.varType, 0, 0));
        RETURN_IF_FAILED(SetParInfoFields(id, PIF_DEVICE_VALUE, update));
        // A control that fails the event stops the relations; the device value stays stored.
        RETURN_IF_FAILED(kofdt::detail::FireParameterEvent(*this, kofdt::kEventDeviceValue, id, update.deviceValue));
        hr = ProcessParameterExpressions(id, kofdt::kExpressionUpdateAndRelations, kofdt::kReasonValueFromDevice);
        return FAILED(hr) ? hr : S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// NotifyDeviceAccess
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::NotifyDeviceAccess(ULONG id, ULONG phase)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IkoFdtParameterHandler4> handler;
        if (FAILED(QueryOwnerInterface(&handler)) || !handler)
            return E_POINTER;
        const HRESULT hr = CallParameterCallback(id, phase, handler);
        if (FAILED(hr) || phase == PCB_BEFORE_SET || phase == PCB_AFTER_SET)
            return hr;
        // Phases 1 to 4: the subscriptions watching the lists this parameter is in. The proceed
        // word is the subscription callback's to change; nobody reads it afterwards.
        ULONG proceed = 0xFFFFFFFF;
        return DispatchAccessSubscriptions(CFdtVariant(id), kofdt::kAccessSubscriptionCodes[phase - 1], &proceed);
    });
}
