// The owning-holder family: one unique holder for every platform resource, plus struct holders.
//
// `unique_any<Traits>` owns one value of `Traits::type`; `Traits` names the invalid value and the
// close function. Other areas instantiate it for their handles:
//
//     using unique_hkey = platform::unique_any<platform::close_traits<HKEY, &RegCloseKey>>;
//     using unique_socket = platform::unique_any<platform::close_traits<SOCKET, &closesocket, INVALID_SOCKET>>;
//
// `put()` closes what is held and hands out the empty slot for an out parameter; copies are deleted.
// The OLE Automation holders (BSTR, VARIANT, SAFEARRAY) are defined here too, so that this header
// alone gives every holder the code needs.
#pragma once

#include "platform/oleauto.h"

#include <concepts>
#include <cstring>
#include <string_view>
#include <utility>

namespace platform {

// ---------------------------------------------------------------------------------------------
// unique_any
// ---------------------------------------------------------------------------------------------

// Traits of a resource whose close function takes the value, and whose invalid value is a
// compile-time constant (null for pointers unless given). The close function's result is ignored:
// a holder cannot report it; call the close function yourself where its result matters.
template <typename T, auto Close, auto Invalid = T{}>
struct close_traits {
    using type = T;
    static constexpr type invalid() noexcept { return static_cast<type>(Invalid); }
    static void close(type value) noexcept { static_cast<void>(Close(value)); }
};

template <typename Traits>
concept holder_traits = requires(typename Traits::type v) {
    { Traits::invalid() } -> std::convertible_to<typename Traits::type>;
    Traits::close(v);
};

// Owns one resource; closes it on destruction, reset or put.
template <holder_traits Traits>
class unique_any {
public:
    using traits = Traits;
    using type = typename Traits::type;

    unique_any() noexcept = default;
    explicit unique_any(type value) noexcept : m_value(value) {}
    unique_any(unique_any&& other) noexcept : m_value(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    ~unique_any() { reset(); }

    // The held value (still owned).
    type get() const noexcept { return m_value; }
    bool is_valid() const noexcept { return !(m_value == Traits::invalid()); }
    explicit operator bool() const noexcept { return is_valid(); }

    // Closes the held value (if any) and takes `value`.
    void reset(type value = Traits::invalid()) noexcept
    {
        type old = std::exchange(m_value, value);
        if (!(old == Traits::invalid()))
            Traits::close(old);
    }
    // Gives up ownership without closing; the holder is left invalid.
    [[nodiscard]] type release() noexcept { return std::exchange(m_value, Traits::invalid()); }
    // Closes the held value and exposes the empty slot, for a function that returns through an
    // out parameter: `RegOpenKeyEx(..., key.put())`.
    type* put() noexcept
    {
        reset();
        return &m_value;
    }
    // The slot without closing first (for APIs that read and replace the value, e.g. SysReAllocString).
    type* addressof() noexcept { return &m_value; }

    void swap(unique_any& other) noexcept { std::swap(m_value, other.m_value); }

private:
    type m_value = Traits::invalid();
};

// ---------------------------------------------------------------------------------------------
// unique_struct
// ---------------------------------------------------------------------------------------------

// Owns the resources inside a platform struct (a VARIANT, for one): `Init` makes it empty, `Clear`
// frees what it holds. The holder is the struct itself, so its fields stay directly accessible
// and it can be passed wherever a `T*` is expected through `get()`/`put()`.
template <typename T, auto Init, auto Clear>
class unique_struct : public T {
public:
    unique_struct() noexcept { Init(static_cast<T*>(this)); }
    // Takes over what `value` holds (a bitwise move: the caller no longer owns it).
    explicit unique_struct(const T& value) noexcept { std::memcpy(static_cast<T*>(this), &value, sizeof(T)); }
    unique_struct(unique_struct&& other) noexcept
    {
        std::memcpy(static_cast<T*>(this), static_cast<T*>(&other), sizeof(T));
        Init(static_cast<T*>(&other));
    }
    unique_struct& operator=(unique_struct&& other) noexcept
    {
        if (this != &other) {
            reset();
            std::memcpy(static_cast<T*>(this), static_cast<T*>(&other), sizeof(T));
            Init(static_cast<T*>(&other));
        }
        return *this;
    }
    unique_struct(const unique_struct&) = delete;
    unique_struct& operator=(const unique_struct&) = delete;
    ~unique_struct() { reset(); }

    T* get() noexcept { return this; }
    const T* get() const noexcept { return this; }
    // Frees what is held and leaves the struct empty.
    void reset() noexcept
    {
        static_cast<void>(Clear(static_cast<T*>(this)));
        Init(static_cast<T*>(this));
    }
    // Takes over what `value` holds, after freeing the current content.
    void reset(const T& value) noexcept
    {
        reset();
        std::memcpy(static_cast<T*>(this), &value, sizeof(T));
    }
    // Hands the content to the caller, who must free it; the holder is left empty.
    [[nodiscard]] T release() noexcept
    {
        T out;
        std::memcpy(&out, static_cast<T*>(this), sizeof(T));
        Init(static_cast<T*>(this));
        return out;
    }
    // Frees what is held and exposes the empty struct for an out parameter.
    T* put() noexcept
    {
        reset();
        return this;
    }
};

// ---------------------------------------------------------------------------------------------
// OLE Automation holders
// ---------------------------------------------------------------------------------------------

using unique_bstr = unique_any<close_traits<BSTR, &SysFreeString>>;
using unique_safearray = unique_any<close_traits<SAFEARRAY*, &SafeArrayDestroy>>;
using unique_variant = unique_struct<VARIANT, &VariantInit, &VariantClear>;

// Keeps a SAFEARRAY's data accessed (SafeArrayAccessData) for the scope, typed as T. Not valid
// when the array is null, cannot be locked, or its element size is not sizeof(T).
template <typename T>
class safearray_access {
public:
    explicit safearray_access(SAFEARRAY* psa) noexcept
    {
        void* data = nullptr;
        if (psa && SafeArrayGetElemsize(psa) == sizeof(T) && SUCCEEDED(SafeArrayAccessData(psa, &data))) {
            m_array = psa;
            m_data = static_cast<T*>(data);
        }
    }
    safearray_access(const safearray_access&) = delete;
    safearray_access& operator=(const safearray_access&) = delete;
    ~safearray_access()
    {
        if (m_array)
            SafeArrayUnaccessData(m_array);
    }

    bool is_valid() const noexcept { return m_array != nullptr; }
    explicit operator bool() const noexcept { return is_valid(); }
    T* data() const noexcept { return m_data; }
    // Elements over all dimensions.
    size_t size() const noexcept
    {
        if (!m_array)
            return 0;
        size_t n = 1;
        for (USHORT d = 0; d < m_array->cDims; ++d)
            n *= m_array->rgsabound[d].cElements;
        return n;
    }
    T& operator[](size_t i) const noexcept { return m_data[i]; }
    T* begin() const noexcept { return m_data; }
    T* end() const noexcept { return m_data + size(); }

private:
    SAFEARRAY* m_array = nullptr;
    T* m_data = nullptr;
};

// A new BSTR holding `text` (embedded NULs kept); invalid only when memory runs out.
inline unique_bstr make_bstr(std::u16string_view text)
{
    return unique_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

}  // namespace platform
