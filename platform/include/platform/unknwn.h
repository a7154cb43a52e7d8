// Stand-in for the COM base interface (unknwn.h subset): IUnknown and the way every interface
// names its IID.
//
// An interface is a struct of pure virtual methods in the platform's order, with no data and no
// destructor. Its IID is attached beside it by specialising `platform::iid_of`:
//
//     struct IFoo : IUnknown { virtual HRESULT Bar() = 0; };
//     template <> inline constexpr IID platform::iid_of<IFoo> = platform::make_guid("...");
//     inline constexpr const IID& IID_IFoo = platform::iid_of<IFoo>;
//
// Asking for the IID of a type that has none is a compile error naming the type.
#pragma once

#include "platform/types.h"

namespace platform {
template <typename T>
struct no_iid_declared_for : std::false_type {};

template <typename T>
consteval GUID missing_iid()
{
    static_assert(no_iid_declared_for<T>::value, "this interface has no IID: specialise platform::iid_of<T>");
    return GUID{};
}

// The IID of interface T.
template <typename T>
inline constexpr GUID iid_of = missing_iid<T>();
}  // namespace platform

// ---------------------------------------------------------------------------------------------
// IUnknown
// ---------------------------------------------------------------------------------------------
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // Typed form: QueryInterface(&pFoo) asks for iid_of<IFoo>.
    template <typename Q>
    HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(platform::iid_of<Q>, reinterpret_cast<void**>(pp));
    }
};
using LPUNKNOWN = IUnknown*;

template <>
inline constexpr IID platform::iid_of<IUnknown> = platform::make_guid("00000000-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IUnknown = platform::iid_of<IUnknown>;

// IID_PPV_ARGS(&p): the IID of p's interface type and p as void**.
#define IID_PPV_ARGS(pp) \
    ::platform::iid_of<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>, reinterpret_cast<void**>(pp)
