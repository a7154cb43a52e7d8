// Paths below the module's folder.
#include "runtime/koFdtModulePath.h"

#include "platform/fs.h"
#include "platform/holder.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

using platform::unique_bstr;

namespace {

// Checks which paths count as relative, and how a relative path becomes one below the module's
// folder. The fixture builds a temporary folder holding two files and names a library in it as the
// module, so the expected texts can be put together from that folder. The resolvers return a BSTR
// that each test hands to a unique_bstr, and the comparison is made on a copy of its text.
std::u16string text_of(BSTR s) { return std::u16string(platform::bstr_view(s)); }

// A folder of its own that GetModuleFileName names as the module's, removed afterwards.
class ModuleFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The running test's name is part of the folder's name, so the tests of this fixture do
        // not share files.
        m_dir = vkq::test::temp_path(std::string("vkq_module_path_") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir / "htm");
        std::ofstream(m_dir / "About.htm") << "about";
        std::ofstream(m_dir / "htm" / "Present.htm") << "here";
        // No file of this name is created here; the tests need only the folder part of the path.
        platform::set_module_path_for_test((m_dir / "libvkq_udp_dtm.so").string());
    }
    void TearDown() override
    {
        // The module path outlives the fixture object, so it is reset before the folder it points
        // into goes away.
        platform::set_module_path_for_test("");
        std::filesystem::remove_all(m_dir);
    }
    // Ends with the slash because the expected results are this text with the relative path
    // appended unchanged.
    std::u16string folder() const { return platform::to_utf16(m_dir.string() + "/"); }

    std::filesystem::path m_dir;
};

}  // namespace

TEST(IsRelativePath, OnlyPathsBelowSomeFolder)
{
    struct Row {
        const char16_t* path;
        BOOL relative;
    };
    const Row rows[] = {
        {u".\\htm\\", TRUE},
        {u"htm/About.htm", TRUE},
        {u"", TRUE},
        {nullptr, TRUE},
        {u"http://host/x", FALSE},
        {u"HTTP://host/x", FALSE},
        {u"ftp://host/x", FALSE},
        {u"File://x", FALSE},
        {u"C:\\Program Files\\x", FALSE},
        {u"c:/x", FALSE},
        {u"\\htm\\x", FALSE},           // from the root of the drive
        {u"\\\\server\\share\\x", FALSE},
        {u"/usr/share/x", FALSE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::to_utf8(row.path ? row.path : u"(null)"));
        EXPECT_EQ(IsRelativePath(row.path), row.relative);
    }
}

TEST_F(ModuleFolder, RelativePathsGoBelowTheModulesFolder)
{
    // The leading dot and the backslashes stay as given; nothing is normalised.
    unique_bstr resolved(ResolveModulePath(u".\\htm\\"));
    EXPECT_EQ(text_of(resolved.get()), folder() + u".\\htm\\");
    unique_bstr absolute(ResolveModulePath(u"/usr/share/x"));
    EXPECT_EQ(text_of(absolute.get()), u"/usr/share/x");
    unique_bstr url(ResolveModulePath(u"http://host/x"));
    EXPECT_EQ(text_of(url.get()), u"http://host/x");
}

TEST_F(ModuleFolder, FallbackTakesTheFileNameIntoTheModulesFolder)
{
    // Found although the path is written with a backslash: a miss would have given the folder
    // followed by Present.htm alone.
    unique_bstr present(ResolveModulePathOrFallback(u"htm\\Present.htm", true));
    EXPECT_EQ(text_of(present.get()), folder() + u"htm\\Present.htm");

    // There is no help folder, so only the last part, About.htm, is kept and placed directly in
    // the module's folder.
    unique_bstr missing(ResolveModulePathOrFallback(u"help\\en\\About.htm", true));
    EXPECT_EQ(text_of(missing.get()), folder() + u"About.htm");

    // With false the disk does not matter: the same missing file keeps its full relative path.
    unique_bstr unchecked(ResolveModulePathOrFallback(u"help\\en\\About.htm", false));
    EXPECT_EQ(text_of(unchecked.get()), folder() + u"help\\en\\About.htm");

    // This file exists nowhere, yet a path comes back. A result is therefore no proof that the
    // file exists.
    unique_bstr bare(ResolveModulePathOrFallback(u"Nowhere.htm", true));
    EXPECT_EQ(text_of(bare.get()), folder() + u"Nowhere.htm");
}
