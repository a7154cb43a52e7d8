// The DOM helpers. Each selection goes through the DOM's own selectSingleNode; texts cross into
// UTF-8 only where a number is read.
#include "xml/koFdtDomHelpers.h"

#include "runtime/koFdtInternal.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtVariant.h"

#include "platform/atlbase.h"
#include "platform/com.h"
#include "platform/holder.h"
#include "platform/kernel.h"
#include "platform/locale.h"
#include "platform/text.h"
#include "platform/varconv.h"

#include <string>

using kofdt::detail::bstr_view;

namespace {

// Number texts longer than this are not read (the reader's fixed buffer in bytes).
constexpr size_t kNumberTextMaxBytes = 1024;

bool empty_bstr(BSTR s) { return SysStringLen(s) == 0; }

// The first node the XPath selects below node: S_OK with the node, S_FALSE with none, or the
// selection's failure.
HRESULT select_single(IXMLDOMNode* node, BSTR xpath, CComPtr<IXMLDOMNode>& selected)
{
    HRESULT hr = node->selectSingleNode(xpath, &selected);
    if (FAILED(hr)) {
        selected.Release();
        return hr;
    }
    return selected ? S_OK : S_FALSE;
}

// As select_single, where a node must be there: none gives `missing`.
HRESULT select_required(IXMLDOMNode* node, BSTR xpath, HRESULT missing, CComPtr<IXMLDOMNode>& selected)
{
    const HRESULT hr = select_single(node, xpath, selected);
    if (FAILED(hr))
        return hr;
    return hr == S_FALSE ? missing : S_OK;
}

// A number text with its decimal separator normalised to a point: the first "." stays the
// separator; without one, the first "," becomes it.
std::u16string normalised_number(std::u16string_view text)
{
    std::u16string out(text);
    if (out.find(u'.') == std::u16string::npos) {
        const size_t comma = out.find(u',');
        if (comma != std::u16string::npos)
            out[comma] = u'.';
    }
    return out;
}

// Hands out a copy of a VT_BSTR value as a new BSTR.
HRESULT copy_text(const VARIANT& value, BSTR* text)
{
    BSTR copy = SysAllocStringLen(value.bstrVal, SysStringLen(value.bstrVal));
    if (!copy)
        return E_OUTOFMEMORY;
    *text = copy;
    return S_OK;
}

// Shared start of the readers that follow the general conventions.
HRESULT check_read_args(const void* out, IXMLDOMNode* node, BSTR xpath)
{
    if (!node || !out)
        return E_POINTER;
    if (empty_bstr(xpath))
        return E_INVALIDARG;
    return S_OK;
}

// Reads the selected node's value as type (GetNodeValue) after checking that something is
// selected, so an absent node gives E_FAIL without touching the out value.
HRESULT read_value(IXMLDOMNode* node, BSTR xpath, VARTYPE type, platform::unique_variant& value)
{
    CComPtr<IXMLDOMNode> selected;
    HRESULT hr = select_required(node, xpath, E_FAIL, selected);
    if (FAILED(hr))
        return hr;
    return GetNodeValue(node, xpath, value.put(), type);
}

// A literal for an XSL pattern predicate: apostrophes unless the value holds one.
HRESULT pattern_literal(std::u16string_view value, std::u16string& out)
{
    const bool apostrophe = value.find(u'\'') != std::u16string_view::npos;
    const bool quote = value.find(u'"') != std::u16string_view::npos;
    if (apostrophe && quote)
        return E_INVALIDARG;
    const char16_t q = apostrophe ? u'"' : u'\'';
    out.push_back(q);
    out.append(value);
    out.push_back(q);
    return S_OK;
}

enum class fragment_placement { append, after, before };

HRESULT place_fragment(IXMLDOMDocument* document, IXMLDOMNode* target, BSTR fragment, BSTR namespaceUri,
                       IXMLDOMNode** node, fragment_placement placement)
{
    if (node)
        *node = nullptr;
    if (!document || !target || !node)
        return E_POINTER;
    if (empty_bstr(fragment) || !namespaceUri)
        return E_INVALIDARG;

    std::u16string wrapped;
    if (empty_bstr(namespaceUri)) {
        wrapped = u"<f>";
    } else {
        // The namespace is a caller's text: escaped, so it cannot end the attribute.
        platform::unique_bstr ns;
        HRESULT hr = EscapeXmlAttribute(namespaceUri, ns.put());
        if (FAILED(hr))
            return hr;
        wrapped = u"<f xmlns=\"";
        wrapped.append(bstr_view(ns.get()));
        wrapped.append(u"\" >");
    }
    wrapped.append(bstr_view(fragment));
    wrapped.append(u"</f>");

    platform::unique_bstr text = platform::make_bstr(wrapped);
    if (!text)
        return E_OUTOFMEMORY;
    CComPtr<IXMLDOMDocument2> scratch;
    VARIANT_BOOL created = VARIANT_FALSE;
    HRESULT hr = LoadXmlString(text.get(), &scratch, &created);
    if (FAILED(hr))
        return hr;

    // Only the wrapper's own children: an inner element that happens to be named f keeps its
    // children where they are.
    platform::unique_bstr query = platform::make_bstr(u"/f/*");
    CComPtr<IXMLDOMNodeList> elements;
    hr = scratch->selectNodes(query.get(), &elements);
    if (FAILED(hr) || !elements)
        return E_FAIL;
    LONG count = 0;
    if (FAILED(elements->get_length(&count)) || count == 0)
        return E_FAIL;

    CComPtr<IXMLDOMNode> parent;
    // Elements inserted "after" go before the reference's next sibling as it was at the start, so
    // several of them keep their order.
    platform::unique_variant anchor;
    if (placement == fragment_placement::append) {
        parent = CComPtr<IXMLDOMNode>(target);
    } else {
        hr = target->get_parentNode(&parent);
        if (FAILED(hr))
            return hr;
        if (!parent)
            return E_FAIL;
        if (placement == fragment_placement::before) {
            anchor.vt = VT_UNKNOWN;
            anchor.punkVal = target;
            target->AddRef();
        } else {
            CComPtr<IXMLDOMNode> next;
            hr = target->get_nextSibling(&next);
            if (FAILED(hr))
                return hr;
            if (next) {
                anchor.vt = VT_UNKNOWN;
                anchor.punkVal = next.Detach();
            }
        }
    }

    hr = E_FAIL;
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> element;
        if (elements->get_item(i, &element) != S_OK || !element)
            return E_FAIL;
        CComPtr<IXMLDOMNode> scratchParent;
        if (SUCCEEDED(element->get_parentNode(&scratchParent)) && scratchParent) {
            CComPtr<IXMLDOMNode> removed;
            hr = scratchParent->removeChild(element.p, &removed);
            if (FAILED(hr))
                return hr;
        }
        CComPtr<IXMLDOMNode> placed;
        if (placement == fragment_placement::append)
            hr = parent->appendChild(element.p, &placed);
        else
            hr = parent->insertBefore(element.p, anchor, &placed);
        if (hr == S_OK && placed) {
            if (*node)
                (*node)->Release();
            *node = placed.Detach();
        }
        if (FAILED(hr))
            return hr;
    }
    return hr;
}

}  // namespace

HRESULT CreateXmlObject(REFCLSID clsid, REFIID riid, void** object)
{
    return CoCreateInstance(clsid, nullptr,
                            CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                            riid, object);
}

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------
HRESULT GetNodeValue(IXMLDOMNode* node, BSTR xpath, VARIANT* value, VARTYPE type)
{
    if (!node || !value)
        return E_POINTER;
    if (empty_bstr(xpath))
        return E_INVALIDARG;
    CComPtr<IXMLDOMNode> selected;
    HRESULT hr = select_required(node, xpath, E_FAIL, selected);
    if (FAILED(hr))
        return hr;

    VariantClear(value);
    hr = type == VT_BSTR ? selected->get_nodeValue(value) : selected->get_nodeTypedValue(value);
    if (FAILED(hr))
        return hr;

    LCID locale = 0;
    if ((type == VT_R4 || type == VT_R8) && value->vt == VT_BSTR) {
        const std::u16string_view text = bstr_view(value->bstrVal);
        if (platform::to_utf8(text).size() >= kNumberTextMaxBytes) {
            VariantClear(value);
            return DISP_E_TYPEMISMATCH;
        }
        // FDT numbers carry a point: read them in a point locale, whatever the user's and the
        // system's separators are.
        platform::unique_bstr normal = platform::make_bstr(normalised_number(text));
        if (!normal) {
            VariantClear(value);
            return E_OUTOFMEMORY;
        }
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = normal.release();
        locale = LCID_EN_US;
    }
    hr = ChangeVariantType(value, value, type, locale, 0);
    if (FAILED(hr))
        VariantClear(value);  // no half-read text left behind
    return hr;
}

BOOL NodeExists(IXMLDOMNode* node, BSTR xpath)
{
    if (!node || empty_bstr(xpath))
        return FALSE;
    CComPtr<IXMLDOMNode> selected;
    return select_single(node, xpath, selected) == S_OK ? TRUE : FALSE;
}

HRESULT GetNodeText(BSTR* text, IXMLDOMNode* node, BSTR xpath)
{
    HRESULT hr = check_read_args(text, node, xpath);
    if (FAILED(hr))
        return hr;
    platform::unique_variant value;
    hr = read_value(node, xpath, VT_BSTR, value);
    if (FAILED(hr))
        return hr;
    const HRESULT copied = copy_text(value, text);
    return FAILED(copied) ? copied : hr;
}

HRESULT GetOptionalNodeText(BSTR* text, bool* found, IXMLDOMNode* node, BSTR xpath)
{
    if (!found)
        return E_POINTER;
    *found = false;
    HRESULT hr = check_read_args(text, node, xpath);
    if (FAILED(hr))
        return hr;
    CComPtr<IXMLDOMNode> selected;
    hr = select_single(node, xpath, selected);
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE) {
        *text = SysAllocString(u"");
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    hr = GetNodeText(text, node, xpath);
    *found = SUCCEEDED(hr);
    return hr;
}

HRESULT GetNodeInt(LONG* value, IXMLDOMNode* node, BSTR xpath)
{
    HRESULT hr = check_read_args(value, node, xpath);
    if (FAILED(hr))
        return hr;
    platform::unique_variant read;
    hr = read_value(node, xpath, VT_I4, read);
    if (SUCCEEDED(hr))
        *value = read.lVal;
    return hr;
}

HRESULT GetNodeUInt(ULONG* value, IXMLDOMNode* node, BSTR xpath)
{
    HRESULT hr = check_read_args(value, node, xpath);
    if (FAILED(hr))
        return hr;
    platform::unique_variant read;
    hr = read_value(node, xpath, VT_UI4, read);
    if (SUCCEEDED(hr))
        *value = read.ulVal;
    return hr;
}

HRESULT GetNodeInnerText(IXMLDOMNode* node, BSTR xpath, BSTR* text)
{
    if (!node || !text)
        return E_INVALIDARG;
    *text = nullptr;
    CComPtr<IXMLDOMNode> selected;
    HRESULT hr = select_required(node, xpath, E_POINTER, selected);
    if (FAILED(hr))
        return hr;
    return selected->get_text(text);
}

HRESULT SelectNodeText(IXMLDOMNode* node, BSTR xpath, BSTR* text)
{
    HRESULT hr = check_read_args(text, node, xpath);
    if (FAILED(hr))
        return hr;
    CComPtr<IXMLDOMNode> selected;
    hr = select_required(node, xpath, E_FAIL, selected);
    if (FAILED(hr))
        return hr;
    return selected->get_text(text);
}

HRESULT GetNodeXml(IXMLDOMNode* node, BSTR xpath, BSTR* xml)
{
    HRESULT hr = check_read_args(xml, node, xpath);
    if (FAILED(hr))
        return hr;
    CComPtr<IXMLDOMNode> selected;
    hr = select_required(node, xpath, E_FAIL, selected);
    if (FAILED(hr))
        return hr;
    return selected->get_xml(xml);
}

HRESULT SearchNodeText(BSTR* text, bool* found, IXMLDOMNode* node, BSTR xpath, bool upward)
{
    if (!found)
        return E_POINTER;
    *found = false;
    HRESULT hr = check_read_args(text, node, xpath);
    if (FAILED(hr))
        return hr;
    CComPtr<IXMLDOMNode> current(node);
    for (;;) {
        CComPtr<IXMLDOMNode> selected;
        hr = select_single(current.p, xpath, selected);
        if (FAILED(hr))
            return hr;
        if (hr == S_OK) {
            platform::unique_variant value;
            hr = GetNodeValue(current.p, xpath, value.put(), VT_BSTR);
            if (FAILED(hr))
                return hr;
            const HRESULT copied = copy_text(value, text);
            if (FAILED(copied))
                return copied;
            *found = true;
            return hr;
        }
        CComPtr<IXMLDOMNode> next;
        hr = upward ? current->get_parentNode(&next) : current->get_firstChild(&next);
        if (FAILED(hr) || !next)
            return FAILED(hr) ? hr : S_FALSE;
        current = std::move(next);
    }
}

HRESULT BuildNodeXPath(IXMLDOMNode* node, BSTR* path)
{
    if (!node || !path)
        return E_INVALIDARG;
    platform::unique_bstr name;
    HRESULT hr = node->get_nodeName(name.put());
    if (FAILED(hr))
        return hr;
    CComPtr<IXMLDOMNode> parent;
    hr = node->get_parentNode(&parent);
    if (FAILED(hr))
        return hr;
    std::u16string result;
    if (parent) {
        platform::unique_bstr above;
        hr = BuildNodeXPath(parent.p, above.put());
        if (FAILED(hr))
            return hr;
        result.append(bstr_view(above.get()));
        result.push_back(u'/');
        result.append(bstr_view(name.get()));
        static constexpr const char16_t* kKeys[] = {u"id", u"name", u"parId"};
        for (const char16_t* key : kKeys) {
            std::u16string attribute = u"@";
            attribute.append(key);
            platform::unique_bstr query = platform::make_bstr(attribute);
            platform::unique_bstr value;
            bool found = false;
            hr = GetOptionalNodeText(value.put(), &found, node, query.get());
            if (FAILED(hr))
                return hr;
            if (!found)
                continue;
            result.append(u"[");
            result.append(attribute);
            result.push_back(u'=');
            hr = pattern_literal(bstr_view(value.get()), result);
            if (FAILED(hr))
                return hr;
            result.push_back(u']');
        }
    }
    *path = kofdt::detail::alloc_bstr(result);
    return *path ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------
HRESULT SetNodeAttribute(IXMLDOMDocument* document, IXMLDOMNode* node, BSTR name, VARIANT value)
{
    if (!document || !node)
        return E_POINTER;
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    HRESULT hr = node->get_attributes(&attributes);
    if (FAILED(hr))
        return hr;
    if (!attributes)
        return E_FAIL;
    CComPtr<IXMLDOMAttribute> attribute;
    hr = document->createAttribute(name, &attribute);
    if (FAILED(hr))
        return hr;
    if (!attribute)
        return E_FAIL;
    hr = attribute->put_value(value);
    if (FAILED(hr))
        return hr;
    CComPtr<IXMLDOMNode> replaced;
    hr = attributes->setNamedItem(attribute.p, &replaced);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT AppendQualifiedChildElement(IXMLDOMDocument* document, IXMLDOMNode* parent, BSTR name, BSTR namespaceUri,
                                    IXMLDOMNode** element)
{
    if (element)
        *element = nullptr;
    if (!document || !parent || !element)
        return E_POINTER;
    if (empty_bstr(name) || !namespaceUri)
        return E_INVALIDARG;
    VARIANT type;
    VariantInit(&type);
    type.vt = VT_I4;
    type.lVal = NODE_ELEMENT;
    CComPtr<IXMLDOMNode> created;
    HRESULT hr = document->createNode(type, name, namespaceUri, &created);
    if (hr != S_OK || !created)
        return hr;
    CComPtr<IXMLDOMNode> appended;
    hr = parent->appendChild(created.p, &appended);
    if (hr == S_OK)
        *element = appended.Detach();
    return hr;
}

HRESULT AppendQualifiedElementAtPath(IXMLDOMDocument* document, BSTR xpath, BSTR name, BSTR namespaceUri,
                                     IXMLDOMNode** element)
{
    if (element)
        *element = nullptr;
    if (!document || !element)
        return E_POINTER;
    if (!xpath)
        return E_INVALIDARG;
    CComPtr<IXMLDOMNode> parent;
    HRESULT hr = document->selectSingleNode(xpath, &parent);
    if (hr != S_OK || !parent)
        return hr == S_OK ? S_FALSE : hr;
    return AppendQualifiedChildElement(document, parent.p, name, namespaceUri, element);
}

HRESULT AppendElementAtPath(IXMLDOMDocument* document, BSTR xpath, BSTR name, IXMLDOMNode** element)
{
    if (!document || !element)
        return E_POINTER;
    *element = nullptr;
    CComPtr<IXMLDOMNode> parent;
    HRESULT hr = document->selectSingleNode(xpath, &parent);
    if (FAILED(hr))
        return hr;
    if (!parent)
        return E_FAIL;
    CComPtr<IXMLDOMElement> created;
    hr = document->createElement(name, &created);
    if (FAILED(hr))
        return hr;
    if (!created)
        return E_FAIL;
    CComPtr<IXMLDOMNode> appended;
    hr = parent->appendChild(created.p, &appended);
    if (FAILED(hr))
        return hr;
    if (!appended)
        return E_FAIL;
    *element = appended.Detach();
    return S_OK;
}

HRESULT AppendXmlText(IXMLDOMDocument* document, IXMLDOMNode* parent, BSTR xml, BSTR namespaceUri,
                      IXMLDOMNode** node)
{
    if (node)
        *node = nullptr;
    if (!document || !parent || !node)
        return E_POINTER;
    if (empty_bstr(xml) || !namespaceUri)
        return E_INVALIDARG;
    CComPtr<IXMLDOMDocument2> scratch;
    VARIANT_BOOL created = VARIANT_FALSE;
    HRESULT hr = LoadXmlString(xml, &scratch, &created);
    if (FAILED(hr))
        return hr;
    CComPtr<IXMLDOMNode> first;
    hr = scratch->get_firstChild(&first);
    if (FAILED(hr))
        return hr;
    if (!first)
        return E_FAIL;
    CComPtr<IXMLDOMNode> removed;
    hr = scratch->removeChild(first.p, &removed);
    if (FAILED(hr))
        return hr;
    CComPtr<IXMLDOMNode> appended;
    hr = parent->appendChild(first.p, &appended);
    if (FAILED(hr))
        return hr;
    *node = appended.Detach();
    return hr;
}

HRESULT AppendXmlFragment(IXMLDOMDocument* document, IXMLDOMNode* parent, BSTR fragment, BSTR namespaceUri,
                          IXMLDOMNode** node)
{
    return place_fragment(document, parent, fragment, namespaceUri, node, fragment_placement::append);
}

HRESULT InsertXmlFragmentAfter(IXMLDOMDocument* document, IXMLDOMNode* reference, BSTR fragment,
                               BSTR namespaceUri, IXMLDOMNode** node)
{
    return place_fragment(document, reference, fragment, namespaceUri, node, fragment_placement::after);
}

HRESULT InsertXmlFragmentBefore(IXMLDOMDocument* document, IXMLDOMNode* reference, BSTR fragment,
                                BSTR namespaceUri, IXMLDOMNode** node)
{
    return place_fragment(document, reference, fragment, namespaceUri, node, fragment_placement::before);
}

// ---------------------------------------------------------------------------------------------
// Texts and scratch documents
// ---------------------------------------------------------------------------------------------
HRESULT EscapeXmlAttribute(LPCWSTR text, BSTR* escaped)
{
    if (!escaped)
        return E_POINTER;
    CComPtr<IXMLDOMDocument> document;
    HRESULT hr = CreateXmlObject(CLSID_DOMDocument, IID_IXMLDOMDocument, reinterpret_cast<void**>(&document));
    if (FAILED(hr))
        return hr;
    platform::unique_bstr name = platform::make_bstr(u"test");
    CComPtr<IXMLDOMAttribute> attribute;
    hr = document->createAttribute(name.get(), &attribute);
    if (FAILED(hr))
        return hr;
    if (!attribute)
        return E_FAIL;
    platform::unique_variant value;
    value.vt = VT_BSTR;
    value.bstrVal = kofdt::detail::alloc_bstr(kofdt::detail::wide_view(text));
    if (!value.bstrVal)
        return E_OUTOFMEMORY;
    hr = attribute->put_value(value);
    if (FAILED(hr))
        return hr;
    platform::unique_bstr xml;
    hr = attribute->get_xml(xml.put());
    if (FAILED(hr))
        return hr;
    const std::u16string_view serialised = bstr_view(xml.get());
    const size_t open = serialised.find(u'"');
    const size_t close = open == std::u16string_view::npos ? open : serialised.find(u'"', open + 1);
    std::u16string_view inner;
    if (close != std::u16string_view::npos)
        inner = serialised.substr(open + 1, close - open - 1);
    *escaped = kofdt::detail::alloc_bstr(inner);
    return *escaped ? hr : E_OUTOFMEMORY;
}

BSTR GetUtcTimestamp()
{
    SYSTEMTIME now{};
    GetSystemTime(&now);
    BSTR text = nullptr;
    const HRESULT hr = FormatBstr(&text, u"%04u-%02u-%02uT%02u:%02u:%02u", ULONG{now.wYear}, ULONG{now.wMonth},
                                  ULONG{now.wDay}, ULONG{now.wHour}, ULONG{now.wMinute}, ULONG{now.wSecond});
    return SUCCEEDED(hr) ? text : nullptr;
}

HRESULT LoadXmlString(BSTR xml, IXMLDOMDocument2** document, VARIANT_BOOL* created)
{
    if (!document || !created)
        return E_INVALIDARG;
    *created = VARIANT_FALSE;
    CComPtr<IXMLDOMDocument2> scratch;
    HRESULT hr = CreateXmlObject(CLSID_DOMDocument, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&scratch));
    if (FAILED(hr))
        return hr;
    if (!scratch)
        return E_FAIL;
    scratch->put_async(VARIANT_FALSE);
    scratch->put_resolveExternals(VARIANT_FALSE);
    VARIANT_BOOL parsed = VARIANT_FALSE;
    // A text that does not parse leaves the document empty; the caller sees that.
    static_cast<void>(scratch->loadXML(xml, &parsed));
    *document = scratch.Detach();
    *created = VARIANT_TRUE;
    return S_OK;
}

bool TryLoadXmlString(BSTR xml, IXMLDOMDocument2** document)
{
    if (!document)
        return false;
    VARIANT_BOOL created = VARIANT_FALSE;
    return SUCCEEDED(LoadXmlString(xml, document, &created)) && created == VARIANT_TRUE;
}
