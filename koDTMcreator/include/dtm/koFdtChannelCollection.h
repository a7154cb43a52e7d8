// The channel collection of a device DTM (class CLSID_kofdtChannelCollection): channel objects
// under unique names, kept in the order they were added, reached by name or by 1-based index; and
// the stand-in class of process channels (CLSID_kofdtProcessChannel), which keeps the name it is
// given. Neither class is in a module's object map: `CkoFdtChannelClassRegistration` puts both
// into the process's class table for as long as it lives (the module holds one from attach to
// detach), so the container creates them with CoCreateInstance.
//
// The collection is free-threaded and agile: readers run side by side, Add and Remove exclusively,
// and no lock is held while a channel is called (AddRef and Release of the items excepted).
#pragma once

#include "dtm/koFdtChannelInterfaces.h"

#include "platform/atlcom.h"
#include "platform/com.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

class CkoFdtChannelCollection : public CComObjectRootEx<CComMultiThreadModel>,
                                public IDispatchImpl<IkoFdtChannelCollection>,
                                public IDispatchImpl<IFdtChannelCollection> {
public:
    using interfaces = platform::interface_table<
        CkoFdtChannelCollection, platform::entry<IkoFdtChannelCollection>, platform::entry<IFdtChannelCollection>,
        platform::entry_as<IDispatch, IkoFdtChannelCollection>, platform::entry_agile>;

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease();

    // A name key (VT_BSTR, compared case-sensitively) or an index key (an integer type, 1-based).
    HRESULT Item(VARIANT key, IDispatch** channel) override;
    HRESULT Count(LONG* count) override;
    HRESULT _NewEnum(IUnknown** enumerator) override;
    HRESULT Slot10(VARIANT key, VARIANT* value) override;
    HRESULT Slot11() override;
    // E_POINTER for a null channel; E_INVALIDARG for a key that is no text or a name already there.
    HRESULT Add(IDispatch* channel, VARIANT key) override;
    HRESULT Remove(VARIANT key) override;

protected:
    CkoFdtChannelCollection() = default;

private:
    mutable std::shared_mutex m_lock;  // guards m_items
    std::vector<std::pair<std::u16string, CComPtr<IDispatch>>> m_items;
};

// The stand-in of a process channel: it keeps the name it is handed; the DTM it belongs to is
// noted but not held (the DTM holds the channel).
class CkoFdtProcessChannel : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IkoFdtProcessChannel> {
public:
    using interfaces = platform::interface_table<CkoFdtProcessChannel, platform::entry<IkoFdtProcessChannel>,
                                                 platform::entry_as<IDispatch, IkoFdtProcessChannel>,
                                                 platform::entry_agile>;

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    // E_INVALIDARG for a null DTM.
    HRESULT SetProcessChannel(BSTR name, IUnknown* dtm) override;
    HRESULT GetProcessChannelName(BSTR* name) override;

protected:
    CkoFdtProcessChannel() = default;

private:
    mutable std::mutex m_lock;  // guards m_name
    std::u16string m_name;
    bool m_named = false;
};

// Both classes in the class table while the object lives.
class CkoFdtChannelClassRegistration {
public:
    CkoFdtChannelClassRegistration();
    CkoFdtChannelClassRegistration(const CkoFdtChannelClassRegistration&) = delete;
    CkoFdtChannelClassRegistration& operator=(const CkoFdtChannelClassRegistration&) = delete;
    // true when both classes were registered.
    bool registered() const noexcept { return m_collection && m_processChannel; }

private:
    platform::unique_class_registration m_collection;
    platform::unique_class_registration m_processChannel;
};
