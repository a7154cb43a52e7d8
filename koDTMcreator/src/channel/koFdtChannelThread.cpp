// The channel worker thread.
#include "channel/koFdtChannelThread.h"

#include "channel/koFdtCommInterfaces.h"
#include "thread/koFdtWorker.h"
#include "platform/com.h"
#include "platform/user.h"

#include <new>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Connection link
// ---------------------------------------------------------------------------------------------

CkoFDT_ConnectionLink::~CkoFDT_ConnectionLink()
{
    // A stream still held here was marshalled but not taken by the worker. The reference it
    // carries is given back by CoReleaseMarshalData, which reads from the current position, hence
    // the seek to the start.
    if (m_callbackStream) {
        LARGE_INTEGER start{};
        m_callbackStream->Seek(start, STREAM_SEEK_SET, nullptr);
        CoReleaseMarshalData(m_callbackStream);
    }
}

// The previous pointer moves into a local declared before the lock. Locals are destroyed in
// reverse order, so its Release, which may run foreign code, happens after the lock is gone.
void CkoFDT_ConnectionLink::SetCallerCallback(IUnknown* callback)
{
    CComPtr<IUnknown> old;
    std::lock_guard lock(m_lock);
    old.Attach(m_callerCallback.Detach());
    m_callerCallback = callback;
}

// Runs on the posting thread, from PostRequest, and turns the caller's pointer into a stream that
// TakeWorkerCallback opens on the worker. The callback is in one stage at a time: caller pointer,
// stream, in transit, or worker pointer.
HRESULT CkoFDT_ConnectionLink::MarshalCallerCallback()
{
    CComPtr<IUnknown> caller;
    {
        std::lock_guard lock(m_lock);
        // With no caller pointer, success depends on an earlier post. If two requests are posted
        // quickly, the first leaves a stream, and the second finds it and returns S_OK without
        // marshalling again. E_FAIL means no callback is in any stage.
        if (!m_callerCallback)
            return m_workerCallback || m_callbackStream || m_unmarshalling ? S_OK : E_FAIL;
        caller = m_callerCallback;
    }
    // Marshalling calls into the callback object, so it runs with the lock released.
    CComPtr<IStream> stream;
    RETURN_IF_FAILED(CkoFDT_RequestHandler::MarshalInterface(caller, &stream.p));
    CComPtr<IStream> dropped;
    CComPtr<IUnknown> released;
    {
        std::lock_guard lock(m_lock);
        // Stream in and caller pointer out under one lock, so no other thread sees a moment with
        // neither. Both replaced values are let go after the lock.
        dropped.Attach(m_callbackStream.Detach());
        m_callbackStream.Attach(stream.Detach());
        released.Attach(m_callerCallback.Detach());
    }
    // A replaced stream was not unmarshalled, so releasing the stream alone would leave its
    // marshalled reference behind.
    if (dropped) {
        LARGE_INTEGER start{};
        dropped->Seek(start, STREAM_SEEK_SET, nullptr);
        CoReleaseMarshalData(dropped);
    }
    return S_OK;
}

// Runs on the worker. The first call unmarshals the stream and keeps the result in
// m_workerCallback; later calls query that pointer, since a stream can be opened once.
HRESULT CkoFDT_ConnectionLink::TakeWorkerCallback(IFdtCommunicationEvents** callback)
{
    if (!callback)
        return E_POINTER;
    *callback = nullptr;
    CComPtr<IStream> stream;
    {
        std::lock_guard lock(m_lock);
        if (m_workerCallback)
            return m_workerCallback->QueryInterface(IID_IFdtCommunicationEvents, reinterpret_cast<void**>(callback));
        if (!m_callbackStream)
            return E_FAIL;
        stream.Attach(m_callbackStream.Detach());
        // A poster meanwhile must still see the callback on its way to the worker.
        m_unmarshalling = true;
    }
    CComPtr<IFdtCommunicationEvents> events;
    // The lock is free here because unmarshalling may call across apartments. UnmarshalCallback
    // consumes the stream on failure too, so nothing is left to release.
    const HRESULT hr = CkoFDT_RequestHandler::UnmarshalCallback(stream.Detach(), &events);
    {
        std::lock_guard lock(m_lock);
        // Cleared on failure as well. Then no stage holds a callback, and further posts on this
        // connection get E_FAIL from MarshalCallerCallback until a new caller callback is set.
        m_unmarshalling = false;
        if (SUCCEEDED(hr))
            m_workerCallback = events;
    }
    RETURN_IF_FAILED(hr);
    *callback = events.Detach();
    return S_OK;
}

// Empties all three stages under the lock and releases them after it. An unread stream needs its
// marshal data released first.
void CkoFDT_ConnectionLink::ReleaseCallbacks()
{
    CComPtr<IUnknown> caller;
    CComPtr<IStream> stream;
    CComPtr<IUnknown> worker;
    {
        std::lock_guard lock(m_lock);
        caller.Attach(m_callerCallback.Detach());
        stream.Attach(m_callbackStream.Detach());
        worker.Attach(m_workerCallback.Detach());
    }
    if (stream) {
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        CoReleaseMarshalData(stream);
    }
}

// ---------------------------------------------------------------------------------------------
// Marshalling
// ---------------------------------------------------------------------------------------------

HRESULT CkoFDT_RequestHandler::MarshalInterface(IUnknown* object, IStream** stream)
{
    // A stream pointer that is already set is refused, because overwriting it would leak the
    // stream it holds.
    if (!object || !stream || *stream)
        return E_POINTER;
    CComPtr<IUnknown> unknown;
    // The stream carries the object's IUnknown identity. The receiving side then queries for the
    // interface it needs, so one routine serves parent, frame and callback.
    RETURN_IF_FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    if (!unknown)
        return E_UNEXPECTED;
    return CoMarshalInterThreadInterfaceInStream(IID_IUnknown, unknown, stream);
}

namespace {
// Owns the stream from the call on: it is released here when result is null, and otherwise by
// CoGetInterfaceAndReleaseStream, whether or not that succeeds. Callers therefore pass a detached
// pointer and must not touch it again. It has to run on the thread that will use the result.
template <class I>
HRESULT unmarshal_as(IStream* stream, REFIID iid, I** result)
{
    if (!stream || !result) {
        if (stream)
            stream->Release();
        return E_INVALIDARG;
    }
    *result = nullptr;
    CComPtr<IUnknown> unknown;
    RETURN_IF_FAILED(CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    if (!unknown)
        return E_UNEXPECTED;
    RETURN_IF_FAILED(unknown->QueryInterface(iid, reinterpret_cast<void**>(result)));
    // Guards against an object that reports success but returns a null pointer.
    return *result ? S_OK : E_UNEXPECTED;
}
}  // namespace

HRESULT CkoFDT_RequestHandler::UnmarshalParent(IStream* stream, IDtm** parent)
{
    return unmarshal_as(stream, IID_IDtm, parent);
}

HRESULT CkoFDT_RequestHandler::UnmarshalCallback(IStream* stream, IFdtCommunicationEvents** callback)
{
    return unmarshal_as(stream, IID_IFdtCommunicationEvents, callback);
}

HRESULT CkoFDT_RequestHandler::UnmarshalFrame(IStream* stream, IFrameContainerCallback** frame)
{
    return unmarshal_as(stream, IID_IFrameContainerCallback, frame);
}

// ---------------------------------------------------------------------------------------------
// Handler
// ---------------------------------------------------------------------------------------------

CkoFDT_RequestHandler::CkoFDT_RequestHandler() = default;

// The thread works on a raw pointer to this object, so it has to end before the members go.
CkoFDT_RequestHandler::~CkoFDT_RequestHandler()
{
    static_cast<void>(StopWorker());
}

bool CkoFDT_RequestHandler::HasWorkerThread() const
{
    std::lock_guard lock(m_lock);
    return m_thread.is_valid();
}

// Zero stands for "no worker"; the posting methods and StopWorker test for it.
DWORD CkoFDT_RequestHandler::GetWorkerThreadId() const
{
    std::lock_guard lock(m_lock);
    return m_thread ? m_threadId : 0;
}

bool CkoFDT_RequestHandler::IsWorkerThread() const
{
    const DWORD id = GetWorkerThreadId();
    return id != 0 && id == GetCurrentThreadId();
}

// Takes effect at the next start: StartWorker marshals this pointer, and a running worker keeps
// the copy it already unmarshalled. The old pointer is released after the lock, as in
// SetCallerCallback.
void CkoFDT_RequestHandler::SetChannelParent(IUnknown* parent)
{
    CComPtr<IUnknown> old;
    std::lock_guard lock(m_lock);
    old.Attach(m_parent.Detach());
    m_parent = parent;
}

void CkoFDT_RequestHandler::SetChannelFrame(IFrameContainerCallback* frame)
{
    CComPtr<IFrameContainerCallback> old;
    std::lock_guard lock(m_lock);
    old.Attach(m_frame.Detach());
    m_frame = frame;
}

// Returns a counted copy, so the caller can use the parent after the lock is gone even if it is
// replaced meanwhile.
CComPtr<IUnknown> CkoFDT_RequestHandler::GetChannelParent()
{
    std::lock_guard lock(m_lock);
    return m_parent;
}

CComPtr<IFrameContainerCallback> CkoFDT_RequestHandler::GetChannelFrame()
{
    std::lock_guard lock(m_lock);
    return m_frame;
}

// Picks the pointer valid in the calling thread's apartment: the worker gets its unmarshalled
// copy, other threads the original. The worker copy needs no lock, because while the worker runs
// only that thread touches it.
HRESULT CkoFDT_RequestHandler::GetParentDtmForThread(IDtm** parent)
{
    if (!parent)
        return E_POINTER;
    *parent = nullptr;
    if (IsWorkerThread()) {
        if (!m_workerParent)
            return E_FAIL;
        return m_workerParent->QueryInterface(IID_IDtm, reinterpret_cast<void**>(parent));
    }
    CComPtr<IUnknown> own = GetChannelParent();
    if (!own)
        return E_FAIL;
    return own->QueryInterface(IID_IDtm, reinterpret_cast<void**>(parent));
}

// Same choice by thread as GetParentDtmForThread. E_FAIL on the worker means it has not started or
// has already dropped its copies.
HRESULT CkoFDT_RequestHandler::GetFrameForThread(IFrameContainerCallback** frame)
{
    if (!frame)
        return E_POINTER;
    *frame = nullptr;
    if (IsWorkerThread()) {
        if (!m_workerFrame)
            return E_FAIL;
        return m_workerFrame->QueryInterface(IID_IFrameContainerCallback, reinterpret_cast<void**>(frame));
    }
    CComPtr<IFrameContainerCallback> own = GetChannelFrame();
    if (!own)
        return E_FAIL;
    *frame = own.Detach();
    return S_OK;
}

// Does not take over what lParam points to. On failure the caller still owns it and has to free
// it.
HRESULT CkoFDT_RequestHandler::PostThreadEvent(UINT message, WPARAM wParam, LPARAM lParam)
{
    const DWORD id = GetWorkerThreadId();
    if (id == 0)
        return E_UNEXPECTED;
    return PostThreadMessageA(id, message, wParam, lParam) ? S_OK : E_FAIL;
}

HRESULT CkoFDT_RequestHandler::PostAndWait(UINT message, WPARAM wParam, LPARAM lParam, HANDLE event)
{
    const DWORD id = GetWorkerThreadId();
    // The worker is refused because it would wait for a message that only it can handle.
    if (id == 0 || id == GetCurrentThreadId())
        return E_UNEXPECTED;
    if (!PostThreadMessageA(id, message, wParam, lParam))
        return E_FAIL;
    // Without an event the call is a plain post and returns before the worker has handled the
    // message.
    if (!event)
        return S_OK;
    // Messages must be served during the wait: the worker may call through a proxy into this
    // thread's apartment, and a plain blocking wait would then hang both.
    return WaitPumpingMessages(event) ? S_OK : E_FAIL;
}

// The data is copied, so the caller may clear its own VARIANT straight after the call. Until the
// post succeeds the block belongs to the unique_ptr, which frees it on each early return.
HRESULT CkoFDT_RequestHandler::PostChannelEventBlock(ULONG eventId, const VARIANT& data)
{
    std::unique_ptr<SkoFDT_ChannelEventBlock> block(new (std::nothrow) SkoFDT_ChannelEventBlock);
    if (!block)
        return E_OUTOFMEMORY;
    block->eventId = eventId;
    RETURN_IF_FAILED(VariantCopy(&block->data, &data));
    RETURN_IF_FAILED(PostThreadEvent(ChannelEventMessage, 0, reinterpret_cast<LPARAM>(block.get())));
    block.release();  // the worker frees it
    return S_OK;
}

HRESULT CkoFDT_RequestHandler::PostRequest(ULONG kind, std::unique_ptr<SkoFDT_ChannelRequest> record)
{
    if (!record)
        return E_INVALIDARG;
    // Checked before marshalling, so that no stream is made when there is no worker to open it.
    if (GetWorkerThreadId() == 0)
        return E_UNEXPECTED;
    // Must come before the post, as the worker asks for the callback as soon as it takes the
    // request, and must happen on this thread, where the caller's pointer is valid. If it fails,
    // the record is freed and nothing is posted.
    if (record->connection)
        RETURN_IF_FAILED(record->connection->MarshalCallerCallback());
    RETURN_IF_FAILED(PostThreadEvent(ChannelRequestMessage, kind, reinterpret_cast<LPARAM>(record.get())));
    record.release();  // the worker owns it from the post on
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------------------------

HRESULT CkoFDT_RequestHandler::StartWorker()
{
    // Serialises starts. A second caller waits here, then finds the thread and returns S_OK
    // without creating another.
    std::lock_guard starting(m_startLock);
    if (HasWorkerThread())
        return S_OK;
    CComPtr<IUnknown> parent = GetChannelParent();
    if (!parent)
        return E_FAIL;
    RegisterDtmRuntimeProxies();

    platform::unique_handle ready(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!ready)
        return E_FAIL;
    // Set before CreateThread because the new thread reads it right away.
    m_ready = ready.get();
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, &ThreadEntry, this, 0, &threadId);
    if (!thread) {
        m_ready = nullptr;
        return E_FAIL;
    }
    {
        std::lock_guard lock(m_lock);
        m_thread.reset(thread);
        m_threadId = threadId;
    }
    const BOOL readyNow = WaitPumpingMessages(ready.get());
    m_ready = nullptr;
    // The event alone proves nothing: a worker whose apartment failed signals it too, after
    // clearing m_thread.
    bool started = readyNow != FALSE && HasWorkerThread();

    if (started) {
        CComPtr<IStream> parentStream;
        static_cast<void>(MarshalInterface(parent, &parentStream.p));  // without it the start fails below
        CComPtr<IFrameContainerCallback> frame = GetChannelFrame();
        CComPtr<IStream> frameStream;
        // A missing frame is not rejected here, but TakeStartMessage needs both parent and frame,
        // so m_running stays false and the start fails below.
        if (frame && FAILED(MarshalInterface(frame, &frameStream.p)))
            started = false;
        // The streams have to be in place before ChannelStartMessage is posted, since the worker
        // collects them when it handles it.
        std::lock_guard lock(m_lock);
        m_parentStream.Attach(parentStream.Detach());
        m_frameStream.Attach(frameStream.Detach());
    }
    if (started) {
        platform::unique_handle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        m_startDone = done.get();
        // The worker signals the event after a failed start as well, so m_running decides whether
        // the start worked.
        started = done && SUCCEEDED(PostAndWait(ChannelStartMessage, 0, 0, done.get())) && m_running.load();
        m_startDone = nullptr;
    }
    if (started)
        return S_OK;
    // Whatever failed after the thread was made, the thread goes with it.
    std::lock_guard stopping(m_stopLock);
    static_cast<void>(EndThread());
    return E_FAIL;
}

// Shared by a failed start and StopWorker, both of which hold m_stopLock. Returns false, leaving
// m_thread in place, if there is no thread, if the worker itself calls, or if the end cannot be
// confirmed.
bool CkoFDT_RequestHandler::EndThread()
{
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    {
        std::lock_guard lock(m_lock);
        thread = m_thread.get();
        threadId = m_threadId;
    }
    if (!thread || threadId == GetCurrentThreadId())
        return false;
    // WM_QUIT makes GetMessageA return 0. It queues behind messages already posted, so a preceding
    // ChannelStopMessage is handled first.
    if (!PostThreadMessageA(threadId, WM_QUIT, 0, 0)) {
        // A thread that already left its loop (its apartment failed) has no queue any more.
        if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0)
            return false;
    } else if (!WaitPumpingMessages(thread)) {
        return false;
    }
    platform::unique_handle ended;
    {
        std::lock_guard lock(m_lock);
        // From here HasWorkerThread reports false and a new start is possible. The handle itself
        // closes when this method returns.
        ended = std::move(m_thread);
        m_threadId = 0;
    }
    ReleaseWorkerCopies();  // what a loop that ended early left behind
    {
        CComPtr<IStream> parentStream;
        CComPtr<IStream> frameStream;
        {
            std::lock_guard lock(m_lock);
            parentStream.Attach(m_parentStream.Detach());
            frameStream.Attach(m_frameStream.Detach());
        }
        // Streams are left only if the start message was not handled; TakeStartMessage empties
        // both members otherwise.
        for (IStream* stream : {parentStream.p, frameStream.p}) {
            if (!stream)
                continue;
            LARGE_INTEGER start{};
            stream->Seek(start, STREAM_SEEK_SET, nullptr);
            CoReleaseMarshalData(stream);
        }
    }
    m_running.store(false);
    m_workerState.store(WorkerStateStopped);
    return true;
}

// Stops in two steps: ChannelStopMessage runs the stop hook on the worker, then EndThread ends the
// loop and waits. Returns S_OK when there is nothing to stop.
HRESULT CkoFDT_RequestHandler::StopWorker()
{
    if (!HasWorkerThread())
        return S_OK;
    if (IsWorkerThread())
        return E_FAIL;  // the worker cannot wait for its own end
    std::lock_guard stopping(m_stopLock);
    const DWORD id = GetWorkerThreadId();
    if (id == 0)
        return S_OK;  // another stop ended it meanwhile
    // A failed post is ignored, because EndThread then finds out whether the thread has already
    // ended.
    static_cast<void>(PostThreadMessageA(id, ChannelStopMessage, 0, 0));
    return EndThread() ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// The worker thread
// ---------------------------------------------------------------------------------------------

DWORD WINAPI CkoFDT_RequestHandler::ThreadEntry(LPVOID parameter)
{
    return static_cast<CkoFDT_RequestHandler*>(parameter)->WorkerThreadProc();
}

DWORD CkoFDT_RequestHandler::WorkerThreadProc()
{
    // A single-threaded apartment: the proxies unmarshalled on this thread belong to it, and calls
    // into it arrive through the message loop below.
    const HRESULT coinit = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists before the starter posts
    HANDLE ready = m_ready;
    if (FAILED(coinit)) {
        {
            std::lock_guard lock(m_lock);
            // Closes the handle without ending the thread. Clearing it before the event is set
            // lets StartWorker see the failure.
            m_thread.reset();
            m_threadId = 0;
        }
        SetEvent(ready);
        return 1;
    }
    SetEvent(ready);
    BOOL got = FALSE;
    // GetMessageA returns -1 on an error, which would count as true in a plain test, so both 0 and
    // -1 end the loop.
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) != 0 && got != -1) {
        // COM delivers calls for this apartment through a hidden window, so window messages have
        // to be dispatched even though this thread creates no window here.
        if (msg.hwnd) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            continue;
        }
        switch (msg.message) {
        case ChannelStartMessage:
            TakeStartMessage();
            break;
        case ChannelRequestMessage:
            TakeRequestMessage(static_cast<ULONG>(msg.wParam), reinterpret_cast<SkoFDT_ChannelRequest*>(msg.lParam));
            break;
        case ChannelStopMessage:
            TakeStopMessage();
            break;
        case ChannelEventMessage: {
            // Takes over the block that PostChannelEventBlock released and frees it after the hook
            // has run.
            std::unique_ptr<SkoFDT_ChannelEventBlock> block(reinterpret_cast<SkoFDT_ChannelEventBlock*>(msg.lParam));
            if (block) {
                VARIANT id;
                VariantInit(&id);
                // A VT_UI4 variant owns no memory, so it needs no VariantClear.
                id.vt = VT_UI4;
                id.ulVal = block->eventId;
                static_cast<void>(OnWorkerEvent(id, block->data));
            }
            break;
        }
        case ChannelNoOpMessage:
            break;
        default:
            DispatchMessageA(&msg);
            break;
        }
    }
    // The order matters: queued records are freed and proxies released while the apartment still
    // exists, and CoUninitialize comes last.
    DrainQueue();
    ReleaseWorkerCopies();
    CoUninitialize();
    return 0;
}

// The worker's half of StartWorker: opens both streams in this apartment, then runs the start
// hook. Failures are not returned; they show as m_running staying false.
void CkoFDT_RequestHandler::TakeStartMessage()
{
    m_running.store(false);
    CComPtr<IStream> parentStream;
    CComPtr<IStream> frameStream;
    {
        std::lock_guard lock(m_lock);
        parentStream.Attach(m_parentStream.Detach());
        frameStream.Attach(m_frameStream.Detach());
    }
    m_workerParent.Release();
    m_workerFrame.Release();
    if (parentStream)
        static_cast<void>(UnmarshalParent(parentStream.Detach(), &m_workerParent));
    if (frameStream)
        static_cast<void>(UnmarshalFrame(frameStream.Detach(), &m_workerFrame));
    if (m_workerParent && m_workerFrame) {
        m_workerState.store(WorkerStateStarting);
        // Only S_OK counts. A hook that returns S_FALSE leaves the worker stopped and its copies
        // released, although SUCCEEDED would accept that value.
        if (OnWorkerStart() == S_OK) {
            m_workerState.store(WorkerStateRunning);
            m_running.store(true);
        } else {
            m_workerState.store(WorkerStateStopped);
            ReleaseWorkerCopies();
        }
    }
    // Reached on every path, because StartWorker is waiting for it even when the start failed.
    SetEvent(m_startDone);
}

void CkoFDT_RequestHandler::TakeRequestMessage(ULONG kind, SkoFDT_ChannelRequest* raw)
{
    std::unique_ptr<SkoFDT_ChannelRequest> record(raw);
    if (!record)
        return;
    CComPtr<IFdtCommunicationEvents> callback;
    // The callback is fetched for every kind of request, so the first one on a connection also
    // moves the callback to this thread. A record without a connection skips this and goes on with
    // a null callback.
    if (record->connection && FAILED(record->connection->TakeWorkerCallback(&callback))) {
        // A callback that cannot reach this thread: this request is dropped, the next ones run.
        return;
    }
    // A scan answers to the frame instead of the connection's callback. If the frame lacks
    // IFrameDtmEvents, target stays null and is passed on like that.
    if (kind == RequestKindTopologyScan) {
        CComPtr<IFrameDtmEvents> target;
        if (m_workerFrame)
            static_cast<void>(m_workerFrame->QueryInterface(IID_IFrameDtmEvents, reinterpret_cast<void**>(&target)));
        static_cast<void>(DispatchScanRequest(kind, *record, target));
        return;
    }
    static_cast<void>(DispatchRequest(kind, *record, callback));
}

// The hook runs first, while the parent and frame copies can still be used.
void CkoFDT_RequestHandler::TakeStopMessage()
{
    static_cast<void>(OnWorkerStop());
    m_workerState.store(WorkerStateStopped);
    m_running.store(false);
    ReleaseWorkerCopies();
}

// Called on the worker, or by EndThread once the thread has ended, so the two never overlap and no
// lock is taken.
void CkoFDT_RequestHandler::ReleaseWorkerCopies()
{
    m_workerParent.Release();
    m_workerFrame.Release();
}

// Frees what was posted but not handled. The posters gave up ownership, so the pointer in lParam
// is the only one left. Start, stop and quit messages carry no memory.
void CkoFDT_RequestHandler::DrainQueue()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.hwnd)
            continue;
        if (msg.message == ChannelRequestMessage)
            delete reinterpret_cast<SkoFDT_ChannelRequest*>(msg.lParam);
        else if (msg.message == ChannelEventMessage)
            delete reinterpret_cast<SkoFDT_ChannelEventBlock*>(msg.lParam);
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------------------------

HRESULT CkoFDT_RequestHandler::DispatchRequest(ULONG kind, SkoFDT_ChannelRequest& record,
                                               IFdtCommunicationEvents* callback)
{
    // The hook receives the record as modifiable, so the id for the answer is copied beforehand.
    // The explicit length keeps embedded nulls, and a null id becomes an empty string.
    platform::unique_bstr invokeId(SysAllocStringLen(record.invokeId.get(), SysStringLen(record.invokeId.get())));
    CkoFDT_ConnectionLink* connection = record.connection.get();
    // A record without a connection counts as aborted, so of all kinds only an abort gets past the
    // next test. S_FALSE tells that a request was dropped without an error.
    const LONG state = connection ? connection->GetState() : kConnectionStateAborted;
    const bool fdt121Caller = connection && connection->IsFdt121Caller();
    if (kind != RequestKindAbort && (state == kConnectionStateAborted || (connection && connection->IsRemoved())))
        return S_FALSE;
    // Applies to aborts too: in this state nothing is carried out.
    if (m_workerState.load() == WorkerStateCommunicationReleased)
        return S_FALSE;
    platform::unique_bstr answer;
    HRESULT hr = E_FAIL;
    switch (kind) {
    case RequestKindConnect:
    case RequestKindDisconnect:
    case RequestKindTransaction:
        hr = OnExecuteRequest(kind, record, answer.put());
        break;
    case RequestKindAbort:
        return OnRemoveConnection(record);
    default:
        return E_FAIL;
    }
    // S_FALSE from the hook ends here as well, so an answer is delivered only after exactly S_OK.
    if (hr != S_OK)
        return hr;
    // Checked again because the connection may have been aborted while the request ran; its answer
    // is then discarded.
    if (connection && connection->GetState() == kConnectionStateAborted)
        return S_FALSE;
    if (m_workerState.load() == WorkerStateCommunicationReleased)
        return S_FALSE;
    return OnDeliverResponse(kind, callback, invokeId.get(), answer.get(), fdt121Caller);
}

// Unlike DispatchRequest, this looks at neither the connection nor the worker state. As there,
// only S_OK from the building hook leads to a delivery; other results go back unchanged.
HRESULT CkoFDT_RequestHandler::DispatchScanRequest(ULONG kind, SkoFDT_ChannelRequest& record, IFrameDtmEvents* target)
{
    if (kind != RequestKindTopologyScan)
        return E_FAIL;
    platform::unique_bstr answer;
    const HRESULT hr = OnBuildTopologyScan(record, answer.put());
    if (hr != S_OK)
        return hr;
    return OnDeliverScanResponse(kind, target, record.invokeId.get(), answer.get());
}
