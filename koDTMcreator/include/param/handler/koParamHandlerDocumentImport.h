// The import of the device DTM's parameter document (IDtmParameter::SetParameters): the tag, then
// every exported, writable variable in two passes, all values checked before any is written, with
// the frame's data-set lock held and inside one data-change batch. Included by
// koParamHandlerBodies.h; the owner contract is in koParamHandlerDocument.h.
//
// A variable is found by its name alone, at any depth below the top group; the names are compared
// in code (the first in document order counts).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "xml/koFdtDomHelpers.h"
#include "param/koParamHandler.h"
#include "runtime/koFdtTranslation.h"
#include "param/koParamDocument.h"
#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/text.h"

// ---------------------------------------------------------------------------------------------
// The document import
// ---------------------------------------------------------------------------------------------
template <class Owner>
template <class O>
    requires kofdt::has_parameter_documents<O>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetParametersDocument(BSTR xmlDocument, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        LONG state = 0;
        if (FAILED(owner().GetState(&state)) || !kofdt::IsDocumentState(state) || owner().GetUserLevel() <= 1)
            return S_FALSE;

        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (!xmlDocument || FAILED(owner().LoadXMLDocument(xmlDocument, &document, &loaded)) ||
            loaded != VARIANT_TRUE || !document)
            return S_FALSE;

        owner().LockDataSet(true);
        if (!owner().IsDataSetLocked()) {
            owner().ReleaseDataSetLock();
            return S_FALSE;
        }
        owner().OnDataChangeBatch(true);
        HRESULT imported = E_FAIL;
        try {
            imported = owner().ImportDtmVariables(document);
        } catch (...) {
            imported = E_FAIL;
        }
        // The controls and the frame hear of the change once, whatever the import did.
        owner().SetModifiedState(1);
        owner().OnDataChangeBatch(false);
        owner().ReleaseDataSetLock();

        if (SUCCEEDED(imported)) {
            *result = VARIANT_TRUE;
            return S_OK;
        }
        platform::unique_bstr message;
        GetToolkitMessageText(owner().GetControllingUnknown(), tkm_set_parameters_failed, message.put());
        if (SysStringLen(message.get()) != 0)
            owner().OnParameterTrace(platform::to_utf8(platform::bstr_view(message.get())).c_str());
        return S_FALSE;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ImportDtmVariables(IXMLDOMDocument* document)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        using platform::unique_bstr;
        using platform::unique_variant;
        if (!document)
            return E_POINTER;
        CComPtr<IkoFdtParameterHandler4> handler;
        if (FAILED(QueryOwnerInterface(&handler.p)) || !handler)
            return E_NOINTERFACE;

        // The tag is taken before any value is checked.
        unique_bstr tagPath = platform::make_bstr(u"FDT/DtmDevice/@fdt:tag");
        unique_bstr tag;
        RETURN_IF_FAILED(GetNodeText(tag.put(), document, tagPath.get()));
        {
            unique_variant tagValue;
            tagValue.vt = VT_BSTR;
            tagValue.bstrVal = tag.release();
            RETURN_IF_FAILED(handler->SetParameterValue(CFdtVariant(static_cast<LONG>(1)), *tagValue.get()));
        }

        std::vector<std::pair<std::u16string, CComPtr<IXMLDOMNode>>> variables;
        HRESULT hr = kofdt::CollectDocumentVariables(document, variables);
        if (SUCCEEDED(hr) && variables.empty())
            return S_OK;

        ULONG count = 0;
        RETURN_IF_FAILED(GetParInfoCount(&count));

        // The value of a record's variable when the document may write it: S_OK and the value.
        auto documentValue = [&](const ParInfo& record, VARIANT* value) -> bool {
            const ULONG representation = kofdt::DocumentRepresentation(record);
            if (representation == 0 || representation == 3)
                return false;
            IXMLDOMNode* variable = kofdt::FindDocumentVariable(variables, record.strId);
            if (!variable)
                return false;
            if (kofdt::ReadDocumentValue(variable, representation, record.varType, value) != S_OK)
                return false;
            return kofdt::IsDocumentWritable(record);
        };

        // Pass 1: every value is checked before any is written.
        CComPtr<IkoFdtParameterValidation> validation;
        QueryOwnerInterface(&validation.p);
        std::vector<ULONG> accepted;
        for (ULONG index = 0; index < count; ++index) {
            ParInfo record;
            if (FAILED(GetParInfoByIndex(static_cast<LONG>(index), &record)))
                continue;
            unique_variant value;
            if (!documentValue(record, value.get()))
                continue;
            if (validation) {
                DWORD status = 0;
                validation->Validate(CFdtVariant(static_cast<ULONG>(record.id)), *value.get(), &status);
                if (status & PF_INVALID)
                    return E_FAIL;
            }
            accepted.push_back(record.id);
        }

        // Pass 2: the accepted values through the set path.
        for (ULONG id : accepted) {
            ParInfo record;
            RETURN_IF_FAILED(GetParInfo(id, &record));
            unique_variant value;
            if (!documentValue(record, value.get()))
                continue;
            RETURN_IF_FAILED(handler->SetParameterValue(CFdtVariant(static_cast<ULONG>(id)), *value.get()));
        }
        return S_OK;
    });
}
