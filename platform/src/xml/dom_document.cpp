// The DOM classes over pugixml: the document object (its table of node objects, loading,
// properties and creation) and the entry points of the layer.
#include "dom_objects.h"

#include "platform/holder.h"

namespace platform::detail::xml {

std::atomic<LONG> g_live_objects{0};

// ---------------------------------------------------------------------------------------------
// Text at the boundary
// ---------------------------------------------------------------------------------------------
HRESULT hand_out_text(BSTR* out, std::string_view utf8)
{
    // The BSTR is allocated here and belongs to the caller. An empty string still yields a
    // non-null BSTR of length 0, so a null result from the allocation can only mean failure. out
    // is written without a test, so callers check it first.
    std::u16string wide = to_utf16(utf8);
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

std::string text_of(BSTR text) { return to_utf8(platform::bstr_view(text)); }

// A value as node text: the VARIANT conversion in locale 1033, so that numbers always carry a
// point whatever the user's locale.
HRESULT text_of_variant(const VARIANT& v, std::string& text)
{
    // Empty and null variants become empty text, and strings are taken as they are. Everything
    // else goes through the conversion below: the double 1.5 becomes "1.5" even for a user whose
    // locale writes "1,5". When the conversion fails, text keeps its previous value.
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: text.clear(); return S_OK;
    case VT_BSTR: text = text_of(v.bstrVal); return S_OK;
    default: break;
    }
    platform::unique_variant converted;
    HRESULT hr = VariantChangeTypeEx(converted.get(), &v, 1033, 0, VT_BSTR);
    if (FAILED(hr))
        return hr;
    text = text_of(converted.bstrVal);
    return S_OK;
}

namespace {

// Holds its own copy of the failure record, so a caller can keep this object while the document
// loads something else, and its answers do not change.
class parse_error_object final : public com_object<IXMLDOMParseError> {
public:
    explicit parse_error_object(parse_failure f) : m_f(std::move(f)) {}
    // 0 and S_FALSE after a successful load.
    HRESULT get_errorCode(LONG* code) override
    {
        // put reports a null pointer first; S_FALSE replaces its result only when the code was
        // stored and is S_OK.
        const HRESULT hr = put(code, m_f.code);
        return SUCCEEDED(hr) && m_f.code == S_OK ? S_FALSE : hr;
    }
    HRESULT get_url(BSTR* url) override { return url ? hand_out_text(url, m_f.url) : E_INVALIDARG; }
    HRESULT get_reason(BSTR* reason) override { return reason ? hand_out_text(reason, m_f.reason) : E_INVALIDARG; }
    HRESULT get_srcText(BSTR* text) override { return text ? hand_out_text(text, m_f.src_text) : E_INVALIDARG; }
    HRESULT get_line(LONG* line) override { return put(line, m_f.line); }
    HRESULT get_linepos(LONG* position) override { return put(position, m_f.linepos); }
    HRESULT get_filepos(LONG* position) override { return put(position, m_f.filepos); }

private:
    static HRESULT put(LONG* out, LONG value)
    {
        if (!out)
            return E_INVALIDARG;
        *out = value;
        return S_OK;
    }
    parse_failure m_f;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Document: object table
// ---------------------------------------------------------------------------------------------
ref<IXMLDOMNode> dom_document::node_for(const item& it)
{
    // Three cases yield an empty reference rather than an object: a null node, a document node
    // that is not the current root, and the orphanage, which is internal storage and must not be
    // seen by callers. The current root is answered by the document itself and never enters
    // m_live.
    if (!it.node)
        return {};
    if (!it.is_attribute() && it.node.type() == pugi::node_document)
        return it.node == root() ? ref<IXMLDOMNode>(as_node()) : ref<IXMLDOMNode>();
    if (!it.is_attribute() && is_orphanage(it.node))
        return {};
    const void* key = key_of(it);
    // The lock is held from the lookup to the insertion. Otherwise two threads asking for the same
    // node could each create an object, and callers would lose the identity of one object per
    // node.
    std::lock_guard lock(m_registry);
    auto found = m_live.find(key);
    if (found != m_live.end()) {
        node_state* existing = found->second;
        // try_add_ref fails once the count has reached zero, so a dying object is never revived.
        // On success it has already taken the caller's reference, which is why the ref adopts it
        // instead of adding another.
        if (existing->try_add_ref())
            return ref<IXMLDOMNode>(existing->as_node(), false);
        m_live.erase(found);  // it is being destroyed on another thread
    }
    // made and face are the same object seen through two bases: the table and the owner link use
    // node_state, while callers receive the interface pointer.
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
    // Each node object keeps its document alive, and with it the tree that m_item points into.
    // repoint moves this reference when an object changes owner.
    AddRef();
    m_live.emplace(key, made);
    return ref<IXMLDOMNode>(face, false);
}

void dom_document::forget(const void* key, node_state* object)
{
    // The pointer is compared as well as the key. While an object is being destroyed, node_for may
    // already have put a new object under the same key, and that entry must stay.
    std::lock_guard lock(m_registry);
    auto found = m_live.find(key);
    if (found != m_live.end() && found->second == object)
        m_live.erase(found);
}

void dom_document::add_list(node_list* list)
{
    // A registered list holds a reference to the document; remove_list gives it back.
    AddRef();
    std::lock_guard lock(m_registry);
    m_lists.insert(list);
}

void dom_document::remove_list(node_list* list)
{
    {
        // The inner scope ends the lock before Release. That call may drop the last reference and
        // destroy the document together with the mutex, which must not be locked at that moment.
        std::lock_guard lock(m_registry);
        m_lists.erase(list);
    }
    Release();
}

bool dom_document::observed()
{
    // True while any node object or list is registered. start_new_tree relies on this to decide
    // whether the current tree may be reused.
    std::lock_guard lock(m_registry);
    return !m_live.empty() || !m_lists.empty();
}

void dom_document::materialise_lists()
{
    // The pointers are copied under the lock and the lists are called after it is released, so
    // materialise can use the methods here that take the same lock.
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
    auto move_object = [&](const item& old_item, const item& new_item) {
        node_state* object = nullptr;
        {
            // Each lock covers one table and is released before the other is taken. This keeps two
            // registries from being held together and also allows from_owner to be this document.
            std::lock_guard lock(from_owner->m_registry);
            auto found = from_owner->m_live.find(key_of(old_item));
            // Most of the work ends here for nodes nobody holds: without a live object there is
            // nothing to move.
            if (found == from_owner->m_live.end())
                return;
            object = found->second;
            from_owner->m_live.erase(found);
        }
        object->m_item = new_item;
        // The object's reference moves from the old document to this one. The old one is only
        // noted in released, once for each object moved, so that from_owner stays alive while the
        // walk still uses its tables; the caller has to release the entries afterwards.
        if (from_owner != this) {
            AddRef();
            object->m_owner = this;
            released.push_back(from_owner);
        }
        std::lock_guard lock(m_registry);
        m_live[key_of(new_item)] = object;
    };
    move_object(item{from, {}}, item{to, {}});
    // Gap marks are keyed by node address, so they have to follow the node to its new address,
    // whether or not an object stands for it.
    if (from_owner->m_gaps.before.erase(from.internal_object()))
        m_gaps.before.insert(to.internal_object());
    if (from_owner->m_gaps.at_end.erase(from.internal_object()))
        m_gaps.at_end.insert(to.internal_object());
    // Attributes and children are paired purely by position, so to must have the same shape as
    // from. For an element with two attributes and one text child, move_object runs four times:
    // the element, both attributes, then the text.
    for (pugi::xml_attribute a = from.first_attribute(), b = to.first_attribute(); a && b; a = a.next_attribute(), b = b.next_attribute())
        move_object(item{from, a}, item{to, b});
    for (pugi::xml_node a = from.first_child(), b = to.first_child(); a && b; a = a.next_sibling(), b = b.next_sibling())
        repoint(from_owner, a, b, released);
}

// ---------------------------------------------------------------------------------------------
// Document: loading and properties
// ---------------------------------------------------------------------------------------------
void dom_document::start_new_tree()
{
    if (observed()) {
        // The old tree lives on, and with it what is known about its nodes.
        m_retired.push_back(std::move(m_tree));
        // The retired tree keeps its nodes allocated, so existing objects still point at valid
        // memory and the new tree cannot reuse their addresses. That is why m_gaps and
        // m_attribute_texts can keep entries for both trees.
        m_tree = std::make_unique<pugi::xml_document>();
    } else {
        // Nobody holds a node, so m_tree is kept for the next load. Its memory can be handed out
        // again, and entries keyed by old addresses would then describe unrelated new nodes.
        m_gaps = dropped_space{};
        m_attribute_texts.clear();
    }
    // The document's own item must name the root of the tree now in use, since the tree may just
    // have been replaced.
    m_item = item{*m_tree, {}};
}

HRESULT dom_document::finish_load(bool ok, dropped_space& gaps, VARIANT_BOOL* isSuccessful)
{
    // Content validation needs a successful parse, a schema collection, m_validate and an
    // installed validator. If no validator is installed, the parse result stands. A rejected
    // document is emptied, so a failed validation leaves no content behind.
    if (ok && m_schemas && m_validate) {
        if (content_validator validate = installed_content_validator()) {
            if (!validate(*m_tree, m_schemas->entries(), m_error)) {
                m_tree->reset();
                ok = false;
            }
        }
    }
    // Merged rather than assigned, because m_gaps may still describe nodes of retired trees. After
    // a failure the new marks are dropped, as the nodes they name are not kept.
    if (ok) {
        m_gaps.before.merge(gaps.before);
        m_gaps.at_end.merge(gaps.at_end);
    }
    if (isSuccessful)
        *isSuccessful = ok ? VARIANT_TRUE : VARIANT_FALSE;
    // A document that fails to parse or validate gives S_FALSE, not an error code; the details are
    // in m_error, which get_parseError hands out.
    return ok ? S_OK : S_FALSE;
}

HRESULT dom_document::loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful)
{
    // Set before any work, so the flag already reads false if the body ends early.
    if (isSuccessful)
        *isSuccessful = VARIANT_FALSE;
    return guarded([&] {
        start_new_tree();
        // The lambda holds its own reference to the collection. m_schemas may be null here, but
        // the lookup is passed on only when check is true, which requires a collection.
        schema_lookup lookup = [cache = m_schemas](std::string_view ns) { return cache->contains(ns); };
        const bool check = m_schemas && m_validate;
        dropped_space gaps;
        bool ok = parse_document(*m_tree, platform::bstr_view(bstrXML), check ? &lookup : nullptr, m_error, m_preserve, &gaps);
        return finish_load(ok, gaps, isSuccessful);
    });
}

HRESULT dom_document::load(VARIANT source, VARIANT_BOOL* isSuccessful)
{
    if (isSuccessful)
        *isSuccessful = VARIANT_FALSE;
    // Only a plain string is taken, and it is used as a file path. Any other variant type is
    // refused before the current tree is touched.
    if (source.vt != VT_BSTR)
        return E_INVALIDARG;
    return guarded([&] {
        // The path is converted before start_new_tree, so a failure in the conversion leaves the
        // loaded document in place.
        std::string path = text_of(source.bstrVal);
        start_new_tree();
        schema_lookup lookup = [cache = m_schemas](std::string_view ns) { return cache->contains(ns); };
        const bool check = m_schemas && m_validate;
        dropped_space gaps;
        bool ok = load_document_file(*m_tree, path, check ? &lookup : nullptr, m_error, m_preserve, &gaps);
        return finish_load(ok, gaps, isSuccessful);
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
    // No collection is reported as VT_NULL with S_FALSE, which still counts as success under
    // SUCCEEDED.
    if (!m_schemas) {
        collection->vt = VT_NULL;
        return S_FALSE;
    }
    collection->vt = VT_DISPATCH;
    // detach passes the reference to the variant, and the caller gives it back with VariantClear.
    collection->pdispVal = ref<IXMLDOMSchemaCollection>(m_schemas.get()).detach();
    return S_OK;
}

HRESULT dom_document::putref_schemas(VARIANT collection)
{
    if (collection.vt == VT_EMPTY || collection.vt == VT_NULL) {
        // Clearing the collection affects later loads only; the current tree is not checked again.
        m_schemas = ref<schema_cache>();
        return S_OK;
    }
    if (collection.vt != VT_UNKNOWN && collection.vt != VT_DISPATCH)
        return E_INVALIDARG;
    IUnknown* unknown = collection.vt == VT_UNKNOWN ? collection.punkVal : collection.pdispVal;
    auto* cache = dynamic_cast<schema_cache*>(unknown);
    // An object variant holding a null pointer also clears the collection. This test has to come
    // before the one on cache, because casting a null pointer gives null too and would be reported
    // as an invalid argument.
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
        // Property names are compared exactly, including case.
        if (property == "SelectionNamespaces") {
            if (value.vt != VT_BSTR)
                return E_FAIL;
            std::string text = text_of(value.bstrVal);
            // Parsing goes into a local, so malformed text leaves the earlier namespaces in force.
            // The parsed form and its source text are replaced together, because getProperty
            // returns the text as it was set.
            selection_namespaces parsed;
            if (!parse_selection_namespaces(text, parsed))
                return E_FAIL;
            m_ns = std::move(parsed);
            m_ns_text = std::move(text);
            return S_OK;
        }
        if (property == "SelectionLanguage") {
            if (value.vt != VT_BSTR)
                return E_FAIL;
            const std::string language = text_of(value.bstrVal);
            // "XSLPattern" is accepted without storing anything, as it is the fixed answer of
            // getProperty. "XPath" is recognised but gives E_NOTIMPL, and other names give E_FAIL.
            return language == "XSLPattern" ? S_OK : language == "XPath" ? E_NOTIMPL : E_FAIL;
        }
        return E_FAIL;
    });
}

HRESULT dom_document::getProperty(BSTR name, VARIANT* value)
{
    if (!value)
        return E_INVALIDARG;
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
        // The type is set only after the string exists. If the allocation fails the variant
        // remains VT_EMPTY, so clearing it frees nothing.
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
        // Other top-level nodes, such as comments before the root element, are passed over. With
        // no element at all the result is S_FALSE and a null pointer.
        for (pugi::xml_node c = dom_first_child(root()); c; c = dom_next_sibling(c)) {
            if (c.type() == pugi::node_element) {
                // The local reference is dropped on return, leaving the caller with the one that
                // QueryInterface added.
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
    // -1 matches no node kind. An unknown type name such as "comment" keeps it and ends in
    // E_NOTIMPL below, whereas a variant of an unsupported type is refused at once with
    // E_INVALIDARG.
    LONG kind = -1;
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
        // New nodes need a place in a pugixml tree before they have a parent, so they are appended
        // to the orphanage.
        pugi::xml_node orphans = orphanage_of(root());
        switch (kind) {
        case NODE_ELEMENT: {
            // The name is checked before anything is appended, so a rejected call leaves no stray
            // node in the orphanage.
            if (!is_valid_qname(qname))
                return E_FAIL;
            pugi::xml_node e = orphans.append_child(pugi::node_element);
            e.set_name(qname.c_str());
            // A non-empty URI is recorded as a namespace declaration on the element itself, named
            // after the prefix of qname. With an empty URI no declaration is written, even if the
            // name has a prefix.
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
        // The name and the URI are ignored for text; the node starts with no value.
        case NODE_TEXT: {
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
    // createNode returns a reference that is adopted here and released on exit, after
    // QueryInterface has added the caller's own. On failure made is still null, so the ref is
    // empty.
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
        // createNode has no parameter for the content, so the text node is built directly here and
        // gets its value before an object is made for it.
        pugi::xml_node t = orphanage_of(root()).append_child(pugi::node_pcdata);
        t.set_value(text_of(data).c_str());
        ref<IXMLDOMNode> node = node_for(item{t, {}});
        return node->QueryInterface(IID_IXMLDOMText, reinterpret_cast<void**>(text));
    });
}

// ---------------------------------------------------------------------------------------------
// Document: copies
// ---------------------------------------------------------------------------------------------
namespace {

void collect_gaps(const dropped_space& gaps, pugi::xml_node from, pugi::xml_node to, dropped_space& found, bool inside)
{
    // inside is false only for the top node of the copy. A gap before it belongs to its
    // surroundings in the source and is not carried over, while a gap at its end lies within it
    // and is.
    if (inside && gaps.before.contains(from.internal_object()))
        found.before.append_unsorted(to.internal_object());
    if (gaps.at_end.contains(from.internal_object()))
        found.at_end.append_unsorted(to.internal_object());
    // Source and copy are walked in step, so every address in from finds its counterpart in to by
    // position.
    for (pugi::xml_node a = from.first_child(), b = to.first_child(); a && b; a = a.next_sibling(), b = b.next_sibling())
        collect_gaps(gaps, a, b, found, true);
}

void collect_keys(pugi::xml_node n, std::vector<const void*>& keys)
{
    // Keys come out in document order, not address order, so they have to be sorted before a bulk
    // erase.
    keys.push_back(n.internal_object());
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        collect_keys(c, keys);
}

}  // namespace

void dom_document::copy_gaps(pugi::xml_node from, pugi::xml_node to, dom_document& into) const
{
    // Marks are gathered unsorted and sorted once, as the copy's addresses need not follow
    // document order. The merge then adds them to what into already knows about its other nodes.
    dropped_space found;
    collect_gaps(m_gaps, from, to, found, false);
    found.before.sort();
    found.at_end.sort();
    into.m_gaps.before.merge(found.before);
    into.m_gaps.at_end.merge(found.at_end);
}

void dom_document::lift_gap(pugi::xml_node node)
{
    // Must run while the node is still linked, since its parent and next sibling decide where the
    // mark goes. In an element a with children b and c, a gap before b moves to c; if b is the
    // last child, it becomes the gap at the end of a. At document level with no following node it
    // is dropped.
    if (!m_gaps.before.erase(node.internal_object()))
        return;
    pugi::xml_node parent = node.parent();
    if (pugi::xml_node next = node.next_sibling(); next && !is_orphanage(next))
        m_gaps.before.insert(next.internal_object());
    else if (parent.type() == pugi::node_element)
        m_gaps.at_end.insert(parent.internal_object());
}

void dom_document::forget_gaps(pugi::xml_node subtree)
{
    // Must run while the subtree still exists, because its nodes are walked to find the keys.
    // Marks left behind could later be taken for those of a new node placed at the same address.
    std::vector<const void*> keys;
    collect_keys(subtree, keys);
    std::sort(keys.begin(), keys.end());
    m_gaps.before.erase_all(keys);
    m_gaps.at_end.erase_all(keys);
}

pugi::xml_node dom_document::text_child_of(const item& attribute)
{
    // The first request inserts a null node, which is then filled from the orphanage. Later
    // requests reuse the same pugixml node, so node_for finds the same key and can return the
    // object already handed out.
    pugi::xml_node& text = m_attribute_texts[attribute.attr.internal_object()];
    if (!text)
        text = orphanage_of(root()).append_child(pugi::node_pcdata);
    // Refreshed on each call, so the text follows changes made to the attribute since the last
    // one.
    text.set_value(attribute.attr.value());
    return text;
}

HRESULT dom_document::clone_document(bool deep, IXMLDOMNode** clone)
{
    // The local ref owns the new document until detach, so an early return or an exception
    // destroys the partial copy and leaves *clone unwritten.
    ref<dom_document> copy(new dom_document, false);
    copy->m_async = m_async;
    copy->m_validate = m_validate;
    copy->m_resolve = m_resolve;
    copy->m_preserve = m_preserve;
    copy->m_ns = m_ns;
    copy->m_ns_text = m_ns_text;
    // The schema collection is shared with the clone, not duplicated. The parse error is not
    // carried over.
    copy->m_schemas = m_schemas;
    if (deep) {
        for (pugi::xml_node c = dom_first_child(root()); c; c = dom_next_sibling(c)) {
            pugi::xml_node placed = copy->root().append_copy(c);
            if (!placed)
                return E_OUTOFMEMORY;
            copy_gaps(c, placed, *copy.get());
        }
    }
    *clone = copy->as_node();
    // Gives the reference held by copy to the caller, so nothing is added to the count.
    copy.detach();
    return S_OK;
}

HRESULT create_document(REFIID riid, void** object)
{
    return guarded([&] {
        // The creation reference is dropped on return. If riid is supported the caller's reference
        // keeps the document alive; if not, it is destroyed here.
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
    // even when an outer object is passed.
    if (clsid != CLSID_DOMDocument && clsid != CLSID_XMLSchemaCache)
        return CLASS_E_CLASSNOTAVAILABLE;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (clsid == CLSID_DOMDocument)
        return detail::xml::create_document(riid, object);
    return detail::xml::guarded([&] {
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

// A snapshot: other threads may create or destroy objects as soon as it has been read.
LONG xml_live_object_count() { return detail::xml::g_live_objects.load(); }

}  // namespace platform
