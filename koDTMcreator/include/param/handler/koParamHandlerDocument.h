// The device DTM's parameter documents: GetParametersDocument (the DTMParameterSchema document of
// IDtmParameter::GetParameters), SetParametersDocument (its import, IDtmParameter::SetParameters)
// and BuildDtmItemInfo (the DtmItemInfo element of one parameter for the item lists). Included by
// koParamHandlerBodies.h.
//
// Only the device DTM has these documents. Its owner class supplies, besides the handler's own
// owner contract (kofdt::has_parameter_documents; an owner without it has no GetParametersDocument
// or SetParametersDocument):
//     HRESULT GetState(LONG* state);               // DTM state 1 to 12
//     ULONG GetUserLevel();                        // FDT user level: 1 observer, 2, 4, 8
//     HRESULT GetDataSetState(DWORD* state);       // FDT data-set state 0 to 3
//     bool IsDataModified();                       // the DTM's data-modified mark
//     HRESULT GetDeviceTypeXml(BSTR* xml);         // the fdt:DtmDeviceType text of InitNew or the data set
//     HRESULT GetChannelReferences(BSTR* xml);     // its channel container's fdt:ChannelReferences
//     HRESULT LoadXMLDocument(BSTR, IXMLDOMDocument2**, VARIANT_BOOL*);  // its XML document handler
//     HRESULT LockDataSet(bool count);             // one more holder; the frame is asked for the lock
//     HRESULT ReleaseDataSetLock();
//     bool IsDataSetLocked();                      // the DTM's locked mark
// and the set path's hooks (OnDataChangeBatch, SetModifiedState, OnParameterTrace).
//
// The writers of one variable (WriteDtmVariableXml, WriteValueXml, WriteDisplayXml) and the import
// (ImportDtmVariables) are the generic DTM's replaceable operations: the handler calls them on the
// owner, so an owner member of the same name replaces the default here.
//
// The two optional document hooks of the generic DTM (IDataSetDocumentHook, IParameterDocumentHook)
// are offered by no class of the system; their defaults are built in: the channel part is the
// channel references, there is no extension, the import accepts every document and an item has no
// hook text.
#pragma once

#include <string>
#include <vector>

#include "xml/koFdtDataTypeXml.h"
#include "xml/koFdtDomHelpers.h"
#include "param/koParamHandler.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTranslation.h"
#include "runtime/koFdtTypeNames.h"
#include "param/koParamDocument.h"
#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/text.h"
#include "platform/xml.h"

namespace kofdt::detail {
// An empty text as the skeleton writes it: a single blank.
inline std::u16string blank_if_empty(BSTR text)
{
    return SysStringLen(text) == 0 ? std::u16string(u" ") : std::u16string(platform::bstr_view(text));
}
}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// The parameter document
// ---------------------------------------------------------------------------------------------
template <class Owner>
template <class O>
    requires kofdt::has_parameter_documents<O>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParametersDocument(BSTR* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        using platform::make_bstr;
        using platform::unique_bstr;
        if (!result)
            return E_INVALIDARG;
        LONG state = 0;
        if (FAILED(owner().GetState(&state)) || !kofdt::IsDocumentState(state))
            return S_FALSE;

        unique_bstr channelPart;
        RETURN_IF_FAILED(owner().GetChannelReferences(channelPart.put()));
        const std::u16string channels = kofdt::detail::blank_if_empty(channelPart.get());
        const std::u16string extension = u" ";

        platform::unique_variant tagValue;
        RETURN_IF_FAILED(GetParameterValue(CFdtVariant(static_cast<LONG>(1)), tagValue.get()));
        if (tagValue.vt != VT_BSTR)
            return E_INVALIDARG;
        unique_bstr escapedTag;
        RETURN_IF_FAILED(EscapeXmlAttribute(tagValue.bstrVal ? tagValue.bstrVal : u"", escapedTag.put()));
        const std::u16string tag = kofdt::detail::blank_if_empty(escapedTag.get());

        unique_bstr storageName;
        RETURN_IF_FAILED(GetStorageStateName(owner().IsDataModified() ? 1 : 0, storageName.put()));
        DWORD dataSetState = 0;
        RETURN_IF_FAILED(owner().GetDataSetState(&dataSetState));
        unique_bstr dataSetName;
        RETURN_IF_FAILED(GetDataSetStateName(dataSetState, dataSetName.put()));

        unique_bstr deviceType;
        RETURN_IF_FAILED(owner().GetDeviceTypeXml(deviceType.put()));
        const std::u16string deviceTypeText(platform::bstr_view(deviceType.get()));

        unique_bstr skeleton;
        HRESULT hr = FormatBstr(skeleton.put(), kofdt::kParameterDocumentFormat, storageName.get(), dataSetName.get(),
                                deviceTypeText.c_str(), tag.c_str(), channels.c_str(), extension.c_str());
        RETURN_IF_FAILED(hr);

        // A skeleton that does not load has been reported by the XML handler; the frame gets it as
        // formatted.
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        RETURN_IF_FAILED(owner().LoadXMLDocument(skeleton.get(), &document, &loaded));
        if (loaded != VARIANT_TRUE || !document) {
            *result = skeleton.release();
            return S_OK;
        }

        unique_bstr devicePath = make_bstr(u"FDT/DtmDevice");
        unique_bstr exportedName = make_bstr(u"ExportedVariables");
        unique_bstr parameterNs = make_bstr(kofdt::kDtmParameterNamespace);
        CComPtr<IXMLDOMNode> exported;
        RETURN_IF_FAILED(AppendQualifiedElementAtPath(document, devicePath.get(), exportedName.get(), parameterNs.get(),
                                                      &exported));
        if (!exported)
            return E_FAIL;
        CComPtr<IXMLDOMNode> top;
        hr = kofdt::AppendElementWithAttributes(document, exported, u"fdt:DtmVariables", kFdtDataTypesNamespace,
                                                {{u"name", u"ExportedVariables"}}, &top);
        RETURN_IF_FAILED(hr);

        ULONG count = 0;
        RETURN_IF_FAILED(GetParInfoCount(&count));
        ULONG written = 0;
        for (ULONG index = 0; index < count; ++index) {
            ParInfo record;
            if (FAILED(GetParInfoByIndex(static_cast<LONG>(index), &record)))
                continue;
            if (!kofdt::IsExportedVariable(record))
                continue;
            if (SUCCEEDED(owner().AppendDtmVariables(document, top, record)))
                ++written;
        }

        if (written == 0) {
            *result = skeleton.release();
            return S_OK;
        }
        return document->get_xml(result);
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::AppendDtmVariables(IXMLDOMDocument* document, IXMLDOMNode* parent,
                                                               const ParInfo& record)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!document || !parent)
            return E_POINTER;
        CComPtr<IXMLDOMNode> current(parent);
        // The outermost group made for this record: taken away again when the variable cannot be
        // written, so a failed record leaves nothing behind.
        CComPtr<IXMLDOMNode> firstCreated;
        // The rest of the path, which SplitFirstToken replaces segment by segment.
        struct path_text {
            BSTR text;
            ~path_text() { SysFreeString(text); }
        } path{SysAllocString(record.groupPath ? record.groupPath : u"")};
        if (!path.text)
            return E_OUTOFMEMORY;
        BOOL last = SysStringLen(path.text) == 0;
        while (!last) {
            platform::unique_bstr segment;
            RETURN_IF_FAILED(SplitFirstToken(&path.text, kofdt::kGroupPathSeparators, segment.put(), &last));
            CComPtr<IXMLDOMNode> group;
            bool created = false;
            HRESULT hr = kofdt::FindOrAppendVariableGroup(document, current, segment.get(), &group, &created);
            if (FAILED(hr)) {
                kofdt::RemoveFromParent(firstCreated);
                return hr;
            }
            if (created && !firstCreated)
                firstCreated = group;
            current = group;
        }
        const HRESULT hr = owner().WriteDtmVariableXml(document, current, record);
        if (FAILED(hr)) {
            kofdt::RemoveFromParent(firstCreated);
            return hr;
        }
        return S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::WriteDtmVariableXml(IXMLDOMDocument* document, IXMLDOMNode* parent,
                                                                const ParInfo& record)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!document || !parent)
            return E_POINTER;
        std::vector<std::pair<const char16_t*, std::u16string>> attributes{
            {u"name", std::u16string(platform::bstr_view(record.strId))}};
        if (SysStringLen(record.name) != 0)
            attributes.emplace_back(u"descriptor", std::u16string(platform::bstr_view(record.name)));
        CComPtr<IXMLDOMNode> variable;
        HRESULT hr = kofdt::AppendElementWithAttributes(document, parent, u"fdt:DtmVariable", kFdtDataTypesNamespace,
                                                        attributes, &variable);
        RETURN_IF_FAILED(hr);
        // A variable without its value is no variable: it leaves the document whole.
        hr = owner().WriteValueXml(document, variable, record);
        if (FAILED(hr)) {
            kofdt::RemoveFromParent(variable);
            return hr;
        }
        return S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::WriteValueXml(IXMLDOMDocument* document, IXMLDOMNode* parent,
                                                          const ParInfo& record)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!document || !parent)
            return E_POINTER;
        const auto [readAccess, writeAccess] = kofdt::ValueAccessTexts(record);
        CComPtr<IXMLDOMNode> value;
        HRESULT hr = kofdt::AppendElementWithAttributes(document, parent, u"fdt:Value", kFdtDataTypesNamespace,
                                                        {{u"readAccess", readAccess}, {u"writeAccess", writeAccess}},
                                                        &value);
        RETURN_IF_FAILED(hr);
        switch (kofdt::DocumentRepresentation(record)) {
        case 1: return owner().WriteDisplayXml(document, value, record);
        case 2: return kofdt::WriteVariantElement(document, value, record.value);
        default: return E_FAIL;
        }
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::WriteDisplayXml(IXMLDOMDocument* document, IXMLDOMNode* parent,
                                                            const ParInfo& record)
{
    return platform::com_boundary(E_FAIL, [&] { return kofdt::WriteDisplayElement(document, parent, record); });
}
