// The registry store keeps the platform's rules: names without regard to case, HKEY_CLASSES_ROOT
// as a view of HKLM\SOFTWARE\Classes, sizes and error codes, access rights, and a file that is
// written whole or not at all.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the registry calls against a store file in a temporary directory made new for each fixture
// test. The fixture points the store at that file, and the tests then work through the Reg
// functions with handles kept in holders, using two small helpers for narrow text. Resetting the
// store on the same file makes it load the content again, which is how a test tells what reached
// the file from what was only in memory. Some tests also read or replace the file directly to play
// a damaged store or a second writer. The last test stands outside the fixture and gives the store
// no file at all.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string and
        // holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "vkq-reg-XXXXXX").string();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_file = (m_dir / "registry.txt").string();
        // The file does not exist yet at this point; a missing file is a valid, empty store.
        platform::registry_reset_for_test(m_file);
    }
    void TearDown() override
    {
        // Detach the store from the file before the directory goes, so that the next test does not
        // start on a path that was removed.
        platform::registry_reset_for_test("");
        std::error_code ec;
        // The overload with an error code reports a failed removal through ec instead of throwing
        // out of TearDown.
        fs::remove_all(m_dir, ec);
    }

    // Stores text with its terminator, so "abcdef" is written as 7 bytes. A null name addresses
    // the key's default value. The assertion returns from this helper only; the calling test goes
    // on after a failure.
    static void set_sz(HKEY key, const char* name, const std::string& text)
    {
        ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    // Uses EXPECT rather than ASSERT because a fatal assertion can only stand in a function that
    // returns void. The text must fit in 512 bytes with its terminator.
    static std::string get_sz(HKEY key, const char* name)
    {
        // Zeroed so that a query which fails without writing yields an empty string, and a short
        // text stored without a terminator still ends.
        char buf[512] = {};
        DWORD cb = sizeof buf, type = 0;
        EXPECT_EQ(RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_SZ);
        return std::string(buf);
    }

    fs::path m_dir;
    // Path given to the store; some tests also read it, cut it or rename another file over it.
    std::string m_file;
};

}  // namespace

TEST_F(Registry, KeysAndValuesRoundTripThroughTheFile)
{
    {
        // The holders live in this inner block, so they are gone before the store is reset below.
        platform::unique_hkey key;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tavro\\VKQ-UDP DTM\\Files", 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key.put(), &disposition),
                  ERROR_SUCCESS);
        // The store began empty, so the key cannot have existed before.
        EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
        set_sz(key.get(), "TranslationPath", "D:\\texts");
        const DWORD number = 0x12345678;
        ASSERT_EQ(RegSetValueEx(key.get(), "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
                  ERROR_SUCCESS);
        // Bytes that are awkward in a text file: a zero, a percent sign, a byte that is not valid
        // UTF-8 and a space at the end. The value name below holds a space, a percent sign and an
        // equals sign for the same reason.
        const BYTE blob[] = {0, 1, 0x25, 0xFF, ' '};
        ASSERT_EQ(RegSetValueEx(key.get(), "odd name %=", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
        set_sz(key.get(), nullptr, "default text");
        // A wide name with a character outside ASCII survives too.
        const std::u16string text = u"gr\u00FC\u00DF";
        // The size is in bytes even for the wide call: four characters and the terminator are 5
        // units, so 10 bytes.
        ASSERT_EQ(RegSetValueExW(key.get(), u"W\u00E4rme", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * 2)),
                  ERROR_SUCCESS);
        platform::unique_hkey empty;
        // A key without values or subkeys has nothing but its own entry to keep it alive across
        // the reload.
        ASSERT_EQ(RegCreateKeyEx(key.get(), "Empty Key", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, empty.put(), nullptr),
                  ERROR_SUCCESS);
    }

    // A fresh store on the same file sees everything.
    platform::registry_reset_for_test("");
    // The reset to an empty path just before drops the old content, so what is found from here on
    // can only come from the file.
    platform::registry_reset_for_test(m_file);
    EXPECT_EQ(platform::registry_load_error(), "");
    platform::unique_hkey key;
    // Each part of the path is spelled in a different case from the one it was created with.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\TAVRO\\vkq-udp dtm\\files", 0, KEY_READ, key.put()),
              ERROR_SUCCESS);
    EXPECT_EQ(get_sz(key.get(), "translationpath"), "D:\\texts");
    // An empty name means the same default value that was written with a null name.
    EXPECT_EQ(get_sz(key.get(), ""), "default text");
    DWORD number = 0, cb = 4, type = 0;
    ASSERT_EQ(RegQueryValueEx(key.get(), "Number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 0x12345678u);
    BYTE blob[8] = {};
    // The previous query left its own result size in cb, so the capacity has to be set again
    // before each call.
    cb = sizeof blob;
    ASSERT_EQ(RegQueryValueEx(key.get(), "ODD NAME %=", nullptr, &type, blob, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(cb, 5u);
    // The length is given because the literal starts with a zero byte. The space ends the \xFF
    // escape and is itself the fifth byte.
    EXPECT_EQ(std::memcmp(blob, "\0\1\x25\xFF ", 5), 0);
    char16_t wide[16] = {};
    cb = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(key.get(), u"W\u00E4rme", nullptr, &type, reinterpret_cast<BYTE*>(wide), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(wide), u"gr\u00FC\u00DF");
    // ... and the narrow form reads the same text as UTF-8.
    EXPECT_EQ(get_sz(key.get(), "W\xC3\xA4rme"), "gr\xC3\xBC\xC3\x9F");
    platform::unique_hkey empty;
    EXPECT_EQ(RegOpenKeyEx(key.get(), "empty key", 0, KEY_READ, empty.put()), ERROR_SUCCESS);

    // Names keep the case they were first given.
    char name[64];
    // On input this is the room in characters with the terminator; on return it is the length
    // without it, 9 for "Empty Key".
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumKeyEx(key.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "Empty Key");
    EXPECT_EQ(cch, 9u);
}

TEST_F(Registry, ClassesRootIsAViewOfMachineClasses)
{
    platform::unique_hkey machine;
    // The handle has write access only, so the text is read back through a second handle opened
    // below.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Tavro.VKQ_Dtm.1\\CLSID", 0, nullptr, 0,
                             KEY_WRITE, nullptr, machine.put(), nullptr),
              ERROR_SUCCESS);
    set_sz(machine.get(), nullptr, "{915C7283-FC88-49BF-AF72-291BEB91661D}");

    platform::unique_hkey view;
    // The path under the classes root has to resolve to SOFTWARE\Classes under the machine root,
    // again without regard to case.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "tavro.vkq_dtm.1\\clsid", 0, KEY_READ, view.put()), ERROR_SUCCESS);
    EXPECT_EQ(get_sz(view.get(), nullptr), "{915C7283-FC88-49BF-AF72-291BEB91661D}");

    // Writing through the view lands under the machine key.
    platform::unique_hkey written;
    // Now the other direction: CLSID does not exist yet, so both levels are created through the
    // view and must then be found by the machine path.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{X}", 0, nullptr, 0, KEY_WRITE, nullptr, written.put(), nullptr),
              ERROR_SUCCESS);
    set_sz(written.get(), "ProgID", "Tavro.VKQ_Dtm.1");
    platform::unique_hkey read;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{X}", 0, KEY_READ, read.put()),
              ERROR_SUCCESS);
    EXPECT_EQ(get_sz(read.get(), "ProgID"), "Tavro.VKQ_Dtm.1");

    // The view itself cannot be deleted.
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_ACCESS_DENIED);
    // An empty subkey name stands for the root of the view itself. The tree delete above is
    // refused because SOFTWARE holds Classes, so it would take the view's root along.
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, DeleteKeyRefusesAKeyWithSubkeysAndTreeDeletesAll)
{
    platform::unique_hkey leaf;
    // One call creates all three levels, which gives A and A\B a subkey each.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, leaf.put(), nullptr),
              ERROR_SUCCESS);
    set_sz(leaf.get(), "v", "x");

    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "A\\B"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "A\\missing"), ERROR_FILE_NOT_FOUND);
    // A null name is a bad argument here; it is not taken to mean the key behind the handle.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "a\\b\\c"), ERROR_SUCCESS);  // a leaf goes, values and all
    // A handle on a deleted key answers so.
    EXPECT_EQ(RegSetValueEx(leaf.get(), "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2), ERROR_KEY_DELETED);

    // Only C is created again, since A and A\B survived the refused deletes. The tree delete below
    // needs several levels to prove that it goes all the way down.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, leaf.put(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "A"), ERROR_SUCCESS);
    platform::unique_hkey gone;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "A", 0, KEY_READ, gone.put()), ERROR_FILE_NOT_FOUND);
    // A failed open must leave the holder empty, with nothing to close.
    EXPECT_FALSE(gone);
    // Deleting a tree that is already gone is reported as not found, not as success.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "A"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, QuerySizesAndErrors)
{
    platform::unique_hkey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                             nullptr),
              ERROR_SUCCESS);
    set_sz(key.get(), "text", "abcdef");

    DWORD cb = 0, type = 0;
    ASSERT_EQ(RegQueryValueEx(key.get(), "text", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);  // size only
    // Six characters and the terminator.
    EXPECT_EQ(cb, 7u);
    char small[4] = {'-', '-', '-', '-'};
    // Four bytes are too few for seven; the call must fail and still report the full size.
    cb = sizeof small;
    EXPECT_EQ(RegQueryValueEx(key.get(), "text", nullptr, &type, reinterpret_cast<BYTE*>(small), &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 7u);  // the size needed
    // An exact fit must succeed: seven UTF-16 units of two bytes are 14.
    cb = 14;
    char16_t wide[8] = {};
    ASSERT_EQ(RegQueryValueExW(key.get(), u"TEXT", nullptr, &type, reinterpret_cast<BYTE*>(wide), &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 14u);  // the wide form counts UTF-16 bytes
    EXPECT_EQ(RegQueryValueEx(key.get(), "missing", nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(key.get(), nullptr, nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);  // no default
    // A buffer without a size pointer is refused, because the call could not know how much room
    // there is.
    EXPECT_EQ(RegQueryValueEx(key.get(), "text", nullptr, &type, reinterpret_cast<BYTE*>(small), nullptr),
              ERROR_INVALID_PARAMETER);

    // A text stored without its terminator reads back without one.
    ASSERT_EQ(RegSetValueEx(key.get(), "raw", 0, REG_SZ, reinterpret_cast<const BYTE*>("xyz"), 3), ERROR_SUCCESS);
    // Filled with dashes to make a write beyond the stored bytes visible: raw[3] must still be a
    // dash, so no terminator was added.
    char raw[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
    cb = sizeof raw;
    ASSERT_EQ(RegQueryValueEx(key.get(), "raw", nullptr, &type, reinterpret_cast<BYTE*>(raw), &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 3u);
    EXPECT_EQ(raw[3], '-');

    // The first delete names the value in another case and removes it; the second then has nothing
    // left to find.
    EXPECT_EQ(RegDeleteValue(key.get(), "TEXT"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key.get(), "text"), ERROR_FILE_NOT_FOUND);

    platform::unique_hkey none;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\nothing", 0, KEY_READ, none.put()), ERROR_FILE_NOT_FOUND);
    // A plain handle instead of a holder, because the test closes it by hand and then goes on
    // using the stale value.
    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", 0, KEY_READ, &closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueEx(closed, "raw", nullptr, &type, nullptr, &cb), ERROR_INVALID_HANDLE);
    // Closing a predefined root is accepted; later tests in the same process use that root again.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// Rights belong to the handle, not to the key: the same key is reached with full, read-only and
// write-only handles, and each is held to what it was opened with.
TEST_F(Registry, ReadAccessRefusesWrites)
{
    platform::unique_hkey created;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\R\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             created.put(), nullptr),
              ERROR_SUCCESS);
    platform::unique_hkey ro;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\R", 0, KEY_READ, ro.put()), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(ro.get(), "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_ACCESS_DENIED);
    // No value "v" was ever stored, so this answer shows that access is checked before the name is
    // looked up.
    EXPECT_EQ(RegDeleteValue(ro.get(), "v"), ERROR_ACCESS_DENIED);
    // Sub has no subkeys, so the refusal can only come from the rights of the handle, not from the
    // rule against deleting a key with children.
    EXPECT_EQ(RegDeleteKey(ro.get(), "Sub"), ERROR_ACCESS_DENIED);
    platform::unique_hkey sub;
    EXPECT_EQ(RegCreateKeyEx(ro.get(), "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.put(), nullptr),
              ERROR_ACCESS_DENIED);
    // Opening an existing key through it is no write.
    EXPECT_EQ(RegCreateKeyEx(ro.get(), "Sub", 0, nullptr, 0, KEY_READ, nullptr, sub.put(), nullptr), ERROR_SUCCESS);

    platform::unique_hkey wo;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\R", 0, KEY_WRITE, wo.put()), ERROR_SUCCESS);
    DWORD cb = 0;
    // Asking for the size alone already needs read access. The value does not exist either, so the
    // right is again checked first.
    EXPECT_EQ(RegQueryValueEx(wo.get(), "v", nullptr, nullptr, nullptr, &cb), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, EnumerationAndInfo)
{
    platform::unique_hkey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\E", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                             nullptr),
              ERROR_SUCCESS);
    // Created out of order on purpose, so that the listing below shows sorting by name and not the
    // order of creation.
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        platform::unique_hkey sub;
        ASSERT_EQ(RegCreateKeyEx(key.get(), name, 0, nullptr, 0, KEY_READ, nullptr, sub.put(), nullptr), ERROR_SUCCESS);
    }
    set_sz(key.get(), "second", "22");
    set_sz(key.get(), "first", "1");
    set_sz(key.get(), "SECOND", "333");  // replaces, keeps its place and its first spelling

    std::vector<std::string> keys;
    char name[16];
    DWORD cch = 0;
    // The loop has no bound of its own. It ends on ERROR_NO_MORE_ITEMS, and any other failure ends
    // the test through the assertion.
    for (DWORD i = 0;; ++i) {
        // The call overwrites cch with the length it found. Without this line "Alpha" would leave
        // 5, too little room for the next name with its terminator.
        cch = sizeof name;
        const LSTATUS st = RegEnumKeyEx(key.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (st == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(st, ERROR_SUCCESS);
        keys.emplace_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    cch = 5;  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyEx(key.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    char data[8];
    DWORD cb = sizeof data, type = 0;
    cch = sizeof name;
    // Values keep the order in which they were first set, unlike the sorted subkeys, so index 0 is
    // "second" with the replaced data.
    ASSERT_EQ(RegEnumValue(key.get(), 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(data), &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "second");
    EXPECT_EQ(std::string(data), "333");
    cch = sizeof name;
    // "1" and its terminator need two bytes, so one is too few; the needed size comes back in cb.
    cb = 1;
    EXPECT_EQ(RegEnumValue(key.get(), 1, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(data), &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 2u);
    cch = sizeof name;
    EXPECT_EQ(RegEnumValue(key.get(), 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0;
    ASSERT_EQ(RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values, &max_name,
                              &max_data, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 3u);
    // Name lengths leave out the terminator: 5 for "Alpha" and 6 for "second". Data sizes include
    // it, so "333" counts as 4.
    EXPECT_EQ(max_subkey, 5u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(max_name, 6u);
    EXPECT_EQ(max_data, 4u);
}

TEST_F(Registry, ChangesAreWrittenWholeAndVolatileKeysAreNot)
{
    platform::unique_hkey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\W", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                             nullptr),
              ERROR_SUCCESS);
    platform::unique_hkey temp;
    // A volatile key may stand beside lasting ones under the same parent; it works like any other
    // key until the store is loaded again.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Temp", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, temp.put(), nullptr),
              ERROR_SUCCESS);
    set_sz(temp.get(), "t", "gone after a restart");
    // The lengths run from 0 to 19, so the set also holds an empty text. Each of the twenty
    // changes is a chance to leave a temporary file behind.
    for (size_t i = 0; i < 20; ++i)
        set_sz(key.get(), ("v" + std::to_string(i)).c_str(), std::string(i, 'x'));
    // No temporary file is left beside the store.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "registry.txt");
    }
    // Exactly one entry also proves that the store has been written by now, although both handles
    // are still open and nothing asked for a flush.
    EXPECT_EQ(files, 1u);

    platform::registry_reset_for_test(m_file);
    platform::unique_hkey again;
    // The volatile key must be missing while its lasting neighbour below is found, so the loss is
    // not that of the whole file.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Temp", 0, KEY_READ, again.put()), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\W", 0, KEY_READ, again.put()), ERROR_SUCCESS);
    EXPECT_EQ(get_sz(again.get(), "v19"), std::string(19, 'x'));
}

TEST_F(Registry, ACorruptFileIsRefusedWholeAndLeftAlone)
{
    platform::unique_hkey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                             nullptr),
              ERROR_SUCCESS);
    set_sz(key.get(), "a", "1");
    set_sz(key.get(), "b", "2");
    // Let go of the handle before the file is replaced and loaded several times.
    key.reset();

    std::string text;
    {
        // The inner block closes the reader before the file is opened for writing.
        std::ifstream in(m_file);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    const std::string cut = text.substr(0, text.size() - 5);  // the end line is lost
    // The four cases are a file without its end, a line of no known form, content after the end
    // line, and an empty file. The last differs from a missing file, which is a valid empty store.
    for (const std::string& bad : {cut, std::string("garbage\n"), text + "key HKLM =X\n", std::string()}) {
        {
            // Closing the stream at the end of the block flushes it, so the store loads the
            // complete bad text.
            std::ofstream out(m_file, std::ios::trunc);
            out << bad;
        }
        platform::registry_reset_for_test(m_file);
        EXPECT_NE(platform::registry_load_error(), "") << bad;
        platform::unique_hkey k;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\C", 0, KEY_READ, k.put()), ERROR_BADDB);
        // Creating a key must fail too. If it succeeded, the store would write its own content
        // over a file it could not read.
        EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\D", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(),
                                 nullptr),
                  ERROR_BADDB);
        // Read after the failed create, to show that the attempt left every byte in place.
        std::ifstream in(m_file);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), bad);  // never overwritten
    }
}

TEST_F(Registry, AChangeByAnotherWriterIsSeen)
{
    platform::unique_hkey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                             nullptr),
              ERROR_SUCCESS);
    set_sz(key.get(), "a", "1");
    std::string text;
    {
        std::ifstream in(m_file);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    // Another writer adds a value (same form, written beside and renamed over, as the store does).
    const std::string added = "value =b 1 =320000\n";
    const std::string key_line = "key HKLM =SOFTWARE =X\n";
    // Value lines follow the line of their key, so the position just behind this line puts the new
    // value into X.
    const size_t at = text.find(key_line);
    // Fatal, because adding the line length to npos would wrap round and give a wrong place to
    // insert.
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + key_line.size(), added);
    // In the same directory as the store, so that the rename stays within one file system and
    // replaces the file in a single step.
    const std::string temp = m_file + ".other";
    {
        std::ofstream out(temp);
        out << text;
    }
    fs::rename(temp, m_file);
    // There is no reset in between: the query itself has to notice the replaced file.
    EXPECT_EQ(get_sz(key.get(), "b"), "2");  // the open handle reaches the new content
}

TEST_F(Registry, DumpShowsKeysAndValues)
{
    platform::unique_hkey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{Y}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    set_sz(key.get(), nullptr, "Y Class");
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueEx(key.get(), "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(platform::registry_dump("HKCR\\clsid", text), ERROR_SUCCESS);
    // The headings use the full root name and the stored spelling CLSID, although the path was
    // asked for with a short root and in lower case. The default value is shown as @, and a DWORD
    // in hexadecimal and then decimal.
    EXPECT_EQ(text, "[HKEY_CLASSES_ROOT\\CLSID]\n[HKEY_CLASSES_ROOT\\CLSID\\{Y}]\n  @ = REG_SZ: \"Y Class\"\n"
                    "  \"n\" = REG_DWORD: 0x00000001 (1)\n");
    EXPECT_EQ(platform::registry_dump("HKCR\\nothing", text), ERROR_FILE_NOT_FOUND);
    // An empty path dumps the whole store, where the key appears under its machine path.
    ASSERT_EQ(platform::registry_dump("", text), ERROR_SUCCESS);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{Y}]"), std::string::npos);
}

TEST(RegistryMemory, WithoutAFileTheStoreLivesInMemory)
{
    // An empty path means no file. This test has no fixture, so it also clears whatever an earlier
    // test left.
    platform::registry_reset_for_test("");
    platform::unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"M", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // Two characters and the terminator at two bytes each make 6. The narrow query below must
    // convert them.
    ASSERT_EQ(RegSetValueExW(key.get(), u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ok"), 6), ERROR_SUCCESS);
    char buf[8];
    DWORD cb = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key.get(), "v", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buf), "ok");
    platform::registry_reset_for_test("");
    // Without a file the reset loses everything. The old handle is still recognised, but its key
    // is gone, so the answer is not that of a closed handle.
    EXPECT_EQ(RegQueryValueExA(key.get(), "v", nullptr, nullptr, nullptr, &cb), ERROR_KEY_DELETED);
}
