// The file layer maps Windows paths onto the disk: "\" is "/", names are found without regard to
// case and reported as they are on disk; searches, attributes and module names keep the
// platform's rules.
#include "platform/fs.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// An address inside the test program itself.
static void find_me() {}

namespace {

// Builds a small real folder tree in a temporary directory and works on it through the Windows
// file calls, with backslashes and changed case in the paths. Results are checked through those
// calls and, where the disk itself matters, through std::filesystem. Searches mostly keep their
// handles in guards, so early returns close them too. The last error is shared state and has to be
// read right after the failing call. The module tests need no tree: they look at the running
// program, the platform layer and the C library.
class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string, and m_root can be
        // taken only afterwards.
        std::string pattern = (fs::temp_directory_path() / "vkq-fs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        // root/aaa.txt, root/Schemas/readme.TXT, root/Schemas/Sub One/Deeper/DTMParameterSchema.xml,
        // root/Schemas/zeta/, root/noext
        fs::create_directories(m_root / "Schemas" / "Sub One" / "Deeper");
        fs::create_directories(m_root / "Schemas" / "zeta");
        touch(m_root / "aaa.txt", "abc");
        touch(m_root / "noext", "");
        touch(m_root / "Schemas" / "readme.TXT", "x");
        touch(m_root / "Schemas" / "Sub One" / "Deeper" / "DTMParameterSchema.xml", "<x/>");
    }
    void TearDown() override
    {
        // The error_code form does not throw for a file system error. Symbolic links are removed
        // without being followed, so the link made by one test does not lead the removal into its
        // target.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    // The temporary stream closes at the end of the statement, so the contents are written out
    // before the next step.
    static void touch(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

    // The root in the Windows form, with a trailing backslash.
    std::string win(const std::string& rest = "") const
    {
        // The slashes are changed after joining, so both the root and rest end up in the Windows
        // form.
        std::string s = m_root.string() + "\\" + rest;
        for (char& c : s)
            if (c == '/')
                c = '\\';
        return s;
    }

    // Returns the names in the order the search gives them, or an empty list if it cannot start.
    static std::vector<std::string> list(const std::string& pattern, FINDEX_SEARCH_OPS op = FindExSearchNameMatch)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data{};
        platform::unique_find_handle find(FindFirstFileEx(pattern.c_str(), FindExInfoStandard, &data, op, nullptr, 0));
        if (!find)
            return names;
        // The first call has already filled data, so the name is taken before asking for the next
        // one.
        do
            names.emplace_back(data.cFileName);
        while (FindNextFile(find.get(), &data));
        // Shows that the loop ended because the entries ran out and not through another error.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        return names;
    }

    // Depth-first search for a file name below a folder, as a schema lookup does it.
    static std::string find_below(std::string folder, const std::string& name)
    {
        // folder must not be empty, because back() needs a last character.
        if (folder.back() != '\\')
            folder += '\\';
        WIN32_FIND_DATAA data{};
        {
            // The name is tried in this folder before any subfolder. The inner block closes that
            // search before the descent begins.
            platform::unique_find_handle exact(FindFirstFile((folder + name).c_str(), &data));
            if (exact)
                return folder + data.cFileName;
        }
        // The name was not found here, so every subfolder is listed. An empty result means that
        // this branch has no match, and the caller goes on with its next folder.
        platform::unique_find_handle dirs(
            FindFirstFileEx((folder + "*").c_str(), FindExInfoStandard, &data, FindExSearchLimitToDirectories, nullptr, 0));
        if (!dirs)
            return {};
        do {
            const std::string entry = data.cFileName;
            // The attribute is tested again, so the descent does not rely on the search option
            // alone. Skipping "." and ".." is essential: following them would recurse without end.
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || entry == "." || entry == "..")
                continue;
            // Each level has its own data and handle, so the deeper search does not disturb this
            // listing.
            std::string found = find_below(folder + entry, name);
            if (!found.empty())
                return found;
        } while (FindNextFile(dirs.get(), &data));
        return {};
    }

    fs::path m_root;
};

}  // namespace

TEST_F(Files, SearchFindsANameInAnotherCaseTwoFoldersDown)
{
    // The search misses in schemas, enters Sub One and then Deeper, and matches there.
    const std::string path = find_below(m_root.string() + "\\schemas", "dtmparameterschema.XML");
    // The folders are as the caller spelled them, the name as it is on disk.
    EXPECT_EQ(path, m_root.string() + "\\schemas\\Sub One\\Deeper\\DTMParameterSchema.xml");
    EXPECT_NE(GetFileAttributes(path.c_str()), INVALID_FILE_ATTRIBUTES);
    // Unlike the search result, the resolved path takes the disk's spelling for the folders as
    // well.
    EXPECT_EQ(platform::resolve_path(path), (m_root / "Schemas" / "Sub One" / "Deeper" / "DTMParameterSchema.xml").string());

    WIN32_FIND_DATAW wide{};
    platform::unique_find_handle find(FindFirstFileW(platform::to_utf16(win("SCHEMAS\\SUB ONE\\deeper\\*.xml")).c_str(), &wide));
    ASSERT_TRUE(find);
    EXPECT_EQ(std::u16string(wide.cFileName), u"DTMParameterSchema.xml");
    // The file holds "<x/>", which is four bytes.
    EXPECT_EQ(wide.nFileSizeLow, 4u);
}

TEST_F(Files, PatternsAndOrder)
{
    // The dot entries come first and the rest are sorted without regard to case; by byte value
    // "Schemas" would come before "aaa.txt". The pattern "*.*" below also matches names without a
    // dot, such as noext.
    EXPECT_EQ(list(win("*")), (std::vector<std::string>{".", "..", "aaa.txt", "noext", "Schemas"}));
    EXPECT_EQ(list(win("*.*")), (std::vector<std::string>{".", "..", "aaa.txt", "noext", "Schemas"}));
    // Only the named folder is searched, so readme.TXT in Schemas does not appear.
    EXPECT_EQ(list(win("*.TXT")), (std::vector<std::string>{"aaa.txt"}));
    EXPECT_EQ(list(win("a?a.*")), (std::vector<std::string>{"aaa.txt"}));
    // The limit drops readme.TXT but keeps the two dot entries.
    EXPECT_EQ(list(win("schemas\\*"), FindExSearchLimitToDirectories),
              (std::vector<std::string>{".", "..", "Sub One", "zeta"}));
    EXPECT_EQ(list(win("NOEXT")), (std::vector<std::string>{"noext"}));
}

// Two failures are told apart: a missing name in an existing folder is ERROR_FILE_NOT_FOUND, while
// a missing or unusable folder is ERROR_PATH_NOT_FOUND.
TEST_F(Files, SearchErrors)
{
    WIN32_FIND_DATAA data{};
    EXPECT_EQ(FindFirstFile(win("*.none").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFile(win("missing.txt").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFile(win("nofolder\\*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(FindFirstFile(win("aaa.txt\\*").c_str(), &data), INVALID_HANDLE_VALUE);  // a file is no folder
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // A raw handle is used because the test closes it itself and then goes on using it. A closed
    // handle must be recognised as invalid, both by a second close and by a further search.
    HANDLE h = FindFirstFile(win("aaa.txt").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindNextFile(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindNextFile(h, &data));
}

TEST_F(Files, AttributesAndDirectories)
{
    EXPECT_EQ(GetFileAttributes(win("SCHEMAS").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributes(win("Aaa.Txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributes(win("none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributes(win("none\\x").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    EXPECT_FALSE(CreateDirectory(win("schemas").c_str(), nullptr));  // exists in another case
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Only the last folder of a path is created; here its parent "a" does not exist.
    EXPECT_FALSE(CreateDirectory(win("a\\b").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(CreateDirectory(win("SCHEMAS\\New").c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(m_root / "Schemas" / "New"));  // below the folder as it is on disk

    // Success is reported as the directory attribute, 16, and not as TRUE, so callers should test
    // for non-zero.
    EXPECT_EQ(PathIsDirectory(win("schemas\\new\\").c_str()), static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(PathIsDirectory(win("aaa.txt").c_str()));
    EXPECT_TRUE(PathFileExists(win("AAA.TXT").c_str()));
    EXPECT_FALSE(PathFileExists(win("zzz").c_str()));

    EXPECT_TRUE(DeleteFile(win("AAA.txt").c_str()));
    // Looks at the disk directly, so the deletion is not judged by the layer that made it.
    EXPECT_FALSE(fs::exists(m_root / "aaa.txt"));
    EXPECT_FALSE(DeleteFile(win("AAA.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Names that are not there are kept as given, so the result can create them.
    EXPECT_EQ(platform::resolve_path(win("schemas\\.\\Missing\\Name")),
              (m_root / "Schemas" / "." / "Missing" / "Name").string());

    char longer[MAX_PATH];
    // On success the count leaves out the terminator. With room for only 3 characters the call
    // returns n + 1, which includes it, so a result larger than the buffer means that nothing
    // usable was written.
    const DWORD n = GetLongPathName(win("schemas\\README.txt").c_str(), longer, MAX_PATH);
    EXPECT_EQ(std::string(longer, n), (m_root / "Schemas" / "readme.TXT").string());
    EXPECT_EQ(GetLongPathName(win("schemas\\README.txt").c_str(), longer, 3), n + 1);  // the size needed
}

TEST_F(Files, SearchMarksSymbolicLinksAsReparsePoints)
{
    // The link points to a folder, so its own entry must show both attributes. The search for the
    // target reuses data and checks that the reparse mark belongs to the link alone.
    fs::create_directory_symlink(m_root / "Schemas", m_root / "linked");
    WIN32_FIND_DATAA data{};
    platform::unique_find_handle link(FindFirstFile(win("LINKED").c_str(), &data));
    ASSERT_TRUE(link);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    platform::unique_find_handle folder(FindFirstFile(win("schemas").c_str(), &data));
    ASSERT_TRUE(folder);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
}

TEST(ModuleFiles, ProgramAndLibraryFileNames)
{
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileName(nullptr, buf, MAX_PATH);
    ASSERT_GT(n, 0u);
    // The kernel's link to the running program gives an independent answer.
    EXPECT_EQ(std::string(buf, n), fs::canonical("/proc/self/exe").string());

    // The platform layer is a module of its own; a module's file is found from an address inside it.
    HMODULE self = platform::current_module();
    ASSERT_NE(self, nullptr);
    // The address of one of the layer's own functions must lead to the same module handle.
    EXPECT_EQ(platform::module_of_address(reinterpret_cast<const void*>(&FindFirstFileA)), self);
    char16_t wide[MAX_PATH];
    const DWORD w = GetModuleFileNameW(self, wide, MAX_PATH);
    ASSERT_GT(w, 0u);
    EXPECT_TRUE(fs::exists(platform::to_utf8(std::u16string(wide, w))));
    // A null name means the program itself, and find_me is compiled into it.
    EXPECT_EQ(GetModuleHandle(nullptr), platform::module_of_address(reinterpret_cast<const void*>(&find_me)));

    // A shared object loaded beside it has its own file.
    HMODULE libc = GetModuleHandle("libc.so.6");
    ASSERT_NE(libc, nullptr);
    const DWORD m = GetModuleFileName(libc, buf, MAX_PATH);
    ASSERT_GT(m, 0u);
    EXPECT_EQ(fs::path(std::string(buf, m)).filename(), "libc.so.6");
    // getpid lives in the C library, so its address must lead to the handle found by name.
    EXPECT_EQ(platform::module_of_address(reinterpret_cast<const void*>(&::getpid)), libc);
    EXPECT_EQ(GetModuleHandle("no-such-module.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleFiles, TruncationAndTestOverride)
{
    platform::set_module_path_for_test("/opt/frame/bin/vkq-frame");
    char buf[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
    // Cleared first, so the error read below must come from this call.
    SetLastError(0);
    // Room for 5 holds "/opt" and the terminator. A cut result returns the full buffer size, not
    // the 4 characters written. The dashes contain no terminator, so the one that ends the text
    // must have been written by the call.
    EXPECT_EQ(GetModuleFileName(nullptr, buf, 5), 5u);
    EXPECT_EQ(std::string(buf), "/opt");  // cut to size - 1 and terminated
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char full[64];
    // The override also applies to the platform layer's own handle, and the 24 characters exclude
    // the terminator.
    EXPECT_EQ(GetModuleFileName(platform::current_module(), full, sizeof full), 24u);
    EXPECT_EQ(std::string(full), "/opt/frame/bin/vkq-frame");
    // The override would outlast this test, so it is withdrawn here, and the last check shows that
    // it no longer applies.
    platform::set_module_path_for_test("");
    EXPECT_NE(std::string(full, GetModuleFileName(nullptr, full, sizeof full)), "/opt/frame/bin/vkq-frame");
}
