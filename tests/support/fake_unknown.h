// The one IUnknown of every fake and double in the tests: QueryInterface over the platform's
// interface table, a real reference count and a count of the fakes alive, which the listener of
// test_main.cpp checks at the end of every test.
//
//     class fake_sink final : public vkq::test::counted<fake_sink, ISink, IOther> {
//         // optional: its own table (the default has entry<I> for every base, in order)
//         using interfaces = platform::interface_table<fake_sink, platform::entry<ISink>,
//                                                      platform::entry_as<IDispatch, ISink>>;
//         // optional: decides before the table (S_FALSE: the table answers)
//         HRESULT before_table(REFIID riid, void** ppv);
//     };
//     fake_sink* heap = vkq::test::make_fake<fake_sink>(args...);   // deletes itself at zero
//     fake_sink scoped(args...);                                      // the scope's reference
//
// A fake made by make_fake starts with the creator's reference and deletes itself when the last
// goes. A fake on the stack or inside another object holds its scope's reference: it fails the
// test when it is released below that, or destroyed while someone still holds it.
#pragma once

#include "platform/atlcom.h"
#include "platform/unknwn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <concepts>
#include <utility>

namespace vkq::test {

// Counted fakes alive in the whole process, of every class.
inline std::atomic<int> g_live_fakes{0};
inline int live_fakes() { return g_live_fakes.load(); }

template <class T, class... Args>
T* make_fake(Args&&... args);

template <class D>
concept decides_before_table = requires(D* d, REFIID riid, void** ppv) {
    { d->before_table(riid, ppv) } -> std::same_as<HRESULT>;
};

// Bases are the fake's interfaces, or implementation classes that bring them.
template <class D, class... Bases>
class counted : public Bases... {
public:
    using interfaces = platform::interface_table<D, platform::entry<Bases>...>;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        D* self = static_cast<D*>(this);
        if constexpr (decides_before_table<D>) {
            if (ppv) {
                *ppv = nullptr;
                const HRESULT hr = self->before_table(riid, ppv);
                if (hr != S_FALSE)
                    return hr;
            }
        }
        return platform::detail::query_interface<D>(self, riid, ppv);
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) {
            if (m_deletes)
                delete this;
            else
                ADD_FAILURE() << "a fake on the stack or inside another object lost its scope's reference";
        }
        return left;
    }

    // References now held (the creator's or the scope's included).
    ULONG refs() const { return m_refs; }
    // Fakes of this class alive in the whole process.
    static int live() { return s_live.load(); }

    counted(const counted&) = delete;
    counted& operator=(const counted&) = delete;

protected:
    counted()
    {
        ++s_live;
        ++g_live_fakes;
    }
    virtual ~counted()
    {
        if (!m_deletes && m_refs != 1)
            ADD_FAILURE() << "a fake was destroyed holding " << m_refs << " references (only its scope's expected)";
        --s_live;
        --g_live_fakes;
    }

private:
    template <class T, class... Args>
    friend T* make_fake(Args&&... args);

    std::atomic<ULONG> m_refs{1};
    bool m_deletes = false;
    static inline std::atomic<int> s_live{0};
};

// A new fake holding the caller's reference; it deletes itself at the last Release.
template <class T, class... Args>
T* make_fake(Args&&... args)
{
    T* fake = new T(std::forward<Args>(args)...);
    fake->m_deletes = true;
    return fake;
}

// IDispatch without type information, for fakes of dual interfaces.
template <class D, class... Bases>
class counted_dispatch : public counted<D, Bases...> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// An object with nothing but IUnknown.
class fake_unknown final : public counted<fake_unknown, IUnknown> {};

}  // namespace vkq::test
