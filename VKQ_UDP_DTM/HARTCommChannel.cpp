/*
 * Gives a HART channel its COM lifetime, its three parameters and its reactions to channel events.
 * Construction creates the stop event and the parameter rows; release stops the worker before the
 * links to parent and frame are dropped. OnChannelEvent dispatches by event id, and ending
 * communication takes two of its events: one starts the release and keeps a handle in
 * m_releaseEvent, the other removes a connection and signals that handle once none is left. The
 * last two methods report scan results through parameters of the DTM.
 */
#include "HARTCommChannel.h"

#include "ObjectEntryList.h"
#include "platform/com.h"

namespace {
ObjectEntryAutoLink<CHARTCommChannel> g_link(&CLSID_HARTCommChannel);

template <class Out>
void clear(Out* out)
{
    if (out)
        *out = Out{};
}
}  // namespace

// The stop event is manual-reset and starts unsignaled, so once set it stays set until it is reset
// and a wait that begins later still sees it. A constructor returns no error, so FinalConstruct
// checks the handle.
CHARTCommChannel::CHARTCommChannel() : m_hStopScanEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    SetChannelType({u"ChannelTag", u"TAVRO", 1, 3, u"2017-08-15"});
}

CHARTCommChannel::~CHARTCommChannel()
{
    // A channel whose FinalRelease did not run (a failed construction) still stops its worker
    // while its parts are alive.
    static_cast<void>(StopWorker());
}

HRESULT WINAPI CHARTCommChannel::UpdateRegistry(BOOL bRegister)
{
    // On unregistering, the categories go first, before the registry script removes the class's
    // own entries.
    if (!bRegister)
        AtlRegisterClassCategoriesHelper(CLSID_HARTCommChannel, GetCategoryMap(), FALSE);
    CComModule* module = atl_module();
    return module ? module->UpdateRegistryFromResource(IDR_HARTCOMMCHANNEL, bRegister) : E_UNEXPECTED;
}

HRESULT CHARTCommChannel::FinalConstruct()
{
    if (!m_hStopScanEvent)
        return E_OUTOFMEMORY;
    // A channel made by a data set that is then loaded needs its rows before the load reads them.
    return InitParameters();
}

void CHARTCommChannel::FinalRelease()
{
    // The worker may still use the parent and the frame, so it has to stop before they are
    // released.
    static_cast<void>(StopWorker());
    SetChannelParent(nullptr);
    SetChannelFrame(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::DefineChannelParameters(CParamCollection* collection, ULONG* count)
{
    AddStringParameter(collection, 0, PARAM_CHANNEL_TAG, -1, "Channel Tag", 0, VT_BSTR, "", "", "ChannelTag",
                       "ChannelTag", TRUE);
    // GetChannelInfo accepts only VT_UI1 for module and channel number. Another type here would
    // make it answer E_UNEXPECTED.
    AddNumericParameter(collection, 0, PARAM_CHANNEL_MODULE, -1, "Module", 0, VT_UI1, 0, 0, 0, 0, TRUE);
    AddNumericParameter(collection, 0, PARAM_CHANNEL_NUMBER, -1, "Channel", 0, VT_UI1, 0, 0, 0, 0, TRUE);
    // The count is that of the whole collection, including rows it held before this call.
    if (count && collection)
        *count = collection->Count();
    return S_OK;
}

HRESULT CHARTCommChannel::InitParameters()
{
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        // The rows are built aside and then replace the old ones together, so a failed definition
        // leaves the present parameters in place. The data set state returns to 0 only after the
        // replacement succeeded.
        CParamCollection definitions;
        RETURN_IF_FAILED(DefineChannelParameters(&definitions, nullptr));
        RETURN_IF_FAILED(ReplaceAllParameters(&definitions));
        m_dataSetState.store(0);
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// IHARTCommChannel
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::GetChannelName(BSTR* pbsChannelName)
{
    if (!pbsChannelName)
        return E_INVALIDARG;
    *pbsChannelName = nullptr;
    // The flag separates a name that was never obtained from one that is merely empty. An empty
    // name yields an allocated BSTR of length 0, not null; the caller frees it in either case.
    bool set = false;
    const std::u16string name = GetChannelNameText(&set);
    if (!set)
        return E_OUTOFMEMORY;
    *pbsChannelName = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    return *pbsChannelName ? S_OK : E_OUTOFMEMORY;
}

HRESULT CHARTCommChannel::GetChannelInfo(LONG* plModule, LONG* plChannel)
{
    if (!plModule || !plChannel)
        return E_INVALIDARG;
    // Both values are read and checked before either output is written, so a failure leaves both
    // outputs unchanged.
    platform::unique_variant module;
    platform::unique_variant channel;
    RETURN_IF_FAILED(GetValueRaw(PARAM_CHANNEL_MODULE, module.get()));
    RETURN_IF_FAILED(GetValueRaw(PARAM_CHANNEL_NUMBER, channel.get()));
    if (module.get()->vt != VT_UI1 || channel.get()->vt != VT_UI1)
        return E_UNEXPECTED;
    *plModule = module.get()->bVal;
    *plChannel = channel.get()->bVal;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Channel events
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::OnChannelEvent(VARIANT eventId, VARIANT data)
{
    ULONG id = 0;
    RETURN_IF_FAILED(VariantToUInt(&eventId, &id));
    switch (id) {
    case kofdt::kChannelEventLanguage: {
        ULONG language = 0;
        RETURN_IF_FAILED(VariantToUInt(&data, &language));
        SetLanguageId(language);
        return OnTranslationChanged(language);
    }
    case kofdt::kChannelEventResetChannels: {
        CComPtr<IDtm> parent;
        CComQIPtr<IkoFdtBaseDTM> parentBase;
        if (GetParentDtm(&parent))
            parentBase = parent.p;
        if (!parentBase)
            return E_FAIL;
        static_cast<void>(parentBase->SetState(12));
        return S_OK;
    }
    case kofdt::kChannelEventQueryParent: {
        // The caller passes the address of an IUnknown pointer. Any other type is ignored with
        // S_OK and fills in nothing.
        if (data.vt != (VT_BYREF | VT_UNKNOWN))
            return S_OK;
        // This reference is handed over by the Detach below, so the caller must release it.
        CComPtr<IUnknown> parent = GetChannelParent();
        if (!parent)
            return E_FAIL;
        if (!data.ppunkVal)
            return E_POINTER;
        *data.ppunkVal = parent.Detach();
        return S_OK;
    }
    case kofdt::kChannelEventUserLevel:
        if (data.vt == VT_UI4)
            SetUserLevel(data.ulVal);
        return S_OK;
    case kofdt::kChannelEventReleaseCommunication:
        if (data.vt != VT_UI4)
            return E_INVALIDARG;
        // The handle is stored before the release starts, because the connection-released events
        // it posts look for it when the last connection goes. It arrives as a 32-bit value, which
        // is enough for a Windows handle.
        m_releaseEvent.store(data.ulVal);
        return ReleaseCommunication();
    case kofdt::kChannelEventConnectionReleased:
        if (data.vt != VT_BSTR)
            return E_INVALIDARG;
        static_cast<void>(RemoveConnection(data.bstrVal));
        // With two connections open the first removal leaves one and signals nothing; the second
        // leaves none and sets the event. The exchange takes the handle out, so it is signaled
        // once. An ordinary disconnect finds 0 here and skips the signal.
        if (GetOpenConnectionCount() == 0) {
            const ULONG handle = m_releaseEvent.exchange(0);
            if (handle)
                SetEvent(platform::handle_from_value(handle));
        }
        return S_OK;
    case kofdt::kChannelEventRebuildChildList:
        return RebuildChildList();
    case kofdt::kChannelEventFrameVersion: {
        platform::unique_variant flag;
        // The conversion accepts several types; a VT_BOOL of true becomes -1, not 1.
        RETURN_IF_FAILED(VariantChangeType(flag.get(), &data, 0, VT_I4));
        SetFdt121Flag(flag.get()->lVal);
        return S_OK;
    }
    case kofdt::kChannelEventChannelScanRequest:
        static_cast<void>(OnScanRequest(data));
        return S_OK;
    case kofdt::kChannelEventStartScan: {
        ULONG full = 0;
        RETURN_IF_FAILED(VariantToUInt(&data, &full));
        // The result is dropped, so S_OK means that the event was understood, not that a scan has
        // started.
        static_cast<void>(BackgroundScan(full != 0));
        return S_OK;
    }
    default:
        // S_FALSE tells the caller that the id is not handled here, yet still passes a SUCCEEDED
        // test.
        return S_FALSE;
    }
}

HRESULT CHARTCommChannel::ReleaseCommunication()
{
    // Each open connection hears of its abort, then leaves the list by a 0x2706 behind this
    // event; the last to go signals the kept handle. Only the worker holds a callback it may call.
    const bool onWorker = IsWorkerThread();
    // The loop runs over a snapshot, so connections leaving the list in the meantime do not
    // disturb it.
    for (const connection_ptr& connection : GetConnectionsSnapshot()) {
        platform::unique_bstr reference(SysAllocString(connection->communicationReference.get()));
        if (!reference)
            return E_OUTOFMEMORY;
        if (onWorker) {
            CComPtr<IFdtCommunicationEvents> callback;
            if (FAILED(connection->TakeWorkerCallback(&callback)) || !callback)
                continue;
            static_cast<void>(callback->OnAbort(reference.get()));
        }
        // The variant only borrows the BSTR that reference owns. Clearing it here would free the
        // string twice.
        VARIANT released;
        VariantInit(&released);
        released.vt = VT_BSTR;
        released.bstrVal = reference.get();
        static_cast<void>(PostChannelEventBlock(kofdt::kChannelEventConnectionReleased, released));
    }
    SetWorkerState(WorkerStateCommunicationReleased);
    return S_OK;
}

void CHARTCommChannel::StampLastScanTime()
{
    VARIANT now;
    VariantInit(&now);
    now.vt = VT_UI4;
    // The stamp counts milliseconds since system start and wraps to 0 after about 49.7 days, so it
    // is not a time of day.
    now.ulVal = GetTickCount();
    SetDtmParameter(kofdt::kParamLastScanTime, now);
}

void CHARTCommChannel::SignalDeviceListChanged()
{
    CComPtr<IDtm> parent;
    if (!GetParentDtm(&parent))
        return;
    CComQIPtr<IkoFdtParameterHandler4> parameters(parent.p);
    if (!parameters)
        return;
    VARIANT id;
    VariantInit(&id);
    id.vt = VT_UI4;
    id.ulVal = kofdt::kParamDeviceListRevision;
    platform::unique_variant revision;
    // Without a readable VT_UI4 revision nothing is signaled, as there is no number to count on
    // from.
    if (FAILED(parameters->GetParameterValue(id, revision.get())) || revision.get()->vt != VT_UI4)
        return;
    // What counts is that the number differs from the last one: 7 becomes 8, and the highest value
    // wraps to 0, which is still a change.
    revision.get()->ulVal += 1;
    SetDtmParameter(kofdt::kParamDeviceListRevision, *revision.get());
}
