// The parameter documents' pieces that need no handler (see koParamDocument.h).
#include "param/koParamDocument.h"

#include <string_view>

#include "xml/koFdtDataTypeXml.h"
#include "xml/koFdtDomHelpers.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTypeNames.h"
#include "runtime/koFdtVariant.h"
#include "platform/holder.h"
#include "platform/varconv.h"

namespace {

using platform::bstr_view;
using platform::make_bstr;
using platform::unique_bstr;
using platform::unique_variant;

// A new BSTR from a view; E_OUTOFMEMORY as the only failure.
HRESULT new_bstr(std::u16string_view text, BSTR* out)
{
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT set_text_attribute(IXMLDOMDocument* document, IXMLDOMNode* node, const char16_t* name,
                           std::u16string_view value)
{
    // Name and value are both allocated before the single test below; the holders free whichever
    // one succeeded if the other did not.
    unique_bstr attributeName = make_bstr(name);
    unique_variant text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    if (!attributeName || !text.bstrVal)
        return E_OUTOFMEMORY;
    return SetNodeAttribute(document, node, attributeName.get(), *text.get());
}

// The name attribute of an element, empty when it has none.
std::u16string name_attribute(IXMLDOMNode* node)
{
    // Text and comment nodes do not support IXMLDOMElement, so they come back as nameless instead
    // of as an error.
    CComQIPtr<IXMLDOMElement> element(node);
    if (!element)
        return {};
    unique_bstr name = make_bstr(u"name");
    unique_variant value;
    // MSXML answers S_FALSE with a VT_NULL value for an absent attribute, which is why anything
    // but S_OK with a VT_BSTR counts as no name.
    if (element->getAttribute(name.get(), value.get()) != S_OK || value.vt != VT_BSTR)
        return {};
    return std::u16string(bstr_view(value.bstrVal));
}

std::u16string escaped(std::u16string_view text)
{
    // The view need not end in a terminator, but EscapeXmlAttribute is given a plain character
    // pointer, so a terminated copy is made first.
    const std::u16string plain(text);
    unique_bstr out;
    if (FAILED(EscapeXmlAttribute(plain.c_str(), out.put())))
        return plain;
    return std::u16string(bstr_view(out.get()));
}

}  // namespace

// Cuts *text at the first character that occurs in separators and drops that one character. With
// ";" the text "a;b;c" gives token "a", text "b;c" and last FALSE; two calls later the token is
// "c", the text is empty and last is TRUE. A trailing separator, as in "a;", reports last at once
// because the remainder is already empty.
HRESULT SplitFirstToken(BSTR* text, const OLECHAR* separators, BSTR* token, BOOL* last)
{
    if (!text || !token || !last)
        return E_POINTER;
    *last = TRUE;
    // With nothing to split, *token keeps whatever it held before the call, so a caller must not
    // take it for a new token.
    if (!separators || SysStringLen(*text) == 0)
        return S_OK;

    const std::u16string_view whole = bstr_view(*text);
    const size_t cut = whole.find_first_of(std::u16string_view(separators));
    const std::u16string_view first = whole.substr(0, cut);
    const std::u16string_view rest = cut == std::u16string_view::npos ? std::u16string_view{} : whole.substr(cut + 1);

    // Both new strings are made before an old one is freed: first and rest are views into *text,
    // and a failed allocation then leaves the caller's text and token as they were.
    BSTR newToken = nullptr;
    BSTR newRest = nullptr;
    if (FAILED(new_bstr(first, &newToken)) || FAILED(new_bstr(rest, &newRest))) {
        // new_bstr leaves null behind on failure and SysFreeString accepts null, so this covers a
        // failure of either allocation.
        SysFreeString(newToken);
        SysFreeString(newRest);
        return E_OUTOFMEMORY;
    }
    *last = rest.empty() ? TRUE : FALSE;
    SysFreeString(*text);
    *text = newRest;
    // The previous token is freed here, so *token must be null or a valid BSTR on entry; a loop
    // can pass the same variable each time.
    SysFreeString(*token);
    *token = newToken;
    return S_OK;
}

namespace kofdt {

// Searches the direct children of parent in document order and appends a new group only when none
// has the wanted name. The comparison is case-sensitive, the first of several equal groups wins,
// and an empty name also matches a group without a name attribute. The caller owns the reference
// in *group; created tells it whether the group is new.
HRESULT FindOrAppendVariableGroup(IXMLDOMDocument* document, IXMLDOMNode* parent, BSTR name, IXMLDOMNode** group,
                                  bool* created)
{
    if (!document || !parent || !group || !created)
        return E_POINTER;
    *group = nullptr;
    *created = false;

    const std::u16string_view wanted = bstr_view(name);
    CComPtr<IXMLDOMNode> child;
    // A parent without children answers with a success code and a null child, so the loop is
    // skipped and the group is appended.
    RETURN_IF_FAILED(parent->get_firstChild(&child));
    while (child) {
        // The node name is compared as text with its prefix. A child whose name cannot be read
        // counts as no match and the search goes on.
        unique_bstr nodeName;
        if (SUCCEEDED(child->get_nodeName(nodeName.put())) && bstr_view(nodeName.get()) == u"fdt:DtmVariables" &&
            name_attribute(child) == wanted) {
            *group = child.Detach();
            return S_OK;
        }
        // A fresh holder is used in each round because CComPtr's address operator expects an empty
        // pointer.
        CComPtr<IXMLDOMNode> next;
        RETURN_IF_FAILED(child->get_nextSibling(&next));
        child = next;
    }

    CComPtr<IXMLDOMNode> fresh;
    HRESULT hr = AppendElementWithAttributes(document, parent, u"fdt:DtmVariables", kFdtDataTypesNamespace,
                                             {{u"name", std::u16string(wanted)}}, &fresh);
    RETURN_IF_FAILED(hr);
    *created = true;
    *group = fresh.Detach();
    return S_OK;
}

// Either the element is appended with all its attributes or the tree keeps no trace of it. On
// success the caller owns the reference in *element; on failure *element is null, provided that
// element itself was not null.
HRESULT AppendElementWithAttributes(IXMLDOMDocument* document, IXMLDOMNode* parent, const char16_t* name,
                                    const char16_t* namespaceUri,
                                    const std::vector<std::pair<const char16_t*, std::u16string>>& attributes,
                                    IXMLDOMNode** element)
{
    if (!element)
        return E_POINTER;
    *element = nullptr;
    unique_bstr elementName = make_bstr(name);
    unique_bstr ns = make_bstr(namespaceUri);
    if (!elementName || !ns)
        return E_OUTOFMEMORY;
    CComPtr<IXMLDOMNode> appended;
    HRESULT hr = AppendQualifiedChildElement(document, parent, elementName.get(), ns.get(), &appended);
    RETURN_IF_FAILED(hr);
    // A success code without a node is treated as an error, since the attributes below need an
    // element to go to.
    if (!appended)
        return E_POINTER;
    for (const auto& [attribute, value] : attributes) {
        hr = set_text_attribute(document, appended, attribute, value);
        if (FAILED(hr)) {
            // The element is already in the tree by now, so it is taken out again; otherwise a
            // half-written element would stay in the document.
            RemoveFromParent(appended);
            return hr;
        }
    }
    *element = appended.Detach();
    return S_OK;
}

HRESULT WriteDisplayElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const ParInfo& record)
{
    if (!document || !parent)
        return E_POINTER;
    // The fixed locale 1033 makes the text independent of the user's settings: 1.5 is written with
    // a decimal point on a system that uses a comma too. A value with no text form, such as an
    // array, ends in E_FAIL before the document is touched.
    unique_variant text;
    if (FAILED(VariantChangeTypeEx(text.get(), &record.value, 1033, 0, VT_BSTR)) || text.vt != VT_BSTR)
        return E_FAIL;
    // The reference is needed only for the call; the parent keeps the element alive after it is
    // released.
    CComPtr<IXMLDOMNode> display;
    return AppendElementWithAttributes(document, parent, u"fdt:Display", kFdtDataTypesNamespace,
                                       {{u"string", std::u16string(bstr_view(text.bstrVal))}}, &display);
}

HRESULT WriteVariantElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const VARIANT& value)
{
    if (!document || !parent)
        return E_POINTER;
    unique_bstr xml;
    HRESULT hr = CFdtVariant(value).ToXml(xml.put());
    RETURN_IF_FAILED(hr);
    // A type without an fdt:Variant form writes nothing: the value is not in the document.
    if (hr != S_OK || SysStringLen(xml.get()) == 0)
        return E_FAIL;
    unique_bstr ns = make_bstr(kFdtDataTypesNamespace);
    // The node returned by AppendXmlText is just the proof that something was inserted; without it
    // the call reports E_FAIL.
    CComPtr<IXMLDOMNode> moved;
    RETURN_IF_FAILED(AppendXmlText(document, parent, xml.get(), ns.get(), &moved));
    return moved ? S_OK : E_FAIL;
}

// Returns the read text first, then the write text. A PK_DEVICE record takes both from its device
// flags, so PF_DEVICE_READ alone gives "1" and "0". Any other kind is readable regardless of flags
// and writable with PF_EDITABLE. The pointers refer to literals and must not be freed.
std::pair<const char16_t*, const char16_t*> ValueAccessTexts(const ParInfo& record) noexcept
{
    if (record.kind == PK_DEVICE)
        return {(record.flags & PF_DEVICE_READ) ? u"1" : u"0", (record.flags & PF_DEVICE_WRITE) ? u"1" : u"0"};
    return {u"1", (record.flags & PF_EDITABLE) ? u"1" : u"0"};
}

// Failures are ignored because this serves as the undo step of AppendElementWithAttributes, which
// has an earlier error to report. A node without a parent is left alone.
void RemoveFromParent(IXMLDOMNode* child) noexcept
{
    if (!child)
        return;
    CComPtr<IXMLDOMNode> parent;
    if (FAILED(child->get_parentNode(&parent)) || !parent)
        return;
    CComPtr<IXMLDOMNode> removed;
    parent->removeChild(child, &removed);
}

// Rebuilds the list in document order. The old content is dropped first, so after an error the
// caller does not see variables of an earlier document. Each entry holds its own reference to the
// node.
HRESULT CollectDocumentVariables(IXMLDOMNode* document,
                                 std::vector<std::pair<std::u16string, CComPtr<IXMLDOMNode>>>& variables)
{
    variables.clear();
    if (!document)
        return E_POINTER;
    // The double slash picks up variables at any depth below an exported group, so nested groups
    // are flattened into one list.
    unique_bstr xpath = make_bstr(u"FDT/DtmDevice/ExportedVariables/fdt:DtmVariables//fdt:DtmVariable");
    CComPtr<IXMLDOMNodeList> list;
    RETURN_IF_FAILED(document->selectNodes(xpath.get(), &list));
    if (!list)
        return E_FAIL;
    LONG length = 0;
    RETURN_IF_FAILED(list->get_length(&length));
    for (LONG i = 0; i < length; ++i) {
        CComPtr<IXMLDOMNode> node;
        if (FAILED(list->get_item(i, &node)) || !node)
            continue;
        // A variable without a name attribute is kept under an empty name, and equal names are not
        // merged.
        variables.emplace_back(name_attribute(node), node);
    }
    return S_OK;
}

// Returns a borrowed pointer without adding a reference: it stays valid while the list entry does,
// and the caller must not release it. Of several equal names the first in the list wins.
IXMLDOMNode* FindDocumentVariable(const std::vector<std::pair<std::u16string, CComPtr<IXMLDOMNode>>>& variables,
                                  BSTR name)
{
    const std::u16string_view wanted = bstr_view(name);
    for (const auto& [variableName, node] : variables)
        if (variableName == wanted)
            return node;
    return nullptr;
}

// Representation 1 reads the display text and passes vt on as the wanted type. Representation 2
// reads the typed element, where the type comes from the document and vt is not used. Other
// numbers give E_FAIL.
HRESULT ReadDocumentValue(IXMLDOMNode* variable, ULONG representation, VARTYPE vt, VARIANT* value)
{
    if (!variable || !value)
        return E_POINTER;
    if (representation == 1) {
        unique_bstr xpath = make_bstr(u"fdt:Value/fdt:Display/@string");
        return GetNodeValue(variable, xpath.get(), value, vt);
    }
    if (representation == 2) {
        unique_bstr xpath = make_bstr(u"fdt:Value/fdt:Variant");
        CComPtr<IXMLDOMNode> element;
        RETURN_IF_FAILED(variable->selectSingleNode(xpath.get(), &element));
        // selectSingleNode reports a missing node with a success code and null, so the absence has
        // to be turned into an error here.
        if (!element)
            return E_FAIL;
        CFdtVariant read;
        HRESULT hr = read.FromXml(element);
        // S_FALSE is passed on as well, before *value is touched, so on this path S_OK alone means
        // that a value was delivered.
        if (hr != S_OK)
            return hr;
        VariantClear(value);
        return VariantCopy(value, &static_cast<const VARIANT&>(read));
    }
    return E_FAIL;
}

// Builds the optional parts one by one and joins them at the end in the order hook text, item
// kinds, unit, range. An optional part that cannot be formatted is left out and the item is still
// written. hookText is inserted verbatim, so it must already be XML, while name, description and
// unit text are escaped here.
HRESULT FormatDtmItemInfo(const ParInfo& record, BSTR hookText, const ItemUnit& unit, BSTR* result)
{
    if (!result)
        return E_INVALIDARG;

    // The data type's name; for VT_EMPTY there is none and the attribute stays empty.
    unique_bstr dataType;
    VarTypeToFdtDataType(record.varType, dataType.put());

    std::u16string access;
    if (SysStringLen(record.description) != 0) {
        access += u" fdt:descriptor=\"";
        access += escaped(bstr_view(record.description));
        access += u"\"";
    }
    // Access attributes are written for the exceptions only: a record with PF_DEVICE_READ and
    // without PF_DEVICE_WRITE gets neither.
    if (!(record.flags & PF_DEVICE_READ))
        access += u" fdt:readAccess=\"0\"";
    if (record.flags & PF_DEVICE_WRITE)
        access += u" fdt:writeAccess=\"1\"";

    unique_bstr itemKinds;
    if (FAILED(FormatItemKinds(static_cast<LONG>(record.itemKinds), itemKinds.put())))
        itemKinds.reset();

    unique_bstr unitText;
    // A unit is given either as its own index and name or as the id of another item that holds it;
    // any other kind leaves the description out.
    if (unit.what == ItemUnit::kind::text) {
        const std::u16string name = escaped(unit.text);
        if (FAILED(FormatBstr(unitText.put(),
                              u"\t<UnitDescription>\n\t\t<fdt:EnumeratorEntry index=\"%d\" name=\"%s\"/>\n\t"
                              u"</UnitDescription>\n",
                              static_cast<LONG>(unit.index), name.c_str())))
            unitText.reset();
    } else if (unit.what == ItemUnit::kind::reference) {
        if (FAILED(FormatBstr(unitText.put(),
                              u"\t<UnitDescription>\n\t\t<ItemReference fdt:idref=\"%d\"/>\n\t</UnitDescription>\n",
                              static_cast<LONG>(unit.id))))
            unitText.reset();
    }

    // A range only for range checks whose limits differ.
    unique_bstr rangeText;
    if (record.checkKind != PCK_ENUMERATION && record.checkKind != PCK_BIT_ENUMERATION) {
        // Limits of different types count as different without a comparison. For equal types, 0
        // and 100 produce a range, while 0 and 0 do not.
        bool differ = record.minValue.vt != record.maxValue.vt;
        // Two VT_NULL limits are excluded beforehand because VarCmp answers VARCMP_NULL for them,
        // which would pass as different.
        if (!differ && record.minValue.vt != VT_NULL) {
            // These are bitwise copies because VarCmp takes non-const pointers. They share their
            // payload with the record and so must not be cleared.
            VARIANT low = record.minValue;
            VARIANT high = record.maxValue;
            differ = VarCmp(&low, &high, 1033, 0) != VARCMP_EQ;
        }
        if (differ) {
            unique_bstr lower;
            unique_bstr upper;
            VariantToFdtDataXml(record.minValue, lower.put());
            VariantToFdtDataXml(record.maxValue, upper.put());
            // Both limits need an XML form; a range with one end is not written.
            if (SysStringLen(lower.get()) != 0 && SysStringLen(upper.get()) != 0 &&
                FAILED(FormatBstr(rangeText.put(),
                                  u"\t<RangeDescriptions>\n\t\t<RangeDescription>\n\t\t\t<LowerRangeDescription>\n"
                                  u"\t\t\t\t%s\n\t\t\t</LowerRangeDescription>\n\t\t\t<UpperRangeDescription>\n"
                                  u"\t\t\t\t%s\n\t\t\t</UpperRangeDescription>\n\t\t</RangeDescription>\n\t"
                                  u"</RangeDescriptions>\n",
                                  lower.get(), upper.get())))
                rangeText.reset();
        }
    }

    // The temporary strings in the call below live until FormatBstr returns, and they give each %s
    // a terminated string even where the part is absent.
    const std::u16string name = escaped(bstr_view(record.name));
    const std::u16string hook(bstr_view(hookText));
    return FormatBstr(result,
                      u"<DtmItemInfo fdt:id=\"%d\" fdt:name=\"%s\" fdt:dataType=\"%s\" itemType=\"%s\" "
                      u"%s>\n%s%s%s%s</DtmItemInfo>\n",
                      static_cast<LONG>(record.id), name.c_str(), std::u16string(bstr_view(dataType.get())).c_str(),
                      u"specific", access.c_str(), hook.c_str(),
                      std::u16string(bstr_view(itemKinds.get())).c_str(),
                      std::u16string(bstr_view(unitText.get())).c_str(),
                      std::u16string(bstr_view(rangeText.get())).c_str());
}

}  // namespace kofdt
