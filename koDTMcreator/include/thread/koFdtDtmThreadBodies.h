// The bodies of the DTM thread object's operations: Execute, the loop and the queue, and the jobs.
// Included only by the one .cpp of each final class that instantiates CkoFDT_DtmThreadImpl (see
// koFdtDtmThread.h); every other includer sees the class alone.
#pragma once

#include "thread/koFdtDtmThread.h"

// ---------------------------------------------------------------------------------------------
// Execute, the loop and the queue
// ---------------------------------------------------------------------------------------------

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::Execute(VARIANT code, VARIANT argument, VARIANT*)
{
    // An operation's entry in the table decides whether it runs inside this call or goes to the
    // loop as a job. A code that has no entry, or whose entry says refuse, returns S_FALSE, which
    // still passes a SUCCEEDED test.
    ULONG op = 0;
    RETURN_IF_FAILED(VariantToUInt(&code, &op));
    const DtmThreadOperationInfo* info = FindDtmThreadOperation(op);
    if (!info)
        return S_FALSE;
    switch (info->execute) {
    case DtmExecuteQueue:
        // The caller gets S_OK even when the post fails. Operations whose caller must learn of a
        // failed post use DtmExecuteQueueResult instead.
        static_cast<void>(QueueJob(op, argument));
        return S_OK;
    case DtmExecuteQueueResult:
        if (op == DtmThreadOperation::AttachDtm || op == DtmThreadOperation::AttachFrame) {
            // This conversion only tests the argument, so that a caller passing something other
            // than an object gets the error now. The object is dropped here, and ExecuteJob
            // converts the queued copy again.
            CComPtr<IUnknown> object;
            RETURN_IF_FAILED(VariantToUnknown(argument, &object));
        }
        return QueueJob(op, argument);
    case DtmExecuteRefuse:
        return S_FALSE;
    case DtmExecuteAtOnce:
        // Only the at-once operations get past this switch. An operation marked at-once in the
        // table also needs a case below, or it ends in S_FALSE.
        break;
    }
    switch (op) {
    case DtmThreadOperation::UploadParameters:
    case DtmThreadOperation::DownloadParameters:
        return AcceptTransfer(op, argument);
    case DtmThreadOperation::AbortParameterTransfer:
        return Abort(argument);
    case DtmThreadOperation::AddRefreshTimer:
    case DtmThreadOperation::RemoveRefreshTimer:
    case DtmThreadOperation::ChangeRefreshTimer:
    case DtmThreadOperation::RefreshTimerDone:
        return RefreshTimerOperation(op, argument);
    case DtmThreadOperation::GoOnline:
        return GoOnline(argument);
    case DtmThreadOperation::GoOffline:
        return GoOffline();
    case DtmThreadOperation::CancelRequest:
        return CancelSdaRequest(argument);
    default:
        return S_FALSE;
    }
}

// Hands a job to the loop through the thread's message queue. The unique_ptr keeps ownership until
// the post has succeeded, so each early return frees the job and its argument.
template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::QueueJob(DWORD code, const VARIANT& argument, ULONG request)
{
    std::unique_ptr<DtmThreadJob> job(new (std::nothrow) DtmThreadJob);
    if (!job)
        return E_OUTOFMEMORY;
    job->code = code;
    job->request = request;
    // The job needs its own copy because it runs after the caller's VARIANT may be gone.
    // VariantCopy duplicates a string and adds a reference to an object.
    RETURN_IF_FAILED(VariantCopy(&job->argument, &argument));
    // The post fails when the target thread has no message queue yet or its queue is full. The job
    // then never reaches the loop and is freed here.
    if (!PostThreadMessageA(m_threadId, WM_DTMTHREAD_JOB, 0, reinterpret_cast<LPARAM>(job.get())))
        return E_FAIL;
    static_cast<void>(job.release());  // the loop owns it now
    return S_OK;
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::Run()
{
    // QueueJob posts to this id, so it is stored before the loop starts.
    m_threadId = GetCurrentThreadId();
    MSG msg{};
    // GetMessageA returns 0 for WM_QUIT and -1 for an error. Comparing with > 0 ends the loop on
    // both, where a plain truth test would keep running on -1.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // A message posted to the thread has no window. A window message that happens to use the
        // same number therefore is not mistaken for a job, and its lParam is not deleted as one.
        if (!msg.hwnd && msg.message == WM_DTMTHREAD_JOB) {
            std::unique_ptr<DtmThreadJob> job(reinterpret_cast<DtmThreadJob*>(msg.lParam));
            if (job) {
                try {
                    static_cast<void>(ExecuteJob(job->code, job->argument, job->request));
                } catch (...) {
                    // A job's result goes nowhere; one that throws must not end the loop.
                }
            }
            continue;
        }
        DispatchMessageA(&msg);
    }
    // Jobs still queued behind WM_QUIT hold memory, and some hold an event that a sender is
    // waiting for.
    DrainJobs();
    return S_OK;
}

// Frees the jobs left after the loop has ended without running them. Jobs that carry an event
// still get it signalled, so a waiting sender is released although its operation was not done.
template <class T>
void CkoFDT_DtmThreadImpl<T>::DrainJobs()
{
    MSG msg{};
    // The window handle -1 limits the search to thread messages. WM_QUIT is returned whatever the
    // message filter says, hence the check of the message number below.
    while (PeekMessageA(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), WM_DTMTHREAD_JOB, WM_DTMTHREAD_JOB,
                        PM_REMOVE)) {
        if (msg.message != WM_DTMTHREAD_JOB)
            continue;  // a second WM_QUIT
        std::unique_ptr<DtmThreadJob> job(reinterpret_cast<DtmThreadJob*>(msg.lParam));
        if (!job)
            continue;
        if (job->code == DtmThreadOperation::GoOnline) {
            SignalEventFromVariant(job->argument);
        } else if (job->code == DtmThreadOperation::AttachDtmSync || job->code == DtmThreadOperation::AttachFrameSync) {
            HANDLE event = nullptr;
            CComPtr<IUnknown> object;
            // The result is ignored because only the event matters here. The object read with it
            // is released at the end of the block.
            static_cast<void>(ReadDtmThreadSyncArgument(job->argument, &event, &object));
            if (event)
                SetEvent(event);
        }
    }
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::SetTimerInterval(VARIANT milliseconds)
{
    ULONG value = 0;
    RETURN_IF_FAILED(VariantToUInt(&milliseconds, &value));
    // The qualified name is needed because this method hides the base class's method of the same
    // name.
    CTimerBase::SetTimerInterval(value);
    return S_OK;
}

// Runs one job on the loop's thread. Run discards the result, so an outcome that somebody must
// hear of has to travel by an event, a frame notice or the DTM's state. The request number matters
// only to the two transfers.
template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::ExecuteJob(DWORD code, const VARIANT& argument, ULONG request)
{
    namespace op = DtmThreadOperation;
    switch (code) {
    case op::AttachDtm:
    case op::AttachFrame: {
        CComPtr<IUnknown> object;
        RETURN_IF_FAILED(VariantToUnknown(argument, &object));
        return Attach(code, object.p);
    }
    case op::UploadParameters:
        return UploadParameters(argument, request);
    case op::DownloadParameters:
        return DownloadParameters(argument, request);
    case op::GoOnline: {
        const HRESULT hr = CompleteGoOnline();
        // Signalled after the attempt, whatever its result. The event tells the waiter that the
        // attempt is over, not that the DTM is online, so the waiter has to look at the state.
        SignalEventFromVariant(argument);
        return hr;
    }
    case op::GoOffline:
        return CompleteGoOffline();
    case op::NotifyFunctionsChanged:
        return FunctionsJob();
    case op::NotifyFrameEvent16:
        return CallFrame(16);
    case op::NotifyReleasePrepared:
        return CallFrame(18);
    case op::NotifyCommunicationReleasePrepared:
        return CommunicationReleaseJob();
    case op::NotifyParameterChanged:
        return ParameterChangedJob(argument);
    case op::NotifyErrorMessage:
        return CallFrameWithText(8, argument);
    case op::NotifyFrameText14:
        return CallFrameWithText(14, argument);
    case op::NotifyFrameText15:
        return CallFrameWithText(15, argument);
    case op::NotifyOnlineStateChanged:
        return OnlineStateJob(argument);
    case op::NotifyFunctionClosed:
        return FunctionClosedJob(argument);
    case op::ItemListRequest:
    case op::ReadRequest:
    case op::WriteRequest:
        return SdaJob(code, argument);
    case op::NotifyControlsInitialized:
    case op::NotifyControlsConfigured:
    case op::NotifyControlsCommunicationSet:
    case op::NotifyControlsOnline:
    case op::NotifyControlsPreparedToDelete:
        // The event id is the operation code plus 36. Renumbering these five operations would
        // therefore change the ids the DTM receives.
        return NotifyControls(code + 36, argument);
    case op::FrameAuxEvent:
        return FrameAuxJob(argument);
    case op::AttachDtmSync:
    case op::AttachFrameSync:
        return AttachSync(code, argument);
    default:
        return S_FALSE;
    }
}

// ---------------------------------------------------------------------------------------------
// Attach
// ---------------------------------------------------------------------------------------------

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::Attach(DWORD code, IUnknown* object)
{
    // The new reference replaces the old one, and the result is S_OK without a look at whether the
    // interface was found. The methods that use m_dtm test it for null themselves.
    if (code == DtmThreadOperation::AttachDtm || code == DtmThreadOperation::AttachDtmSync)
        m_dtm = kofdt::detail::query<IkoFdtBaseDTM>(object);
    else
        m_frame = kofdt::detail::query<IFrameContainerCallback>(object);
    return S_OK;
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::AttachSync(DWORD code, const VARIANT& argument)
{
    HANDLE event = nullptr;
    CComPtr<IUnknown> object;
    const HRESULT hr = ReadDtmThreadSyncArgument(argument, &event, &object);
    // An argument that cannot be read leaves the object attached so far in place.
    if (SUCCEEDED(hr))
        Attach(code, object.p);
    // The sender waits for the event without limit: it is signalled whatever the object was.
    if (event)
        SetEvent(event);
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Upload, download and abort
// ---------------------------------------------------------------------------------------------

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::AcceptTransfer(DWORD code, const VARIANT& argument)
{
    SOnlineParamData data;
    {
        // This early check spares the unpacking when a transfer is already pending. Unpacking is
        // done without the lock, so the check has to be repeated before the request is stored.
        platform::critical_section_guard guard(m_lock.get());
        if (HasPendingLocked())
            return E_FAIL;
    }
    if (!data.Unpack(argument))
        return E_FAIL;
    ULONG number = 0;
    {
        // Check and store happen under one lock, so of two callers that both passed the first
        // check only one gets the slot. The other gets E_FAIL.
        platform::critical_section_guard guard(m_lock.get());
        if (HasPendingLocked())
            return E_FAIL;
        m_pendingRequest = data;
        // The number ties the queued job to this request. With m_lastNumber at 4, the request and
        // its job both get 5, and a later request gets 6.
        number = m_pendingNumber = ++m_lastNumber;
    }
    VARIANT cleared;
    VariantInit(&cleared);
    cleared.vt = VT_BOOL;
    cleared.boolVal = VARIANT_FALSE;
    // The flag is cleared before the job is posted, so a cancel left over from an earlier transfer
    // does not stop this one. The lock is not held during this outgoing call.
    static_cast<void>(NotifyControls(48, cleared));  // clears the DTM's transfer-abort flag
    // Without a job nobody would finish the request, and the occupied slot would refuse later
    // transfers. It is therefore taken back here.
    if (FAILED(QueueJob(code, argument, number))) {
        SysFreeString(TakePendingRequest(number));
        return E_FAIL;
    }
    return S_OK;
}

// Empties the pending slot if it still holds the given request, and hands its invoke id to the
// caller, who must free it. Null means that someone else took the request first. If request 5 was
// cancelled and 6 accepted meanwhile, a late call with 5 gets null and leaves 6 untouched. Number
// 0 stands for no request.
template <class T>
BSTR CkoFDT_DtmThreadImpl<T>::TakePendingRequest(ULONG request)
{
    platform::critical_section_guard guard(m_lock.get());
    if (request == 0 || m_pendingNumber != request)
        return nullptr;
    BSTR id = std::exchange(m_pendingRequest.bsInvokeId, nullptr);
    SysFreeString(std::exchange(m_pendingRequest.bsRequest, nullptr));
    m_pendingNumber = 0;
    return id;
}

// Runs an upload or download in the DTM and reports the outcome to the frame: an error message
// first if it failed, then the finished notice. Both are sent only while the request is still
// pending, so a request that Abort has removed ends silently.
template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::Transfer(bool upload, const VARIANT& packedRequest, ULONG request)
{
    SOnlineParamData data;
    static_cast<void>(data.Unpack(packedRequest));  // Execute has unpacked it once already
    auto events = QueryFrame<IFrameDtmEvents>();
    // Without the frame's event interface the outcome cannot be reported, so the transfer is not
    // started. The slot is freed for the next request.
    if (!events) {
        SysFreeString(TakePendingRequest(request));
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    VARIANT_BOOL success = VARIANT_FALSE;
    // The interface that takes the invoke id is preferred; the older handler gets only the
    // request. If the DTM has neither, hr stays S_OK and success stays VARIANT_FALSE, which is
    // reported below as a failed transfer.
    if (auto online = QueryDtm<IkoFdtOnlineParameter>()) {
        hr = upload ? online->UploadParameters(data.bsRequest, data.bsInvokeId, &success)
                    : online->DownloadParameters(data.bsRequest, data.bsInvokeId, &success);
    } else if (auto handler = QueryDtm<IkoFdtParameterHandler4>()) {
        hr = upload ? handler->UploadAllParameters(data.bsRequest, &success)
                    : handler->DownloadAllParameters(data.bsRequest, &success);
    }
    if (hr == E_ABORT) {
        // Cancelled: no error and no finished notice, and nothing left pending.
        SysFreeString(TakePendingRequest(request));
        return S_OK;
    }
    platform::unique_bstr tag;
    if (FAILED(hr) || success == VARIANT_FALSE) {
        bool ours = false;
        {
            platform::critical_section_guard guard(m_lock.get());
            // This only looks and does not take the request. It stays pending during the error
            // message, so a new transfer is refused until the slot is emptied below.
            ours = request != 0 && m_pendingNumber == request && HasPendingLocked();
        }
        if (ours) {
            platform::unique_bstr text;
            static_cast<void>(GetToolkitMessage(upload ? 1008 : 1007, text.put()));
            // GetToolkitMessage can succeed and still leave the text empty, so the length is
            // tested and not its result.
            if (SysStringLen(text.get()) == 0)
                text = platform::make_bstr(upload ? u"Upload parameters failed" : u"Download parameters failed");
            // If the tag cannot be read, the error is still reported, with an empty tag.
            static_cast<void>(GetSystemTag(tag));
            static_cast<void>(events->OnErrorMessage(tag.get(), text.get()));
        }
    }
    // Abort and this line compete for the same id, and the lock inside TakePendingRequest lets
    // only one of them have it. An empty id means no finished notice.
    platform::unique_bstr invokeId(TakePendingRequest(request));
    if (SysStringLen(invokeId.get()) > 0) {
        const VARIANT_BOOL ok = SUCCEEDED(hr) && success != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
        static_cast<void>(upload ? events->OnUploadFinished(invokeId.get(), ok)
                                 : events->OnDownloadFinished(invokeId.get(), ok));
    }
    // A failed transfer also ends in S_OK, because the frame has already been told.
    return S_OK;
}

// Cancels the pending transfer if the invoke id names it. An unknown or already finished id is no
// error and returns S_OK, but a DTM with neither transfer interface gives E_NOINTERFACE even for
// an empty id.
template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::Abort(const VARIANT& argument)
{
    platform::unique_bstr text;
    RETURN_IF_FAILED(VariantToBstr(argument, text.put()));
    auto online = QueryDtm<IkoFdtOnlineParameter>();
    auto handler = QueryDtm<IkoFdtParameterHandler4>();
    if (!online && !handler)
        return E_NOINTERFACE;
    if (SysStringLen(text.get()) == 0)
        return S_OK;  // an empty invoke id names no request
    ULONG number = 0;
    {
        platform::critical_section_guard guard(m_lock.get());
        if (!HasPendingLocked() ||
            VarBstrCmp(m_pendingRequest.bsInvokeId, text.get(), LOCALE_USER_DEFAULT, 0) != VARCMP_EQ)
            return S_OK;
        // The number is kept because the transfer may finish and another be accepted during the
        // cancel call. Taking by number then leaves the newer request alone.
        number = m_pendingNumber;
    }
    // The cancel is an outgoing call: the lock is not held over it.
    VARIANT_BOOL cancelled = VARIANT_FALSE;
    const HRESULT hr =
        online ? online->CancelParameterTransfer(text.get(), &cancelled) : handler->RequestTransferCancel(&cancelled);
    // The request is removed only when the DTM confirms the cancel. Otherwise it stays pending,
    // and Transfer reports its result as usual.
    if (SUCCEEDED(hr) && cancelled != VARIANT_FALSE)
        SysFreeString(TakePendingRequest(number));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Refresh timers
// ---------------------------------------------------------------------------------------------

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::RefreshTimerOperation(DWORD code, const VARIANT& argument)
{
    // This operation carries a bare parameter id; the other three carry a packed SParamUpdateInfo.
    // It must be handled before the unpacking.
    if (code == DtmThreadOperation::RefreshTimerDone) {
        ULONG id = 0;
        RETURN_IF_FAILED(VariantToUInt(&argument, &id));
        m_refreshTimers.RefreshTimerDone(id);
        return S_OK;
    }
    SParamUpdateInfo info;
    if (!info.Unpack(argument))
        return E_FAIL;
    switch (code) {
    case DtmThreadOperation::AddRefreshTimer:
        return m_refreshTimers.AddRefreshTimer(info.ulParamId, info.ulInterval);
    case DtmThreadOperation::RemoveRefreshTimer:
        return m_refreshTimers.RemoveRefreshTimer(info.ulParamId);
    // Execute passes only four codes to this method, so what remains here is ChangeRefreshTimer.
    default:
        return m_refreshTimers.ChangeRefreshTimer(info.ulParamId, info.ulInterval);
    }
}

template <class T>
void CkoFDT_DtmThreadImpl<T>::OnTimer(DWORD elapsed)
{
    // Most ticks find no refresh timer: they leave without touching the DTM. The table changes
    // only on this thread.
    if (m_refreshTimers.empty())
        return;
    // The reference keeps the DTM for the tick even when a call during it detaches the DTM.
    auto dtm = CComPtr<IkoFdtBaseDTM>(m_dtm.p);
    if (!dtm)
        return;
    // The callback tells Tick whether the DTM really started reading the parameter. A missing
    // handler, a failed call and a refusal all count as not started.
    m_refreshTimers.Tick(elapsed, [&dtm](ULONG id) {
        auto handler = kofdt::detail::query<IkoFdtParameterHandler4>(dtm.p);
        if (!handler)
            return false;
        VARIANT parameter;
        VariantInit(&parameter);
        parameter.vt = VT_UI4;
        parameter.ulVal = id;
        VARIANT_BOOL started = VARIANT_FALSE;
        const HRESULT hr = handler->ReadDeviceParameter(parameter, &started);
        return SUCCEEDED(hr) && started != VARIANT_FALSE;
    });
}

// ---------------------------------------------------------------------------------------------
// Online and offline
// ---------------------------------------------------------------------------------------------

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::GetState(LONG* state)
{
    if (!m_dtm)
        return E_FAIL;
    return m_dtm->GetState(state);
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::SetState(LONG state)
{
    if (!m_dtm)
        return E_FAIL;
    return m_dtm->SetState(state);
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::GetSystemTag(platform::unique_bstr& tag)
{
    if (!m_dtm)
        return E_FAIL;
    return m_dtm->GetSystemTag(tag.put());
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::GoOnline(const VARIANT& argument)
{
    // The local reference keeps the DTM alive through the calls below, even if one of them leads
    // to another DTM being attached.
    auto dtm = CComPtr<IkoFdtBaseDTM>(m_dtm.p);
    if (!dtm)
        return E_FAIL;
    LONG state = 0;
    // Going online is allowed only from kStateCommunicationSet. A refusal returns without
    // signalling the event in the argument, so the caller must check the result before waiting for
    // it.
    if (FAILED(dtm->GetState(&state)) || state != kStateCommunicationSet)
        return E_FAIL;
    return QueueStateChange(dtm, kStateGoingOnline, kStateCommunicationSet, DtmThreadOperation::GoOnline, argument);
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::GoOffline()
{
    auto dtm = CComPtr<IkoFdtBaseDTM>(m_dtm.p);
    if (!dtm)
        return E_FAIL;
    // A pending transfer needs the connection, so the DTM may not go offline until it has finished
    // or been cancelled.
    if (HasPendingRequest())
        return E_FAIL;
    LONG state = 0;
    if (FAILED(dtm->GetState(&state)))
        return E_FAIL;
    // A repeated call while the change is under way succeeds without queuing a second job.
    if (state == kStateGoingOffline)
        return S_OK;
    if (state != kStateOnline)
        return E_FAIL;
    return QueueStateChange(dtm, kStateGoingOffline, kStateOnline, DtmThreadOperation::GoOffline, VARIANT{});
}

// Puts the DTM into the transitional state and queues the job that completes the change. The state
// must be set before the post: the loop could otherwise run the job at once, find the old state
// and give up with S_FALSE.
template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::QueueStateChange(IkoFdtBaseDTM* dtm, LONG entered, LONG previous, DWORD code,
                                                  const VARIANT& argument)
{
    dtm->SetState(entered);
    const HRESULT hr = QueueJob(code, argument);
    if (FAILED(hr)) {
        // No job will complete the change, so the DTM must not stay in the transitional state.
        dtm->SetState(previous);
        return hr;
    }
    return S_OK;
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::CompleteGoOnline()
{
    auto dtm = CComPtr<IkoFdtBaseDTM>(m_dtm.p);
    if (!dtm)
        return E_FAIL;
    LONG state = 0;
    // The state may have changed between the post and this job. The job then leaves the DTM as it
    // is.
    if (FAILED(dtm->GetState(&state)) || state != kStateGoingOnline)
        return S_FALSE;
    auto channels = QueryDtm<IkoFdtChannelContainer4>();
    const HRESULT hr = channels ? channels->ResetChannels() : E_NOINTERFACE;
    // Without a channel nobody would report the DTM online: back to "communicationSet".
    if (FAILED(hr) || hr == S_FALSE)
        return dtm->SetState(kStateCommunicationSet);
    // The DTM stays in kStateGoingOnline here. The online state is not set by this method but
    // follows from the channels.
    return S_OK;
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::CompleteGoOffline()
{
    auto dtm = CComPtr<IkoFdtBaseDTM>(m_dtm.p);
    if (!dtm)
        return E_FAIL;
    LONG state = 0;
    if (FAILED(dtm->GetState(&state)) || state != kStateGoingOffline)
        return S_FALSE;
    VARIANT_BOOL ok = VARIANT_FALSE;
    auto channels = QueryDtm<IkoFdtChannelContainer4>();
    const HRESULT hr = channels ? channels->CanReleaseChannels(&ok) : E_NOINTERFACE;
    // The conditional applies to the whole && expression. Only a successful call that also allows
    // the release takes the DTM offline; a refusal, an error or a missing container puts it back
    // to kStateOnline.
    dtm->SetState(SUCCEEDED(hr) && ok != VARIANT_FALSE ? kStateCommunicationSet : kStateOnline);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Frame notices
// ---------------------------------------------------------------------------------------------

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::CallFrame(ULONG position)
{
    // The position chooses the frame callback. ExecuteJob passes 16 and 18, FunctionsJob 13 and
    // CommunicationReleaseJob 19; another number gives E_INVALIDARG.
    if (!m_dtm)
        return E_FAIL;
    platform::unique_bstr tag;
    RETURN_IF_FAILED(GetSystemTag(tag));
    auto events = QueryFrame<IFrameDtmEvents>();
    if (!events)
        return E_FAIL;
    switch (position) {
    case 13:
        return events->OnFunctionsChanged(tag.get());
    case 16:
        return events->Slot16(tag.get());
    case 18:
        return events->OnReleasePrepared(tag.get());
    case 19:
        return events->OnCommunicationReleasePrepared(tag.get());
    default:
        return E_INVALIDARG;
    }
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::CallFrameWithText(ULONG position, const VARIANT& text)
{
    if (!m_dtm)
        return E_FAIL;
    platform::unique_bstr value;
    // Text and tag are both obtained before the frame is called, so a bad argument or an
    // unreadable tag means no notice at all.
    RETURN_IF_FAILED(VariantToBstr(text, value.put()));
    platform::unique_bstr tag;
    RETURN_IF_FAILED(GetSystemTag(tag));
    auto events = QueryFrame<IFrameDtmEvents>();
    if (!events)
        return E_FAIL;
    switch (position) {
    case 7:
        return events->OnParameterChanged(tag.get(), value.get());
    case 8:
        return events->OnErrorMessage(tag.get(), value.get());
    case 14:
        return events->OnDtmText(tag.get(), value.get());
    case 15:
        return events->Slot15(tag.get(), value.get());
    default:
        return E_INVALIDARG;
    }
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::ParameterChangedJob(const VARIANT& argument)
{
    LONG state = 0;
    RETURN_IF_FAILED(GetState(&state));
    // Both ends of the range are included. The comparison relies on the numeric order of the state
    // constants.
    if (state < kStateInitialized || state > kStateOnline)
        return S_FALSE;
    return CallFrameWithText(7, argument);
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::OnlineStateJob(const VARIANT& argument)
{
    if (!m_dtm)
        return E_FAIL;
    ULONG flag = 0;
    RETURN_IF_FAILED(VariantToUInt(&argument, &flag));
    platform::unique_bstr tag;
    RETURN_IF_FAILED(GetSystemTag(tag));
    auto events = QueryFrame<IFrameDtmEvents>();
    if (!events)
        return E_FAIL;
    // Any nonzero flag becomes VARIANT_TRUE, which is -1 and not 1, so the number cannot be passed
    // on as it is.
    return events->OnOnlineStateChanged(tag.get(), flag != 0 ? VARIANT_TRUE : VARIANT_FALSE);
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::FunctionClosedJob(const VARIANT& argument)
{
    // This notice carries only the invoke id. It needs no system tag and so no attached DTM.
    platform::unique_bstr invokeId;
    RETURN_IF_FAILED(VariantToBstr(argument, invokeId.put()));
    auto events = QueryFrame<IFrameDtmEvents>();
    if (!events)
        return E_FAIL;
    return events->OnFunctionClosed(invokeId.get());
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::FrameAuxJob(const VARIANT& argument)
{
    auto aux = QueryFrame<IFrameStateEvents>();
    if (!aux)
        return E_NOINTERFACE;
    platform::unique_bstr text;
    RETURN_IF_FAILED(VariantToBstr(argument, text.put()));
    platform::unique_bstr tag;
    RETURN_IF_FAILED(GetSystemTag(tag));
    return aux->OnStateChanged(tag.get(), text.get());
}

// Asks the DTM for its functions document and tells the frame only if it differs from the last
// one, so repeated change notices for the same document cost the frame nothing.
template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::FunctionsJob()
{
    auto dtm = QueryDtm<IDtm>();
    if (!dtm)
        return S_OK;
    platform::unique_bstr request = platform::make_bstr(kFunctionsRequest);
    platform::unique_bstr document;
    RETURN_IF_FAILED(dtm->GetFunctions(request.get(), document.put()));
    const std::u16string_view now(document.get() ? document.get() : u"", SysStringLen(document.get()));
    const std::u16string_view last(m_lastFunctionsDocument.get() ? m_lastFunctionsDocument.get() : u"",
                                   SysStringLen(m_lastFunctionsDocument.get()));
    // The pointer test lets the first document through even if it is empty, when both views would
    // compare equal.
    if (m_lastFunctionsDocument && now == last)
        return S_OK;
    // The move frees the old document, so the view called last must not be used after this line.
    // The document is stored before the state is checked: one first seen below kStateInitialized
    // is remembered without a notice, and the same document later gives none either.
    m_lastFunctionsDocument = std::move(document);
    LONG state = 0;
    if (SUCCEEDED(GetState(&state)) && state >= kStateInitialized)
        return CallFrame(13);
    return S_OK;
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::CommunicationReleaseJob()
{
    LONG state = 0;
    RETURN_IF_FAILED(GetState(&state));
    // Waits for the DTM to reach kStateCommunicationSet, for at most m_stateWaitTries pauses. With
    // 3 tries the state is read up to four times, once before the loop and once after each pause.
    // The loop's thread sleeps meanwhile, so the jobs behind this one wait too.
    for (DWORD tries = 0; state != kStateCommunicationSet && tries < m_stateWaitTries; ++tries) {
        Sleep(m_stateWaitPause);
        RETURN_IF_FAILED(GetState(&state));
    }
    if (state != kStateCommunicationSet)
        return S_FALSE;
    return CallFrame(19);
}

// ---------------------------------------------------------------------------------------------
// Controls, translation and single-device data access
// ---------------------------------------------------------------------------------------------

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::NotifyControls(DWORD id, const VARIANT& data)
{
    auto events = QueryDtm<IkoFdtDtmEvents>();
    if (!events)
        return E_FAIL;
    VARIANT eventId;
    VariantInit(&eventId);
    eventId.vt = VT_UI4;
    eventId.ulVal = id;
    const HRESULT hr = events->OnDtmEvent(eventId, data);
    // Success codes other than S_OK, such as S_FALSE, are turned into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::GetToolkitMessage(DWORD id, BSTR* text)
{
    if (!text)
        return E_UNEXPECTED;
    auto translation = QueryDtm<IkoFdtTranslation>();
    // Without a translation interface the result is S_OK and the text stays as the caller passed
    // it. Callers must start with an empty string and test its length.
    if (!translation)
        return S_OK;
    platform::unique_bstr xpath;
    // For id 1008 the path is localization/ToolkitMessages/Message[@id="1008"].
    RETURN_IF_FAILED(
        FormatBstr(xpath.put(), u"localization/ToolkitMessages/Message[@id=\"%d\"]", static_cast<int>(id)));
    VARIANT_BOOL found = VARIANT_FALSE;
    return translation->GetText(xpath.get(), text, &found);
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::SdaJob(DWORD code, const VARIANT& argument)
{
    auto sda = QueryDtm<IkoSdaHandler>();
    if (!sda)
        return S_OK;
    // The item list request carries only an invoke id. Read and write pass the caller's argument
    // through unchanged.
    if (code == DtmThreadOperation::ItemListRequest) {
        platform::unique_bstr invokeId;
        RETURN_IF_FAILED(VariantToBstr(argument, invokeId.put()));
        return sda->GetSdaItemInfoList(invokeId.get());
    }
    // This copies the VARIANT's bytes only. The job still owns the content, so request must not be
    // cleared here, or it would be freed twice.
    VARIANT request = argument;  // a view: the handler does not keep it
    return code == DtmThreadOperation::ReadRequest ? sda->ReadSdaItems(request) : sda->WriteSdaItems(request);
}

// Execute calls this directly and does not queue it, so a cancel does not have to wait behind the
// read and write jobs in the queue. A DTM without the interface has nothing to cancel, which
// counts as success.
template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::CancelSdaRequest(const VARIANT& argument)
{
    auto sda = QueryDtm<IkoSdaHandler>();
    if (!sda)
        return S_OK;
    platform::unique_bstr invokeId;
    RETURN_IF_FAILED(VariantToBstr(argument, invokeId.put()));
    return sda->CancelSdaRequest(invokeId.get());
}
