// The worker thread of a communication channel: `CkoFDT_RequestHandler` owns the thread (start,
// stop, its queue of request records and channel events, the parent DTM and the frame callback
// carried across to it) and `CkoFDT_MultiThreadingHandler<T>` hands what the thread takes to the
// channel T.
//
// The thread is a single-threaded apartment of its own with a message loop. Requests (0x464) and
// events (0x469) run there one at a time, in the order they were posted. Interfaces reach the
// thread only marshalled: the parent and the frame callback once per start, each caller's callback
// once per connection.
//
// Where this knowingly differs from the toolkit it stands for:
// - A request record holds its connection by shared ownership (`CkoFDT_ConnectionLink`), so a
//   record still queued after its connection was removed reads a live object; such a record is
//   dropped without answer.
// - A caller's callback that cannot be unmarshalled drops that one request; the loop goes on.
// - A start that fails after its thread was created ends that thread before it answers.
// - A failed post of a request or event answers its failure and frees the record or block.
// - Records and event blocks still queued when the loop ends are freed by the thread.
//
// Concurrency: posters, starters and stoppers may be any thread. The handle, the identifier and
// the interface fields are guarded by one lock that is never held while posting, waiting or
// calling out; concurrent stops are serialised by the stop lock. The owner must stop the worker
// before its own members go (its FinalRelease or destructor): the base destructor stops it too,
// but by then the owner's part is gone.
#pragma once

#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/kernel.h"
#include "platform/stream.h"

#include <atomic>
#include <memory>
#include <mutex>

struct IFdtCommunicationEvents;

// Thread messages of the worker's queue.
enum ChannelThreadMessage : UINT {
    ChannelRequestMessage = 0x464,  // wParam the RequestKind, lParam the request record
    ChannelStartMessage = 0x465,    // take over the parent and the frame callback
    ChannelNoOpMessage = 0x467,     // taken and ignored
    ChannelStopMessage = 0x468,     // let go of the parent and the frame callback
    ChannelEventMessage = 0x469,    // lParam an event block
};

// The kind of a queued request (wParam of 0x464).
enum RequestKind : ULONG {
    RequestKindConnect = 1,
    RequestKindDisconnect = 2,
    RequestKindTransaction = 3,
    RequestKindTopologyScan = 4,
    RequestKindAbort = 5,
};

// The worker's state; 3 does not occur.
enum WorkerState : LONG {
    WorkerStateStopped = 0,
    WorkerStateStarting = 1,
    WorkerStateRunning = 2,
    WorkerStateCommunicationReleased = 4,
};

// The connection state in which a connection counts as aborted.
inline constexpr LONG kConnectionStateAborted = 5;

// The part of an open connection that its queued requests share with the connection list: its
// state, whether it has been removed, the FDT 1.2.1 caller flag and the caller's callback on its
// way to the worker (the caller's pointer, then its marshalled stream, then the worker's copy).
class CkoFDT_ConnectionLink {
public:
    CkoFDT_ConnectionLink() = default;
    CkoFDT_ConnectionLink(const CkoFDT_ConnectionLink&) = delete;
    CkoFDT_ConnectionLink& operator=(const CkoFDT_ConnectionLink&) = delete;
    virtual ~CkoFDT_ConnectionLink();

    LONG GetState() const noexcept { return m_state.load(); }
    void SetState(LONG state) noexcept { m_state.store(state); }
    // Set once the connection has left its list: requests still queued for it are dropped.
    bool IsRemoved() const noexcept { return m_removed.load(); }
    void MarkRemoved() noexcept { m_removed.store(true); }
    bool IsFdt121Caller() const noexcept { return m_fdt121Caller.load(); }
    void SetFdt121Caller(bool on) noexcept { m_fdt121Caller.store(on); }

    // Keeps the caller's callback (on the caller's thread); null keeps none.
    void SetCallerCallback(IUnknown* callback);
    // Before a post: the caller's callback, when there still is one, goes into a new stream (one
    // left from before is dropped) and the pointer is let go. E_FAIL when there is neither a
    // caller's callback nor a worker copy nor a stream; the marshalling failure, nothing changed.
    HRESULT MarshalCallerCallback();
    // On the worker thread: the worker's copy with a reference, unmarshalled from the stream the
    // first time. The unmarshalling's failure; E_FAIL when there is nothing to take.
    HRESULT TakeWorkerCallback(IFdtCommunicationEvents** callback);
    // Lets go of every form of the callback (on the worker thread when there is a worker copy).
    void ReleaseCallbacks();

private:
    std::atomic<LONG> m_state{0};
    std::atomic<bool> m_removed{false};
    std::atomic<bool> m_fdt121Caller{false};
    std::mutex m_lock;  // guards the three below; never held while calling out
    CComPtr<IUnknown> m_callerCallback;
    CComPtr<IStream> m_callbackStream;
    CComPtr<IUnknown> m_workerCallback;
    bool m_unmarshalling = false;  // the stream was taken and its callback is not yet stored
};

// The base of every request record. The worker owns a record from its post on and deletes it
// after the dispatch.
struct SkoFDT_ChannelRequest {
    SkoFDT_ChannelRequest() = default;
    SkoFDT_ChannelRequest(const SkoFDT_ChannelRequest&) = delete;
    SkoFDT_ChannelRequest& operator=(const SkoFDT_ChannelRequest&) = delete;
    virtual ~SkoFDT_ChannelRequest() = default;

    std::shared_ptr<CkoFDT_ConnectionLink> connection;  // null: a request without connection
    platform::unique_bstr invokeId;
};

// The block of a posted channel event (lParam of 0x469): the poster allocates it, the worker frees
// it after the event ran.
struct SkoFDT_ChannelEventBlock {
    ULONG eventId = 0;
    VARIANT data{};
    SkoFDT_ChannelEventBlock() { VariantInit(&data); }
    SkoFDT_ChannelEventBlock(const SkoFDT_ChannelEventBlock&) = delete;
    SkoFDT_ChannelEventBlock& operator=(const SkoFDT_ChannelEventBlock&) = delete;
    ~SkoFDT_ChannelEventBlock() { VariantClear(&data); }
};

class CkoFDT_RequestHandler {
public:
    CkoFDT_RequestHandler();
    CkoFDT_RequestHandler(const CkoFDT_RequestHandler&) = delete;
    CkoFDT_RequestHandler& operator=(const CkoFDT_RequestHandler&) = delete;

    // Hands a request record to the worker: the connection's callback is marshalled first (its
    // failure is answered and nothing is posted). E_UNEXPECTED without a worker thread,
    // E_INVALIDARG for a null record, E_FAIL when the post fails (the record is then freed).
    virtual HRESULT PostRequest(ULONG kind, std::unique_ptr<SkoFDT_ChannelRequest> record);
    // S_OK when the worker runs, already or after this start; E_FAIL otherwise, with no thread
    // left. Without a parent it fails before a thread is made. Waits, dispatching window messages.
    virtual HRESULT StartWorker();
    // S_OK when no worker is left; E_FAIL when the stop cannot be done (called on the worker
    // itself, the quit cannot be posted, the wait fails). Waits, dispatching window messages: the
    // worker ends once it takes the quit, and what it runs is bounded by its own time-outs.
    virtual HRESULT StopWorker();
    virtual ~CkoFDT_RequestHandler();

    // Posts a message to the worker and, with an event, waits (dispatching window messages) for
    // it. E_UNEXPECTED without a worker thread or on the worker itself; E_FAIL when the post or
    // the wait fails.
    HRESULT PostAndWait(UINT message, WPARAM wParam, LPARAM lParam, HANDLE event);
    // Posts a message to the worker. E_UNEXPECTED without a worker thread, E_FAIL when the post fails.
    HRESULT PostThreadEvent(UINT message, WPARAM wParam, LPARAM lParam);
    // Queues a channel event: the id and a copy of the data in a new block, posted as 0x469. The
    // post's failure is answered and the block freed; E_OUTOFMEMORY without a block.
    HRESULT PostChannelEventBlock(ULONG eventId, const VARIANT& data);

    // The parent's IDtm and the frame callback usable on the calling thread: on the worker its
    // copies, elsewhere the channel's own. E_POINTER for null; E_FAIL when missing.
    HRESULT GetParentDtmForThread(IDtm** parent);
    HRESULT GetFrameForThread(IFrameContainerCallback** frame);
    // The frame callback usable on the calling thread asked for I; null without either.
    template <class I>
    CComQIPtr<I> GetFrameInterfaceForThread()
    {
        CComPtr<IFrameContainerCallback> frame;
        if (FAILED(GetFrameForThread(&frame)) || !frame)
            return nullptr;
        return CComQIPtr<I>(frame.p);
    }

    // The channel's own parent and frame callback (set by its parent; null clears).
    void SetChannelParent(IUnknown* parent);
    void SetChannelFrame(IFrameContainerCallback* frame);
    CComPtr<IUnknown> GetChannelParent();
    CComPtr<IFrameContainerCallback> GetChannelFrame();

    LONG GetWorkerState() const noexcept { return m_workerState.load(); }
    void SetWorkerState(LONG state) noexcept { m_workerState.store(state); }
    // True between a successful start and the stop.
    bool IsWorkerRunning() const noexcept { return m_running.load(); }
    bool HasWorkerThread() const;
    bool IsWorkerThread() const;
    DWORD GetWorkerThreadId() const;

    // Marshals an interface (as IUnknown) for another thread of the process into a new stream.
    // E_POINTER for null arguments or a stream already set; E_UNEXPECTED when the query gives null.
    static HRESULT MarshalInterface(IUnknown* object, IStream** stream);
    // Takes the interface from the stream (which this releases) and queries the one named.
    // E_INVALIDARG for null arguments; E_UNEXPECTED when the query succeeds with null.
    static HRESULT UnmarshalParent(IStream* stream, IDtm** parent);
    static HRESULT UnmarshalCallback(IStream* stream, IFdtCommunicationEvents** callback);
    static HRESULT UnmarshalFrame(IStream* stream, IFrameContainerCallback** frame);

    // Runs one request on the worker thread: nothing for a request whose connection is aborted
    // or removed (kind 5 excepted) or while the communication is released; kinds 1 to 3 are
    // executed and their answer delivered unless the connection was aborted meanwhile or the
    // communication released; kind 5 removes the connection and answers nothing. E_FAIL for
    // another kind; the result of the step that stopped it otherwise.
    HRESULT DispatchRequest(ULONG kind, SkoFDT_ChannelRequest& record, IFdtCommunicationEvents* callback);
    // A topology scan (kind 4 only, E_FAIL otherwise): built and delivered to target, whatever
    // the connection and worker states.
    HRESULT DispatchScanRequest(ULONG kind, SkoFDT_ChannelRequest& record, IFrameDtmEvents* target);

protected:
    // The channel's side, called on the worker thread.
    virtual HRESULT OnWorkerStart() { return S_OK; }
    virtual HRESULT OnWorkerStop() { return S_OK; }
    virtual HRESULT OnWorkerEvent(VARIANT eventId, VARIANT data) = 0;
    // Executes a request of kind 1 to 3 into *answer (S_OK whenever an answer was written).
    virtual HRESULT OnExecuteRequest(ULONG kind, SkoFDT_ChannelRequest& record, BSTR* answer) = 0;
    // Kind 5: removes the record's connection from the connection list.
    virtual HRESULT OnRemoveConnection(SkoFDT_ChannelRequest& record) = 0;
    virtual HRESULT OnDeliverResponse(ULONG kind, IFdtCommunicationEvents* callback, BSTR invokeId, BSTR answer,
                                      bool fdt121Caller) = 0;
    virtual HRESULT OnBuildTopologyScan(SkoFDT_ChannelRequest& record, BSTR* answer) = 0;
    virtual HRESULT OnDeliverScanResponse(ULONG kind, IFrameDtmEvents* target, BSTR invokeId, BSTR answer) = 0;

private:
    static DWORD WINAPI ThreadEntry(LPVOID parameter);
    DWORD WorkerThreadProc();
    void TakeStartMessage();
    void TakeRequestMessage(ULONG kind, SkoFDT_ChannelRequest* record);
    void TakeStopMessage();
    void DrainQueue();
    void ReleaseWorkerCopies();
    // Posts WM_QUIT and waits for the thread; false when that cannot be done.
    bool EndThread();

    mutable std::mutex m_lock;  // guards the fields below; never held over a post, wait or call
    platform::unique_handle m_thread;
    DWORD m_threadId = 0;
    CComPtr<IUnknown> m_parent;
    CComPtr<IFrameContainerCallback> m_frame;
    CComPtr<IStream> m_parentStream;
    CComPtr<IStream> m_frameStream;
    // Touched on the worker thread only (and after it ended).
    CComPtr<IDtm> m_workerParent;
    CComPtr<IFrameContainerCallback> m_workerFrame;
    HANDLE m_startDone = nullptr;  // set by the starter before 0x465, read by the worker
    HANDLE m_ready = nullptr;

    // Re-entrant: a start or stop waits dispatching window messages, which may start or stop again.
    std::recursive_mutex m_stopLock;
    std::recursive_mutex m_startLock;
    std::atomic<LONG> m_workerState{WorkerStateStopped};
    std::atomic<bool> m_running{false};
};

// The handler of channel T: what the worker takes goes to T's hooks, OnChannelEvent,
// ExecuteRequest, RemoveRequestConnection, DeliverResponse, BuildTopologyScan and
// DeliverScanResponse, and its start and stop hooks OnWorkerStartHook and OnWorkerStopHook.
template <class T>
class CkoFDT_MultiThreadingHandler : public CkoFDT_RequestHandler {
protected:
    HRESULT OnWorkerStart() override { return channel().OnWorkerStartHook(); }
    HRESULT OnWorkerStop() override { return channel().OnWorkerStopHook(); }
    HRESULT OnWorkerEvent(VARIANT eventId, VARIANT data) override { return channel().OnChannelEvent(eventId, data); }
    HRESULT OnExecuteRequest(ULONG kind, SkoFDT_ChannelRequest& record, BSTR* answer) override
    {
        return channel().ExecuteRequest(kind, record, answer);
    }
    HRESULT OnRemoveConnection(SkoFDT_ChannelRequest& record) override
    {
        return channel().RemoveRequestConnection(record);
    }
    HRESULT OnDeliverResponse(ULONG kind, IFdtCommunicationEvents* callback, BSTR invokeId, BSTR answer,
                              bool fdt121Caller) override
    {
        return channel().DeliverResponse(kind, callback, invokeId, answer, fdt121Caller);
    }
    HRESULT OnBuildTopologyScan(SkoFDT_ChannelRequest& record, BSTR* answer) override
    {
        return channel().BuildTopologyScan(record, answer);
    }
    HRESULT OnDeliverScanResponse(ULONG kind, IFrameDtmEvents* target, BSTR invokeId, BSTR answer) override
    {
        return channel().DeliverScanResponse(kind, target, invokeId, answer);
    }

private:
    T& channel() noexcept { return static_cast<T&>(*this); }
};
