// The DOM document's tree changes: placing, removing and moving nodes (within a document and
// between documents), attributes set and removed, and the namespace declarations they carry along.
#include "dom_objects.h"

#include <algorithm>

namespace platform::detail::xml {

// ---------------------------------------------------------------------------------------------
// Document: namespaces of moved nodes
// ---------------------------------------------------------------------------------------------
std::string declaration_name(std::string_view prefix) { return prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix); }

namespace {

// Looks only at the element's own attributes, not at what it inherits: the prefix "a" is sought as
// xmlns:a, the empty prefix as xmlns.
bool declares(pugi::xml_node element, std::string_view prefix) { return static_cast<bool>(element.attribute(declaration_name(prefix).c_str())); }

// Gathers each prefix used in the subtree once, depth first. Text and other non-element nodes add
// nothing, and the recursion goes as deep as the tree.
void collect_prefixes(pugi::xml_node n, std::vector<std::string>& prefixes)
{
    if (n.type() != pugi::node_element)
        return;
    auto add = [&](std::string_view p) {
        // These two prefixes are bound by the XML namespaces standard itself, so a moved node
        // never has to carry a declaration for them.
        if (p == "xml" || p == "xmlns")
            return;
        if (std::find(prefixes.begin(), prefixes.end(), p) == prefixes.end())
            prefixes.emplace_back(p);
    };
    add(prefix_of(n.name()));
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        std::string_view p = prefix_of(name);
        // An attribute without a prefix is in no namespace, so it must not ask for the default
        // one, whereas an unprefixed element name does. For <a:b c="1" d:e="2"/> the result is a
        // and d, without the empty prefix.
        if (!p.empty())
            add(p);
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        collect_prefixes(c, prefixes);
}

}  // namespace

// The namespaces a subtree takes from outside itself, as they are where it stands now.
std::vector<namespace_need> outside_namespaces(pugi::xml_node n)
{
    // Has to run before the node is moved, because the lookup starts at its present parent. A
    // prefix that resolves to nothing there yields no entry.
    std::vector<namespace_need> needs;
    if (n.type() != pugi::node_element)
        return needs;
    std::vector<std::string> prefixes;
    collect_prefixes(n, prefixes);
    for (const std::string& p : prefixes) {
        // The node carries this declaration along itself, so it does not depend on its
        // surroundings.
        if (declares(n, p))
            continue;
        std::string uri;
        if (lookup_namespace(n.parent(), p, uri))
            needs.push_back({p, uri});
    }
    return needs;
}

// ---------------------------------------------------------------------------------------------
// Document: tree changes
// ---------------------------------------------------------------------------------------------
// Writes the declarations a placed subtree needs where it now stands, and drops its own
// declarations that its new parent already makes.
void settle_namespaces(pugi::xml_node placed, const std::vector<namespace_need>& needs,
                       const std::unordered_map<const void*, node_state*>* live)
{
    if (placed.type() != pugi::node_element)
        return;
    // Everything is judged against the new parent, so the subtree must already stand in its final
    // place.
    pugi::xml_node parent = placed.parent();
    for (pugi::xml_attribute a = placed.first_attribute(); a;) {
        // Fetched first because removing the attribute would leave nothing to step on from.
        pugi::xml_attribute next = a.next_attribute();
        std::string_view name = a.name();
        if (name == "xmlns" || prefix_of(name) == "xmlns") {
            std::string_view p = name == "xmlns" ? std::string_view() : local_of(name);
            std::string uri;
            // A declaration that some object stands for is kept even when redundant, since
            // removing it would leave that object with a dead handle.
            bool has_live = live && live->count(a.internal_object());
            if (!has_live && lookup_namespace(parent, p, uri) && uri == a.value())
                placed.remove_attribute(a);
        }
        a = next;
    }
    // With a need of a bound to u, nothing is written if the new parent already resolves a to u.
    // If it resolves a to v, or not at all, xmlns:a="u" is added to the placed node.
    for (const namespace_need& need : needs) {
        if (declares(placed, need.prefix))
            continue;
        std::string now;
        bool declared = lookup_namespace(parent, need.prefix, now);
        if (!declared || now != need.uri)
            placed.append_attribute(declaration_name(need.prefix).c_str()).set_value(need.uri.c_str());
    }
}

namespace {

pugi::xml_node append_into(pugi::xml_node parent, pugi::xml_node child, bool copy)
{
    // When the hidden element is the parent's last child it stays last, so appended nodes go in
    // front of it.
    pugi::xml_node last = parent.last_child();
    if (last && is_orphanage(last))
        return copy ? parent.insert_copy_before(child, last) : parent.insert_move_before(child, last);
    return copy ? parent.append_copy(child) : parent.append_move(child);
}

}  // namespace

// All checks come before the first change, so a refused placement leaves both trees as they were.
// After that the order is fixed: collect namespaces, lift the gap, move or copy, settle the
// declarations.
HRESULT dom_document::place(pugi::xml_node parent, node_state& child, pugi::xml_node before, pugi::xml_node replacing)
{
    const item& c = child.m_item;
    if (c.is_attribute() || c.node.type() == pugi::node_document || !c.node)
        return E_INVALIDARG;
    const pugi::xml_node_type ptype = parent.type();
    if (ptype != pugi::node_element && ptype != pugi::node_document)
        return E_FAIL;
    if (ptype == pugi::node_document) {
        pugi::xml_node_type t = c.node.type();
        if (t == pugi::node_pcdata || t == pugi::node_cdata)
            return E_FAIL;
        if (t == pugi::node_element) {
            // In a document holding <a/>, placing <b/> fails unless <a/> is the node being
            // replaced. Placing <a/> itself again passes, as it is only being moved.
            for (pugi::xml_node k = dom_first_child(parent); k; k = dom_next_sibling(k))
                if (k.type() == pugi::node_element && k != c.node && k != replacing)
                    return E_FAIL;  // one document element
        }
    }
    if (before && dom_parent(before) != parent && !(ptype == pugi::node_document && before.parent() == parent))
        return E_INVALIDARG;
    // Compares trees, not owners: a node from a tree retired by a later load takes the copying
    // path even though this document still owns it.
    const bool same_tree = c.node.root() == parent.root();
    if (same_tree)
        for (pugi::xml_node p = parent; p; p = p.parent())
            if (p == c.node)
                return E_INVALIDARG;  // into itself
    if (before == c.node)
        return S_OK;

    // Both this and lift_gap depend on the node's old position, so they must precede the move.
    std::vector<namespace_need> needs = outside_namespaces(c.node);
    child.m_owner->lift_gap(c.node);
    pugi::xml_node placed;
    if (same_tree) {
        // A move within one tree keeps the node's handle, so objects and registry keys stay valid
        // without repointing.
        placed = before ? parent.insert_move_before(c.node, before) : append_into(parent, c.node, false);
        if (!placed)
            return E_FAIL;
    } else {
        dom_document* from_owner = child.m_owner;
        ref<IXMLDOMNode> keep_source(from_owner->as_node());
        // List entries without an object hold bare handles, which would dangle once the original
        // is removed below.
        from_owner->materialise_lists();
        // c refers into the child's own state, which repointing may change, so the old handle is
        // kept by value for the removal.
        pugi::xml_node original = c.node;
        placed = before ? parent.insert_copy_before(original, before) : append_into(parent, original, true);
        if (!placed)
            return E_OUTOFMEMORY;
        std::vector<dom_document*> released;
        repoint(from_owner, original, placed, released);
        original.parent().remove_child(original);
        // Released only after the original has left its tree, since a document's last reference
        // takes its trees with it.
        for (dom_document* d : released)
            d->Release();
    }
    std::lock_guard lock(m_registry);
    settle_namespaces(placed, needs, &m_live);
    return S_OK;
}

// The node stays in the same tree, so its handle survives. Taking <a:x/> from under a parent with
// xmlns:a="u" leaves <a:x xmlns:a="u"/> in the hidden element.
void dom_document::remove_to_orphanage(pugi::xml_node node)
{
    std::vector<namespace_need> needs = outside_namespaces(node);
    lift_gap(node);
    pugi::xml_node orphans = orphanage_of(node);
    pugi::xml_node moved = orphans.append_move(node);
    std::lock_guard lock(m_registry);
    settle_namespaces(moved, needs, &m_live);
}

void dom_document::discard_children(pugi::xml_node node)
{
    const bool keep = observed();
    if (!keep) {
        // The children are freed: forget what is known of them (and of the end of node's content,
        // which put_text writes anew), keeping what stood before node itself.
        const bool gap_before = m_gaps.before.contains(node.internal_object());
        forget_gaps(node);
        if (gap_before)
            m_gaps.before.insert(node.internal_object());
    }
    // Each pass takes the first child away, so the loop restarts from the front instead of
    // stepping through siblings.
    while (pugi::xml_node c = node.first_child()) {
        if (keep)
            remove_to_orphanage(c);
        else
            node.remove_child(c);
    }
    m_gaps.at_end.erase(node.internal_object());
}

item dom_document::new_attribute(std::string_view name, std::string_view namespace_uri)
{
    // An attribute cannot exist without an element in pugixml, so each detached one gets its own
    // holder. For a:id in namespace u the holder also carries xmlns:a="u", which attach_attribute
    // later reads back.
    pugi::xml_node holder = orphanage_of(root()).append_child(pugi::node_element);
    holder.set_name("#attribute");
    std::string_view p = prefix_of(name);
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
        // Read while the attribute is still on its owner, because the detached copy can no longer
        // see the owner's declarations.
        std::string ns = namespace_of(item{owner, a});
        item copy = new_attribute(a.name(), ns);
        copy.attr.set_value(a.value());
        std::lock_guard lock(m_registry);
        // The old key must go before the attribute is freed: its address may be reused, and a new
        // attribute would then find this object.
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
    // Copied by value, because m_item is overwritten below while the old holder is still needed
    // for its removal.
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
        // The object is made before the attribute is discarded, so that discard_attribute finds it
        // and gives it a detached copy to hand back to the caller.
        replaced = node_for(item{element, existing});
        discard_attribute(element, existing);
    }
    // pugixml cannot move an attribute between elements, so a new one is written and the object is
    // switched over to it.
    pugi::xml_attribute placed = element.append_attribute(name.c_str());
    placed.set_value(old.attr.value());
    if (has_namespace) {
        std::string now;
        if (!lookup_namespace(element, p, now) || now != ns)
            element.append_attribute(declaration_name(p).c_str()).set_value(ns.c_str());
    }
    {
        std::lock_guard lock(m_registry);
        m_live.erase(old.attr.internal_object());
        attribute.m_item = item{element, placed};
        m_live[placed.internal_object()] = &attribute;
    }
    // Frees the holder with the old attribute and its declaration, which is possible only now that
    // neither the object nor the registry refers to them.
    old.node.parent().remove_child(old.node);
    return S_OK;
}

}  // namespace platform::detail::xml
