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
//
// Instantiation: this header declares the class; the bodies of its operations and jobs are in
// koFdtDtmThreadBodies.h. Each final class T declares `extern template class
// CkoFDT_DtmThreadImpl<T>;` right after itself, and exactly one .cpp of it includes
// koFdtDtmThreadBodies.h and instantiates `template class CkoFDT_DtmThreadImpl<T>;`.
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

// CDtmThread's bodies are compiled once, in koFdtDtmThread.cpp.
extern template class CkoFDT_DtmThreadImpl<CDtmThread>;

// Creates a DTM thread object (the class-table form of CDtmThread's creator).
HRESULT CreateDtmThreadInstance(IUnknown* outer, REFIID riid, void** ppv);

// The object-map row of CDtmThread under the module's CLSID and registry function.
constexpr _ATL_OBJMAP_ENTRY DtmThreadObjectEntry(const CLSID* clsid, HRESULT(WINAPI* updateRegistry)(BOOL))
{
    return {clsid,   updateRegistry, &CDtmThread::_ClassFactoryCreatorClass::CreateInstance,
            &CDtmThread::_CreatorClass::CreateInstance, nullptr, 0, &CDtmThread::GetObjectDescription,
            &CDtmThread::GetCategoryMap, &CDtmThread::ObjectMain};
}
