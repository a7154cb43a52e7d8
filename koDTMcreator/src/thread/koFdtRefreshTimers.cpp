// The process-wide timer registry and the refresh-timer table.
#include "thread/koFdtRefreshTimers.h"

#include <new>

namespace {

// The registry and its lock live until the process ends: a timer object destroyed during static
// destruction still finds them.
struct TimerRegistry {
    platform::critical_section lock;
    std::map<UINT_PTR, CTimerBase*> timers;
};

TimerRegistry& timer_registry()
{
    static TimerRegistry* registry = new TimerRegistry;
    return *registry;
}

}  // namespace

CTimerBase::~CTimerBase()
{
    SetTimerInterval(0);
}

bool CTimerBase::SetTimerInterval(DWORD milliseconds)
{
    if (milliseconds == m_interval)
        return true;
    TimerRegistry& registry = timer_registry();
    platform::critical_section_guard guard(registry.lock.get());
    if (m_timerId != 0) {
        registry.timers.erase(m_timerId);
        KillTimer(nullptr, m_timerId);
        m_timerId = 0;
    }
    m_interval = milliseconds;
    if (milliseconds != 0) {
        const UINT_PTR id = SetTimer(nullptr, 0, milliseconds, &CTimerBase::TimerProc);
        if (id != 0) {
            try {
                registry.timers[id] = this;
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
    CTimerBase* target = nullptr;
    DWORD elapsed = 0;
    {
        TimerRegistry& registry = timer_registry();
        platform::critical_section_guard guard(registry.lock.get());
        const auto found = registry.timers.find(timerId);
        if (found == registry.timers.end())
            return;
        target = found->second;
        elapsed = GetTickCount() - target->m_lastTick;  // unsigned: the tick counter's wrap is harmless
        target->m_lastTick += elapsed;
    }
    // The object leaves the registry only through its own SetTimerInterval, on this same thread.
    target->OnTimerElapsed(elapsed);
}

size_t CTimerBase::RegisteredTimerCount()
{
    TimerRegistry& registry = timer_registry();
    platform::critical_section_guard guard(registry.lock.get());
    return registry.timers.size();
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
