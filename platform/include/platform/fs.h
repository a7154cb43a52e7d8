// Stand-in for the file system calls (fileapi.h / libloaderapi.h / shlwapi.h subset): file search,
// attributes, directories, module file names and the path helpers the system uses.
//
// Paths keep the Windows form in the system's texts (".\htm\"); every function here maps "\" to
// "/" and finds each name without regard to case, reporting names as they are on disk. Paths that
// come back (GetModuleFileName, platform::resolve_path) are Linux paths with "/".
//
// Subset and differences from the platform:
// - No drive letters: "D:\x" is the relative name "D:/x". No short (8.3) names: cAlternateFileName
//   stays empty. Times are the file's modification time in all three FILETIME fields.
// - Attributes: FILE_ATTRIBUTE_DIRECTORY for directories, FILE_ATTRIBUTE_ARCHIVE for other files,
//   with FILE_ATTRIBUTE_READONLY when the owner may not write. Symbolic links are followed; a search
//   marks an entry that is a link with FILE_ATTRIBUTE_REPARSE_POINT besides its target's attributes.
// - A search lists "." and ".." where its pattern matches them, as the platform does, and lists the
//   other entries in case-folded name order. FindExSearchLimitToDirectories is honoured.
// - A HMODULE is the load address of a shared object (or of the program).
#pragma once

#include "platform/holder.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/types.h"

#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

inline constexpr DWORD MAX_PATH = 260;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using WIN32_FIND_DATA = WIN32_FIND_DATAA;
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using LPWIN32_FIND_DATA = WIN32_FIND_DATAA*;

enum FINDEX_INFO_LEVELS : int {
    FindExInfoStandard = 0,
    FindExInfoBasic = 1,
};
enum FINDEX_SEARCH_OPS : int {
    FindExSearchNameMatch = 0,
    FindExSearchLimitToDirectories = 1,
    FindExSearchLimitToDevices = 2,
};
inline constexpr DWORD FIND_FIRST_EX_CASE_SENSITIVE = 0x1;
inline constexpr DWORD FIND_FIRST_EX_LARGE_FETCH = 0x2;

// ---------------------------------------------------------------------------------------------
// Functions (narrow and wide forms; the plain names are the narrow ones)
// ---------------------------------------------------------------------------------------------
// The first entry matching the pattern's last part ("*" and "?" wildcards, no regard to case) in
// the folder before it. INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (no entry matches) or
// ERROR_PATH_NOT_FOUND (no such folder).
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// As FindFirstFile; fSearchOp FindExSearchLimitToDirectories lists directories only. The data
// must be a WIN32_FIND_DATAA/W for either info level.
HANDLE FindFirstFileExA(LPCSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId, LPVOID lpFindFileData,
                        FINDEX_SEARCH_OPS fSearchOp, LPVOID lpSearchFilter, DWORD dwAdditionalFlags);
HANDLE FindFirstFileExW(LPCWSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId, LPVOID lpFindFileData,
                        FINDEX_SEARCH_OPS fSearchOp, LPVOID lpSearchFilter, DWORD dwAdditionalFlags);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when there is nothing there.
DWORD GetFileAttributesA(LPCSTR lpFileName);
DWORD GetFileAttributesW(LPCWSTR lpFileName);
// ERROR_ALREADY_EXISTS when the name exists in any case; ERROR_PATH_NOT_FOUND without the parent.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL DeleteFileA(LPCSTR lpFileName);
BOOL DeleteFileW(LPCWSTR lpFileName);

// The file of a module: null for the program, else a handle from GetModuleHandle or
// platform::current_module(). A name that does not fit is cut to nSize - 1 characters and
// terminated; the answer is then nSize with ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// Null name: the program. A name: the loaded shared object whose file name ends so, else null
// with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// The path as it is on disk (names found without regard to case); with the platform's size rules:
// the length without terminator, or the size needed (terminator included) when it does not fit;
// 0 with ERROR_FILE_NOT_FOUND when the path does not exist.
DWORD GetLongPathNameA(LPCSTR lpszShortPath, LPSTR lpszLongPath, DWORD cchBuffer);
DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer);

// shlwapi: TRUE when something exists at the path / when it is a directory.
BOOL PathFileExistsA(LPCSTR pszPath);
BOOL PathFileExistsW(LPCWSTR pszPath);
BOOL PathIsDirectoryA(LPCSTR pszPath);
BOOL PathIsDirectoryW(LPCWSTR pszPath);

inline HANDLE FindFirstFile(LPCSTR name, LPWIN32_FIND_DATAA data) { return FindFirstFileA(name, data); }
inline HANDLE FindFirstFileEx(LPCSTR name, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op, LPVOID filter,
                              DWORD flags)
{
    return FindFirstFileExA(name, level, data, op, filter, flags);
}
inline BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATAA data) { return FindNextFileA(find, data); }
inline DWORD GetFileAttributes(LPCSTR name) { return GetFileAttributesA(name); }
inline BOOL CreateDirectory(LPCSTR name, LPSECURITY_ATTRIBUTES sa) { return CreateDirectoryA(name, sa); }
inline BOOL DeleteFile(LPCSTR name) { return DeleteFileA(name); }
inline DWORD GetModuleFileName(HMODULE module, LPSTR name, DWORD size) { return GetModuleFileNameA(module, name, size); }
inline HMODULE GetModuleHandle(LPCSTR name) { return GetModuleHandleA(name); }
inline DWORD GetLongPathName(LPCSTR path, LPSTR out, DWORD size) { return GetLongPathNameA(path, out, size); }
inline BOOL PathFileExists(LPCSTR path) { return PathFileExistsA(path); }
inline BOOL PathIsDirectory(LPCSTR path) { return PathIsDirectoryA(path); }

// ---------------------------------------------------------------------------------------------
// Holder
// ---------------------------------------------------------------------------------------------
namespace platform {

struct find_handle_traits {
    using type = HANDLE;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(type value) noexcept { FindClose(value); }
};
// Owns a search handle; closes it with FindClose.
using unique_find_handle = unique_any<find_handle_traits>;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

// A path in either form as it lies on disk: "\" becomes "/", and each name is found without
// regard to case (the first match in case-folded order). Names not found are kept as given, so
// the result also serves to create them.
std::string resolve_path(std::string_view path);
std::string resolve_path(std::u16string_view path);

// The module that holds the platform layer itself.
HMODULE current_module();
// The module that holds an address, or null. A library finds its own module (and so its own
// file) from the address of one of its functions.
HMODULE module_of_address(const void* address);

// Makes GetModuleFileName answer path for every module (empty: the real files again), so tests
// can put "the program's folder" where their fixtures are.
void set_module_path_for_test(std::string_view path);

}  // namespace platform
