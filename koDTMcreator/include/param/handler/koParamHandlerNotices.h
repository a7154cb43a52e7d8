// The handler's part of the change notices: the FDT data-set state with its control event, the
// audit-trail entry of one changed value, and the clearing of the changed marks after a notice.
// The device DTM's modified mark and data-change batches are in koFdtPersist.h. Included by
// koParamHandlerBodies.h.
#pragma once

#include <string>

#include "dtm/koFdtActiveXContainer.h"
#include "dtm/koFdtAuditTrail.h"
#include "xml/koFdtDomHelpers.h"
#include "param/koParamHandler.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTypeNames.h"
#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace kofdt {
// The control event that tells the open controls the data-set state (data: VT_UI2 state).
inline constexpr LONG kEventDataSetState = 9999;
// The old text of an audit entry for a value that had none.
inline constexpr const char16_t* kAuditNotInitialized = u"Not Initialized";

namespace detail {
// The text of one side of an audit entry: the value converted to text (plain; the audit trail
// escapes it).
HRESULT audit_value_text(const VARIANT& value, BSTR* text);
}  // namespace detail
}  // namespace kofdt

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetModifiedState(DWORD state)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        m_dataSetState.store(state);
        CComPtr<IkoFdtActiveXContainer> container;
        if (SUCCEEDED(QueryOwnerInterface(&container.p)) && container) {
            VARIANT eventId;
            VariantInit(&eventId);
            eventId.vt = VT_I4;
            eventId.lVal = kofdt::kEventDataSetState;
            VARIANT data;
            VariantInit(&data);
            data.vt = VT_UI2;
            data.uiVal = static_cast<USHORT>(state);
            container->FireActiveXEvent(eventId, data);  // the controls' answer is not looked at
        }
        return S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetDataSetState(DWORD* state)
{
    if (!state)
        return E_INVALIDARG;
    *state = m_dataSetState.load();
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::WriteAuditEntry(const char* name, VARIANT oldValue, VARIANT newValue,
                                                            const char* comment)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!name || (oldValue.vt != VT_EMPTY && oldValue.vt != newValue.vt))
            return E_INVALIDARG;
        CComPtr<IkoFdtAuditTrail> audit;
        if (FAILED(QueryOwnerInterface(&audit.p)) || !audit)
            return S_OK;

        platform::unique_bstr typeName;
        VarTypeToName(newValue.vt, typeName.put());
        const std::u16string wideName = platform::to_utf16(name);
        platform::unique_bstr label;
        HRESULT hr = FormatBstr(label.put(), u"%s (%s)", wideName.c_str(), typeName.get() ? typeName.get() : u"");
        RETURN_IF_FAILED(hr);

        platform::unique_bstr oldText;
        if (oldValue.vt == VT_EMPTY)
            oldText.reset(SysAllocString(kofdt::kAuditNotInitialized));
        else if (hr = kofdt::detail::audit_value_text(oldValue, oldText.put()); FAILED(hr))
            return hr;
        platform::unique_bstr newText;
        RETURN_IF_FAILED(kofdt::detail::audit_value_text(newValue, newText.put()));

        platform::unique_bstr commentText;
        if (comment)
            commentText.reset(SysAllocString(platform::to_utf16(comment).c_str()));
        audit->VariableEvent(commentText.get(), label.get(), oldText.get(), newText.get());
        return S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ClearChangedMarks()
{
    // Each word is changed where it lies, so a mark that a set adds meanwhile on another thread is
    // either cleared with the rest or kept, never lost half-way.
    WriteParams([](CParamCollection& params) {
        for (auto& [id, record] : params)
            record.flags &= ~ULONG{PF_CHANGED};
    });
    return S_OK;
}
