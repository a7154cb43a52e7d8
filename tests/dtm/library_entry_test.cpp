// The library as a host loads it: its four exports, the registration of its six classes, the
// catalog-update marker, and the lock count.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "controls/koFdtControlInterfaces.h"
#include "runtime/koFdtTranslationInterfaces.h"
#include "fake_unknown.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// One row holds what the tests expect of one class. The clsid keeps its braces because it serves
// both as a registry key name and as input to CLSIDFromString, which needs them. The progid is the
// version-independent one; the tests add ".1" for the versioned name. The control flag decides
// whether the control-only keys are expected and whether the control test covers the class.
struct Class {
    const char* clsid;
    const char* progid;
    const char* description;
    const char* threading;
    std::vector<const char*> categories;
    bool control;
};

// The registration, unregistration, factory and control tests all loop over this table, so a class
// added here is covered by each of them.
const Class kClasses[] = {
    {"{915C7283-FC88-49BF-AF72-291BEB91661D}", "Tavro.VKQ_Dtm", "VKQ_Dtm Class", "Free",
     {"{036D1490-387B-11D4-86E1-00E0987270B9}", "{036D1494-387B-11D4-86E1-00E0987270B9}",
      "{036D1498-387B-11D4-86E1-00E0987270B9}"},
     false},
    {"{9EE1CE40-DBB7-41E4-9F78-60E8C28C6440}", "Tavro.VkqUdp_DtmThread", "DtmThread Class", "Apartment", {}, false},
    {"{A0660300-89F3-4EF5-AE10-9669631F15D3}", "Tavro.VkqUdp_HARTCommChannel", "HARTCommChannel Channel", "Apartment",
     {"{036D1493-387B-11D4-86E1-00E0987270B9}", "{036D1494-387B-11D4-86E1-00E0987270B9}",
      "{036D1498-387B-11D4-86E1-00E0987270B9}"},
     false},
    {"{76AE6E48-F720-45C1-A6C0-C05906C8C4F3}", "Tavro.VkqUdp_ConfigAx", "ConfigAx Ctrl", "Apartment", {}, true},
    {"{874C9322-7E54-4553-91B1-0A3109D2EF72}", "Tavro.VkqUdp_SetAddressCtrl", "SetAddressCtrl Class", "Apartment", {},
     true},
    {"{BFC8AB2B-601B-460C-9065-EF0AF9AE7387}", "Tavro.VkqUdp_SlaveConfigCtrl", "SlaveConfigCtrl Class", "Apartment",
     {}, true},
};

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllFn = HRESULT (*)();

// Loads the library anew for each test and reaches it only through exports looked up by name, as a
// COM host would. The registry helpers read what the library wrote, so the tests judge
// registration by its result and not by return codes alone.
class LibraryEntry : public testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the load, so whatever the library writes from its first moment on
        // lands in the reset registry and not in one left by an earlier test.
        platform::registry_reset_for_test("");
        // RTLD_NOW resolves all function symbols during the load, so a missing one fails here with
        // the text of dlerror and not in the middle of a test. RTLD_LOCAL keeps the library's
        // symbols out of the global lookup, which leaves dlsym as the way to the exports.
        m_library = dlopen(VKQ_DTM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        m_getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(m_library, "DllGetClassObject"));
        m_canUnloadNow = reinterpret_cast<DllFn>(dlsym(m_library, "DllCanUnloadNow"));
        m_register = reinterpret_cast<DllFn>(dlsym(m_library, "DllRegisterServer"));
        m_unregister = reinterpret_cast<DllFn>(dlsym(m_library, "DllUnregisterServer"));
        // dlsym gives null for an export that is absent. The fatal assertion in SetUp keeps the
        // test body from running and calling through a null pointer.
        ASSERT_TRUE(m_getClassObject && m_canUnloadNow && m_register && m_unregister);
    }
    // googletest runs this even after a fatal failure in SetUp, so the handle can still be null
    // here. Objects and factories must be released before this point, because their code and
    // vtables live in the library that is being closed.
    void TearDown() override
    {
        if (m_library)
            dlclose(m_library);
    }

    // Gives the dump as one text, so two states of the registry can be compared as strings.
    static std::string dump(const std::string& key = "")
    {
        std::string text;
        platform::registry_dump(key, text);
        return text;
    }
    // Reads one value as narrow text; a null name means the default value of the key. A missing
    // key and a missing value give two different texts, so a failed comparison shows which of them
    // was absent. A value larger than the 512-byte buffer makes the query fail and also reads as
    // "<no value>".
    static std::string value(const std::string& key, const char* name)
    {
        HKEY hkey = nullptr;
        if (platform::registry_open_path(key, false, KEY_READ, &hkey) != ERROR_SUCCESS)
            return "<no key>";
        // The holder owns the key from here on, so both returns below close it.
        platform::unique_hkey holder(hkey);
        char buffer[512] = {};
        DWORD size = sizeof(buffer);
        DWORD type = 0;
        if (RegQueryValueExA(hkey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
            return "<no value>";
        return buffer;
    }
    // Opens for reading with the same false argument as value(), so that asking for a key does not
    // itself add it and spoil a later dump.
    static bool key_exists(const std::string& key)
    {
        HKEY hkey = nullptr;
        if (platform::registry_open_path(key, false, KEY_READ, &hkey) != ERROR_SUCCESS)
            return false;
        RegCloseKey(hkey);
        return true;
    }

    void* m_library = nullptr;
    DllGetClassObjectFn m_getClassObject = nullptr;
    DllFn m_canUnloadNow = nullptr;
    DllFn m_register = nullptr;
    DllFn m_unregister = nullptr;
};

// Shared by the two marker tests: one cuts this key out of the dump, the other reads its two
// values.
constexpr const char* kMarkerKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\FDT\\DTMCatalogUpdates";

}  // namespace

TEST_F(LibraryEntry, RegistersEveryClassAsItsScriptSays)
{
    ASSERT_EQ(m_register(), S_OK);
    for (const Class& c : kClasses) {
        const std::string clsidKey = std::string("HKEY_CLASSES_ROOT\\CLSID\\") + c.clsid;
        // Each class has two names. For the first row, Tavro.VKQ_Dtm.1 carries the CLSID, while
        // Tavro.VKQ_Dtm points to it through CurVer; the class key refers back to both.
        const std::string progid = std::string(c.progid) + ".1";
        EXPECT_EQ(value(clsidKey, nullptr), c.description) << c.progid;
        EXPECT_EQ(value(clsidKey + "\\ProgID", nullptr), progid);
        EXPECT_EQ(value(clsidKey + "\\VersionIndependentProgID", nullptr), c.progid);
        EXPECT_EQ(value(clsidKey + "\\InprocServer32", "ThreadingModel"), c.threading);
        // Only the library's name is looked for, because the folder in front of it depends on
        // where the build put the file.
        EXPECT_NE(value(clsidKey + "\\InprocServer32", nullptr).find("libvkq_udp_dtm"), std::string::npos);
        EXPECT_EQ(value(clsidKey + "\\TypeLib", nullptr), "{E92E4AFF-C92E-4C6B-9274-3D0555433198}");
        EXPECT_TRUE(key_exists(clsidKey + "\\Programmable"));
        EXPECT_EQ(value("HKEY_CLASSES_ROOT\\" + progid + "\\CLSID", nullptr), c.clsid);
        EXPECT_EQ(value(std::string("HKEY_CLASSES_ROOT\\") + c.progid + "\\CurVer", nullptr), progid);
        // Compared with the flag and not just expected, so a class that is no control must lack
        // the key.
        EXPECT_EQ(key_exists(clsidKey + "\\Control"), c.control) << c.progid;
        if (c.control) {
            EXPECT_TRUE(key_exists(clsidKey + "\\Insertable"));
            EXPECT_EQ(value(clsidKey + "\\MiscStatus", nullptr), "0");
            // The subkey 1 holds the status for display aspect 1 and takes precedence there over
            // the default value checked above it.
            EXPECT_EQ(value(clsidKey + "\\MiscStatus\\1", nullptr), "131473");
            EXPECT_EQ(value(clsidKey + "\\Version", nullptr), "1.0");
        }
        // Checks that the listed categories are present. An extra category in the registry is not
        // noticed, and a class with an empty list passes without a check.
        for (const char* category : c.categories)
            EXPECT_TRUE(key_exists(clsidKey + "\\Implemented Categories\\" + category)) << c.progid << category;
    }
    // The value is a module path, a comma and a bitmap resource id. The path varies with the
    // build, so only the comma and the id are matched; the two address controls have different
    // ids.
    EXPECT_NE(value("HKEY_CLASSES_ROOT\\CLSID\\{874C9322-7E54-4553-91B1-0A3109D2EF72}\\ToolboxBitmap32", nullptr)
                  .find(", 123"),
              std::string::npos);
    EXPECT_NE(value("HKEY_CLASSES_ROOT\\CLSID\\{BFC8AB2B-601B-460C-9065-EF0AF9AE7387}\\ToolboxBitmap32", nullptr)
                  .find(", 111"),
              std::string::npos);
    EXPECT_TRUE(key_exists("HKEY_CLASSES_ROOT\\TypeLib\\{E92E4AFF-C92E-4C6B-9274-3D0555433198}"));
}

TEST_F(LibraryEntry, UnregisterLeavesTheRegistryAsItWasButForTheMarker)
{
    // The shared keys exist on every machine and stay.
    for (const char* shared : {"HKEY_CLASSES_ROOT\\CLSID", "HKEY_CLASSES_ROOT\\TypeLib"}) {
        HKEY key = nullptr;
        // Creating the two keys puts them into the first dump. If registration were the first to
        // make them, they would remain after unregistration and count as leftovers in the final
        // comparison.
        ASSERT_EQ(platform::registry_open_path(shared, true, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    const std::string before = dump();
    ASSERT_EQ(m_register(), S_OK);
    ASSERT_EQ(m_unregister(), S_OK);
    for (const Class& c : kClasses) {
        EXPECT_FALSE(key_exists(std::string("HKEY_CLASSES_ROOT\\CLSID\\") + c.clsid)) << c.progid;
        EXPECT_FALSE(key_exists(std::string("HKEY_CLASSES_ROOT\\") + c.progid)) << c.progid;
        EXPECT_FALSE(key_exists(std::string("HKEY_CLASSES_ROOT\\") + c.progid + ".1")) << c.progid;
    }
    // What stays: the marker key with its values (and the keys above it).
    std::string after = dump();
    std::string marker;
    platform::registry_dump(kMarkerKey, marker);
    // The assertion has to come before the erase: with no match, find gives npos, and erasing from
    // there throws out_of_range.
    ASSERT_NE(after.find(marker), std::string::npos);
    after.erase(after.find(marker), marker.size());
    // The line of the key above the marker is cut only if the first dump lacked it. If it was
    // there from the start it must stay in the text, or the comparison would fail on a line
    // missing from the second dump.
    for (const char* above : {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\FDT]\n"}) {
        const auto at = after.find(above);
        if (at != std::string::npos && before.find(above) == std::string::npos)
            after.erase(at, std::string(above).size());
    }
    EXPECT_EQ(after, before);
}

// Reads the marker after two registrations and one unregistration. Unregistering must write a new
// one too, and each marker must differ from the one just before it.
TEST_F(LibraryEntry, EveryRegistrationWritesANewMarker)
{
    ASSERT_EQ(m_register(), S_OK);
    const std::string first = value(kMarkerKey, "ModificationFlag");
    ASSERT_EQ(m_register(), S_OK);
    const std::string second = value(kMarkerKey, "ModificationFlag");
    ASSERT_EQ(m_unregister(), S_OK);
    const std::string third = value(kMarkerKey, "ModificationFlag");
    for (const std::string& marker : {first, second, third}) {
        // A braced GUID has 32 hexadecimal digits, 4 dashes and 2 braces, which makes 38
        // characters. The size is asserted first because front, back and substr below need a long
        // enough text; the "<no value>" answer already stops here.
        ASSERT_EQ(marker.size(), 38u) << marker;
        EXPECT_EQ(marker.front(), '{');
        EXPECT_EQ(marker.back(), '}');
        for (char c : marker.substr(1, 36))
            EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << marker;
    }
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    // An absent value would read as "<no value>", so this also proves that the comment value is
    // written.
    EXPECT_EQ(value(kMarkerKey, "ModificationComment"), "");
}

// Creates and releases one object of each class through its factory, then asks for a CLSID that
// the library does not have.
TEST_F(LibraryEntry, ClassFactoriesForTheSixClassesOnly)
{
    for (const Class& c : kClasses) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromString(platform::to_utf16(c.clsid).c_str(), &clsid), S_OK);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK) << c.progid;
        IUnknown* object = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK) << c.progid;
        ASSERT_NE(object, nullptr);
        object->Release();
        factory->Release();
    }
    const CLSID other = platform::make_guid("12345678-1234-1234-1234-123456789ABC");
    // Starts as a non-null dummy, so the null check below proves that the export itself clears the
    // pointer when it refuses.
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_getClassObject(other, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
}

// S_OK means that the host may unload, S_FALSE that it may not. The answers go from free to held
// by an object, free again, held by a server lock, and free again, so each kind of hold is shown
// to count and to be given back.
TEST_F(LibraryEntry, CanUnloadFollowsObjectsAndLocks)
{
    EXPECT_EQ(m_canUnloadNow(), S_OK);
    const CLSID dtm = platform::make_guid("915C7283-FC88-49BF-AF72-291BEB91661D");
    IClassFactory* factory = nullptr;
    ASSERT_EQ(m_getClassObject(dtm, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_OK);  // a class object alone keeps nothing alive
    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    object->Release();
    EXPECT_EQ(m_canUnloadNow(), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_canUnloadNow(), S_OK);
    factory->Release();
}

TEST_F(LibraryEntry, DtmAndThreadAreAggregatable)
{
    // Declared outside the loop because an aggregated object keeps a pointer to its outer unknown,
    // which must therefore outlive it.
    vkq::test::fake_unknown outer;
    for (const char* text : {"915C7283-FC88-49BF-AF72-291BEB91661D", "9EE1CE40-DBB7-41E4-9F78-60E8C28C6440"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromString(platform::to_utf16(std::string("{") + text + "}").c_str(), &clsid), S_OK);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        IUnknown* inner = nullptr;
        // COM allows only IID_IUnknown in a request with an outer object. The result is the inner
        // object's own unknown, which does not delegate its counting to the outer one.
        EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK) << text;
        ASSERT_NE(inner, nullptr);
        // A count of zero after a single Release proves that creation left exactly one reference
        // on the inner object.
        EXPECT_EQ(inner->Release(), 0u);
        factory->Release();
    }
}

// Fails if a control does not hand out the FDT control interface and the toolkit interfaces under
// one identity, hands out the DTM's translation before it has a DTM, or answers Init on slot 7
// other than as a call without a result pointer.
TEST_F(LibraryEntry, ControlsAnswerTheFdtControlInterfaceAndTheToolkitInterfaces)
{
    // Each of these must be available from a freshly created control, before any DTM is attached
    // to it.
    const IID offered[] = {IID_IDtmActiveXControl, IID_IkoFdtActiveX4, IID_IkoFdtActiveXInfo,
                           IID_IkoFDTParamGroupDisplayEvent, IID_IkoFdtTranslationEvent, IID_IDispatch};
    for (const Class& c : kClasses) {
        if (!c.control)
            continue;
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromString(platform::to_utf16(c.clsid).c_str(), &clsid), S_OK);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK) << c.progid;
        IUnknown* object = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK) << c.progid;
        for (const IID& iid : offered) {
            IUnknown* answer = nullptr;
            ASSERT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&answer)), S_OK) << c.progid;
            IUnknown* identity = nullptr;
            ASSERT_EQ(answer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
            // COM identity: a query for IUnknown has to give the same pointer from whichever
            // interface it starts. The comparison is valid because object was itself obtained as
            // IID_IUnknown.
            EXPECT_EQ(identity, object) << c.progid;
            identity->Release();
            answer->Release();
        }
        // The non-null dummy shows that the refused query sets the pointer to null.
        void* translation = reinterpret_cast<void*>(1);
        EXPECT_EQ(object->QueryInterface(IID_IkoFdtTranslation, &translation), E_NOINTERFACE) << c.progid;
        EXPECT_EQ(translation, nullptr);
        IDtmActiveXControl* control = nullptr;
        ASSERT_EQ(object->QueryInterface(IID_IDtmActiveXControl, reinterpret_cast<void**>(&control)), S_OK);
        using init_fn = HRESULT (*)(IDtmActiveXControl*, BSTR, BSTR, IUnknown*, VARIANT_BOOL*);
        // The first word of the interface is its vtable pointer. Calling through slot 7 with the
        // object passed as an explicit first argument pins the binary position that a host relies
        // on; a call by name would simply follow the header if the order changed.
        void** vtable = *reinterpret_cast<void***>(control);
        // The two address controls check the result pointer themselves, before the toolkit's Init.
        const bool addressControl = std::string_view(c.progid) != "Tavro.VkqUdp_ConfigAx";
        // With all arguments null, the code that comes back tells which check answered first:
        // E_POINTER for ConfigAx, E_INVALIDARG for the other two controls.
        EXPECT_EQ(reinterpret_cast<init_fn>(vtable[7])(control, nullptr, nullptr, nullptr, nullptr),
                  addressControl ? E_INVALIDARG : E_POINTER)
            << c.progid;
        control->Release();
        object->Release();
        factory->Release();
    }
}
