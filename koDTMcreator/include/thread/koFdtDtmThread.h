// The DTM thread object: the operation codes that the device DTM hands its DTM thread, the
// object's message loop, and the jobs it runs there.
//
// Execute either handles an operation at once or turns it into a job, a block posted to the DTM
// thread as WM_DTMTHREAD_JOB and run by Run after Execute has returned, one after another in
// posting order. The frame is only ever called from this thread. Because the thread is a
// single-threaded apartment, calls of other threads (Execute, SetTimerInterval) can run while a
// job waits in an outgoing call; the pending upload or download request and the refresh-timer
// table are kept consistent with that interleaving.
//
// Beyond the operation table:
// - An upload or download job completes only its own request, frees it on every early exit and on
//   E_ABORT, so no request stays pending for ever; an abort with an empty invoke id matches none.
// - A detached DTM offers no interface: operations and jobs answer as for a DTM without it.
// - Going online with an empty channel collection (ResetChannels answers S_FALSE) falls back to
//   state 9, as no channel will report the DTM online.
// - The event of a sync attach is signalled also when its object cannot be read, and jobs still
//   queued when Run ends are freed with the events of operations 10, 34 and 35 signalled.
#pragma once

#include "platform/atlbase.h"
#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "runtime/koFdtRecords.h"
#include "thread/koFdtRefreshTimers.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtVariant.h"
#include "platform/atlcom.h"
#include "platform/holder.h"
#include "platform/kernel.h"
#include "platform/locale.h"
#include "platform/user.h"
#include "platform/varconv.h"

#include <memory>
#include <new>
#include <string_view>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Operation codes
// ---------------------------------------------------------------------------------------------

// The thread message that carries a job (lParam: the DtmThreadJob, wParam 0).
inline constexpr UINT WM_DTMTHREAD_JOB = WM_USER + 0x69;
static_assert(WM_DTMTHREAD_JOB == 0x469);

namespace DtmThreadOperation {
inline constexpr DWORD AttachDtm = 1;
inline constexpr DWORD AttachFrame = 2;
inline constexpr DWORD UploadParameters = 3;
inline constexpr DWORD DownloadParameters = 4;
inline constexpr DWORD AbortParameterTransfer = 5;
inline constexpr DWORD AddRefreshTimer = 6;
inline constexpr DWORD RemoveRefreshTimer = 7;
inline constexpr DWORD ChangeRefreshTimer = 8;
inline constexpr DWORD RefreshTimerDone = 9;
inline constexpr DWORD GoOnline = 10;
inline constexpr DWORD GoOffline = 11;
inline constexpr DWORD NotifyFunctionsChanged = 12;
inline constexpr DWORD NotifyFrameEvent16 = 13;
inline constexpr DWORD NotifyReleasePrepared = 14;
inline constexpr DWORD NotifyCommunicationReleasePrepared = 15;
inline constexpr DWORD NotifyParameterChanged = 16;
inline constexpr DWORD NotifyErrorMessage = 17;
inline constexpr DWORD NotifyFrameText14 = 18;
inline constexpr DWORD NotifyFrameText15 = 19;
inline constexpr DWORD Reserved20 = 20;
inline constexpr DWORD NotifyOnlineStateChanged = 21;
inline constexpr DWORD NotifyFunctionClosed = 22;
inline constexpr DWORD Reserved23 = 23;
inline constexpr DWORD ItemListRequest = 24;
inline constexpr DWORD ReadRequest = 25;
inline constexpr DWORD WriteRequest = 26;
inline constexpr DWORD CancelRequest = 27;
inline constexpr DWORD NotifyControlsInitialized = 28;
inline constexpr DWORD NotifyControlsConfigured = 29;
inline constexpr DWORD NotifyControlsCommunicationSet = 30;
inline constexpr DWORD NotifyControlsOnline = 31;
inline constexpr DWORD NotifyControlsPreparedToDelete = 32;
inline constexpr DWORD FrameAuxEvent = 33;
inline constexpr DWORD AttachDtmSync = 34;
inline constexpr DWORD AttachFrameSync = 35;
}  // namespace DtmThreadOperation

// How Execute treats an operation.
enum DtmExecuteKind : BYTE {
    DtmExecuteQueue = 0,        // queued; S_OK whether or not queueing succeeded
    DtmExecuteQueueResult = 1,  // queued; the queue result is returned
    DtmExecuteAtOnce = 2,       // handled in Execute (some also queue a job)
    DtmExecuteRefuse = 3,       // S_FALSE, nothing queued
};

struct DtmThreadOperationInfo {
    DWORD code;
    const char* name;
    DtmExecuteKind execute;
    bool job;  // ExecuteJob has a job for it (the others answer S_FALSE there)
};

inline constexpr DtmThreadOperationInfo kDtmThreadOperations[] = {
    {1, "AttachDtm", DtmExecuteQueueResult, true},
    {2, "AttachFrame", DtmExecuteQueueResult, true},
    {3, "UploadParameters", DtmExecuteAtOnce, true},
    {4, "DownloadParameters", DtmExecuteAtOnce, true},
    {5, "AbortParameterTransfer", DtmExecuteAtOnce, false},
    {6, "AddRefreshTimer", DtmExecuteAtOnce, false},
    {7, "RemoveRefreshTimer", DtmExecuteAtOnce, false},
    {8, "ChangeRefreshTimer", DtmExecuteAtOnce, false},
    {9, "RefreshTimerDone", DtmExecuteAtOnce, false},
    {10, "GoOnline", DtmExecuteAtOnce, true},
    {11, "GoOffline", DtmExecuteAtOnce, true},
    {12, "NotifyFunctionsChanged", DtmExecuteQueue, true},
    {13, "NotifyFrameEvent16", DtmExecuteQueue, true},
    {14, "NotifyReleasePrepared", DtmExecuteQueue, true},
    {15, "NotifyCommunicationReleasePrepared", DtmExecuteQueue, true},
    {16, "NotifyParameterChanged", DtmExecuteQueue, true},
    {17, "NotifyErrorMessage", DtmExecuteQueue, true},
    {18, "NotifyFrameText14", DtmExecuteQueue, true},
    {19, "NotifyFrameText15", DtmExecuteQueue, true},
    {20, "Reserved20", DtmExecuteQueue, false},
    {21, "NotifyOnlineStateChanged", DtmExecuteQueue, true},
    {22, "NotifyFunctionClosed", DtmExecuteQueue, true},
    {23, "Reserved23", DtmExecuteRefuse, false},
    {24, "ItemListRequest", DtmExecuteQueue, true},
    {25, "ReadRequest", DtmExecuteQueue, true},
    {26, "WriteRequest", DtmExecuteQueue, true},
    {27, "CancelRequest", DtmExecuteAtOnce, false},
    {28, "NotifyControlsInitialized", DtmExecuteQueue, true},
    {29, "NotifyControlsConfigured", DtmExecuteQueue, true},
    {30, "NotifyControlsCommunicationSet", DtmExecuteQueue, true},
    {31, "NotifyControlsOnline", DtmExecuteQueue, true},
    {32, "NotifyControlsPreparedToDelete", DtmExecuteQueue, true},
    {33, "FrameAuxEvent", DtmExecuteQueue, true},
    {34, "AttachDtmSync", DtmExecuteQueueResult, true},
    {35, "AttachFrameSync", DtmExecuteQueueResult, true},
};
inline constexpr DWORD kDtmThreadOperationCount = 35;

constexpr bool dtm_thread_operations_in_order()
{
    DWORD expected = 1;
    for (const auto& op : kDtmThreadOperations)
        if (op.code != expected++ || !op.name || !op.name[0])
            return false;
    return expected == kDtmThreadOperationCount + 1;
}
static_assert(dtm_thread_operations_in_order(), "operation codes 1 to 35, each once, in order, named");

// The table row of a code; null outside 1 to 35.
constexpr const DtmThreadOperationInfo* FindDtmThreadOperation(DWORD code)
{
    return code >= 1 && code <= kDtmThreadOperationCount ? &kDtmThreadOperations[code - 1] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

// A VT_UNKNOWN value's pointer with a reference added (null allowed); any other value converted
// to VT_UNKNOWN, the conversion's error returned. E_POINTER for a null out pointer.
HRESULT VariantToUnknown(const VARIANT& value, IUnknown** unknown);

// The argument of a sync operation (34, 35): VT_ARRAY | VT_VARIANT [VT_UI4 event handle,
// VT_UNKNOWN object (a reference added; null allowed)]. E_OUTOFMEMORY when it cannot be built.
HRESULT MakeDtmThreadSyncArgument(HANDLE event, IUnknown* object, VARIANT* argument);

// Reads a sync argument: the event handle (element 0 as VT_UI4) and the object (element 1, a
// reference added). E_FAIL for another type than VT_ARRAY | VT_VARIANT, E_POINTER without array;
// *event is set as soon as element 0 could be read, also when element 1 fails.
HRESULT ReadDtmThreadSyncArgument(const VARIANT& argument, HANDLE* event, IUnknown** object);

// Signals the event whose handle a VARIANT carries as a number (operation 10); nothing for 0.
void SignalEventFromVariant(const VARIANT& handle);

namespace kofdt::detail {

// Asks object (null allowed: then it offers nothing) for interface Q.
template <class Q>
CComPtr<Q> query(IUnknown* object)
{
    CComPtr<Q> result;
    if (object)
        object->QueryInterface(platform::iid_of<Q>, reinterpret_cast<void**>(&result));
    return result;
}

}  // namespace kofdt::detail

// A job posted to the DTM thread: its code and argument (the argument is the job's own copy).
struct DtmThreadJob {
    DWORD code = 0;
    platform::unique_variant argument;
    ULONG request = 0;  // the upload or download request the job belongs to (codes 3, 4)
};

// ---------------------------------------------------------------------------------------------
// The DTM thread object's implementation
// ---------------------------------------------------------------------------------------------

// Implements IkoFdtDtmThread for the final class T (which adds IUnknown, through its creator).
template <class T>
class CkoFDT_DtmThreadImpl : public IkoFdtDtmThread, public CTimerImpl<T> {
public:
    // DTM states the thread acts on.
    static constexpr LONG kStateInitialized = 7;
    static constexpr LONG kStateCommunicationSet = 9;
    static constexpr LONG kStateGoingOnline = 10;
    static constexpr LONG kStateGoingOffline = 11;
    static constexpr LONG kStateOnline = 12;

    // The DTM's refresh tick while online (ms).
    static constexpr DWORD kRefreshTick = 100;

    // The operation-phase document with which the functions job reads the function list.
    static constexpr std::u16string_view kFunctionsRequest =
        u"<?xml version=\"1.0\" ?><FDT xmlns=\"x-schema:FDTOperationPhaseSchema.xml\"\t\toperationPhase=\"notSupported\"/>";

    // IDispatch of IkoFdtDtmThread: no type information.
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    // IkoFdtDtmThread.
    HRESULT Execute(VARIANT code, VARIANT argument, VARIANT* result) override;
    HRESULT Run() override;
    HRESULT SetTimerInterval(VARIANT milliseconds) override;

    // Posts a job to the thread that runs Run. E_FAIL when posting fails (the job is freed).
    HRESULT QueueJob(DWORD code, const VARIANT& argument, ULONG request = 0);
    // Runs the job of a code (the codes without a job answer S_FALSE).
    HRESULT ExecuteJob(DWORD code, const VARIANT& argument, ULONG request = 0);
    HRESULT CompleteGoOnline();
    HRESULT CompleteGoOffline();
    // The upload and download jobs of the request with the given number.
    HRESULT UploadParameters(const VARIANT& packedRequest, ULONG request) { return Transfer(true, packedRequest, request); }
    HRESULT DownloadParameters(const VARIANT& packedRequest, ULONG request) { return Transfer(false, packedRequest, request); }
    // Calls IFrameDtmEvents at a position with the system tag (and a text).
    HRESULT CallFrame(ULONG position);
    HRESULT CallFrameWithText(ULONG position, const VARIANT& text);
    // OnDtmEvent of the attached DTM with id as VT_UI4.
    HRESULT NotifyControls(DWORD id, const VARIANT& data);
    // The text of a toolkit message in the DTM's translation; S_OK and the text untouched without
    // a DTM or translation. E_UNEXPECTED for a null pointer.
    HRESULT GetToolkitMessage(DWORD id, BSTR* text);
    // One refresh tick (the timer base calls it).
    void OnTimer(DWORD elapsed);

    // State for tests and for the manager.
    DWORD GetThreadId() const noexcept { return m_threadId; }
    const CRefreshTimerTable& RefreshTimers() const noexcept { return m_refreshTimers; }
    // True while an upload or download request is pending.
    bool HasPendingRequest()
    {
        platform::critical_section_guard guard(m_lock.get());
        return HasPendingLocked();
    }
    IkoFdtBaseDTM* AttachedDtm() const noexcept { return m_dtm.p; }
    IFrameContainerCallback* AttachedFrame() const noexcept { return m_frame.p; }

    // The communication-release job waits for state 9 up to this many times this long.
    DWORD m_stateWaitTries = 10;
    DWORD m_stateWaitPause = 500;

protected:
    CkoFDT_DtmThreadImpl() = default;
    ~CkoFDT_DtmThreadImpl() = default;

private:
    HRESULT Attach(DWORD code, IUnknown* object);
    HRESULT AttachSync(DWORD code, const VARIANT& argument);
    HRESULT AcceptTransfer(DWORD code, const VARIANT& argument);
    HRESULT Transfer(bool upload, const VARIANT& packedRequest, ULONG request);
    HRESULT Abort(const VARIANT& argument);
    HRESULT RefreshTimerOperation(DWORD code, const VARIANT& argument);
    HRESULT GoOnline(const VARIANT& argument);
    HRESULT GoOffline();
    // Enters state `entered` and queues the job; back to `previous` when it cannot be queued.
    HRESULT QueueStateChange(IkoFdtBaseDTM* dtm, LONG entered, LONG previous, DWORD code, const VARIANT& argument);
    HRESULT CancelSdaRequest(const VARIANT& argument);
    HRESULT FunctionsJob();
    HRESULT CommunicationReleaseJob();
    HRESULT ParameterChangedJob(const VARIANT& argument);
    HRESULT OnlineStateJob(const VARIANT& argument);
    HRESULT FunctionClosedJob(const VARIANT& argument);
    HRESULT SdaJob(DWORD code, const VARIANT& argument);
    HRESULT FrameAuxJob(const VARIANT& argument);
    HRESULT GetState(LONG* state);
    HRESULT SetState(LONG state);
    HRESULT GetSystemTag(platform::unique_bstr& tag);
    // Frees what is still queued after WM_QUIT, signalling the events that senders wait for.
    void DrainJobs();
    // Ends the request when it is still the pending one; answers its invoke id (null otherwise).
    BSTR TakePendingRequest(ULONG request);
    bool HasPendingLocked() const { return m_pendingRequest.bsInvokeId && SysStringLen(m_pendingRequest.bsInvokeId) > 0; }

    template <class Q>
    CComPtr<Q> QueryDtm()
    {
        return kofdt::detail::query<Q>(m_dtm.p);
    }
    template <class Q>
    CComPtr<Q> QueryFrame()
    {
        return kofdt::detail::query<Q>(m_frame.p);
    }

    CComPtr<IkoFdtBaseDTM> m_dtm;
    CComPtr<IFrameContainerCallback> m_frame;
    // The upload or download that waits or runs, and its number (0: none). Both under m_lock.
    SOnlineParamData m_pendingRequest;
    ULONG m_pendingNumber = 0;
    ULONG m_lastNumber = 0;
    platform::critical_section m_lock;
    DWORD m_threadId = 0;
    CRefreshTimerTable m_refreshTimers;
    platform::unique_bstr m_lastFunctionsDocument;
};

// ---------------------------------------------------------------------------------------------
// Execute, the loop and the queue
// ---------------------------------------------------------------------------------------------

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::Execute(VARIANT code, VARIANT argument, VARIANT*)
{
    ULONG op = 0;
    RETURN_IF_FAILED(VariantToUInt(&code, &op));
    const DtmThreadOperationInfo* info = FindDtmThreadOperation(op);
    if (!info)
        return S_FALSE;
    switch (info->execute) {
    case DtmExecuteQueue:
        static_cast<void>(QueueJob(op, argument));
        return S_OK;
    case DtmExecuteQueueResult:
        if (op == DtmThreadOperation::AttachDtm || op == DtmThreadOperation::AttachFrame) {
            CComPtr<IUnknown> object;
            RETURN_IF_FAILED(VariantToUnknown(argument, &object));
        }
        return QueueJob(op, argument);
    case DtmExecuteRefuse:
        return S_FALSE;
    case DtmExecuteAtOnce:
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

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::QueueJob(DWORD code, const VARIANT& argument, ULONG request)
{
    std::unique_ptr<DtmThreadJob> job(new (std::nothrow) DtmThreadJob);
    if (!job)
        return E_OUTOFMEMORY;
    job->code = code;
    job->request = request;
    RETURN_IF_FAILED(VariantCopy(&job->argument, &argument));
    if (!PostThreadMessageA(m_threadId, WM_DTMTHREAD_JOB, 0, reinterpret_cast<LPARAM>(job.get())))
        return E_FAIL;
    static_cast<void>(job.release());  // the loop owns it now
    return S_OK;
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::Run()
{
    m_threadId = GetCurrentThreadId();
    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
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
    DrainJobs();
    return S_OK;
}

template <class T>
void CkoFDT_DtmThreadImpl<T>::DrainJobs()
{
    MSG msg{};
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
    CTimerBase::SetTimerInterval(value);
    return S_OK;
}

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
        platform::critical_section_guard guard(m_lock.get());
        if (HasPendingLocked())
            return E_FAIL;
    }
    if (!data.Unpack(argument))
        return E_FAIL;
    ULONG number = 0;
    {
        platform::critical_section_guard guard(m_lock.get());
        if (HasPendingLocked())
            return E_FAIL;
        m_pendingRequest = data;
        number = m_pendingNumber = ++m_lastNumber;
    }
    VARIANT cleared;
    VariantInit(&cleared);
    cleared.vt = VT_BOOL;
    cleared.boolVal = VARIANT_FALSE;
    static_cast<void>(NotifyControls(48, cleared));  // clears the DTM's transfer-abort flag
    if (FAILED(QueueJob(code, argument, number))) {
        SysFreeString(TakePendingRequest(number));
        return E_FAIL;
    }
    return S_OK;
}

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

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::Transfer(bool upload, const VARIANT& packedRequest, ULONG request)
{
    SOnlineParamData data;
    static_cast<void>(data.Unpack(packedRequest));  // Execute has unpacked it once already
    auto events = QueryFrame<IFrameDtmEvents>();
    if (!events) {
        SysFreeString(TakePendingRequest(request));
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    VARIANT_BOOL success = VARIANT_FALSE;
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
            ours = request != 0 && m_pendingNumber == request && HasPendingLocked();
        }
        if (ours) {
            platform::unique_bstr text;
            static_cast<void>(GetToolkitMessage(upload ? 1008 : 1007, text.put()));
            if (SysStringLen(text.get()) == 0)
                text = platform::make_bstr(upload ? u"Upload parameters failed" : u"Download parameters failed");
            static_cast<void>(GetSystemTag(tag));
            static_cast<void>(events->OnErrorMessage(tag.get(), text.get()));
        }
    }
    platform::unique_bstr invokeId(TakePendingRequest(request));
    if (SysStringLen(invokeId.get()) > 0) {
        const VARIANT_BOOL ok = SUCCEEDED(hr) && success != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
        static_cast<void>(upload ? events->OnUploadFinished(invokeId.get(), ok)
                                 : events->OnDownloadFinished(invokeId.get(), ok));
    }
    return S_OK;
}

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
        number = m_pendingNumber;
    }
    // The cancel is an outgoing call: the lock is not held over it.
    VARIANT_BOOL cancelled = VARIANT_FALSE;
    const HRESULT hr =
        online ? online->CancelParameterTransfer(text.get(), &cancelled) : handler->RequestTransferCancel(&cancelled);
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
    default:
        return m_refreshTimers.ChangeRefreshTimer(info.ulParamId, info.ulInterval);
    }
}

template <class T>
void CkoFDT_DtmThreadImpl<T>::OnTimer(DWORD elapsed)
{
    // The reference keeps the DTM for the tick even when a call during it detaches the DTM.
    auto dtm = CComPtr<IkoFdtBaseDTM>(m_dtm.p);
    if (!dtm || m_refreshTimers.empty())
        return;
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
    auto dtm = CComPtr<IkoFdtBaseDTM>(m_dtm.p);
    if (!dtm)
        return E_FAIL;
    LONG state = 0;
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
    if (HasPendingRequest())
        return E_FAIL;
    LONG state = 0;
    if (FAILED(dtm->GetState(&state)))
        return E_FAIL;
    if (state == kStateGoingOffline)
        return S_OK;
    if (state != kStateOnline)
        return E_FAIL;
    return QueueStateChange(dtm, kStateGoingOffline, kStateOnline, DtmThreadOperation::GoOffline, VARIANT{});
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::QueueStateChange(IkoFdtBaseDTM* dtm, LONG entered, LONG previous, DWORD code,
                                                  const VARIANT& argument)
{
    dtm->SetState(entered);
    const HRESULT hr = QueueJob(code, argument);
    if (FAILED(hr)) {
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
    if (FAILED(dtm->GetState(&state)) || state != kStateGoingOnline)
        return S_FALSE;
    auto channels = QueryDtm<IkoFdtChannelContainer4>();
    const HRESULT hr = channels ? channels->ResetChannels() : E_NOINTERFACE;
    // Without a channel nobody would report the DTM online: back to "communicationSet".
    if (FAILED(hr) || hr == S_FALSE)
        return dtm->SetState(kStateCommunicationSet);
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
    dtm->SetState(SUCCEEDED(hr) && ok != VARIANT_FALSE ? kStateCommunicationSet : kStateOnline);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Frame notices
// ---------------------------------------------------------------------------------------------

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::CallFrame(ULONG position)
{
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
    return events->OnOnlineStateChanged(tag.get(), flag != 0 ? VARIANT_TRUE : VARIANT_FALSE);
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::FunctionClosedJob(const VARIANT& argument)
{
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
    if (m_lastFunctionsDocument && now == last)
        return S_OK;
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
    return FAILED(hr) ? hr : S_OK;
}

template <class T>
HRESULT CkoFDT_DtmThreadImpl<T>::GetToolkitMessage(DWORD id, BSTR* text)
{
    if (!text)
        return E_UNEXPECTED;
    auto translation = QueryDtm<IkoFdtTranslation>();
    if (!translation)
        return S_OK;
    platform::unique_bstr xpath;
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
    if (code == DtmThreadOperation::ItemListRequest) {
        platform::unique_bstr invokeId;
        RETURN_IF_FAILED(VariantToBstr(argument, invokeId.put()));
        return sda->GetSdaItemInfoList(invokeId.get());
    }
    VARIANT request = argument;  // a view: the handler does not keep it
    return code == DtmThreadOperation::ReadRequest ? sda->ReadSdaItems(request) : sda->WriteSdaItems(request);
}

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

// ---------------------------------------------------------------------------------------------
// The COM class
// ---------------------------------------------------------------------------------------------

// The DTM thread object's COM class: apartment-threaded, single-threaded reference count, no
// final construction. Its registration (CLSID, registry script) is the module's: the module's
// object map takes the row of DtmThreadObjectEntry, or serves CreateDtmThreadInstance.
class CDtmThread : public CComObjectRootEx<CComSingleThreadModel>,
                   public CComCoClass<CDtmThread>,
                   public IDispatchImpl<IDtmThread>,
                   public CkoFDT_DtmThreadImpl<CDtmThread> {
public:
    using interfaces = platform::interface_table<CDtmThread, platform::entry<IDtmThread>,
                                                 platform::entry_as<IDispatch, IDtmThread>,
                                                 platform::entry<IkoFdtDtmThread>>;
    DECLARE_NO_REGISTRY()
};

// Creates a DTM thread object (the class-table form of CDtmThread's creator).
HRESULT CreateDtmThreadInstance(IUnknown* outer, REFIID riid, void** ppv);

// The object-map row of CDtmThread under the module's CLSID and registry function.
constexpr _ATL_OBJMAP_ENTRY DtmThreadObjectEntry(const CLSID* clsid, HRESULT(WINAPI* updateRegistry)(BOOL))
{
    return {clsid,   updateRegistry, &CDtmThread::_ClassFactoryCreatorClass::CreateInstance,
            &CDtmThread::_CreatorClass::CreateInstance, nullptr, 0, &CDtmThread::GetObjectDescription,
            &CDtmThread::GetCategoryMap, &CDtmThread::ObjectMain};
}
