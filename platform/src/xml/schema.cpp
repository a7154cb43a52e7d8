// XMLSchemaCache: schemas by namespace name, loaded from local files. Their content is kept for a
// content validator (none is installed); documents are only checked for the namespaces they name.
#include "dom_internal.h"

namespace platform::detail::xml {

// The file is parsed before the lock is taken, so a slow load holds up no other caller and a
// failed one returns with the entries as they were.
HRESULT schema_cache::add(BSTR namespaceURI, VARIANT var)
{
    if (var.vt != VT_BSTR)
        return E_INVALIDARG;  // schemas come from files only
    return guarded([&] {
        std::string name = text_of(namespaceURI);
        std::string path = text_of(var.bstrVal);
        auto schema = std::make_shared<pugi::xml_document>();
        parse_failure failure;
        if (!load_document_file(*schema, path, nullptr, failure))
            return failure.code;
        schema_entry entry{name, path, std::move(schema)};
        std::lock_guard lock(m_lock);
        // An entry for the same namespace is replaced in place, which keeps one entry per name and
        // leaves the other indexes unchanged.
        for (schema_entry& e : m_entries) {
            if (e.namespace_name == name) {
                e = std::move(entry);
                return S_OK;
            }
        }
        m_entries.push_back(std::move(entry));
        return S_OK;
    });
}

HRESULT schema_cache::get(BSTR, IXMLDOMNode** schemaNode)
{
    if (!schemaNode)
        return E_POINTER;
    *schemaNode = nullptr;
    return E_NOTIMPL;
}

// Answers S_FALSE when the namespace is not held. A removal moves the later entries down by one
// index.
HRESULT schema_cache::remove(BSTR namespaceURI)
{
    return guarded([&] {
        std::string name = text_of(namespaceURI);
        std::lock_guard lock(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->namespace_name == name) {
                m_entries.erase(it);
                return S_OK;
            }
        }
        return S_FALSE;
    });
}

HRESULT schema_cache::get_length(LONG* length)
{
    if (!length)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *length = static_cast<LONG>(m_entries.size());
    return S_OK;
}

HRESULT schema_cache::get_namespaceURI(LONG index, BSTR* uri)
{
    if (!uri)
        return E_POINTER;
    *uri = nullptr;
    return guarded([&] {
        std::lock_guard lock(m_lock);
        // The sign is tested before the cast, because a negative index would turn into a huge
        // size_t.
        if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
            return E_INVALIDARG;
        return hand_out_text(uri, m_entries[static_cast<size_t>(index)].namespace_name);
    });
}

HRESULT schema_cache::addCollection(IXMLDOMSchemaCollection* otherCollection)
{
    // The other collection must be a schema_cache, since entries() is called on it. A null pointer
    // also ends up as E_INVALIDARG.
    auto* other = dynamic_cast<schema_cache*>(otherCollection);
    if (!other)
        return E_INVALIDARG;
    if (other == this)
        return S_OK;
    return guarded([&] {
        // The other cache's entries are copied under its own lock, which is released before this
        // one is taken. Holding both at once could deadlock two caches that add each other at the
        // same time.
        std::vector<schema_entry> incoming = other->entries();
        std::lock_guard lock(m_lock);
        // On a name held by both caches the incoming entry wins, as in add().
        for (schema_entry& in : incoming) {
            bool replaced = false;
            for (schema_entry& e : m_entries) {
                if (e.namespace_name == in.namespace_name) {
                    e = in;
                    replaced = true;
                }
            }
            if (!replaced)
                m_entries.push_back(in);
        }
        return S_OK;
    });
}

bool schema_cache::contains(std::string_view namespace_name) const
{
    std::lock_guard lock(m_lock);
    for (const schema_entry& e : m_entries)
        if (e.namespace_name == namespace_name)
            return true;
    return false;
}

// Returns a copy, so the caller can walk it without the lock while this cache goes on changing.
std::vector<schema_entry> schema_cache::entries() const
{
    std::lock_guard lock(m_lock);
    return m_entries;
}

}  // namespace platform::detail::xml
