#include "VKQ_UDP_Dtm.h"

#include "HARTCommChannel.h"
#include "resources/ModuleResources.h"

#include "platform/comcat.h"
#include "platform/guid.h"
#include "platform/registry.h"

void WriteCatalogUpdateMarker()
{
    UUID uuid{};
    const RPC_STATUS status = UuidCreate(&uuid);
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
    RegSetValueExA(key, "ModificationFlag", 0, REG_SZ, reinterpret_cast<const BYTE*>(marker.c_str()),
                   static_cast<DWORD>(marker.size() + 1));
    const char empty = '\0';
    RegSetValueExA(key, "ModificationComment", 0, REG_SZ, reinterpret_cast<const BYTE*>(&empty), 1);
}

HRESULT WINAPI CVKQ_UDP_Dtm::UpdateRegistry(BOOL bRegister)
{
    WriteCatalogUpdateMarker();
    if (!bRegister)
        AtlRegisterClassCategoriesHelper(CLSID_VKQ_UDP_Dtm, GetCategoryMap(), FALSE);
    CComModule* module = atl_module();
    return module ? module->UpdateRegistryFromResource(IDR_VKQ_UDP_DTM, bRegister) : E_UNEXPECTED;
}

CVKQ_UDP_Dtm::CVKQ_UDP_Dtm()
    : m_hScanStartedEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_hStopScanEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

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
        return GetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_TERMINAL_IP)), value);
    });
    if (FAILED(CUdpTransport::Start(transport)))
        return E_FAIL;
    m_pUdpTransport = std::move(transport);
    return InitializeBase();
}

void CVKQ_UDP_Dtm::FinalRelease() { StopUdpTransport(); }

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
    if (!m_pUdpTransport)
        return pbsResult ? (*pbsResult = SysAllocString(u""), S_OK) : E_INVALIDARG;
    return m_pUdpTransport->UDP(bsRequest, pbsResult);
}

HRESULT CVKQ_UDP_Dtm::HartCommand(BYTE byModule, BYTE byChannel, BSTR bsCommand, BSTR* pbsResult)
{
    if (!m_pUdpTransport)
        return pbsResult ? E_UNEXPECTED : E_INVALIDARG;
    return m_pUdpTransport->HartCommand(byModule, byChannel, bsCommand, pbsResult);
}

HRESULT CVKQ_UDP_Dtm::DeviceDtmAdded(BSTR, BSTR) { return E_NOTIMPL; }

HRESULT CVKQ_UDP_Dtm::StartScan(VARIANT_BOOL) { return E_NOTIMPL; }

HRESULT CVKQ_UDP_Dtm::StopScan() { return E_NOTIMPL; }

HRESULT CVKQ_UDP_Dtm::DoBackgroundScan(VARIANT_BOOL) { return E_NOTIMPL; }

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

std::unique_ptr<SFunctionTableEntry[]> CVKQ_UDP_Dtm::GetFunctionTable()
{
    auto copy = std::make_unique<SFunctionTableEntry[]>(std::size(kTerminalFunctions));
    std::copy(std::begin(kTerminalFunctions), std::end(kTerminalFunctions), copy.get());
    return copy;
}

// The handler calls this with none of its locks held; nothing here holds one while it calls out.
HRESULT CVKQ_UDP_Dtm::OnSetParameter(ULONG id, VARIANT value, BOOL markChanged)
{
    const HRESULT hr = ApplyParameter(id, value, markChanged);
    if (id == PARAM_MODULE_DATA)
        static_cast<void>(RebuildChannels(value));
    else if (id == PARAM_CHANNEL_SCAN_ACTIVE && value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE)
        SetEvent(m_hScanStartedEvent.get());
    return hr;
}

std::span<const CLSID> CVKQ_UDP_Dtm::GetStoredChannelClasses() noexcept
{
    static constexpr CLSID kClasses[] = {CLSID_HARTCommChannel};
    return kClasses;
}

HRESULT CVKQ_UDP_Dtm::RebuildChannels(const VARIANT&)
{
    m_channelRebuilds.fetch_add(1);
    return S_OK;
}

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
    if (!AskUser(tkm_active_connections, tkm_active_connections_title, kofdt::kWarningYesNo, kofdt::kAnswerNo))
        return false;
    for (const CComPtr<IkoFdtBaseChannel>& channel : connected) {
        platform::unique_handle released(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!released)
            continue;
        CFdtVariant handle(platform::handle_value(released.get()));
        if (SUCCEEDED(channel->PostChannelEvent(CFdtVariant(kofdt::kChannelEventReleaseCommunication), handle)))
            static_cast<void>(WaitPumpingMessagesTimeout(released.get(), m_stateTimeout));
    }
    return true;
}
