// The parameter handler's translated enumeration list. Included by koParamHandlerBodies.h.
#pragma once

#include "param/koParamHandler.h"
#include "param/koParamTranslation.h"
#include "runtime/koFdtTranslationInterfaces.h"
#include "platform/atlbase.h"
#include "platform/holder.h"

// Passes a parameter's enumeration list to the owner's translation when its check kind is
// enumeration or bit enumeration. A parameter of another kind, or an owner that yields no
// translation interface, ends in S_OK with nothing translated, while a check kind that cannot be
// read is passed on as the failure.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetTranslatedEnumList(ULONG parameterId)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        VARIANT id;
        VariantInit(&id);
        id.vt = VT_UI4;
        id.ulVal = parameterId;
        VARIANT code;
        VariantInit(&code);
        code.vt = VT_I4;
        code.lVal = static_cast<LONG>(PIF_CHECK_KIND);
        platform::unique_variant kind;
        RETURN_IF_FAILED(GetParameterAttribute(id, code, kind.get()));
        if (kind.uiVal != PCK_ENUMERATION && kind.uiVal != PCK_BIT_ENUMERATION)
            return S_OK;
        CComPtr<IkoFdtTranslation> translation;
        if (FAILED(QueryOwnerInterface(&translation.p)) || !translation)
            return S_OK;
        return kofdt::TranslateEnumerationList(static_cast<IkoFdtParameterInfo*>(this), translation, parameterId);
    });
}
