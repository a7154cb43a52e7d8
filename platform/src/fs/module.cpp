// Module handles and file names: a module is the load address of a shared object, found with
// dladdr; the program's own file comes from /proc/self/exe.
#include "fs_internal.h"

#include "platform/text.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

namespace {

// Serves the module lookups in their narrow and wide forms through shared helpers. A file name
// starts in module_file, passes through module_file_name, which converts it for wide callers, and
// ends in copy_truncated, which settles truncation and the returned length. Handles come from
// find_module, which walks the loaded objects with visit_module and compares folded names, or from
// dladdr on an address. The one shared state is the override path: while set, it replaces the file
// name of any handle, and it is touched only under override_lock.
std::mutex& override_lock()
{
    static std::mutex m;
    return m;
}
std::string& override_path()
{
    static std::string path;
    return path;
}

std::string program_file()
{
    char buf[PATH_MAX + 1];
    // readlink writes no NUL, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Asks dladdr which base holds the program's own headers, whose address the kernel passes in the
// auxiliary vector. The result is thus comparable with the handles the other lookups give; null
// when either step fails.
HMODULE program_module()
{
    Dl_info info{};
    const auto phdr = reinterpret_cast<const void*>(::getauxval(AT_PHDR));
    if (phdr && ::dladdr(phdr, &info) && info.dli_fbase)
        return static_cast<HMODULE>(info.dli_fbase);
    return nullptr;
}

// The file of a module; empty when the handle names none.
std::string module_file(HMODULE module)
{
    {
        std::lock_guard guard(override_lock());
        if (!override_path().empty())
            return override_path();
    }
    if (!module || module == program_module())
        return program_file();
    Dl_info info{};
    // dladdr accepts an address anywhere inside a module, so the base must match exactly: a handle
    // 16 bytes past it names nothing.
    if (!::dladdr(module, &info) || info.dli_fbase != static_cast<void*>(module) || !info.dli_fname)
        return {};
    if (!*info.dli_fname)
        return program_file();
    char full[PATH_MAX + 1];
    return ::realpath(info.dli_fname, full) ? std::string(full) : std::string(info.dli_fname);
}

// `size` counts characters, the NUL included. With size 4, "abc" fits and returns 3, while "abcd"
// leaves "abc" plus the NUL, returns 4 and sets the last error.
template <typename Ch>
DWORD copy_truncated(const std::basic_string<Ch>& text, Ch* out, DWORD size)
{
    if (!out || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() < size) {
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(Ch));
        return static_cast<DWORD>(text.size());
    }
    std::memcpy(out, text.data(), (size - 1) * sizeof(Ch));
    out[size - 1] = Ch{};
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

// GetModuleFileName for both forms: ERROR_MOD_NOT_FOUND for a module that is not there.
template <typename Ch>
DWORD module_file_name(HMODULE module, Ch* out, DWORD size)
{
    const std::string file = module_file(module);
    if (file.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if constexpr (std::is_same_v<Ch, char>)
        return copy_truncated(file, out, size);
    else
        return copy_truncated(platform::to_utf16(file), out, size);
}

struct module_search {
    std::string wanted;  // folded
    HMODULE found = nullptr;
};

// Lets Windows and Linux spellings meet: "libfoo.so.6", "foo.dll" and "foo" all give "foo". The
// cut is at the first dot.
std::string stem(const std::string& folded)
{
    std::string s = folded;
    if (s.rfind("lib", 0) == 0)
        s = s.substr(3);
    const size_t dot = s.find('.');
    return dot == std::string::npos ? s : s.substr(0, dot);
}

int visit_module(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<module_search*>(data);
    // Objects listed without a name, such as the main program, are passed over; find_module
    // reaches the program through an empty name instead.
    if (!info->dlpi_name || !*info->dlpi_name)
        return 0;
    std::string name = info->dlpi_name;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const std::string folded = platform::detail::fs::fold_name(name);
    if (folded != search->wanted && stem(folded) != stem(search->wanted))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_LOAD)
            continue;
        Dl_info dl{};
        // The load offset plus a segment's address lies inside the mapped object; dladdr turns
        // that into the base used as the handle everywhere else.
        const auto address = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        if (::dladdr(address, &dl) && dl.dli_fbase) {
            search->found = static_cast<HMODULE>(dl.dli_fbase);
            // A nonzero result ends dl_iterate_phdr, so the first match wins.
            return 1;
        }
    }
    return 0;
}

HMODULE find_module(const std::string& name)
{
    if (name.empty())
        return program_module();
    std::string base = platform::detail::fs::to_native(name);
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    module_search search{platform::detail::fs::fold_name(base)};
    ::dl_iterate_phdr(&visit_module, &search);
    if (!search.found)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return search.found;
}

}  // namespace

HMODULE platform::module_of_address(const void* address)
{
    Dl_info info{};
    if (!address || !::dladdr(address, &info))
        return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE platform::current_module()
{
    // Its own address identifies the module this function is linked into, whichever module calls
    // it.
    return module_of_address(reinterpret_cast<const void*>(&platform::current_module));
}

void platform::set_module_path_for_test(std::string_view path)
{
    std::lock_guard guard(override_lock());
    // An empty path switches the override off again.
    override_path() = std::string(path);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    return module_file_name(hModule, lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    return module_file_name(hModule, lpFilename, nSize);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) { return find_module(lpModuleName ? lpModuleName : ""); }
HMODULE GetModuleHandleW(LPCWSTR lpModuleName) { return find_module(platform::to_utf8(lpModuleName)); }
