// The registration work of CComModule: registry scripts with %MODULE%, class categories and the
// type library keys.
#include "platform/atlbase.h"
#include "platform/comcat.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Writes and removes the registry entries of a module: its scripts, its class categories and its
// type library. The script and type library paths ask for the module's file name, pass it on as
// the MODULE replacement and leave the writing to run_registry_script. Categories go through the
// component categories manager instead, with module_register_categories taking the map from an
// object map entry. A module whose path cannot be found gives ERROR_MOD_NOT_FOUND before anything
// is written.
std::string module_path(HINSTANCE instance)
{
    std::string path(4096, '\0');
    const DWORD n = GetModuleFileNameA(instance, path.data(), static_cast<DWORD>(path.size()));
    // The call returns 0 on failure and the full buffer size when the path was cut off; both
    // become an empty string, which the callers treat as an error.
    path.resize(n < path.size() ? n : 0);
    return path;
}

}  // namespace

HRESULT AtlRegisterClassCategoriesHelper(REFCLSID clsid, const _ATL_CATMAP_ENTRY* pCatMap, BOOL bRegister)
{
    const _ATL_CATMAP_ENTRY* map = pCatMap;
    const bool do_register = bRegister != FALSE;
    // A class without a category map has nothing to do, which counts as success.
    if (!map)
        return S_OK;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // The lists are filled before the manager is created, so a failed allocation here cannot
        // leave its reference behind.
        std::vector<CATID> implemented;
        std::vector<CATID> required;
        for (const _ATL_CATMAP_ENTRY* row = map; row->iType != _ATL_CATMAP_ENTRY_END; ++row) {
            if (row->iType == _ATL_CATMAP_ENTRY_IMPLEMENTED)
                implemented.push_back(*row->pcatid);
            else if (row->iType == _ATL_CATMAP_ENTRY_REQUIRED)
                required.push_back(*row->pcatid);
        }
        ICatRegister* reg = nullptr;
        RETURN_IF_FAILED(platform::create_component_categories_manager(IID_ICatRegister, reinterpret_cast<void**>(&reg)));
        HRESULT hr = S_OK;
        const auto n_impl = static_cast<ULONG>(implemented.size());
        const auto n_req = static_cast<ULONG>(required.size());
        if (do_register) {
            if (n_impl)
                hr = reg->RegisterClassImplCategories(clsid, n_impl, implemented.data());
            // Registration stops at the first failure, so required categories are not written
            // after the implemented ones failed.
            if (SUCCEEDED(hr) && n_req)
                hr = reg->RegisterClassReqCategories(clsid, n_req, required.data());
        } else {
            if (n_impl)
                hr = reg->UnRegisterClassImplCategories(clsid, n_impl, implemented.data());
            // Removal tries the required categories even if the implemented ones failed, and the
            // first failure is the one returned.
            if (n_req) {
                const HRESULT hr2 = reg->UnRegisterClassReqCategories(clsid, n_req, required.data());
                if (SUCCEEDED(hr))
                    hr = hr2;
            }
        }
        reg->Release();
        return hr;
    });
}

namespace platform::detail {

HRESULT module_update_registry(HINSTANCE instance, std::span<const registry_script> scripts, UINT id, bool do_register,
                               const _ATL_REGMAP_ENTRY* extra)
{
    return com_boundary(E_FAIL, [&]() -> HRESULT {
        const registry_script* script = nullptr;
        for (const registry_script& s : scripts)
            if (s.id == id)
                script = &s;
        if (!script)
            return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
        const std::string path = module_path(instance);
        if (path.empty())
            return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        std::vector<registry_replacement> replacements{{"MODULE", path}};
        // The table ends at a null key, and a null value becomes empty text. These follow MODULE
        // in the list and the registrar takes the last match, so an entry named MODULE here
        // replaces the path.
        for (const _ATL_REGMAP_ENTRY* e = extra; e && e->szKey; ++e)
            replacements.push_back({to_utf8(e->szKey), e->szData ? to_utf8(e->szData) : std::string()});
        return run_registry_script(script->text, replacements, do_register);
    });
}

HRESULT module_register_categories(const _ATL_OBJMAP_ENTRY& entry, bool do_register)
{
    const _ATL_CATMAP_ENTRY* map = entry.pfnGetCategoryMap ? entry.pfnGetCategoryMap() : nullptr;
    return AtlRegisterClassCategoriesHelper(*entry.pclsid, map, do_register ? TRUE : FALSE);
}

HRESULT module_register_typelib(HINSTANCE instance, const GUID& libid, bool do_register)
{
    return com_boundary(E_FAIL, [&]() -> HRESULT {
        const std::string lib_key = "TypeLib\\" + guid_to_string(libid, true);
        const std::string version_key = lib_key + "\\1.0";
        if (!do_register) {
            LSTATUS status = RegDeleteTreeA(HKEY_CLASSES_ROOT, version_key.c_str());
            // A version that is already gone counts as removed, so unregistering twice succeeds.
            if (status != ERROR_SUCCESS && status != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
                return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
            // The library's key goes when no other version is left in it.
            RegDeleteKeyA(HKEY_CLASSES_ROOT, lib_key.c_str());
            return S_OK;
        }
        const std::string path = module_path(instance);
        if (path.empty())
            return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        // The folder is what stands before the last slash: "/opt/app/x.dll" gives "/opt/app", and
        // a name without a slash gives an empty folder.
        std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
        // The paths stay as %MODULE% and %HELPDIR% and are filled in after the script is split
        // into tokens, so a quote in a path cannot end a value early.
        const std::string script = "HKCR { NoRemove TypeLib { '" + guid_to_string(libid, true) +
                                   "' { '1.0' { '0' { win32 = s '%MODULE%' } FLAGS = s '0' HELPDIR = s '%HELPDIR%' } } } }";
        const registry_replacement replacements[] = {{"MODULE", path}, {"HELPDIR", folder}};
        return run_registry_script(script, replacements, true);
    });
}

}  // namespace platform::detail
