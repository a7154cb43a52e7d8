// The registrar: registry scripts register and unregister, and a module registers its classes
// with their categories, leaving the registry as it was after unregistration.
#include "platform/atl.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs registration scripts and a module's registration against a store that the fixture resets
// before and after each test, then compares text dumps taken before registering and after
// unregistering. The fixture plants foreign keys beside the script's own, so a removal that goes
// too far shows up in the dump. The gadget script is used directly, with the fixture's MODULE
// replacement, and through k_scripts, where the module finds it under the number CGadget declares.
// The GUID constants must agree with the GUID text in the script and in the expected paths.
constexpr CLSID CLSID_Gadget = platform::make_guid("8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001");
constexpr GUID CATID_Gadgets = platform::make_guid("8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60101");
constexpr GUID LIBID_GadgetLib = platform::make_guid("8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60201");

// ForceRemove keys are deleted before being created, so old content goes; NoRemove keys stay when
// the script is unregistered; plain keys lose only what the script wrote. The letters s, d and b
// choose text, DWORD and binary data, and val writes a named value instead of a subkey. Thus Flags
// becomes the DWORD 31 and Raw the two bytes 0A 0B. %MODULE% is filled in from the replacement of
// that name.
constexpr std::string_view k_gadget_script = R"(
HKCR
{
    ForceRemove Vendor.Gadget.1 = s 'Gadget Class'
    {
        CLSID = s '{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}'
    }
    Vendor.Gadget = s 'Gadget Class'
    {
        CLSID = s '{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}'
        CurVer = s 'Vendor.Gadget.1'
    }
    NoRemove CLSID
    {
        ForceRemove {8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001} = s 'Gadget Class'
        {
            ProgID = s 'Vendor.Gadget.1'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            'TypeLib' = s '{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60201}'
            MiscStatus = s '0'
            {
                '1' = s '131473'
            }
            ToolboxBitmap32 = s '%MODULE%, 123'
            val Flags = d '0x1F'
            val Raw = b 0A0B
        }
    }
}
)";

std::string dump(const char* path = "HKEY_LOCAL_MACHINE")
{
    std::string text;
    EXPECT_EQ(platform::registry_dump(path, text), ERROR_SUCCESS);
    return text;
}

// A missing key and a missing value give different marker texts, so a failed lookup shows up in a
// comparison. A null name reads the key's default value.
std::string read_text(HKEY root, const char* path, const char* name = nullptr)
{
    platform::unique_hkey key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return "<no key>";
    char buffer[512] = {};
    // One byte is held back so that the zero-filled buffer stays terminated even if the stored
    // text lacks its NUL.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return "<no value>";
    return buffer;
}

bool key_exists(HKEY root, const char* path)
{
    platform::unique_hkey key;
    return RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

void write_text(HKEY root, const char* path, const char* name, const char* text)
{
    platform::unique_hkey key;
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with the
    // failure recorded.
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(strlen(text) + 1)), ERROR_SUCCESS);
}

class Registrar : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::registry_reset_for_test("");
        // Something of somebody else's beside what the script writes.
        write_text(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-00000000ABCD}", nullptr, "Other Class");
        write_text(HKEY_CLASSES_ROOT, "TypeLib\\{00000000-0000-0000-0000-00000000ABCD}", nullptr, "Other Library");
    }
    void TearDown() override { platform::registry_reset_for_test(""); }

    // The apostrophe is also the script's quote character, so pasting this path into the script
    // before parsing would end the quoted text early.
    const platform::registry_replacement m_module[1] = {{"MODULE", "/opt/vkq/lib'x.so"}};
};

TEST_F(Registrar, RegisterThenUnregisterLeavesTheRegistryAsBefore)
{
    // Taken after SetUp, so the foreign keys are part of the state that must come back.
    const std::string before = dump();
    ASSERT_EQ(platform::run_registry_script(k_gadget_script, m_module, true), S_OK);

    const char* clsid_key = "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}";
    EXPECT_EQ(read_text(HKEY_CLASSES_ROOT, clsid_key), "Gadget Class");
    EXPECT_EQ(read_text(HKEY_CLASSES_ROOT, "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}\\InprocServer32"), "/opt/vkq/lib'x.so")
        << "a replacement is taken as text, whatever it holds";
    EXPECT_EQ(read_text(HKEY_CLASSES_ROOT, "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}\\InprocServer32", "ThreadingModel"),
              "Apartment");
    EXPECT_EQ(read_text(HKEY_CLASSES_ROOT, "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}\\ToolboxBitmap32"),
              "/opt/vkq/lib'x.so, 123");
    EXPECT_EQ(read_text(HKEY_CLASSES_ROOT, "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}\\MiscStatus\\1"), "131473");
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}\\Programmable"));
    EXPECT_EQ(read_text(HKEY_CLASSES_ROOT, "Vendor.Gadget\\CurVer"), "Vendor.Gadget.1");
    {
        platform::unique_hkey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, clsid_key, 0, KEY_READ, key.put()), ERROR_SUCCESS);
        DWORD flags = 0, size = sizeof flags, type = 0;
        ASSERT_EQ(RegQueryValueExA(key.get(), "Flags", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(flags, 0x1Fu);
        BYTE raw[4] = {};
        // RegQueryValueExA overwrites size with the number of bytes returned, so the capacity has
        // to be set again; after the call it is 2.
        size = sizeof raw;
        ASSERT_EQ(RegQueryValueExA(key.get(), "Raw", nullptr, &type, raw, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_BINARY);
        EXPECT_EQ(size, 2u);
        EXPECT_EQ(raw[1], 0x0B);
    }

    // Registering again over stale content: ForceRemove keys start afresh.
    write_text(HKEY_CLASSES_ROOT, "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}\\Stale", nullptr, "x");
    ASSERT_EQ(platform::run_registry_script(k_gadget_script, m_module, true), S_OK);
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}\\Stale"));

    ASSERT_EQ(platform::run_registry_script(k_gadget_script, m_module, false), S_OK);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(platform::run_registry_script(k_gadget_script, m_module, false), S_OK) << "unregistering twice is harmless";
    EXPECT_EQ(dump(), before);
}

TEST_F(Registrar, PlainKeysKeepWhatOthersWroteIntoThem)
{
    // This value is in place before the script runs, in a key the script declares without
    // ForceRemove or NoRemove.
    write_text(HKEY_CLASSES_ROOT, "Vendor.Gadget", "Owner", "someone else");
    ASSERT_EQ(platform::run_registry_script(k_gadget_script, m_module, true), S_OK);
    ASSERT_EQ(platform::run_registry_script(k_gadget_script, m_module, false), S_OK);
    EXPECT_EQ(read_text(HKEY_CLASSES_ROOT, "Vendor.Gadget", "Owner"), "someone else");
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, "Vendor.Gadget\\CurVer"));
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, "CLSID")) << "NoRemove keys stay";
}

TEST_F(Registrar, BadScriptsChangeNothing)
{
    const std::string before = dump();
    struct bad_case {
        std::string_view script;
        const char* why;
    };
    // 0x100000000 is one above the largest DWORD, 0xFFFFFFFF. In the last case the first block is
    // valid, so the unchanged dump shows that it leaves no trace when a later block fails.
    const bad_case cases[] = {
        {"HKCR { Vendor.X = s 'unterminated }", "unterminated text"},
        {"HKCR { Vendor.X = s 'a' { Sub = s 'b' }", "missing brace"},
        {"HKCR { Vendor.X = s '%UNKNOWN%' }", "unknown replacement"},
        {"HKCR { Vendor.X = q 'a' }", "unknown value type"},
        {"HKCR { val = s 'a' }", "value without name"},
        {"HKCR { Vendor.X = d 'twelve' }", "bad number"},
        {"HKCR { Vendor.X = d '0x100000000' }", "number too large"},
        {"HKXX { Vendor.X }", "unknown root"},
        {"HKCR { Vendor.X = s 'ok' } HKCR { Vendor.Y = b 0G }", "error after a good part"},
    };
    for (const bad_case& c : cases) {
        EXPECT_EQ(platform::run_registry_script(c.script, m_module, true), DISP_E_EXCEPTION) << c.why;
        EXPECT_EQ(dump(), before) << c.why;
    }
}

// Minimal creatable class. Its resource number 201 has to match an entry in k_scripts, or the
// module finds no script to run for it.
class CGadget : public CComObjectRootEx<CComSingleThreadModel>, public CComCoClass<CGadget, &CLSID_Gadget>, public IDispatchImpl<IDispatch> {
public:
    using interfaces = platform::interface_table<CGadget, platform::entry<IDispatch>>;
    DECLARE_REGISTRY_RESOURCEID(201)
    BEGIN_CATEGORY_MAP(CGadget)
        IMPLEMENTED_CATEGORY(CATID_Gadgets)
    END_CATEGORY_MAP()
};

// Enters the class in the automatic object map, which is why Init below can be given a null map
// and still serve it.
OBJECT_ENTRY_AUTO(CLSID_Gadget, CGadget)

constexpr platform::registry_script k_scripts[] = {{201, k_gadget_script}};

TEST_F(Registrar, ModuleRegistersClassesCategoriesAndTypeLibrary)
{
    CComModule module;
    ASSERT_EQ(module.Init(nullptr, nullptr, &LIBID_GadgetLib), S_OK);
    // Scripts have to be in place before RegisterServer, which needs the one CGadget names by
    // number.
    module.set_registry_scripts(k_scripts);
    const std::string before = dump();

    ASSERT_EQ(module.RegisterServer(TRUE), S_OK);
    EXPECT_TRUE(key_exists(HKEY_CLASSES_ROOT, "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}\\Implemented Categories\\"
                                              "{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60101}"));
    EXPECT_NE(read_text(HKEY_CLASSES_ROOT, "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}\\InprocServer32"), "<no value>");
    EXPECT_NE(read_text(HKEY_CLASSES_ROOT, "TypeLib\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60201}\\1.0\\0\\win32"), "<no value>");
    // The automatic map's class is served by the module and through the class table.
    CComPtr<IDispatch> gadget;
    EXPECT_EQ(gadget.CoCreateInstance(CLSID_Gadget), S_OK);
    CComPtr<IDispatch> by_progid;
    EXPECT_EQ(by_progid.CoCreateInstance(u"Vendor.Gadget.1"), S_OK);

    // What a class's own UpdateRegistry calls to remove its categories first.
    EXPECT_EQ(AtlRegisterClassCategoriesHelper(CLSID_Gadget, CGadget::GetCategoryMap(), FALSE), S_OK);
    EXPECT_FALSE(key_exists(HKEY_CLASSES_ROOT, "CLSID\\{8A0D2C11-5B7E-4F60-A1B2-C3D4E5F60001}\\Implemented Categories"));
    EXPECT_EQ(AtlRegisterClassCategoriesHelper(CLSID_Gadget, nullptr, TRUE), S_OK);

    ASSERT_EQ(module.UnregisterServer(TRUE), S_OK);
    EXPECT_EQ(dump(), before);
    // No script is listed under 999, and the failure arrives as a Win32 error wrapped in an
    // HRESULT.
    EXPECT_EQ(module.UpdateRegistryFromResource(999, TRUE), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
    // Released by hand because the pointers' destructors would run only after Term, and objects
    // should not outlive the module that serves them.
    gadget.Release();
    by_progid.Release();
    module.Term();
}

}  // namespace
