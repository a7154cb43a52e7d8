#include "HARTCommChannel.h"

#include "ObjectEntryList.h"

namespace {
ObjectEntryAutoLink<CHARTCommChannel> g_link(&CLSID_HARTCommChannel);
}  // namespace

HRESULT WINAPI CHARTCommChannel::UpdateRegistry(BOOL bRegister)
{
    if (!bRegister)
        AtlRegisterClassCategoriesHelper(CLSID_HARTCommChannel, GetCategoryMap(), FALSE);
    CComModule* module = atl_module();
    return module ? module->UpdateRegistryFromResource(IDR_HARTCOMMCHANNEL, bRegister) : E_UNEXPECTED;
}
