// Stand-in for the ATL base (atlbase.h subset): thread models and critical sections, the object
// root, smart pointers (CComPtr, CComQIPtr), CComBSTR, CComVariant, the module with its object map
// and lock count, and the registrar entry points. The creators, interface tables and class
// factories are in platform/atlcom.h.
//
// Subset and differences from the platform:
// - Each shared object that includes this header has its own module state (lock count, automatic
//   object map, the module pointer), as each DLL links its own ATL on the platform: the state is a
//   hidden-visibility inline variable.
// - CComBSTR and CComVariant leave their value empty when memory runs out (the ATL 3 contract);
//   they never throw.
// - CComPtr's operator& releases what it holds before handing out the slot (ATL asserts instead).
// - Registry scripts are data registered with the module (CComModule::set_registry_scripts), not
//   REGISTRY resources.
#pragma once

#include "platform/com.h"
#include "platform/fs.h"
#include "platform/holder.h"
#include "platform/oleauto.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef WINAPI
#define WINAPI
#endif

// ---------------------------------------------------------------------------------------------
// Critical sections and thread models
// ---------------------------------------------------------------------------------------------

// A re-entrant lock. Init answers S_OK (it cannot fail here); Lock and Unlock pair up.
class CComCriticalSection {
public:
    HRESULT Init() noexcept { return S_OK; }
    HRESULT Term() noexcept { return S_OK; }
    HRESULT Lock() noexcept
    {
        m_sec.lock();
        return S_OK;
    }
    HRESULT Unlock() noexcept
    {
        m_sec.unlock();
        return S_OK;
    }

private:
    std::recursive_mutex m_sec;
};
using CComAutoCriticalSection = CComCriticalSection;

// A lock that does nothing, for objects of the single-threaded model.
class CComFakeCriticalSection {
public:
    HRESULT Init() noexcept { return S_OK; }
    HRESULT Term() noexcept { return S_OK; }
    HRESULT Lock() noexcept { return S_OK; }
    HRESULT Unlock() noexcept { return S_OK; }
};

// Holds a critical section for a scope.
template <class Section>
class CComCritSecLock {
public:
    explicit CComCritSecLock(Section& section) noexcept : m_section(section) { m_section.Lock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;
    ~CComCritSecLock() { m_section.Unlock(); }

private:
    Section& m_section;
};

// Reference counts change atomically; objects guard their state with a real lock.
struct CComMultiThreadModel {
    static ULONG WINAPI Increment(LONG* p) noexcept { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_add(1) + 1); }
    static ULONG WINAPI Decrement(LONG* p) noexcept { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_sub(1) - 1); }
    using AutoCriticalSection = CComAutoCriticalSection;
    using CriticalSection = CComCriticalSection;
};

// Objects used by one thread only (their apartment's): plain counts, no lock.
struct CComSingleThreadModel {
    static ULONG WINAPI Increment(LONG* p) noexcept { return static_cast<ULONG>(++*p); }
    static ULONG WINAPI Decrement(LONG* p) noexcept { return static_cast<ULONG>(--*p); }
    using AutoCriticalSection = CComFakeCriticalSection;
    using CriticalSection = CComFakeCriticalSection;
};

using CComObjectThreadModel = CComSingleThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;

// ---------------------------------------------------------------------------------------------
// Module state (one per shared object, see the banner)
// ---------------------------------------------------------------------------------------------
namespace platform::detail {

// Objects alive plus server locks of this shared object.
struct module_lock_count {
    std::atomic<LONG> count{0};
};
__attribute__((visibility("hidden"))) inline module_lock_count g_module_locks;

}  // namespace platform::detail

// ---------------------------------------------------------------------------------------------
// The object root
// ---------------------------------------------------------------------------------------------

// What every object root holds, whatever its thread model.
class CComObjectRootBase {
public:
    // Hooks the creators call; a class declares its own to acquire and release what may fail.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    // The creator's argument (the class factory takes its creator function here).
    void SetVoid(void*) {}

    // The object's controlling IUnknown (the outer object when aggregated), without a reference.
    IUnknown* GetControllingUnknown() const noexcept { return m_pControllingUnknown; }

    // Set by the creators before FinalConstruct; null only while the object is being built.
    IUnknown* m_pControllingUnknown = nullptr;
    // The outer object when this one is aggregated, else null.
    IUnknown* m_pOuterUnknown = nullptr;
    // The reference count of a plain object (unused when aggregated: the outer counts).
    LONG m_dwRef = 0;

    HRESULT OuterQueryInterface(REFIID iid, void** ppvObject) { return m_pOuterUnknown->QueryInterface(iid, ppvObject); }
    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }

protected:
    CComObjectRootBase() = default;
    ~CComObjectRootBase() = default;
};

// The root of an object of the given thread model: its count and its lock (Lock/Unlock, or
// ObjectLock for a scope). The class derives from it and from its interfaces, and leaves the three
// IUnknown methods to its creator (CComObject, CComAggObject, CComPolyObject).
template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    using _ThreadModel = ThreadModel;
    using _CritSec = typename ThreadModel::AutoCriticalSection;
    using ObjectLock = CComCritSecLock<CComObjectRootEx<ThreadModel>>;

    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
    HRESULT Lock() { return m_critsec.Lock(); }
    HRESULT Unlock() { return m_critsec.Unlock(); }

protected:
    CComObjectRootEx() = default;
    ~CComObjectRootEx() = default;

private:
    _CritSec m_critsec;
};

using CComObjectRoot = CComObjectRootEx<CComObjectThreadModel>;

// ---------------------------------------------------------------------------------------------
// Smart pointers
// ---------------------------------------------------------------------------------------------
// Holds one reference to an interface.
template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}
    CComPtr(T* lp) noexcept : p(lp)
    {
        if (p)
            p->AddRef();
    }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* other) noexcept
    {
        if (other)
            other->AddRef();
        T* old = std::exchange(p, other);
        if (old)
            old->Release();
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != std::addressof(other)) {
            T* old = std::exchange(p, std::exchange(other.p, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }
    CComPtr& operator=(std::nullptr_t) noexcept
    {
        Release();
        return *this;
    }

    operator T*() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    T* operator->() const noexcept { return p; }
    // Releases what is held and hands out the slot for an out parameter.
    T** operator&() noexcept
    {
        Release();
        return &p;
    }
    bool operator!() const noexcept { return p == nullptr; }

    // Releases the reference (if any) and leaves the pointer null.
    void Release() noexcept
    {
        if (T* old = std::exchange(p, nullptr))
            old->Release();
    }
    // Takes over a reference without AddRef.
    void Attach(T* other) noexcept
    {
        T* old = std::exchange(p, other);
        if (old)
            old->Release();
    }
    // Gives up the reference without Release.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p, nullptr); }
    // An AddRef'd copy into *pp; E_POINTER for null pp.
    HRESULT CopyTo(T** pp) const noexcept
    {
        if (!pp)
            return E_POINTER;
        *pp = p;
        if (p)
            p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) const noexcept
    {
        if (!p)
            return E_POINTER;
        return p->QueryInterface(platform::iid_of<Q>, reinterpret_cast<void**>(pp));
    }
    HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) noexcept
    {
        Release();
        return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, platform::iid_of<T>, reinterpret_cast<void**>(&p));
    }
    HRESULT CoCreateInstance(LPCOLESTR szProgID, LPUNKNOWN pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) noexcept
    {
        CLSID clsid{};
        const HRESULT hr = CLSIDFromProgID(szProgID, &clsid);
        if (FAILED(hr))
            return hr;
        return CoCreateInstance(clsid, pUnkOuter, dwClsContext);
    }
    // True when both point at the same object (same IUnknown identity).
    bool IsEqualObject(IUnknown* other) const noexcept
    {
        if (!p || !other)
            return p == nullptr && other == nullptr;
        IUnknown* a = nullptr;
        IUnknown* b = nullptr;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
        other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
        const bool same = a && a == b;
        if (a)
            a->Release();
        if (b)
            b->Release();
        return same;
    }

    T* p = nullptr;
};

// A CComPtr filled by QueryInterface from any interface pointer.
template <class T, const IID* piid = &platform::iid_of<T>>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(std::nullptr_t) noexcept {}
    CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
    CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
    // Null when `unknown` is null or does not answer the interface.
    CComQIPtr(IUnknown* unknown) noexcept
        requires(!std::is_same_v<T, IUnknown>)
    {
        if (unknown)
            unknown->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
    }
    CComQIPtr& operator=(T* other) noexcept
    {
        CComPtr<T>::operator=(other);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& other) noexcept
    {
        CComPtr<T>::operator=(other.p);
        return *this;
    }
    CComQIPtr& operator=(IUnknown* unknown) noexcept
        requires(!std::is_same_v<T, IUnknown>)
    {
        T* q = nullptr;
        if (unknown)
            unknown->QueryInterface(*piid, reinterpret_cast<void**>(&q));
        this->Attach(q);
        return *this;
    }
};

// ---------------------------------------------------------------------------------------------
// CComBSTR
// ---------------------------------------------------------------------------------------------

// Owns a BSTR in m_str (null counts as empty).
class CComBSTR {
public:
    CComBSTR() noexcept = default;
    CComBSTR(std::nullptr_t) noexcept {}
    CComBSTR(LPCOLESTR text) noexcept : m_str(text ? SysAllocString(text) : nullptr) {}
    CComBSTR(int length, LPCOLESTR text) noexcept : m_str(SysAllocStringLen(text, static_cast<UINT>(length))) {}
    explicit CComBSTR(std::u16string_view text) noexcept
        : m_str(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
    }
    // A narrow (UTF-8) text.
    explicit CComBSTR(LPCSTR text) noexcept;
    CComBSTR(const CComBSTR& other) noexcept : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& other) noexcept
    {
        if (this != std::addressof(other))
            Attach(other.Copy());
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept
    {
        if (this != std::addressof(other))
            Attach(std::exchange(other.m_str, nullptr));
        return *this;
    }
    CComBSTR& operator=(LPCOLESTR text) noexcept
    {
        Attach(text ? SysAllocString(text) : nullptr);
        return *this;
    }

    operator BSTR() const noexcept { return m_str; }
    // Frees the text and hands out the slot for an out parameter.
    BSTR* operator&() noexcept
    {
        Empty();
        return &m_str;
    }
    bool operator!() const noexcept { return m_str == nullptr; }
    bool operator==(const CComBSTR& other) const noexcept { return platform::bstr_view(m_str) == platform::bstr_view(other.m_str); }
    bool operator==(LPCOLESTR text) const noexcept
    {
        return platform::bstr_view(m_str) == (text ? std::u16string_view(text) : std::u16string_view());
    }

    UINT Length() const noexcept { return SysStringLen(m_str); }
    UINT ByteLength() const noexcept { return SysStringByteLen(m_str); }
    std::u16string_view view() const noexcept { return platform::bstr_view(m_str); }
    void Empty() noexcept
    {
        SysFreeString(m_str);
        m_str = nullptr;
    }
    void Attach(BSTR text) noexcept
    {
        if (text != m_str) {
            SysFreeString(m_str);
            m_str = text;
        }
    }
    [[nodiscard]] BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
    // A new copy (null for null or when memory runs out).
    [[nodiscard]] BSTR Copy() const noexcept
    {
        return m_str ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), SysStringByteLen(m_str)) : nullptr;
    }
    HRESULT CopyTo(BSTR* out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = Copy();
        return (*out || !m_str) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Append(LPCOLESTR text, int length) noexcept;
    HRESULT Append(LPCOLESTR text) noexcept;
    HRESULT Append(const CComBSTR& other) noexcept { return Append(other.m_str, static_cast<int>(other.Length())); }
    HRESULT Append(std::u16string_view text) noexcept { return Append(text.data(), static_cast<int>(text.size())); }
    CComBSTR& operator+=(const CComBSTR& other) noexcept
    {
        Append(other);
        return *this;
    }
    CComBSTR& operator+=(LPCOLESTR text) noexcept
    {
        Append(text);
        return *this;
    }

    BSTR m_str = nullptr;
};

// ---------------------------------------------------------------------------------------------
// CComVariant
// ---------------------------------------------------------------------------------------------

// A VARIANT that frees what it holds; copies are deep (VariantCopy). A copy that fails leaves
// VT_ERROR with the failure in scode, as ATL does.
class CComVariant : public VARIANT {
public:
    CComVariant() noexcept { VariantInit(this); }
    CComVariant(const VARIANT& src) noexcept : CComVariant() { InternalCopy(&src); }
    CComVariant(const CComVariant& src) noexcept : CComVariant() { InternalCopy(&src); }
    CComVariant(CComVariant&& src) noexcept
    {
        *static_cast<VARIANT*>(this) = src;
        VariantInit(&src);
    }
    CComVariant(LPCOLESTR text) noexcept : CComVariant() { SetBstr(text ? SysAllocString(text) : nullptr, text != nullptr); }
    // A narrow (UTF-8) text as VT_BSTR (without this a narrow literal would become VT_BOOL).
    CComVariant(LPCSTR text) noexcept;
    CComVariant(const CComBSTR& text) noexcept : CComVariant() { SetBstr(text.Copy(), text.m_str != nullptr); }
    CComVariant(bool value) noexcept : CComVariant()
    {
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    CComVariant(int value, VARTYPE type = VT_I4) noexcept : CComVariant()
    {
        vt = type == VT_INT ? VT_INT : VT_I4;
        lVal = value;
    }
    CComVariant(BYTE value) noexcept : CComVariant()
    {
        vt = VT_UI1;
        bVal = value;
    }
    CComVariant(short value) noexcept : CComVariant()
    {
        vt = VT_I2;
        iVal = value;
    }
    CComVariant(unsigned int value, VARTYPE type = VT_UI4) noexcept : CComVariant()
    {
        vt = type == VT_UINT ? VT_UINT : VT_UI4;
        ulVal = value;
    }
    CComVariant(unsigned short value) noexcept : CComVariant()
    {
        vt = VT_UI2;
        uiVal = value;
    }
    CComVariant(LONGLONG value) noexcept : CComVariant()
    {
        vt = VT_I8;
        llVal = value;
    }
    CComVariant(ULONGLONG value) noexcept : CComVariant()
    {
        vt = VT_UI8;
        ullVal = value;
    }
    CComVariant(float value) noexcept : CComVariant()
    {
        vt = VT_R4;
        fltVal = value;
    }
    CComVariant(double value, VARTYPE type = VT_R8) noexcept : CComVariant()
    {
        vt = type == VT_DATE ? VT_DATE : VT_R8;
        dblVal = value;
    }
    CComVariant(IDispatch* value) noexcept;
    CComVariant(IUnknown* value) noexcept : CComVariant()
    {
        vt = VT_UNKNOWN;
        punkVal = value;
        if (value)
            value->AddRef();
    }
    ~CComVariant() { VariantClear(this); }

    CComVariant& operator=(const CComVariant& src) noexcept
    {
        if (this != &src)
            InternalCopy(&src);
        return *this;
    }
    CComVariant& operator=(const VARIANT& src) noexcept
    {
        if (static_cast<const VARIANT*>(this) != &src)
            InternalCopy(&src);
        return *this;
    }
    CComVariant& operator=(CComVariant&& src) noexcept
    {
        if (this != &src) {
            VariantClear(this);
            *static_cast<VARIANT*>(this) = src;
            VariantInit(&src);
        }
        return *this;
    }

    HRESULT Clear() noexcept { return VariantClear(this); }
    HRESULT Copy(const VARIANT* src) noexcept { return VariantCopy(this, src); }
    // Copies into an initialised VARIANT (its old value is cleared first).
    HRESULT CopyTo(VARIANT* dest) const noexcept
    {
        if (!dest)
            return E_POINTER;
        return VariantCopy(dest, this);
    }
    // Takes over src (which is left VT_EMPTY).
    HRESULT Attach(VARIANT* src) noexcept
    {
        if (!src)
            return E_INVALIDARG;
        const HRESULT hr = VariantClear(this);
        if (FAILED(hr))
            return hr;
        *static_cast<VARIANT*>(this) = *src;
        src->vt = VT_EMPTY;
        return S_OK;
    }
    // Hands the value to dest (cleared first); this one is left VT_EMPTY.
    HRESULT Detach(VARIANT* dest) noexcept
    {
        if (!dest)
            return E_POINTER;
        const HRESULT hr = VariantClear(dest);
        if (FAILED(hr))
            return hr;
        *dest = *static_cast<VARIANT*>(this);
        vt = VT_EMPTY;
        return S_OK;
    }
    // Converts in place (src null) or from src, as VariantChangeType.
    HRESULT ChangeType(VARTYPE vtNew, const VARIANT* src = nullptr) noexcept
    {
        return VariantChangeType(this, src ? src : this, 0, vtNew);
    }
    bool operator==(const VARIANT& other) const noexcept;

private:
    // A null source gives VT_BSTR with a null text; a failed copy VT_ERROR.
    void SetBstr(BSTR text, bool had_source) noexcept
    {
        if (text || !had_source) {
            vt = VT_BSTR;
            bstrVal = text;
        } else {
            vt = VT_ERROR;
            scode = E_OUTOFMEMORY;
        }
    }
    void InternalCopy(const VARIANT* src) noexcept
    {
        const HRESULT hr = VariantCopy(this, src);
        if (FAILED(hr)) {
            vt = VT_ERROR;
            scode = hr;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Object map and module
// ---------------------------------------------------------------------------------------------
using _ATL_CREATORFUNC = HRESULT WINAPI(void* pv, REFIID riid, LPVOID* ppv);
using _ATL_DESCRIPTIONFUNC = LPCTSTR WINAPI();

// One row of a class's category table: implemented or required, and the category's id.
inline constexpr int _ATL_CATMAP_ENTRY_END = 0;
inline constexpr int _ATL_CATMAP_ENTRY_IMPLEMENTED = 1;
inline constexpr int _ATL_CATMAP_ENTRY_REQUIRED = 2;
struct _ATL_CATMAP_ENTRY {
    int iType;
    const GUID* pcatid;
};
using _ATL_CATMAPFUNC = const _ATL_CATMAP_ENTRY* WINAPI();

// One class of a module: the nine fields in their order. A map ends with a row whose pclsid is null.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
    _ATL_CREATORFUNC* pfnGetClassObject;
    _ATL_CREATORFUNC* pfnCreateInstance;
    IUnknown* pCF;
    DWORD dwRegister;
    _ATL_DESCRIPTIONFUNC* pfnGetObjectDescription;
    _ATL_CATMAPFUNC* pfnGetCategoryMap;
    void(WINAPI* pfnObjectMain)(bool bStarting);
};

// An extra replacement for a registry script: %szKey% becomes szData.
struct _ATL_REGMAP_ENTRY {
    LPCOLESTR szKey;
    LPCOLESTR szData;
};

// Registers (or unregisters) the categories of a class's category table; a null table does nothing.
HRESULT AtlRegisterClassCategoriesHelper(REFCLSID clsid, const _ATL_CATMAP_ENTRY* pCatMap, BOOL bRegister);

namespace platform {

// A registry script of a module, by the resource id its classes name (DECLARE_REGISTRY_RESOURCEID).
struct registry_script {
    UINT id;
    std::string_view text;
};

// A replacement of the registrar: %name% in a script becomes value.
struct registry_replacement {
    std::string name;
    std::string value;
};

// Runs a registry script (ATL registrar syntax) against the registry: registers, or unregisters
// what registering wrote. Unknown %name% is an error (DISP_E_EXCEPTION), as is a syntax error.
// Registration that fails part way removes nothing it wrote before; unregistration goes on past
// keys that are already missing.
HRESULT run_registry_script(std::string_view script, std::span<const registry_replacement> replacements, bool do_register);

// Per-module automatic map (OBJECT_ENTRY_AUTO): rows linked by static initialisers.
struct auto_object_entry {
    _ATL_OBJMAP_ENTRY entry;
    auto_object_entry* next;
};
namespace detail {
__attribute__((visibility("hidden"))) inline auto_object_entry* g_auto_object_map = nullptr;
struct auto_object_link {
    explicit auto_object_link(auto_object_entry& e) noexcept
    {
        e.next = g_auto_object_map;
        g_auto_object_map = &e;
    }
};
}  // namespace detail

}  // namespace platform

class CComModule;
namespace platform::detail {
__attribute__((visibility("hidden"))) inline CComModule* g_module = nullptr;

// The registration work of a module, done by the platform library; the module passes its own
// state so that nothing per-module lives in the shared platform library.
HRESULT module_update_registry(HINSTANCE instance, std::span<const registry_script> scripts, UINT id, bool do_register,
                               const _ATL_REGMAP_ENTRY* extra);
HRESULT module_register_categories(const _ATL_OBJMAP_ENTRY& entry, bool do_register);
HRESULT module_register_typelib(HINSTANCE instance, const GUID& libid, bool do_register);
}  // namespace platform::detail

// The module of one shared object: its object map (the one given to Init and the automatic one),
// class objects, registration and lock count. One per shared object, defined by it (ATL's
// _Module). Init registers the classes in the process's class table, so CoCreateInstance finds
// them, and Term revokes them. Everything here is inline: it must use its own shared object's state.
class CComModule {
public:
    CComModule() noexcept { platform::detail::g_module = this; }
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;
    ~CComModule()
    {
        Term();
        if (platform::detail::g_module == this)
            platform::detail::g_module = nullptr;
    }

    // `map` may be null; it must stay alive until Term. plibid names the type library to register.
    HRESULT Init(_ATL_OBJMAP_ENTRY* map, HINSTANCE instance, const GUID* plibid = nullptr)
    {
        m_pObjMap = map;
        m_hInst = instance;
        m_plibid = plibid;
        HRESULT hr = S_OK;
        for_each_entry([&](_ATL_OBJMAP_ENTRY& entry) {
            if (entry.pfnObjectMain)
                entry.pfnObjectMain(true);
            _ATL_OBJMAP_ENTRY* row = &entry;
            const DWORD cookie = platform::register_class(*entry.pclsid, [row](REFIID riid, void** ppv) {
                return get_class_object(*row, riid, ppv);
            });
            if (cookie == 0)
                hr = E_OUTOFMEMORY;
            else
                m_class_cookies.push_back(cookie);
            return S_OK;
        });
        return hr;
    }
    // Revokes the classes, ends the class objects and lets each class shut down.
    void Term()
    {
        for (DWORD cookie : m_class_cookies)
            platform::revoke_class(cookie);
        m_class_cookies.clear();
        for_each_entry([&](_ATL_OBJMAP_ENTRY& entry) {
            if (IUnknown* factory = std::exchange(entry.pCF, nullptr))
                factory->Release();
            if (entry.pfnObjectMain)
                entry.pfnObjectMain(false);
            return S_OK;
        });
        m_pObjMap = nullptr;
    }

    // The class object of a CLSID of either map; CLASS_E_CLASSNOTAVAILABLE for another.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
        for_each_entry([&](_ATL_OBJMAP_ENTRY& entry) {
            if (*entry.pclsid != rclsid)
                return S_OK;
            hr = get_class_object(entry, riid, ppv);
            return S_FALSE;
        });
        return hr;
    }
    // Every class of both maps (or the one named): its registry script and its categories, then the
    // type library when asked. Stops at the first failure.
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE, const CLSID* pCLSID = nullptr)
    {
        HRESULT hr = for_each_entry([&](_ATL_OBJMAP_ENTRY& entry) -> HRESULT {
            if (pCLSID && *pCLSID != *entry.pclsid)
                return S_OK;
            RETURN_IF_FAILED(entry.pfnUpdateRegistry(TRUE));
            RETURN_IF_FAILED(platform::detail::module_register_categories(entry, true));
            return S_OK;
        });
        if (SUCCEEDED(hr) && bRegTypeLib)
            hr = RegisterTypeLib();
        return FAILED(hr) ? hr : S_OK;
    }
    // Unregisters every class (or the one named): its categories, then its script; goes on past
    // failures and answers the first.
    HRESULT UnregisterServer(BOOL bUnRegTypeLib = FALSE, const CLSID* pCLSID = nullptr)
    {
        HRESULT first = S_OK;
        auto keep = [&](HRESULT hr) {
            if (FAILED(hr) && SUCCEEDED(first))
                first = hr;
        };
        for_each_entry([&](_ATL_OBJMAP_ENTRY& entry) {
            if (pCLSID && *pCLSID != *entry.pclsid)
                return S_OK;
            keep(platform::detail::module_register_categories(entry, false));
            keep(entry.pfnUpdateRegistry(FALSE));
            return S_OK;
        });
        if (bUnRegTypeLib)
            keep(UnRegisterTypeLib());
        return first;
    }
    // Runs the script with that id (see set_registry_scripts), %MODULE% being the module's file,
    // with the extra replacements (ended by a null szKey).
    HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries = nullptr)
    {
        return platform::detail::module_update_registry(m_hInst, m_scripts, nResID, bRegister != FALSE, pMapEntries);
    }
    HRESULT UpdateRegistryFromResourceD(UINT nResID, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries = nullptr)
    {
        return UpdateRegistryFromResource(nResID, bRegister, pMapEntries);
    }
    // HKCR\TypeLib\{LIBID}\1.0 for this module's file; S_OK and nothing done without a LIBID.
    HRESULT RegisterTypeLib() { return m_plibid ? platform::detail::module_register_typelib(m_hInst, *m_plibid, true) : S_OK; }
    HRESULT UnRegisterTypeLib() { return m_plibid ? platform::detail::module_register_typelib(m_hInst, *m_plibid, false) : S_OK; }
    // The registry scripts of this module; the span must stay alive.
    void set_registry_scripts(std::span<const platform::registry_script> scripts) noexcept { m_scripts = scripts; }

    LONG Lock() noexcept { return ++platform::detail::g_module_locks.count; }
    LONG Unlock() noexcept { return --platform::detail::g_module_locks.count; }
    // Objects alive plus server locks.
    LONG GetLockCount() const noexcept { return platform::detail::g_module_locks.count.load(); }
    // S_OK when no object is alive and no server lock is held, else S_FALSE.
    HRESULT DllCanUnloadNow() const noexcept { return GetLockCount() == 0 ? S_OK : S_FALSE; }

    HINSTANCE GetModuleInstance() const noexcept { return m_hInst; }
    HINSTANCE GetResourceInstance() const noexcept { return m_hInst; }

    const GUID* m_plibid = nullptr;

private:
    // The class object of a row, made once and kept (the row's pCF) until Term.
    static HRESULT get_class_object(_ATL_OBJMAP_ENTRY& entry, REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!entry.pfnGetClassObject)
            return CLASS_E_CLASSNOTAVAILABLE;
        {
            std::lock_guard guard(class_object_lock());
            if (!entry.pCF) {
                const HRESULT hr = entry.pfnGetClassObject(reinterpret_cast<void*>(entry.pfnCreateInstance), IID_IUnknown,
                                                           reinterpret_cast<void**>(&entry.pCF));
                if (FAILED(hr))
                    return hr;
            }
            entry.pCF->AddRef();
        }
        IUnknown* factory = entry.pCF;
        const HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
    static std::mutex& class_object_lock() noexcept
    {
        static std::mutex lock;
        return lock;
    }
    // Calls f for each row of the given map, then of the automatic map, until f answers other than S_OK.
    template <class F>
    HRESULT for_each_entry(F&& f)
    {
        if (m_pObjMap) {
            for (_ATL_OBJMAP_ENTRY* row = m_pObjMap; row->pclsid; ++row) {
                const HRESULT hr = f(*row);
                if (hr != S_OK)
                    return hr;
            }
        }
        for (platform::auto_object_entry* link = platform::detail::g_auto_object_map; link; link = link->next) {
            const HRESULT hr = f(link->entry);
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    }

    _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
    HINSTANCE m_hInst = nullptr;
    std::span<const platform::registry_script> m_scripts;
    std::vector<DWORD> m_class_cookies;
};

// The module of this shared object (ATL's _pAtlModule): null until one is constructed.
inline CComModule* atl_module() noexcept { return platform::detail::g_module; }
