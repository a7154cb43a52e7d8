// LoadString finds the texts a module registered and cuts them to the buffer as the platform does.
#include "platform/resource.h"

#include "platform/lasterror.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr platform::string_resource k_strings[] = {
    {101, u"Configuration"},
    {102, u"Gr\u00FC\u00DFe"},  // two characters of two UTF-8 bytes each
    {103, u""},
};

struct table_registration {
    table_registration() { platform::register_string_table(k_strings); }
    ~table_registration() { platform::unregister_string_table(k_strings); }
};

HMODULE self() { return platform::module_of_address(k_strings); }

}  // namespace

TEST(StringTable, LoadsAndCutsToTheBuffer)
{
    table_registration registered;
    struct row {
        UINT id;
        int size;
        int expected;
        const char* text;
    };
    const row rows[] = {
        {101, 64, 13, "Configuration"},
        {101, 14, 13, "Configuration"},  // exactly fits with its terminator
        {101, 6, 5, "Confi"},            // cut to size - 1
        {101, 1, 0, ""},
        {102, 64, 7, "Gr\xC3\xBC\xC3\x9F" "e"},
        {102, 5, 4, "Gr\xC3\xBC"},
        {102, 6, 4, "Gr\xC3\xBC"},  // the second two-byte character does not fit whole
        {102, 4, 2, "Gr"},
    };
    for (const row& r : rows) {
        char buf[64];
        std::fill(std::begin(buf), std::end(buf), '#');
        EXPECT_EQ(LoadStringA(self(), r.id, buf, r.size), r.expected) << r.id << "/" << r.size;
        EXPECT_EQ(std::string(buf), r.text) << r.id << "/" << r.size;
    }

    char16_t wide[6];
    EXPECT_EQ(LoadStringW(self(), 101, wide, 6), 5);
    EXPECT_EQ(std::u16string(wide), u"Confi");
    EXPECT_EQ(LoadStringW(self(), 102, wide, 6), 5);
    EXPECT_EQ(std::u16string(wide), u"Gr\u00FC\u00DFe");

    // cchBufferMax == 0: a read-only pointer to the text itself and its length.
    LPCWSTR text = nullptr;
    EXPECT_EQ(LoadStringW(self(), 101, reinterpret_cast<LPWSTR>(&text), 0), 13);
    EXPECT_EQ(std::u16string_view(text, 13), u"Configuration");
    EXPECT_EQ(text, k_strings[0].text.data());
}

TEST(StringTable, MissingTextsAndModules)
{
    table_registration registered;
    char buf[8] = "keep";
    SetLastError(0);
    EXPECT_EQ(LoadStringA(self(), 999, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadStringA(self(), 103, buf, sizeof buf), 0);  // an empty text is found, and empty
    EXPECT_EQ(std::string(buf), "");
    // A null handle is the program, which holds this table here; another module does not reach it.
    EXPECT_EQ(LoadStringA(nullptr, 101, buf, sizeof buf), 7);
    EXPECT_EQ(LoadStringA(platform::current_module(), 101, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadStringA(self(), 101, nullptr, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(StringTable, UnregisteredTablesAreGone)
{
    {
        table_registration registered;
    }
    char buf[8];
    EXPECT_EQ(LoadStringA(self(), 101, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

namespace {

constexpr std::string_view k_page = "<html>page</html>";
constexpr platform::typed_resource k_resources[] = {
    platform::text_resource(platform::resource_type_html, 2010, k_page),
    platform::text_resource(platform::resource_type_html, 2011, ""),
};

struct resource_registration {
    resource_registration() { platform::register_resource_table(k_resources); }
    ~resource_registration() { platform::unregister_resource_table(k_resources); }
};

}  // namespace

TEST(TypedResources, FindLoadLockAndSizeGiveTheBytesInPlace)
{
    resource_registration registered;
    HRSRC info = FindResource(self(), MAKEINTRESOURCE(2010), RT_HTML);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(SizeofResource(self(), info), k_page.size());
    HGLOBAL loaded = LoadResource(self(), info);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(LockResource(loaded), static_cast<const void*>(k_page.data()));
    EXPECT_EQ(FreeResource(loaded), FALSE);

    HRSRC empty = FindResourceW(self(), MAKEINTRESOURCEW(2011), MAKEINTRESOURCEW(platform::resource_type_html));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SizeofResource(self(), empty), 0u);
}

// Fails if a lookup answers a row of another type, another module or an unregistered table.
TEST(TypedResources, MissingRowsSetTheLastErrorOfWhatWasMissing)
{
    struct row {
        HMODULE module;
        LPCSTR name;
        LPCSTR type;
        DWORD error;
    };
    {
        resource_registration registered;
        const row rows[] = {
            {self(), MAKEINTRESOURCE(2012), RT_HTML, ERROR_RESOURCE_NAME_NOT_FOUND},
            {self(), MAKEINTRESOURCE(2010), MAKEINTRESOURCE(5), ERROR_RESOURCE_TYPE_NOT_FOUND},
            {self(), "2010", RT_HTML, ERROR_RESOURCE_NAME_NOT_FOUND},  // text names are never found
            {self(), MAKEINTRESOURCE(2010), "HTML", ERROR_RESOURCE_TYPE_NOT_FOUND},
            {platform::current_module(), MAKEINTRESOURCE(2010), RT_HTML, ERROR_RESOURCE_TYPE_NOT_FOUND},
        };
        for (const row& r : rows) {
            SetLastError(0);
            EXPECT_EQ(FindResource(r.module, r.name, r.type), nullptr);
            EXPECT_EQ(GetLastError(), r.error);
        }
    }
    EXPECT_EQ(FindResource(self(), MAKEINTRESOURCE(2010), RT_HTML), nullptr);
    EXPECT_EQ(LoadResource(self(), nullptr), nullptr);
    EXPECT_EQ(SizeofResource(self(), nullptr), 0u);
}
