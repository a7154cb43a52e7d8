// The device DTM's side of the online data-set transfer: the frame's upload and download requests
// (IDtmOnlineParameter), its cancel, the upload of a named list (DTM event 51) and the upload of its
// device parameters (DTM event 53). Each is a function template
// over the device DTM, which calls it from its own method of the same name:
//
//     HRESULT CkoFDT_BaseDTMImpl::DownloadRequest(BSTR id, BSTR text, VARIANT_BOOL* ok)
//     { return kofdt::DownloadRequest(*this, id, text, ok); }
//
// Dtm contract (all on the device DTM):
//   ULONG GetUserLevel()                        the FDT user level as a number (observer 1)
//   HRESULT GetState(LONG*)                     the DTM state 1 to 12
//   HRESULT PostToDtmThread(DWORD, const VARIANT&)  an operation code to the DTM thread
//   HRESULT PostOnlineParamData(DWORD, BSTR invokeId, BSTR requestText)  upload 3, download 4
//   HANDLE GetOnlineEvent()                     set while the DTM is in state 9 or 12
//   DWORD m_onlineTimeout, m_goOnlineTimeout    the two waits of a request (60000 ms each)
//   HRESULT OnDtmEvent(VARIANT eventId, VARIANT data)  its own DTM events (52: audit transaction)
//   HRESULT LockDataSet(bool), ReleaseDataSetLock(), bool IsDataSetLocked()
//   HRESULT ReportProgress(BSTR title, SHORT percent, VARIANT_BOOL show)
// UploadFromDevice and OnUploadDeviceParametersEvent also take the DTM's parameter handler.
//
// A failure or a time-out leaves nothing open:
// - UploadRequest closes the audit-trail transaction it opened also when the post fails, so no
//   transaction stays open after a refused request.
// - The upload of the device parameters gives the data-set lock back only when it took it.
// - The go-online event is the requester's: it closes it after its bounded wait; when the DTM thread
//   signals it later, the signal meets a closed handle and fails harmlessly (handles are not reused).
#pragma once

#include "param/koParamDeviceAccess.h"
#include "param/koParamList.h"
#include "runtime/koFdtVariant.h"
#include "thread/koFdtWorker.h"
#include "platform/holder.h"
#include "platform/kernel.h"

namespace kofdt {

inline constexpr DWORD kDtmOperationUpload = 3;
inline constexpr DWORD kDtmOperationDownload = 4;
inline constexpr DWORD kDtmOperationAbortTransfer = 5;
inline constexpr DWORD kDtmOperationGoOnline = 10;
inline constexpr LONG kStateCommunicationSet = 9;
inline constexpr LONG kStateGoingOnline = 10;
inline constexpr ULONG kUserLevelObserver = 1;

namespace detail {
// The checks and waits that both requests make before they post: S_OK to go on, S_FALSE refused.
template <class Dtm>
HRESULT PrepareOnlineRequest(Dtm& dtm, VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    LONG state = 0;
    if (dtm.GetUserLevel() <= kUserLevelObserver || FAILED(dtm.GetState(&state)) ||
        (state != kStateCommunicationSet && state != kStateGoingOnline && state != kStateOnline))
        return S_FALSE;
    if (state == kStateCommunicationSet) {
        platform::unique_handle wentOnline(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!wentOnline.get())
            return S_FALSE;
        VARIANT argument;
        VariantInit(&argument);
        argument.vt = VT_UI4;
        argument.ulVal = platform::handle_value(wentOnline.get());
        if (FAILED(dtm.PostToDtmThread(kDtmOperationGoOnline, argument)))
            return S_FALSE;
        // Bounded; the thread may still signal the event after it is closed (harmless).
        static_cast<void>(WaitPumpingMessagesTimeout(wentOnline.get(), dtm.m_goOnlineTimeout));
    }
    // Neither wait's outcome decides: a DTM that did not get online fails later, in the job.
    static_cast<void>(WaitPumpingMessagesTimeout(dtm.GetOnlineEvent(), dtm.m_onlineTimeout));
    return S_OK;
}

inline VARIANT AuditTransaction(bool open)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = open ? -1 : 0;
    return v;
}

inline VARIANT EventId(LONG id)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}
}  // namespace detail

// IDtmOnlineParameter DownloadRequest: takes the DTM online from state 9, waits for it and posts
// the download job; *result TRUE once posted. S_FALSE for an observer, another state, or a post
// that fails; E_POINTER for a null result.
template <class Dtm>
HRESULT DownloadRequest(Dtm& dtm, BSTR invokeId, BSTR requestText, VARIANT_BOOL* result)
{
    const HRESULT hr = detail::PrepareOnlineRequest(dtm, result);
    if (hr != S_OK)
        return hr;
    if (FAILED(dtm.PostOnlineParamData(kDtmOperationDownload, invokeId, requestText)))
        return S_FALSE;
    *result = VARIANT_TRUE;
    return S_OK;
}

// IDtmOnlineParameter UploadRequest: as DownloadRequest, with the upload job posted inside an
// audit-trail transaction (DTM event 52). A failure to open it is returned; a failure to close it is
// returned with *result FALSE.
template <class Dtm>
HRESULT UploadRequest(Dtm& dtm, BSTR invokeId, BSTR requestText, VARIANT_BOOL* result)
{
    HRESULT hr = detail::PrepareOnlineRequest(dtm, result);
    if (hr != S_OK)
        return hr;
    const VARIANT eventId = detail::EventId(kDtmEventAuditTransaction);
    RETURN_IF_FAILED(dtm.OnDtmEvent(eventId, detail::AuditTransaction(true)));
    const HRESULT posted = dtm.PostOnlineParamData(kDtmOperationUpload, invokeId, requestText);
    hr = dtm.OnDtmEvent(eventId, detail::AuditTransaction(false));
    if (FAILED(posted))
        return S_FALSE;
    RETURN_IF_FAILED(hr);
    *result = VARIANT_TRUE;
    return S_OK;
}

// IDtmOnlineParameter CancelAction: posts the abort of the transfer named by invokeId to the DTM
// thread; *result TRUE once posted. S_FALSE for an observer or outside states 9, 10 and 12.
template <class Dtm>
HRESULT CancelAction(Dtm& dtm, BSTR invokeId, VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    LONG state = 0;
    if (dtm.GetUserLevel() <= kUserLevelObserver || FAILED(dtm.GetState(&state)) ||
        (state != kStateCommunicationSet && state != kStateGoingOnline && state != kStateOnline))
        return S_FALSE;
    const CFdtVariant text(static_cast<LPCOLESTR>(invokeId ? invokeId : u""));
    RETURN_IF_FAILED(dtm.PostToDtmThread(kDtmOperationAbortTransfer, text));
    *result = VARIANT_TRUE;
    return S_OK;
}

// The opening both uploads share: the progress back to 0, then E_ABORT while the abort flag is
// set, E_FAIL outside state 12 and `unlocked` when the data set cannot be locked; S_OK with the
// lock taken.
template <class Dtm, class Handler>
HRESULT BeginUpload(Dtm& dtm, Handler& handler, HRESULT unlocked)
{
    handler.SetLastProgress(0);
    if (handler.GetTransferAbort())
        return E_ABORT;
    LONG state = 0;
    if (FAILED(dtm.GetState(&state)) || state != kStateOnline)
        return E_FAIL;
    // Only a lock that was taken is given back: a failed LockDataSet counted no holder.
    if (FAILED(dtm.LockDataSet(true)))
        return unlocked;
    if (!dtm.IsDataSetLocked()) {
        static_cast<void>(dtm.ReleaseDataSetLock());
        return unlocked;
    }
    return S_OK;
}

// The upload of a named list (DTM event 51): reads dataSetName from the device with the data set
// locked against the frame, inside a data-change batch, then registers the relations again. The
// arguments are those of the operation: list name, invoke id, result. E_ABORT while the abort flag
// is set, E_FAIL outside state 12, S_FALSE when the data set cannot be locked.
template <class Dtm, class Handler>
HRESULT UploadFromDevice(Dtm& dtm, Handler& handler, VARIANT dataSetName, BSTR invokeId, VARIANT_BOOL* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    if (const HRESULT hr = BeginUpload(dtm, handler, S_FALSE); hr != S_OK)
        return hr;
    handler.SetNoDataChangeBatch(true);
    HRESULT read = S_OK;
    if (CComPtr<IkoFDTParamList> lists; SUCCEEDED(handler.QueryOwnerInterface(&lists)) && lists) {
        handler.OnDataChangeBatch(true);
        read = handler.ReadDataSetWithResult(dataSetName, invokeId, result);
        handler.OnDataChangeBatch(false);
    }
    static_cast<void>(dtm.ReleaseDataSetLock());
    handler.SetNoDataChangeBatch(false);
    platform::unique_bstr empty = platform::make_bstr(u"");
    static_cast<void>(dtm.ReportProgress(empty.get(), 0, VARIANT_FALSE));
    handler.SetNoDeviceRead(true);
    static_cast<void>(handler.RegisterAllRelations());
    handler.SetNoDeviceRead(false);
    return FAILED(read) ? read : S_OK;
}

// The DTM's upload of its device parameters (DTM event 53, sent by UploadParameters): builds
// "UploadList" and uploads it with events (UploadWithEvents, flag -1) with the data set locked and
// inside a data-change batch. S_OK when the upload succeeded, else E_FAIL; E_ABORT while the abort
// flag is set, E_FAIL outside state 12 or when the data set cannot be locked.
template <class Dtm, class Handler>
HRESULT OnUploadDeviceParametersEvent(Dtm& dtm, Handler& handler, BSTR invokeId)
{
    if (const HRESULT hr = BeginUpload(dtm, handler, E_FAIL); hr != S_OK)
        return hr;
    handler.SetNoDataChangeBatch(true);
    handler.OnDataChangeBatch(true);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (CComPtr<IkoFDTParamList> lists; SUCCEEDED(handler.QueryOwnerInterface(&lists)) && lists) {
        platform::unique_variant listName;
        if (SUCCEEDED(handler.BuildUploadList(listName.get())))
            static_cast<void>(handler.UploadWithEvents(*listName.get(), invokeId, &ok));
    }
    handler.SetNoDataChangeBatch(false);
    handler.OnDataChangeBatch(false);
    static_cast<void>(dtm.ReleaseDataSetLock());
    platform::unique_bstr empty = platform::make_bstr(u"");
    static_cast<void>(dtm.ReportProgress(empty.get(), 0, VARIANT_FALSE));
    return ok == VARIANT_TRUE ? S_OK : E_FAIL;
}

}  // namespace kofdt
