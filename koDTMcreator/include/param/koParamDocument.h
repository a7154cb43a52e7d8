// The pieces of the device DTM's parameter documents that need no handler: the DTMParameterSchema
// skeleton, the groups and variables written into it, the values read back from such a document,
// and the text of one DtmItemInfo element. The handler's templates (koParamHandlerDocument.h)
// compose them with the owner's state and the handler's records.
//
// Names that come from records or documents (group segments, strIds) are compared in code, never
// pasted into an XPath.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "param/koParamRecords.h"
#include "platform/atlbase.h"
#include "platform/xml.h"

// Splits the first segment off *text: *token becomes every character before the first one of
// separators (the separator is dropped) and *text the rest, further separators included; *last is
// TRUE when no rest remains. Null separators or an empty text: *last TRUE and nothing else changes.
// E_POINTER for a null text, token or last pointer; E_OUTOFMEMORY when a text cannot be allocated.
HRESULT SplitFirstToken(BSTR* text, const OLECHAR* separators, BSTR* token, BOOL* last);

namespace kofdt {

// The namespace of the DTMParameterSchema document.
inline constexpr const char16_t* kDtmParameterNamespace = u"x-schema:DTMParameterSchema.xml";

// The skeleton of the parameter document: storage state, data-set state, device-type element, tag,
// channel part, extension part.
inline constexpr const char16_t* kParameterDocumentFormat =
    u"<?xml version=\"1.0\"?> <FDT xmlns\t\t\t\t=\"x-schema:DTMParameterSchema.xml\" "
    u"\txmlns:fdt\t\t\t=\"x-schema:FDTDataTypesSchema.xml\" \tfdt:storageState\t=\"%s\" "
    u"\tfdt:dataSetState\t=\"%s\"> \t%s \t<DtmDevice fdt:tag=\"%s\"> \t%s\t%s\t</DtmDevice> </FDT> ";

// The separators of a group path's segments: blank, full stop, comma, colon, semicolon, slash.
inline constexpr const char16_t* kGroupPathSeparators = u" .,:;/";

// The DTM states in which the parameter documents answer: 8 configured to 12 online.
inline constexpr bool IsDocumentState(LONG state) noexcept { return state >= 8 && state <= 12; }

// The representation of a record's value in the document (bits 0 and 1 of publishMask): 1 display
// text, 2 fdt:Variant, 0 not in the document, 3 no valid representation.
inline constexpr ULONG DocumentRepresentation(const ParInfo& record) noexcept { return record.publishMask & 0x3; }

// The record's value is written into the document: a representation, readable from the device and
// checked at definition.
inline constexpr bool IsExportedVariable(const ParInfo& record) noexcept
{
    return DocumentRepresentation(record) != 0 && (record.flags & PF_DEVICE_READ) && !(record.flags & PF_UNCHECKED);
}

// The document may write the parameter: a device parameter with PF_DEVICE_WRITE, any other with
// PF_EDITABLE.
inline constexpr bool IsDocumentWritable(const ParInfo& record) noexcept
{
    return record.kind == PK_DEVICE ? (record.flags & PF_DEVICE_WRITE) != 0 : (record.flags & PF_EDITABLE) != 0;
}

// ---- Writing --------------------------------------------------------------------------------
// The fdt:DtmVariables child of parent whose name attribute equals name (the first one), or a new
// one appended to parent; *created tells which. E_POINTER for null pointers.
HRESULT FindOrAppendVariableGroup(IXMLDOMDocument* document, IXMLDOMNode* parent, BSTR name, IXMLDOMNode** group,
                                  bool* created);

// An element name in namespaceUri appended to parent, with the attributes in order.
HRESULT AppendElementWithAttributes(IXMLDOMDocument* document, IXMLDOMNode* parent, const char16_t* name,
                                    const char16_t* namespaceUri,
                                    const std::vector<std::pair<const char16_t*, std::u16string>>& attributes,
                                    IXMLDOMNode** element);

// The default of the DTM's display writer: an fdt:Display element with the value as text (converted
// in the locale 1033, so a number carries a point) in its attribute string. E_POINTER for a null
// document or parent; E_FAIL when the value has no text.
HRESULT WriteDisplayElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const ParInfo& record);

// The record's value as an fdt:Variant element under parent. A value without that form (a type the
// data-type schema has no name for) and a text that does not parse give E_FAIL.
HRESULT WriteVariantElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const VARIANT& value);

// The access attributes of a record's fdt:Value: readAccess and writeAccess, "1" or "0".
std::pair<const char16_t*, const char16_t*> ValueAccessTexts(const ParInfo& record) noexcept;

// Takes child away from its parent (a failure is ignored: the caller is already failing).
void RemoveFromParent(IXMLDOMNode* child) noexcept;

// ---- Reading --------------------------------------------------------------------------------
// Every fdt:DtmVariable at any depth below the top group of a parameter document, with its name
// attribute, in document order. S_OK also for none; the selection's failure.
HRESULT CollectDocumentVariables(IXMLDOMNode* document,
                                 std::vector<std::pair<std::u16string, CComPtr<IXMLDOMNode>>>& variables);

// The first variable of that name, or null.
IXMLDOMNode* FindDocumentVariable(const std::vector<std::pair<std::u16string, CComPtr<IXMLDOMNode>>>& variables,
                                  BSTR name);

// The value a variable holds in the form of the representation: 1 the display text changed to vt,
// 2 the fdt:Variant in its own type. S_OK when read; anything else means the value is not usable
// (representation 3 and 0 give E_FAIL).
HRESULT ReadDocumentValue(IXMLDOMNode* variable, ULONG representation, VARTYPE vt, VARIANT* value);

// ---- Item description ------------------------------------------------------------------------
// What BuildDtmItemInfo found for one record's unit: none, a text, or a reference to the id of a
// parameter that is itself an item.
struct ItemUnit {
    enum class kind { none, text, reference } what = kind::none;
    ULONG index = 0;
    std::u16string text;  // as it stands, escaped when written
    ULONG id = 0;
};

// The DtmItemInfo element of a record: hook text opens its content (null: none). E_INVALIDARG for
// a null result; the formatting's failure.
HRESULT FormatDtmItemInfo(const ParInfo& record, BSTR hookText, const ItemUnit& unit, BSTR* result);

}  // namespace kofdt
