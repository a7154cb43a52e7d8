// The refresh timers of the DTM thread: one thread timer per DTM thread object (a 100 ms tick
// while the DTM is online), the per-thread registries from timer ids to their objects, and the
// table of per-parameter refresh timers that each tick counts down.
#pragma once

#include "platform/kernel.h"
#include "platform/user.h"

#include <map>
#include <memory>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Thread timer with the per-thread registry
// ---------------------------------------------------------------------------------------------

// The part of a timer object that the registry sees. Not copyable: the registry holds its address.
class CTimerBase {
public:
    CTimerBase(const CTimerBase&) = delete;
    CTimerBase& operator=(const CTimerBase&) = delete;

    // Switches the thread timer of the calling thread to a new interval (0: off). The same value
    // again changes nothing; a failed SetTimer keeps the interval without a timer. Always true.
    bool SetTimerInterval(DWORD milliseconds);
    DWORD GetTimerInterval() const noexcept { return m_interval; }
    // The thread timer's id, 0 while none runs.
    UINT_PTR GetTimerId() const noexcept { return m_timerId; }

    // The timer procedure shared by every timer object: finds the object of the timer id in the
    // calling thread's registry and hands it the milliseconds since its last tick. The registry
    // lock is not held while the object's tick runs.
    static void CALLBACK TimerProc(HWND hwnd, UINT message, UINT_PTR timerId, DWORD time);

    // Number of timers in the registries of all threads (for tests).
    static size_t RegisteredTimerCount();

    struct Registry;

protected:
    CTimerBase() = default;
    // Stops a timer that still runs, so the registry never keeps a freed object.
    ~CTimerBase();

    // One tick with the milliseconds since the last one.
    virtual void OnTimerElapsed(DWORD elapsed) = 0;

private:
    void LeaveRegistry();

    std::shared_ptr<Registry> m_registry;  // the registry of the thread that set the timer
    DWORD m_lastTick = 0;
    UINT_PTR m_timerId = 0;
    DWORD m_interval = 0;
};

// The timer base of a class T with a member `void OnTimer(DWORD elapsed)`.
template <class T>
class CTimerImpl : public CTimerBase {
protected:
    CTimerImpl() = default;
    ~CTimerImpl() = default;

private:
    void OnTimerElapsed(DWORD elapsed) override { static_cast<T*>(this)->OnTimer(elapsed); }
};

// ---------------------------------------------------------------------------------------------
// Per-parameter refresh timers
// ---------------------------------------------------------------------------------------------

// One parameter read again and again, shared by all who want it.
struct RefreshTimerEntry {
    ULONG parameterId = 0;
    ULONG interval = 0;   // ms: the smallest interval any user asked for
    ULONG remaining = 0;  // ms until the next read
    bool busy = false;    // a read started by this timer has not finished
    ULONG users = 0;
};

// The table of refresh timers by parameter id, ascending. Used on the DTM thread only.
class CRefreshTimerTable {
public:
    // A new timer, or one more user of an existing one (a smaller interval wins). S_OK, also when
    // no memory is left for a new entry (nothing is added then).
    HRESULT AddRefreshTimer(ULONG parameterId, ULONG interval);
    // A smaller interval lowers interval and remaining; a larger one changes nothing. E_FAIL
    // without such a timer.
    HRESULT ChangeRefreshTimer(ULONG parameterId, ULONG interval);
    // One user less; the last one removes the timer. E_FAIL without such a timer.
    HRESULT RemoveRefreshTimer(ULONG parameterId);
    // The read of the parameter has finished: its timer may start the next one. Nothing without a timer.
    void RefreshTimerDone(ULONG parameterId);

    // Null when there is no timer for the id. Valid until the table changes.
    const RefreshTimerEntry* Find(ULONG parameterId) const;
    bool empty() const noexcept { return m_timers.empty(); }
    size_t size() const noexcept { return m_timers.size(); }

    // One tick of elapsed ms over the timers in ascending id. For each timer that runs out and is
    // not busy, busy is set and startRead(id) is called; false from it clears busy again. startRead
    // may change the table (it makes an outgoing call during which COM calls come in): the tick
    // walks a snapshot of the ids and looks each timer up again, so a timer removed meanwhile is
    // not touched.
    template <class StartRead>
    void Tick(DWORD elapsed, StartRead&& startRead);

private:
    RefreshTimerEntry* FindEntry(ULONG parameterId);

    std::map<ULONG, RefreshTimerEntry> m_timers;
};

template <class StartRead>
void CRefreshTimerTable::Tick(DWORD elapsed, StartRead&& startRead)
{
    std::vector<ULONG> ids;
    try {
        ids.reserve(m_timers.size());
        for (const auto& [id, entry] : m_timers)
            ids.push_back(id);
    } catch (...) {
        return;  // no memory for the snapshot: the timers count on at the next tick
    }
    for (ULONG id : ids) {
        RefreshTimerEntry* entry = FindEntry(id);
        if (!entry)
            continue;
        if (elapsed < entry->remaining) {
            entry->remaining -= elapsed;
            continue;
        }
        if (entry->busy) {
            entry->remaining = 0;  // due as soon as its read has finished
            continue;
        }
        entry->remaining = entry->interval;
        entry->busy = true;
        const bool started = startRead(id);
        if (!started) {
            entry = FindEntry(id);  // the table may have changed during the call
            if (entry)
                entry->busy = false;
        }
    }
}
