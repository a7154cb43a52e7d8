/*
 * Implements the device DTM around three jobs: passing terminal requests to the UDP transport,
 * keeping the HART channels in step with the module data, and running the background scan.
 * Requests go down through UDP and HartCommand to the transport, whose thread calls back here for
 * the terminal's address. Setting the module data parameter reaches OnSetParameter, which stores
 * the value and then rebuilds the channels. A scan starts in StartScan, moves to a worker thread
 * and walks the channels in DoBackgroundScan. That walk is steered by two events, one set when a
 * channel reports its start, the other by StopScan.
 */
#include "VKQ_UDP_Dtm.h"

#include "HARTCommChannel.h"
#include "resources/ModuleResources.h"
#include "channel/koFdtCommInterfaces.h"
#include "thread/koFdtWorker.h"

#include "platform/comcat.h"
#include "platform/guid.h"
#include "platform/registry.h"

#include <algorithm>

namespace {

// 1002 and 1003 are VT_UI1: positions and indices beyond 255 have no channel.
constexpr size_t kMaxModules = 256;
// A count, not a highest number: the channels of a module run from 0 to 254, while the modules run
// from 0 to 255.
constexpr LONG kMaxChannelsPerModule = 255;

CFdtVariant int_value(LONG value)
{
    CFdtVariant v;
    v.value().vt = VT_I4;
    v.value().lVal = value;
    return v;
}

// For the module and channel numbers, which GetChannelInfo takes only as VT_UI1 and otherwise
// answers with E_UNEXPECTED.
CFdtVariant byte_value(BYTE value)
{
    CFdtVariant v;
    v.value().vt = VT_UI1;
    v.value().bVal = value;
    return v;
}

// Runs the background scan on its own thread, through the DTM's own interface.
class ScanWorker final : public CWorker {
public:
    explicit ScanWorker(VARIANT_BOOL full) noexcept : m_full(full) {}

    // The queried pointer keeps its own reference to the DTM while the scan runs. The call comes
    // back only when the walk over the channels has finished or was stopped.
    HRESULT Execute(IFrameContainerCallback*, IkoFdtBaseDTM* dtm) override
    {
        CComQIPtr<IVKQ_UDP_Dtm> terminal(dtm);
        if (!terminal)
            return E_NOINTERFACE;
        return terminal->DoBackgroundScan(m_full);
    }

private:
    VARIANT_BOOL m_full;
};

}  // namespace

// Leaves a new UUID under the marker key at each call, so that a reader can tell a change by
// comparing it with the value seen before. Nothing is reported on failure: registration goes on
// without the marker.
void WriteCatalogUpdateMarker()
{
    UUID uuid{};
    const RPC_STATUS status = UuidCreate(&uuid);
    // A local-only UUID is still unique on this computer, which is enough for a marker in its own
    // registry.
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY)
        return;
    const std::string marker = platform::guid_to_string(uuid, true);

    HKEY key = nullptr;
    constexpr const char* kMarkerKey = "SOFTWARE\\FDT\\DTMCatalogUpdates";
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMarkerKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS &&
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMarkerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    platform::unique_hkey holder(key);
    // The size counts the closing NUL, which belongs to the data of a REG_SZ value.
    RegSetValueExA(key, "ModificationFlag", 0, REG_SZ, reinterpret_cast<const BYTE*>(marker.c_str()),
                   static_cast<DWORD>(marker.size() + 1));
    const char empty = '\0';
    RegSetValueExA(key, "ModificationComment", 0, REG_SZ, reinterpret_cast<const BYTE*>(&empty), 1);
}

// The marker is renewed for registering and unregistering alike, before the rest and whatever its
// outcome. Only unregistering takes the category entries out here, ahead of the registry script.
// Without a module object the script cannot run and the result is E_UNEXPECTED.
HRESULT WINAPI CVKQ_UDP_Dtm::UpdateRegistry(BOOL bRegister)
{
    WriteCatalogUpdateMarker();
    if (!bRegister)
        AtlRegisterClassCategoriesHelper(CLSID_VKQ_UDP_Dtm, GetCategoryMap(), FALSE);
    CComModule* module = atl_module();
    return module ? module->UpdateRegistryFromResource(IDR_VKQ_UDP_DTM, bRegister) : E_UNEXPECTED;
}

// The start event resets itself, so one report lets one wait through. The stop event is manual: it
// stays set through the several looks DoBackgroundScan takes at it, until the next StartScan
// clears it. FinalConstruct checks that both exist.
CVKQ_UDP_Dtm::CVKQ_UDP_Dtm()
    : m_hScanStartedEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_hStopScanEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

// Covers an object whose FinalConstruct failed after the transport had started. After a normal
// FinalRelease the pointer is already null and this does nothing.
CVKQ_UDP_Dtm::~CVKQ_UDP_Dtm() { StopUdpTransport(); }

HRESULT CVKQ_UDP_Dtm::FinalConstruct()
{
    RegisterModuleResources();
    if (!m_hScanStartedEvent || !m_hStopScanEvent)
        return E_OUTOFMEMORY;
    auto transport = std::make_shared<CUdpTransport>();
    // The thread reads the terminal's address through the DTM's own handler, directly; the stop
    // detaches this before the DTM goes.
    transport->SetAddressSource([this](VARIANT* value) {
        // Runs on the transport's thread under its source lock, so a detach waits for a read in
        // progress. The captured pointer holds no reference, and the transport therefore does not
        // keep the DTM alive. The value has to come back as VT_UI4, or the request stays unsent
        // and gets the empty reply.
        return GetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_TERMINAL_IP)), value);
    });
    if (FAILED(CUdpTransport::Start(transport)))
        return E_FAIL;
    // Stored only once the thread has been created, so a non-null member means a transport that
    // was started.
    m_pUdpTransport = std::move(transport);
    return InitializeBase();
}

void CVKQ_UDP_Dtm::FinalRelease() { StopUdpTransport(); }

// May block for the transport's stop wait, 60 seconds by default, while the thread finishes its
// current exchange.
void CVKQ_UDP_Dtm::StopUdpTransport()
{
    if (!m_pUdpTransport)
        return;
    // A thread that has not ended in time keeps its share and frees the transport when it ends;
    // it no longer reads this DTM's parameters.
    m_pUdpTransport->Stop();
    m_pUdpTransport.reset();
}

std::string CVKQ_UDP_Dtm::SendRequestAndWait(const std::string& text)
{
    return m_pUdpTransport ? m_pUdpTransport->SendRequestAndWait(text) : std::string();
}

HRESULT CVKQ_UDP_Dtm::UDP(BSTR bsRequest, BSTR* pbsResult)
{
    // The same answers the transport gives for a failed exchange, so a caller need not tell the
    // two cases apart.
    if (!m_pUdpTransport)
        return pbsResult ? (*pbsResult = SysAllocString(u""), S_OK) : E_INVALIDARG;
    return m_pUdpTransport->UDP(bsRequest, pbsResult);
}

HRESULT CVKQ_UDP_Dtm::HartCommand(BYTE byModule, BYTE byChannel, BSTR bsCommand, BSTR* pbsResult)
{
    // E_UNEXPECTED is also the transport's result when the terminal does not answer the start of a
    // transaction.
    if (!m_pUdpTransport)
        return pbsResult ? E_UNEXPECTED : E_INVALIDARG;
    return m_pUdpTransport->HartCommand(byModule, byChannel, bsCommand, pbsResult);
}

// S_FALSE means that nothing was opened: the DTM is neither initialized nor configured, the user
// level is 1, or the data set is locked elsewhere.
HRESULT CVKQ_UDP_Dtm::DeviceDtmAdded(BSTR bsChildSystemTag, BSTR bsChannelName)
{
    LONG state = 0;
    if (FAILED(GetState(&state)) || (state != DtmStateInitialized && state != DtmStateConfigured) ||
        GetUserLevel() == 1 || IsDataSetLockedElsewhere())
        return S_FALSE;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // The address control finds the child and its channel through these two.
        const CFdtVariant child(static_cast<LPCOLESTR>(bsChildSystemTag));
        const CFdtVariant channel(static_cast<LPCOLESTR>(bsChannelName));
        // Both values go in before the function opens, because its control looks them up. A
        // refused value does not keep it from opening.
        static_cast<void>(SetParameterValue(int_value(PARAM_NEW_DEVICE_SYSTEM_TAG), child));
        static_cast<void>(SetParameterValue(int_value(PARAM_SELECTED_CHANNEL), channel));
        VARIANT_BOOL opened = VARIANT_FALSE;
        return functions::OpenFunctionRequest(FUNCTION_SET_DEVICE_ADDRESS, &opened);
    });
}

HRESULT CVKQ_UDP_Dtm::StartScan(VARIANT_BOOL vbFull)
{
    // Cleared here and not on the worker thread: a StopScan that comes before the worker gets
    // going then stays in force and ends the walk at its first channel.
    ResetEvent(m_hStopScanEvent.get());
    std::unique_ptr<ScanWorker> worker(new (std::nothrow) ScanWorker(vbFull));
    if (!worker)
        return E_OUTOFMEMORY;
    CComPtr<IFrameContainerCallback> frame;
    static_cast<void>(GetFrameContainerCallback(&frame.p));
    // If the start fails, the worker still belongs to this method and is freed on return.
    const HRESULT hr = ::StartWorker(frame, GetControllingUnknown(), worker.get());
    if (SUCCEEDED(hr))
        static_cast<void>(worker.release());  // the worker thread owns it now
    return hr;
}

HRESULT CVKQ_UDP_Dtm::StopScan()
{
    // Set before the channels are stopped. In the other order DoBackgroundScan could see the
    // current channel finish, find no stop request and start the next one. This method does not
    // wait for the walk to end.
    SetEvent(m_hStopScanEvent.get());
    return platform::com_boundary(S_OK, [&]() -> HRESULT {
        std::vector<CComPtr<IDispatch>> items;
        if (!ChannelItems(items))
            return S_OK;
        for (const CComPtr<IDispatch>& item : items)
            if (CComQIPtr<IHARTCommChannel> channel{item})
                static_cast<void>(channel->StopScan());
        return S_OK;
    });
}

// Blocks its caller for the whole scan, which is why StartScan runs it on a worker. The result
// tells whether the overall flag was cleared, not how the scan went.
HRESULT CVKQ_UDP_Dtm::DoBackgroundScan(VARIANT_BOOL vbFull)
{
    // Drops a start reported before this run, for example by a channel scan started on its own,
    // which would let the first wait below pass at once.
    ResetEvent(m_hScanStartedEvent.get());
    static_cast<void>(SetOverallScanActive(true));
    // The returns inside leave only the lambda, so the overall flag is cleared also when the
    // channels cannot be listed.
    static_cast<void>(platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::vector<CComPtr<IDispatch>> items;
        if (!ChannelItems(items))
            return S_OK;
        HANDLE stop = m_hStopScanEvent.get();
        for (const CComPtr<IDispatch>& item : items) {
            CComQIPtr<IHARTCommChannel> channel(item);
            if (!channel)
                continue;
            static_cast<void>(channel->StartScan(vbFull));
            // A channel that does not report its start is passed over: its flag is then FALSE.
            static_cast<void>(WaitPumpingMessagesTimeout(m_hScanStartedEvent.get(), m_scanStartTimeout));
            // Unbounded: a full scan of a channel lasts as long as its 64 addresses take; StopScan
            // ends the wait.
            while (IsChannelScanActive())
                if (WaitForSingleObject(stop, 10) == WAIT_OBJECT_0)
                    break;
            // The break above leaves only the inner loop. The stop event is still set, so this
            // second look, which does not wait, ends the walk over the channels.
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
                break;
        }
        return S_OK;
    }));
    return SetOverallScanActive(false);
}

// A failed read or a value of another type counts as not active, so the scan's unbounded wait does
// not hang on it. The channels share this one parameter, which works because the walk scans them
// one at a time.
bool CVKQ_UDP_Dtm::IsChannelScanActive()
{
    platform::unique_variant value;
    return SUCCEEDED(GetParameterValue(int_value(PARAM_CHANNEL_SCAN_ACTIVE), value.get())) && value.vt == VT_BOOL &&
           value.boolVal != VARIANT_FALSE;
}

HRESULT CVKQ_UDP_Dtm::SetOverallScanActive(bool active)
{
    // Kept as VT_I2 holding -1 or 0, the numbers of VARIANT_TRUE and VARIANT_FALSE, whereas the
    // channel flag is a real VT_BOOL.
    CFdtVariant flag;
    flag.value().vt = VT_I2;
    flag.value().iVal = active ? -1 : 0;
    return ApplyParameter(PARAM_OVERALL_SCAN_ACTIVE, flag, TRUE);
}

// Takes a snapshot that holds references, so a caller can remove channels while walking it. False
// means that the collection or its count could not be had; no channels at all is true with an
// empty list. An item that cannot be fetched is left out, so positions here may differ from the
// collection's.
bool CVKQ_UDP_Dtm::ChannelItems(std::vector<CComPtr<IDispatch>>& items)
{
    items.clear();
    CComPtr<IFdtChannelCollection> collection;
    if (FAILED(GetChannels(&collection)) || !collection)
        return false;
    LONG count = 0;
    if (FAILED(collection->Count(&count)))
        return false;
    // The collection counts its items from 1.
    for (LONG i = 1; i <= count; ++i) {
        CComPtr<IDispatch> item;
        if (SUCCEEDED(collection->Item(int_value(i), &item)) && item)
            items.push_back(item);
    }
    return true;
}

HRESULT CVKQ_UDP_Dtm::DefineParameters(CParamCollection* target, ULONG* count, ULONG)
{
    for (const STerminalParameter& row : kTerminalParameters) {
        switch (row.definition) {
        case tpd_string:
            AddStringParameter(target, 0, row.id, -1, row.name, 0, row.vt, row.minText, row.maxText, row.defaultText,
                               row.valueText, row.exportSelection, row.flags, row.level);
            break;
        case tpd_numeric:
            AddNumericParameter(target, 0, row.id, -1, row.name, 0, row.vt, row.minValue, row.maxValue,
                                row.defaultValue, row.value, row.exportSelection, row.flags, row.level);
            break;
        // Each enumeration row gets the module status texts and key, whatever its id. An
        // enumeration with other texts needs more than a new table row.
        case tpd_enumeration:
            AddEnumerationParameter(target, 0, row.id, "", row.name, 0, row.vt, PCK_ENUMERATION, kModuleStatusTexts, 0,
                                    0, row.exportSelection, row.flags, row.level, 0, nullptr, 0, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kModuleStatusKey, 0,
                                    nullptr, kModuleStatusPrivateProperties);
            break;
        }
    }
    if (count)
        *count = target ? target->Count() : 0;
    return S_OK;
}

LONG CVKQ_UDP_Dtm::SelectDataSetFormat(BSTR)
{
    SetDataSetFormatId(kTerminalDataSetFormatId);
    return 0;
}

// The caller owns the copy and can change it without touching the shared table. The array does not
// carry its length.
std::unique_ptr<SFunctionTableEntry[]> CVKQ_UDP_Dtm::GetFunctionTable()
{
    auto copy = std::make_unique<SFunctionTableEntry[]>(std::size(kTerminalFunctions));
    std::copy(std::begin(kTerminalFunctions), std::end(kTerminalFunctions), copy.get());
    return copy;
}

// The handler calls this with none of its locks held; nothing here holds one while it calls out.
HRESULT CVKQ_UDP_Dtm::OnSetParameter(ULONG id, VARIANT value, BOOL markChanged)
{
    // Stored before the event is set: the scan thread reads the flag as soon as it wakes, and an
    // old FALSE would make it take the channel as finished. The result is that of storing alone; a
    // failed rebuild does not show in it.
    const HRESULT hr = ApplyParameter(id, value, markChanged);
    if (id == PARAM_MODULE_DATA)
        static_cast<void>(RebuildChannels(value));
    else if (id == PARAM_CHANNEL_SCAN_ACTIVE && value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE)
        SetEvent(m_hScanStartedEvent.get());
    return hr;
}

std::span<const CLSID> CVKQ_UDP_Dtm::GetStoredChannelClasses() noexcept
{
    // Static because the returned span only points at the array.
    static constexpr CLSID kClasses[] = {CLSID_HARTCommChannel};
    return kClasses;
}

// All or nothing: the output is emptied first and filled only when each element has unpacked. With
// three elements of which the second is not an array, the result is false and no modules, not one.
bool CVKQ_UDP_Dtm::UnpackModuleData(std::vector<CModuleData>& out, const VARIANT& value)
{
    out.clear();
    if (value.vt != (VT_ARRAY | VT_VARIANT) || !value.parray || SafeArrayGetDim(value.parray) != 1)
        return false;
    LONG lower = 0;
    // An empty array has the upper bound -1, so the loop does not run and the result is true with
    // no modules.
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) || lower != 0 ||
        FAILED(SafeArrayGetUBound(value.parray, 1, &upper)))
        return false;
    std::vector<CModuleData> modules;
    for (LONG i = 0; i <= upper; ++i) {
        platform::unique_variant element;
        if (FAILED(SafeArrayGetElement(value.parray, &i, element.get())) || element.vt != (VT_ARRAY | VT_VARIANT))
            return false;
        CModuleData module;
        if (!module.Unpack(*element.get()))
            return false;
        modules.push_back(std::move(module));
    }
    out = std::move(modules);
    return true;
}

// Works in two passes: first it removes the channels that may go, then it creates one for each
// module and channel number. Two modules with 2 and 1 HART channels give "Module 00 Channel 0",
// "Module 00 Channel 1" and "Module 01 Channel 0". Data that cannot be unpacked returns before a
// channel is touched.
HRESULT CVKQ_UDP_Dtm::RebuildChannels(const VARIANT& moduleData)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::vector<CModuleData> modules;
        if (!UnpackModuleData(modules, moduleData))
            return E_INVALIDARG;
        std::vector<CComPtr<IDispatch>> items;
        if (!ChannelItems(items))
            return E_NOINTERFACE;

        for (auto item = items.rbegin(); item != items.rend(); ++item) {
            CComQIPtr<IHARTCommChannel> channel(*item);
            if (!channel)
                continue;
            platform::unique_bstr name;
            if (FAILED(channel->GetChannelName(name.put())))
                continue;
            // A channel without flags is removed without asking the frame; one with flags needs
            // its consent. Failing to read the flags ends the whole rebuild, while an unreadable
            // name only skips that channel.
            DWORD flags = 0;
            RETURN_IF_FAILED(GetChannelFlags(name.get(), &flags));
            // The container keeps a channel the frame lists a child below, whatever is asked here.
            if (flags == 0 || CanRemoveChannel(*item)) {
                VARIANT_BOOL removed = VARIANT_FALSE;
                static_cast<void>(RemoveChannelByName(name.get(), false, &removed));
            }
        }

        platform::unique_bstr classText(platform::make_bstr(kofdt::ChannelClassText(CLSID_HARTCommChannel)));
        const size_t moduleCount = std::min(modules.size(), kMaxModules);
        for (size_t m = 0; m < moduleCount; ++m) {
            // The two caps keep the byte casts below exact: 300 channels become 255, numbered 0 to
            // 254. A count of zero or less creates none.
            const LONG channels = std::min(modules[m].HartChannelCount, kMaxChannelsPerModule);
            for (LONG c = 0; c < channels; ++c) {
                platform::unique_bstr name;
                // The name is also the key by which the channel's record is found below. Module 3
                // with channel 12 gives "Module 03 Channel 12".
                if (FAILED(FormatBstr(name.put(), u"Module %02u Channel %d", static_cast<ULONG>(m), c)))
                    continue;
                VARIANT_BOOL created = VARIANT_FALSE;
                if (FAILED(CreateChannelEx(name.get(), classText.get(), false, &created)))
                    continue;
                // Kept channels are told their numbers too.
                SChannelEntry entry;
                if (FAILED(RecordAt(container::FindRecord(platform::bstr_view(name.get())), &entry)))
                    continue;
                CComQIPtr<IkoFdtParameterHandler4> parameters(entry.object);
                if (!parameters)
                    continue;
                static_cast<void>(parameters->SetParameterValue(int_value(static_cast<LONG>(PARAM_CHANNEL_MODULE)),
                                                                byte_value(static_cast<BYTE>(m))));
                static_cast<void>(parameters->SetParameterValue(int_value(static_cast<LONG>(PARAM_CHANNEL_NUMBER)),
                                                                byte_value(static_cast<BYTE>(c))));
            }
        }
        return SetDataModified(true);
    });
}

// True only when the frame allows each child it was asked about to go, which includes a channel
// with no children. A missing frame, an unreadable child list or another failure counts as no, so
// in doubt the channel stays.
bool CVKQ_UDP_Dtm::CanRemoveChannel(IUnknown* channel)
{
    if (!channel)
        return false;
    const HRESULT hr = platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IFrameContainerCallback> frame;
        if (FAILED(GetFrameContainerCallback(&frame.p)) || !frame)
            return E_FAIL;
        CComQIPtr<IFrameTopology> topology(frame);
        if (!topology)
            return E_FAIL;
        CComQIPtr<IFdtChannel> fdtChannel(channel);
        platform::unique_bstr path;
        if (!fdtChannel || FAILED(fdtChannel->GetChannelPath(path.put())))
            return E_FAIL;
        platform::unique_bstr tag;
        RETURN_IF_FAILED(GetSystemTag(tag.put()));
        platform::unique_bstr childList;
        RETURN_IF_FAILED(topology->GetChildNodes(tag.get(), path.get(), childList.put()));
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (FAILED(LoadXMLDocument(childList.get(), &document, &loaded)) || loaded != VARIANT_TRUE || !document)
            return E_FAIL;
        CComPtr<IXMLDOMNodeList> children;
        CComBSTR xpath(u"FDT/DtmChildList/DtmSystemTagList/*");
        if (FAILED(document->selectNodes(xpath.m_str, &children)) || !children)
            return E_FAIL;
        CComBSTR attribute(u"@systemTag");
        // Released at each step because nextNode writes a new reference into the pointer, which
        // has to be empty by then.
        for (CComPtr<IXMLDOMNode> child; SUCCEEDED(children->nextNode(&child)) && child; child.Release()) {
            platform::unique_bstr childTag;
            if (FAILED(GetNodeText(childTag.put(), child, attribute.m_str)))
                continue;
            VARIANT_BOOL allowed = VARIANT_FALSE;
            // The first refusal settles it, and a question that fails counts as a refusal.
            if (FAILED(topology->CanRemoveChild(childTag.get(), path.get(), &allowed)) || allowed == VARIANT_FALSE)
                return S_FALSE;
        }
        return S_OK;
    });
    return hr == S_OK;
}

// Offers the change to the channels in turn until one accepts it, so a channel has to answer with
// a failure for a child it does not have. S_OK also when none accepts.
HRESULT CVKQ_UDP_Dtm::OnChildParameterChanged(BSTR systemTag)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::vector<CComPtr<IDispatch>> items;
        if (!ChannelItems(items))
            return E_POINTER;
        for (const CComPtr<IDispatch>& item : items) {
            CComQIPtr<IHARTCommChannel> channel(item);
            if (channel && SUCCEEDED(channel->ChildDtmChanged(systemTag)))
                break;  // the channel that has the child
        }
        return S_OK;
    });
}

// True means that the caller may go ahead. The connected channels are collected first, so the user
// is asked once however many there are, and not at all when there are none. A channel whose
// connection count cannot be read is taken as not connected.
bool CVKQ_UDP_Dtm::ConfirmReleaseCommunication()
{
    std::vector<CComPtr<IkoFdtBaseChannel>> connected;
    for (const SChannelEntry& record : container::Records()) {
        CComQIPtr<IkoFdtBaseChannel> channel(record.object);
        platform::unique_variant count;
        ULONG connections = 0;
        if (channel && SUCCEEDED(channel->GetConnectionCount(count.get())) &&
            SUCCEEDED(VariantToUInt(count.get(), &connections)) && connections != 0)
            connected.push_back(channel);
    }
    if (connected.empty())
        return true;
    // Nothing has been released up to here, so a No leaves all connections as they are.
    if (!AskUser(tkm_active_connections, tkm_active_connections_title, kofdt::kWarningYesNo, kofdt::kAnswerNo))
        return false;
    for (const CComPtr<IkoFdtBaseChannel>& channel : connected) {
        platform::unique_handle released(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!released)
            continue;
        // The event's handle travels as the argument of the channel event, for the channel to
        // signal. Each wait lasts at most m_stateTimeout, and its outcome does not change the
        // result.
        CFdtVariant handle(platform::handle_value(released.get()));
        if (SUCCEEDED(channel->PostChannelEvent(CFdtVariant(kofdt::kChannelEventReleaseCommunication), handle)))
            static_cast<void>(WaitPumpingMessagesTimeout(released.get(), m_stateTimeout));
    }
    return true;
}
