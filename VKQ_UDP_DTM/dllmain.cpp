// The library entry: the module object, its two object maps and the four exports.
//
// The controls and the channel link their object-map records into ObjectEntryList as their
// compilation units initialise; the device DTM and the DTM thread sit in the module's automatic
// map. Attaching (building the merged map and initialising the module) happens on the first call of
// an export, when every static initialiser of the library has run: a loader gives no order among
// the initialisers of different compilation units.
#include <mutex>
#include <optional>

#include "ObjectEntryList.h"
#include "dtm/koFdtChannelCollection.h"
#include "VKQ_UDP_Dtm.h"
#include "thread/koFdtDtmThread.h"
#include "platform/fs.h"
#include "resources/RegistryScripts.h"

#define VKQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

CComModule g_Module;

OBJECT_ENTRY_AUTO(CLSID_VKQ_UDP_Dtm, CVKQ_UDP_Dtm)

// The generic DTM thread object, registered under the module's CLSID with its script 102.
HRESULT WINAPI UpdateDtmThreadRegistry(BOOL bRegister)
{
    return g_Module.UpdateRegistryFromResource(IDR_DTMTHREAD, bRegister);
}
platform::auto_object_entry g_dtmThreadEntry{DtmThreadObjectEntry(&CLSID_DtmThread, &UpdateDtmThreadRegistry), nullptr};
const platform::detail::auto_object_link g_dtmThreadLink{g_dtmThreadEntry};

// The channel collection and the process-channel stand-in: in the class table from attach to
// detach, outside the object map (the module registers six classes).
std::optional<CkoFdtChannelClassRegistration> g_channelClasses;

// The merged map; kept from attach to detach.
_ATL_OBJMAP_ENTRY* g_objectMap = nullptr;
std::once_flag g_attachOnce;

constexpr DWORD kProcessAttach = 1;
constexpr DWORD kProcessDetach = 0;

BOOL DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == kProcessAttach) {
        static const _ATL_OBJMAP_ENTRY staticEntries[] = {::platform::object_map_end};
        g_objectMap = BuildObjectMap(staticEntries);
        g_Module.set_registry_scripts(kRegistryScripts);
        g_Module.Init(g_objectMap, instance, &LIBID_VKQ_UDPLib);
        g_channelClasses.emplace();
    } else if (reason == kProcessDetach) {
        g_channelClasses.reset();
        g_Module.Term();
        FreeObjectMap(std::exchange(g_objectMap, nullptr));
    }
    return TRUE;
}

void attach()
{
    std::call_once(g_attachOnce, [] {
        DllMain(platform::module_of_address(reinterpret_cast<const void*>(&attach)), kProcessAttach, nullptr);
    });
}

// Detaches when the library unloads (or the process ends).
struct DetachAtUnload {
    ~DetachAtUnload()
    {
        if (g_objectMap != nullptr)
            DllMain(nullptr, kProcessDetach, nullptr);
    }
} g_detachAtUnload;

}  // namespace

VKQ_EXPORT HRESULT DllCanUnloadNow()
{
    attach();
    return g_Module.DllCanUnloadNow();
}

VKQ_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    attach();
    return g_Module.GetClassObject(rclsid, riid, ppv);
}

VKQ_EXPORT HRESULT DllRegisterServer()
{
    attach();
    return g_Module.RegisterServer(TRUE);
}

VKQ_EXPORT HRESULT DllUnregisterServer()
{
    attach();
    return g_Module.UnregisterServer(TRUE);
}
