// Stand-in for COM streams and persistence (objidl.h / ocidl.h / winbase.h global memory subset):
// ISequentialStream, IStream, the persistence interfaces, property bags and a memory stream over
// global memory.
//
// Subset: what the system's code uses. Differences from the platform:
// - HGLOBAL is always a handle to a movable block; GMEM_FIXED memory is not its own pointer, so
//   GlobalLock must be called to reach the bytes, whatever the flags. GlobalLock of an empty block
//   answers a valid (non-null) pointer.
// - Memory streams refuse positions and sizes beyond 32 bits (STG_E_INVALIDFUNCTION for a seek,
//   STG_E_MEDIUMFULL for a size), as the platform's global-memory stream does.
// - Stat of a memory stream answers no name; a file stream's name is its path (CoTaskMemAlloc).
// - File streams answer S_FALSE for a read cut short by the end of the file; memory streams S_OK.
// - File streams can be cloned (the platform's shell file stream cannot).
// - Locking regions is not supported (STG_E_INVALIDFUNCTION).
#pragma once

#include "platform/oleauto.h"
#include "platform/types.h"
#include "platform/unknwn.h"

#include <span>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
using HGLOBAL = void*;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

enum STREAM_SEEK : DWORD {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

enum STGTY : DWORD {
    STGTY_STORAGE = 1,
    STGTY_STREAM = 2,
    STGTY_LOCKBYTES = 3,
    STGTY_PROPERTY = 4,
};

enum STATFLAG : DWORD {
    STATFLAG_DEFAULT = 0,
    STATFLAG_NONAME = 1,
    STATFLAG_NOOPEN = 2,
};

enum STGC : DWORD {
    STGC_DEFAULT = 0,
    STGC_OVERWRITE = 1,
    STGC_ONLYIFCURRENT = 2,
    STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
    STGC_CONSOLIDATE = 8,
};

enum LOCKTYPE : DWORD {
    LOCK_WRITE = 1,
    LOCK_EXCLUSIVE = 2,
    LOCK_ONLYONCE = 4,
};

// Storage and stream access modes.
inline constexpr DWORD STGM_DIRECT = 0x00000000;
inline constexpr DWORD STGM_TRANSACTED = 0x00010000;
inline constexpr DWORD STGM_SIMPLE = 0x08000000;
inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_PRIORITY = 0x00040000;
inline constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
inline constexpr DWORD STGM_NOSCRATCH = 0x00100000;
inline constexpr DWORD STGM_CREATE = 0x00001000;
inline constexpr DWORD STGM_CONVERT = 0x00020000;
inline constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
inline constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
inline constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;

struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------
struct ISequentialStream : IUnknown {
    // Reads up to cb bytes; *pcbRead (optional) gets the count. At or past the end: S_OK, 0 bytes
    // for a memory stream, S_FALSE with the short count for a file stream.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    // Writes cb bytes at the seek pointer, growing the stream (a gap past the end reads as zeros).
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};
template <>
inline constexpr IID platform::iid_of<ISequentialStream> = platform::make_guid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
inline constexpr const IID& IID_ISequentialStream = platform::iid_of<ISequentialStream>;

struct IStream : ISequentialStream {
    // A position before the start gives STG_E_INVALIDFUNCTION and leaves the pointer; past the end is allowed.
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    // Grows (zero-filled) or cuts the stream; the seek pointer stays where it is.
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    // Copies up to cb bytes from the seek pointer to pstm's seek pointer; both pointers advance.
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    // A second seek pointer on the same bytes.
    virtual HRESULT Clone(IStream** ppstm) = 0;
};
using LPSTREAM = IStream*;
template <>
inline constexpr IID platform::iid_of<IStream> = platform::make_guid("0000000C-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IStream = platform::iid_of<IStream>;

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};
template <>
inline constexpr IID platform::iid_of<IPersist> = platform::make_guid("0000010C-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IPersist = platform::iid_of<IPersist>;

struct IPersistStream : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* pStm) = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};
using LPPERSISTSTREAM = IPersistStream*;
template <>
inline constexpr IID platform::iid_of<IPersistStream> = platform::make_guid("00000109-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IPersistStream = platform::iid_of<IPersistStream>;

struct IPersistStreamInit : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* pStm) = 0;
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) = 0;
    virtual HRESULT InitNew() = 0;
};
template <>
inline constexpr IID platform::iid_of<IPersistStreamInit> = platform::make_guid("7FD52380-4E07-101B-AE2D-08002B2EC713");
inline constexpr const IID& IID_IPersistStreamInit = platform::iid_of<IPersistStreamInit>;

struct IErrorLog : IUnknown {
    virtual HRESULT AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) = 0;
};
template <>
inline constexpr IID platform::iid_of<IErrorLog> = platform::make_guid("3127CA40-446E-11CE-8135-00AA004BB851");
inline constexpr const IID& IID_IErrorLog = platform::iid_of<IErrorLog>;

struct IPropertyBag : IUnknown {
    // pVar->vt names the wanted type (VT_EMPTY: as stored). A missing name: E_INVALIDARG.
    virtual HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
    virtual HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};
template <>
inline constexpr IID platform::iid_of<IPropertyBag> = platform::make_guid("55272A00-42CB-11CE-8135-00AA004BB851");
inline constexpr const IID& IID_IPropertyBag = platform::iid_of<IPropertyBag>;

struct IPersistPropertyBag : IPersist {
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) = 0;
    virtual HRESULT Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) = 0;
};
template <>
inline constexpr IID platform::iid_of<IPersistPropertyBag> = platform::make_guid("37D84F60-42CB-11CE-8135-00AA004BB851");
inline constexpr const IID& IID_IPersistPropertyBag = platform::iid_of<IPersistPropertyBag>;

// ---------------------------------------------------------------------------------------------
// Global memory
// ---------------------------------------------------------------------------------------------
// A zero-filled block of dwBytes; null when out of memory.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Resizes the block (new bytes zero-filled); the handle stays valid and is returned; null on failure.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// The block's bytes (they move when the block is resized); null for a handle that is not a live block.
LPVOID GlobalLock(HGLOBAL hMem);
// TRUE while the block is still locked after this call.
BOOL GlobalUnlock(HGLOBAL hMem);
// 0 for a handle that is not a live block.
SIZE_T GlobalSize(HGLOBAL hMem);
// Null on success; the handle itself when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL hMem);

// ---------------------------------------------------------------------------------------------
// Memory streams
// ---------------------------------------------------------------------------------------------
// A stream over hGlobal (null: a new empty block); the stream's size starts at the block's size.
// With fDeleteOnRelease the block is freed when the last stream on it (clones included) goes.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
// The block under a stream made by CreateStreamOnHGlobal; E_INVALIDARG for any other stream.
HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal);

// ---------------------------------------------------------------------------------------------
// File streams
// ---------------------------------------------------------------------------------------------
// A stream on a file (the path in either form, names found without regard to case). grfMode:
// STGM_READ, STGM_WRITE or STGM_READWRITE, with STGM_CREATE to create or empty the file; without
// it the file must exist (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)). Share and transaction flags
// are accepted and ignored.
HRESULT SHCreateStreamOnFileA(LPCSTR pszFile, DWORD grfMode, IStream** ppstm);
HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm);
inline HRESULT SHCreateStreamOnFile(LPCSTR pszFile, DWORD grfMode, IStream** ppstm)
{
    return SHCreateStreamOnFileA(pszFile, grfMode, ppstm);
}

// ---------------------------------------------------------------------------------------------
// Objects in streams
// ---------------------------------------------------------------------------------------------
// Writes the 16 bytes of a class id; ReadClassStm reads them back (STG_E_READFAULT when the
// stream ends first, and *pclsid is CLSID_NULL).
HRESULT WriteClassStm(IStream* pStm, REFCLSID rclsid);
HRESULT ReadClassStm(IStream* pStm, CLSID* pclsid);
// The object's class id, then its own data (Save with fClearDirty TRUE). A null object writes
// CLSID_NULL alone. An IPersistStreamInit may be passed in the IPersistStream's place: the two
// share their first methods.
HRESULT OleSaveToStream(IPersistStream* pPStm, IStream* pStm);
// Reads the class id and creates nothing: stored data never decides what gets created, so this
// answers REGDB_E_CLASSNOTREG (as for a class that is not on this machine) with the stream after
// the class id. A caller that expects objects uses platform::OleLoadFromStreamAllowed.
HRESULT OleLoadFromStream(IStream* pStm, REFIID iidInterface, void** ppvObj);

namespace platform {

// As OleLoadFromStream, creating the object only when its class is one of `allowed`; CLSID_NULL
// and any other class answer REGDB_E_CLASSNOTREG. The object is created in process, asked for
// IPersistStream and loaded from the stream, then asked for iidInterface.
HRESULT OleLoadFromStreamAllowed(IStream* pStm, std::span<const CLSID> allowed, REFIID iidInterface, void** ppvObj);

// A file stream, as SHCreateStreamOnFile.
HRESULT create_file_stream(std::string_view path, DWORD grfMode, IStream** stream);

// A new empty property bag: VARIANTs by name, names compared without regard to case. Read with
// pVar->vt VT_EMPTY gives the value as written, another type converts it (VariantChangeType);
// a missing name answers E_INVALIDARG, reported to the error log when one is given.
HRESULT create_property_bag(IPropertyBag** bag);

// A new empty memory stream that owns its memory.
HRESULT create_memory_stream(IStream** stream);
// A new memory stream holding a copy of content, its seek pointer at the start.
HRESULT create_memory_stream(std::span<const BYTE> content, IStream** stream);
// The whole content of any stream (from its start to its size), leaving its seek pointer where it was.
HRESULT stream_content(IStream* stream, std::vector<BYTE>& content);

}  // namespace platform
