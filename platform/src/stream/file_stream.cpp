// The file stream: IStream over a file descriptor. Clones share the descriptor and keep their own
// seek pointers; reads and writes are positional, so no shared file offset is involved.
#include "stream_internal.h"

#include "platform/com.h"
#include "platform/fs.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>

namespace {

// Gives a file the IStream interface, from opening it to closing its descriptor. The
// SHCreateStreamOnFile pair goes through create_file_stream, which checks the mode, opens the path
// and wraps the descriptor in an open_file; the descriptor is closed when the last stream sharing
// it goes. Each stream guards its own position with its own lock, while size and contents belong
// to the file, so a Write or SetSize through one clone shows in the others. init must run before
// the other methods, since they use m_file unchecked.
struct open_file {
    int fd = -1;
    DWORD mode = 0;
    std::string path;  // as opened, for Stat
    open_file(int f, DWORD m, std::string p) : fd(f), mode(m), path(std::move(p)) {}
    ~open_file()
    {
        if (fd >= 0)
            ::close(fd);
    }
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    // The low two bits hold the access: STGM_READ is 0, STGM_WRITE 1 and STGM_READWRITE 2.
    // create_file_stream refuses 3, so it does not reach these tests.
    bool can_read() const { return (mode & 3) != STGM_WRITE; }
    bool can_write() const { return (mode & 3) == STGM_WRITE || (mode & 3) == STGM_READWRITE; }
};

// Maps failures on a descriptor that is already open. Failures of the open itself go through
// open_error, which gives other codes for some of the same errno values.
HRESULT from_errno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return STG_E_FILENOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS: return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EFBIG: return STG_E_MEDIUMFULL;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

// Opening fails as the platform's CreateFile does.
HRESULT open_error(int err)
{
    switch (err) {
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

// FILETIME counts ticks of 100 ns from 1601, so Unix seconds are shifted to that start before
// scaling, and nanoseconds are cut to whole ticks. A time 1 s and 250 ns after the Unix epoch
// gives 11644473601 * 10000000 + 2, which is then split into two 32-bit halves.
FILETIME to_filetime(const timespec& t)
{
    const auto ticks = (static_cast<ULONGLONG>(t.tv_sec) + 11644473600ull) * 10000000ull +
                       static_cast<ULONGLONG>(t.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

class file_stream : public CComObjectRootEx<CComMultiThreadModel>, public IStream {
public:
    void init(std::shared_ptr<open_file> file, ULONGLONG position)
    {
        m_file = std::move(file);
        m_position = position;
    }

    using interfaces = platform::interface_table<file_stream, platform::entry<IStream>,
                                                 platform::entry_as<ISequentialStream, IStream>>;

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv)
            return STG_E_INVALIDPOINTER;
        if (!m_file->can_read())
            return STG_E_ACCESSDENIED;
        // Held over the whole transfer, so two threads reading from one stream get consecutive
        // ranges rather than the same one.
        std::lock_guard guard(m_lock);
        ULONG done = 0;
        // pread may return less than asked, so it is repeated until cb bytes have come or the file
        // ends. With 10 bytes left and cb 16, the caller gets 10 bytes and S_FALSE.
        while (done < cb) {
            const ssize_t n = ::pread(m_file->fd, static_cast<char*>(pv) + done, cb - done,
                                      static_cast<off_t>(m_position + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return STG_E_READFAULT;
            if (n == 0)
                break;
            done += static_cast<ULONG>(n);
        }
        m_position += done;
        if (pcbRead)
            *pcbRead = done;
        return done < cb ? S_FALSE : S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv)
            return STG_E_INVALIDPOINTER;
        if (!m_file->can_write())
            return STG_E_ACCESSDENIED;
        std::lock_guard guard(m_lock);
        ULONG done = 0;
        while (done < cb) {
            const ssize_t n = ::pwrite(m_file->fd, static_cast<const char*>(pv) + done, cb - done,
                                       static_cast<off_t>(m_position + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Bytes written before the failure are reported and the position moves past them,
                // so the caller can tell how far the write got.
                m_position += done;
                if (pcbWritten)
                    *pcbWritten = done;
                return errno == ENOSPC || errno == EFBIG ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
            }
            done += static_cast<ULONG>(n);
        }
        m_position += done;
        if (pcbWritten)
            *pcbWritten = done;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard guard(m_lock);
        LONGLONG base = 0;
        switch (dwOrigin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
        case STREAM_SEEK_END: {
            struct stat st {};
            // The size is asked for at each call, because clones and other processes can change
            // it.
            if (::fstat(m_file->fd, &st) != 0)
                return from_errno(errno);
            base = st.st_size;
            break;
        }
        default: return STG_E_INVALIDFUNCTION;
        }
        LONGLONG target = 0;
        // A position past the end is accepted; one below zero or beyond the signed 64-bit range is
        // not. In a file of 100 bytes, -10 from the end gives 90, and -101 is refused.
        if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0)
            return STG_E_INVALIDFUNCTION;
        m_position = static_cast<ULONGLONG>(target);
        if (plibNewPosition)
            plibNewPosition->QuadPart = m_position;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        if (!m_file->can_write())
            return STG_E_ACCESSDENIED;
        // off_t is signed, so a larger value would turn negative in the cast below.
        if (libNewSize.QuadPart > static_cast<ULONGLONG>(INT64_MAX))
            return STG_E_MEDIUMFULL;
        // The stream position is left alone, even when it now lies past the end. An errno that
        // from_errno does not list is reported as STG_E_MEDIUMFULL.
        if (::ftruncate(m_file->fd, static_cast<off_t>(libNewSize.QuadPart)) != 0)
            return from_errno(errno) == E_FAIL ? STG_E_MEDIUMFULL : from_errno(errno);
        return S_OK;
    }

    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        return platform::detail::copy_to(this, pstm, cb, pcbRead, pcbWritten);
    }

    HRESULT Commit(DWORD) override
    {
        if (m_file->can_write() && ::fsync(m_file->fd) != 0)
            return STG_E_WRITEFAULT;
        return S_OK;
    }
    // Writes go straight to the file, so no pending changes are held that could be dropped.
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        if (const HRESULT hr = platform::detail::check_stat_arguments(pstatstg, grfStatFlag); FAILED(hr))
            return hr;
        struct stat st {};
        // Size and times come from the descriptor, so they still describe the open file after its
        // path has been renamed. The name returned below is the path used at opening.
        if (::fstat(m_file->fd, &st) != 0)
            return from_errno(errno);
        *pstatstg = STATSTG{};
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
        pstatstg->mtime = to_filetime(st.st_mtim);
        pstatstg->ctime = to_filetime(st.st_ctim);
        pstatstg->atime = to_filetime(st.st_atim);
        pstatstg->grfMode = m_file->mode;
        if (!(grfStatFlag & STATFLAG_NONAME)) {
            const std::u16string name = platform::to_utf16(m_file->path);
            // The caller owns this copy and releases it with CoTaskMemFree. The extra unit holds
            // the terminator.
            auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
            if (!copy)
                return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
            pstatstg->pwcsName = copy;
        }
        return S_OK;
    }

    HRESULT Clone(IStream** ppstm) override
    {
        if (!ppstm)
            return STG_E_INVALIDPOINTER;
        ULONGLONG position = 0;
        {
            // The clone starts at this position and then moves independently; the lock keeps the
            // value from being read in the middle of another thread's transfer.
            std::lock_guard guard(m_lock);
            position = m_position;
        }
        return platform::detail::make_stream_object<file_stream>(ppstm, m_file, position);
    }

private:
    std::shared_ptr<open_file> m_file;
    std::mutex m_lock;
    ULONGLONG m_position = 0;
};

}  // namespace

HRESULT platform::create_file_stream(std::string_view path, DWORD grfMode, IStream** stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (path.empty())
        return E_INVALIDARG;
    const DWORD access = grfMode & 3;
    if (access == 3)
        return STG_E_INVALIDFLAG;
    int flags = O_CLOEXEC;
    flags |= access == STGM_READ ? O_RDONLY : access == STGM_WRITE ? O_WRONLY : O_RDWR;
    // Without STGM_CREATE the file must already exist. With it, a missing file is made and an
    // existing one is emptied.
    if (grfMode & STGM_CREATE) {
        if (access == STGM_READ)
            return STG_E_INVALIDFLAG;  // creating needs write access
        flags |= O_CREAT | O_TRUNC;
    }
    const std::string resolved = platform::resolve_path(path);
    int fd = -1;
    do
        fd = ::open(resolved.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return open_error(errno);
    struct stat st {};
    // A directory can be opened with O_RDONLY, so it has to be refused after the open.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    std::shared_ptr<open_file> file;
    try {
        // From here the open_file owns the descriptor. If the allocation throws, no open_file
        // exists to close it, so the handler does. STGM_CREATE is dropped from the stored mode, so
        // Stat does not report it.
        file = std::make_shared<open_file>(fd, grfMode & ~STGM_CREATE, resolved);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    return platform::detail::make_stream_object<file_stream>(stream, std::move(file), ULONGLONG{0});
}

HRESULT SHCreateStreamOnFileA(LPCSTR pszFile, DWORD grfMode, IStream** ppstm)
{
    // Checked before the call, because a string_view cannot be built from a null pointer.
    if (!pszFile)
        return E_INVALIDARG;
    return platform::create_file_stream(pszFile, grfMode, ppstm);
}

HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm)
{
    if (!pszFile)
        return E_INVALIDARG;
    return platform::create_file_stream(platform::to_utf8(pszFile), grfMode, ppstm);
}
