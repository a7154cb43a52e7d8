// The component categories manager over the registry (see platform/comcat.h for the layout).
#include "platform/atl.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <cstdio>

namespace {

// Stores component categories and the categories of each class as registry keys under
// HKEY_CLASSES_ROOT, and answers questions about them from there. Small helpers build the key
// paths, so writing, deleting and querying agree on the same layout. A category key holds one
// description per locale, as a value named after the locale. A class has separate subkeys for the
// categories it implements and those it requires, and a category belongs to one of these lists by
// the mere presence of a key named by its GUID. The manager object keeps no state of its own, so
// its instances all see the same data.
constexpr const char* k_categories_key = "Component Categories";

// Example: ERROR_ACCESS_DENIED, which is 5, becomes 0x80070005.
HRESULT from_win32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }
// Tells an absent key from a real failure. Deletions count an absent key as done, and
// GetCategoryDesc gives it its own error code.
bool missing(LSTATUS status) { return status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND); }

std::string category_key(REFCATID catid) { return std::string(k_categories_key) + "\\" + platform::guid_to_string(catid, true); }

// kind is the name of the list, "Implemented Categories" or "Required Categories", and becomes the
// last part of the path, below the CLSID's own key.
std::string class_key(REFCLSID clsid, const char* kind)
{
    return "CLSID\\" + platform::guid_to_string(clsid, true) + "\\" + kind;
}

// Lower-case hexadecimal without prefix or leading zeros, so 0x0409 gives "409". Writing and
// reading must use the same form, since this is the name of the registry value. Eight digits and a
// terminator are the longest result, which fits the buffer.
std::string locale_name(LCID lcid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(lcid));
    return text;
}

// Adds a subkey per category below the class's list. Creating a key that exists just opens it, so
// registering the same category twice does no harm. The first failure ends the loop, and the
// subkeys made before it stay.
HRESULT register_class_categories(REFCLSID clsid, const char* kind, ULONG count, const CATID* catids)
{
    if (count && !catids)
        return E_POINTER;
    platform::unique_hkey key;
    const std::string path = class_key(clsid, kind);
    LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                     nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS)
        return from_win32(status);
    for (ULONG i = 0; i < count; ++i) {
        platform::unique_hkey sub;
        status = RegCreateKeyExA(key.get(), platform::guid_to_string(catids[i], true).c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, sub.put(), nullptr);
        if (status != ERROR_SUCCESS)
            return from_win32(status);
    }
    return S_OK;
}

// Removes the given categories from one list of the class. Missing keys count as success, so the
// call can be repeated, and a class that never had the list gives S_OK.
HRESULT unregister_class_categories(REFCLSID clsid, const char* kind, ULONG count, const CATID* catids)
{
    if (count && !catids)
        return E_POINTER;
    platform::unique_hkey key;
    const std::string path = class_key(clsid, kind);
    LSTATUS status = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | KEY_WRITE, key.put());
    if (missing(status))
        return S_OK;
    if (status != ERROR_SUCCESS)
        return from_win32(status);
    for (ULONG i = 0; i < count; ++i) {
        // Deletes the category's key together with anything stored below it.
        status = RegDeleteTreeA(key.get(), platform::guid_to_string(catids[i], true).c_str());
        if (status != ERROR_SUCCESS && !missing(status))
            return from_win32(status);
    }
    // Both counts must be 0 before the list's own key may go: other categories may still be in it,
    // or values that were not written here.
    DWORD subkeys = 0;
    DWORD values = 0;
    status = RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr);
    // Our handle is closed before the key is deleted by its path below. The outcome of that
    // clean-up does not change the result, because the categories asked for are already gone.
    key.reset();
    // The "Implemented Categories" key itself goes with its last category.
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0)
        RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
    return S_OK;
}

class CCategoriesManager : public CComObjectRootEx<CComMultiThreadModel>, public ICatRegister, public ICatInformation {
public:
    using interfaces = platform::interface_table<CCategoriesManager, platform::entry<ICatRegister>,
                                                 platform::entry<ICatInformation>, platform::entry_agile>;

    // Creates or opens the key of each category and sets its description for the given locale.
    // Registering a category again under another locale adds a value and leaves the descriptions
    // in other locales as they were. On failure the entries already written remain.
    HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) override
    {
        if (cCategories && !rgCategoryInfo)
            return E_POINTER;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            for (ULONG i = 0; i < cCategories; ++i) {
                const CATEGORYINFO& info = rgCategoryInfo[i];
                platform::unique_hkey key;
                const LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, category_key(info.catid).c_str(), 0, nullptr,
                                                       REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
                if (status != ERROR_SUCCESS)
                    return from_win32(status);
                // The description is at most 127 characters and a terminator; an unterminated one is cut there.
                size_t length = 0;
                while (length < 127 && info.szDescription[length])
                    ++length;
                // The explicit length matters: the text is taken without relying on a terminator
                // in the caller's array.
                const std::string text = platform::to_utf8(std::u16string_view(info.szDescription, length));
                const LSTATUS set = RegSetValueExA(key.get(), locale_name(info.lcid).c_str(), 0, REG_SZ,
                                                   reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
                if (set != ERROR_SUCCESS)
                    return from_win32(set);
            }
            return S_OK;
        });
    }
    HRESULT UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) override
    {
        if (cCategories && !rgcatid)
            return E_POINTER;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            for (ULONG i = 0; i < cCategories; ++i) {
                // Takes the category's descriptions in all locales with it. The lists of classes
                // that name this category are separate keys and are not touched.
                const LSTATUS status = RegDeleteTreeA(HKEY_CLASSES_ROOT, category_key(rgcatid[i]).c_str());
                if (status != ERROR_SUCCESS && !missing(status))
                    return from_win32(status);
            }
            return S_OK;
        });
    }
    HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return platform::com_boundary(E_FAIL, [&] { return register_class_categories(rclsid, "Implemented Categories", cCategories, rgcatid); });
    }
    HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return platform::com_boundary(E_FAIL, [&] { return unregister_class_categories(rclsid, "Implemented Categories", cCategories, rgcatid); });
    }
    HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return platform::com_boundary(E_FAIL, [&] { return register_class_categories(rclsid, "Required Categories", cCategories, rgcatid); });
    }
    HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override
    {
        return platform::com_boundary(E_FAIL, [&] { return unregister_class_categories(rclsid, "Required Categories", cCategories, rgcatid); });
    }

    HRESULT EnumCategories(LCID, IEnumCATEGORYINFO** pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    // Finds the description that fits the locale best and returns it in memory from
    // CoTaskMemAlloc, which the caller frees with CoTaskMemFree. An unknown category and a
    // category without a usable description give different errors.
    HRESULT GetCategoryDesc(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) override
    {
        if (!pszDesc)
            return E_POINTER;
        *pszDesc = nullptr;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            platform::unique_hkey key;
            const LSTATUS status = RegOpenKeyExA(HKEY_CLASSES_ROOT, category_key(rcatid).c_str(), 0, KEY_READ, key.put());
            if (missing(status))
                return CAT_E_CATIDNOEXIST;
            if (status != ERROR_SUCCESS)
                return from_win32(status);
            std::string text;
            if (!find_description(key.get(), lcid, text))
                return CAT_E_NODESCRIPTION;
            const std::u16string wide = platform::to_utf16(text);
            // One extra WCHAR is for the terminator, which the copy below does not include and
            // which is written separately.
            auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
            if (!out)
                return E_OUTOFMEMORY;
            std::copy(wide.begin(), wide.end(), out);
            out[wide.size()] = 0;
            *pszDesc = out;
            return S_OK;
        });
    }
    HRESULT EnumClassesOfCategories(ULONG, const CATID[], ULONG, const CATID[], IEnumGUID** pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    // Answers S_OK for yes and S_FALSE for no, and both pass SUCCEEDED, so callers have to compare
    // the value itself. A count of ULONG(-1) leaves out the check on that side, and its array may
    // then be null.
    HRESULT IsClassOfCategories(REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                const CATID rgcatidReq[]) override
    {
        if ((cImplemented && cImplemented != ULONG(-1) && !rgcatidImpl) || (cRequired && cRequired != ULONG(-1) && !rgcatidReq))
            return E_POINTER;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            if (cImplemented != ULONG(-1)) {
                for (ULONG i = 0; i < cImplemented; ++i)
                    if (!has_category(rclsid, "Implemented Categories", rgcatidImpl[i]))
                        return S_FALSE;
            }
            if (cRequired != ULONG(-1)) {
                // Every category the class requires must be among those the caller offers.
                platform::unique_hkey key;
                // A class without this key requires nothing, so it passes whatever the caller
                // offers.
                if (RegOpenKeyExA(HKEY_CLASSES_ROOT, class_key(rclsid, "Required Categories").c_str(), 0, KEY_READ, key.put()) ==
                    ERROR_SUCCESS) {
                    // A GUID in braces has 38 characters, so it fits with its terminator.
                    char name[64];
                    for (DWORD index = 0;; ++index) {
                        // RegEnumKeyExA takes the buffer size in and puts the name's length out,
                        // so it has to be set again on each round.
                        DWORD size = sizeof name;
                        if (RegEnumKeyExA(key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                            break;
                        GUID required{};
                        // A subkey whose name is not a GUID in braces is no category and must not
                        // make the class fail.
                        if (!platform::try_parse_guid(std::string_view(name, size), required, platform::guid_form_braced))
                            continue;
                        bool offered = false;
                        for (ULONG i = 0; i < cRequired; ++i)
                            offered = offered || rgcatidReq[i] == required;
                        // One requirement that is not met decides the answer. If the class
                        // requires A and B and the caller offers only A, B gives S_FALSE; with a
                        // count of 0, the first required category does.
                        if (!offered)
                            return S_FALSE;
                    }
                }
            }
            return S_OK;
        });
    }
    HRESULT EnumImplCategoriesOfClass(REFCLSID, IEnumGUID** pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT EnumReqCategoriesOfClass(REFCLSID, IEnumGUID** pp) override
    {
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }

private:
    // Opening the key is the whole test; nothing is read from it. Any failure to open it counts as
    // not having the category.
    static bool has_category(REFCLSID clsid, const char* kind, REFCATID catid)
    {
        platform::unique_hkey key;
        const std::string path = class_key(clsid, kind) + "\\" + platform::guid_to_string(catid, true);
        return RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    }

    // The locale asked for, else a locale of its language, else English, else any description.
    static bool find_description(HKEY key, LCID lcid, std::string& text)
    {
        // An exact match is a direct lookup by name and needs no enumeration.
        if (platform::registry_read_text(key, locale_name(lcid).c_str(), text))
            return true;
        // The fallbacks are only remembered during the loop, because a later value may still match
        // the language, which ranks above both.
        std::string fallback_english;
        std::string fallback_any;
        bool have_english = false;
        bool have_any = false;
        char name[32];
        for (DWORD index = 0;; ++index) {
            // Set again on each round, since RegEnumValueA overwrites it with the length of the
            // name.
            DWORD size = sizeof name;
            if (RegEnumValueA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            std::string value;
            if (!platform::registry_read_text(key, name, value))
                continue;
            char* end = nullptr;
            const unsigned long id = std::strtoul(name, &end, 16);
            // Only a name that is hexadecimal to its end counts as a locale. Other values, such as
            // the key's unnamed default value, can still serve as the last resort below.
            if (end && *end == '\0' && size > 0) {
                // The low 10 bits of a locale are its primary language. For 0x0809 and a stored
                // "409" both sides are 9, so British English is served by the US English text. The
                // first such value in enumeration order wins.
                if ((id & 0x3FF) == (lcid & 0x3FF)) {
                    text = std::move(value);
                    return true;
                }
                if (id == 0x409 && !have_english) {
                    // Copied rather than moved, because the same value may also become
                    // fallback_any just below.
                    fallback_english = value;
                    have_english = true;
                }
            }
            if (!have_any) {
                fallback_any = std::move(value);
                have_any = true;
            }
        }
        if (have_english) {
            text = std::move(fallback_english);
            return true;
        }
        if (have_any) {
            text = std::move(fallback_any);
            return true;
        }
        return false;
    }
};

}  // namespace

namespace platform {

// Makes a new manager on each call and returns the interface asked for. The outer object is passed
// as null, as the manager is not created as part of another object.
HRESULT create_component_categories_manager(REFIID riid, void** ppv)
{
    return CComCreator<CComObject<CCategoriesManager>>::CreateInstance(nullptr, riid, ppv);
}

}  // namespace platform
