// The parts of the XML document handler that do not depend on the owner: the schema file search,
// the registry's fallback folder, the schema names in a parser's reason and the parse-error text.
#include "xml/koFdtXmlHandler.h"

#include "runtime/koFdtInternal.h"

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <cstring>
#include <string>

namespace {

// Registry values longer than this (in bytes, the terminating zero included) are not read.
constexpr DWORD kSchemaFolderMaxBytes = 512;

bool is_name_char(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// The search below one folder; dir ends in a backslash.
HRESULT find_below(const std::string& dir, const std::string& name, int depth, std::string& path)
{
    WIN32_FIND_DATAA data{};
    {
        platform::unique_find_handle exact(FindFirstFileA((dir + name).c_str(), &data));
        if (exact && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            path = dir + data.cFileName;
            return S_OK;
        }
    }
    if (depth >= kMaxSchemaSearchDepth)
        return S_FALSE;
    std::vector<std::string> folders;
    {
        platform::unique_find_handle list(FindFirstFileExA((dir + "*").c_str(), FindExInfoStandard, &data,
                                                           FindExSearchLimitToDirectories, nullptr, 0));
        if (!list)
            return S_FALSE;
        do {
            const std::string entry = data.cFileName;
            // Linked folders are left alone: a link back up the tree would never end.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || entry == "." || entry == "..")
                continue;
            folders.push_back(entry);
        } while (FindNextFileA(list.get(), &data));
    }
    for (const std::string& folder : folders) {
        if (find_below(dir + folder + "\\", name, depth + 1, path) == S_OK)
            return S_OK;
    }
    return S_FALSE;
}

}  // namespace

namespace kofdt::detail {

HRESULT find_schema_file(BSTR folder, BSTR fileName, BSTR* path)
{
    // An empty folder would make the search start at the root of the file system.
    if (SysStringLen(folder) == 0 || SysStringLen(fileName) == 0 || !path)
        return E_INVALIDARG;
    *path = nullptr;
    std::string dir = platform::to_utf8(platform::bstr_view(folder));
    if (dir.back() != '\\')
        dir.push_back('\\');
    std::string found;
    if (find_below(dir, platform::to_utf8(platform::bstr_view(fileName)), 0, found) != S_OK)
        return S_FALSE;
    *path = alloc_bstr(platform::to_utf16(found));
    return *path ? S_OK : E_OUTOFMEMORY;
}

HRESULT read_schema_folder(const char* key, std::u16string& folder)
{
    folder.clear();
    if (!key || !*key)
        return S_FALSE;
    // Reading is all the fallback needs; a user without write rights on the machine's keys can
    // open it so.
    platform::unique_hkey opened;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, opened.put()) != ERROR_SUCCESS)
        return S_FALSE;
    char buffer[kSchemaFolderMaxBytes] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof(buffer);
    if (RegQueryValueExA(opened.get(), "value0", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
        return S_FALSE;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || buffer[size - 1] != '\0')
        return S_FALSE;
    folder = platform::to_utf16(std::string_view(buffer, std::strlen(buffer)));
    return folder.empty() ? S_FALSE : S_OK;
}

std::vector<std::u16string> schema_names_in_reason(std::u16string_view reason, bool* anyXml)
{
    std::vector<std::u16string> names;
    bool any = false;
    size_t from = 0;
    while (from < reason.size()) {
        const size_t at = reason.find(u".xml", from);
        if (at == std::u16string_view::npos)
            break;
        any = true;
        size_t start = at;
        while (start > from && is_name_char(reason[start - 1]))
            --start;
        if (start < at) {
            std::u16string name(reason.substr(start, at - start));
            name.append(u".xml");
            names.push_back(std::move(name));
        }
        // The character after ".xml" ends the name and is not searched again.
        from = at + 5;
    }
    if (anyXml)
        *anyXml = any;
    return names;
}

HRESULT format_parse_error(IXMLDOMParseError* error, BSTR* text)
{
    if (!error || !text)
        return E_POINTER;
    LONG code = 0;
    LONG line = 0;
    LONG column = 0;
    HRESULT hr = error->get_errorCode(&code);
    if (SUCCEEDED(hr))
        hr = error->get_line(&line);
    if (SUCCEEDED(hr))
        hr = error->get_linepos(&column);
    platform::unique_bstr reason;
    if (SUCCEEDED(hr))
        hr = error->get_reason(reason.put());
    RETURN_IF_FAILED(hr);
    // The reason is the parser's text: an argument, never part of the format.
    return FormatBstr(text, u"Error 0x%08x\nLine %ld, Column %ld\n\n%s", static_cast<ULONG>(code), line, column,
                      reason.get() ? reason.get() : u"");
}

const char* schema_table_key(const char* const* table)
{
    if (!table)
        return nullptr;
    while (*table && **table)
        ++table;
    return *table ? table[1] : nullptr;
}

}  // namespace kofdt::detail
