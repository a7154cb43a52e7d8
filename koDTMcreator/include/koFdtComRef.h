// A counted interface pointer for the generic DTM layer's own code, until the ATL stand-in's
// CComPtr is there to take its place. Holds one reference; copies add one, moves take it over.
#pragma once

#include "platform/unknwn.h"

#include <utility>

namespace kofdt {

template <typename T>
class com_ref {
public:
    com_ref() noexcept = default;
    // Adds a reference to p (null allowed).
    explicit com_ref(T* p) noexcept : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    com_ref(const com_ref& other) noexcept : com_ref(other.m_p) {}
    com_ref(com_ref&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    com_ref& operator=(const com_ref& other) noexcept
    {
        com_ref copy(other);
        std::swap(m_p, copy.m_p);
        return *this;
    }
    com_ref& operator=(com_ref&& other) noexcept
    {
        com_ref taken(std::move(other));
        std::swap(m_p, taken.m_p);
        return *this;
    }
    ~com_ref() { reset(); }

    // Takes over a reference the caller owns.
    static com_ref attach(T* p) noexcept
    {
        com_ref r;
        r.m_p = p;
        return r;
    }
    // Hands the reference to the caller.
    [[nodiscard]] T* detach() noexcept { return std::exchange(m_p, nullptr); }

    void reset() noexcept
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    // Releases what is held and exposes the slot for an out parameter.
    T** put() noexcept
    {
        reset();
        return &m_p;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // The object queried for Q; empty when it lacks Q (hr tells why when given).
    template <typename Q>
    com_ref<Q> query(HRESULT* hr = nullptr) const noexcept
    {
        com_ref<Q> q;
        HRESULT result = E_NOINTERFACE;
        if (m_p)
            result = m_p->QueryInterface(platform::iid_of<Q>, q.put_void());
        if (FAILED(result))
            q.reset();
        if (hr)
            *hr = m_p ? result : E_POINTER;
        return q;
    }

private:
    T* m_p = nullptr;
};

}  // namespace kofdt
