/*
 * Keeps channel objects as pairs of name and IDispatch pointer in insertion order, and finds them
 * by exact name or by 1-based position. Readers share the collection's lock while Add and Remove
 * hold it exclusively, and channels leaving the collection are released only after the lock is
 * given up. An enumerator works on its own copy of the pointers, so later changes to the
 * collection do not reach it. A separate small class stores a process channel's name, and a
 * registration object registers class creation functions for both the collection and that channel.
 */
#include "dtm/koFdtChannelCollection.h"

#include "platform/holder.h"

#include <algorithm>

namespace {

// A snapshot of VT_DISPATCH items.
class CChannelEnum : public CComObjectRootEx<CComMultiThreadModel>, public IEnumVARIANT {
public:
    using interfaces = platform::interface_table<CChannelEnum, platform::entry<IEnumVARIANT>, platform::entry_agile>;

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    // Takes no lock, so it may be called only on a new enumerator that no other thread can reach
    // yet, as _NewEnum and Clone do.
    void Assign(std::vector<CComPtr<IDispatch>> items, size_t position)
    {
        m_items = std::move(items);
        m_position = position;
    }

    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override
    {
        // The caller may omit the fetched count only when asking for at most one item; otherwise
        // it could not tell how many variants were filled.
        if (!rgVar || (celt > 1 && !pCeltFetched))
            return E_POINTER;
        std::lock_guard guard(m_lock);
        ULONG fetched = 0;
        // Hands out items until the request is met or the snapshot ends. With three items and
        // position 2, a request for five fills one variant, moves to position 3 and returns
        // S_FALSE.
        for (; fetched < celt && m_position < m_items.size(); ++fetched, ++m_position) {
            VariantInit(&rgVar[fetched]);
            rgVar[fetched].vt = VT_DISPATCH;
            rgVar[fetched].pdispVal = m_items[m_position];
            // Assigning the raw pointer does not count a reference, so it is added by hand. The
            // caller gives it back by clearing the variant.
            if (rgVar[fetched].pdispVal)
                rgVar[fetched].pdispVal->AddRef();
        }
        if (pCeltFetched)
            *pCeltFetched = fetched;
        return fetched == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        std::lock_guard guard(m_lock);
        const size_t left = m_items.size() - m_position;
        // The step is limited to what is left, so the position never passes the end and the
        // subtraction above cannot wrap. With three items and position 1, skipping five stops at 3
        // and returns S_FALSE.
        m_position += std::min<size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        std::lock_guard guard(m_lock);
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        CComObject<CChannelEnum>* copy = nullptr;
        RETURN_IF_FAILED(CComObject<CChannelEnum>::CreateInstance(&copy));
        // CreateInstance returns an object with no reference yet. The holder takes the first one,
        // so the copy is freed if a later step fails.
        CComPtr<IEnumVARIANT> holder(copy);
        {
            // Items and position are copied under one lock, so the clone continues exactly where
            // this enumerator stands even if another thread calls Next.
            std::lock_guard guard(m_lock);
            copy->Assign(m_items, m_position);
        }
        *ppEnum = holder.Detach();
        return S_OK;
    }

protected:
    CChannelEnum() = default;

private:
    std::mutex m_lock;
    std::vector<CComPtr<IDispatch>> m_items;
    size_t m_position = 0;
};

// The 0-based position of an index key (integer types, 1-based); false for anything else.
bool IndexOfKey(const VARIANT& key, size_t count, size_t* index)
{
    LONG number = 0;
    switch (key.vt) {
    case VT_I2:
        number = key.iVal;
        break;
    case VT_I4:
    case VT_INT:
        number = key.lVal;
        break;
    case VT_UI2:
        number = key.uiVal;
        break;
    case VT_UI4:
    case VT_UINT:
        // A value above the LONG range is refused before the cast, because LONG could not hold it.
        if (key.ulVal > 0x7FFFFFFFu)
            return false;
        number = static_cast<LONG>(key.ulVal);
        break;
    default:
        return false;
    }
    // Testing for values below 1 first keeps negative numbers away from the unsigned cast. With
    // three items, keys 1 to 3 give 0 to 2, while 0 and 4 are refused.
    if (number < 1 || static_cast<size_t>(number) > count)
        return false;
    *index = static_cast<size_t>(number) - 1;
    return true;
}

// Creation function in the form register_class is given below, one instance per class. Aggregation
// is refused, since the object is made with its own controlling unknown.
template <class T>
HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    CComObject<T>* object = nullptr;
    RETURN_IF_FAILED(CComObject<T>::CreateInstance(&object));
    // The holder owns the first reference. If QueryInterface fails, its release destroys the
    // object; if it succeeds, the caller's reference keeps the object alive.
    CComPtr<IUnknown> holder(object->GetControllingUnknown());
    return holder->QueryInterface(riid, ppv);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CkoFdtChannelCollection
// ---------------------------------------------------------------------------------------------
void CkoFdtChannelCollection::FinalRelease()
{
    std::vector<std::pair<std::u16string, CComPtr<IDispatch>>> items;
    {
        std::unique_lock guard(m_lock);
        items.swap(m_items);
    }
    // The channels go outside the lock: a channel's teardown may call back.
}

HRESULT CkoFdtChannelCollection::Item(VARIANT key, IDispatch** channel)
{
    if (!channel)
        return E_POINTER;
    *channel = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::shared_lock guard(m_lock);
        // A string key is always taken as a name, so "1" means a channel called "1" and not the
        // first one. In both branches a temporary CComPtr adds a reference and Detach passes it to
        // the caller.
        if (key.vt == VT_BSTR) {
            const std::u16string_view name = platform::bstr_view(key.bstrVal);
            const auto found = std::find_if(m_items.begin(), m_items.end(), [&](const auto& item) { return item.first == name; });
            if (found == m_items.end())
                return E_INVALIDARG;
            *channel = CComPtr<IDispatch>(found->second).Detach();
            return S_OK;
        }
        size_t index = 0;
        if (!IndexOfKey(key, m_items.size(), &index))
            return E_INVALIDARG;
        *channel = CComPtr<IDispatch>(m_items[index].second).Detach();
        return S_OK;
    });
}

HRESULT CkoFdtChannelCollection::Count(LONG* count)
{
    if (!count)
        return E_POINTER;
    std::shared_lock guard(m_lock);
    *count = static_cast<LONG>(m_items.size());
    return S_OK;
}

HRESULT CkoFdtChannelCollection::_NewEnum(IUnknown** enumerator)
{
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::vector<CComPtr<IDispatch>> items;
        {
            // The lock covers only the copying of pointers, each with its own reference. The
            // enumerator is created and filled after the lock is released.
            std::shared_lock guard(m_lock);
            items.reserve(m_items.size());
            for (const auto& item : m_items)
                items.push_back(item.second);
        }
        CComObject<CChannelEnum>* object = nullptr;
        RETURN_IF_FAILED(CComObject<CChannelEnum>::CreateInstance(&object));
        CComPtr<IEnumVARIANT> holder(object);
        object->Assign(std::move(items), 0);
        *enumerator = holder.Detach();
        return S_OK;
    });
}

HRESULT CkoFdtChannelCollection::Slot10(VARIANT, VARIANT* value)
{
    // The output is initialised despite the error, so a caller that clears it afterwards does not
    // work on random memory.
    if (value)
        VariantInit(value);
    return E_NOTIMPL;
}

HRESULT CkoFdtChannelCollection::Slot11() { return E_NOTIMPL; }

HRESULT CkoFdtChannelCollection::Add(IDispatch* channel, VARIANT key)
{
    if (!channel)
        return E_POINTER;
    if (key.vt != VT_BSTR)
        return E_INVALIDARG;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // The name is copied and the channel referenced before the lock is taken, which keeps the
        // exclusive section short.
        std::u16string name(platform::bstr_view(key.bstrVal));
        CComPtr<IDispatch> item(channel);
        std::unique_lock guard(m_lock);
        // The duplicate test and the insertion share one exclusive lock; otherwise two threads
        // could both find the name free and add it twice. The new channel goes last, so its index
        // is the new count.
        if (std::any_of(m_items.begin(), m_items.end(), [&](const auto& entry) { return entry.first == name; }))
            return E_INVALIDARG;
        m_items.emplace_back(std::move(name), std::move(item));
        return S_OK;
    });
}

// Only names are accepted here, unlike in Item. Later channels move up: after the second of three
// is removed, key 2 finds the former third and key 3 is invalid.
HRESULT CkoFdtChannelCollection::Remove(VARIANT key)
{
    if (key.vt != VT_BSTR)
        return E_INVALIDARG;
    CComPtr<IDispatch> removed;
    {
        std::unique_lock guard(m_lock);
        const std::u16string_view name = platform::bstr_view(key.bstrVal);
        const auto found = std::find_if(m_items.begin(), m_items.end(), [&](const auto& item) { return item.first == name; });
        if (found == m_items.end())
            return E_INVALIDARG;
        // The reference is moved without changing its count, so erase destroys an empty pointer
        // and no channel code runs under the lock.
        removed.Attach(found->second.Detach());
        m_items.erase(found);
    }
    return S_OK;  // the channel is released outside the lock
}

// ---------------------------------------------------------------------------------------------
// CkoFdtProcessChannel
// ---------------------------------------------------------------------------------------------
HRESULT CkoFdtProcessChannel::SetProcessChannel(BSTR name, IUnknown* dtm)
{
    // The dtm argument is only tested for null; no reference to it is kept.
    if (!dtm)
        return E_INVALIDARG;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::u16string text(platform::bstr_view(name));
        std::lock_guard guard(m_lock);
        m_name = std::move(text);
        // Records that a name was set, even an empty one, so that GetProcessChannelName can tell
        // this from no name at all.
        m_named = true;
        return S_OK;
    });
}

HRESULT CkoFdtProcessChannel::GetProcessChannelName(BSTR* name)
{
    if (!name)
        return E_POINTER;
    // Before any name is set, the result is null with S_OK. An empty name gives an allocated empty
    // string, so null after naming can only mean failed allocation.
    std::lock_guard guard(m_lock);
    *name = m_named ? SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size())) : nullptr;
    return m_named && !*name ? E_OUTOFMEMORY : S_OK;
}

// ---------------------------------------------------------------------------------------------
// CkoFdtChannelClassRegistration
// ---------------------------------------------------------------------------------------------
CkoFdtChannelClassRegistration::CkoFdtChannelClassRegistration()
    : m_collection(platform::register_class(CLSID_kofdtChannelCollection, &CreateObject<CkoFdtChannelCollection>)),
      m_processChannel(platform::register_class(CLSID_kofdtProcessChannel, &CreateObject<CkoFdtProcessChannel>))
{
}
