// The process-wide timer registry and the refresh-timer table.
#include "thread/koFdtRefreshTimers.h"

#include <algorithm>
#include <atomic>
#include <new>

// Each thread has a registry of its own: a thread timer ticks only on the thread that set it, so
// the tick of one DTM thread never waits for a lock or searches a table that another DTM thread
// uses. The object keeps a reference to the registry it is in, so that leaving it works from
// any thread and after the registry's thread has ended.
struct CTimerBase::Registry {
    platform::critical_section lock;
    std::vector<std::pair<UINT_PTR, CTimerBase*>> timers;  // a thread has a timer or two
};

namespace {

std::atomic<size_t> g_registeredTimers{0};

// The calling thread's registry; null when there is no memory for it.
const std::shared_ptr<CTimerBase::Registry>& thread_registry()
{
    thread_local std::shared_ptr<CTimerBase::Registry> registry = [] {
        try {
            return std::make_shared<CTimerBase::Registry>();
        } catch (const std::bad_alloc&) {
            return std::shared_ptr<CTimerBase::Registry>();
        }
    }();
    return registry;
}

}  // namespace

CTimerBase::~CTimerBase()
{
    SetTimerInterval(0);
}

void CTimerBase::LeaveRegistry()
{
    if (!m_registry)
        return;
    {
        platform::critical_section_guard guard(m_registry->lock.get());
        auto& timers = m_registry->timers;
        const auto found = std::find_if(timers.begin(), timers.end(), [&](const auto& t) { return t.second == this; });
        if (found != timers.end()) {
            timers.erase(found);
            g_registeredTimers.fetch_sub(1);
        }
    }
    m_registry.reset();
}

bool CTimerBase::SetTimerInterval(DWORD milliseconds)
{
    if (milliseconds == m_interval)
        return true;
    if (m_timerId != 0) {
        LeaveRegistry();
        KillTimer(nullptr, m_timerId);
        m_timerId = 0;
    }
    m_interval = milliseconds;
    if (milliseconds != 0) {
        const std::shared_ptr<Registry>& registry = thread_registry();
        if (!registry)
            return true;  // without a registry a timer would tick for nothing
        const UINT_PTR id = SetTimer(nullptr, 0, milliseconds, &CTimerBase::TimerProc);
        if (id != 0) {
            try {
                platform::critical_section_guard guard(registry->lock.get());
                registry->timers.emplace_back(id, this);
                g_registeredTimers.fetch_add(1);
                m_registry = registry;
                m_timerId = id;
                m_lastTick = GetTickCount();
            } catch (const std::bad_alloc&) {
                KillTimer(nullptr, id);  // a timer nobody can find would tick for nothing
            }
        }
    }
    return true;
}

void CALLBACK CTimerBase::TimerProc(HWND, UINT, UINT_PTR timerId, DWORD)
{
    const std::shared_ptr<Registry>& registry = thread_registry();
    if (!registry)
        return;
    CTimerBase* target = nullptr;
    DWORD elapsed = 0;
    {
        // Only an object destroyed on another thread takes this lock from elsewhere.
        platform::critical_section_guard guard(registry->lock.get());
        for (const auto& [id, timer] : registry->timers)
            if (id == timerId) {
                target = timer;
                break;
            }
        if (!target)
            return;
        elapsed = GetTickCount() - target->m_lastTick;  // unsigned: the tick counter's wrap is harmless
        target->m_lastTick += elapsed;
    }
    // The object leaves the registry only through its own SetTimerInterval, on this same thread.
    target->OnTimerElapsed(elapsed);
}

size_t CTimerBase::RegisteredTimerCount()
{
    return g_registeredTimers.load();
}

HRESULT CRefreshTimerTable::AddRefreshTimer(ULONG parameterId, ULONG interval)
{
    if (RefreshTimerEntry* entry = FindEntry(parameterId)) {
        if (interval < entry->interval) {
            entry->interval = interval;
            if (entry->remaining > interval)
                entry->remaining = interval;
        }
        ++entry->users;
        return S_OK;
    }
    try {
        m_timers.emplace(parameterId, RefreshTimerEntry{parameterId, interval, interval, false, 1});
    } catch (const std::bad_alloc&) {
        // The caller cannot do better than go on without this timer.
    }
    return S_OK;
}

HRESULT CRefreshTimerTable::ChangeRefreshTimer(ULONG parameterId, ULONG interval)
{
    RefreshTimerEntry* entry = FindEntry(parameterId);
    if (!entry)
        return E_FAIL;
    if (interval < entry->interval) {
        entry->interval = interval;
        if (entry->remaining > interval)
            entry->remaining = interval;
    }
    return S_OK;
}

HRESULT CRefreshTimerTable::RemoveRefreshTimer(ULONG parameterId)
{
    RefreshTimerEntry* entry = FindEntry(parameterId);
    if (!entry)
        return E_FAIL;
    if (--entry->users == 0)
        m_timers.erase(parameterId);
    return S_OK;
}

void CRefreshTimerTable::RefreshTimerDone(ULONG parameterId)
{
    if (RefreshTimerEntry* entry = FindEntry(parameterId))
        entry->busy = false;
}

const RefreshTimerEntry* CRefreshTimerTable::Find(ULONG parameterId) const
{
    const auto found = m_timers.find(parameterId);
    return found == m_timers.end() ? nullptr : &found->second;
}

RefreshTimerEntry* CRefreshTimerTable::FindEntry(ULONG parameterId)
{
    const auto found = m_timers.find(parameterId);
    return found == m_timers.end() ? nullptr : &found->second;
}
