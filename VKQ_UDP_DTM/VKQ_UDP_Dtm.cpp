#include "VKQ_UDP_Dtm.h"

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

HRESULT CVKQ_UDP_Dtm::FinalConstruct()
{
    RegisterModuleResources();
    if (!m_hScanStartedEvent || !m_hStopScanEvent)
        return E_OUTOFMEMORY;
    return InitializeBase();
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

HRESULT CVKQ_UDP_Dtm::RebuildChannels(const VARIANT&)
{
    m_channelRebuilds.fetch_add(1);
    return S_OK;
}
