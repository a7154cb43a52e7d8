// Stand-in for the COM runtime (objbase.h / combaseapi.h / unknwn.h / oaidl.h subset): class
// factories, the in-process class table, task memory, CLSID and ProgID texts, apartments and
// interface marshalling between threads.
//
// Subset and differences from the platform:
// - Servers are in-process only. CoCreateInstance and CoGetClassObject look in a class table that
//   modules fill (platform::register_class, CoRegisterClassObject, the ATL module's Init); every
//   CLSCTX is served from it, and nothing is loaded from the registry's InprocServer32 path.
// - Creation does not require CoInitialize: this layer never needs the apartment to create an
//   in-process object.
// - Marshalling never leaves the process. The marshal data in a stream is a ticket into a table of
//   this process, never a pointer, so a stream's bytes cannot make this layer call an address.
//   Unmarshalling gives the object's own pointer (AddRef'd) unless a proxy is registered for the
//   interface (platform::register_proxy), the object was marshalled in a single-threaded apartment,
//   the object is not agile (IAgileObject) and the caller is another thread: the proxy then carries
//   each call to the owning apartment's hidden window and waits, dispatching window messages.
// - An object marshalled in the multithreaded apartment (or on a thread without CoInitialize) is
//   reached directly from everywhere: free-threaded objects guard their own state.
// - IDispatch has no type information here: GetTypeInfoCount answers 0 (see platform/atl.h).
#pragma once

#include "platform/comutil.h"
#include "platform/holder.h"
#include "platform/oleauto.h"
#include "platform/stream.h"
#include "platform/types.h"
#include "platform/unknwn.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <new>

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
using LPIID = IID*;
using LPCLSID = CLSID*;

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum COINIT : DWORD {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
};

enum MSHCTX : DWORD {
    MSHCTX_LOCAL = 0,
    MSHCTX_NOSHAREDMEM = 1,
    MSHCTX_DIFFERENTMACHINE = 2,
    MSHCTX_INPROC = 3,
    MSHCTX_CROSSCTX = 4,
};

enum MSHLFLAGS : DWORD {
    MSHLFLAGS_NORMAL = 0,
    MSHLFLAGS_TABLESTRONG = 1,
    MSHLFLAGS_TABLEWEAK = 2,
    MSHLFLAGS_NOPING = 4,
};

inline constexpr HRESULT CO_E_ALREADYINITIALIZED = hresult_from_bits(0x800401F1u);
inline constexpr HRESULT CO_E_OBJNOTREG = hresult_from_bits(0x800401FBu);
inline constexpr HRESULT CO_E_NOT_SUPPORTED = hresult_from_bits(0x80004021u);
inline constexpr HRESULT CO_S_NOTALLINTERFACES = hresult_from_bits(0x00080012u);
inline constexpr HRESULT RPC_E_INVALID_OBJREF = hresult_from_bits(0x8001011Du);

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------
struct IClassFactory : IUnknown {
    // pUnkOuter non-null asks for the aggregated form (riid must then be IID_IUnknown).
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    // Counts in the module's lock count, so the module stays loaded.
    virtual HRESULT LockServer(BOOL fLock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;
template <>
inline constexpr IID platform::iid_of<IClassFactory> = platform::make_guid("00000001-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IClassFactory = platform::iid_of<IClassFactory>;

struct IEnumVARIANT : IUnknown {
    // Copies up to celt items into rgVar; S_FALSE when fewer were left.
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;
};
template <>
inline constexpr IID platform::iid_of<IEnumVARIANT> = platform::make_guid("00020404-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IEnumVARIANT = platform::iid_of<IEnumVARIANT>;

// Marker: an object that answers it may be called from any thread; marshalling hands out its own
// pointer even where a proxy is registered for the interface.
struct IAgileObject : IUnknown {};
template <>
inline constexpr IID platform::iid_of<IAgileObject> = platform::make_guid("94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90");
inline constexpr const IID& IID_IAgileObject = platform::iid_of<IAgileObject>;

// ---------------------------------------------------------------------------------------------
// Platform functions
// ---------------------------------------------------------------------------------------------

// Apartments. The first call on a thread answers S_OK, a later one with the same model S_FALSE
// (each needs its CoUninitialize), one with the other model RPC_E_CHANGED_MODE (not counted).
// A single-threaded apartment gets a hidden window that receives the calls of other threads.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// The last matching call ends the apartment: calls still waiting for it fail with RPC_E_DISCONNECTED,
// and marshal data of its objects that nobody unmarshalled is released (it is then invalid).
// A thread that ends without it ends its apartment the same way.
void CoUninitialize();

// Creation through the class table. REGDB_E_CLASSNOTREG for a CLSID nobody registered;
// CLASS_E_NOAGGREGATION when pUnkOuter is given with another IID than IID_IUnknown.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
// Puts a class object into the class table (it is AddRef'd); *lpdwRegister gets the cookie.
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
// CO_E_OBJNOTREG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD dwRegister);

// Task memory. Alloc of 0 bytes answers a valid block; Free of null does nothing; Realloc of null
// allocates, to 0 bytes frees and answers null.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// GUID texts. StringFrom* write "{XXXXXXXX-...}" (upper case) into task memory the caller frees.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// A braced GUID text, or else a ProgID (through the registry); CO_E_CLASSSTRING when it is neither.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// A braced GUID text only; E_INVALIDARG otherwise.
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// HKEY_CLASSES_ROOT\<ProgID>\CLSID; CO_E_CLASSSTRING when missing or not a GUID text.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKEY_CLASSES_ROOT\CLSID\{...}\ProgID into task memory; REGDB_E_CLASSNOTREG when missing.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// User-type names of a class: the default value of HKEY_CLASSES_ROOT\CLSID\{...} (FULL), or of
// its AuxUserType\2 (SHORT) or AuxUserType\3 (APPNAME), which fall back to the full name. Into
// task memory; REGDB_E_CLASSNOTREG when no name is registered, REGDB_E_READREGDB when the
// registry cannot be read, E_INVALIDARG for a null out pointer or an unknown form.
enum USERCLASSTYPE : DWORD { USERCLASSTYPE_FULL = 1, USERCLASSTYPE_SHORT = 2, USERCLASSTYPE_APPNAME = 3 };
HRESULT OleRegGetUserType(REFCLSID clsid, DWORD dwFormOfType, LPOLESTR* pszUserType);

// Marshalling (see the banner). The marshal data is written at the stream's seek pointer and read
// from it. E_NOINTERFACE when pUnk does not answer riid.
HRESULT CoMarshalInterface(LPSTREAM pStm, REFIID riid, LPUNKNOWN pUnk, DWORD dwDestContext, LPVOID pvDestContext,
                           DWORD mshlflags);
// MSHLFLAGS_NORMAL data can be unmarshalled once; table data until CoReleaseMarshalData.
// RPC_E_INVALID_OBJREF for data that is not (or no longer) valid marshal data.
HRESULT CoUnmarshalInterface(LPSTREAM pStm, REFIID riid, LPVOID* ppv);
// Releases what marshal data holds without unmarshalling it.
HRESULT CoReleaseMarshalData(LPSTREAM pStm);
// A new stream holding the marshal data (MSHLFLAGS_NORMAL).
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN pUnk, LPSTREAM* ppStm);
// Unmarshals at the stream's seek pointer and releases the stream, whether or not it succeeds.
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv);

// ---------------------------------------------------------------------------------------------
// Holders
// ---------------------------------------------------------------------------------------------
namespace platform {

// Owns a block of task memory (CoTaskMemAlloc), typed as T*.
template <typename T>
struct cotaskmem_traits {
    using type = T*;
    static type invalid() noexcept { return nullptr; }
    static void close(type value) noexcept { CoTaskMemFree(value); }
};
template <typename T = void>
using unique_cotaskmem = unique_any<cotaskmem_traits<T>>;
using unique_cotaskmem_string = unique_cotaskmem<OLECHAR>;

// Owns one reference to a class-table registration (CoRegisterClassObject / register_class).
struct class_registration_traits {
    using type = DWORD;
    static type invalid() noexcept { return 0; }
    static void close(type value) noexcept { static_cast<void>(CoRevokeClassObject(value)); }
};
using unique_class_registration = unique_any<class_registration_traits>;

// Pairs CoInitializeEx with CoUninitialize for a scope; succeeded() tells whether it counted.
class scoped_coinit {
public:
    explicit scoped_coinit(DWORD coinit = COINIT_APARTMENTTHREADED) noexcept : m_hr(CoInitializeEx(nullptr, coinit)) {}
    scoped_coinit(const scoped_coinit&) = delete;
    scoped_coinit& operator=(const scoped_coinit&) = delete;
    ~scoped_coinit()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    HRESULT result() const noexcept { return m_hr; }
    bool succeeded() const noexcept { return SUCCEEDED(m_hr); }

private:
    HRESULT m_hr;
};

// ---------------------------------------------------------------------------------------------
// HRESULT flow
// ---------------------------------------------------------------------------------------------

// Called for every failure that RETURN_IF_FAILED passes on (tests install one to see where a
// failure came from); RETURN_IF_FAILED_EXPECTED passes failures on without it. Null: nothing is
// reported.
using failure_trace_hook = void (*)(HRESULT hr, const char* file, int line, const char* expression);
// Installs the hook for the process and answers the previous one.
failure_trace_hook set_failure_trace_hook(failure_trace_hook hook) noexcept;

namespace detail {
void report_failure(HRESULT hr, const char* file, int line, const char* expression) noexcept;
}  // namespace detail

// Runs body, which returns an HRESULT (or nothing: S_OK), and keeps every exception from crossing a
// COM method: std::bad_alloc gives E_OUTOFMEMORY, _com_error its own HRESULT, anything else
// `otherwise` (the method's documented error).
template <typename Body>
HRESULT com_boundary(HRESULT otherwise, Body&& body) noexcept
{
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const _com_error& e) {
        return e.Error();
    } catch (...) {
        return otherwise;
    }
}

// ---------------------------------------------------------------------------------------------
// Class table
// ---------------------------------------------------------------------------------------------

// Creates an object of a class: as IClassFactory::CreateInstance.
using instance_creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// Registers a class whose objects `create` makes, behind a class factory of the platform's own.
// Answers the cookie for revoke_class (0 on failure). A later registration of the same CLSID
// takes precedence until it is revoked.
DWORD register_class(REFCLSID clsid, instance_creator create);
// Registers a class by its class-object getter (as DllGetClassObject for one CLSID).
DWORD register_class(REFCLSID clsid, std::function<HRESULT(REFIID riid, void** ppv)> get_class_object);
// Same as CoRevokeClassObject.
HRESULT revoke_class(DWORD cookie);

// ---------------------------------------------------------------------------------------------
// Apartments and proxies
// ---------------------------------------------------------------------------------------------

// The apartment model of the calling thread: COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED, or
// -1 when CoInitialize(Ex) was not called on it.
int current_apartment_model() noexcept;

namespace detail {
struct apartment;
}  // namespace detail

// A single-threaded apartment as a proxy sees it; shared so that it outlives a proxy's calls.
using apartment_ref = std::shared_ptr<detail::apartment>;

// The calling thread's apartment when it is single-threaded; null otherwise.
apartment_ref current_sta() noexcept;

// Runs `call` on the apartment's thread and answers its result: directly when the caller is that
// thread, otherwise through the apartment's hidden window while the caller waits, dispatching its
// own window messages (so calls into the caller's apartment are served meanwhile). The wait has no
// bound, as a direct call has none; when the apartment ends before the call ran, the call is not
// run and the answer is RPC_E_DISCONNECTED. Exceptions of `call` are mapped as com_boundary(E_FAIL).
HRESULT call_in_apartment(const apartment_ref& apartment, std::function<HRESULT()> call);
// Runs `work` on the apartment's thread without waiting for it (directly when already there, or
// when the apartment has ended).
void post_to_apartment(const apartment_ref& apartment, std::function<void()> work);

// Makes a proxy for interface riid of `object`, which lives in `apartment`. The proxy takes over
// the reference in `object`; *proxy gets the proxy's pointer for riid.
using proxy_factory = HRESULT (*)(const apartment_ref& apartment, IUnknown* object, void** proxy);

// Registers the proxy for an IID (replacing an earlier one); null removes it.
void register_proxy(REFIID iid, proxy_factory factory);

namespace detail {
HRESULT proxy_query_other(const apartment_ref& apartment, IUnknown* object, REFIID riid, void** ppv);
void release_in_apartment(const apartment_ref& apartment, IUnknown* object) noexcept;
}  // namespace detail

// The base of a hand-written proxy for interface I: it implements IUnknown (IUnknown, I and
// IAgileObject answer the proxy; other IIDs are asked of the object in its apartment and wrapped
// when they have a proxy themselves) and holds the object, which it releases in its apartment.
// A method is one line, and the proxy is registered once:
//
//     class CCounterProxy final : public platform::proxy_base<ICounter> {
//     public:
//         using proxy_base::proxy_base;
//         HRESULT Add(LONG n, LONG* sum) override { return call([=](ICounter* p) { return p->Add(n, sum); }); }
//     };
//     platform::register_proxy<ICounter, CCounterProxy>();
//
// Arguments are used by the object's thread while the caller waits, so pointers stay valid.
// Interface pointers passed as arguments reach the object as they are (marshal them yourself
// where the object keeps them).
template <typename I>
class proxy_base : public I {
public:
    proxy_base(apartment_ref apartment, I* object) noexcept : m_apartment(std::move(apartment)), m_object(object) {}
    proxy_base(const proxy_base&) = delete;
    proxy_base& operator=(const proxy_base&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // A proxy may be called from any thread: marshalling it again hands out the proxy itself.
        if (riid == IID_IUnknown || riid == iid_of<I> || riid == IID_IAgileObject) {
            AddRef();
            *ppv = static_cast<I*>(this);
            return S_OK;
        }
        return detail::proxy_query_other(m_apartment, m_object, riid, ppv);
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~proxy_base() { detail::release_in_apartment(m_apartment, m_object); }

    // Runs `method(object)` in the object's apartment (see call_in_apartment).
    template <typename Method>
    HRESULT call(Method&& method)
    {
        I* object = m_object;
        return call_in_apartment(m_apartment, [&method, object]() -> HRESULT { return method(object); });
    }
    I* object() const noexcept { return m_object; }
    const apartment_ref& apartment() const noexcept { return m_apartment; }

private:
    apartment_ref m_apartment;
    I* m_object;
    std::atomic<ULONG> m_refs{1};
};

// The base of a proxy for a dual interface I (derived from IDispatch): the four IDispatch methods
// are carried like the others, and IID_IDispatch answers the proxy.
template <typename I>
class dispatch_proxy_base : public proxy_base<I> {
public:
    using proxy_base<I>::proxy_base;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && riid == IID_IDispatch) {
            this->AddRef();
            *ppv = static_cast<IDispatch*>(static_cast<I*>(this));
            return S_OK;
        }
        return proxy_base<I>::QueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        return this->call([=](I* p) { return p->GetTypeInfoCount(pctinfo); });
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override
    {
        return this->call([=](I* p) { return p->GetTypeInfo(iTInfo, lcid, ppTInfo); });
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override
    {
        return this->call([&](I* p) { return p->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId); });
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        return this->call([&](I* p) {
            return p->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
        });
    }
};

// register_proxy for a proxy class P (derived from proxy_base<I>, constructed from (apartment, I*)).
template <typename I, typename P>
void register_proxy()
{
    register_proxy(iid_of<I>, [](const apartment_ref& apartment, IUnknown* object, void** proxy) -> HRESULT {
        return com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
            // The object is stored as I*: the marshal table holds the pointer for iid_of<I>.
            *proxy = static_cast<I*>(new P(apartment, static_cast<I*>(object)));
            return S_OK;
        });
    });
}

}  // namespace platform

// Returns the failure of an HRESULT expression (evaluated once) from the enclosing function, after
// reporting file, line and expression text to the failure trace hook.
#define RETURN_IF_FAILED(expr)                                                                     \
    do {                                                                                           \
        const HRESULT vkq_hr_ = (expr);                                                            \
        if (FAILED(vkq_hr_)) {                                                                     \
            ::platform::detail::report_failure(vkq_hr_, __FILE__, __LINE__, #expr);                \
            return vkq_hr_;                                                                        \
        }                                                                                          \
    } while (0)

// RETURN_IF_FAILED without the report, for a failure that is an ordinary answer (an absent entry,
// an optional interface), so that the failure trace shows only what went wrong.
#define RETURN_IF_FAILED_EXPECTED(expr)                                                            \
    do {                                                                                           \
        const HRESULT vkq_hr_ = (expr);                                                            \
        if (FAILED(vkq_hr_))                                                                       \
            return vkq_hr_;                                                                        \
    } while (0)
