// The DTM library as a frame holds it: loaded with dlopen, reached through its four exports, its
// classes found by their ProgIDs in the registry.
#pragma once

#include "platform/com.h"

#include <string>

namespace vkq::frame_run {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllFn = HRESULT (*)();

struct Library {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllFn canUnloadNow = nullptr;
    DllFn registerServer = nullptr;
    DllFn unregisterServer = nullptr;

    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // Unloads only when the library says it can.
    ~Library();

    // False with the reason in *error (a message on stderr when error is null).
    bool load(const std::string& path, std::string* error = nullptr);
    bool loaded() const { return handle != nullptr; }
    // A new object of a class through its class factory, as IUnknown.
    HRESULT create(REFCLSID clsid, IUnknown** object) const;
};

// A REG_SZ value of a registry key ("HKEY_CLASSES_ROOT\\..."), name null for the default value;
// empty when there is none.
std::string read_registry_text(const std::string& key, const char* name);

// The CLSID the registry gives for a ProgID; false when it is not registered.
bool clsid_of_progid(const char* progid, CLSID& clsid);

}  // namespace vkq::frame_run
