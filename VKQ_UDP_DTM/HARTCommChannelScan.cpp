// The channel's device list and its three scans: the background scan its parent DTM starts, the
// frame's channel scan with its ScanIdentifications answers, and the frame's topology scan.
#include "HARTCommChannel.h"

#include "platform/com.h"
#include "platform/guid.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>

namespace {

constexpr char16_t kScanProgressText[] = u"scan";

// Copies by stored length, so embedded nulls survive. Null comes back both for a null text and
// when memory runs out; callers compare with the source to tell the two apart.
platform::unique_bstr copy_bstr(BSTR text)
{
    return platform::unique_bstr(text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr);
}

VARIANT bool_value(bool on)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// The frame scans only a parent that is communicating, going online or online.
bool parent_may_scan(CHARTCommChannel& channel)
{
    CComPtr<IDtm> parent;
    if (!channel.GetParentDtm(&parent))
        return false;
    CComQIPtr<IkoFdtBaseDTM> base(parent.p);
    LONG state = 0;
    // A parent without IkoFdtBaseDTM, or one whose state cannot be read, counts as not ready and
    // the scan is refused.
    if (!base || FAILED(base->GetState(&state)))
        return false;
    return state == 9 || state == 10 || state == 12;
}

// A range bound as a decimal number, read as far as it goes: a text that is no number reads as 0;
// a number too large for an address reads as 64.
LONG read_bound(BSTR text)
{
    std::string narrow = platform::to_utf8(platform::bstr_view(text));
    size_t start = narrow.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return 0;
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus. " +12x"
    // therefore reads as 12 and "-3" as -3.
    if (narrow[start] == '+' || narrow[start] == '-') {
        negative = narrow[start] == '-';
        ++start;
    }
    LONG value = 0;
    const char* first = narrow.data() + start;
    const auto [end, error] = std::from_chars(first, narrow.data() + narrow.size(), value);
    if (end == first)
        return 0;
    // Overflow keeps its direction: a huge negative number becomes -1, which BuildPollAddressList
    // rejects as below the range.
    if (error == std::errc::result_out_of_range)
        return negative ? -1 : 64;
    return negative ? -value : value;
}

bool contains(const std::vector<BYTE>& addresses, BYTE address)
{
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// IHARTCommChannel: the device list
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::GetNumberOfDevices(LONG* plDevCount)
{
    // The list can change between this count and a later GetDeviceInfo, which then answers E_FAIL
    // for an index past the end.
    if (!plDevCount)
        return E_INVALIDARG;
    *plDevCount = static_cast<LONG>(GetDeviceRecordCount());
    return S_OK;
}

HRESULT CHARTCommChannel::GetDeviceInfo(LONG lDevNum, BYTE* pbyPollAddress, BOOL* pbInUse, BSTR* pbsTag,
                                        BYTE* pbyManufacturer, BYTE* pbyDeviceType, LONG* plDeviceID,
                                        BYTE* pbyHardwareRevision, BYTE* pbySoftwareRevision)
{
    if (!pbyPollAddress || !pbInUse || !pbsTag || !pbyManufacturer || !pbyDeviceType || !plDeviceID ||
        !pbyHardwareRevision || !pbySoftwareRevision)
        return E_INVALIDARG;
    *pbsTag = nullptr;
    // Held from the index check to the last copied field, because device below is a reference into
    // the list.
    std::lock_guard guard(m_deviceListLock);
    if (lDevNum < 0 || static_cast<size_t>(lDevNum) >= m_devices.size())
        return E_FAIL;
    HartDeviceRecord& device = **std::next(m_devices.begin(), static_cast<std::ptrdiff_t>(lDevNum));
    // The in-use mark is worked out afresh on each call and stored back in the record. The device
    // id is split from the high byte down: 0x123456 is passed as 0x12, 0x34, 0x56. The call runs
    // with the device list lock held, so any lock it takes comes after that one.
    device.inUse = IsDeviceConnected(device.manufacturer, device.deviceType, static_cast<BYTE>(device.deviceId >> 16),
                                     static_cast<BYTE>(device.deviceId >> 8), static_cast<BYTE>(device.deviceId));
    if (device.tag) {
        *pbsTag = SysAllocStringLen(device.tag.get(), SysStringLen(device.tag.get()));
        // When memory runs out only the tag pointer has been written, as null; the other outputs
        // keep the caller's values.
        if (!*pbsTag)
            return E_OUTOFMEMORY;
    }
    *pbyPollAddress = device.pollAddress;
    *pbInUse = device.inUse ? TRUE : FALSE;
    *pbyManufacturer = device.manufacturer;
    *pbyDeviceType = device.deviceType;
    *plDeviceID = static_cast<LONG>(device.deviceId);
    *pbyHardwareRevision = device.hardwareRevision;
    *pbySoftwareRevision = device.softwareRevision;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The background scan
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::StartScan(VARIANT_BOOL vbFull)
{
    // Only posts the request, with 1 for a full scan and 0 for a short one. The result tells
    // whether the event was posted, not how the scan went.
    VARIANT full;
    VariantInit(&full);
    full.vt = VT_UI4;
    full.ulVal = vbFull != VARIANT_FALSE ? 1 : 0;
    return PostChannelEventBlock(kofdt::kChannelEventStartScan, full);
}

HRESULT CHARTCommChannel::StopScan()
{
    // BackgroundScan tests this event before each address and then leaves its loop. ScanDevices
    // does not test it; that scan is ended through CancelChannelScan.
    SetEvent(m_hStopScanEvent.get());
    return S_OK;
}

void CHARTCommChannel::ShowScanActive()
{
    // The name is set before the flag, so whoever reacts to the flag already finds the text of
    // this channel. Each scan that calls this must set the flag back to false when it ends.
    const std::u16string name = GetChannelNameText();
    platform::unique_variant text;
    text.get()->vt = VT_BSTR;
    text.get()->bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    SetDtmParameter(kofdt::kParamScanProgressText, *text.get());
    SetDtmParameter(kofdt::kParamChannelScanActive, bool_value(true));
}

HRESULT CHARTCommChannel::BackgroundScan(bool full)
{
    CComBSTR progress(kScanProgressText);
    ShowScanActive();
    // A stop that came while no scan ran is forgotten here.
    ResetEvent(m_hStopScanEvent.get());
    // The list is rebuilt from nothing, so devices that no longer answer disappear. From here
    // until the scan ends, readers see a partly filled list.
    ClearDeviceList();

    // A short scan tries poll address 0 alone; a full one runs up to and including
    // m_highestPollAddress.
    const ULONG last = full ? m_highestPollAddress : 0;
    for (ULONG address = 0; address <= last; ++address) {
        if (WaitForSingleObject(m_hStopScanEvent.get(), 0) == WAIT_OBJECT_0)
            break;
        // Reported before the address is tried and counted from one: with last at 15, address 3
        // gives 100 * 4 / 16 = 25, and address 15 gives 100.
        const auto percent = static_cast<SHORT>(100 * (address + 1) / (last + 1));
        static_cast<void>(FireProgressEvent(progress.m_str, percent, VARIANT_TRUE));
        std::unique_ptr<HartDeviceRecord> record;
        // An address where identification fails adds no device and does not end the scan.
        if (SUCCEEDED(IdentifyAtPollAddress(static_cast<BYTE>(address), &record)))
            AddDevice(std::move(record));
    }
    // A stopped scan ends the same way as a complete one: progress is closed at 100, the flag is
    // cleared, the devices found so far stay and the result is S_OK.
    static_cast<void>(FireProgressEvent(progress.m_str, 100, VARIANT_FALSE));
    SetDtmParameter(kofdt::kParamChannelScanActive, bool_value(false));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The frame's channel scan
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::StartChannelScan(BSTR invokeId, BSTR scanRequest, VARIANT_BOOL* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    // From here on each refusal is S_FALSE with *result at VARIANT_FALSE; only a null result
    // pointer gives an error code.
    if (!invokeId || !parent_may_scan(*this))
        return S_FALSE;
    CComPtr<IXMLDOMDocument2> document;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // The document is loaded here only to refuse bad XML while the frame is still waiting for the
    // result. The text is what gets posted, and OnScanRequest loads it again.
    if (FAILED(LoadXMLDocument(scanRequest, &document, &loaded)) || loaded != VARIANT_TRUE || !document)
        return S_FALSE;
    platform::unique_variant packed;
    if (FAILED(PackScanRequest(invokeId, scanRequest, packed.get())))
        return S_FALSE;
    // The entry must exist before the event is posted. Otherwise the worker could finish
    // OnScanRequest and remove nothing, and the entry added afterwards would stay for good.
    if (FAILED(AddPendingScan(invokeId)))
        return S_FALSE;
    // Without a worker the scan never runs, so it is not pending either.
    if (FAILED(PostChannelEventBlock(kofdt::kChannelEventChannelScanRequest, *packed.get()))) {
        RemovePendingScan(invokeId);
        return S_FALSE;
    }
    *result = VARIANT_TRUE;
    return S_OK;
}

HRESULT CHARTCommChannel::CancelChannelScan(BSTR invokeId, VARIANT_BOOL* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    // An id without a pending entry is refused. For a known one this only sets a mark, so the scan
    // may still be running when the call returns.
    if (!invokeId || !parent_may_scan(*this) || !CancelPendingScan(invokeId))
        return S_FALSE;
    *result = VARIANT_TRUE;
    return S_OK;
}

HRESULT CHARTCommChannel::PackScanRequest(BSTR invokeId, BSTR request, VARIANT* packed)
{
    if (!packed)
        return E_INVALIDARG;
    VariantInit(packed);
    // The event carries a single VARIANT, so both strings go into a vector of two: element 0 is
    // the invoke id, element 1 the request text. UnpackScanRequest relies on this order.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    if (!array)
        return E_OUTOFMEMORY;
    BSTR texts[2] = {invokeId, request};
    for (LONG i = 0; i < 2; ++i) {
        platform::unique_variant element;
        element.get()->vt = VT_BSTR;
        element.get()->bstrVal = copy_bstr(texts[i]).release();
        // A null text is stored as a null BSTR; null from a text that was not null means memory
        // ran out.
        if (texts[i] && !element.get()->bstrVal) {
            SafeArrayDestroy(array);
            return E_OUTOFMEMORY;
        }
        // SafeArrayPutElement stores its own copy, so element frees its string at the end of each
        // pass. Until packed takes the array over, each failure has to destroy it here.
        const HRESULT hr = SafeArrayPutElement(array, &i, element.get());
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return hr;
        }
    }
    // Ownership of the array passes to the caller only now; after a failure packed is still
    // VT_EMPTY.
    packed->vt = VT_ARRAY | VT_VARIANT;
    packed->parray = array;
    return S_OK;
}

HRESULT CHARTCommChannel::UnpackScanRequest(const VARIANT& packed, BSTR* invokeId, BSTR* request)
{
    if (!invokeId || !request)
        return E_INVALIDARG;
    *invokeId = nullptr;
    *request = nullptr;
    // Only the shape PackScanRequest builds is accepted: a one-dimensional VARIANT array, checked
    // below for exactly two BSTR elements.
    if (packed.vt != (VT_ARRAY | VT_VARIANT) || !packed.parray || SafeArrayGetDim(packed.parray) != 1)
        return E_INVALIDARG;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(packed.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(packed.parray, 1, &upper)) ||
        upper - lower + 1 != 2)
        return E_INVALIDARG;
    platform::unique_variant elements[2];
    for (LONG i = 0; i < 2; ++i) {
        // The index counts from the array's own lower bound, which is not assumed to be 0.
        LONG index = lower + i;
        if (FAILED(SafeArrayGetElement(packed.parray, &index, elements[i].get())) || elements[i].get()->vt != VT_BSTR)
            return E_INVALIDARG;
    }
    *invokeId = elements[0].get()->bstrVal;
    // The string now belongs to the caller; marking the element empty keeps its destructor from
    // freeing it. Both elements were checked before either was handed out, so a failure leaves
    // both outputs null.
    elements[0].get()->vt = VT_EMPTY;
    *request = elements[1].get()->bstrVal;
    elements[1].get()->vt = VT_EMPTY;
    return S_OK;
}

HRESULT CHARTCommChannel::OnScanRequest(const VARIANT& request)
{
    platform::unique_bstr invokeId;
    platform::unique_bstr text;
    RETURN_IF_FAILED(UnpackScanRequest(request, invokeId.put(), text.put()));
    // The entry goes whatever happens below: no scan runs for it after this event.
    struct pending_guard {
        CHARTCommChannel& channel;
        BSTR id;
        // The guard is declared after invokeId and so is destroyed before it, which keeps the id
        // valid during this call. It also covers the early returns below.
        ~pending_guard() { channel.RemovePendingScan(id); }
    } guard{*this, invokeId.get()};

    CComQIPtr<IFrameChannelScanEvents> events = GetFrameInterfaceForThread<IFrameChannelScanEvents>();
    // Without the frame's event interface there is nobody to send the answers to, so the request
    // is dropped before any parsing. ScanDevices fetches the interface again for itself.
    if (!events)
        return E_NOINTERFACE;
    CComPtr<IXMLDOMDocument2> document;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(LoadXMLDocument(text.get(), &document, &loaded)) || loaded != VARIANT_TRUE || !document)
        return E_NOTIMPL;
    return platform::com_boundary(E_NOTIMPL, [&]() -> HRESULT {
        SkoFdtScanRequest parsed;
        // Parse and scan failures are both reported as E_NOTIMPL; the more exact code is not
        // passed on.
        if (FAILED(ParseScanRequest(document, parsed)))
            return E_NOTIMPL;
        return FAILED(ScanDevices(parsed, invokeId.get())) ? E_NOTIMPL : S_OK;
    });
}

HRESULT CHARTCommChannel::BuildPollAddressList(const SkoFdtScanRequest& request, std::vector<BYTE>& addresses,
                                               SHartScanIdentifications& collection)
{
    addresses.clear();
    CComPtr<IDtm> parent;
    CComQIPtr<IkoFdtParameterHandler4> parameters;
    if (GetParentDtm(&parent))
        parameters = parent.p;
    if (!parameters)
        return E_NOINTERFACE;
    // Explicit ranges take precedence: when they are given, the scan mode is not looked at.
    if (request.busAddressRangesGiven) {
        // Replaces the default category ScanDevices has put in, so the answer names the one from
        // the request.
        collection.busCategory.assign(platform::bstr_view(request.busAddressRanges.busCategory));
        for (const auto& range : request.busAddressRanges.ranges) {
            if (!range)
                return E_POINTER;
            const LONG begin = read_bound(range->busAddressBegin);
            // A range without an end runs to the highest poll address: begin 5 with a highest
            // address of 15 gives 5 to 15.
            const LONG end = range->busAddressEndGiven ? read_bound(range->busAddressEnd) : m_highestPollAddress;
            // No polling address is negative either.
            if (begin < 0 || begin > m_highestPollAddress || end < 0 || end > m_highestPollAddress)
                continue;
            // Overlapping ranges add an address once, in the order of first mention: 0 to 3 and
            // then 2 to 5 give 0, 1, 2, 3, 4, 5. A begin above its end adds nothing.
            for (LONG address = begin; address <= end; ++address)
                if (!contains(addresses, static_cast<BYTE>(address)))
                    addresses.push_back(static_cast<BYTE>(address));
        }
        // The list may be empty here if each range was out of bounds. That is no error;
        // ScanDevices then sends a final answer without devices.
        return S_OK;
    }
    collection.busCategory.assign(platform::bstr_view(request.scanMode.busCategory));
    // Without ranges the mode picks the addresses. A mode not handled here fails the request
    // before the scan starts.
    switch (request.scanMode.scanMode) {
    case ScanModeAllAddresses:
        addresses.push_back(0);
        return S_OK;
    case ScanModeOpenGui: {
        CComQIPtr<IHARTCommChannel> hart(parent.p);
        if (!hart)
            return E_NOINTERFACE;
        // The list is 0 to 15 whatever m_highestPollAddress is; ScanDevices skips the addresses
        // above that limit.
        for (BYTE address = 0; address <= 15; ++address)
            addresses.push_back(address);
        return S_OK;
    }
    default:
        return E_UNEXPECTED;
    }
}

HRESULT CHARTCommChannel::BuildScanIdentification(const HartDeviceRecord& record,
                                                  SkoHartScanIdentification& identification)
{
    identification.shortAddress = record.pollAddress;
    identification.universalCommandRevisionLevel = record.universalRevision;
    identification.manufacturerIdentificationCode = record.manufacturer;
    identification.deviceTypeID = record.deviceType;
    identification.softwareRevision = record.softwareRevision;
    // The revision and the signalling code read as one number: revision 3 with code 1 is 3.1.
    const std::string text = std::to_string(record.hardwareRevision) + "." + std::to_string(record.physicalSignalling);
    float revision = 0;
    // from_chars ignores the locale, so the point is read as the decimal separator on each system.
    std::from_chars(text.data(), text.data() + text.size(), revision);
    identification.hardwareRevision = revision;
    // A device without a tag is valid and gives a null tag; only a failed copy of an existing tag
    // is an error.
    identification.tag = copy_bstr(record.tag.get());
    if (record.tag && !identification.tag)
        return E_OUTOFMEMORY;
    identification.deviceID = record.deviceId;
    identification.deviceCommandRevisionLevel = record.deviceRevision;
    identification.deviceFlag = record.flags;
    identification.configuredState = 0;
    return S_OK;
}

HRESULT CHARTCommChannel::ScanDevices(const SkoFdtScanRequest& request, BSTR invokeId)
{
    CComQIPtr<IFrameChannelScanEvents> events = GetFrameInterfaceForThread<IFrameChannelScanEvents>();
    if (!events)
        return E_NOINTERFACE;
    SHartScanIdentifications collection;
    {
        OLECHAR braced[40] = {};
        // StringFromGUID2 counts the terminating null, so 39 means 38 characters with the braces,
        // and 38 are copied. This is the default category, which BuildPollAddressList replaces.
        if (StringFromGUID2(CATID_FDT_HART, braced, 40) == 39)
            collection.busCategory.assign(braced, 38);
    }
    std::vector<BYTE> addresses;
    RETURN_IF_FAILED(BuildPollAddressList(request, addresses, collection));
    // Answers sent from inside the loop are marked provisional; the mark changes to final only
    // after the last address.
    collection.resultState = ScanResultProvisional;
    // A request cancelled while it waited in the queue ends before ShowScanActive, so there is no
    // progress to close and no flag to clear.
    if (IsScanCancelled(invokeId))
        return S_OK;

    CComBSTR progress(kScanProgressText);
    ShowScanActive();

    bool cancelled = false;
    const size_t count = addresses.size();
    // Counts from one so that the percentage can use n directly: the third of four addresses
    // reports 75.
    for (size_t n = 1; n <= count && !cancelled; ++n) {
        const BYTE address = addresses[n - 1];
        if (address > m_highestPollAddress)
            continue;
        static_cast<void>(FireProgressEvent(progress.m_str, static_cast<SHORT>(100 * n / count), VARIANT_TRUE));
        std::unique_ptr<HartDeviceRecord> record;
        const HRESULT identified = IdentifyAtPollAddress(address, &record);
        // Asked again because a cancel can arrive during the identification. A device found in
        // that time is neither added to the list nor reported.
        if (IsScanCancelled(invokeId)) {
            cancelled = true;
            break;
        }
        if (FAILED(identified) || !record)
            continue;
        auto identification = std::make_unique<SkoHartScanIdentification>();
        // Must come before AddDevice, which takes the record away. If it fails the device still
        // enters the list and is only missing from the answer.
        const HRESULT built = BuildScanIdentification(*record, *identification);
        AddDevice(std::move(record));
        if (SUCCEEDED(built))
            collection.identifications.push_back(std::move(identification));
        // Last check before the frame is called, so a cancel seen here stops the provisional
        // answer.
        if (IsScanCancelled(invokeId)) {
            cancelled = true;
            break;
        }
        platform::unique_bstr document;
        // The collection keeps growing, so each provisional answer repeats the earlier devices:
        // the third one lists three if all were built. A failed write or send loses only this
        // interim answer, not the scan.
        if (SUCCEEDED(WriteScanIdentifications(collection, document.put())))
            static_cast<void>(events->OnScanResponse(invokeId, document.get()));
    }
    // Cancelled scans pass here too, so that progress is closed and the active flag cleared in
    // both cases.
    static_cast<void>(FireProgressEvent(progress.m_str, 100, VARIANT_FALSE));
    collection.resultState = ScanResultFinal;
    SetDtmParameter(kofdt::kParamChannelScanActive, bool_value(false));
    // A cancelled scan sends no final answer and counts as success.
    if (cancelled || IsScanCancelled(invokeId))
        return S_OK;
    platform::unique_bstr document;
    // The final answer goes out even when no device was found, since it tells the frame that the
    // scan is over. Its failure, unlike that of a provisional one, is returned.
    RETURN_IF_FAILED(WriteScanIdentifications(collection, document.put()));
    return events->OnScanResponse(invokeId, document.get());
}

// ---------------------------------------------------------------------------------------------
// Pending channel scans
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::AddPendingScan(BSTR invokeId)
{
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        // The entry holds its own copy of the id, because the caller's string need not outlive the
        // call. It is built before the lock is taken, which keeps the allocation of that copy
        // outside it.
        SPendingScan entry{std::u16string(platform::bstr_view(invokeId)), false};
        std::lock_guard guard(m_pendingScanLock);
        m_pendingScans.push_back(std::move(entry));
        return S_OK;
    });
}

bool CHARTCommChannel::CancelPendingScan(BSTR invokeId)
{
    const std::u16string_view id = platform::bstr_view(invokeId);
    std::lock_guard guard(m_pendingScanLock);
    for (SPendingScan& entry : m_pendingScans)
        if (entry.invokeId == id) {
            // The entry is marked and not erased: IsScanCancelled reads a missing entry as not
            // cancelled, so erasing it would let the scan run on. OnScanRequest removes it at the
            // end.
            entry.cancelled = true;
            return true;
        }
    return false;
}

bool CHARTCommChannel::IsScanCancelled(BSTR invokeId) const
{
    const std::u16string_view id = platform::bstr_view(invokeId);
    std::lock_guard guard(m_pendingScanLock);
    for (const SPendingScan& entry : m_pendingScans)
        if (entry.invokeId == id)
            return entry.cancelled;
    // An unknown id counts as not cancelled.
    return false;
}

void CHARTCommChannel::RemovePendingScan(BSTR invokeId)
{
    const std::u16string_view id = platform::bstr_view(invokeId);
    std::lock_guard guard(m_pendingScanLock);
    auto found = std::find_if(m_pendingScans.begin(), m_pendingScans.end(),
                              [&](const SPendingScan& entry) { return entry.invokeId == id; });
    // An id that is not in the list is ignored. Only the first match is erased, so one call takes
    // back one AddPendingScan.
    if (found != m_pendingScans.end())
        m_pendingScans.erase(found);
}

bool CHARTCommChannel::HasPendingScan(BSTR invokeId) const
{
    const std::u16string_view id = platform::bstr_view(invokeId);
    std::lock_guard guard(m_pendingScanLock);
    // A cancelled entry still counts as pending until it is removed.
    return std::any_of(m_pendingScans.begin(), m_pendingScans.end(),
                       [&](const SPendingScan& entry) { return entry.invokeId == id; });
}

// ---------------------------------------------------------------------------------------------
// The frame's topology scan
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::ScanRequest(BSTR invokeId, VARIANT_BOOL* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    // Unlike StartChannelScan, this also demands that the invoke id is a UUID text.
    if (!invokeId || !parent_may_scan(*this) || !kofdt::IsUuidText(invokeId))
        return S_FALSE;
    // The worker is started before the record is created, so a request is not built when there is
    // no thread to serve it.
    if (FAILED(StartWorker()))
        return S_FALSE;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        auto record = CreateScanRequest(invokeId);
        // Success means only that the request was queued. The post takes the record over, so it
        // must not be used afterwards.
        if (!record || FAILED(PostRequest(RequestKindTopologyScan, std::move(record))))
            return S_FALSE;
        *result = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT CHARTCommChannel::BuildTopologyScan(SkoFDT_ChannelRequest& record, BSTR* answer)
{
    // Only a record made for a topology scan is accepted; a request of another kind is refused
    // before the device list is touched.
    if (!answer || !dynamic_cast<HARTScanRequestInfo*>(&record))
        return E_INVALIDARG;
    *answer = nullptr;
    // Runs to its end on this thread before the list is read. It clears the list and tries poll
    // address 0 alone, so if nothing answers there the topology is written without devices.
    static_cast<void>(BackgroundScan(false));
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::u16string elements = u" ";
        const ULONG count = GetDeviceRecordCount();
        for (ULONG i = 0; i < count; ++i) {
            HartDeviceRecord device;
            // Each record is read by index into a local copy. If the list has become shorter since
            // it was counted, the read fails and the loop ends with the devices gathered so far.
            if (!GetDeviceRecord(i, &device))
                break;
            // The tag goes into a quoted XML attribute, where a raw quote or ampersand would break
            // the document.
            const std::u16string tag = kofdt::EscapedAttribute(device.tag.get());
            const auto manufacturer = static_cast<LONG>(device.manufacturer);
            const auto deviceType = static_cast<LONG>(device.deviceType);
            platform::unique_bstr element;
            // The device id is written as three decimal bytes, high byte first: 0x0A0B0C becomes
            // address1 10, address2 11 and address3 12. One element that cannot be formatted fails
            // the whole answer.
            RETURN_IF_FAILED(FormatBstr(
                element.put(),
                u"<fdthartdevice:HARTDevice fdthart:manufacturerId=\"%d\" fdthart:deviceTypeId=\"%d\" fdt:tag=\"%s\" "
                u"fdthart:shortAddress=\"%d\"><fdthart:LongAddress manufacturerId=\"%d\" deviceTypeId=\"%d\" "
                u"address1=\"%d\" address2=\"%d\" address3=\"%d\" /></fdthartdevice:HARTDevice>",
                manufacturer, deviceType, tag.c_str(), static_cast<LONG>(device.pollAddress), manufacturer, deviceType,
                static_cast<LONG>((device.deviceId >> 16) & 0xFF), static_cast<LONG>((device.deviceId >> 8) & 0xFF),
                static_cast<LONG>(device.deviceId & 0xFF)));
            elements.append(platform::bstr_view(element.get()));
        }
        return FormatBstr(answer,
                          u"<?xml version=\"1.0\"?><TopologyScan xmlns=\"x-schema:DTMTopologyScanSchema.xml\" "
                          u"xmlns:fdthart=\"x-schema:FDTHARTCommunicationSchema.xml\" "
                          u"xmlns:dtminfo=\"x-schema:DTMInformationSchema.xml\" "
                          u"xmlns:fdthartdevice=\"x-schema:DTMHARTDeviceSchema.xml\" "
                          u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">%s</TopologyScan>",
                          elements.c_str());
    });
}
