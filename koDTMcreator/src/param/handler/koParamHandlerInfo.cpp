// The XML and text work of the parameter handler's information part: private properties, type
// information and display texts. No handler state is touched here.
#include <string>
#include <string_view>

#include "param/handler/koParamHandlerInfo.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace kofdt::detail {

namespace {

std::u16string_view view(BSTR text) { return platform::bstr_view(text); }

// A VT_BSTR VARIANT that borrows text (not to be cleared).
VARIANT borrowed_text(BSTR text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

// The text of an attribute node.
HRESULT attribute_text(IXMLDOMNode* attribute, platform::unique_bstr& text)
{
    return attribute->get_text(text.put());
}

}  // namespace

// Parses into a new document and puts it in place of the caller's only if loadXML does not fail.
// Malformed XML makes loadXML return S_FALSE, which is no failure here, so the document is still
// replaced and the caller has to look at loaded. On entry *document must be null or a reference
// the caller owns, because it is released.
HRESULT load_plain_xml(BSTR xml, IXMLDOMDocument2** document, VARIANT_BOOL* loaded)
{
    if (!document || !loaded)
        return E_POINTER;
    *loaded = VARIANT_FALSE;
    CComPtr<IXMLDOMDocument2> created;
    RETURN_IF_FAILED(CreateXmlObject(CLSID_DOMDocument, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&created)));
    // With asynchronous loading off, loaded is final when loadXML returns. Validation and external
    // resources are off too, so the text is parsed without fetching anything else.
    created->put_async(VARIANT_FALSE);
    created->put_validateOnParse(VARIANT_FALSE);
    created->put_resolveExternals(VARIANT_FALSE);
    RETURN_IF_FAILED(created->loadXML(xml, loaded));
    if (*document)
        (*document)->Release();
    *document = created.Detach();
    return S_OK;
}

// Gives a null pointer for a null element, a node without attributes, a missing name or a failed
// call. Callers therefore need just one test for "not there".
CComPtr<IXMLDOMNode> attribute_node(IXMLDOMNode* element, LPCOLESTR name)
{
    CComPtr<IXMLDOMNode> node;
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    if (!element || FAILED(element->get_attributes(&attributes)) || !attributes)
        return node;
    platform::unique_bstr key(SysAllocString(name));
    if (!key || FAILED(attributes->getNamedItem(key.get(), &node)))
        node.Release();
    return node;
}

// There are three normal outcomes: S_OK with both nodes, S_FALSE with only the root when the
// property is absent, and S_FALSE with neither when the root is absent too. The outputs are
// overwritten without a release, so they must not hold references on entry.
HRESULT find_private_property(IXMLDOMDocument2* document, std::u16string_view name, IXMLDOMNode** root,
                              IXMLDOMNode** property)
{
    *root = nullptr;
    *property = nullptr;
    platform::unique_bstr rootPath(SysAllocString(kPrivatePropertiesRoot));
    platform::unique_bstr childPath(SysAllocString(kPrivateProperty));
    if (!rootPath || !childPath)
        return E_OUTOFMEMORY;
    CComPtr<IXMLDOMNode> top;
    if (FAILED(document->selectSingleNode(rootPath.get(), &top)) || !top)
        return S_FALSE;
    CComPtr<IXMLDOMNodeList> children;
    if (FAILED(top->selectNodes(childPath.get(), &children)) || !children)
        return S_FALSE;
    LONG count = 0;
    RETURN_IF_FAILED(children->get_length(&count));
    // The first match in document order wins, and a child whose name is missing or unreadable is
    // passed over rather than ending the search.
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> child;
        RETURN_IF_FAILED(children->get_item(i, &child));
        CComPtr<IXMLDOMNode> nameNode = attribute_node(child.p, u"name");
        if (!nameNode)
            continue;
        platform::unique_bstr text;
        if (FAILED(attribute_text(nameNode.p, text)))
            continue;
        // Comparing here instead of building the name into the XPath means that quotes in a name
        // need no escaping. Upper and lower case differ.
        if (view(text.get()) == name) {
            *root = top.Detach();
            *property = child.Detach();
            return S_OK;
        }
    }
    *root = top.Detach();
    return S_FALSE;
}

// The value comes from the first source that applies: the property's own XML if it has child
// nodes, the value attribute read as the type attribute says, or the value attribute's own typed
// value. A property with a type but no value attribute gives S_OK and leaves the caller's value as
// it was. With neither attribute the result is S_FALSE.
HRESULT read_private_property(IXMLDOMNode* property, VARIANT* value)
{
    VARIANT_BOOL hasChildren = VARIANT_FALSE;
    if (SUCCEEDED(property->hasChildNodes(&hasChildren)) && hasChildren == VARIANT_TRUE) {
        platform::unique_bstr xml;
        RETURN_IF_FAILED(property->get_xml(xml.put()));
        // The old value is cleared only once the XML has been obtained, so a failed read leaves it
        // intact.
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = xml.release();
        return S_OK;
    }
    CComPtr<IXMLDOMNode> type = attribute_node(property, u"type");
    CComPtr<IXMLDOMNode> valueNode = attribute_node(property, u"value");
    if (type) {
        platform::unique_bstr typeName;
        if (FAILED(attribute_text(type.p, typeName)))
            return S_FALSE;
        VARTYPE vt = VT_EMPTY;
        VarTypeFromName(typeName.get(), &vt);
        if (!valueNode)
            return S_OK;
        // The path is relative to the property node, so it selects the same attribute that was
        // found above.
        platform::unique_bstr path(SysAllocString(u"@value"));
        if (!path)
            return E_OUTOFMEMORY;
        return GetNodeValue(property, path.get(), value, vt);
    }
    if (!valueNode)
        return S_FALSE;
    platform::unique_variant typed;
    if (FAILED(valueNode->get_nodeTypedValue(typed.get())))
        return S_FALSE;
    VariantClear(value);
    *value = typed.release();
    return S_OK;
}

// A stored type restricts what may be written: if the value's type name does not match it, S_FALSE
// comes back before anything is changed. A property without a type attribute takes any type, and
// one without a value attribute gives S_OK with nothing written.
HRESULT update_private_property(IXMLDOMNode* property, const VARIANT& value)
{
    platform::unique_bstr valueType;
    VarTypeToName(value.vt, valueType.put());
    if (CComPtr<IXMLDOMNode> type = attribute_node(property, u"type")) {
        platform::unique_bstr stored;
        RETURN_IF_FAILED(attribute_text(type.p, stored));
        if (!MatchPipeSeparatedValue(stored.get(), valueType.get()))
            return S_FALSE;
    }
    CComPtr<IXMLDOMNode> valueNode = attribute_node(property, u"value");
    if (!valueNode)
        return S_OK;
    platform::unique_bstr text;
    VariantToText(&value, text.put());
    // The VARIANT only borrows the text, which the holder above keeps alive through the call and
    // frees afterwards.
    return valueNode->put_nodeValue(borrowed_text(text.get()));
}

// Adds an element without looking for an existing one of the same name. Since
// find_private_property returns the first match, a second element of that name would stay hidden,
// so search before appending.
HRESULT append_private_property(IXMLDOMDocument2* document, BSTR name, const VARIANT& value)
{
    platform::unique_bstr rootPath(SysAllocString(kPrivatePropertiesRoot));
    platform::unique_bstr elementName(SysAllocString(kPrivateProperty));
    platform::unique_bstr nameKey(SysAllocString(u"name"));
    platform::unique_bstr valueKey(SysAllocString(u"value"));
    platform::unique_bstr typeKey(SysAllocString(u"type"));
    // The names are all allocated before the document is touched, so running out of memory here
    // leaves it unchanged.
    if (!rootPath || !elementName || !nameKey || !valueKey || !typeKey)
        return E_OUTOFMEMORY;
    CComPtr<IXMLDOMNode> element;
    RETURN_IF_FAILED(AppendElementAtPath(document, rootPath.get(), elementName.get(), &element));
    if (!element)
        return E_POINTER;
    platform::unique_bstr text;
    VariantToText(&value, text.put());
    platform::unique_bstr type;
    VarTypeToName(value.vt, type.put());
    RETURN_IF_FAILED(SetNodeAttribute(document, element.p, nameKey.get(), borrowed_text(name)));
    RETURN_IF_FAILED(SetNodeAttribute(document, element.p, valueKey.get(), borrowed_text(text.get())));
    return SetNodeAttribute(document, element.p, typeKey.get(), borrowed_text(type.get()));
}

// Reads one attribute of the TypeInformation/Simple element. An unreadable document, a missing
// element and a missing attribute all end in E_FAIL, and text is written only on success.
HRESULT simple_type_attribute(BSTR xml, BSTR attributeName, BSTR* text)
{
    // A null BSTR has length 0, so it is turned away here together with texts too short to parse.
    if (SysStringLen(xml) <= 5)
        return E_FAIL;
    CComPtr<IXMLDOMDocument2> document;
    VARIANT_BOOL created = VARIANT_FALSE;
    HRESULT hr = LoadXmlString(xml, &document, &created);
    if (FAILED(hr) || !document)
        return E_FAIL;
    platform::unique_bstr path(SysAllocString(u"TypeInformation/Simple"));
    if (!path)
        return E_OUTOFMEMORY;
    CComPtr<IXMLDOMNode> simple;
    if (FAILED(document->selectSingleNode(path.get(), &simple)) || !simple)
        return E_FAIL;
    // The name is looked up as an attribute name, not pasted into an XPath.
    const std::u16string name(view(attributeName));
    CComPtr<IXMLDOMNode> attribute = attribute_node(simple.p, name.c_str());
    if (!attribute)
        return E_FAIL;
    platform::unique_bstr value;
    RETURN_IF_FAILED(attribute_text(attribute.p, value));
    *text = value.release();
    return S_OK;
}

// Looks for an enumeration text first, falls back to the value's own text, and escapes the result
// once at the end. Entry texts are therefore collected unescaped.
HRESULT display_text(USHORT checkKind, const VARIANT& enumeration, const VARIANT& value, BSTR* text)
{
    std::u16string shown;
    platform::unique_variant converted;
    const VARIANT* plain = &value;
    if (checkKind == PCK_ENUMERATION) {
        RETURN_IF_FAILED(VariantChangeType(converted.get(), &value, 0, VT_I4));
        // If no entry matches, the fallback below then prints the converted number and not the
        // original value.
        plain = converted.get();
        ULONG index = 0;
        platform::unique_bstr entry;
        if (FindEnumEntryByValue(enumeration, converted.lVal, &index, entry.put()))
            shown.assign(view(entry.get()));
    } else if (checkKind == PCK_BIT_ENUMERATION) {
        RETURN_IF_FAILED(VariantChangeType(converted.get(), &value, 0, VT_UI4));
        ULONG count = 0;
        RETURN_IF_FAILED(GetEnumEntryCount(enumeration, &count));
        for (ULONG i = 0; i < count; ++i) {
            LONG entryValue = 0;
            platform::unique_bstr entry;
            RETURN_IF_FAILED(GetEnumEntry(enumeration, i, &entryValue, entry.put()));
            // An entry is shown if it shares at least one bit with the value. With entries 1 "A",
            // 2 "B" and 4 "C", the value 5 gives "A | C". An entry with value 0 can never match.
            if ((static_cast<ULONG>(entryValue) & converted.ulVal) == 0)
                continue;
            if (!shown.empty())
                shown += u" | ";
            shown += view(entry.get());
        }
        // A single blank keeps the numeric fallback from running, so a bit value with no matching
        // entry is displayed as blank instead of as a number.
        if (shown.empty())
            shown = u" ";
    }
    if (shown.empty()) {
        // The value's own text, as a narrow text of at most 260 bytes (empty when longer).
        char buffer[261] = {};
        VariantToAnsiText(plain, buffer, sizeof buffer);
        shown = platform::to_utf16(buffer);
    }
    return EscapeXmlAttribute(shown.c_str(), text);
}

}  // namespace kofdt::detail
