// Paths below the module's folder.
#include "runtime/koFdtModulePath.h"

#include "runtime/koFdtInternal.h"
#include "platform/comutil.h"
#include "platform/fs.h"
#include "platform/text.h"

#include <array>
#include <string>
#include <vector>

using namespace kofdt::detail;

namespace {

// The folder of the module that holds this code, with its trailing separator; empty when the
// module's file cannot be had.
std::u16string module_folder()
{
    // The address of a function in this code selects the module, so code built into a DLL gets the
    // DLL's folder and not that of the host process.
    const HMODULE module = platform::module_of_address(reinterpret_cast<const void*>(&ResolveModulePath));
    std::vector<WCHAR> name(260);
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0)
            return {};
        // A truncated name returns the full buffer size, so only a smaller count is a whole path.
        // Otherwise the buffer grows from 260 to 520, then 1040.
        if (n < name.size())
            break;
        name.resize(name.size() * 2);  // cut: try a larger buffer
    }
    std::u16string path(name.data());
    // Without a buffer the call returns the size including the terminator; with one it returns the
    // length without it, hence n < needed on success. On failure the unexpanded path is used.
    const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (needed > 0) {
        std::vector<WCHAR> longName(needed);
        const DWORD n = GetLongPathNameW(path.c_str(), longName.data(), needed);
        if (n > 0 && n < needed)
            path.assign(longName.data(), n);
    }
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

BSTR new_bstr(std::u16string_view text)
{
    BSTR s = alloc_bstr(text);
    if (!s)
        _com_issue_error(E_OUTOFMEMORY);
    return s;
}

}  // namespace

BOOL IsRelativePath(LPCOLESTR path)
{
    const std::u16string lower = platform::to_lower(wide_view(path));
    // A path from the root ("\x", "/x", "\\server\share") is not below any folder.
    if (!lower.empty() && (lower[0] == u'\\' || lower[0] == u'/'))
        return FALSE;
    static constexpr std::array<std::u16string_view, 5> kAbsoluteMarks{u"http://", u"ftp://", u"file://", u":\\",
                                                                         u":/"};
    // The marks count anywhere in the text: "C:\x" is absolute through ":\", while "C:x" and an
    // empty path pass as relative.
    for (auto mark : kAbsoluteMarks)
        if (lower.find(mark) != std::u16string::npos)
            return FALSE;
    return TRUE;
}

BSTR ResolveModulePath(LPCOLESTR path)
{
    if (!IsRelativePath(path))
        return new_bstr(wide_view(path));
    return new_bstr(module_folder() + std::u16string(wide_view(path)));
}

// When "sub\a.xml" does not exist below the module folder, the answer is "a.xml" directly in that
// folder, whose existence is not checked. The caller frees the returned text.
BSTR ResolveModulePathOrFallback(LPCOLESTR path, bool checkExists)
{
    BSTR resolved = ResolveModulePath(path);
    if (!checkExists || PathFileExistsW(resolved))
        return resolved;
    SysFreeString(resolved);
    const std::u16string_view p = wide_view(path);
    const size_t slash = p.find_last_of(u"\\/");
    const std::u16string_view fileName = slash == std::u16string_view::npos ? p : p.substr(slash + 1);
    return new_bstr(module_folder() + std::u16string(fileName));
}
