// The DOM classes over pugixml: DOMDocument and its node, list, attribute-map and parse-error
// objects.
#include "dom_internal.h"

#include "platform/holder.h"

#include <algorithm>
#include <cstring>

namespace platform::detail::xml {

// Presents pugixml trees as COM DOM objects. A document owns the tree and a table from pugixml
// node or attribute addresses to live objects; the navigation, query and creation calls go through
// that table, so one node has one object at a time. Each node object and list holds a reference on
// its document, which keeps the tree alive under them. Removed and newly created nodes live under
// a hidden element in the same tree, and nodes that change trees are copied and their objects
// repointed. Text is UTF-8 in the trees and UTF-16 at the interfaces.
std::atomic<LONG> g_live_objects{0};

// ---------------------------------------------------------------------------------------------
// Text at the boundary
// ---------------------------------------------------------------------------------------------
HRESULT hand_out_text(BSTR* out, std::string_view utf8)
{
    // The length is passed explicitly, so the result does not depend on a terminator, and empty
    // text comes out as an empty BSTR rather than a null one. A null result can therefore only
    // mean that the allocation failed.
    std::u16string wide = to_utf16(utf8);
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

std::string text_of(BSTR text) { return to_utf8(platform::bstr_view(text)); }

// A value as node text: the VARIANT conversion in locale 1033, so that numbers always carry a
// point whatever the user's locale.
HRESULT text_of_variant(const VARIANT& v, std::string& text)
{
    // Empty and null variants count as empty text, and a plain string skips the conversion.
    // Everything else, by-reference strings included, goes through the system conversion, whose
    // failure code is returned with text left as it was.
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: text.clear(); return S_OK;
    case VT_BSTR: text = text_of(v.bstrVal); return S_OK;
    default: break;
    }
    // Owns the converted string, so it is freed on every way out, also when building the UTF-8
    // text throws.
    platform::unique_variant converted;
    HRESULT hr = VariantChangeTypeEx(converted.get(), &v, 1033, 0, VT_BSTR);
    if (FAILED(hr))
        return hr;
    text = text_of(converted.bstrVal);
    return S_OK;
}

namespace {

// The table key is the address of pugixml's own structure. It stays the same while a node moves
// inside one tree, and changes when the node is copied to another, which is why copies need their
// objects entered again under new keys.
const void* key_of(const item& it)
{
    return it.is_attribute() ? static_cast<const void*>(it.attr.internal_object()) : static_cast<const void*>(it.node.internal_object());
}

template <typename I>
HRESULT hand_out(ref<I> value, I** out)
{
    *out = value.detach();
    // A null reference is no error here: it becomes a null out pointer with S_FALSE, which is how
    // a missing parent, child or sibling is reported.
    return *out ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// Operations shared by every node object, defined after the document
// ---------------------------------------------------------------------------------------------
namespace ops {
HRESULT get_nodeName(node_state& n, BSTR* name);
HRESULT get_nodeValue(node_state& n, VARIANT* value);
HRESULT put_nodeValue(node_state& n, const VARIANT& value);
HRESULT get_nodeType(node_state& n, DOMNodeType* type);
HRESULT related(node_state& n, int which, IXMLDOMNode** out);
HRESULT get_childNodes(node_state& n, IXMLDOMNodeList** children);
HRESULT get_attributes(node_state& n, IXMLDOMNamedNodeMap** attributes);
HRESULT insertBefore(node_state& n, IXMLDOMNode* newChild, const VARIANT& refChild, IXMLDOMNode** out);
HRESULT replaceChild(node_state& n, IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out);
HRESULT removeChild(node_state& n, IXMLDOMNode* child, IXMLDOMNode** out);
HRESULT hasChildNodes(node_state& n, VARIANT_BOOL* has);
HRESULT get_ownerDocument(node_state& n, IXMLDOMDocument** document);
HRESULT cloneNode(node_state& n, VARIANT_BOOL deep, IXMLDOMNode** clone);
HRESULT get_text(node_state& n, BSTR* text);
HRESULT put_text(node_state& n, BSTR text);
HRESULT get_xml(node_state& n, BSTR* xml);
// A caller passes one of list and single and null for the other; which one is set decides between
// a list of all matches and the first match.
HRESULT select(node_state& n, BSTR query, IXMLDOMNodeList** list, IXMLDOMNode** single);
HRESULT name_part(node_state& n, int which, BSTR* out);
// element
HRESULT getAttribute(node_state& n, BSTR name, VARIANT* value);
HRESULT setAttribute(node_state& n, BSTR name, const VARIANT& value);
HRESULT removeAttribute(node_state& n, BSTR name);
HRESULT getAttributeNode(node_state& n, BSTR name, IXMLDOMAttribute** attribute);
HRESULT setAttributeNode(node_state& n, IXMLDOMAttribute* attribute, IXMLDOMAttribute** old);
// character data
HRESULT get_length(node_state& n, LONG* length);
}  // namespace ops

// rel_next has no case label of its own in related, where it is the default branch, so a value
// added here needs its own case there.
enum related_node : int { rel_parent, rel_first, rel_last, rel_previous, rel_next };
enum name_part_kind : int { part_namespace, part_prefix, part_base };

// A node object: Most is the node's most derived interface.
template <typename Most, typename... Bases>
class node_object : public com_object<Most, Bases..., IXMLDOMNode>, public node_state {
public:
    IXMLDOMNode* as_node() override { return static_cast<Most*>(this); }
    bool try_add_ref() override
    {
        // Takes a reference only while the count is above zero. A count of zero means the last
        // release has already happened, and raising it again would revive an object under
        // destruction. On a failed exchange r is reloaded, so the loop tests the fresh count each
        // time.
        ULONG r = this->m_refs.load();
        while (r != 0)
            if (this->m_refs.compare_exchange_weak(r, r + 1))
                return true;
        return false;
    }

    HRESULT get_nodeName(BSTR* name) override { return ops::get_nodeName(*this, name); }
    HRESULT get_nodeValue(VARIANT* value) override { return ops::get_nodeValue(*this, value); }
    HRESULT put_nodeValue(VARIANT value) override { return ops::put_nodeValue(*this, value); }
    HRESULT get_nodeType(DOMNodeType* type) override { return ops::get_nodeType(*this, type); }
    HRESULT get_parentNode(IXMLDOMNode** parent) override { return ops::related(*this, rel_parent, parent); }
    HRESULT get_childNodes(IXMLDOMNodeList** children) override { return ops::get_childNodes(*this, children); }
    HRESULT get_firstChild(IXMLDOMNode** child) override { return ops::related(*this, rel_first, child); }
    HRESULT get_lastChild(IXMLDOMNode** child) override { return ops::related(*this, rel_last, child); }
    HRESULT get_previousSibling(IXMLDOMNode** sibling) override { return ops::related(*this, rel_previous, sibling); }
    HRESULT get_nextSibling(IXMLDOMNode** sibling) override { return ops::related(*this, rel_next, sibling); }
    HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override { return ops::get_attributes(*this, attributes); }
    HRESULT insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** out) override
    {
        return ops::insertBefore(*this, newChild, refChild, out);
    }
    HRESULT replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out) override
    {
        return ops::replaceChild(*this, newChild, oldChild, out);
    }
    HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** out) override { return ops::removeChild(*this, child, out); }
    HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** out) override
    {
        // A zeroed VARIANT is VT_EMPTY, which insertBefore reads as no reference child, so the new
        // child goes to the end.
        VARIANT none{};
        return ops::insertBefore(*this, newChild, none, out);
    }
    HRESULT hasChildNodes(VARIANT_BOOL* has) override { return ops::hasChildNodes(*this, has); }
    HRESULT get_ownerDocument(IXMLDOMDocument** document) override { return ops::get_ownerDocument(*this, document); }
    HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) override { return ops::cloneNode(*this, deep, clone); }
    HRESULT get_text(BSTR* text) override { return ops::get_text(*this, text); }
    HRESULT put_text(BSTR text) override { return ops::put_text(*this, text); }
    HRESULT get_nodeTypedValue(VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        // The typed value is the node's text as a string for all node kinds. The variant is
        // initialised first, so a failure leaves it VT_EMPTY and the caller can clear it without
        // harm.
        VariantInit(value);
        BSTR text = nullptr;
        HRESULT hr = ops::get_text(*this, &text);
        if (FAILED(hr))
            return hr;
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return S_OK;
    }
    HRESULT get_xml(BSTR* xml) override { return ops::get_xml(*this, xml); }
    HRESULT selectNodes(BSTR query, IXMLDOMNodeList** list) override { return ops::select(*this, query, list, nullptr); }
    HRESULT selectSingleNode(BSTR query, IXMLDOMNode** node) override { return ops::select(*this, query, nullptr, node); }
    HRESULT get_namespaceURI(BSTR* uri) override { return ops::name_part(*this, part_namespace, uri); }
    HRESULT get_prefix(BSTR* prefix) override { return ops::name_part(*this, part_prefix, prefix); }
    HRESULT get_baseName(BSTR* name) override { return ops::name_part(*this, part_base, name); }

protected:
    bool may_destroy() override;
};

// Stands for node kinds that have no richer class here, such as comments, CDATA sections and
// processing instructions.
class generic_node final : public node_object<IXMLDOMNode> {};

class element_node final : public node_object<IXMLDOMElement> {
public:
    HRESULT get_tagName(BSTR* name) override { return ops::get_nodeName(*this, name); }
    HRESULT getAttribute(BSTR name, VARIANT* value) override { return ops::getAttribute(*this, name, value); }
    HRESULT setAttribute(BSTR name, VARIANT value) override { return ops::setAttribute(*this, name, value); }
    HRESULT removeAttribute(BSTR name) override { return ops::removeAttribute(*this, name); }
    HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) override { return ops::getAttributeNode(*this, name, attribute); }
    HRESULT setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** old) override
    {
        return ops::setAttributeNode(*this, attribute, old);
    }
};

class attribute_node final : public node_object<IXMLDOMAttribute> {
public:
    HRESULT get_name(BSTR* name) override { return ops::get_nodeName(*this, name); }
    HRESULT get_value(VARIANT* value) override { return ops::get_nodeValue(*this, value); }
    HRESULT put_value(VARIANT value) override { return ops::put_nodeValue(*this, value); }
};

// node_for makes this for plain character data only; a CDATA section gets a generic_node and so
// does not offer IXMLDOMText through this class.
class text_node final : public node_object<IXMLDOMText, IXMLDOMCharacterData> {
public:
    HRESULT get_data(BSTR* data) override { return ops::get_text(*this, data); }
    HRESULT put_data(BSTR data) override { return ops::put_text(*this, data); }
    HRESULT get_length(LONG* length) override { return ops::get_length(*this, length); }
};

// Holds its own copy of the failure, so an error object that was handed out keeps its values when
// the document is loaded again.
class parse_error_object final : public com_object<IXMLDOMParseError> {
public:
    explicit parse_error_object(parse_failure f) : m_f(std::move(f)) {}
    HRESULT get_errorCode(LONG* code) override { return put(code, m_f.code); }
    HRESULT get_url(BSTR* url) override { return url ? hand_out_text(url, m_f.url) : E_POINTER; }
    HRESULT get_reason(BSTR* reason) override { return reason ? hand_out_text(reason, m_f.reason) : E_POINTER; }
    HRESULT get_srcText(BSTR* text) override { return text ? hand_out_text(text, m_f.src_text) : E_POINTER; }
    HRESULT get_line(LONG* line) override { return put(line, m_f.line); }
    HRESULT get_linepos(LONG* position) override { return put(position, m_f.linepos); }
    HRESULT get_filepos(LONG* position) override { return put(position, m_f.filepos); }

private:
    static HRESULT put(LONG* out, LONG value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    parse_failure m_f;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The document
// ---------------------------------------------------------------------------------------------
class dom_document final : public node_object<IXMLDOMDocument2, IXMLDOMDocument> {
public:
    // The document is a node of itself: its item is the root of the tree and its owner is the
    // document, so the shared operations work on it unchanged. It takes no reference on itself,
    // since that would keep the count from ever reaching zero.
    dom_document() : m_tree(std::make_unique<pugi::xml_document>())
    {
        m_owner = this;
        m_item = item{*m_tree, {}};
    }

    // IXMLDOMDocument
    HRESULT get_documentElement(IXMLDOMElement** element) override;
    HRESULT createElement(BSTR tagName, IXMLDOMElement** element) override;
    HRESULT createTextNode(BSTR data, IXMLDOMText** text) override;
    HRESULT createAttribute(BSTR name, IXMLDOMAttribute** attribute) override;
    HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) override;
    HRESULT load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) override;
    HRESULT loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) override;
    HRESULT get_parseError(IXMLDOMParseError** errorObj) override;
    HRESULT get_async(VARIANT_BOOL* v) override { return get_flag(m_async, v); }
    HRESULT put_async(VARIANT_BOOL v) override { return set_flag(m_async, v); }
    HRESULT get_validateOnParse(VARIANT_BOOL* v) override { return get_flag(m_validate, v); }
    HRESULT put_validateOnParse(VARIANT_BOOL v) override { return set_flag(m_validate, v); }
    HRESULT get_resolveExternals(VARIANT_BOOL* v) override { return get_flag(m_resolve, v); }
    HRESULT put_resolveExternals(VARIANT_BOOL v) override { return set_flag(m_resolve, v); }
    HRESULT get_preserveWhiteSpace(VARIANT_BOOL* v) override { return get_flag(m_preserve, v); }
    HRESULT put_preserveWhiteSpace(VARIANT_BOOL v) override { return set_flag(m_preserve, v); }
    // IXMLDOMDocument2
    HRESULT get_schemas(VARIANT* collection) override;
    HRESULT putref_schemas(VARIANT collection) override;
    HRESULT setProperty(BSTR name, VARIANT value) override;
    HRESULT getProperty(BSTR name, VARIANT* value) override;

    // The object of a node of this document (made on first use); null for a node that has none.
    ref<IXMLDOMNode> node_for(const item& it);
    // Drops a node object from the table unless another object took its place.
    void forget(const void* key, node_state* object);

    // Places child under parent before `before` (appends when null). replacing is a child that
    // is about to be removed (for the one-element rule of the document).
    HRESULT place(pugi::xml_node parent, node_state& child, pugi::xml_node before, pugi::xml_node replacing);
    // Takes a node out of the tree into the hidden element, keeping its namespaces.
    void remove_to_orphanage(pugi::xml_node node);
    // Removes the children of an element (freed unless an object may still see them).
    void discard_children(pugi::xml_node node);
    // Removes an attribute; an object standing for it keeps a detached copy.
    void discard_attribute(pugi::xml_node owner, pugi::xml_attribute a);
    // Sets an attribute object's attribute on element, replacing one of the same name.
    HRESULT attach_attribute(pugi::xml_node element, node_state& attribute, ref<IXMLDOMNode>& replaced);
    // A new detached attribute (in its own holder element).
    item new_attribute(std::string_view name, std::string_view namespace_uri);

    // The two calls are a pair made by the constructor and destructor of node_list; add_list takes
    // a reference on the document and remove_list gives it back.
    void add_list(node_list* list);
    void remove_list(node_list* list);

    const selection_namespaces& namespaces() const { return m_ns; }
    bool preserves_space() const { return m_preserve; }
    pugi::xml_node root() const { return *m_tree; }

private:
    static HRESULT get_flag(bool flag, VARIANT_BOOL* out)
    {
        if (!out)
            return E_POINTER;
        *out = flag ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    static HRESULT set_flag(bool& flag, VARIANT_BOOL value)
    {
        flag = value != VARIANT_FALSE;
        return S_OK;
    }
    // Unlike other nodes, the document is not in its own table and holds no reference on an owner,
    // so there is nothing to undo before it is destroyed.
    bool may_destroy() override { return true; }

    // True while a node object or list of this document exists, in which case tree nodes must not
    // simply be freed.
    bool observed();
    void materialise_lists();
    void start_new_tree();
    HRESULT finish_load(bool ok, VARIANT_BOOL* isSuccessful);
    // Adds to released one entry for each object that changes document. The caller gives those
    // references back after it has finished with the old tree, because a release could otherwise
    // destroy that tree during the walk.
    void repoint(dom_document* from_owner, pugi::xml_node from, pugi::xml_node to, std::vector<dom_document*>& released);

    // Never null: start_new_tree installs a fresh tree as soon as it has moved the old one away.
    std::unique_ptr<pugi::xml_document> m_tree;
    // Trees replaced by a later load while objects still stood for their nodes.
    std::vector<std::unique_ptr<pugi::xml_document>> m_retired;
    // Filled in by parsing and by content validation; get_parseError copies it into the object it
    // returns.
    parse_failure m_error;
    bool m_async = true;
    bool m_validate = true;
    bool m_resolve = true;
    // Passed to the parser on load, and also read by get_text to decide whether outer white space
    // is trimmed. A change therefore affects text already loaded in the second respect only.
    bool m_preserve = false;
    selection_namespaces m_ns;
    // The text as the caller set it, kept beside the parsed form so that getProperty can return it
    // unchanged.
    std::string m_ns_text;
    ref<schema_cache> m_schemas;

    // The mutex is not recursive. node_for, forget, observed, add_list and remove_list all lock
    // it, so none of them may be called while it is held. It covers the two tables, not the trees.
    std::mutex m_registry;  // m_live and m_lists: objects may be released on any thread
    // The pointers are not owning: an entry does not keep its object alive. An object takes itself
    // out in may_destroy, so between its last release and that point the table can hold an object
    // whose count is zero.
    std::unordered_map<const void*, node_state*> m_live;
    std::unordered_set<node_list*> m_lists;

    friend class node_list;
};

namespace {

template <typename Most, typename... Bases>
bool node_object<Most, Bases...>::may_destroy()
{
    // The owner is read first and released last. forget still needs the document's table and
    // mutex, and this release may be the one that destroys the document.
    dom_document* owner = m_owner;
    owner->forget(key_of(m_item), this);
    owner->Release();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lists and attribute maps
// ---------------------------------------------------------------------------------------------
class node_list final : public com_object<IXMLDOMNodeList> {
public:
    // m_objects is sized from m_items after the items were moved into it, which relies on m_items
    // being declared before m_objects. The list is a snapshot: later changes to the tree do not
    // add or remove entries.
    node_list(dom_document* owner, std::vector<item> items) : m_owner(owner), m_items(std::move(items)), m_objects(m_items.size())
    {
        m_owner->add_list(this);
    }
    ~node_list() override { m_owner->remove_list(this); }

    HRESULT get_item(LONG index, IXMLDOMNode** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index < 0 || static_cast<size_t>(index) >= m_items.size())
            return S_FALSE;
        // Making the object can allocate, so the call runs under guarded. A repeated request for
        // the same index returns the same object, because object_at keeps it.
        return guarded([&] { return hand_out(object_at(static_cast<size_t>(index)), out); });
    }
    HRESULT get_length(LONG* length) override
    {
        if (!length)
            return E_POINTER;
        *length = static_cast<LONG>(m_items.size());
        return S_OK;
    }
    HRESULT nextNode(IXMLDOMNode** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (m_cursor >= m_items.size())
            return S_FALSE;
        // The cursor moves on before the item is fetched, so an entry that yields an error or no
        // object is passed over by the next call.
        return get_item(static_cast<LONG>(m_cursor++), out);
    }
    HRESULT reset() override
    {
        m_cursor = 0;
        return S_OK;
    }

    // Makes an object for every entry, so that entries follow their nodes when they move.
    void materialise()
    {
        // The references stay in m_objects, so each object outlives this call and is still in the
        // table when repoint looks for it. Without this, entries not yet asked for would keep
        // addresses of nodes that are about to be freed.
        for (size_t i = 0; i < m_items.size(); ++i)
            object_at(i);
    }

private:
    ref<IXMLDOMNode> object_at(size_t i)
    {
        // Objects are made on first use, so a long list costs little until it is read. Once made,
        // the object and not the item is what counts: the object follows its node into another
        // tree, while the item keeps the old address.
        if (!m_objects[i])
            m_objects[i] = m_owner->node_for(m_items[i]);
        return m_objects[i];
    }

    dom_document* m_owner;
    std::vector<item> m_items;
    // Runs parallel to m_items, index for index; a null entry has not been asked for yet. The
    // references also keep the objects alive as long as the list.
    std::vector<ref<IXMLDOMNode>> m_objects;
    size_t m_cursor = 0;
    friend class dom_document;
};

namespace {

// Stores no attributes, so every call reads the element as it is at that moment, in contrast to
// node_list. Namespace declarations are ordinary attributes in the tree and are counted and
// returned like the rest.
class attribute_map final : public com_object<IXMLDOMNamedNodeMap> {
public:
    explicit attribute_map(node_state* element) : m_element(element->as_node()) {}

    HRESULT getNamedItem(BSTR name, IXMLDOMNode** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return guarded([&] {
            node_state& e = element();
            pugi::xml_attribute a = e.m_item.node.attribute(text_of(name).c_str());
            if (!a)
                return S_FALSE;
            return hand_out(e.m_owner->node_for(item{e.m_item.node, a}), out);
        });
    }
    HRESULT setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** out) override
    {
        // The out pointer is optional and is cleared before the checks, so the caller sees null
        // after each failure.
        if (out)
            *out = nullptr;
        node_state* attribute = state_of(newItem);
        if (!attribute || !attribute->m_item.is_attribute())
            return E_INVALIDARG;
        return guarded([&] {
            node_state& e = element();
            ref<IXMLDOMNode> replaced;
            // On success the attribute that was just set is returned, not the one it replaced;
            // setAttributeNode differs here and returns the replaced one.
            HRESULT hr = e.m_owner->attach_attribute(e.m_item.node, *attribute, replaced);
            if (SUCCEEDED(hr) && out)
                *out = ref<IXMLDOMNode>(attribute->as_node()).detach();
            return hr;
        });
    }
    HRESULT removeNamedItem(BSTR name, IXMLDOMNode** out) override
    {
        if (out)
            *out = nullptr;
        return guarded([&] {
            node_state& e = element();
            pugi::xml_attribute a = e.m_item.node.attribute(text_of(name).c_str());
            if (!a)
                return S_FALSE;
            // The object must exist before the attribute is discarded. discard_attribute keeps a
            // detached copy only for an attribute that has an object; without one, there would be
            // nothing left to hand out.
            ref<IXMLDOMNode> object = e.m_owner->node_for(item{e.m_item.node, a});
            e.m_owner->discard_attribute(e.m_item.node, a);
            if (out)
                *out = object.detach();
            return S_OK;
        });
    }
    HRESULT get_item(LONG index, IXMLDOMNode** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return guarded([&] {
            node_state& e = element();
            // Positions are found by walking from the first attribute, so reading a whole map by
            // index takes quadratic time. A negative index matches no position and ends in S_FALSE
            // like one past the end.
            LONG i = 0;
            for (pugi::xml_attribute a = e.m_item.node.first_attribute(); a; a = a.next_attribute(), ++i)
                if (i == index)
                    return hand_out(e.m_owner->node_for(item{e.m_item.node, a}), out);
            return S_FALSE;
        });
    }
    HRESULT get_length(LONG* length) override
    {
        if (!length)
            return E_POINTER;
        LONG n = 0;
        for (pugi::xml_attribute a = element().m_item.node.first_attribute(); a; a = a.next_attribute())
            ++n;
        *length = n;
        return S_OK;
    }
    HRESULT nextNode(IXMLDOMNode** out) override
    {
        // get_item does the null check on out. The cursor advances only when an attribute was
        // returned, so at the end it stays put, and an attribute appended later is found by the
        // next call.
        HRESULT hr = get_item(m_cursor, out);
        if (hr == S_OK)
            ++m_cursor;
        return hr;
    }
    HRESULT reset() override
    {
        m_cursor = 0;
        return S_OK;
    }

private:
    // Looked up again on each call and not cached as an item, because the element's item changes
    // when it moves to another tree.
    node_state& element() { return *state_of(m_element.get()); }
    ref<IXMLDOMNode> m_element;  // follows the element when it moves
    LONG m_cursor = 0;
};

}  // namespace

// Works by the C++ type of the object, so it yields null for an object that is not one of these
// node classes. Callers treat null as a bad argument or as no node given.
node_state* state_of(IUnknown* unknown)
{
    if (!unknown)
        return nullptr;
    return dynamic_cast<node_state*>(unknown);
}

// ---------------------------------------------------------------------------------------------
// Document: object table
// ---------------------------------------------------------------------------------------------
ref<IXMLDOMNode> dom_document::node_for(const item& it)
{
    // An empty handle is the normal result of walking off the end of the tree, so it gives an
    // empty reference and not an error.
    if (!it.node)
        return {};
    // The root of the current tree is the document object itself. The root of a tree replaced by a
    // later load has no object, so a top node of such a tree reports no parent.
    if (!it.is_attribute() && it.node.type() == pugi::node_document)
        return it.node == root() ? ref<IXMLDOMNode>(as_node()) : ref<IXMLDOMNode>();
    // The hidden element is never shown to callers; a node parked under it appears to have no
    // parent.
    if (!it.is_attribute() && is_orphanage(it.node))
        return {};
    const void* key = key_of(it);
    // Held from the lookup to the insertion, so two threads asking for the same node cannot each
    // create an object for it.
    std::lock_guard lock(m_registry);
    auto found = m_live.find(key);
    if (found != m_live.end()) {
        node_state* existing = found->second;
        // try_add_ref already took the reference, so the ref is built with false to adopt it
        // without counting twice.
        if (existing->try_add_ref())
            return ref<IXMLDOMNode>(existing->as_node(), false);
        m_live.erase(found);  // it is being destroyed on another thread
    }
    // made and face are the same object seen as node_state and as COM interface. Both are set from
    // the concrete type, where the compiler can adjust the pointer for each base.
    node_state* made;
    IXMLDOMNode* face;
    if (it.is_attribute()) {
        auto* o = new attribute_node;
        made = o;
        face = o;
    } else if (it.node.type() == pugi::node_element) {
        auto* o = new element_node;
        made = o;
        face = o;
    } else if (it.node.type() == pugi::node_pcdata) {
        auto* o = new text_node;
        made = o;
        face = o;
    } else {
        auto* o = new generic_node;
        made = o;
        face = o;
    }
    made->m_owner = this;
    made->m_item = it;
    // One document reference per node object, given back in may_destroy. An object that repoint
    // moves to another document has this reference exchanged for one on the new owner.
    AddRef();
    m_live.emplace(key, made);
    return ref<IXMLDOMNode>(face, false);
}

void dom_document::forget(const void* key, node_state* object)
{
    std::lock_guard lock(m_registry);
    auto found = m_live.find(key);
    // The identity test matters when node_for met this object at count zero and has already put a
    // new object under the same key. Erasing by key alone would then drop the new one.
    if (found != m_live.end() && found->second == object)
        m_live.erase(found);
}

void dom_document::add_list(node_list* list)
{
    // The reference is taken before the list is registered, so a registered list always has a live
    // document behind it.
    AddRef();
    std::lock_guard lock(m_registry);
    m_lists.insert(list);
}

void dom_document::remove_list(node_list* list)
{
    {
        // The lock has its own scope and ends before Release. That release may destroy the
        // document, and with it the mutex, which must not be locked at that point.
        std::lock_guard lock(m_registry);
        m_lists.erase(list);
    }
    Release();
}

bool dom_document::observed()
{
    // The document object is not in m_live, so a document that only its callers hold, with no
    // nodes or lists out, counts as unobserved.
    std::lock_guard lock(m_registry);
    return !m_live.empty() || !m_lists.empty();
}

void dom_document::materialise_lists()
{
    // The lists are copied out under the lock and materialised after it ends, because node_for
    // takes the same mutex and would deadlock.
    std::vector<node_list*> lists;
    {
        std::lock_guard lock(m_registry);
        lists.assign(m_lists.begin(), m_lists.end());
    }
    for (node_list* list : lists)
        list->materialise();
}

// Makes every object that stands for a node of from's subtree stand for the same node of to's.
void dom_document::repoint(dom_document* from_owner, pugi::xml_node from, pugi::xml_node to, std::vector<dom_document*>& released)
{
    // Moves one table entry from the old key and document to the new ones. A node without an
    // object needs nothing, as it gets one from its new place on first use.
    auto move_object = [&](const item& old_item, const item& new_item) {
        node_state* object = nullptr;
        {
            // This lock ends before the one on this document's table is taken. The two are never
            // held together, so opposite moves between two documents cannot deadlock, and the case
            // where both are the same document does not lock its mutex twice.
            std::lock_guard lock(from_owner->m_registry);
            auto found = from_owner->m_live.find(key_of(old_item));
            if (found == from_owner->m_live.end())
                return;
            object = found->second;
            from_owner->m_live.erase(found);
        }
        object->m_item = new_item;
        if (from_owner != this) {
            // The new owner is referenced here, but the old one is only noted for release. With
            // objects for an element, one attribute and one text node moving over, this document
            // gains three references and released gets the old document three times.
            AddRef();
            object->m_owner = this;
            released.push_back(from_owner);
        }
        std::lock_guard lock(m_registry);
        m_live[key_of(new_item)] = object;
    };
    move_object(item{from, {}}, item{to, {}});
    // Original and copy have the same shape and order, so walking both in step pairs each
    // attribute with its counterpart; the children below are paired the same way. This holds only
    // while the copy is untouched, so it must run before settle_namespaces adds or drops
    // attributes.
    for (pugi::xml_attribute a = from.first_attribute(), b = to.first_attribute(); a && b; a = a.next_attribute(), b = b.next_attribute())
        move_object(item{from, a}, item{to, b});
    for (pugi::xml_node a = from.first_child(), b = to.first_child(); a && b; a = a.next_sibling(), b = b.next_sibling())
        repoint(from_owner, a, b, released);
}

// ---------------------------------------------------------------------------------------------
// Document: namespaces of moved nodes
// ---------------------------------------------------------------------------------------------
namespace {

// One prefix a subtree relies on and the URI it stands for in the old place; an empty prefix is
// the default namespace.
struct namespace_need {
    std::string prefix;
    std::string uri;
};

// Gives "xmlns" for the empty prefix and, for example, "xmlns:p" for "p".
std::string declaration_name(std::string_view prefix) { return prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix); }

bool declares(pugi::xml_node element, std::string_view prefix) { return static_cast<bool>(element.attribute(declaration_name(prefix).c_str())); }

void collect_prefixes(pugi::xml_node n, std::vector<std::string>& prefixes)
{
    if (n.type() != pugi::node_element)
        return;
    // The prefixes xml and xmlns are reserved by the namespaces standard and need no declaration.
    // Each other prefix is kept once, in the order it is first met.
    auto add = [&](std::string_view p) {
        if (p == "xml" || p == "xmlns")
            return;
        if (std::find(prefixes.begin(), prefixes.end(), p) == prefixes.end())
            prefixes.emplace_back(p);
    };
    // An element name without a prefix is recorded as the empty prefix, since it takes the default
    // namespace. Attributes without a prefix are passed over below, because the default namespace
    // does not apply to them.
    add(prefix_of(n.name()));
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        std::string_view p = prefix_of(name);
        if (!p.empty())
            add(p);
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        collect_prefixes(c, prefixes);
}

// The namespaces a subtree takes from outside itself, as they are where it stands now.
std::vector<namespace_need> outside_namespaces(pugi::xml_node n)
{
    std::vector<namespace_need> needs;
    if (n.type() != pugi::node_element)
        return needs;
    std::vector<std::string> prefixes;
    collect_prefixes(n, prefixes);
    for (const std::string& p : prefixes) {
        // Only declarations on the top element itself are ruled out. A prefix declared further
        // down can still be listed if the surroundings bind it too; the inner declaration goes on
        // overriding the outer one.
        if (declares(n, p))
            continue;
        std::string uri;
        // The search starts at the parent, so it sees only what lies outside the subtree. It has
        // to run before the node is moved, because afterwards the parent is a different one. A
        // prefix bound nowhere is left out.
        if (lookup_namespace(n.parent(), p, uri))
            needs.push_back({p, uri});
    }
    return needs;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Document: tree changes
// ---------------------------------------------------------------------------------------------
namespace {

// Writes the declarations a placed subtree needs where it now stands, and drops its own
// declarations that its new parent already makes.
void settle_namespaces(pugi::xml_node placed, const std::vector<namespace_need>& needs,
                       const std::unordered_map<const void*, node_state*>* live)
{
    if (placed.type() != pugi::node_element)
        return;
    pugi::xml_node parent = placed.parent();
    for (pugi::xml_attribute a = placed.first_attribute(); a;) {
        // Fetched before the attribute may be removed, since a removed attribute can no longer be
        // asked for its successor.
        pugi::xml_attribute next = a.next_attribute();
        std::string_view name = a.name();
        if (name == "xmlns" || prefix_of(name) == "xmlns") {
            std::string_view p = name == "xmlns" ? std::string_view() : local_of(name);
            std::string uri;
            // A declaration that an object stands for is kept even when it is redundant, because
            // removing it would leave the object pointing at freed memory. The caller must hold
            // the registry lock when it passes its table.
            bool has_live = live && live->count(a.internal_object());
            if (!has_live && lookup_namespace(parent, p, uri) && uri == a.value())
                placed.remove_attribute(a);
        }
        a = next;
    }
    for (const namespace_need& need : needs) {
        if (declares(placed, need.prefix))
            continue;
        std::string now;
        // Adds a declaration only where the new place binds the prefix differently or not at all.
        // If p:a came from under xmlns:p="urn:1", it gains that declaration below a parent that
        // lacks p or binds it to "urn:2", and gains nothing where p already means "urn:1".
        bool declared = lookup_namespace(parent, need.prefix, now);
        if (!declared || now != need.uri)
            placed.append_attribute(declaration_name(need.prefix).c_str()).set_value(need.uri.c_str());
    }
}

pugi::xml_node append_into(pugi::xml_node parent, pugi::xml_node child, bool copy)
{
    // When the hidden element is the last child, the new node goes in before it, so appended nodes
    // never end up behind the hidden element.
    pugi::xml_node last = parent.last_child();
    if (last && is_orphanage(last))
        return copy ? parent.insert_copy_before(child, last) : parent.insert_move_before(child, last);
    return copy ? parent.append_copy(child) : parent.append_move(child);
}

}  // namespace

HRESULT dom_document::place(pugi::xml_node parent, node_state& child, pugi::xml_node before, pugi::xml_node replacing)
{
    // A reference and not a copy: repoint changes child.m_item, so after that call c names the new
    // node. Code that needs the old node must save it first.
    const item& c = child.m_item;
    if (c.is_attribute() || c.node.type() == pugi::node_document || !c.node)
        return E_INVALIDARG;
    const pugi::xml_node_type ptype = parent.type();
    if (ptype != pugi::node_element && ptype != pugi::node_document)
        return E_FAIL;
    if (ptype == pugi::node_document) {
        // Character data cannot stand directly under a document. Comments and processing
        // instructions pass this test.
        pugi::xml_node_type t = c.node.type();
        if (t == pugi::node_pcdata || t == pugi::node_cdata)
            return E_FAIL;
        if (t == pugi::node_element) {
            // The node being placed is exempt, so the document element can be moved among its
            // siblings. The node being replaced is exempt too, because replaceChild inserts the
            // new element while the old one is still there.
            for (pugi::xml_node k = dom_first_child(parent); k; k = dom_next_sibling(k))
                if (k.type() == pugi::node_element && k != c.node && k != replacing)
                    return E_FAIL;  // one document element
        }
    }
    // The reference node must be a child of parent. Under a document, the plain pugixml parent is
    // accepted as well as the one dom_parent reports.
    if (before && dom_parent(before) != parent && !(ptype == pugi::node_document && before.parent() == parent))
        return E_INVALIDARG;
    // pugixml moves nodes only within one tree, so this decides between a move and a copy. A node
    // left in a replaced tree of this same document also takes the copy path. Only within one tree
    // can the child be an ancestor of parent, so the loop is skipped otherwise.
    const bool same_tree = c.node.root() == parent.root();
    if (same_tree)
        for (pugi::xml_node p = parent; p; p = p.parent())
            if (p == c.node)
                return E_INVALIDARG;  // into itself
    // Inserting a node before itself changes nothing and counts as success. It comes after the
    // checks, so an invalid call still fails.
    if (before == c.node)
        return S_OK;

    // Must be collected while the node still stands in its old place, where its inherited
    // namespaces can be looked up.
    std::vector<namespace_need> needs = outside_namespaces(c.node);
    pugi::xml_node placed;
    if (same_tree) {
        // A move keeps the node's address, so the existing objects and their table entries stay
        // valid without repointing.
        placed = before ? parent.insert_move_before(c.node, before) : append_into(parent, c.node, false);
        if (!placed)
            return E_FAIL;
    } else {
        dom_document* from_owner = child.m_owner;
        // Keeps the source document, and thus its tree, alive until this block ends. The releases
        // below may give back the last references that its moved nodes held.
        ref<IXMLDOMNode> keep_source(from_owner->as_node());
        // Gives every list entry an object before the original nodes are freed, so that repoint
        // can carry those objects over to the copy.
        from_owner->materialise_lists();
        // Saved because c follows child.m_item, which repoint sets to the copy; without this, the
        // removal below would delete the node just placed.
        pugi::xml_node original = c.node;
        placed = before ? parent.insert_copy_before(original, before) : append_into(parent, original, true);
        if (!placed)
            return E_OUTOFMEMORY;
        std::vector<dom_document*> released;
        // The order is copy, repoint, remove, release. Removing the original before its objects
        // were repointed would leave them on freed nodes.
        repoint(from_owner, original, placed, released);
        original.parent().remove_child(original);
        for (dom_document* d : released)
            d->Release();
    }
    // settle_namespaces reads m_live directly and does not lock, so the lock is taken here, after
    // the calls that lock for themselves.
    std::lock_guard lock(m_registry);
    settle_namespaces(placed, needs, &m_live);
    return S_OK;
}

void dom_document::remove_to_orphanage(pugi::xml_node node)
{
    // The inherited namespaces are collected before the move and written onto the node after it,
    // so a removed p:a still resolves p when it is read or inserted elsewhere.
    std::vector<namespace_need> needs = outside_namespaces(node);
    pugi::xml_node orphans = orphanage_of(node);
    // The hidden element belongs to the node's own tree, so this is a real move: addresses stay
    // the same, and objects for the node and its descendants need no change.
    pugi::xml_node moved = orphans.append_move(node);
    std::lock_guard lock(m_registry);
    settle_namespaces(moved, needs, &m_live);
}

void dom_document::discard_children(pugi::xml_node node)
{
    // The question is asked of the whole document, not of this node: one object or list anywhere
    // is enough to park the children under the hidden element instead of freeing them.
    const bool keep = observed();
    // Each pass takes the current first child out by one way or the other, so the loop ends when
    // none is left.
    while (pugi::xml_node c = node.first_child()) {
        if (keep)
            remove_to_orphanage(c);
        else
            node.remove_child(c);
    }
}

item dom_document::new_attribute(std::string_view name, std::string_view namespace_uri)
{
    // pugixml attributes cannot exist without an element, so each detached attribute gets a holder
    // of its own. A shared holder would mix up attributes of the same name and their prefix
    // declarations.
    pugi::xml_node holder = orphanage_of(root()).append_child(pugi::node_element);
    holder.set_name("#attribute");
    std::string_view p = prefix_of(name);
    // For the name x:id and the URI "urn:a" the holder gets xmlns:x="urn:a" and then x:id, so a
    // lookup that starts at the holder finds the namespace. For a name without a prefix the URI is
    // not stored.
    if (!p.empty() && p != "xmlns" && p != "xml" && !namespace_uri.empty())
        holder.append_attribute(declaration_name(p).c_str()).set_value(std::string(namespace_uri).c_str());
    pugi::xml_attribute a = holder.append_attribute(std::string(name).c_str());
    return item{holder, a};
}

void dom_document::discard_attribute(pugi::xml_node owner, pugi::xml_attribute a)
{
    node_state* object = nullptr;
    {
        std::lock_guard lock(m_registry);
        auto found = m_live.find(a.internal_object());
        if (found != m_live.end())
            object = found->second;
    }
    if (object) {
        // Read while the attribute is still on its element, whose ancestors may hold the
        // declaration of its prefix.
        std::string ns = namespace_of(item{owner, a});
        item copy = new_attribute(a.name(), ns);
        copy.attr.set_value(a.value());
        std::lock_guard lock(m_registry);
        // The old key must go before the attribute is freed. pugixml may reuse that address for a
        // new attribute, and node_for would then return this object for the wrong one.
        m_live.erase(a.internal_object());
        object->m_item = copy;
        m_live[copy.attr.internal_object()] = object;
    }
    owner.remove_attribute(a);
}

HRESULT dom_document::attach_attribute(pugi::xml_node element, node_state& attribute, ref<IXMLDOMNode>& replaced)
{
    if (element.type() != pugi::node_element)
        return E_FAIL;
    if (attribute.m_owner != this)
        return E_INVALIDARG;  // attributes do not move between documents
    // A copy, because attribute.m_item is overwritten below while the old holder and attribute are
    // still needed.
    item old = attribute.m_item;
    if (old.node == element)
        return S_OK;
    if (!is_orphanage(old.node.parent()))
        return E_FAIL;  // still set on another element
    std::string name = old.attr.name();
    std::string_view p = prefix_of(name);
    std::string ns;
    // A prefix created without a namespace takes the element's declaration, if any.
    const bool has_namespace = !p.empty() && p != "xmlns" && p != "xml" && lookup_namespace(old.node, p, ns);
    if (pugi::xml_attribute existing = element.attribute(name.c_str())) {
        // Making the object first ensures that discard_attribute detaches the old attribute with
        // its value, so the caller can still read what was replaced.
        replaced = node_for(item{element, existing});
        discard_attribute(element, existing);
    }
    pugi::xml_attribute placed = element.append_attribute(name.c_str());
    placed.set_value(old.attr.value());
    if (has_namespace) {
        std::string now;
        if (!lookup_namespace(element, p, now) || now != ns)
            element.append_attribute(declaration_name(p).c_str()).set_value(ns.c_str());
    }
    {
        // The attribute on the element is a new one with a new address. The object is moved from
        // the old key to the new one under a single lock, so no other thread finds it missing or
        // pointing at the wrong item.
        std::lock_guard lock(m_registry);
        m_live.erase(old.attr.internal_object());
        attribute.m_item = item{element, placed};
        m_live[placed.internal_object()] = &attribute;
    }
    old.node.parent().remove_child(old.node);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Document: loading and properties
// ---------------------------------------------------------------------------------------------
void dom_document::start_new_tree()
{
    // Old nodes may still be in use, so the tree is set aside and not overwritten. Retired trees
    // stay until the document is destroyed, so repeated loads with objects still held add one tree
    // each time.
    if (observed()) {
        m_retired.push_back(std::move(m_tree));
        m_tree = std::make_unique<pugi::xml_document>();
    }
    // The document's own item has to name the root of the new tree; otherwise navigation from the
    // document would go on reading the retired one.
    m_item = item{*m_tree, {}};
}

HRESULT dom_document::finish_load(bool ok, VARIANT_BOOL* isSuccessful)
{
    // The content check runs only after a successful parse, with schemas attached, validation
    // switched on and a validator installed. If one of these is missing, the parse result stands.
    if (ok && m_schemas && m_validate) {
        if (content_validator validate = installed_content_validator()) {
            if (!validate(*m_tree, m_schemas->entries(), m_error)) {
                // A document that fails validation is emptied, so callers find no tree after a
                // failed load; the reason remains in m_error.
                m_tree->reset();
                ok = false;
            }
        }
    }
    if (isSuccessful)
        *isSuccessful = ok ? VARIANT_TRUE : VARIANT_FALSE;
    // A document that does not parse or validate is reported as S_FALSE with a false flag, not as
    // a COM error. Callers that test only for failure codes must look at the flag.
    return ok ? S_OK : S_FALSE;
}

HRESULT dom_document::loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful)
{
    if (isSuccessful)
        *isSuccessful = VARIANT_FALSE;
    return guarded([&] {
        // Converted before the tree is replaced, so an exception here leaves the earlier document
        // in place.
        std::string text = text_of(bstrXML);
        start_new_tree();
        // The lookup captures the collection even when it is null. This works because it is passed
        // on only when check is true, which requires a collection.
        schema_lookup lookup = [cache = m_schemas](std::string_view ns) { return cache->contains(ns); };
        const bool check = m_schemas && m_validate;
        bool ok = parse_document(*m_tree, text, check ? &lookup : nullptr, m_error, m_preserve);
        return finish_load(ok, isSuccessful);
    });
}

HRESULT dom_document::load(VARIANT source, VARIANT_BOOL* isSuccessful)
{
    if (isSuccessful)
        *isSuccessful = VARIANT_FALSE;
    // Only a string holding a path is accepted; streams and other document objects are refused
    // before the current tree is touched. The file is parsed before the call returns, whatever the
    // async flag says.
    if (source.vt != VT_BSTR)
        return E_INVALIDARG;
    return guarded([&] {
        std::string path = text_of(source.bstrVal);
        start_new_tree();
        schema_lookup lookup = [cache = m_schemas](std::string_view ns) { return cache->contains(ns); };
        const bool check = m_schemas && m_validate;
        bool ok = load_document_file(*m_tree, path, check ? &lookup : nullptr, m_error, m_preserve);
        return finish_load(ok, isSuccessful);
    });
}

HRESULT dom_document::get_parseError(IXMLDOMParseError** errorObj)
{
    if (!errorObj)
        return E_POINTER;
    *errorObj = nullptr;
    return guarded([&] {
        *errorObj = new parse_error_object(m_error);
        return S_OK;
    });
}

HRESULT dom_document::get_schemas(VARIANT* collection)
{
    if (!collection)
        return E_POINTER;
    VariantInit(collection);
    // Having no collection is not an error: the caller gets VT_NULL and S_FALSE. Otherwise the
    // variant carries its own reference, which the caller gives back by clearing it.
    if (!m_schemas) {
        collection->vt = VT_NULL;
        return S_FALSE;
    }
    collection->vt = VT_DISPATCH;
    collection->pdispVal = ref<IXMLDOMSchemaCollection>(m_schemas.get()).detach();
    return S_OK;
}

HRESULT dom_document::putref_schemas(VARIANT collection)
{
    if (collection.vt == VT_EMPTY || collection.vt == VT_NULL) {
        m_schemas = ref<schema_cache>();
        return S_OK;
    }
    if (collection.vt != VT_UNKNOWN && collection.vt != VT_DISPATCH)
        return E_INVALIDARG;
    IUnknown* unknown = collection.vt == VT_UNKNOWN ? collection.punkVal : collection.pdispVal;
    auto* cache = dynamic_cast<schema_cache*>(unknown);
    // The cast also gives null for a null pointer, so this test must come before the one on cache:
    // null detaches the schemas, while a foreign object is an error and leaves the present
    // collection attached.
    if (!unknown) {
        m_schemas = ref<schema_cache>();
        return S_OK;
    }
    if (!cache)
        return E_INVALIDARG;  // only this layer's collections
    m_schemas = ref<schema_cache>(cache);
    return S_OK;
}

HRESULT dom_document::setProperty(BSTR name, VARIANT value)
{
    return guarded([&] {
        std::string property = text_of(name);
        if (property == "SelectionNamespaces") {
            if (value.vt != VT_BSTR)
                return E_INVALIDARG;
            std::string text = text_of(value.bstrVal);
            // Parsed into a temporary, so malformed text leaves the former namespaces and their
            // text in force. The two members are replaced together and always match.
            selection_namespaces parsed;
            if (!parse_selection_namespaces(text, parsed))
                return E_FAIL;
            m_ns = std::move(parsed);
            m_ns_text = std::move(text);
            return S_OK;
        }
        if (property == "SelectionLanguage") {
            if (value.vt != VT_BSTR)
                return E_INVALIDARG;
            // XSLPattern is the one query language supported, so setting it has nothing to change;
            // another value is answered with E_NOTIMPL so that the caller notices.
            return text_of(value.bstrVal) == "XSLPattern" ? S_OK : E_NOTIMPL;
        }
        return E_FAIL;
    });
}

HRESULT dom_document::getProperty(BSTR name, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return guarded([&] {
        std::string property = text_of(name);
        std::string text;
        if (property == "SelectionNamespaces")
            text = m_ns_text;
        else if (property == "SelectionLanguage")
            text = "XSLPattern";
        else
            return E_FAIL;
        // The type is set only after the string exists, so on failure the variant stays VT_EMPTY
        // and does not claim a string it does not have.
        HRESULT hr = hand_out_text(&value->bstrVal, text);
        if (SUCCEEDED(hr))
            value->vt = VT_BSTR;
        return hr;
    });
}

// ---------------------------------------------------------------------------------------------
// Document: creation
// ---------------------------------------------------------------------------------------------
HRESULT dom_document::get_documentElement(IXMLDOMElement** element)
{
    if (!element)
        return E_POINTER;
    *element = nullptr;
    return guarded([&] {
        // Comments and processing instructions may come before the document element, so the search
        // passes over them. A document without an element gives null and S_FALSE.
        for (pugi::xml_node c = dom_first_child(root()); c; c = dom_next_sibling(c)) {
            if (c.type() == pugi::node_element) {
                ref<IXMLDOMNode> node = node_for(item{c, {}});
                return node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element));
            }
        }
        return S_FALSE;
    });
}

HRESULT dom_document::createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node)
{
    if (!node)
        return E_POINTER;
    *node = nullptr;
    LONG kind = -1;
    // Scripting callers pass the kind as one of several integer types or as a name. Another
    // variant type is an invalid argument, while an unknown name or number is found later and
    // gives E_NOTIMPL.
    switch (type.vt) {
    case VT_I2: kind = type.iVal; break;
    case VT_I4: kind = type.lVal; break;
    case VT_INT: kind = type.intVal; break;
    case VT_UI1: kind = type.bVal; break;
    case VT_UI2: kind = type.uiVal; break;
    case VT_UI4: kind = static_cast<LONG>(type.ulVal); break;
    case VT_BSTR: {
        std::u16string_view t = platform::bstr_view(type.bstrVal);
        kind = t == u"element" ? NODE_ELEMENT : t == u"attribute" ? NODE_ATTRIBUTE : t == u"text" ? NODE_TEXT : -1;
        break;
    }
    default: return E_INVALIDARG;
    }
    return guarded([&] {
        std::string qname = text_of(name);
        std::string uri = text_of(namespaceURI);
        // New nodes start under the hidden element of the current tree. They have storage and an
        // address at once but do not show up as children until they are inserted.
        pugi::xml_node orphans = orphanage_of(root());
        switch (kind) {
        case NODE_ELEMENT: {
            if (!is_valid_qname(qname))
                return E_FAIL;
            pugi::xml_node e = orphans.append_child(pugi::node_element);
            e.set_name(qname.c_str());
            // For p:a with the URI "urn:x" the element gets xmlns:p="urn:x"; for a plain a it gets
            // xmlns="urn:x". Without a URI no declaration is written.
            std::string_view p = prefix_of(qname);
            if (!uri.empty())
                e.append_attribute(declaration_name(p).c_str()).set_value(uri.c_str());
            *node = node_for(item{e, {}}).detach();
            return S_OK;
        }
        case NODE_ATTRIBUTE:
            if (!is_valid_qname(qname))
                return E_FAIL;
            *node = node_for(new_attribute(qname, uri)).detach();
            return S_OK;
        case NODE_TEXT: {
            // The name and URI are ignored for a text node, which starts out empty.
            pugi::xml_node t = orphans.append_child(pugi::node_pcdata);
            *node = node_for(item{t, {}}).detach();
            return S_OK;
        }
        default: return E_NOTIMPL;
        }
    });
}

namespace {

// createNode of one kind without a namespace, handed out as the kind's own interface.
template <class I>
HRESULT create_node_as(IXMLDOMDocument& document, DOMNodeType kind, BSTR name, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    VARIANT type{};
    type.vt = VT_I4;
    type.lVal = kind;
    IXMLDOMNode* made = nullptr;
    HRESULT hr = document.createNode(type, name, nullptr, &made);
    // Adopts the reference returned by createNode, or null if it failed. The caller's reference
    // comes from QueryInterface, so this one can be dropped on return.
    ref<IXMLDOMNode> node(made, false);
    if (FAILED(hr))
        return hr;
    return node->QueryInterface(platform::iid_of<I>, reinterpret_cast<void**>(out));
}

}  // namespace

HRESULT dom_document::createElement(BSTR tagName, IXMLDOMElement** element)
{
    return create_node_as(*this, NODE_ELEMENT, tagName, element);
}

HRESULT dom_document::createAttribute(BSTR name, IXMLDOMAttribute** attribute)
{
    return create_node_as(*this, NODE_ATTRIBUTE, name, attribute);
}

HRESULT dom_document::createTextNode(BSTR data, IXMLDOMText** text)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    return guarded([&] {
        // Does not go through createNode, which has no parameter for the text. The value is stored
        // before the object is made.
        pugi::xml_node t = orphanage_of(root()).append_child(pugi::node_pcdata);
        t.set_value(text_of(data).c_str());
        ref<IXMLDOMNode> node = node_for(item{t, {}});
        return node->QueryInterface(IID_IXMLDOMText, reinterpret_cast<void**>(text));
    });
}

// ---------------------------------------------------------------------------------------------
// Operations of every node
// ---------------------------------------------------------------------------------------------
namespace {
namespace ops {

HRESULT get_nodeName(node_state& n, BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return guarded([&] {
        const item& it = n.m_item;
        if (it.is_attribute())
            return hand_out_text(name, it.attr.name());
        switch (it.node.type()) {
        case pugi::node_element:
        case pugi::node_pi: return hand_out_text(name, it.node.name());
        case pugi::node_declaration: return hand_out_text(name, "xml");
        case pugi::node_pcdata: return hand_out_text(name, "#text");
        case pugi::node_cdata: return hand_out_text(name, "#cdata-section");
        case pugi::node_comment: return hand_out_text(name, "#comment");
        case pugi::node_document: return hand_out_text(name, "#document");
        default: return hand_out_text(name, "");
        }
    });
}

HRESULT get_nodeValue(node_state& n, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return guarded([&] {
        const item& it = n.m_item;
        std::string text;
        if (it.is_attribute()) {
            text = it.attr.value();
        } else {
            // Elements and documents have no value of their own, so they give VT_NULL and S_FALSE.
            // pugixml keeps the XML declaration as attributes, so its value is put together again
            // here, for example version="1.0" encoding="UTF-8".
            switch (it.node.type()) {
            case pugi::node_element:
            case pugi::node_document: value->vt = VT_NULL; return S_FALSE;
            case pugi::node_declaration:
                for (pugi::xml_attribute a = it.node.first_attribute(); a; a = a.next_attribute()) {
                    if (!text.empty())
                        text += ' ';
                    text += a.name();
                    text += "=\"";
                    text += a.value();
                    text += '"';
                }
                break;
            default: text = it.node.value(); break;
            }
        }
        HRESULT hr = hand_out_text(&value->bstrVal, text);
        if (SUCCEEDED(hr))
            value->vt = VT_BSTR;
        return hr;
    });
}

HRESULT put_nodeValue(node_state& n, const VARIANT& value)
{
    return guarded([&] {
        std::string text;
        HRESULT hr = text_of_variant(value, text);
        if (FAILED(hr))
            return hr;
        // Writes into the existing pugixml node or attribute, so its address and its object stay
        // as they are. Elements and documents have no value to set and are refused.
        item it = n.m_item;
        if (it.is_attribute())
            return it.attr.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
        switch (it.node.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
        case pugi::node_comment:
        case pugi::node_pi: return it.node.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
        default: return E_FAIL;
        }
    });
}

HRESULT get_nodeType(node_state& n, DOMNodeType* type)
{
    if (!type)
        return E_POINTER;
    const item& it = n.m_item;
    if (it.is_attribute()) {
        *type = NODE_ATTRIBUTE;
        return S_OK;
    }
    switch (it.node.type()) {
    case pugi::node_element: *type = NODE_ELEMENT; break;
    case pugi::node_pcdata: *type = NODE_TEXT; break;
    case pugi::node_cdata: *type = NODE_CDATA_SECTION; break;
    case pugi::node_comment: *type = NODE_COMMENT; break;
    case pugi::node_pi:
    // pugixml has a separate type for the XML declaration; callers see it as a processing
    // instruction, in line with the name "xml" that get_nodeName gives it.
    case pugi::node_declaration: *type = NODE_PROCESSING_INSTRUCTION; break;
    case pugi::node_document: *type = NODE_DOCUMENT; break;
    default: *type = NODE_INVALID; break;
    }
    return S_OK;
}

HRESULT related(node_state& n, int which, IXMLDOMNode** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // An attribute has no parent, children or siblings here. The check comes first because the
    // node in its item is the element it sits on, whose relations would otherwise be returned.
    if (n.m_item.is_attribute())
        return S_FALSE;
    return guarded([&] {
        pugi::xml_node node = n.m_item.node;
        pugi::xml_node r;
        switch (which) {
        case rel_parent: r = dom_parent(node); break;
        case rel_first: r = dom_first_child(node); break;
        case rel_last: r = dom_last_child(node); break;
        case rel_previous: r = dom_previous_sibling(node); break;
        default: r = dom_next_sibling(node); break;
        }
        return hand_out(n.m_owner->node_for(item{r, {}}), out);
    });
}

HRESULT get_childNodes(node_state& n, IXMLDOMNodeList** children)
{
    if (!children)
        return E_POINTER;
    *children = nullptr;
    return guarded([&] {
        // An attribute yields an empty list, not an error. The children are recorded as they are
        // now, and their objects are made only when the list is read.
        std::vector<item> items;
        if (!n.m_item.is_attribute())
            for (pugi::xml_node c = dom_first_child(n.m_item.node); c; c = dom_next_sibling(c))
                items.push_back(item{c, {}});
        *children = new node_list(n.m_owner, std::move(items));
        return S_OK;
    });
}

HRESULT get_attributes(node_state& n, IXMLDOMNamedNodeMap** attributes)
{
    if (!attributes)
        return E_POINTER;
    *attributes = nullptr;
    if (n.m_item.is_attribute() || n.m_item.node.type() != pugi::node_element)
        return S_FALSE;
    return guarded([&] {
        *attributes = new attribute_map(&n);
        return S_OK;
    });
}

HRESULT insertBefore(node_state& n, IXMLDOMNode* newChild, const VARIANT& refChild, IXMLDOMNode** out)
{
    if (out)
        *out = nullptr;
    node_state* child = state_of(newChild);
    if (!child)
        return E_INVALIDARG;
    pugi::xml_node before;
    // A reference child given as a null object means the same as an empty variant: append. An
    // attribute cannot be a reference child, as it has no place among the children.
    if (refChild.vt == VT_UNKNOWN || refChild.vt == VT_DISPATCH) {
        IUnknown* unknown = refChild.vt == VT_UNKNOWN ? refChild.punkVal : refChild.pdispVal;
        if (unknown) {
            node_state* r = state_of(unknown);
            if (!r || r->m_item.is_attribute())
                return E_INVALIDARG;
            before = r->m_item.node;
        }
    } else if (refChild.vt != VT_EMPTY && refChild.vt != VT_NULL) {
        return E_INVALIDARG;
    }
    if (n.m_item.is_attribute())
        return E_FAIL;
    // Keeps the child alive through the move and becomes the returned reference. It is the same
    // object the caller passed in, even after a change of document, because place repoints objects
    // and does not replace them.
    ref<IXMLDOMNode> keep(child->as_node());
    return guarded([&] {
        HRESULT hr = n.m_owner->place(n.m_item.node, *child, before, {});
        if (SUCCEEDED(hr) && out)
            *out = keep.detach();
        return hr;
    });
}

HRESULT replaceChild(node_state& n, IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out)
{
    if (out)
        *out = nullptr;
    node_state* child = state_of(newChild);
    node_state* old = state_of(oldChild);
    if (!child || !old || old->m_item.is_attribute() || n.m_item.is_attribute())
        return E_INVALIDARG;
    pugi::xml_node old_node = old->m_item.node;
    // Ensures that the old node really is a child of this one, and keeps the hidden element from
    // being replaced.
    if (old_node.parent() != n.m_item.node || is_orphanage(old_node))
        return E_INVALIDARG;
    ref<IXMLDOMNode> keep_old(old->as_node());
    ref<IXMLDOMNode> keep_new(child->as_node());
    return guarded([&] {
        if (child != old) {
            // The new child goes in before the old one is taken out, so a refused insertion leaves
            // the tree unchanged. The old node serves both as position and as the exception to the
            // one-element rule.
            HRESULT hr = n.m_owner->place(n.m_item.node, *child, old_node, old_node);
            if (FAILED(hr))
                return hr;
            n.m_owner->remove_to_orphanage(old->m_item.node);
        }
        if (out)
            *out = keep_old.detach();
        return S_OK;
    });
}

HRESULT removeChild(node_state& n, IXMLDOMNode* childNode, IXMLDOMNode** out)
{
    if (out)
        *out = nullptr;
    node_state* child = state_of(childNode);
    if (!child || child->m_item.is_attribute() || n.m_item.is_attribute())
        return E_INVALIDARG;
    if (child->m_owner != n.m_owner || child->m_item.node.parent() != n.m_item.node || is_orphanage(child->m_item.node))
        return E_INVALIDARG;
    ref<IXMLDOMNode> keep(child->as_node());
    return guarded([&] {
        // The node is parked, not freed, so the returned object can be read or inserted again
        // later.
        n.m_owner->remove_to_orphanage(child->m_item.node);
        if (out)
            *out = keep.detach();
        return S_OK;
    });
}

HRESULT hasChildNodes(node_state& n, VARIANT_BOOL* has)
{
    if (!has)
        return E_POINTER;
    // The answer is given twice, in the flag and as S_OK or S_FALSE, so a missing child is not a
    // failure code.
    bool any = !n.m_item.is_attribute() && dom_first_child(n.m_item.node);
    *has = any ? VARIANT_TRUE : VARIANT_FALSE;
    return any ? S_OK : S_FALSE;
}

HRESULT get_ownerDocument(node_state& n, IXMLDOMDocument** document)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    // A document is its own owner internally but reports none to the caller.
    if (n.m_owner == &n)
        return S_FALSE;
    return n.m_owner->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(document));
}

HRESULT cloneNode(node_state& n, VARIANT_BOOL deep, IXMLDOMNode** clone)
{
    if (!clone)
        return E_POINTER;
    *clone = nullptr;
    return guarded([&] {
        dom_document* doc = n.m_owner;
        const item& it = n.m_item;
        if (it.is_attribute()) {
            item copy = doc->new_attribute(it.attr.name(), namespace_of(it));
            copy.attr.set_value(it.attr.value());
            *clone = doc->node_for(copy).detach();
            return S_OK;
        }
        if (it.node.type() == pugi::node_document)
            return E_NOTIMPL;
        // A copy stands apart from the original's ancestors, so the namespaces they supply are
        // collected here and declared on the copy below.
        std::vector<namespace_need> needs = outside_namespaces(it.node);
        // The copy is made under the hidden element of the tree the node is in, which after a
        // reload may be a retired tree and not the current one.
        pugi::xml_node orphans = orphanage_of(it.node.root() == doc->root() ? doc->root() : it.node);
        pugi::xml_node copy;
        // A shallow copy matters only for elements, where name and attributes are copied and
        // children are left out. A nonzero value of deep, not just VARIANT_TRUE, asks for the
        // whole subtree.
        if (deep || it.node.type() != pugi::node_element) {
            copy = orphans.append_copy(it.node);
        } else {
            copy = orphans.append_child(pugi::node_element);
            copy.set_name(it.node.name());
            for (pugi::xml_attribute a = it.node.first_attribute(); a; a = a.next_attribute())
                copy.append_copy(a);
        }
        if (!copy)
            return E_OUTOFMEMORY;
        // No table is passed because the copy is new and no object can stand for its attributes
        // yet, so redundant declarations can go.
        settle_namespaces(copy, needs, nullptr);
        *clone = doc->node_for(item{copy, {}}).detach();
        return S_OK;
    });
}

HRESULT get_text(node_state& n, BSTR* text)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    return guarded([&] {
        std::string out;
        append_text(n.m_item, out);
        // The text of an element has its outer white space trimmed unless the document keeps it.
        const pugi::xml_node_type t = n.m_item.node.type();
        // The attribute test is needed because an attribute's item also names its element, whose
        // type would otherwise cause the attribute's value to be trimmed.
        if (!n.m_item.is_attribute() && (t == pugi::node_element || t == pugi::node_document) && !n.m_owner->preserves_space()) {
            // With "  a b\n", b is 2 and e is 4, so three characters from position 2 remain: "a
            // b". Inner white space is kept, and text of white space alone becomes empty.
            size_t b = out.find_first_not_of(" \t\r\n");
            size_t e = out.find_last_not_of(" \t\r\n");
            out = b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
        }
        return hand_out_text(text, out);
    });
}

HRESULT put_text(node_state& n, BSTR text)
{
    return guarded([&] {
        std::string value = text_of(text);
        item it = n.m_item;
        if (it.is_attribute())
            return it.attr.set_value(value.c_str()) ? S_OK : E_OUTOFMEMORY;
        switch (it.node.type()) {
        case pugi::node_element: {
            // The old children, elements included, are replaced by at most one text node. With
            // empty text the element ends up with no children at all.
            n.m_owner->discard_children(it.node);
            if (!value.empty())
                it.node.append_child(pugi::node_pcdata).set_value(value.c_str());
            return S_OK;
        }
        case pugi::node_document: return E_FAIL;
        default: return it.node.set_value(value.c_str()) ? S_OK : E_OUTOFMEMORY;
        }
    });
}

HRESULT get_xml(node_state& n, BSTR* xml)
{
    if (!xml)
        return E_POINTER;
    *xml = nullptr;
    return guarded([&] {
        std::string out;
        append_xml(n.m_item, out);
        return hand_out_text(xml, out);
    });
}

HRESULT select(node_state& n, BSTR query, IXMLDOMNodeList** list, IXMLDOMNode** single)
{
    if (list)
        *list = nullptr;
    if (single)
        *single = nullptr;
    if (!list && !single)
        return E_POINTER;
    return guarded([&] {
        pattern p;
        std::string error;
        if (!p.compile(text_of(query), error))
            return E_FAIL;
        std::vector<item> found;
        // The namespaces set on the document give the prefixes in the query their meaning; the
        // last argument says that one match is enough.
        p.select(n.m_item, n.m_owner->namespaces(), found, single != nullptr);
        if (single)
            return found.empty() ? S_FALSE : hand_out(n.m_owner->node_for(found.front()), single);
        *list = new node_list(n.m_owner, std::move(found));
        return S_OK;
    });
}

HRESULT name_part(node_state& n, int which, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return guarded([&] {
        const item& it = n.m_item;
        // Stays empty for nodes other than elements and attributes, so a processing instruction
        // has a node name but an empty prefix and base name.
        std::string_view name;
        if (it.is_attribute())
            name = it.attr.name();
        else if (it.node.type() == pugi::node_element)
            name = it.node.name();
        switch (which) {
        case part_namespace: return hand_out_text(out, namespace_of(it));
        case part_prefix: return hand_out_text(out, prefix_of(name));
        default: return hand_out_text(out, local_of(name));
        }
    });
}

HRESULT getAttribute(node_state& n, BSTR name, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return guarded([&] {
        pugi::xml_attribute a = n.m_item.node.attribute(text_of(name).c_str());
        if (!a) {
            // A missing attribute gives VT_NULL with S_FALSE, so it can be told from one that is
            // present with an empty value, which gives an empty string.
            value->vt = VT_NULL;
            return S_FALSE;
        }
        HRESULT hr = hand_out_text(&value->bstrVal, a.value());
        if (SUCCEEDED(hr))
            value->vt = VT_BSTR;
        return hr;
    });
}

HRESULT setAttribute(node_state& n, BSTR name, const VARIANT& value)
{
    return guarded([&] {
        std::string key = text_of(name);
        if (!is_valid_qname(key))
            return E_FAIL;
        std::string text;
        HRESULT hr = text_of_variant(value, text);
        if (FAILED(hr))
            return hr;
        pugi::xml_node e = n.m_item.node;
        // An existing attribute is changed in place, so an object for it sees the new value. A new
        // one is appended only after the name and the conversion have passed, so a refused call
        // adds nothing.
        pugi::xml_attribute a = e.attribute(key.c_str());
        if (!a)
            a = e.append_attribute(key.c_str());
        return a.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT removeAttribute(node_state& n, BSTR name)
{
    return guarded([&] {
        pugi::xml_attribute a = n.m_item.node.attribute(text_of(name).c_str());
        if (!a)
            return S_FALSE;
        // An object that stands for the attribute keeps its name, value and namespace on a
        // detached copy.
        n.m_owner->discard_attribute(n.m_item.node, a);
        return S_OK;
    });
}

HRESULT getAttributeNode(node_state& n, BSTR name, IXMLDOMAttribute** attribute)
{
    if (!attribute)
        return E_POINTER;
    *attribute = nullptr;
    return guarded([&] {
        pugi::xml_attribute a = n.m_item.node.attribute(text_of(name).c_str());
        if (!a)
            return S_FALSE;
        ref<IXMLDOMNode> node = n.m_owner->node_for(item{n.m_item.node, a});
        return node->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
    });
}

HRESULT setAttributeNode(node_state& n, IXMLDOMAttribute* attribute, IXMLDOMAttribute** old)
{
    if (old)
        *old = nullptr;
    node_state* a = state_of(attribute);
    if (!a || !a->m_item.is_attribute())
        return E_INVALIDARG;
    return guarded([&] {
        ref<IXMLDOMNode> replaced;
        HRESULT hr = n.m_owner->attach_attribute(n.m_item.node, *a, replaced);
        // When nothing was replaced, old stays null and the call still succeeds.
        if (SUCCEEDED(hr) && old && replaced)
            replaced->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(old));
        return hr;
    });
}

HRESULT get_length(node_state& n, LONG* length)
{
    if (!length)
        return E_POINTER;
    *length = static_cast<LONG>(to_utf16(n.m_item.node.value()).size());
    return S_OK;
}

}  // namespace ops
}  // namespace

HRESULT create_document(REFIID riid, void** object)
{
    return guarded([&] {
        // Adopts the reference the new object starts with. QueryInterface adds one for the caller;
        // if the interface is not supported, the document is destroyed when doc goes out of scope.
        ref<IXMLDOMDocument2> doc(new dom_document, false);
        return doc->QueryInterface(riid, object);
    });
}

}  // namespace platform::detail::xml

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------
namespace platform {

HRESULT create_xml_object(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The class is checked before aggregation, so an unknown class gives CLASS_E_CLASSNOTAVAILABLE
    // whether or not an outer object was passed.
    if (clsid != CLSID_DOMDocument && clsid != CLSID_XMLSchemaCache)
        return CLASS_E_CLASSNOTAVAILABLE;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (clsid == CLSID_DOMDocument)
        return detail::xml::create_document(riid, object);
    return detail::xml::guarded([&] {
        // Follows the same pattern as create_document: the local reference is dropped on return,
        // and only a successful QueryInterface leaves the cache alive.
        detail::xml::ref<IXMLDOMSchemaCollection> cache(new detail::xml::schema_cache, false);
        return cache->QueryInterface(riid, object);
    });
}

HRESULT create_dom_document(IUnknown* outer, REFIID riid, void** object)
{
    return create_xml_object(CLSID_DOMDocument, outer, riid, object);
}

HRESULT create_xml_schema_cache(IUnknown* outer, REFIID riid, void** object)
{
    return create_xml_object(CLSID_XMLSchemaCache, outer, riid, object);
}

// The value holds for the moment of the read only, since other threads may create or release
// objects right after it.
LONG xml_live_object_count() { return detail::xml::g_live_objects.load(); }

}  // namespace platform
