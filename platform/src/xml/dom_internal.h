// The COM objects of the XML layer: documents, nodes, lists, attribute maps, parse errors and the
// schema collection.
//
// Every node object holds a counted reference to its document object and a pugixml handle; the
// document keeps a table of its live node objects so that one node has one object, and so that a
// node moved to another document (copied, then removed here) takes its objects along.
#pragma once

#include "platform/xml.h"
#include "platform/xml_detail/core.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::detail::xml {

extern std::atomic<LONG> g_live_objects;

// The boundary of every COM method: nothing thrown inside crosses it.
template <typename F>
HRESULT guarded(F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// A reference-counted object answering for Most and the interfaces it derives from (one chain).
template <typename Most, typename... Bases>
class com_object : public Most {
public:
    com_object() { ++g_live_objects; }
    virtual ~com_object() { --g_live_objects; }
    com_object(const com_object&) = delete;
    com_object& operator=(const com_object&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == platform::iid_of<Most> ||
            ((riid == platform::iid_of<Bases>) || ...)) {
            *object = static_cast<Most*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (left == 0 && may_destroy())
            delete this;
        return left;
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

protected:
    // Called when the count reaches zero; false keeps the object (it was found again meanwhile).
    virtual bool may_destroy() { return true; }
    std::atomic<ULONG> m_refs{1};
};

// A counted interface pointer, for the layer's own use.
template <typename T>
class ref {
public:
    ref() = default;
    explicit ref(T* p, bool add = true) : m_p(p)
    {
        if (m_p && add)
            m_p->AddRef();
    }
    ref(const ref& o) : ref(o.m_p) {}
    ref(ref&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ref& operator=(ref o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~ref()
    {
        if (m_p)
            m_p->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T* detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p = nullptr;
};

class dom_document;
class schema_cache;
class node_list;

// What every node object (the document included) shares, whatever its interface.
class node_state {
public:
    dom_document* m_owner = nullptr;  // counted, except in the document itself
    item m_item;

    virtual IXMLDOMNode* as_node() = 0;
    // Adds a reference unless the object is already being destroyed (on another thread).
    virtual bool try_add_ref() = 0;

protected:
    ~node_state() = default;
};

// The node object behind an interface pointer of this layer; null for a foreign object.
node_state* state_of(IUnknown* unknown);

// HRESULT helpers for out parameters.
HRESULT hand_out_text(BSTR* out, std::string_view utf8);
std::string text_of(BSTR text);
HRESULT text_of_variant(const VARIANT& value, std::string& text);

class schema_cache final : public com_object<IXMLDOMSchemaCollection> {
public:
    HRESULT add(BSTR namespaceURI, VARIANT var) override;
    HRESULT get(BSTR namespaceURI, IXMLDOMNode** schemaNode) override;
    HRESULT remove(BSTR namespaceURI) override;
    HRESULT get_length(LONG* length) override;
    HRESULT get_namespaceURI(LONG index, BSTR* uri) override;
    HRESULT addCollection(IXMLDOMSchemaCollection* otherCollection) override;

    bool contains(std::string_view namespace_name) const;
    std::vector<schema_entry> entries() const;

private:
    mutable std::mutex m_lock;
    std::vector<schema_entry> m_entries;
};

HRESULT create_document(REFIID riid, void** object);

}  // namespace platform::detail::xml
