// The DTM thread manager and the progress worker.
#include "thread/koFdtThreadManager.h"

#include "thread/koFdtDtmThread.h"
#include "runtime/koFdtRecords.h"
#include "platform/com.h"
#include "platform/user.h"

#include <mutex>
#include <new>

// ---------------------------------------------------------------------------------------------
// Progress worker
// ---------------------------------------------------------------------------------------------

CProgressMessageWorker::CProgressMessageWorker(const OLECHAR* title, SHORT percent, VARIANT_BOOL show, HANDLE ready)
    : m_title(SysAllocString(title)), m_percent(percent), m_show(show), m_ready(ready)
{
}

CProgressMessageWorker::~CProgressMessageWorker()
{
    // Also for a worker whose thread could not start or unmarshal: the next report must not wait
    // for a report that never comes.
    SetEvent(m_ready);
}

// Gets the system tag from the DTM and the event interface from the frame, then reports. An early
// return on failure needs no signal of its own, because deleting the worker sets the ready event.
HRESULT CProgressMessageWorker::Execute(IFrameContainerCallback* frame, IkoFdtBaseDTM* dtm)
{
    platform::unique_bstr tag;
    RETURN_IF_FAILED(dtm->GetSystemTag(tag.put()));
    CComPtr<IFrameDtmEvents> events;
    RETURN_IF_FAILED(frame->QueryInterface(IID_IFrameDtmEvents, reinterpret_cast<void**>(&events)));
    return events->OnProgress(tag.get(), m_title.get(), m_percent, m_show);
}

// ---------------------------------------------------------------------------------------------
// Start block
// ---------------------------------------------------------------------------------------------

namespace kofdt::detail {

// Shared by the starter and the new thread: whichever lets go last frees it, so a starter whose
// wait failed leaves nothing behind that the thread could still write into.
struct DtmThreadStartBlock {
    CLSID threadClass{};
    // Signalled once the outcome is settled, whether or not the object could be made. The starter
    // tells the two apart by whether a stream is there.
    platform::unique_handle started;
    std::mutex mutex;
    IStream* stream = nullptr;  // the thread object marshalled for the starter, under mutex

    DtmThreadStartBlock() = default;
    DtmThreadStartBlock(const DtmThreadStartBlock&) = delete;
    DtmThreadStartBlock& operator=(const DtmThreadStartBlock&) = delete;
    // A stream still present here was never unmarshalled. Its marshal data holds a reference to
    // the thread object, so releasing the stream alone would leave that reference behind.
    ~DtmThreadStartBlock()
    {
        if (stream) {
            LARGE_INTEGER start{};
            // CoReleaseMarshalData reads from the current position, so the stream is rewound
            // first.
            stream->Seek(start, STREAM_SEEK_SET, nullptr);
            CoReleaseMarshalData(stream);
            stream->Release();
        }
    }
};

}  // namespace kofdt::detail

using kofdt::detail::DtmThreadStartBlock;

// ---------------------------------------------------------------------------------------------
// Manager
// ---------------------------------------------------------------------------------------------

CkoFDT_ThreadManagerImpl::CkoFDT_ThreadManagerImpl(const CLSID& threadClass)
    : m_threadClass(threadClass), m_ready(CreateEventA(nullptr, TRUE, TRUE, nullptr))
{
}

CkoFDT_ThreadManagerImpl::~CkoFDT_ThreadManagerImpl()
{
    // Runs in the destructor's body, while the lock, the trace list and the other members that
    // stopping uses still exist.
    StopDtmThread();
}

// Tells whether a thread handle is held, which is not the same as the thread's loop being at work.
bool CkoFDT_ThreadManagerImpl::IsDtmThreadRunning() const
{
    platform::critical_section_guard guard(m_lock.get());
    return m_thread.is_valid();
}

// Returns a copy with its own reference, taken under the lock, so the caller can go on using it
// while StopDtmThread clears the member.
CComPtr<IkoFdtDtmThread> CkoFDT_ThreadManagerImpl::ThreadObject() const
{
    platform::critical_section_guard guard(m_lock.get());
    return m_threadObject;
}

DWORD WINAPI CkoFDT_ThreadManagerImpl::DtmThreadStart(LPVOID parameter)
{
    // The parameter is a heap-allocated shared_ptr that belongs to this thread. Its reference is
    // moved to the stack and the empty holder is deleted.
    std::shared_ptr<DtmThreadStartBlock> block = std::move(*static_cast<std::shared_ptr<DtmThreadStartBlock>*>(parameter));
    delete static_cast<std::shared_ptr<DtmThreadStartBlock>*>(parameter);
    const HRESULT coinit = CoInitialize(nullptr);
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists before anything is posted
    CComPtr<IkoFdtDtmThread> object;
    bool marshalled = false;
    if (SUCCEEDED(CoCreateInstance(block->threadClass, nullptr, CLSCTX_INPROC_SERVER, IID_IkoFdtDtmThread,
                                   reinterpret_cast<void**>(&object))) &&
        object) {
        IStream* stream = nullptr;
        if (SUCCEEDED(CoMarshalInterThreadInterfaceInStream(IID_IkoFdtDtmThread, object.p, &stream))) {
            std::lock_guard<std::mutex> lock(block->mutex);
            block->stream = stream;
            marshalled = true;
        }
    }
    // Set after the stream is stored, and on failure too, so that the starter does not wait for an
    // object that will not come.
    SetEvent(block->started.get());
    // Let go before Run, which may last as long as the thread does. If the starter has already
    // given up, this frees the block and the unused marshal data with it.
    block.reset();
    if (marshalled)
        object->Run();
    // The object has to be released while COM is still initialised on this thread, so this comes
    // before CoUninitialize.
    object.Release();
    if (SUCCEEDED(coinit))
        CoUninitialize();
    return 0;
}

bool CkoFDT_ThreadManagerImpl::StartDtmThread(IUnknown* dtm)
{
    {
        platform::critical_section_guard guard(m_lock.get());
        if (m_thread)
            return true;
    }
    RegisterDtmRuntimeProxies();
    std::shared_ptr<DtmThreadStartBlock> block;
    try {
        block = std::make_shared<DtmThreadStartBlock>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    block->threadClass = m_threadClass;
    block->started.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!block->started)
        return false;
    // The thread gets a shared_ptr of its own through the void pointer. It is deleted here only
    // when CreateThread fails; otherwise DtmThreadStart deletes it.
    auto* handedOver = new (std::nothrow) std::shared_ptr<DtmThreadStartBlock>(block);
    if (!handedOver)
        return false;
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, &DtmThreadStart, handedOver, 0, &threadId);
    if (!thread) {
        delete handedOver;
        return false;
    }
    {
        platform::critical_section_guard guard(m_lock.get());
        m_thread.reset(thread);
        m_threadId = threadId;
    }
    if (!m_startWait(block->started.get()))
        return false;  // the handle stays held; the block lives on with the thread
    IStream* stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(block->mutex);
        // Taking the stream out leaves null in the block, so the block's destructor does not
        // release it a second time.
        stream = std::exchange(block->stream, nullptr);
    }
    if (!stream) {
        // The thread could not make its object and ends by itself.
        platform::critical_section_guard guard(m_lock.get());
        m_thread.reset();
        m_threadId = 0;
        return false;
    }
    CComPtr<IkoFdtDtmThread> object;
    // This call releases the stream whether or not the unmarshalling succeeds.
    if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, IID_IkoFdtDtmThread, reinterpret_cast<void**>(&object))) && object) {
        {
            platform::critical_section_guard guard(m_lock.get());
            m_threadObject = object;
        }
        // Sent outside the lock because it pumps messages while it waits, and code that runs
        // meanwhile may need the lock.
        SendToDtmThread(DtmThreadOperation::AttachDtmSync, dtm);
    }
    return true;
}

bool CkoFDT_ThreadManagerImpl::StopDtmThread()
{
    {
        platform::critical_section_guard guard(m_lock.get());
        if (!m_thread)
            return true;
    }
    // The timer is stopped and the DTM detached while the thread still serves calls; after WM_QUIT
    // nothing would answer them.
    if (ThreadObject()) {
        StopDtmThreadTimer();
        SendToDtmThread(DtmThreadOperation::AttachDtmSync, nullptr);
    }
    platform::unique_handle thread;
    DWORD threadId = 0;
    CComPtr<IkoFdtDtmThread> object;
    {
        platform::critical_section_guard guard(m_lock.get());
        // The members are emptied in one step under the lock, so other callers see either a
        // complete thread or none. The slow part below then works on the locals without the lock.
        thread = std::move(m_thread);
        threadId = std::exchange(m_threadId, 0);
        object = std::move(m_threadObject);
    }
    object.Release();  // the proxy lets go of the object on its own thread, before the loop ends
    // A thread that has not made its queue yet cannot take WM_QUIT: try again until it can.
    bool ended = false;
    const DWORD start = GetTickCount();
    for (;;) {
        if (PostThreadMessageA(threadId, WM_QUIT, 0, 0)) {
            // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10
            // gives 32. The comparison with the limit comes first so that the remaining time
            // cannot go below zero; with a limit of 1000 and 300 spent, 700 remain.
            const DWORD spent = GetTickCount() - start;
            ended = spent < m_stopTimeout && WaitPumpingMessagesTimeout(thread.get(), m_stopTimeout - spent) != FALSE;
            break;
        }
        // Posting to a thread that has already ended keeps failing, so its handle is checked
        // before another try.
        if (WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
        if (GetTickCount() - start >= m_stopTimeout)
            break;
        Sleep(10);
    }
    // The thread object is already cleared, so Trace puts this text into the pending list instead
    // of sending it to the thread that is stuck.
    if (!ended)
        Trace(u"The DTM thread did not end in time; it is left to end by itself.");
    return true;
}

// Hands a code and its argument to the thread object's Execute and drops the result value. The
// operation variant holds a plain number and needs no clearing. Without a thread object the call
// fails with E_FAIL.
HRESULT CkoFDT_ThreadManagerImpl::PostToDtmThread(DWORD code, const VARIANT& argument)
{
    auto object = ThreadObject();
    if (!object)
        return E_FAIL;
    VARIANT operation;
    VariantInit(&operation);
    operation.vt = VT_UI4;
    operation.ulVal = code;
    platform::unique_variant result;
    return object->Execute(operation, argument, &result);
}

// Posts a job together with an event and returns when that event is set. The event handle is
// closed on return, so the wait is what keeps it valid for the job.
HRESULT CkoFDT_ThreadManagerImpl::SendToDtmThread(DWORD code, IUnknown* object)
{
    platform::unique_handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return E_OUTOFMEMORY;
    platform::unique_variant argument;
    RETURN_IF_FAILED(MakeDtmThreadSyncArgument(event.get(), object, &argument));
    HRESULT hr = PostToDtmThread(code, argument);
    // Waits only after a successful post, since a job that was not accepted would leave nobody to
    // set the event.
    if (SUCCEEDED(hr))
        WaitPumpingMessages(event.get());  // no limit: the job, or the end of the loop, signals it
    return hr;
}

HRESULT CkoFDT_ThreadManagerImpl::StartDtmThreadTimer()
{
    auto object = ThreadObject();
    if (!object)
        return E_FAIL;
    VARIANT interval;
    VariantInit(&interval);
    interval.vt = VT_I4;
    interval.lVal = static_cast<LONG>(CkoFDT_DtmThreadImpl<CDtmThread>::kRefreshTick);
    return object->SetTimerInterval(interval);
}

HRESULT CkoFDT_ThreadManagerImpl::StopDtmThreadTimer()
{
    auto object = ThreadObject();
    if (!object)
        return E_FAIL;
    VARIANT interval;
    VariantInit(&interval);
    interval.vt = VT_I4;
    // Zero stands for no timer, as in CTimerBase::SetTimerInterval.
    interval.lVal = 0;
    return object->SetTimerInterval(interval);
}

HRESULT CkoFDT_ThreadManagerImpl::PostOnlineParamData(DWORD code, BSTR invokeId, BSTR requestText)
{
    // The record can live on the stack because it is packed into a variant before this method
    // returns.
    SOnlineParamData data(invokeId, requestText);
    return PostRecordToDtmThread(code, &data);
}

HRESULT CkoFDT_ThreadManagerImpl::PostRecordToDtmThread(DWORD code, CkoVAPacker* record)
{
    platform::unique_variant packed;
    if (!record || !record->Pack(&packed))
        return E_FAIL;
    const HRESULT hr = PostToDtmThread(code, packed);
    // Other success codes, such as S_FALSE, are folded into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Keeps at most one progress report under way, with m_ready as the gate: reset here, and set again
// when the worker is deleted. While the gate is closed, a report with show set is dropped, but one
// with show false waits its turn, so the request to hide the progress is not lost.
HRESULT CkoFDT_ThreadManagerImpl::ReportProgress(IUnknown* frame, IUnknown* dtm, BSTR title, SHORT percent,
                                                 VARIANT_BOOL show)
{
    if (!frame)
        return E_FAIL;
    if (show != VARIANT_FALSE && WaitForSingleObject(m_ready.get(), 0) != WAIT_OBJECT_0)
        return S_OK;  // the previous report is still on its way
    // No limit: every progress worker signals the event when it is deleted.
    WaitPumpingMessagesTimeout(m_ready.get(), INFINITE);
    ResetEvent(m_ready.get());
    auto* worker = new (std::nothrow) CProgressMessageWorker(title, percent, show, m_ready.get());
    if (!worker) {
        // No worker exists to set the event, so it is set here; otherwise the next report with
        // show false would wait forever.
        SetEvent(m_ready.get());
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = StartWorker(frame, dtm, worker);
    // After a failed start the worker still belongs to this method. Deleting it also sets m_ready
    // again.
    if (FAILED(hr))
        delete worker;
    return hr;
}

// Sends the text at once when a thread object exists and neither queueing nor a flush is on;
// otherwise the text joins the pending list. When there is no memory to queue it, the text is
// dropped.
void CkoFDT_ThreadManagerImpl::Trace(const OLECHAR* text)
{
    if (!text || !*text)
        return;
    CComPtr<IkoFdtDtmThread> object;
    try {
        platform::critical_section_guard guard(m_lock.get());
        if (m_queueTraces || m_flushing || !m_threadObject) {
            m_traces.emplace_back(text);
            return;
        }
        // The reference is copied under the lock and Execute is called after it is released, so
        // the lock is not held during a call to another thread.
        object = m_threadObject;
    } catch (const std::bad_alloc&) {
        return;
    }
    platform::unique_variant argument;
    argument.vt = VT_BSTR;
    argument.bstrVal = SysAllocString(text);
    VARIANT operation;
    VariantInit(&operation);
    operation.vt = VT_UI4;
    operation.ulVal = DtmThreadOperation::NotifyErrorMessage;
    platform::unique_variant result;
    object->Execute(operation, argument, &result);
}

// Ends the queueing of traces and posts what has gathered. S_FALSE means that queueing was already
// off and nothing was pending.
HRESULT CkoFDT_ThreadManagerImpl::FlushPendingTraces()
{
    std::vector<std::u16string> batch;
    {
        platform::critical_section_guard guard(m_lock.get());
        if (!m_queueTraces && m_traces.empty())
            return S_FALSE;
        m_queueTraces = false;
        if (m_flushing)
            return S_OK;  // the flush that runs posts these too, in order
        // While this is set, Trace keeps adding to the list, even though the lock is free during
        // the posting.
        m_flushing = true;
    }
    for (;;) {
        CComPtr<IkoFdtDtmThread> object;
        {
            platform::critical_section_guard guard(m_lock.get());
            object = m_threadObject;
            // The empty check and the clearing of m_flushing share one lock. A text traced at the
            // same time is therefore either seen by this check or sent directly afterwards.
            if (m_traces.empty() || !object) {
                m_flushing = false;  // without a thread the texts wait for the next flush
                return S_OK;
            }
            batch.swap(m_traces);
        }
        // Texts traced meanwhile are queued behind these, so the order stays as traced.
        for (const std::u16string& text : batch) {
            platform::unique_variant argument;
            argument.vt = VT_BSTR;
            argument.bstrVal = SysAllocString(text.c_str());
            PostToDtmThread(DtmThreadOperation::NotifyErrorMessage, argument);
        }
        // The batch must be empty before the next swap, or the texts already posted would go back
        // into m_traces and be sent again. If A and B were posted and C arrived meanwhile, the
        // next round takes only C.
        batch.clear();
    }
}

// Returns a copy made under the lock, so the caller can read it while other threads go on tracing.
std::vector<std::u16string> CkoFDT_ThreadManagerImpl::PendingTraces() const
{
    platform::critical_section_guard guard(m_lock.get());
    return m_traces;
}
