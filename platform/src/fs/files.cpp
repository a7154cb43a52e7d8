// File search, attributes and directories over POSIX, with names found without regard to case.
#include "fs_internal.h"

#include "platform/text.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::detail::fs {

// Implements Win32 file search, attribute, directory and delete calls over POSIX. The A and W
// entry points turn names into std::string with path_of() and share one body each; paths then pass
// through to_native() for the slashes and resolve_native(), which looks up names missing as
// written by their folded form. A search collects its results when it starts and keeps them in a
// mutex-guarded table under a made-up handle. FindNextFile only steps through that stored list,
// and FindClose must be called to release it. Failures are reported through SetLastError.
std::string to_native(std::string_view path)
{
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

}  // namespace platform::detail::fs

using namespace platform::detail::fs;

namespace {

// The folded form is kept beside the name on disk so that sorting and matching need not fold it
// again.
struct entry {
    std::string name;
    std::string folded;
};

// The names in a folder (without "." and ".."), in case-folded order; false when it cannot be listed.
bool list_folder(const std::string& folder, std::vector<entry>& out)
{
    // Cleared before the folder is opened, so a failed listing leaves no old names behind;
    // start_search() relies on this when it ignores the result.
    out.clear();
    // An empty folder means the current directory, the same convention join() follows.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return false;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        out.push_back({name, fold_name(name)});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const entry& a, const entry& b) {
        // Names that differ only in case are ordered by their raw bytes, which makes the order
        // independent of readdir(): "README" comes before "Readme".
        return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
    });
    return true;
}

// Uses lstat(), so a symbolic link whose target is gone still counts as present.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string& folder, const std::string& name)
{
    // Adding a slash to an empty folder would turn a relative name into one under the root.
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Walks the path one component at a time and replaces a name missing as written by the one on disk
// with the same folded form. If the disk has "data/maps", "Data/Maps/new.txt" becomes
// "data/maps/new.txt" even when new.txt does not exist, so the result can name something still to
// be created.
std::string resolve_native(const std::string& native)
{
    if (native.empty())
        return native;
    std::string current = native[0] == '/' ? "/" : "";
    bool searching = true;
    size_t i = 0;
    std::vector<entry> entries;
    while (i < native.size()) {
        size_t j = native.find('/', i);
        if (j == std::string::npos)
            j = native.size();
        const std::string name = native.substr(i, j - i);
        i = j + 1;
        // Empty components are skipped, so "a//b" becomes "a/b".
        if (name.empty())
            continue;
        std::string next = join(current, name);
        // The exact spelling is tried first: it wins over variants in another case, and the folder
        // is listed only on a miss.
        if (searching && name != "." && name != ".." && !exists(next)) {
            // Stays false unless a match is found; the remaining components are then appended as
            // given, since nothing can exist below a missing folder.
            searching = false;
            if (list_folder(current, entries)) {
                const std::string folded = fold_name(name);
                for (const entry& e : entries) {
                    if (e.folded == folded) {
                        next = join(current, e.name);
                        searching = true;
                        // The first entry in sorted order wins when several names differ only in
                        // case.
                        break;
                    }
                }
            }
        }
        current = std::move(next);
    }
    // Splitting loses a trailing slash, so it is put back. `current` is not empty here: the path
    // either began with '/' or had at least one component.
    if (native.size() > 1 && native.back() == '/' && current.back() != '/')
        current += '/';
    return current;
}

// The sum is unsigned and wraps, so a time before 1970 also works: tv_sec -1 gives 11644473599
// seconds after 1601.
FILETIME to_filetime(const timespec& t)
{
    // 100 ns ticks since 1601-01-01.
    const auto ticks = (static_cast<ULONGLONG>(t.tv_sec) + 11644473600ull) * 10000000ull +
                       static_cast<ULONGLONG>(t.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

DWORD attributes_of(const struct stat& st)
{
    DWORD attrs = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Only the owner's write bit decides, and a directory is not marked read-only whatever its
    // mode.
    if (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        attrs |= FILE_ATTRIBUTE_READONLY;
    return attrs;
}

// Why a path has nothing at it: the folder above is there or not.
DWORD missing_error(const std::string& resolved)
{
    // The search starts before the last character so that a trailing slash is passed over: for
    // "a/b/" it finds the slash at index 1 and tests "a".
    const size_t slash = resolved.find_last_of('/', resolved.size() > 1 ? resolved.size() - 2 : 0);
    // A bare name lies in the current directory, so only the file itself can be missing.
    if (slash == std::string::npos)
        return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    const std::string parent = slash == 0 ? "/" : resolved.substr(0, slash);
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// ---------------------------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------------------------

struct found {
    std::string name;
    DWORD attributes = 0;
    ULONGLONG size = 0;
    FILETIME written{};
};

// A snapshot: files created or deleted after the start do not change the results. `next` indexes
// the first result not yet handed out.
struct search {
    std::vector<found> results;
    size_t next = 0;
};

// Guards both the search table and g_next_search; hold it for any access to either.
std::mutex& search_lock()
{
    static std::mutex m;
    return m;
}
std::unordered_map<uintptr_t, search>& searches()
{
    static std::unordered_map<uintptr_t, search> table;
    return table;
}
// Search handles lie far above the kernel's 32-bit ids, so the two can never be mistaken.
uintptr_t g_next_search = static_cast<uintptr_t>(0x7E0000000000ull);

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Matches without recursion. `star` is the last '*' seen and `mark` the name position from which
// the rest of the pattern is tried. On a mismatch the star swallows one more character: for "*ab"
// against "aab", the try at 0 fails at the second 'a' and the try at 1 succeeds.
bool glob(std::string_view pattern, std::string_view name)
{
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing and may be skipped; other leftover pattern characters
    // mean no match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Both folded. "X.*" also matches "X" without an extension, as on the platform.
bool matches(const std::string& pattern, const std::string& name)
{
    if (glob(pattern, name))
        return true;
    // Also lets "*.*" match names without a dot, because "*" alone is tried next.
    return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
           glob(std::string_view(pattern).substr(0, pattern.size() - 2), name);
}

// Fills `out` and returns whether the entry may be reported; false also covers an entry that
// vanished after the listing.
bool describe(const std::string& folder, const std::string& name, found& out)
{
    struct stat st {};
    // stat() describes a link's target; lstat() is the fallback for a link whose target is
    // missing, so it is still listed.
    if (::stat(join(folder, name).c_str(), &st) != 0 && ::lstat(join(folder, name).c_str(), &st) != 0)
        return false;
    out.name = name;
    out.attributes = attributes_of(st);
    // As the platform marks a symbolic link, so a tree walk can keep out of linked folders.
    struct stat link {};
    if (::lstat(join(folder, name).c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        out.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    out.size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
    out.written = to_filetime(st.st_mtim);
    return name.size() < MAX_PATH;  // a name the record cannot hold is left out
}

// Returns the first result in `first` and keeps the whole list for next_result(). On failure it
// sets the last error and leaves the table unchanged.
HANDLE start_search(const std::string& pattern_path, bool directories_only, found& first)
{
    const std::string native = to_native(pattern_path);
    // Splits at the last slash, so wildcards work only in the final component; the folder part is
    // resolved as an ordinary path.
    const size_t slash = native.find_last_of('/');
    const std::string folder_part = slash == std::string::npos ? "" : native.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? native : native.substr(slash + 1);
    std::string folder = folder_part.empty() ? "" : resolve_native(folder_part);
    // Drops the slash kept by the split, except for the root, which would become empty and mean
    // the current directory.
    if (!folder.empty() && folder != "/" && folder.back() == '/')
        folder.pop_back();
    struct stat st {};
    // A missing folder is reported as a bad path, unlike a folder without matches, which gives
    // ERROR_FILE_NOT_FOUND below.
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A path ending in a slash names no entry to look for.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    search s;
    const std::string folded_pattern = fold_name(pattern);
    auto add = [&](const std::string& name) {
        found f;
        if (describe(folder, name, f) && (!directories_only || (f.attributes & FILE_ATTRIBUTE_DIRECTORY)))
            s.results.push_back(std::move(f));
    };
    if (!has_wildcard(pattern)) {
        if (pattern == "." || pattern == "..") {
            add(pattern);
        } else {
            // Goes through resolve_native() so that the reported name has the case found on disk,
            // not the case asked for.
            const std::string resolved = resolve_native(join(folder, pattern));
            const size_t cut = resolved.find_last_of('/');
            const std::string name = cut == std::string::npos ? resolved : resolved.substr(cut + 1);
            // resolve_native() also returns names it could not find, so existence has to be
            // checked again.
            if (exists(join(folder, name)))
                add(name);
        }
    } else {
        // list_folder() leaves these two out, so they are tested here and come first in the
        // results.
        for (const char* dots : {".", ".."})
            if (matches(folded_pattern, dots))
                add(dots);
        std::vector<entry> entries;
        list_folder(folder, entries);
        for (const entry& e : entries)
            if (matches(folded_pattern, e.folded))
                add(e.name);
    }
    // No table entry is made for an empty search, so there is no handle to close.
    if (s.results.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Copied before the list is moved into the table; `next` starts at 1 because this result is
    // already handed out.
    first = s.results[0];
    s.next = 1;
    // Taken only for the table update, so reading the folder does not hold up other searches.
    std::lock_guard guard(search_lock());
    const uintptr_t id = g_next_search;
    // The counter only goes up, so the handle of a closed search does not come to mean a later
    // one.
    g_next_search += 8;
    searches().emplace(id, std::move(s));
    return reinterpret_cast<HANDLE>(id);
}

bool next_result(HANDLE h, found& out)
{
    std::lock_guard guard(search_lock());
    auto it = searches().find(reinterpret_cast<uintptr_t>(h));
    if (it == searches().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The entry stays in the table at the end, so further calls give the same error until
    // FindClose.
    if (it->second.next >= it->second.results.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    // Copied out under the lock, so a FindClose on another thread cannot remove the record while
    // it is read.
    out = it->second.results[it->second.next++];
    return true;
}

template <typename Data>
void fill(const found& f, Data* data)
{
    // Zeroes the record first, so fields not set below do not carry over the caller's old
    // contents.
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = f.attributes;
    // All three times are the last modification time.
    data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime = f.written;
    data->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(f.size & 0xFFFFFFFFu);
    if constexpr (sizeof(data->cFileName[0]) == 1) {
        // describe() passes only names shorter than MAX_PATH bytes, so name and terminator fit.
        std::memcpy(data->cFileName, f.name.c_str(), f.name.size() + 1);
    } else {
        const std::u16string wide = platform::to_utf16(f.name);
        // The count is in 16-bit units, hence the factor 2. A longer name is cut, and the next
        // line supplies the terminator that the cut would lose.
        std::memcpy(data->cFileName, wide.c_str(), (std::min<size_t>(wide.size(), MAX_PATH - 1) + 1) * 2);
        data->cFileName[MAX_PATH - 1] = 0;
    }
}

// A null narrow name becomes an empty path, which the shared bodies report as an error.
std::string path_of(LPCSTR s) { return s ? std::string(s) : std::string(); }
std::string path_of(LPCWSTR s) { return platform::to_utf8(s); }

template <typename Ch, typename Data>
HANDLE find_first(const Ch* name, Data* data, bool directories_only)
{
    if (!name || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    found first;
    HANDLE h = start_search(path_of(name), directories_only, first);
    // The caller's record is written only on success.
    if (h != INVALID_HANDLE_VALUE)
        fill(first, data);
    return h;
}

template <typename Data>
BOOL find_next(HANDLE h, Data* data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    found f;
    if (!next_result(h, f))
        return FALSE;
    fill(f, data);
    return TRUE;
}

// Follows links: a link reports its target's attributes, and one with a missing target counts as
// not there.
DWORD attributes_at(const std::string& path)
{
    const std::string resolved = resolve_native(to_native(path));
    struct stat st {};
    if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
        SetLastError(resolved.empty() ? ERROR_PATH_NOT_FOUND : missing_error(resolved));
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes_of(st);
}

// Creates only the last component; a missing parent is an error. A folder that exists in another
// case resolves to its real name, so it gives ERROR_ALREADY_EXISTS instead of a second folder.
BOOL create_directory(const std::string& path)
{
    std::string resolved = resolve_native(to_native(path));
    // Removes trailing slashes but keeps the root's single one.
    while (resolved.size() > 1 && resolved.back() == '/')
        resolved.pop_back();
    if (resolved.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (::mkdir(resolved.c_str(), 0777) == 0)
        return TRUE;
    // errno is read straight after mkdir(), before another call can change it. ENOTDIR means that
    // part of the parent path is not a folder, hence the path error.
    switch (errno) {
    case EEXIST: SetLastError(ERROR_ALREADY_EXISTS); break;
    case ENOENT:
    case ENOTDIR: SetLastError(ERROR_PATH_NOT_FOUND); break;
    case EACCES:
    case EPERM:
    case EROFS: SetLastError(ERROR_ACCESS_DENIED); break;
    default: SetLastError(ERROR_INVALID_FUNCTION); break;
    }
    return FALSE;
}

// Uses lstat(), so a link is removed itself and its target is left alone.
BOOL delete_file(const std::string& path)
{
    const std::string resolved = resolve_native(to_native(path));
    struct stat st {};
    if (resolved.empty() || ::lstat(resolved.c_str(), &st) != 0) {
        SetLastError(resolved.empty() ? ERROR_PATH_NOT_FOUND : missing_error(resolved));
        return FALSE;
    }
    // Directories are refused before unlink() is tried, and any unlink() failure is reported as
    // denied access.
    if (S_ISDIR(st.st_mode) || ::unlink(resolved.c_str()) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

// Writes the resolved path, with forward slashes and the case found on disk. The return value has
// two meanings: the length without terminator on success, or the size needed with it when the
// buffer is missing or too small.
template <typename Ch>
DWORD long_path(const std::string& path, Ch* out, DWORD size)
{
    if (path.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string resolved = resolve_native(to_native(path));
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0) {
        SetLastError(missing_error(resolved));
        return 0;
    }
    std::basic_string<Ch> text;
    if constexpr (sizeof(Ch) == 1)
        text = resolved;
    else
        text = platform::to_utf16(resolved);
    // Equal is still too small because of the terminator: a path of 10 characters needs size 11.
    // The call then returns 11, and on success 10.
    if (!out || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(Ch));
    return static_cast<DWORD>(text.size());
}

}  // namespace

// The result need not exist, and the last error is not set here.
std::string platform::resolve_path(std::string_view path) { return resolve_native(to_native(path)); }
std::string platform::resolve_path(std::u16string_view path) { return resolve_path(platform::to_utf8(path)); }

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData)
{
    return find_first(lpFileName, lpFindFileData, false);
}
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData)
{
    return find_first(lpFileName, lpFindFileData, false);
}
// The info level, the filter and the flags are ignored; `lpFindFileData` must point to a full
// WIN32_FIND_DATAA. Of the search options only the limit to directories has an effect.
HANDLE FindFirstFileExA(LPCSTR lpFileName, FINDEX_INFO_LEVELS, LPVOID lpFindFileData, FINDEX_SEARCH_OPS fSearchOp,
                        LPVOID, DWORD)
{
    return find_first(lpFileName, static_cast<WIN32_FIND_DATAA*>(lpFindFileData),
                      fSearchOp == FindExSearchLimitToDirectories);
}
HANDLE FindFirstFileExW(LPCWSTR lpFileName, FINDEX_INFO_LEVELS, LPVOID lpFindFileData, FINDEX_SEARCH_OPS fSearchOp,
                        LPVOID, DWORD)
{
    return find_first(lpFileName, static_cast<WIN32_FIND_DATAW*>(lpFindFileData),
                      fSearchOp == FindExSearchLimitToDirectories);
}
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) { return find_next(hFindFile, lpFindFileData); }
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) { return find_next(hFindFile, lpFindFileData); }

// Frees the stored results. Closing the same handle twice fails the second time with
// ERROR_INVALID_HANDLE.
BOOL FindClose(HANDLE hFindFile)
{
    std::lock_guard guard(search_lock());
    if (searches().erase(reinterpret_cast<uintptr_t>(hFindFile)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) { return attributes_at(path_of(lpFileName)); }
DWORD GetFileAttributesW(LPCWSTR lpFileName) { return attributes_at(path_of(lpFileName)); }
// The security attributes are ignored; the mode comes from mkdir() and the process umask.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) { return create_directory(path_of(lpPathName)); }
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) { return create_directory(path_of(lpPathName)); }
BOOL DeleteFileA(LPCSTR lpFileName) { return delete_file(path_of(lpFileName)); }
BOOL DeleteFileW(LPCWSTR lpFileName) { return delete_file(path_of(lpFileName)); }
DWORD GetLongPathNameA(LPCSTR lpszShortPath, LPSTR lpszLongPath, DWORD cchBuffer)
{
    return long_path(path_of(lpszShortPath), lpszLongPath, cchBuffer);
}
DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer)
{
    return long_path(path_of(lpszShortPath), lpszLongPath, cchBuffer);
}

// A null path gives FALSE without touching the last error, while a missing one leaves the error
// set by attributes_at().
BOOL PathFileExistsA(LPCSTR pszPath) { return pszPath && attributes_at(pszPath) != INVALID_FILE_ATTRIBUTES; }
BOOL PathFileExistsW(LPCWSTR pszPath) { return pszPath && attributes_at(path_of(pszPath)) != INVALID_FILE_ATTRIBUTES; }
// As on the platform, a directory answers FILE_ATTRIBUTE_DIRECTORY rather than TRUE.
BOOL PathIsDirectoryA(LPCSTR pszPath)
{
    const DWORD attrs = pszPath ? attributes_at(pszPath) : INVALID_FILE_ATTRIBUTES;
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY : FALSE;
}
// The temporary string lives until the call returns, so the pointer passed on stays valid.
BOOL PathIsDirectoryW(LPCWSTR pszPath) { return pszPath ? PathIsDirectoryA(path_of(pszPath).c_str()) : FALSE; }
