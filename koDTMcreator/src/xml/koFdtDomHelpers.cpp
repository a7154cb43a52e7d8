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

// SysStringLen gives 0 for null, so null and empty strings are treated alike.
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
    // S_FALSE passes both SUCCEEDED and RETURN_IF_FAILED, so callers must compare with S_OK before
    // they use the node.
    return selected ? S_OK : S_FALSE;
}

// As select_single, where a node must be there: none gives `missing`.
HRESULT select_required(IXMLDOMNode* node, BSTR xpath, HRESULT missing, CComPtr<IXMLDOMNode>& selected)
{
    const HRESULT hr = select_single(node, xpath, selected);
    // Lets S_FALSE through on purpose; the next line turns it into the error the caller asked for.
    RETURN_IF_FAILED(hr);
    return hr == S_FALSE ? missing : S_OK;
}

// A number text with its decimal separator normalised to a point: the first "." stays the
// separator; without one, the first "," becomes it.
std::u16string normalised_number(std::u16string_view text)
{
    std::u16string out(text);
    // 1,5 becomes 1.5, while 1,234.5 stays as it is because it already has a point. In 1,234,5
    // only the first comma changes.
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
    // Copying by length keeps embedded null characters, and a null bstrVal becomes an allocated
    // empty string, so null here means only that memory ran out.
    BSTR copy = SysAllocStringLen(value.bstrVal, SysStringLen(value.bstrVal));
    if (!copy)
        return E_OUTOFMEMORY;
    *text = copy;
    return S_OK;
}

// Shared start of the readers that follow the general conventions.
HRESULT check_read_args(const void* out, IXMLDOMNode* node, BSTR xpath)
{
    // Pointer faults and an empty path get different codes. The out value is not cleared, so a
    // reader that stops here leaves it as the caller set it.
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
    // GetNodeValue selects the node again below; this first selection only settles whether it is
    // there.
    RETURN_IF_FAILED_EXPECTED(select_required(node, xpath, E_FAIL, selected));
    return GetNodeValue(node, xpath, value.put(), type);
}

// A literal for an XSL pattern predicate: apostrophes unless the value holds one.
HRESULT pattern_literal(std::u16string_view value, std::u16string& out)
{
    const bool apostrophe = value.find(u'\'') != std::u16string_view::npos;
    const bool quote = value.find(u'"') != std::u16string_view::npos;
    // A pattern literal has no escape for its own delimiter, so a value with both kinds of quote
    // cannot be written at all.
    if (apostrophe && quote)
        return E_INVALIDARG;
    // O'Neil is put between double quotes, any value without an apostrophe between apostrophes.
    // The literal is added to what out already holds, so a path can be built up piece by piece.
    const char16_t q = apostrophe ? u'"' : u'\'';
    out.push_back(q);
    out.append(value);
    out.push_back(q);
    return S_OK;
}

// With append the target is the parent of the new elements; with after and before it is a sibling
// and must itself have a parent.
enum class fragment_placement { append, after, before };

// Parses the fragment inside a wrapper in a scratch document, then moves the wrapper's child
// elements one by one to the target. Text directly under the wrapper is not moved. On success
// *node is the last element placed; if a later one fails, those already moved stay in the target.
HRESULT place_fragment(IXMLDOMDocument* document, IXMLDOMNode* target, BSTR fragment, BSTR namespaceUri,
                       IXMLDOMNode** node, fragment_placement placement)
{
    // Cleared before the argument checks, so the caller finds null after each early failure.
    if (node)
        *node = nullptr;
    if (!document || !target || !node)
        return E_POINTER;
    // An empty namespace is allowed and means a wrapper without xmlns; a null one is refused.
    if (empty_bstr(fragment) || !namespaceUri)
        return E_INVALIDARG;

    // XML allows one root only, so the wrapper lets a fragment hold several top-level elements.
    // Its xmlns also becomes the default namespace of those without a prefix.
    std::u16string wrapped;
    if (empty_bstr(namespaceUri)) {
        wrapped = u"<f>";
    } else {
        // The namespace is a caller's text: escaped, so it cannot end the attribute.
        platform::unique_bstr ns;
        RETURN_IF_FAILED(EscapeXmlAttribute(namespaceUri, ns.put()));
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
    // Success does not mean that the text parsed: a malformed fragment leaves the scratch document
    // empty and shows up as a count of zero below.
    RETURN_IF_FAILED(LoadXmlString(text.get(), &scratch, &created));

    // Only the wrapper's own children: an inner element that happens to be named f keeps its
    // children where they are.
    platform::unique_bstr query = platform::make_bstr(u"/f/*");
    CComPtr<IXMLDOMNodeList> elements;
    HRESULT hr = scratch->selectNodes(query.get(), &elements);
    if (FAILED(hr) || !elements)
        return E_FAIL;
    LONG count = 0;
    // Zero covers both a fragment that did not parse and one without elements.
    if (FAILED(elements->get_length(&count)) || count == 0)
        return E_FAIL;

    CComPtr<IXMLDOMNode> parent;
    // Elements inserted "after" go before the reference's next sibling as it was at the start, so
    // several of them keep their order.
    platform::unique_variant anchor;
    // For append the anchor is not used and stays empty.
    if (placement == fragment_placement::append) {
        parent = CComPtr<IXMLDOMNode>(target);
    } else {
        // The document node or a detached node has no parent, so nothing can be placed beside it.
        RETURN_IF_FAILED(target->get_parentNode(&parent));
        if (!parent)
            return E_FAIL;
        if (placement == fragment_placement::before) {
            anchor.vt = VT_UNKNOWN;
            anchor.punkVal = target;
            // The variant releases its interface when it is destroyed, so it needs a reference of
            // its own besides the caller's.
            target->AddRef();
        } else {
            CComPtr<IXMLDOMNode> next;
            RETURN_IF_FAILED(target->get_nextSibling(&next));
            // With reference R, next sibling N and elements A and B, both go before N, which gives
            // R, A, B, N. Without a next sibling the anchor stays empty and insertBefore adds at
            // the end of the parent.
            if (next) {
                anchor.vt = VT_UNKNOWN;
                // Detach hands the reference over to the variant, so no AddRef is needed here.
                anchor.punkVal = next.Detach();
            }
        }
    }

    hr = E_FAIL;
    // The index moves forward while elements leave the scratch tree, so the loop depends on the
    // selected list keeping its positions.
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> element;
        if (elements->get_item(i, &element) != S_OK || !element)
            return E_FAIL;
        CComPtr<IXMLDOMNode> scratchParent;
        // Each element is taken out of the wrapper before it is placed, so it never has two
        // parents.
        if (SUCCEEDED(element->get_parentNode(&scratchParent)) && scratchParent) {
            CComPtr<IXMLDOMNode> removed;
            RETURN_IF_FAILED(scratchParent->removeChild(element.p, &removed));
        }
        CComPtr<IXMLDOMNode> placed;
        if (placement == fragment_placement::append)
            hr = parent->appendChild(element.p, &placed);
        else
            hr = parent->insertBefore(element.p, anchor, &placed);
        // Drops the reference to the element placed before, so that only the last one is held and
        // the caller has a single release to make.
        if (hr == S_OK && placed) {
            if (*node)
                (*node)->Release();
            *node = placed.Detach();
        }
        RETURN_IF_FAILED(hr);
    }
    return hr;
}

}  // namespace

// COM must be initialised on the calling thread. Result and object pointer come straight from
// CoCreateInstance.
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
    // A missing node returns before value is cleared, so the caller's old value survives; from
    // here on it is lost even if the read fails.
    RETURN_IF_FAILED_EXPECTED(select_required(node, xpath, E_FAIL, selected));

    // The DOM getters overwrite the variant without freeing it, so old content has to go first.
    // For the same reason value must be an initialised VARIANT on entry.
    VariantClear(value);
    // Text is taken raw from nodeValue, which is null for an element, so a VT_BSTR path should end
    // at an attribute or text node. Other types ask for the typed value, which may already be a
    // number if the node has a data type.
    RETURN_IF_FAILED(type == VT_BSTR ? selected->get_nodeValue(value) : selected->get_nodeTypedValue(value));

    LCID locale = 0;
    // Only a real number that arrived as text needs the point locale; a value the DOM has already
    // typed has no separator to misread.
    if ((type == VT_R4 || type == VT_R8) && value->vt == VT_BSTR) {
        const std::u16string_view text = bstr_view(value->bstrVal);
        // The limit counts UTF-8 bytes, not characters: 1023 bytes are read, 1024 are refused as a
        // type mismatch.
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
        // text is a view into this BSTR, so the normalised copy must exist before the clear.
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = normal.release();
        locale = LCID_EN_US;
    }
    // Converts in place. Locale 0 applies unless the branch above chose the point locale.
    HRESULT hr = ChangeVariantType(value, value, type, locale, 0);
    if (FAILED(hr))
        VariantClear(value);  // no half-read text left behind
    return hr;
}

// A failed selection, such as a malformed path, also gives FALSE, so the result cannot tell a bad
// path from an absent node.
BOOL NodeExists(IXMLDOMNode* node, BSTR xpath)
{
    if (!node || empty_bstr(xpath))
        return FALSE;
    CComPtr<IXMLDOMNode> selected;
    return select_single(node, xpath, selected) == S_OK ? TRUE : FALSE;
}

// An absent node is E_FAIL here; use GetOptionalNodeText where absence is normal. *text is written
// only on success and then belongs to the caller.
HRESULT GetNodeText(BSTR* text, IXMLDOMNode* node, BSTR xpath)
{
    RETURN_IF_FAILED(check_read_args(text, node, xpath));
    platform::unique_variant value;
    HRESULT hr = read_value(node, xpath, VT_BSTR, value);
    RETURN_IF_FAILED(hr);
    const HRESULT copied = copy_text(value, text);
    // A successful copy passes on the success code of the read.
    return FAILED(copied) ? copied : hr;
}

// An absent node gives S_OK with an empty string and found false; an attribute that is present but
// empty gives the same string with found true. Only found tells them apart.
HRESULT GetOptionalNodeText(BSTR* text, bool* found, IXMLDOMNode* node, BSTR xpath)
{
    if (!found)
        return E_POINTER;
    *found = false;
    RETURN_IF_FAILED(check_read_args(text, node, xpath));
    CComPtr<IXMLDOMNode> selected;
    HRESULT hr = select_single(node, xpath, selected);
    RETURN_IF_FAILED(hr);
    // S_FALSE got past the check above, so absence is handled here before GetNodeText would turn
    // it into E_FAIL.
    if (hr == S_FALSE) {
        *text = SysAllocString(u"");
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    hr = GetNodeText(text, node, xpath);
    *found = SUCCEEDED(hr);
    return hr;
}

// *value changes only on success, so a caller can preset a default and keep it when the node is
// missing or not a number.
HRESULT GetNodeInt(LONG* value, IXMLDOMNode* node, BSTR xpath)
{
    RETURN_IF_FAILED(check_read_args(value, node, xpath));
    platform::unique_variant read;
    HRESULT hr = read_value(node, xpath, VT_I4, read);
    if (SUCCEEDED(hr))
        *value = read.lVal;
    return hr;
}

// As GetNodeInt, but through VT_UI4, so values from 2147483648 to 4294967295 fit as well.
HRESULT GetNodeUInt(ULONG* value, IXMLDOMNode* node, BSTR xpath)
{
    RETURN_IF_FAILED(check_read_args(value, node, xpath));
    platform::unique_variant read;
    HRESULT hr = read_value(node, xpath, VT_UI4, read);
    if (SUCCEEDED(hr))
        *value = read.ulVal;
    return hr;
}

// Unlike the readers around it, this one reports a missing node as E_POINTER and sets *text to
// null before it selects. For an element, get_text joins the text of all its descendants.
HRESULT GetNodeInnerText(IXMLDOMNode* node, BSTR xpath, BSTR* text)
{
    if (!node || !text)
        return E_INVALIDARG;
    *text = nullptr;
    CComPtr<IXMLDOMNode> selected;
    RETURN_IF_FAILED_EXPECTED(select_required(node, xpath, E_POINTER, selected));
    return selected->get_text(text);
}

// Uses get_text, so it also works where the path selects an element, for which GetNodeText finds
// no nodeValue. A missing node gives E_FAIL and leaves *text alone.
HRESULT SelectNodeText(IXMLDOMNode* node, BSTR xpath, BSTR* text)
{
    RETURN_IF_FAILED(check_read_args(text, node, xpath));
    CComPtr<IXMLDOMNode> selected;
    RETURN_IF_FAILED_EXPECTED(select_required(node, xpath, E_FAIL, selected));
    return selected->get_text(text);
}

// Returns markup, not text: for an element that is its tags with the whole subtree.
HRESULT GetNodeXml(IXMLDOMNode* node, BSTR xpath, BSTR* xml)
{
    RETURN_IF_FAILED(check_read_args(xml, node, xpath));
    CComPtr<IXMLDOMNode> selected;
    RETURN_IF_FAILED_EXPECTED(select_required(node, xpath, E_FAIL, selected));
    return selected->get_xml(xml);
}

// Tries the path at node itself, then at one node after another until something matches. Upward
// follows the parents; downward follows first children only, so siblings are not searched. Running
// out of nodes gives S_FALSE with found false.
HRESULT SearchNodeText(BSTR* text, bool* found, IXMLDOMNode* node, BSTR xpath, bool upward)
{
    if (!found)
        return E_POINTER;
    *found = false;
    HRESULT hr = check_read_args(text, node, xpath);
    RETURN_IF_FAILED(hr);
    // Holds a reference of its own, so the walk can release each node it leaves without touching
    // the caller's.
    CComPtr<IXMLDOMNode> current(node);
    for (;;) {
        CComPtr<IXMLDOMNode> selected;
        // The path is evaluated anew from each node, so it should be relative; one that starts at
        // the root selects the same thing at every step.
        hr = select_single(current.p, xpath, selected);
        RETURN_IF_FAILED(hr);
        if (hr == S_OK) {
            platform::unique_variant value;
            hr = GetNodeValue(current.p, xpath, value.put(), VT_BSTR);
            RETURN_IF_FAILED(hr);
            RETURN_IF_FAILED(copy_text(value, text));
            *found = true;
            return hr;
        }
        CComPtr<IXMLDOMNode> next;
        hr = upward ? current->get_parentNode(&next) : current->get_firstChild(&next);
        // Past the document node, or below a node without children, the DOM returns a null node,
        // which ends the loop.
        if (FAILED(hr) || !next)
            return FAILED(hr) ? hr : S_FALSE;
        current = std::move(next);
    }
}

// Calls itself for the parent and adds its own step after the result. Item with id a and name b
// under Root gives /Root/Item[@id='a'][@name='b']. *path is written only at the end, so a failure
// in between leaves it alone.
HRESULT BuildNodeXPath(IXMLDOMNode* node, BSTR* path)
{
    if (!node || !path)
        return E_INVALIDARG;
    platform::unique_bstr name;
    RETURN_IF_FAILED(node->get_nodeName(name.put()));
    CComPtr<IXMLDOMNode> parent;
    RETURN_IF_FAILED(node->get_parentNode(&parent));
    std::u16string result;
    // A node without a parent gives an empty path. That ends the recursion at the document node
    // and puts the slash in front of the root element.
    if (parent) {
        platform::unique_bstr above;
        RETURN_IF_FAILED(BuildNodeXPath(parent.p, above.put()));
        result.append(bstr_view(above.get()));
        result.push_back(u'/');
        result.append(bstr_view(name.get()));
        // The order fixes the order of the predicates. Steps with none of these attributes carry
        // only their name, so siblings of that name share one path.
        static constexpr const char16_t* kKeys[] = {u"id", u"name", u"parId"};
        for (const char16_t* key : kKeys) {
            std::u16string attribute = u"@";
            attribute.append(key);
            platform::unique_bstr query = platform::make_bstr(attribute);
            platform::unique_bstr value;
            bool found = false;
            RETURN_IF_FAILED(GetOptionalNodeText(value.put(), &found, node, query.get()));
            // Tests found, not the text, so an attribute that is present but empty still gets its
            // predicate.
            if (!found)
                continue;
            result.append(u"[");
            result.append(attribute);
            result.push_back(u'=');
            // A value with both kinds of quote fails the whole path with E_INVALIDARG, also when
            // it sits on an ancestor.
            RETURN_IF_FAILED(pattern_literal(bstr_view(value.get()), result));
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
    RETURN_IF_FAILED(node->get_attributes(&attributes));
    // Nodes other than elements have no attribute map in most cases, and the DOM reports that as a
    // null map with a success code.
    if (!attributes)
        return E_FAIL;
    CComPtr<IXMLDOMAttribute> attribute;
    RETURN_IF_FAILED(document->createAttribute(name, &attribute));
    if (!attribute)
        return E_FAIL;
    RETURN_IF_FAILED(attribute->put_value(value));
    CComPtr<IXMLDOMNode> replaced;
    // An attribute of the same name is replaced, so setting one twice leaves a single attribute
    // with the last value.
    HRESULT hr = attributes->setNamedItem(attribute.p, &replaced);
    // Folds other success codes into S_OK, so callers need not tell a new attribute from a
    // replaced one.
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
    // createNode takes the namespace along with the name, which createElement cannot do, and a
    // node's namespace cannot be changed once it exists.
    HRESULT hr = document->createNode(type, name, namespaceUri, &created);
    if (hr != S_OK || !created)
        return hr;
    CComPtr<IXMLDOMNode> appended;
    hr = parent->appendChild(created.p, &appended);
    if (hr == S_OK)
        *element = appended.Detach();
    return hr;
}

// A path that selects nothing gives S_FALSE and a null element, so a check with SUCCEEDED alone is
// not enough before using it.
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

// For names without a namespace. In contrast to AppendQualifiedElementAtPath, a parent that is not
// found is a failure, E_FAIL.
HRESULT AppendElementAtPath(IXMLDOMDocument* document, BSTR xpath, BSTR name, IXMLDOMNode** element)
{
    if (!document || !element)
        return E_POINTER;
    *element = nullptr;
    CComPtr<IXMLDOMNode> parent;
    RETURN_IF_FAILED(document->selectSingleNode(xpath, &parent));
    if (!parent)
        return E_FAIL;
    CComPtr<IXMLDOMElement> created;
    RETURN_IF_FAILED(document->createElement(name, &created));
    if (!created)
        return E_FAIL;
    CComPtr<IXMLDOMNode> appended;
    RETURN_IF_FAILED(parent->appendChild(created.p, &appended));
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
    // Text that does not parse still succeeds here; the missing first child below turns it into
    // E_FAIL.
    RETURN_IF_FAILED(LoadXmlString(xml, &scratch, &created));
    CComPtr<IXMLDOMNode> first;
    // Takes the first node whatever its kind, so the text should begin with the element itself and
    // not with a declaration or comment.
    RETURN_IF_FAILED(scratch->get_firstChild(&first));
    if (!first)
        return E_FAIL;
    CComPtr<IXMLDOMNode> removed;
    // first keeps the node alive between its removal here and the append below.
    RETURN_IF_FAILED(scratch->removeChild(first.p, &removed));
    CComPtr<IXMLDOMNode> appended;
    HRESULT hr = parent->appendChild(first.p, &appended);
    RETURN_IF_FAILED(hr);
    *node = appended.Detach();
    return hr;
}

// The elements become the last children of parent in the order of the fragment, and *node receives
// the last of them.
HRESULT AppendXmlFragment(IXMLDOMDocument* document, IXMLDOMNode* parent, BSTR fragment, BSTR namespaceUri,
                          IXMLDOMNode** node)
{
    return place_fragment(document, parent, fragment, namespaceUri, node, fragment_placement::append);
}

// The elements follow reference directly and keep their order. reference needs a parent, otherwise
// E_FAIL.
HRESULT InsertXmlFragmentAfter(IXMLDOMDocument* document, IXMLDOMNode* reference, BSTR fragment,
                               BSTR namespaceUri, IXMLDOMNode** node)
{
    return place_fragment(document, reference, fragment, namespaceUri, node, fragment_placement::after);
}

// Each element goes directly before reference, so A and B end up as A, B, reference. Here too
// reference needs a parent.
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
    // The DOM does the escaping: a throwaway attribute gets the text as its value, is serialised,
    // and the part between the quotes is cut out. Each call creates a document, so this is costly
    // in a tight loop.
    CComPtr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(CreateXmlObject(CLSID_DOMDocument, IID_IXMLDOMDocument, reinterpret_cast<void**>(&document)));
    platform::unique_bstr name = platform::make_bstr(u"test");
    CComPtr<IXMLDOMAttribute> attribute;
    RETURN_IF_FAILED(document->createAttribute(name.get(), &attribute));
    if (!attribute)
        return E_FAIL;
    platform::unique_variant value;
    value.vt = VT_BSTR;
    value.bstrVal = kofdt::detail::alloc_bstr(kofdt::detail::wide_view(text));
    if (!value.bstrVal)
        return E_OUTOFMEMORY;
    // put_value takes the text literally, so an ampersand in it is data and comes out escaped,
    // even where the input looks like an entity.
    RETURN_IF_FAILED(attribute->put_value(value));
    platform::unique_bstr xml;
    HRESULT hr = attribute->get_xml(xml.put());
    RETURN_IF_FAILED(hr);
    const std::u16string_view serialised = bstr_view(xml.get());
    // For the value ab the serialised form is test="ab": open is 5, close is 8, and two characters
    // from position 6 are taken. A double quote inside the value is written as an entity, so the
    // second quote found is the closing one.
    const size_t open = serialised.find(u'"');
    const size_t close = open == std::u16string_view::npos ? open : serialised.find(u'"', open + 1);
    // Stays empty if the quotes are not found, and the caller then gets an empty string.
    std::u16string_view inner;
    if (close != std::u16string_view::npos)
        inner = serialised.substr(open + 1, close - open - 1);
    *escaped = kofdt::detail::alloc_bstr(inner);
    return *escaped ? hr : E_OUTOFMEMORY;
}

// The text has whole seconds and no zone mark, so a reader must know that it is UTC. The caller
// frees it; null means that formatting failed.
BSTR GetUtcTimestamp()
{
    SYSTEMTIME now{};
    GetSystemTime(&now);
    BSTR text = nullptr;
    // The WORD fields are widened to ULONG to match the unsigned format items, and the padding
    // writes month 3 as 03.
    const HRESULT hr = FormatBstr(&text, u"%04u-%02u-%02uT%02u:%02u:%02u", ULONG{now.wYear}, ULONG{now.wMonth},
                                  ULONG{now.wDay}, ULONG{now.wHour}, ULONG{now.wMinute}, ULONG{now.wSecond});
    return SUCCEEDED(hr) ? text : nullptr;
}

// created tells only that a document object was handed out, not that the text parsed. Callers that
// need content must look for a node in it, as place_fragment and AppendXmlText do.
HRESULT LoadXmlString(BSTR xml, IXMLDOMDocument2** document, VARIANT_BOOL* created)
{
    if (!document || !created)
        return E_INVALIDARG;
    *created = VARIANT_FALSE;
    CComPtr<IXMLDOMDocument2> scratch;
    RETURN_IF_FAILED(CreateXmlObject(CLSID_DOMDocument, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&scratch)));
    if (!scratch)
        return E_FAIL;
    // Loading has to be synchronous, so that the tree is complete when loadXML returns.
    scratch->put_async(VARIANT_FALSE);
    // Keeps the parser from fetching external definitions that the text refers to, such as a DTD
    // or schema.
    scratch->put_resolveExternals(VARIANT_FALSE);
    VARIANT_BOOL parsed = VARIANT_FALSE;
    // A text that does not parse leaves the document empty; the caller sees that.
    static_cast<void>(scratch->loadXML(xml, &parsed));
    *document = scratch.Detach();
    *created = VARIANT_TRUE;
    return S_OK;
}

// True means that there is a document to work with, which may be empty after a text that did not
// parse. On true the caller owns the document.
bool TryLoadXmlString(BSTR xml, IXMLDOMDocument2** document)
{
    if (!document)
        return false;
    VARIANT_BOOL created = VARIANT_FALSE;
    return SUCCEEDED(LoadXmlString(xml, document, &created)) && created == VARIANT_TRUE;
}
