// Online data-set transfer of the parameter handler: the upload and download of the whole data set
// (IkoFdtOnlineParameter, run as DTM-thread jobs) and the engines below them, which hand a
// temporary data set (a named list with a GUID name) to the object's IDeviceDataSetTransfer.
// Included by koParamHandlerBodies.h.
//
// A failure leaves nothing behind:
// - UploadParameters moves the data-set state to "allDataLoaded" only when the upload succeeded;
//   a failed upload loaded nothing.
// - CreateTemporaryDataSet deletes its new list when the members cannot be added, so no orphan
//   GUID-named list is left in the store.
#pragma once

#include <vector>

#include "param/koParamHandler.h"
#include "param/koParamList.h"

#include "runtime/koFdtText.h"
#include "platform/atlbase.h"
#include "platform/holder.h"

namespace kofdt::detail {
// Sets the type tag by hand, so the event id leaves as VT_I4 whichever CFdtVariant constructor a
// plain LONG would select.
inline CFdtVariant I4Variant(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return CFdtVariant(v);
}

// The open and close marks travel as VT_I2, not VT_BOOL: true becomes -1 and false becomes 0. A
// receiver that tests the variant type sees a number.
inline CFdtVariant AuditTransactionData(bool open)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = open ? -1 : 0;
    return CFdtVariant(v);
}

// Ends the progress display of a transfer.
inline void ReportEndOfProgress(IkoFdtBaseDTM* dtm)
{
    // The answer of ReportProgress is dropped, so a failing progress display cannot change the
    // result of the transfer.
    platform::unique_bstr empty = platform::make_bstr(u"");
    static_cast<void>(dtm->ReportProgress(empty.get(), 0, VARIANT_FALSE));
}

// Deletes a list, whatever the answer.
inline void DeleteListQuietly(IkoFDTParamList* lists, const VARIANT& name)
{
    // Callers run this while they still hold the HRESULT of the transfer or of the failed fill.
    // Both the call's answer and ok are ignored, so that earlier result is the one reported.
    VARIANT_BOOL ok = VARIANT_FALSE;
    static_cast<void>(lists->DeleteList(name, &ok));
}

// The access notifications (phase) of every member of a list as GetMembers answered it.
template <class Handler>
HRESULT NotifyMembers(Handler& handler, const VARIANT& members, ULONG phase)
{
    // Only an exact array of VARIANT is walked. Anything else, such as VT_EMPTY or an array of
    // VT_UI4, counts as nothing to notify and succeeds.
    if (members.vt != (VT_ARRAY | VT_VARIANT))
        return S_OK;
    if (!members.parray)
        return E_POINTER;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(members.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(members.parray, 1, &upper)))
        return E_UNEXPECTED;
    // An array without elements is an error here, unlike a variant that holds no array. With
    // bounds 0 and -1 the test is true and E_UNEXPECTED goes back, which makes
    // ReadDataSetFromDevice stop before it creates its temporary list.
    if (lower > upper)
        return E_UNEXPECTED;
    // Both bounds are inclusive and the lower one need not be 0. Each pass has its own holder, so
    // an element is released before the next is fetched, and an element that cannot be fetched is
    // skipped.
    for (LONG i = lower; i <= upper; ++i) {
        platform::unique_variant element;
        if (FAILED(SafeArrayGetElement(members.parray, &i, element.get())))
            continue;
        // The answer is dropped so that one member's failing callback does not keep the remaining
        // members from being notified. The phase must be a set phase or one of 1 to 4, because
        // NotifyDeviceAccess indexes its subscription table with phase - 1.
        static_cast<void>(handler.NotifyDeviceAccess(VariantPayload32(*element.get()), phase));
    }
    return S_OK;
}
}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// Whole data set: upload and download
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::UploadParameters(BSTR /*requestText*/, BSTR invokeId, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        SetLastProgress(0);
        CComPtr<IkoFdtBaseDTM> dtm = kofdt::detail::QueryOn<IkoFdtBaseDTM>(ParamHandlerInterface());
        if (!dtm)
            return E_NOINTERFACE;
        // The abort request is looked at once, before the transfer starts; nothing later in this
        // method tests it again.
        if (GetTransferAbort())
            return E_ABORT;
        LONG state = 0;
        if (FAILED(dtm->GetState(&state)) || state != kofdt::kStateOnline)
            return E_FAIL;
        CComPtr<IkoFdtDtmEvents> events = kofdt::detail::QueryOn<IkoFdtDtmEvents>(dtm);
        if (!events)
            return E_NOINTERFACE;

        // Values arriving during the upload set off no relations; all are registered again after it.
        SetRelationsSuspended(true);
        // The upload itself is done by whoever handles this event. Its HRESULT is kept instead of
        // returned at once, because the relations suspended above must be restored after a failure
        // too. A null invokeId is sent as empty text.
        const HRESULT uploaded =
            events->OnDtmEvent(kofdt::detail::I4Variant(kofdt::kDtmEventUploadDeviceParameters),
                               CFdtVariant(static_cast<LPCOLESTR>(invokeId ? invokeId : u"")));
        // The switch is on before the suspension is lifted and goes off only after
        // RegisterAllRelations, so the whole registration runs under it. Keep these four calls in
        // this order.
        SetNoDeviceRead(true);
        SetRelationsSuspended(false);
        static_cast<void>(RegisterAllRelations());
        SetNoDeviceRead(false);

        *result = SUCCEEDED(uploaded) ? VARIANT_TRUE : VARIANT_FALSE;
        if (SUCCEEDED(uploaded))
            static_cast<void>(owner().SetModifiedState(kofdt::kDataSetAllDataLoaded));
        // A failed upload event also ends in S_OK; callers must read *result to learn of it. Error
        // codes come from the checks before the event.
        return S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::DownloadParameters(BSTR /*requestText*/, BSTR invokeId,
                                                               VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        SetLastProgress(0);
        CComPtr<IkoFdtBaseDTM> dtm = kofdt::detail::QueryOn<IkoFdtBaseDTM>(ParamHandlerInterface());
        if (!dtm)
            return E_NOINTERFACE;
        if (GetTransferAbort())
            return E_ABORT;
        LONG state = 0;
        if (FAILED(dtm->GetState(&state)) || state != kofdt::kStateOnline)
            return E_FAIL;

        // Stays VARIANT_FALSE when the owner has no IkoFDTParamList. The download then writes
        // nothing and answers S_OK with a false result.
        VARIANT_BOOL ok = VARIANT_FALSE;
        HRESULT hr = S_OK;
        if (CComPtr<IkoFDTParamList> lists; SUCCEEDED(QueryOwnerInterface(&lists)) && lists) {
            platform::unique_variant listName;
            // A failure here returns before the data-change batch is opened, so no batch is left
            // without its close.
            RETURN_IF_FAILED(BuildDownloadList(listName.get()));
            owner().OnDataChangeBatch(true);
            // hr is tested only further down, so the batch is closed and the end of progress is
            // reported for a failed write as well.
            hr = WriteDataSetToDevice(*listName.get(), invokeId, &ok);
            owner().OnDataChangeBatch(false);
        }
        *result = ok;
        kofdt::detail::ReportEndOfProgress(dtm);
        // Unlike UploadParameters, a failed transfer is returned as an error code, in addition to
        // the false *result.
        RETURN_IF_FAILED(hr);
        if (ok == VARIANT_TRUE)
            static_cast<void>(owner().SetModifiedState(kofdt::kDataSetAllDataLoaded));
        return S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::UploadAllParameters(BSTR requestText, VARIANT_BOOL* result)
{
    // The null invokeId reaches the upload event as empty text.
    return UploadParameters(requestText, nullptr, result);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::DownloadAllParameters(BSTR requestText, VARIANT_BOOL* result)
{
    // Here the null invokeId is not replaced by empty text: it goes through WriteDataSetToDevice
    // to WriteDataSet as null.
    return DownloadParameters(requestText, nullptr, result);
}

// ---------------------------------------------------------------------------------------------
// Engines
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::WriteDataSetToDevice(VARIANT dataSetName, BSTR invokeId,
                                                                 VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        CComPtr<IkoFdtParameterHandler4> handler;
        CComPtr<IDeviceParameterAccess> access;
        CComPtr<IDeviceDataSetTransfer> transfer;
        CComPtr<IkoFDTParamList> lists;
        // All four interfaces are required before a list is created, so an owner that lacks one
        // gets E_NOINTERFACE with nothing to clean up.
        if (FAILED(QueryOwnerInterface(&handler)) || FAILED(QueryOwnerInterface(&access)) ||
            FAILED(QueryOwnerInterface(&transfer)) || FAILED(QueryOwnerInterface(&lists)) || !handler || !access ||
            !transfer || !lists)
            return E_NOINTERFACE;
        std::vector<CFdtVariant> ids;
        RETURN_IF_FAILED(ReadParameterList(dataSetName, ids));
        platform::unique_variant temporary;
        RETURN_IF_FAILED(CreateTemporaryDataSet(ids, temporary.get()));
        VARIANT_BOOL ok = VARIANT_FALSE;
        HRESULT hr = transfer->WriteDataSet(*temporary.get(), invokeId, -1, &ok);
        // Deleted before hr and ok are tested, so both the failing and the successful path drop
        // the temporary list.
        kofdt::detail::DeleteListQuietly(lists, *temporary.get());
        RETURN_IF_FAILED(hr);
        // A transfer can answer S_OK and still refuse through ok; that case is turned into E_FAIL,
        // so success here means both agreed.
        if (ok == VARIANT_FALSE)
            return E_FAIL;
        *result = VARIANT_TRUE;
        return S_OK;
    });
}

// Runs in a fixed order: notify the members before the read, read through a temporary list, delete
// that list, then notify the members again. A failed read returns before the second round, so the
// after-read phase is seen only when the transfer succeeded.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ReadDataSetFromDevice(VARIANT dataSetName, BSTR invokeId, LONG flag)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IkoFdtParameterHandler4> handler;
        CComPtr<IDeviceParameterAccess> access;
        CComPtr<IDeviceDataSetTransfer> transfer;
        CComPtr<IkoFDTParamList> lists;
        if (FAILED(QueryOwnerInterface(&handler)) || FAILED(QueryOwnerInterface(&access)) ||
            FAILED(QueryOwnerInterface(&transfer)) || FAILED(QueryOwnerInterface(&lists)) || !handler || !access ||
            !transfer || !lists)
            return E_NOINTERFACE;
        // This one answer serves both notification rounds, so the same parameters get the before
        // and the after phase even if a callback changes the list in between.
        platform::unique_variant members;
        VARIANT_BOOL found = VARIANT_FALSE;
        RETURN_IF_FAILED(lists->GetMembers(dataSetName, members.get(), &found));
        if (found == VARIANT_FALSE)
            return E_FAIL;
        RETURN_IF_FAILED(kofdt::detail::NotifyMembers(*this, *members.get(), PCB_BEFORE_DEVICE_READ));

        std::vector<CFdtVariant> ids;
        // The list is read again after the before-read callbacks, so the ids transferred reflect
        // changes those callbacks made to it.
        RETURN_IF_FAILED(ReadParameterList(dataSetName, ids));
        platform::unique_variant temporary;
        RETURN_IF_FAILED(CreateTemporaryDataSet(ids, temporary.get()));
        VARIANT_BOOL ok = VARIANT_FALSE;
        HRESULT hr = transfer->ReadDataSet(*temporary.get(), invokeId, flag, &ok);
        kofdt::detail::DeleteListQuietly(lists, *temporary.get());
        RETURN_IF_FAILED(hr);
        if (ok == VARIANT_FALSE)
            return E_FAIL;

        hr = kofdt::detail::NotifyMembers(*this, *members.get(), PCB_AFTER_DEVICE_READ);
        return FAILED(hr) ? hr : S_OK;
    });
}

// Needs no com_boundary of its own, since the read it calls has one. *result becomes true only
// after the read and its closing notifications succeeded.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ReadDataSetWithResult(VARIANT dataSetName, BSTR invokeId,
                                                                  VARIANT_BOOL* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    RETURN_IF_FAILED(ReadDataSetFromDevice(dataSetName, invokeId, 0));
    *result = VARIANT_TRUE;
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::UploadWithEvents(VARIANT dataSetName, BSTR invokeId, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        CComPtr<IkoFdtDtmEvents> events;
        if (FAILED(QueryOwnerInterface(&events)) || !events)
            return E_NOINTERFACE;
        const CFdtVariant eventId = kofdt::detail::I4Variant(kofdt::kDtmEventAuditTransaction);
        // If the opening event fails, nothing is read and no closing event is sent.
        RETURN_IF_FAILED(events->OnDtmEvent(eventId, kofdt::detail::AuditTransactionData(true)));
        HRESULT hr = ReadDataSetFromDevice(dataSetName, invokeId, -1);
        // Sent whatever the read answered, so an opened transaction is closed again. Its own
        // answer is ignored in favour of the read's hr.
        static_cast<void>(events->OnDtmEvent(eventId, kofdt::detail::AuditTransactionData(false)));
        RETURN_IF_FAILED(hr);
        *result = VARIANT_TRUE;
        return S_OK;
    });
}

// Appends the members to ids without clearing it first, so callers pass an empty vector.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ReadParameterList(VARIANT dataSetName, std::vector<CFdtVariant>& ids)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IkoFDTParamList> lists;
        if (FAILED(QueryOwnerInterface(&lists)) || !lists)
            return E_POINTER;
        platform::unique_variant members;
        VARIANT_BOOL found = VARIANT_FALSE;
        RETURN_IF_FAILED(lists->GetMembers(dataSetName, members.get(), &found));
        ULONG count = 0;
        LONG lower = 0;
        // Bounds are asked for only when an array came back. Otherwise count stays 0 and the
        // method succeeds without adding an id, so an empty data set is not an error.
        if (members.get()->vt & VT_ARRAY) {
            RETURN_IF_FAILED(GetVariantArrayBounds(&count, &lower, *members.get()));
        }
        if (count == 0)
            return S_OK;
        return kofdt::ForEachVariantElement(*members.get(), [&](const VARIANT& element) -> HRESULT {
            ids.emplace_back(element);
            return S_OK;
        });
    });
}

// On success the caller owns both the new list and the name returned for it, and must delete the
// list after the transfer. The GUID name keeps transfers that overlap from sharing a list.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::CreateTemporaryDataSet(const std::vector<CFdtVariant>& members,
                                                                   VARIANT* name)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!name)
            return E_OUTOFMEMORY;
        CComPtr<IkoFDTParamList> lists;
        if (FAILED(QueryOwnerInterface(&lists)) || !lists)
            return E_NOINTERFACE;
        platform::unique_bstr guid;
        if (FAILED(CreateGuidString(guid.put())) || !guid.get())
            return E_UNEXPECTED;
        const CFdtVariant listName(static_cast<LPCOLESTR>(guid.get()));
        VARIANT_BOOL ok = VARIANT_FALSE;
        RETURN_IF_FAILED(
            lists->CreateList(listName, kofdt::kEmptyVariant, kofdt::kEmptyVariant, kofdt::kEmptyVariant, &ok));
        if (ok == VARIANT_FALSE)
            return E_FAIL;

        // From here on a failure deletes the new list again.
        const HRESULT hr = [&]() -> HRESULT {
            platform::unique_variant array;
            SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(members.size()));
            if (!sa)
                return E_OUTOFMEMORY;
            // From here the holder owns the array, so the early returns in the fill loop release
            // it.
            array.get()->vt = VT_ARRAY | VT_VARIANT;
            array.get()->parray = sa;
            for (size_t i = 0; i < members.size(); ++i) {
                LONG index = static_cast<LONG>(i);
                // SafeArrayPutElement stores its own copy, so this local is not cleared. Three
                // members fill the indexes 0 to 2.
                VARIANT element = members[i];
                RETURN_IF_FAILED(SafeArrayPutElement(sa, &index, &element));
            }
            VARIANT_BOOL added = VARIANT_FALSE;
            RETURN_IF_FAILED(lists->AddMembers(listName, *array.get(), &added));
            return added == VARIANT_FALSE ? E_FAIL : S_OK;
        }();
        if (FAILED(hr)) {
            kofdt::detail::DeleteListQuietly(lists, listName);
            return hr;
        }
        // Reached only when the list is filled, so name is untouched on every failure. It must
        // hold an initialised VARIANT, because its old content is freed here before the GUID
        // string is handed over to it.
        VariantClear(name);
        name->vt = VT_BSTR;
        name->bstrVal = guid.release();
        return S_OK;
    });
}
