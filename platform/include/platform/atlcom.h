// Stand-in for the ATL object classes (atlcom.h subset): interface tables, the creators
// (CComObject, CComAggObject, CComPolyObject), the class factory, CComCoClass, IDispatchImpl,
// object-map and category-map rows.
//
// A class derives from an object root and its interfaces, and names its interface table; it
// leaves IUnknown to its creator, so `new CFoo` does not compile:
//
//     class CFoo : public CComObjectRootEx<CComMultiThreadModel>,
//                  public CComCoClass<CFoo, &CLSID_Foo>,
//                  public IFoo, public IBar {
//     public:
//         using interfaces = platform::interface_table<CFoo,
//             platform::entry<IFoo>,                      // the first entry is the identity
//             platform::entry<IBar>,
//             platform::entry_as<IDispatch, IFoo>,        // IDispatch through IFoo
//             platform::entry_forward<ITranslation, &CFoo::m_parent>>;  // another object's interface
//         HRESULT FinalConstruct();                       // under a temporary reference
//         void FinalRelease();
//     };
//     CComObject<CFoo>::CreateInstance(&p);   or   CFoo::CreateInstance(outer, riid, &pv);
//
// The ATL spellings BEGIN_COM_MAP(CFoo) COM_INTERFACE_ENTRY(IFoo) ... END_COM_MAP() expand to
// exactly that table. Members an entry names must be declared before the table.
//
// Differences from the platform:
// - IDispatchImpl has no type library: GetTypeInfoCount answers 0, the rest E_NOTIMPL.
// - When the requested interface cannot be given after a successful FinalConstruct, the creator
//   releases the object through FinalRelease (ATL deletes it without FinalRelease, which loses what
//   FinalConstruct acquired).
#pragma once

#include "platform/atlbase.h"
#include "platform/com.h"

#include <new>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Interface tables
// ---------------------------------------------------------------------------------------------
namespace platform {

// I is a base of the class (the only path to it).
template <class I>
struct entry {
    template <class Owner>
    static IUnknown* pointer(Owner* self) noexcept
    {
        return static_cast<I*>(self);
    }
    template <class Owner>
    static HRESULT query(Owner* self, REFIID riid, void** ppv) noexcept
    {
        if (riid != iid_of<I>)
            return E_NOINTERFACE;
        I* p = static_cast<I*>(self);
        p->AddRef();
        *ppv = p;
        return S_OK;
    }
};

// I reached through the base Via (where the class has several paths to I, e.g. IDispatch).
template <class I, class Via>
struct entry_as {
    template <class Owner>
    static IUnknown* pointer(Owner* self) noexcept
    {
        return static_cast<I*>(static_cast<Via*>(self));
    }
    template <class Owner>
    static HRESULT query(Owner* self, REFIID riid, void** ppv) noexcept
    {
        if (riid != iid_of<I>)
            return E_NOINTERFACE;
        I* p = static_cast<I*>(static_cast<Via*>(self));
        p->AddRef();
        *ppv = p;
        return S_OK;
    }
};

// I answered by another object: the one the member (a raw or smart interface pointer) holds, asked
// for I. An empty member answers E_NOINTERFACE. Also the entry for an aggregated inner object
// (the member holds the inner's IUnknown).
template <class I, auto Member>
struct entry_forward {
    template <class Owner>
    static HRESULT query(Owner* self, REFIID riid, void** ppv) noexcept
    {
        if (riid != iid_of<I>)
            return E_NOINTERFACE;
        IUnknown* other = static_cast<IUnknown*>(self->*Member);
        if (!other)
            return E_NOINTERFACE;
        return other->QueryInterface(riid, ppv);
    }
};

// I answered by a member function HRESULT (REFIID, void**) of the class; its failure ends the
// search with that failure.
template <class I, auto Function>
struct entry_func {
    template <class Owner>
    static HRESULT query(Owner* self, REFIID riid, void** ppv) noexcept
    {
        if (riid != iid_of<I>)
            return E_NOINTERFACE;
        const HRESULT hr = (self->*Function)(riid, ppv);
        return FAILED(hr) ? hr : S_OK;
    }
};

// Marks the object agile (IAgileObject): marshalling hands out its own pointer to every thread.
struct entry_agile {
    template <class Owner>
    static HRESULT query(Owner* self, REFIID riid, void** ppv) noexcept
    {
        if (riid != IID_IAgileObject)
            return E_NOINTERFACE;
        IUnknown* identity = self->GetControllingUnknown();
        identity->AddRef();
        *ppv = identity;
        return S_OK;
    }
};

// The table of the base class Base follows here (the maps of templates chained into the final class's).
template <class Base>
struct entry_chain {
    template <class Owner>
    static IUnknown* pointer(Owner* self) noexcept
    {
        return Base::interfaces::identity(static_cast<Base*>(self));
    }
    template <class Owner>
    static HRESULT query(Owner* self, REFIID riid, void** ppv) noexcept
    {
        return Base::interfaces::query(static_cast<Base*>(self), riid, ppv);
    }
};

namespace detail {
template <class E, class Owner>
concept gives_identity = requires(Owner* self) {
    { E::pointer(self) } -> std::convertible_to<IUnknown*>;
};
}  // namespace detail

// The interface table of class Owner: its entries in order. The first entry (a plain, `entry_as`
// or chained entry) is the object's identity and answers IID_IUnknown.
template <class Owner, class First, class... Rest>
struct interface_table {
    using owner = Owner;

    static IUnknown* identity(Owner* self) noexcept
    {
        static_assert(detail::gives_identity<First, Owner>,
                      "the first entry of an interface table must be entry<I>, entry_as<I, Via> or entry_chain<Base>");
        return First::pointer(self);
    }
    // E_NOINTERFACE when no entry answers riid; the first entry that answers (or fails otherwise) ends it.
    static HRESULT query(Owner* self, REFIID riid, void** ppv) noexcept
    {
        HRESULT hr = First::query(self, riid, ppv);
        if (hr != E_NOINTERFACE)
            return hr;
        static_cast<void>(((hr = Rest::query(self, riid, ppv), hr != E_NOINTERFACE) || ...));
        return hr;
    }
};

namespace detail {

// QueryInterface, written once: null out E_POINTER, the out pointer cleared, the identity for
// IID_IUnknown, the table's answer (AddRef'd) otherwise.
template <class T>
HRESULT query_interface(T* self, REFIID riid, void** ppv) noexcept
{
    static_assert(std::is_same_v<typename T::interfaces::owner, T>,
                  "the interface table names another class: declare the class's own table (BEGIN_COM_MAP(ThisClass))");
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
        IUnknown* identity = T::interfaces::identity(self);
        identity->AddRef();
        *ppv = identity;
        return S_OK;
    }
    return T::interfaces::query(self, riid, ppv);
}

// The own QueryInterface of an aggregate's inner object, whose non-delegating IUnknown is self:
// null out E_POINTER, the out pointer cleared, self for IID_IUnknown, Base's table otherwise.
template <class Base>
HRESULT query_inner(IUnknown* self, Base* contained, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
        self->AddRef();
        *ppv = self;
        return S_OK;
    }
    return Base::interfaces::query(contained, riid, ppv);
}

}  // namespace detail
}  // namespace platform

// ---------------------------------------------------------------------------------------------
// Creators
// ---------------------------------------------------------------------------------------------

// A plain object of class Base: its IUnknown, its count and the module lock.
template <class Base>
class CComObject final : public Base {
public:
    using _BaseClass = Base;

    explicit CComObject(void* = nullptr)
    {
        ++platform::detail::g_module_locks.count;
        this->m_pControllingUnknown = Base::interfaces::identity(static_cast<Base*>(this));
    }
    CComObject(const CComObject&) = delete;
    CComObject& operator=(const CComObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return platform::detail::query_interface<Base>(this, riid, ppv);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG left = this->InternalRelease();
        if (left == 0) {
            // A reference for the teardown, so calls made by FinalRelease do not end it twice.
            this->m_dwRef = 1;
            this->FinalRelease();
            delete this;
        }
        return left;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(platform::iid_of<Q>, reinterpret_cast<void**>(pp));
    }

    // A new object with no reference yet (the caller AddRefs it), after FinalConstruct.
    static HRESULT WINAPI CreateInstance(CComObject<Base>** pp);

private:
    ~CComObject() { --platform::detail::g_module_locks.count; }
    template <class>
    friend class CComCreator;
};

// A plain object that does not count in the module lock (class factories, singletons).
template <class Base>
class CComObjectNoLock final : public Base {
public:
    explicit CComObjectNoLock(void* = nullptr)
    {
        this->m_pControllingUnknown = Base::interfaces::identity(static_cast<Base*>(this));
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return platform::detail::query_interface<Base>(this, riid, ppv);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG left = this->InternalRelease();
        if (left == 0) {
            this->m_dwRef = 1;
            this->FinalRelease();
            delete this;
        }
        return left;
    }

private:
    ~CComObjectNoLock() = default;
    template <class>
    friend class CComCreator;
};

// Base inside an aggregate: its IUnknown is the outer object's.
template <class Base>
class CComContainedObject final : public Base {
public:
    explicit CComContainedObject(IUnknown* outer) noexcept
    {
        this->m_pOuterUnknown = outer;
        this->m_pControllingUnknown = outer;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->OuterQueryInterface(riid, ppv); }
    ULONG AddRef() override { return this->OuterAddRef(); }
    ULONG Release() override { return this->OuterRelease(); }
    template <class Q>
    HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(platform::iid_of<Q>, reinterpret_cast<void**>(pp));
    }
};

// The inner object of an aggregate: its own (non-delegating) IUnknown counts the inner object's
// life; every interface of Base delegates to the outer object.
template <class Base>
class CComAggObject final : public IUnknown, public CComObjectRootEx<typename Base::_ThreadModel> {
public:
    explicit CComAggObject(void* outer) : m_contained(static_cast<IUnknown*>(outer))
    {
        ++platform::detail::g_module_locks.count;
    }
    CComAggObject(const CComAggObject&) = delete;
    CComAggObject& operator=(const CComAggObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        static_assert(std::is_same_v<typename Base::interfaces::owner, Base>, "the interface table names another class");
        return platform::detail::query_inner<Base>(this, &m_contained, riid, ppv);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG left = this->InternalRelease();
        if (left == 0) {
            this->m_dwRef = 1;
            m_contained.FinalRelease();
            delete this;
        }
        return left;
    }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    void SetVoid(void* pv) { m_contained.SetVoid(pv); }

    static HRESULT WINAPI CreateInstance(IUnknown* outer, CComAggObject<Base>** pp);

    CComContainedObject<Base> m_contained;

private:
    ~CComAggObject() { --platform::detail::g_module_locks.count; }
    template <class>
    friend class CComCreator;
};

// Either form: aggregated when created with an outer object, else plain (then its own IUnknown is
// the identity).
template <class Base>
class CComPolyObject final : public IUnknown, public CComObjectRootEx<typename Base::_ThreadModel> {
public:
    explicit CComPolyObject(void* outer)
        : m_contained(outer ? static_cast<IUnknown*>(outer) : static_cast<IUnknown*>(this))
    {
        ++platform::detail::g_module_locks.count;
    }
    CComPolyObject(const CComPolyObject&) = delete;
    CComPolyObject& operator=(const CComPolyObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return platform::detail::query_inner<Base>(this, &m_contained, riid, ppv);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG left = this->InternalRelease();
        if (left == 0) {
            this->m_dwRef = 1;
            m_contained.FinalRelease();
            delete this;
        }
        return left;
    }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    void SetVoid(void* pv) { m_contained.SetVoid(pv); }

    CComContainedObject<Base> m_contained;

private:
    ~CComPolyObject() { --platform::detail::g_module_locks.count; }
    template <class>
    friend class CComCreator;
};

// Creates T2 (a creator class above) for an outer object pv (or null): E_POINTER for null ppv,
// E_OUTOFMEMORY, the failure of FinalConstruct (the object is destroyed), or the QueryInterface
// result. FinalConstruct runs under a temporary reference.
template <class T2>
class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        T2* p = nullptr;
        const HRESULT made = create(pv, p);
        if (FAILED(made))
            return made;
        // The temporary reference of creation now stands for the caller's until QueryInterface.
        const HRESULT hr = p->QueryInterface(riid, ppv);
        p->Release();
        return hr;
    }

    // A new T2 with one reference (the caller's), FinalConstruct done.
    static HRESULT create(void* pv, T2*& out)
    {
        out = nullptr;
        T2* p = new (std::nothrow) T2(pv);
        if (!p)
            return E_OUTOFMEMORY;
        p->SetVoid(pv);
        p->InternalAddRef();
        const HRESULT hr = platform::com_boundary(E_FAIL, [p] { return p->FinalConstruct(); });
        if (FAILED(hr)) {
            // A failed construction is not finished: no FinalRelease, as on the platform.
            delete p;
            return hr;
        }
        out = p;
        return S_OK;
    }
};

// Refuses creation with hr (DECLARE_NOT_AGGREGATABLE's half for an outer object).
template <HRESULT hr>
class CComFailCreator {
public:
    static HRESULT WINAPI CreateInstance(void*, REFIID, LPVOID* ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return hr;
    }
};

// T1 without an outer object, T2 with one.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv)
    {
        return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
    }
};

template <class Base>
HRESULT WINAPI CComObject<Base>::CreateInstance(CComObject<Base>** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    CComObject<Base>* p = nullptr;
    RETURN_IF_FAILED(CComCreator<CComObject<Base>>::create(nullptr, p));
    // ATL hands the object out with no reference.
    p->m_dwRef = 0;
    *pp = p;
    return S_OK;
}

template <class Base>
HRESULT WINAPI CComAggObject<Base>::CreateInstance(IUnknown* outer, CComAggObject<Base>** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    if (!outer)
        return CLASS_E_NOAGGREGATION;
    CComAggObject<Base>* p = nullptr;
    RETURN_IF_FAILED(CComCreator<CComAggObject<Base>>::create(outer, p));
    p->m_dwRef = 0;
    *pp = p;
    return S_OK;
}

// The creator choices of a class (ATL's DECLARE_*AGGREGATABLE); CComCoClass defaults to the first.
#define DECLARE_AGGREGATABLE(x) \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>>;
#define DECLARE_NOT_AGGREGATABLE(x) \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>>;
#define DECLARE_ONLY_AGGREGATABLE(x) \
    using _CreatorClass = CComCreator2<CComFailCreator<E_FAIL>, CComCreator<CComAggObject<x>>>;
#define DECLARE_POLY_AGGREGATABLE(x) using _CreatorClass = CComCreator<CComPolyObject<x>>;

// ---------------------------------------------------------------------------------------------
// Class factory and CComCoClass
// ---------------------------------------------------------------------------------------------

// The class factory of every class: creates through the creator it was given (SetVoid), counts
// LockServer in the module lock.
class CComClassFactory : public CComObjectRootEx<CComGlobalsThreadModel>, public IClassFactory {
public:
    using interfaces = platform::interface_table<CComClassFactory, platform::entry<IClassFactory>>;

    void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override
    {
        if (!ppvObj)
            return E_POINTER;
        *ppvObj = nullptr;
        if (pUnkOuter && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        if (!m_pfnCreateInstance)
            return E_UNEXPECTED;
        return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
    }
    HRESULT LockServer(BOOL fLock) override
    {
        if (fLock)
            ++platform::detail::g_module_locks.count;
        else
            --platform::detail::g_module_locks.count;
        return S_OK;
    }

private:
    _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

namespace platform::detail {
template <class T>
concept has_category_map = requires { T::category_map[0].pcatid; };
}  // namespace platform::detail

// The class side of a COM class: its CLSID, its creator (aggregatable unless the class declares
// otherwise), its class factory, its description (none) and its category table (T::category_map
// when declared, see BEGIN_CATEGORY_MAP).
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
    DECLARE_AGGREGATABLE(T)
    using _ClassFactoryCreatorClass = CComCreator<CComObjectNoLock<CComClassFactory>>;

    static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }
    static LPCTSTR WINAPI GetObjectDescription() { return nullptr; }
    static const _ATL_CATMAP_ENTRY* WINAPI GetCategoryMap()
    {
        if constexpr (platform::detail::has_category_map<T>)
            return T::category_map;
        else
            return nullptr;
    }
    static void WINAPI ObjectMain(bool) {}

    // A new object of this class for interface Q, aggregated when outer is given.
    template <class Q>
    static HRESULT CreateInstance(IUnknown* outer, Q** pp)
    {
        return T::_CreatorClass::CreateInstance(outer, platform::iid_of<Q>, reinterpret_cast<void**>(pp));
    }
    template <class Q>
    static HRESULT CreateInstance(Q** pp)
    {
        return T::_CreatorClass::CreateInstance(nullptr, platform::iid_of<Q>, reinterpret_cast<void**>(pp));
    }
};

// A class's UpdateRegistry: runs the module's registry script with that id.
#define DECLARE_REGISTRY_RESOURCEID(id)                                                            \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister)                                          \
    {                                                                                              \
        CComModule* vkq_module_ = ::atl_module();                                                  \
        return vkq_module_ ? vkq_module_->UpdateRegistryFromResource(id, bRegister) : E_UNEXPECTED; \
    }
#define DECLARE_NO_REGISTRY() \
    static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }

// ---------------------------------------------------------------------------------------------
// IDispatchImpl
// ---------------------------------------------------------------------------------------------

// A dual interface without type information here: GetTypeInfoCount answers 0, the rest E_NOTIMPL.
template <class T, const IID* piid = &platform::iid_of<T>, const GUID* plibid = nullptr, WORD wMajor = 1,
          WORD wMinor = 0>
class IDispatchImpl : public T {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// ---------------------------------------------------------------------------------------------
// Object-map rows
// ---------------------------------------------------------------------------------------------
namespace platform {

// The object-map row of class T with its CLSID: its UpdateRegistry, class factory creator, creator,
// description, category table and start-up hook.
template <class T>
constexpr _ATL_OBJMAP_ENTRY object_entry(const CLSID* clsid) noexcept
{
    return {clsid,   &T::UpdateRegistry, &T::_ClassFactoryCreatorClass::CreateInstance, &T::_CreatorClass::CreateInstance,
            nullptr, 0,                  &T::GetObjectDescription,                      &T::GetCategoryMap,
            &T::ObjectMain};
}

// The row that ends an object map.
inline constexpr _ATL_OBJMAP_ENTRY object_map_end{nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr};

}  // namespace platform

// ATL spellings of the tables, expanding to the data above and nothing else.
#define BEGIN_OBJECT_MAP(x) _ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, class) ::platform::object_entry<class>(&clsid),
#define END_OBJECT_MAP() ::platform::object_map_end};
// A row of this module's automatic map, linked by a static initialiser.
#define OBJECT_ENTRY_AUTO(clsid, class)                                                                     \
    static ::platform::auto_object_entry vkq_auto_entry_##class{::platform::object_entry<class>(&clsid), nullptr}; \
    static const ::platform::detail::auto_object_link vkq_auto_link_##class{vkq_auto_entry_##class};

#define BEGIN_COM_MAP(x) using interfaces = ::platform::interface_table<x
#define COM_INTERFACE_ENTRY(i) , ::platform::entry<i>
#define COM_INTERFACE_ENTRY2(i, via) , ::platform::entry_as<i, via>
#define COM_INTERFACE_ENTRY_AGGREGATE(i, member) , ::platform::entry_forward<i, member>
#define COM_INTERFACE_ENTRY_FORWARD(i, member) , ::platform::entry_forward<i, member>
#define COM_INTERFACE_ENTRY_FUNC(i, function) , ::platform::entry_func<i, function>
#define COM_INTERFACE_ENTRY_CHAIN(base) , ::platform::entry_chain<base>
#define COM_INTERFACE_ENTRY_AGILE() , ::platform::entry_agile
#define END_COM_MAP() >;

#define BEGIN_CATEGORY_MAP(x) static constexpr _ATL_CATMAP_ENTRY category_map[] = {
#define IMPLEMENTED_CATEGORY(catid) {_ATL_CATMAP_ENTRY_IMPLEMENTED, &catid},
#define REQUIRED_CATEGORY(catid) {_ATL_CATMAP_ENTRY_REQUIRED, &catid},
#define END_CATEGORY_MAP() {_ATL_CATMAP_ENTRY_END, nullptr}};
