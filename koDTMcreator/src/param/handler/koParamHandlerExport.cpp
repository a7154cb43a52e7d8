// The parts of the "<PARAMETERS>" export and import that do not depend on the owner.
#include "param/handler/koParamHandlerExport.h"

#include "runtime/koFdtVariant.h"

namespace kofdt::detail {

// Builds one element from the record's id, string id, name, type name and value text. The three
// free texts are escaped first, since a quote or an ampersand in them would otherwise break the
// attribute they are placed in. out is assigned only when everything has succeeded.
HRESULT format_parameter_element(const ParInfo& record, std::u16string& out)
{
    platform::unique_bstr typeName;
    VarTypeToName(record.value.vt, typeName.put());
    platform::unique_bstr valueText;
    VariantToText(&record.value, valueText.put());

    platform::unique_bstr strId, name, value;
    HRESULT hr = EscapeXmlAttribute(record.strId, strId.put());
    if (SUCCEEDED(hr))
        hr = EscapeXmlAttribute(record.name, name.put());
    if (SUCCEEDED(hr))
        hr = EscapeXmlAttribute(valueText.get(), value.put());
    RETURN_IF_FAILED(hr);

    platform::unique_bstr element;
    // A null type name is replaced by an empty text so that the format always receives a string.
    RETURN_IF_FAILED(FormatBstr(element.put(), kParameterElementFormat, record.id, strId.get(), name.get(),
                                typeName.get() ? typeName.get() : u"", value.get()));
    out.assign(platform::bstr_view(element.get()));
    return S_OK;
}

// Finding nothing is not an error: it gives S_FALSE and a null node. With S_OK the caller owns the
// reference in node.
HRESULT select_first_node(IXMLDOMNode* root, BSTR xpath, IXMLDOMNode** node)
{
    if (!node)
        return E_POINTER;
    *node = nullptr;
    if (!root)
        return E_INVALIDARG;
    CComPtr<IXMLDOMNodeList> list;
    HRESULT hr = root->selectNodes(xpath, &list.p);
    // The list is tested as well as the result, because a successful call may still leave it null.
    if (FAILED(hr) || !list)
        return FAILED(hr) ? hr : S_FALSE;
    LONG length = 0;
    RETURN_IF_FAILED(list->get_length(&length));
    if (length < 1)
        return S_FALSE;
    RETURN_IF_FAILED(list->get_item(0, node));
    return *node ? S_OK : S_FALSE;
}

// A node that is no element, or an attribute whose value is not a string, gives S_FALSE and a null
// text, so callers can treat an absent attribute as optional.
HRESULT attribute_text(IXMLDOMNode* node, const char16_t* name, BSTR* text)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    CComQIPtr<IXMLDOMElement> element(node);
    if (!element)
        return S_FALSE;
    platform::unique_bstr attributeName(SysAllocString(name));
    platform::unique_variant value;
    RETURN_IF_FAILED(element->getAttribute(attributeName.get(), value.get()));
    if (value.get()->vt != VT_BSTR)
        return S_FALSE;
    *text = value.get()->bstrVal;
    value.get()->vt = VT_EMPTY;  // the text now belongs to the caller
    return S_OK;
}

}  // namespace kofdt::detail
