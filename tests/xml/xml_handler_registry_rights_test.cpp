// The schema folder fallback for a user who may read the machine's keys but not change them: the
// registry functions of this program deny every open of HKEY_LOCAL_MACHINE that asks for a right
// to write, as the platform does for such a user, and hands every other open to the registry layer's wide form.
#include "xml_test_support.h"

#include <atomic>

namespace {

std::atomic<int> g_write_opens_denied{0};

}  // namespace

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    if (hKey == HKEY_LOCAL_MACHINE && (samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE)) != 0) {
        ++g_write_opens_denied;
        if (phkResult)
            *phkResult = nullptr;
        return ERROR_ACCESS_DENIED;
    }
    // The wide form shares the layer's body.
    const std::u16string subkey = lpSubKey ? platform::to_utf16(lpSubKey) : std::u16string();
    return RegOpenKeyExW(hKey, lpSubKey ? subkey.c_str() : nullptr, ulOptions, samDesired, phkResult);
}

using namespace vkq::test::xml;

TEST(XmlHandlerRegistryRights, FallbackFolderReadWithoutWriteRights)
{
    platform::registry_reset_for_test("");
    temp_tree tree;
    tree.schema("registry/DTMInformationSchema.xml");
    set_registry_folder("Software\\Ubravo\\ko FDT Toolkit\\XML\\SchemaPaths", tree.win("registry"));
    dtm_owner owner;
    auto frame = bstr(tree.win("frame"));
    ASSERT_EQ(owner.InitializeSchemaCache(frame.get()), S_OK);
    auto name = bstr(u"DTMInformationSchema.xml");
    BOOL added = FALSE;
    EXPECT_EQ(owner.AddSchema(name.get(), &added), S_OK);
    EXPECT_TRUE(added);
    platform::unique_bstr folder(owner.GetSchemaFolder());
    EXPECT_EQ(utf8(folder.get()), tree.win("registry"));
    EXPECT_EQ(g_write_opens_denied.load(), 0);
    platform::registry_reset_for_test("");
}
