// The device DTM's side of its DTM thread: start and stop of the thread, posting and sending
// operations to the thread object, the refresh tick switch, progress reports through a worker,
// and the queue of error texts formatted before the thread could take them.
//
// The DTM thread is a thread of its own in a single-threaded apartment holding the DTM thread
// object; every call to the object goes through its proxy and runs on that thread. Start, stop,
// the trace queue and the progress worker keep to these rules:
// - The start block is shared by starter and thread, so it lives until the thread has used it,
//   also when the starter's wait fails.
// - A thread that does not end in time is not terminated: it is reported through the trace and
//   left to end by itself; it holds nothing of the manager.
// - The trace queue and its flag are guarded by a lock (texts come from any thread), and a flush
//   keeps their order without holding the lock while it posts.
// - A progress worker that cannot start or unmarshal its interfaces still signals the ready
//   event, so later reports are neither dropped for ever nor kept waiting.
#pragma once

#include "platform/atlbase.h"
#include "dtm/koFdtDtmContract.h"
#include "thread/koFdtWorker.h"
#include "platform/holder.h"
#include "platform/kernel.h"

#include <memory>
#include <string>
#include <vector>

class CkoVAPacker;

// The progress worker: hands title, percent and the show flag with the DTM's system tag to the
// frame's event interface (position 9), then signals the ready event. The event is signalled when
// the worker is deleted, whether or not its job ran.
class CProgressMessageWorker final : public CWorker {
public:
    CProgressMessageWorker(const OLECHAR* title, SHORT percent, VARIANT_BOOL show, HANDLE ready);
    ~CProgressMessageWorker() override;
    HRESULT Execute(IFrameContainerCallback* frame, IkoFdtBaseDTM* dtm) override;

private:
    platform::unique_bstr m_title;
    SHORT m_percent;
    VARIANT_BOOL m_show;
    HANDLE m_ready;  // the manager's; signalling a closed handle fails harmlessly
};

namespace kofdt::detail {
struct DtmThreadStartBlock;
}

class CkoFDT_ThreadManagerImpl {
public:
    // threadClass: the CLSID of the DTM thread object's class.
    explicit CkoFDT_ThreadManagerImpl(const CLSID& threadClass);
    // Stops a thread that still runs.
    ~CkoFDT_ThreadManagerImpl();
    CkoFDT_ThreadManagerImpl(const CkoFDT_ThreadManagerImpl&) = delete;
    CkoFDT_ThreadManagerImpl& operator=(const CkoFDT_ThreadManagerImpl&) = delete;

    // Starts the thread once and attaches dtm (the DTM's controlling IUnknown) to it before it
    // returns. true when a thread runs afterwards; a second start returns true at once. Waits for
    // the new thread, dispatching window messages.
    bool StartDtmThread(IUnknown* dtm);
    // Stops the tick, detaches the DTM, ends the thread's loop and waits for the thread up to
    // m_stopTimeout; a thread that does not end is reported and left to end. Always true.
    bool StopDtmThread();
    // True between a start that made a thread and its stop.
    bool IsDtmThreadRunning() const;

    // Execute of the thread object with the code as VT_UI4; its result, E_FAIL without thread object.
    HRESULT PostToDtmThread(DWORD code, const VARIANT& argument);
    // Posts [event, object] and waits for the job to signal the event (dispatching window
    // messages; the thread object signals it also for a job it drops at its end). The post's result.
    HRESULT SendToDtmThread(DWORD code, IUnknown* object);
    HRESULT StartDtmThreadTimer();
    HRESULT StopDtmThreadTimer();
    // Packs {invokeId, requestText, FALSE} and posts it; E_FAIL when packing fails; S_OK for any
    // success of the post.
    HRESULT PostOnlineParamData(DWORD code, BSTR invokeId, BSTR requestText);
    HRESULT PostRecordToDtmThread(DWORD code, CkoVAPacker* record);

    // A progress report through a CProgressMessageWorker: frame is the frame interface the DTM
    // keeps, dtm its controlling IUnknown. E_FAIL without frame; with show TRUE a report is dropped
    // (S_OK) while the previous one is on its way; otherwise waits for it first.
    HRESULT ReportProgress(IUnknown* frame, IUnknown* dtm, BSTR title, SHORT percent, VARIANT_BOOL show);
    // The ready event of the progress reports (manual reset, signalled while none is on its way).
    HANDLE GetReadyEvent() const noexcept { return m_ready.get(); }

    // An error text for the frame: posted as NotifyErrorMessage, or queued while texts are being
    // queued (from construction until the first flush) or no thread takes it. Any thread.
    void Trace(const OLECHAR* text);
    // Posts the queued texts in their order and stops queueing; S_FALSE when nothing was queued
    // and queueing had already stopped.
    HRESULT FlushPendingTraces();
    // The texts waiting in the queue (for tests and reports).
    std::vector<std::u16string> PendingTraces() const;

    // Time-outs (ms), members so tests can shorten them.
    DWORD m_stopTimeout = 60000;
    // The wait for the new thread's start (tests replace it to make it fail).
    BOOL (*m_startWait)(HANDLE) = &WaitPumpingMessages;

private:
    CComPtr<IkoFdtDtmThread> ThreadObject() const;
    static DWORD WINAPI DtmThreadStart(LPVOID parameter);

    CLSID m_threadClass;
    mutable platform::critical_section m_lock;  // guards the fields below (never held over a call)
    platform::unique_handle m_thread;
    DWORD m_threadId = 0;
    CComPtr<IkoFdtDtmThread> m_threadObject;
    bool m_queueTraces = true;
    bool m_flushing = false;
    std::vector<std::u16string> m_traces;
    platform::unique_handle m_ready;
};
