// The handler's own "<PARAMETERS>" document: ExportParametersXml and ImportParametersXml, and the
// IkoFdtParametersImportExport methods on them. Included by koParamHandlerBodies.h.
//
// Export takes one snapshot of the records under the shared lock and formats outside it. Import
// matches elements by id alone ("PARAMETERS/Parameter[@id="<id>"]", the id being the record's own
// number), takes an element only when its type name equals that of the parameter's declared type,
// and writes each value through ImportParameterValue (the owner's set hook, not marking it changed).
#pragma once

#include <string>
#include <vector>

#include "xml/koFdtDomHelpers.h"
#include "param/koParamHandler.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTypeNames.h"
#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/xml.h"

namespace kofdt {
// The document and one element of it.
inline constexpr const char16_t* kParametersDocumentFormat = u"<PARAMETERS> \r\n%s</PARAMETERS> \r\n";
inline constexpr const char16_t* kParameterElementFormat =
    u"<Parameter \r\n\tid    =\"%lu\" \r\n\tstr_id=\"%s\" \r\n\tname  =\"%s\" \r\n\ttype  =\"%s\" \r\n\tvalue "
    u"=\"%s\" \r\n/> \r\n";
// The progress titles of the device DTM's data-set export and import (the document root stays
// "PARAMETERS" in both).
inline constexpr const char16_t* kExportProgressTitle = u"Export";
inline constexpr const char16_t* kImportProgressTitle = u"Import";
// The element of one parameter in a loaded document.
inline constexpr const char16_t* kParameterByIdXPath = u"PARAMETERS/Parameter[@id=\"%lu\"]";

namespace detail {
// The text of one Parameter element; S_OK or the formatting's failure.
HRESULT format_parameter_element(const ParInfo& record, std::u16string& out);
// The first node the XPath selects (null and S_FALSE when none).
HRESULT select_first_node(IXMLDOMNode* root, BSTR xpath, IXMLDOMNode** node);
// The attribute's text; an absent attribute gives a null text and S_FALSE.
HRESULT attribute_text(IXMLDOMNode* node, const char16_t* name, BSTR* text);
}  // namespace detail
}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ExportParametersXml(BSTR progressTitle, BOOL persistentOnly,
                                                                BOOL changedOnly, BSTR* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!result)
            return E_POINTER;
        *result = nullptr;
        SetLastProgress(0);

        // The selected records, copied in one step so that the document shows one state.
        std::vector<ParInfo> selected;
        std::vector<ULONG> positions;  // the index of each selected record
        ULONG count = 0;
        HRESULT hr = ReadParams([&](const CParamCollection& params) -> HRESULT {
            count = params.Count();
            ULONG index = 0;
            for (const auto& [id, record] : params) {
                const ULONG position = index++;
                if (persistentOnly && !record.persistent)
                    continue;
                if (changedOnly && !(record.flags & PF_CHANGED))
                    continue;
                ParInfo& copy = selected.emplace_back();
                copy.id = id;
                RETURN_IF_FAILED(params.GetFields(id, PIF_STR_ID | PIF_NAME | PIF_VALUE, &copy));
                positions.push_back(position);
            }
            return S_OK;
        });
        RETURN_IF_FAILED(hr);

        std::u16string body;
        size_t next = 0;
        for (ULONG index = 0; index < count; ++index) {
            if (progressTitle)
                ReportProgress(index, count, progressTitle);
            if (next == positions.size() || positions[next] != index)
                continue;
            std::u16string element;
            // A value or text that cannot be formatted drops just its element.
            if (SUCCEEDED(kofdt::detail::format_parameter_element(selected[next], element)))
                body += element;
            ++next;
        }
        if (progressTitle)
            EndParameterProgress();

        if (body.empty())
            return S_OK;
        return FormatBstr(result, kofdt::kParametersDocumentFormat, body.c_str());
    });
}

// ---------------------------------------------------------------------------------------------
// Import
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ImportParametersXml(BSTR xml, BSTR progressTitle)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!xml)
            return E_POINTER;
        SetLastProgress(0);

        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        // The owner's XML document handler, as for every other parameter text.
        RETURN_IF_FAILED(owner().LoadParameterXml(xml, &document.p, &loaded));
        if (!loaded || !document)
            return E_FAIL;

        // Ids and declared types of the parameters as they are now.
        struct Target {
            ULONG id;
            VARTYPE vt;
        };
        std::vector<Target> targets;
        ReadParams([&](const CParamCollection& params) {
            targets.reserve(params.Count());
            for (const auto& [id, record] : params)
                targets.push_back({id, record.varType});
        });

        const ULONG count = static_cast<ULONG>(targets.size());
        for (ULONG index = 0; index < count; ++index) {
            const Target& target = targets[index];
            platform::unique_bstr xpath;
            RETURN_IF_FAILED(FormatBstr(xpath.put(), kofdt::kParameterByIdXPath, target.id));
            CComPtr<IXMLDOMNode> element;
            if (kofdt::detail::select_first_node(document, xpath.get(), &element.p) == S_OK) {
                platform::unique_bstr typeText;
                kofdt::detail::attribute_text(element, u"type", typeText.put());
                platform::unique_bstr declared;
                VarTypeToName(target.vt, declared.put());
                if (typeText.get() && declared.get() &&
                    platform::bstr_view(typeText.get()) == platform::bstr_view(declared.get())) {
                    platform::unique_variant value;
                    platform::unique_bstr valuePath(SysAllocString(u"@value"));
                    if (SUCCEEDED(GetNodeValue(element, valuePath.get(), value.get(), target.vt)))
                        ImportParameterValue(target.id, *value.get());  // a refused value is dropped
                }
            }
            if (progressTitle)
                ReportProgress(index, count, progressTitle);
        }
        if (progressTitle)
            EndParameterProgress();
        return S_OK;
    });
}

template <class Owner>
void CkoFDT_ParameterHandlerImpl<Owner>::EndParameterProgress()
{
    platform::unique_bstr empty(SysAllocString(u""));
    owner().OnParameterProgress(empty.get(), 0, VARIANT_FALSE);
}

// ---------------------------------------------------------------------------------------------
// IkoFdtParametersImportExport
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ExportParameters(BSTR* result)
{
    return ExportParametersXml(nullptr, FALSE, TRUE, result);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ImportParameters(BSTR xml)
{
    return ImportParametersXml(xml, nullptr);
}
