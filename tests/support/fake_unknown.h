// A counting fake COM object for tests: it counts its references and the objects still alive, so a
// test can check that every AddRef met its Release.
#pragma once

#include "platform/unknwn.h"

#include <atomic>

namespace vkq::test {

// Starts with one reference (the creator's); deletes itself at zero.
class fake_unknown final : public IUnknown {
public:
    fake_unknown() { ++s_live; }
    fake_unknown(const fake_unknown&) = delete;
    fake_unknown& operator=(const fake_unknown&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        AddRef();
        *ppvObject = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // References now held (the creator's included).
    ULONG refs() const { return m_refs; }
    // fake_unknown objects not yet destroyed, in the whole process.
    static int live() { return s_live; }

private:
    ~fake_unknown() { --s_live; }

    std::atomic<ULONG> m_refs{1};
    static inline std::atomic<int> s_live{0};
};

}  // namespace vkq::test
