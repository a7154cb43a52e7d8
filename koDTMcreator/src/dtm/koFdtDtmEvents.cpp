// The device DTM's workers and the refresh lists of its controls.
#include "dtm/koFdtDtmEvents.h"

#include "dtm/koFdtActiveXContainer.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "platform/atlbase.h"

#include <algorithm>

// Null for any other state, so the caller must test the result before using it as text.
const char16_t* kofdt::DtmStateText(LONG state) noexcept
{
    switch (state) {
    case 9:
        return u"communicationSet";
    case 10:
        return u"goingOnline";
    case 11:
        return u"goingOffline";
    case 12:
        return u"online";
    default:
        return nullptr;
    }
}

// Compares the new list with the stored one and returns the timer changes instead of acting on
// them, so the lock is free again when the caller handles them. Stored 1:500 and 2:1000 against
// new 2:2000 and 3:250 gives change 2, add 3, remove 1, in that order.
std::vector<kofdt::RefreshTimerPost> kofdt::CRefreshLists::Update(const std::u16string& name,
                                                                  const std::vector<SParamUpdateInfo>& list)
{
    std::vector<RefreshTimerPost> posts;
    std::lock_guard guard(m_lock);
    // Creates the entry for a new name. The entry survives an empty list, and Get then reports the
    // name as existing.
    std::vector<SParamUpdateInfo>& stored = m_lists[name];
    // An id given twice is found again on its second turn, so the last interval wins: 5:100 then
    // 5:200 yields an add and a change.
    for (const SParamUpdateInfo& entry : list) {
        auto found = std::find_if(stored.begin(), stored.end(),
                                  [&](const SParamUpdateInfo& s) { return s.ulParamId == entry.ulParamId; });
        if (found == stored.end()) {
            stored.emplace_back(entry.ulParamId, entry.ulInterval);
            posts.push_back({kOpAddRefreshTimer, entry.ulParamId, entry.ulInterval});
        } else if (found->ulInterval != entry.ulInterval) {
            found->ulInterval = entry.ulInterval;
            posts.push_back({kOpChangeRefreshTimer, entry.ulParamId, entry.ulInterval});
        }
    }
    auto gone = [&](const SParamUpdateInfo& s) {
        return std::none_of(list.begin(), list.end(), [&](const SParamUpdateInfo& n) { return n.ulParamId == s.ulParamId; });
    };
    // Removals are collected before the erase because each post carries the stored interval.
    for (const SParamUpdateInfo& s : stored)
        if (gone(s))
            posts.push_back({kOpRemoveRefreshTimer, s.ulParamId, s.ulInterval});
    stored.erase(std::remove_if(stored.begin(), stored.end(), gone), stored.end());
    return posts;
}

// The exists flag separates an unknown name from a known one with an empty list; both return an
// empty vector.
std::vector<SParamUpdateInfo> kofdt::CRefreshLists::Get(const std::u16string& name, bool* exists) const
{
    std::lock_guard guard(m_lock);
    auto found = m_lists.find(name);
    if (exists)
        *exists = found != m_lists.end();
    std::vector<SParamUpdateInfo> copy;
    if (found != m_lists.end())
        for (const SParamUpdateInfo& s : found->second)
            copy.emplace_back(s.ulParamId, s.ulInterval);
    return copy;
}

// Copies the text and shares the event handle, so neither depends on how long the caller keeps its
// own.
COnStateChangedWorker::COnStateChangedWorker(const OLECHAR* document, std::shared_ptr<platform::unique_handle> done)
    : m_document(SysAllocString(document)), m_done(std::move(done))
{
}

// Signalled on destruction whatever Execute returned: the event tells the waiter that the worker
// is gone, not that the frame was informed.
COnStateChangedWorker::~COnStateChangedWorker()
{
    // Also for a worker whose job never ran: its waiter then need not wait out its time.
    if (m_done && m_done->get())
        SetEvent(m_done->get());
}

HRESULT COnStateChangedWorker::Execute(IFrameContainerCallback* frame, IkoFdtBaseDTM* dtm)
{
    if (!frame || !dtm)
        return E_FAIL;
    platform::unique_bstr tag;
    RETURN_IF_FAILED(dtm->GetSystemTag(tag.put()));
    CComQIPtr<IFrameStateEvents> events(frame);
    if (!events)
        return E_NOINTERFACE;
    return events->OnStateChanged(tag.get(), m_document.get());
}

HRESULT CActiveXMessageWorker::Execute(IFrameContainerCallback* frame, IkoFdtBaseDTM* dtm)
{
    if (!frame || !dtm)
        return E_FAIL;
    CComQIPtr<IkoFdtActiveXContainer> controls(dtm);
    // A DTM without this interface has no controls to tell, which counts as success;
    // COnStateChangedWorker fails when its frame lacks the interface.
    if (!controls)
        return S_OK;
    // Both variants hold plain VT_UI4 numbers and own no memory, so neither needs VariantClear.
    VARIANT id;
    VariantInit(&id);
    id.vt = VT_UI4;
    id.ulVal = kofdt::kDtmEventActiveXMessage;
    VARIANT data;
    VariantInit(&data);
    data.vt = VT_UI4;
    data.ulVal = m_messageId;
    static_cast<void>(controls->FireActiveXEvent(id, data));
    return S_OK;
}
