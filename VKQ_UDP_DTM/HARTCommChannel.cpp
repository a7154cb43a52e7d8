#include "HARTCommChannel.h"

#include "ObjectEntryList.h"

namespace {
ObjectEntryAutoLink<CHARTCommChannel> g_link(&CLSID_HARTCommChannel);
}  // namespace

HRESULT WINAPI CHARTCommChannel::UpdateRegistry(BOOL bRegister)
{
    if (!bRegister)
        platform::detail::module_register_categories(platform::object_entry<CHARTCommChannel>(&CLSID_HARTCommChannel),
                                                     false);
    CComModule* module = atl_module();
    return module ? module->UpdateRegistryFromResource(IDR_HARTCOMMCHANNEL, bRegister) : E_UNEXPECTED;
}
