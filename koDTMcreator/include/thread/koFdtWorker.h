// Waits that keep the waiting thread's window messages flowing, and one-shot worker threads.
//
// A pumped wait dispatches the window messages of the calling thread (messages sent to it, posted
// to its windows, and the calls of other apartments, which arrive as window messages), so a
// single-threaded apartment that waits keeps serving its callers. Thread messages (DTM jobs,
// channel requests, thread timers, WM_QUIT) stay queued for the thread's own loop: a wait never
// takes them away from it. The time-out form waits for the time that remains, not for the whole
// time-out again after each message.
//
// A worker is a job object run once on a thread of its own, in a single-threaded apartment of its
// own, with the frame's callback and the device DTM's IkoFdtBaseDTM unmarshalled there.
//
// The proxies of IkoFdtDtmThread and IkoFdtBaseDTM carry calls into the apartment of the object
// they belong to: a call from another thread is posted to that apartment's hidden window and the
// caller waits, dispatching its own window messages; a call on the owning thread runs directly.
// Marshalling an object of a single-threaded apartment that is not agile hands out these proxies
// to other threads.
#pragma once

#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "platform/kernel.h"

// Waits without limit until handle is signalled, dispatching window messages. TRUE when it was
// signalled, FALSE when the wait failed (a closed or invalid handle).
BOOL WaitPumpingMessages(HANDLE handle);

// As WaitPumpingMessages with a time-out in ms (INFINITE, 0xFFFFFFFF, for none). FALSE on time-out
// or failure. With 0 it only looks at the handle.
BOOL WaitPumpingMessagesTimeout(HANDLE handle, DWORD milliseconds);

// A job run once on a worker thread. The worker thread deletes it through the virtual destructor,
// also when the job could not run (an interface did not unmarshal).
class CWorker {
public:
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // Runs on the worker thread; both interfaces are valid for the call. What it throws is caught.
    virtual HRESULT Execute(IFrameContainerCallback* frame, IkoFdtBaseDTM* dtm) = 0;
    virtual ~CWorker() = default;

protected:
    CWorker() = default;
};

// Starts worker on a new thread: frame is the frame interface the DTM keeps from its environment
// (asked for IFrameContainerCallback), dtm the DTM's controlling IUnknown (asked for IkoFdtBaseDTM).
// S_OK once the thread runs: the worker then belongs to that thread. E_INVALIDARG for a null
// worker; E_FAIL without either interface or when marshalling or the thread start fails;
// E_OUTOFMEMORY. On every failure the worker stays the caller's and nothing else is kept.
HRESULT StartWorker(IUnknown* frame, IUnknown* dtm, CWorker* worker);

// Number of worker threads started and not yet ended (tests wait for it to come back to 0).
LONG RunningWorkerCount();

// Registers both proxies with the COM layer; calls after the first do nothing. StartWorker and the
// thread manager call it before they marshal.
void RegisterDtmRuntimeProxies();
