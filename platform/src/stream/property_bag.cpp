// The property bag: named VARIANTs, names compared without regard to case, each value a deep copy.
#include "stream_internal.h"

#include "platform/holder.h"
#include "platform/text.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

// Holds named VARIANTs in a vector and searches them one by one, with a mutex guarding the list.
// Both directions copy: Write takes its deep copy of the caller's value before locking and then
// moves it in, while Read copies the stored value out under the lock and does any type conversion
// after releasing it. Callers therefore never share BSTRs or arrays with the bag.
class property_bag : public CComObjectRootEx<CComMultiThreadModel>, public IPropertyBag {
public:
    using interfaces = platform::interface_table<property_bag, platform::entry<IPropertyBag>>;

    void init() {}

    HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override
    {
        if (!pszPropName || !pVar)
            return E_POINTER;
        // Taken before *pVar is overwritten at the end. VT_EMPTY asks for the value in its stored
        // type; a stored VT_I4 of 5 read with VT_BSTR comes back as the string "5".
        const VARTYPE wanted = pVar->vt;
        platform::unique_variant value;
        {
            std::lock_guard guard(m_lock);
            const entry* e = find(pszPropName);
            if (!e) {
                report(pErrorLog, pszPropName, E_INVALIDARG);
                return E_INVALIDARG;
            }
            const HRESULT hr = VariantCopy(value.get(), &e->value);
            if (FAILED(hr))
                return hr;
        }
        if (wanted != VT_EMPTY && wanted != value.vt) {
            platform::unique_variant changed;
            const HRESULT hr = VariantChangeType(changed.get(), value.get(), 0, wanted);
            if (FAILED(hr)) {
                report(pErrorLog, pszPropName, hr);
                return hr;
            }
            value = std::move(changed);
        }
        // The caller's VARIANT names a type only; whatever it held is not ours to free.
        *pVar = value.release();
        return S_OK;
    }

    HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) override
    {
        if (!pszPropName || !pVar)
            return E_POINTER;
        // A failed copy returns before the list is touched, so the old value stays.
        platform::unique_variant copy;
        const HRESULT hr = VariantCopy(copy.get(), pVar);
        if (FAILED(hr))
            return hr;
        std::lock_guard guard(m_lock);
        try {
            if (entry* e = find(pszPropName)) {
                e->value = std::move(copy);
            } else {
                m_entries.emplace_back();
                m_entries.back().name = pszPropName;
                m_entries.back().value = std::move(copy);
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    struct entry {
        std::u16string name;
        platform::unique_variant value;
    };

    // Call with m_lock held. The pointer goes into the vector, so a later emplace_back may
    // invalidate it.
    entry* find(LPCOLESTR name)
    {
        for (entry& e : m_entries)
            if (platform::equals_ignore_case(e.name, name))
                return &e;
        return nullptr;
    }

    static void report(IErrorLog* log, LPCOLESTR name, HRESULT hr)
    {
        if (!log)
            return;
        // The error code is the one field filled in; the rest stays zero.
        EXCEPINFO info{};
        info.scode = hr;
        log->AddError(name, &info);
    }

    std::mutex m_lock;
    std::vector<entry> m_entries;
};

}  // namespace

HRESULT platform::create_property_bag(IPropertyBag** bag)
{
    if (!bag)
        return E_POINTER;
    return platform::detail::make_stream_object<property_bag>(bag);
}
