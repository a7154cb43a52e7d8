/*
 * Loads a COM server library at run time, creates objects through its class factories and looks up
 * class ids in the registry. A load must succeed before create can work, since create goes through
 * the export pointers that load fills in. The registry functions stand apart and need no loaded
 * library.
 */
#include "frame_library.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/guid.h"
#include "platform/registry.h"

namespace vkq::frame_run {

Library::~Library()
{
    // Code of objects still alive must stay mapped, so anything but S_OK leaves the library
    // loaded. The pointer is tested first because a library without that export leaves it null.
    if (handle != nullptr && canUnloadNow && canUnloadNow() == S_OK)
        dlclose(handle);
}

bool Library::load(const std::string& path, std::string* error)
{
    // RTLD_NOW makes unresolved symbols fail here with a dlerror text rather than at a later call.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string why;
    if (handle == nullptr) {
        why = "cannot load " + path + ": " + dlerror();
    } else {
        getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<DllFn>(dlsym(handle, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<DllFn>(dlsym(handle, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<DllFn>(dlsym(handle, "DllUnregisterServer"));
        if (!getClassObject || !canUnloadNow || !registerServer || !unregisterServer)
            why = path + " lacks the COM server exports";
    }
    if (why.empty())
        return true;
    if (error)
        *error = why;
    else
        std::fprintf(stderr, "vkq-frame: %s\n", why.c_str());
    return false;
}

HRESULT Library::create(REFCLSID clsid, IUnknown** object) const
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (getClassObject == nullptr)
        return E_UNEXPECTED;
    IClassFactory* factory = nullptr;
    // The factory is only a means here: its reference is released whether or not the object was
    // made, and the caller owns just the object.
    const HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    const HRESULT created = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(object));
    factory->Release();
    return created;
}

std::string read_registry_text(const std::string& key, const char* name)
{
    HKEY hkey = nullptr;
    if (platform::registry_open_path(key, false, KEY_READ, &hkey) != ERROR_SUCCESS)
        return {};
    platform::unique_hkey holder(hkey);
    char buffer[1024] = {};
    // One byte less than the buffer is offered, so the zeroed last byte always ends the text. A
    // value longer than 1023 bytes makes the query fail and reads as empty, like a missing one.
    DWORD size = sizeof(buffer) - 1;
    DWORD type = 0;
    if (RegQueryValueExA(hkey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return buffer;
}

bool clsid_of_progid(const char* progid, CLSID& clsid)
{
    const std::string text = read_registry_text(std::string("HKEY_CLASSES_ROOT\\") + progid + "\\CLSID", nullptr);
    // The registry text must be a GUID in braces; an empty or malformed text gives false.
    return !text.empty() && platform::try_parse_guid(text, clsid, platform::guid_form_braced);
}

}  // namespace vkq::frame_run
