// The in-process class table behind CoCreateInstance and CoGetClassObject.
#include "platform/com.h"
#include "platform/comcat.h"
#include "platform/xml.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Keeps a process-wide list of COM classes and turns a CLSID into a class object or a new
// instance. Registering appends an entry under the table's lock and returns a cookie, which is
// later used to revoke that entry. A lookup searches the registered entries first and the built-in
// classes after them, then runs the getter it found without holding the lock. Classes given as a
// plain creator function are served through creator_factory, and CoCreateInstance takes the same
// class object path before it asks the factory for the instance.
struct class_entry {
    DWORD cookie;
    CLSID clsid;
    std::function<HRESULT(REFIID, void**)> get_class_object;
};

struct class_table {
    std::mutex lock;
    std::vector<class_entry> entries;
    // Starts at 1 because register_class returns 0 to report failure. Guarded by lock, like
    // entries.
    DWORD next_cookie = 1;
};

class_table& table()
{
    // Never destroyed: modules may revoke their classes from their own static destructors.
    static class_table* t = new class_table;
    return *t;
}

// The platform's own class factory over an instance_creator.
class creator_factory final : public IClassFactory {
public:
    explicit creator_factory(platform::instance_creator create) noexcept : m_create(create) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The new count is kept in a local because no member may be read after delete this.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // An aggregating caller has to ask for IUnknown first, so any other interface is refused
        // before the creator runs.
        if (outer && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        return m_create(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~creator_factory() = default;
    platform::instance_creator m_create;
    // The initial 1 belongs to the code that made the factory; factory_for gives it up once the
    // query is done.
    std::atomic<ULONG> m_refs{1};
};

// Fits the manager's creator, which takes no outer object, to the instance_creator signature.
HRESULT create_categories_manager(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return platform::create_component_categories_manager(riid, ppv);
}

// The platform's own classes, served when no module registered the CLSID.
struct builtin_class {
    CLSID clsid;
    platform::instance_creator create;
};
constexpr builtin_class k_builtin_classes[] = {
    {CLSID_StdComponentCategoriesMgr, &create_categories_manager},
    {CLSID_DOMDocument, &platform::create_dom_document},
    {CLSID_XMLSchemaCache, &platform::create_xml_schema_cache},
};

HRESULT factory_for(platform::instance_creator create, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = new (std::nothrow) creator_factory(create);
    if (!factory)
        return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    // The count is 1 after creation, 2 after a successful query and 1 again here, which is the
    // caller's reference. After a failed query it falls to 0 and the factory is deleted.
    factory->Release();
    return hr;
}

std::function<HRESULT(REFIID, void**)> find_class(REFCLSID clsid)
{
    {
        class_table& t = table();
        std::lock_guard guard(t.lock);
        // Newest first: if cookies 3 and 5 name the same CLSID, 5 is served, and 3 again once 5 is
        // revoked.
        for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it)
            if (it->clsid == clsid)
                return it->get_class_object;
    }
    for (const builtin_class& c : k_builtin_classes)
        if (c.clsid == clsid)
            return [create = c.create](REFIID riid, void** ppv) { return factory_for(create, riid, ppv); };
    return {};
}

}  // namespace

namespace platform {

DWORD register_class(REFCLSID clsid, std::function<HRESULT(REFIID riid, void** ppv)> get_class_object)
{
    if (!get_class_object)
        return 0;
    try {
        class_table& t = table();
        std::lock_guard guard(t.lock);
        // The cookie advances only after push_back succeeds, so a failed allocation uses up no
        // number.
        t.entries.push_back({t.next_cookie, clsid, std::move(get_class_object)});
        return t.next_cookie++;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

DWORD register_class(REFCLSID clsid, instance_creator create)
{
    if (!create)
        return 0;
    return register_class(clsid, [create](REFIID riid, void** ppv) { return factory_for(create, riid, ppv); });
}

HRESULT revoke_class(DWORD cookie) { return CoRevokeClassObject(cookie); }

}  // namespace platform

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD, DWORD, LPDWORD lpdwRegister)
{
    if (!pUnk || !lpdwRegister)
        return E_INVALIDARG;
    *lpdwRegister = 0;
    // The table's getter holds the reference; it goes when the getter is dropped at revocation.
    pUnk->AddRef();
    // Copies of the getter share this single reference. If registration fails, the last copy to go
    // releases it.
    std::shared_ptr<IUnknown> held(pUnk, [](IUnknown* p) { p->Release(); });
    const DWORD cookie = platform::register_class(
        rclsid, [held](REFIID riid, void** ppv) -> HRESULT { return held->QueryInterface(riid, ppv); });
    if (cookie == 0)
        return E_OUTOFMEMORY;
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister)
{
    std::function<HRESULT(REFIID, void**)> dropped;
    {
        class_table& t = table();
        std::lock_guard guard(t.lock);
        auto it = std::find_if(t.entries.begin(), t.entries.end(), [&](const class_entry& e) { return e.cookie == dwRegister; });
        if (it == t.entries.end())
            return CO_E_OBJNOTREG;
        // Letting go of the getter may run an object's final Release, and that code may call back
        // into this table, whose mutex is not recursive.
        dropped = std::move(it->get_class_object);
        t.entries.erase(it);
    }
    // `dropped` releases what it holds here, outside the lock.
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD, LPVOID, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    const auto get = find_class(rclsid);
    if (!get)
        return REGDB_E_CLASSNOTREG;
    return get(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    // Checked before the lookup, so this error is returned even for a CLSID that is not
    // registered.
    if (pUnkOuter && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    IClassFactory* factory = nullptr;
    RETURN_IF_FAILED(CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    const HRESULT hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory is needed only for the one call; a created instance lives on by its own
    // reference.
    factory->Release();
    return hr;
}
