// The operations of every DOM node object, node lists and attribute maps.
#include "dom_objects.h"

namespace platform::detail::xml {

// ---------------------------------------------------------------------------------------------
// Lists and attribute maps
// ---------------------------------------------------------------------------------------------
namespace {

// A live view of one element's attributes: it stores no list, and each lookup walks the element's
// current pugixml attributes, so changes made through other interfaces show up at once. The only
// state of its own is the nextNode cursor.
class attribute_map final : public com_object<IXMLDOMNamedNodeMap> {
public:
    // The counted reference taken here keeps the element object alive for as long as the map
    // exists, even if the caller has released the element itself.
    explicit attribute_map(node_state* element) : m_element(element->as_node()) {}

    HRESULT getNamedItem(BSTR name, IXMLDOMNode** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return guarded([&] {
            node_state& e = element();
            // pugixml compares the whole qualified name, so "p:id" finds an attribute written as
            // "p:id" but not one written as "id" or with another prefix for the same namespace.
            pugi::xml_attribute a = e.m_item.node.attribute(text_of(name).c_str());
            if (!a)
                return S_FALSE;
            return hand_out(e.m_owner->node_for(item{e.m_item.node, a}), out);
        });
    }
    // Accepts attribute objects of this layer; a foreign object, a null pointer or another kind of
    // node gives E_INVALIDARG before the element is touched.
    HRESULT setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** out) override
    {
        if (out)
            *out = nullptr;
        node_state* attribute = state_of(newItem);
        if (!attribute || !attribute->m_item.is_attribute())
            return E_INVALIDARG;
        return guarded([&] {
            node_state& e = element();
            ref<IXMLDOMNode> replaced;
            HRESULT hr = e.m_owner->attach_attribute(e.m_item.node, *attribute, replaced);
            // The caller gets back the attribute just attached, with a new reference. An attribute
            // it displaced stays in `replaced` and is released at the end of the block, unlike in
            // setAttributeNode, which hands out the displaced one.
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
            // The object has to be obtained while the attribute is still on the element, because
            // the handle `a` must not be used after discard_attribute. It is created even when the
            // caller passed no out pointer.
            ref<IXMLDOMNode> object = e.m_owner->node_for(item{e.m_item.node, a});
            e.m_owner->discard_attribute(e.m_item.node, a);
            if (out)
                *out = object.detach();
            return S_OK;
        });
    }
    // Finds the attribute by counting from the first one, so the cost grows with the index. A
    // negative index or one past the end matches nothing and gives S_FALSE with a null result.
    HRESULT get_item(LONG index, IXMLDOMNode** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return guarded([&] {
            node_state& e = element();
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
        // The cursor is a position, not a handle, and moves on S_OK alone, so calls past the end
        // keep returning S_FALSE. Changes to the element shift what it points at: with attributes
        // a, b, c and the cursor at 1 after reading a, removing a makes the next call return c.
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
    // Goes through the node object on each call instead of caching the pugixml handle, since a
    // move to another document copies the node and gives the object a new handle and owner.
    node_state& element() { return *state_of(m_element.get()); }
    ref<IXMLDOMNode> m_element;  // follows the element when it moves
    LONG m_cursor = 0;
};

}  // namespace

node_state* state_of(IUnknown* unknown)
{
    // The COM interface and node_state are separate bases of the same object, so this is a cast
    // sideways that needs the run-time type. No reference is added: the result is good only while
    // the caller keeps the interface alive.
    if (!unknown)
        return nullptr;
    return dynamic_cast<node_state*>(unknown);
}

// ---------------------------------------------------------------------------------------------
// Operations of every node
// ---------------------------------------------------------------------------------------------
namespace ops {

HRESULT get_nodeName(node_state& n, BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return guarded([&] {
        const item& it = n.m_item;
        // An attribute item also carries the node of its element, so the attribute test must come
        // before any look at the node type, or the element's name would be returned. The other
        // operations test in the same order for the same reason.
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
    // The variant is treated as uninitialized output: whatever it held before is overwritten, not
    // freed.
    VariantInit(value);
    return guarded([&] {
        const item& it = n.m_item;
        std::string text;
        if (it.is_attribute()) {
            text = it.attr.value();
        } else {
            switch (it.node.type()) {
            case pugi::node_element:
            // Elements and documents have no value in the DOM; the caller sees VT_NULL together
            // with S_FALSE.
            case pugi::node_document: value->vt = VT_NULL; return S_FALSE;
            case pugi::node_declaration:
                // pugixml keeps the contents of an XML declaration as attributes, while the DOM
                // shows it as a processing instruction with text. The text is rebuilt here, for
                // instance version="1.0" encoding="utf-8", with one space between the pairs.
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
        // The type is set after the string exists, so a failed allocation leaves the variant as
        // VT_EMPTY and a later VariantClear has nothing to free.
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
        item it = n.m_item;
        // With the node kind already checked, a false result from set_value means that pugixml
        // could not allocate room for the text, hence E_OUTOFMEMORY here and in the cases below.
        if (it.is_attribute())
            return it.attr.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
        switch (it.node.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
        case pugi::node_comment:
        case pugi::node_pi: return it.node.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
        // Elements, documents and XML declarations end up here: their value cannot be assigned
        // through this method.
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
    // The DOM has no separate type for an XML declaration, so it is reported as a processing
    // instruction, in line with the name "xml" from get_nodeName and the text built by
    // get_nodeValue.
    case pugi::node_declaration: *type = NODE_PROCESSING_INSTRUCTION; break;
    case pugi::node_document: *type = NODE_DOCUMENT; break;
    default: *type = NODE_INVALID; break;
    }
    return S_OK;
}

// Serves the five navigation properties, with `which` choosing the direction; a value not listed
// in the switch is taken as the next sibling. The dom_ helpers are used instead of the raw pugixml
// links, so that the walk follows the DOM's view of the tree.
HRESULT related(node_state& n, int which, IXMLDOMNode** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Without this test the item's node, which is the owning element, would be navigated and the
    // element's parent or siblings returned as if they were the attribute's.
    if (n.m_item.is_attribute() && (which == rel_parent || which == rel_previous || which == rel_next))
        return S_FALSE;
    return guarded([&] {
        // First and last child both lead here and give the same text node.
        if (n.m_item.is_attribute())  // its value is its one child
            return hand_out(n.m_owner->node_for(item{n.m_owner->text_child_of(n.m_item), {}}), out);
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
    // The children are collected at the time of the call and handed to the list as items; node
    // objects are not created for them here.
    return guarded([&] {
        std::vector<item> items;
        // Matches `related` and hasChildNodes: an attribute shows exactly one text child, even
        // when its value is empty.
        if (n.m_item.is_attribute())
            items.push_back(item{n.m_owner->text_child_of(n.m_item), {}});
        else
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
    // For an attribute item this is the type of the owning element, so the type alone would let
    // attributes through; the is_attribute test in the condition stops them.
    const pugi::xml_node_type type = n.m_item.node.type();
    if (n.m_item.is_attribute() || (type != pugi::node_element && type != pugi::node_declaration))
        return S_FALSE;
    // The new map starts with a count of one, and that reference goes to the caller, so no AddRef
    // is needed.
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
    // Stays empty when the caller names no reference child, which may be said with VT_EMPTY,
    // VT_NULL or an object variant holding a null pointer. Any other variant type is refused.
    pugi::xml_node before;
    if (refChild.vt == VT_UNKNOWN || refChild.vt == VT_DISPATCH) {
        IUnknown* unknown = refChild.vt == VT_UNKNOWN ? refChild.punkVal : refChild.pdispVal;
        if (unknown) {
            node_state* r = state_of(unknown);
            // An attribute has to be refused here because its item holds the owning element, which
            // would otherwise be taken as the insertion point.
            if (!r || r->m_item.is_attribute())
                return E_INVALIDARG;
            before = r->m_item.node;
        }
    } else if (refChild.vt != VT_EMPTY && refChild.vt != VT_NULL) {
        return E_INVALIDARG;
    }
    if (n.m_item.is_attribute())
        return E_FAIL;
    // Holds the child across the move, during which its old place in a tree is given up. On
    // success this same reference becomes the caller's result; otherwise it is released on return.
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
    // parent() is the raw pugixml link, which also covers the internal orphanage node. That node
    // is not part of the DOM's tree, so it is refused as a child to replace.
    if (old_node.parent() != n.m_item.node || is_orphanage(old_node))
        return E_INVALIDARG;
    // Both references are taken before the tree changes, so neither object can be destroyed while
    // the nodes are being moved.
    ref<IXMLDOMNode> keep_old(old->as_node());
    ref<IXMLDOMNode> keep_new(child->as_node());
    return guarded([&] {
        // Replacing a node by itself leaves the tree alone and still succeeds, handing the node
        // back as the old child.
        if (child != old) {
            // The new child goes in before the old one is taken out, so a failure returns with the
            // old child still in its place. The old node serves as the position and is also passed
            // as the last argument, which insertBefore leaves empty.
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
    // The child must belong to the same document object and hang directly below this node; a
    // deeper descendant is refused.
    if (child->m_owner != n.m_owner || child->m_item.node.parent() != n.m_item.node || is_orphanage(child->m_item.node))
        return E_INVALIDARG;
    ref<IXMLDOMNode> keep(child->as_node());
    return guarded([&] {
        // The node is moved aside, not deleted, so the child object handed back still has a node
        // behind it and can be inserted again.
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
    // Agrees with `related`: an attribute counts as having its text child. The answer is given
    // twice, in the out parameter and as S_OK or S_FALSE.
    bool any = n.m_item.is_attribute() || dom_first_child(n.m_item.node);
    *has = any ? VARIANT_TRUE : VARIANT_FALSE;
    return any ? S_OK : S_FALSE;
}

HRESULT get_ownerDocument(node_state& n, IXMLDOMDocument** document)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    // A document is its own m_owner, and by DOM rules it has no owner document, hence S_FALSE with
    // a null result.
    if (n.m_owner == &n)
        return S_FALSE;
    return n.m_owner->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(document));
}

// Makes a copy without a parent, in the same document. Attributes become new attributes, documents
// go to clone_document, and other nodes are copied below an orphanage node, where nodes outside
// the tree are kept.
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
            return doc->clone_document(deep != VARIANT_FALSE, clone);
        // Collected from the original while its ancestors can still be reached. The copy has no
        // such ancestors, so prefixes declared above the original would lose their meaning;
        // settle_namespaces uses this list on the copy.
        std::vector<namespace_need> needs = outside_namespaces(it.node);
        // The node may already lie under a root other than the document's current one, and then
        // the orphanage is looked up from the node itself.
        pugi::xml_node orphans = orphanage_of(it.node.root() == doc->root() ? doc->root() : it.node);
        pugi::xml_node copy;
        // Only elements need a shallow form. For text, comments and the like, a full copy is the
        // same as a shallow one, since they have no children.
        if (deep || it.node.type() != pugi::node_element) {
            copy = orphans.append_copy(it.node);
        } else {
            copy = orphans.append_child(pugi::node_element);
            copy.set_name(it.node.name());
            // A shallow clone of an element drops the children but keeps the attributes, including
            // namespace declarations written on the element.
            for (pugi::xml_attribute a = it.node.first_attribute(); a; a = a.next_attribute())
                copy.append_copy(a);
        }
        if (!copy)
            return E_OUTOFMEMORY;
        if (deep)
            doc->copy_gaps(it.node, copy, *doc);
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
        const pugi::xml_node_type t = n.m_item.node.type();
        // Elements and documents gather text from their subtree, which depends on the document's
        // gaps and its whitespace setting; other items supply their own text directly.
        if (!n.m_item.is_attribute() && (t == pugi::node_element || t == pugi::node_document))
            append_dom_text(n.m_item.node, n.m_owner->gaps(), n.m_owner->preserves_space(), out);
        else
            append_text(n.m_item, out);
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
            // The children are removed through the document, not with pugixml's own calls, because
            // live node objects may still refer to them.
            n.m_owner->discard_children(it.node);
            // Empty text leaves the element with no children instead of an empty text node, so
            // hasChildNodes then answers S_FALSE.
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

// Serves both the list and the single-node query. If both out pointers are given, the single one
// wins and the list stays null. An empty match is S_FALSE for a single node but S_OK with an empty
// list for a list.
HRESULT select(node_state& n, BSTR query, IXMLDOMNodeList** list, IXMLDOMNode** single)
{
    if (list)
        *list = nullptr;
    if (single)
        *single = nullptr;
    if (!list && !single)
        return E_POINTER;
    if (!query)
        return E_INVALIDARG;
    return guarded([&] {
        pattern p;
        std::string error;
        if (!p.compile(text_of(query), error))
            return E_FAIL;
        std::vector<item> found;
        // The last argument tells the pattern that one result is enough; only the front item is
        // used in that case.
        p.select(n.m_item, n.m_owner->namespaces(), found, single != nullptr);
        if (single)
            return found.empty() ? S_FALSE : hand_out(n.m_owner->node_for(found.front()), single);
        *list = new node_list(n.m_owner, std::move(found));
        return S_OK;
    });
}

// Returns the namespace, prefix or base name, as `which` says. Nodes other than elements and
// attributes go through with an empty name.
HRESULT name_part(node_state& n, int which, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return guarded([&] {
        const item& it = n.m_item;
        std::string_view name;
        if (it.is_attribute())
            name = it.attr.name();
        else if (it.node.type() == pugi::node_element)
            name = it.node.name();
        if (it.is_attribute() && (name == "xmlns" || prefix_of(name) == "xmlns")) {
            // A declaration: prefix "xmlns", the declared prefix as base name, no namespace.
            switch (which) {
            case part_namespace: return hand_out_text(out, "");
            case part_prefix: return hand_out_text(out, "xmlns");
            // For xmlns:a="urn:x" the base name is "a"; for a plain xmlns="urn:x" it is empty, as
            // no prefix is declared.
            default: return hand_out_text(out, name == "xmlns" ? std::string_view() : local_of(name));
            }
        }
        if (it.is_attribute() && prefix_of(name).empty() && which != part_base)
            return S_FALSE;  // an attribute without a prefix is in no namespace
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
            // A missing attribute is told apart from an empty one: VT_NULL with S_FALSE here,
            // against an empty string with S_OK.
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
        // Name and value are both converted and checked before the element is touched, so a bad
        // name or an unsupported variant changes nothing.
        std::string key = text_of(name);
        if (!is_valid_qname(key))
            return E_FAIL;
        std::string text;
        HRESULT hr = text_of_variant(value, text);
        if (FAILED(hr))
            return hr;
        pugi::xml_node e = n.m_item.node;
        // A declaration may not move the element out of its own namespace.
        const std::string_view e_prefix = prefix_of(e.name());
        // For an element p:item in "urn:a", setting xmlns:p to "urn:b" is refused and to "urn:a"
        // is accepted. Setting plain xmlns on it passes, because that declaration does not govern
        // a prefixed element name.
        if ((key == "xmlns" && e_prefix.empty()) || (prefix_of(key) == "xmlns" && local_of(key) == e_prefix && !e_prefix.empty())) {
            if (text != namespace_of(n.m_item))
                return E_INVALIDARG;
        }
        // An existing attribute is reused, so its position and any node object for it stay the
        // same; a new one goes to the end.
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
        // Removal goes through the document, so that it can deal with a live object for this
        // attribute before the handle is gone.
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
        // QueryInterface takes the caller's own reference; the one in `node` is released on
        // return.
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
        // The displaced attribute goes to the caller when there was one and it was asked for;
        // otherwise `old` stays null and the call still succeeds.
        if (SUCCEEDED(hr) && old && replaced)
            replaced->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(old));
        return hr;
    });
}

// Counts UTF-16 units, the unit of BSTR, while pugixml stores the text as UTF-8. A letter such as
// U+00E9 takes two bytes there but counts as 1, and a character above U+FFFF counts as 2.
HRESULT get_length(node_state& n, LONG* length)
{
    if (!length)
        return E_POINTER;
    *length = static_cast<LONG>(to_utf16(n.m_item.node.value()).size());
    return S_OK;
}

}  // namespace ops

}  // namespace platform::detail::xml
