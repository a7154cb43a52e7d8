// The DOM objects shared by the files of the DOM: the node object template and its kinds, the
// document, node lists and the operations every node object forwards to.
//
// dom_document.cpp holds the document (object table, loading, properties, creation), dom_tree.cpp
// its tree changes and moves, dom_nodes.cpp the operations of every node, lists and attribute maps.
#pragma once

#include "dom_internal.h"

#include <string>
#include <vector>

namespace platform::detail::xml {

inline const void* key_of(const item& it)
{
    return it.is_attribute() ? static_cast<const void*>(it.attr.internal_object()) : static_cast<const void*>(it.node.internal_object());
}

template <typename I>
HRESULT hand_out(ref<I> value, I** out)
{
    *out = value.detach();
    return *out ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// Operations shared by every node object (dom_nodes.cpp)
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

enum related_node : int { rel_parent, rel_first, rel_last, rel_previous, rel_next };
enum name_part_kind : int { part_namespace, part_prefix, part_base };

// A node object: Most is the node's most derived interface.
template <typename Most, typename... Bases>
class node_object : public com_object<Most, Bases..., IXMLDOMNode>, public node_state {
public:
    IXMLDOMNode* as_node() override { return static_cast<Most*>(this); }
    bool try_add_ref() override
    {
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
        if (node_state* child = state_of(newChild); child && child->m_item.is_attribute()) {
            if (out)
                *out = nullptr;
            return E_FAIL;  // attributes are set, not appended
        }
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
    HRESULT selectSingleNode(BSTR query, IXMLDOMNode** node) override
    {
        return node ? ops::select(*this, query, nullptr, node) : E_INVALIDARG;
    }
    HRESULT get_namespaceURI(BSTR* uri) override { return ops::name_part(*this, part_namespace, uri); }
    HRESULT get_prefix(BSTR* prefix) override { return ops::name_part(*this, part_prefix, prefix); }
    HRESULT get_baseName(BSTR* name) override { return ops::name_part(*this, part_base, name); }

protected:
    bool may_destroy() override;
};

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

class text_node final : public node_object<IXMLDOMText, IXMLDOMCharacterData> {
public:
    HRESULT get_data(BSTR* data) override { return ops::get_text(*this, data); }
    HRESULT put_data(BSTR data) override { return ops::put_text(*this, data); }
    HRESULT get_length(LONG* length) override { return ops::get_length(*this, length); }
};

// ---------------------------------------------------------------------------------------------
// Namespaces of moved nodes (dom_tree.cpp)
// ---------------------------------------------------------------------------------------------
struct namespace_need {
    std::string prefix;
    std::string uri;
};

// The attribute that declares prefix ("xmlns" for the default namespace).
std::string declaration_name(std::string_view prefix);
// The namespaces a subtree takes from outside itself, as they are where it stands now.
std::vector<namespace_need> outside_namespaces(pugi::xml_node n);
// Writes the declarations a placed subtree needs where it now stands, and drops its own
// declarations that its new parent already makes.
void settle_namespaces(pugi::xml_node placed, const std::vector<namespace_need>& needs,
                       const std::unordered_map<const void*, node_state*>* live);

// ---------------------------------------------------------------------------------------------
// The document
// ---------------------------------------------------------------------------------------------
class dom_document final : public node_object<IXMLDOMDocument2, IXMLDOMDocument> {
public:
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

    void add_list(node_list* list);
    void remove_list(node_list* list);

    // The one text child that stands for an attribute's value (an unplaced text node of this
    // document, brought up to the value on every call).
    pugi::xml_node text_child_of(const item& attribute);
    // A new document with this one's settings and, when deep, a copy of its nodes.
    HRESULT clone_document(bool deep, IXMLDOMNode** clone);

    const selection_namespaces& namespaces() const { return m_ns; }
    bool preserves_space() const { return m_preserve; }
    pugi::xml_node root() const { return *m_tree; }
    const dropped_space& gaps() const { return m_gaps; }
    // Gives the copy `to` of the subtree `from` (of this document's trees) the dropped white space
    // inside it.
    void copy_gaps(pugi::xml_node from, pugi::xml_node to, dom_document& into) const;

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
    bool may_destroy() override { return true; }

    bool observed();
    void materialise_lists();
    void start_new_tree();
    HRESULT finish_load(bool ok, dropped_space& gaps, VARIANT_BOOL* isSuccessful);
    void repoint(dom_document* from_owner, pugi::xml_node from, pugi::xml_node to, std::vector<dom_document*>& released);
    // Forgets the dropped white space of a subtree about to be freed.
    void forget_gaps(pugi::xml_node subtree);
    // Before a node leaves its place: the white space dropped before it now stands before what
    // follows it.
    void lift_gap(pugi::xml_node node);

    std::unique_ptr<pugi::xml_document> m_tree;
    // Trees replaced by a later load while objects still stood for their nodes.
    std::vector<std::unique_ptr<pugi::xml_document>> m_retired;
    parse_failure m_error;
    bool m_async = true;
    bool m_validate = true;
    bool m_resolve = true;
    bool m_preserve = false;
    selection_namespaces m_ns;
    std::string m_ns_text;
    ref<schema_cache> m_schemas;
    // Where the parser dropped white space, for the text property: tree data like the tree itself.
    dropped_space m_gaps;
    // The text children handed out for attributes, by attribute.
    std::unordered_map<const void*, pugi::xml_node> m_attribute_texts;

    std::mutex m_registry;  // m_live and m_lists: objects may be released on any thread
    std::unordered_map<const void*, node_state*> m_live;
    std::unordered_set<node_list*> m_lists;

    friend class node_list;
};

template <typename Most, typename... Bases>
bool node_object<Most, Bases...>::may_destroy()
{
    dom_document* owner = m_owner;
    owner->forget(key_of(m_item), this);
    owner->Release();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Lists and attribute maps
// ---------------------------------------------------------------------------------------------
class node_list final : public com_object<IXMLDOMNodeList> {
public:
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
        for (size_t i = 0; i < m_items.size(); ++i)
            object_at(i);
    }

private:
    ref<IXMLDOMNode> object_at(size_t i)
    {
        if (!m_objects[i])
            m_objects[i] = m_owner->node_for(m_items[i]);
        return m_objects[i];
    }

    dom_document* m_owner;
    std::vector<item> m_items;
    std::vector<ref<IXMLDOMNode>> m_objects;
    size_t m_cursor = 0;
    friend class dom_document;
};

}  // namespace platform::detail::xml
