#include "VKQ_UDP_Dtm.h"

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
