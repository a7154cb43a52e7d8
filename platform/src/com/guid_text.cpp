// CLSID and IID texts, and the ProgID and user-type mappings through HKEY_CLASSES_ROOT.
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <cstring>
#include <string>

namespace {

// Converts GUIDs to and from braced text and resolves ProgIDs, CLSIDs and user-type names through
// registry keys below HKEY_CLASSES_ROOT. Text results leave through to_task_string, which copies
// them with a terminating NUL into CoTaskMemAlloc memory that the caller must free with
// CoTaskMemFree. The lookups build a UTF-8 key path, read the key's default value and convert
// between UTF-8 and UTF-16 at the edges. CLSIDFromString tries the GUID parser first and hands
// other text to the ProgID lookup.
HRESULT to_task_string(std::u16string_view text, LPOLESTR* out)
{
    auto* block = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!block)
        return E_OUTOFMEMORY;
    std::memcpy(block, text.data(), text.size() * sizeof(OLECHAR));
    block[text.size()] = 0;
    *out = block;
    return S_OK;
}

// Clears *out before converting, so a failed conversion leaves the caller a null pointer instead
// of an old value.
HRESULT guid_to_task_string(REFGUID guid, LPOLESTR* out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    return platform::com_boundary(E_OUTOFMEMORY, [&] { return to_task_string(platform::guid_to_u16string(guid, true), out); });
}

// The default value of a key below HKEY_CLASSES_ROOT, as text; false when missing or not a text.
bool read_default_text(const std::string& key_path, std::string& text)
{
    platform::unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key_path.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return false;
    // A null value name selects the key's default value, so the query right requested above is
    // enough.
    return platform::registry_read_text(key.get(), nullptr, text);
}

}  // namespace

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return guid_to_task_string(rclsid, lplpsz); }
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return guid_to_task_string(rclsid, lplpsz); }

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    if (!lpsz || !lpiid)
        return E_INVALIDARG;
    // Parsing goes into a local, so *lpiid keeps its old value when the text is rejected.
    GUID guid{};
    if (!platform::try_parse_guid(std::u16string_view(lpsz), guid, platform::guid_form_braced))
        return E_INVALIDARG;
    *lpiid = guid;
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (!lpsz || !pclsid)
        return E_INVALIDARG;
    GUID guid{};
    if (platform::try_parse_guid(std::u16string_view(lpsz), guid, platform::guid_form_braced)) {
        *pclsid = guid;
        return S_OK;
    }
    // Text with an opening brace is a malformed GUID, not a ProgID: "{1234" fails here without
    // touching the registry, while "App.Document" goes on to the lookup.
    if (lpsz[0] == u'{')
        return CO_E_CLASSSTRING;
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (!lpszProgID || !lpclsid)
        return E_INVALIDARG;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        const std::string progid = platform::to_utf8(lpszProgID);
        // A ProgID is one key name: a path separator would reach another key.
        if (progid.empty() || progid.find('\\') != std::string::npos)
            return CO_E_CLASSSTRING;
        std::string text;
        GUID guid{};
        // A missing key, a value that is not text and a text that is no braced GUID all end in the
        // same error, and *lpclsid is written only after all checks pass.
        if (!read_default_text(progid + "\\CLSID", text) || !platform::try_parse_guid(text, guid, platform::guid_form_braced))
            return CO_E_CLASSSTRING;
        *lpclsid = guid;
        return S_OK;
    });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (!lplpszProgID)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::string text;
        // An empty ProgID value counts as not registered, so success always brings a non-empty
        // text.
        if (!read_default_text("CLSID\\" + platform::guid_to_string(clsid, true) + "\\ProgID", text) || text.empty())
            return REGDB_E_CLASSNOTREG;
        return to_task_string(platform::to_utf16(text), lplpszProgID);
    });
}

HRESULT OleRegGetUserType(REFCLSID clsid, DWORD dwFormOfType, LPOLESTR* pszUserType)
{
    if (!pszUserType)
        return E_INVALIDARG;
    *pszUserType = nullptr;
    if (dwFormOfType < USERCLASSTYPE_FULL || dwFormOfType > USERCLASSTYPE_APPNAME)
        return E_INVALIDARG;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        const std::string classKey = "CLSID\\" + platform::guid_to_string(clsid, true);
        platform::unique_hkey key;
        // The class key is opened here rather than through read_default_text, because that helper
        // would hide the difference between a damaged registry and a missing class.
        const LSTATUS opened = RegOpenKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_QUERY_VALUE, key.put());
        if (opened == ERROR_BADDB)
            return REGDB_E_READREGDB;
        if (opened != ERROR_SUCCESS)
            return REGDB_E_CLASSNOTREG;
        std::string text;
        // The short and application names are optional: form 2 reads AuxUserType\2 below the class
        // key, and a missing or empty value falls through to the full name in the class key
        // itself.
        if (dwFormOfType != USERCLASSTYPE_FULL &&
            read_default_text(classKey + "\\AuxUserType\\" + std::to_string(dwFormOfType), text) && !text.empty())
            return to_task_string(platform::to_utf16(text), pszUserType);
        if (!platform::registry_read_text(key.get(), nullptr, text) || text.empty())
            return REGDB_E_CLASSNOTREG;
        return to_task_string(platform::to_utf16(text), pszUserType);
    });
}
