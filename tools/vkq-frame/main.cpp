// vkq-frame: stands in for the FDT frame application that hosts the terminal's device DTM.
//
// It loads the DTM library as a frame does, through its four exports, against the registry file
// named by VKQ_REGISTRY (a store in memory when unset).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/guid.h"
#include "platform/registry.h"

namespace {

constexpr const char* kUsage =
    "usage: vkq-frame [--library PATH] [COMMAND]\n"
    "\n"
    "The frame stand-in for the VKQ terminal DTM. It loads libvkq_udp_dtm.so and calls its exports,\n"
    "against the registry file named by VKQ_REGISTRY (kept in memory when unset).\n"
    "\n"
    "commands:\n"
    "  register     register the library's classes (DllRegisterServer)\n"
    "  unregister   unregister them (DllUnregisterServer)\n"
    "  classes      list the registered classes of the library and check that each can be created\n"
    "  (none)       register, then list the classes\n";

// The library's classes, as a frame finds them: by their ProgIDs in the registry.
constexpr const char* kProgIds[] = {
    "Tavro.VKQ_Dtm.1",           "Tavro.VkqUdp_DtmThread.1",      "Tavro.VkqUdp_HARTCommChannel.1",
    "Tavro.VkqUdp_ConfigAx.1",   "Tavro.VkqUdp_SetAddressCtrl.1", "Tavro.VkqUdp_SlaveConfigCtrl.1",
};

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllFn = HRESULT (*)();

struct Library {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllFn canUnloadNow = nullptr;
    DllFn registerServer = nullptr;
    DllFn unregisterServer = nullptr;

    bool load(const std::string& path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "vkq-frame: cannot load %s: %s\n", path.c_str(), dlerror());
            return false;
        }
        getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<DllFn>(dlsym(handle, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<DllFn>(dlsym(handle, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<DllFn>(dlsym(handle, "DllUnregisterServer"));
        if (!getClassObject || !canUnloadNow || !registerServer || !unregisterServer) {
            std::fprintf(stderr, "vkq-frame: %s lacks the COM server exports\n", path.c_str());
            return false;
        }
        return true;
    }
    ~Library()
    {
        if (handle != nullptr && canUnloadNow && canUnloadNow() == S_OK)
            dlclose(handle);
    }
};

std::string read_value(const std::string& key, const char* name)
{
    HKEY hkey = nullptr;
    if (platform::registry_open_path(key, false, KEY_READ, &hkey) != ERROR_SUCCESS)
        return {};
    platform::unique_hkey holder(hkey);
    char buffer[1024] = {};
    DWORD size = sizeof(buffer) - 1;
    DWORD type = 0;
    if (RegQueryValueExA(hkey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return buffer;
}

int list_classes(Library& library)
{
    int missing = 0;
    for (const char* progid : kProgIds) {
        const std::string clsidText = read_value(std::string("HKEY_CLASSES_ROOT\\") + progid + "\\CLSID", nullptr);
        CLSID clsid{};
        if (clsidText.empty() || !platform::try_parse_guid(clsidText, clsid, platform::guid_form_braced)) {
            std::printf("  %-32s not registered\n", progid);
            ++missing;
            continue;
        }
        const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\" + clsidText;
        const std::string threading = read_value(key + "\\InprocServer32", "ThreadingModel");
        IClassFactory* factory = nullptr;
        const HRESULT hr = library.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        const char* state = "class factory refused";
        if (SUCCEEDED(hr)) {
            IUnknown* object = nullptr;
            state = SUCCEEDED(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)))
                        ? "creates"
                        : "creation fails";
            if (object)
                object->Release();
            factory->Release();
        }
        std::printf("  %-32s %s  %-9s  \"%s\"  %s\n", progid, clsidText.c_str(), threading.c_str(),
                    read_value(key, nullptr).c_str(), state);
    }
    return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string libraryPath = VKQ_DTM_LIBRARY;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            libraryPath = argv[++i];
        } else if (command.empty() && argv[i][0] != '-') {
            command = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!command.empty() && command != "register" && command != "unregister" && command != "classes") {
        std::fprintf(stderr, "vkq-frame: unknown command '%s'\n\n%s", command.c_str(), kUsage);
        return 2;
    }

    Library library;
    if (!library.load(libraryPath))
        return 1;
    const char* registryFile = std::getenv("VKQ_REGISTRY");
    std::printf("vkq-frame: %s, registry %s\n", libraryPath.c_str(), registryFile ? registryFile : "in memory");

    if (command.empty() || command == "register") {
        const HRESULT hr = library.registerServer();
        std::printf("DllRegisterServer: 0x%08X\n", static_cast<unsigned>(hr));
        if (FAILED(hr))
            return 1;
    } else if (command == "unregister") {
        const HRESULT hr = library.unregisterServer();
        std::printf("DllUnregisterServer: 0x%08X\n", static_cast<unsigned>(hr));
        return FAILED(hr) ? 1 : 0;
    }
    std::printf("classes:\n");
    const int rc = list_classes(library);
    std::printf("catalog-update marker: %s\n",
                read_value("HKEY_LOCAL_MACHINE\\SOFTWARE\\FDT\\DTMCatalogUpdates", "ModificationFlag").c_str());
    return rc;
}
