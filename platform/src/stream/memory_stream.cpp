// The memory stream: IStream over a global block. Clones share the block (and its size) and keep
// their own seek pointers; one lock per block keeps concurrent streams on it consistent.
#include "stream_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

using platform::detail::max_stream_size;

namespace {

// Offers a global memory block as an IStream. CreateStreamOnHGlobal adopts the caller's block or
// allocates one, puts it in a memory_store and builds a stream on that; both forms of
// create_memory_stream end there. Reading, writing, seeking and resizing take the store's lock and
// look the block up again, so a block that is no longer live gives E_HANDLE. The lock orders the
// streams that share a store, not other code that reaches the block through its handle. init must
// run before the other methods, since m_store is not checked.
struct memory_store {
    std::mutex lock;
    HGLOBAL hglobal = nullptr;
    bool delete_on_release = false;

    memory_store(HGLOBAL h, bool del) : hglobal(h), delete_on_release(del) {}
    // Runs when the last stream sharing the store goes. Without delete_on_release the block
    // outlives the streams, and whoever holds its handle must free it.
    ~memory_store()
    {
        if (delete_on_release)
            GlobalFree(hglobal);
    }
    memory_store(const memory_store&) = delete;
    memory_store& operator=(const memory_store&) = delete;

    // Caller holds the lock. Null when the block was freed behind the stream's back.
    std::vector<BYTE>* bytes() { return platform::detail::global_bytes(hglobal); }
};

class memory_stream : public CComObjectRootEx<CComMultiThreadModel>, public IStream {
public:
    void init(std::shared_ptr<memory_store> store, ULONGLONG position)
    {
        m_store = std::move(store);
        m_position = position;
    }

    // Read without the lock, since the handle is set at construction and not changed afterwards.
    HGLOBAL hglobal() const { return m_store->hglobal; }

    using interfaces = platform::interface_table<memory_stream, platform::entry<IStream>,
                                                 platform::entry_as<ISequentialStream, IStream>>;

    // ISequentialStream
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv)
            return STG_E_INVALIDPOINTER;
        std::lock_guard guard(m_store->lock);
        std::vector<BYTE>* bytes = m_store->bytes();
        if (!bytes)
            return E_HANDLE;
        ULONG n = 0;
        // A position at or past the end leaves n at 0. With 10 bytes, position 8 and cb 5, 2 bytes
        // are copied. A short read still returns S_OK here, where the file stream returns S_FALSE.
        if (m_position < bytes->size())
            n = static_cast<ULONG>(std::min<ULONGLONG>(cb, bytes->size() - m_position));
        if (n)
            std::memcpy(pv, bytes->data() + m_position, n);
        m_position += n;
        if (pcbRead)
            *pcbRead = n;
        return S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv)
            return STG_E_INVALIDPOINTER;
        // A write of nothing ends before the size is looked at, so it does not grow the block even
        // when the position lies past the end.
        if (cb == 0)
            return S_OK;
        std::lock_guard guard(m_store->lock);
        std::vector<BYTE>* bytes = m_store->bytes();
        if (!bytes)
            return E_HANDLE;
        // A write that starts past the end grows the block and leaves zeros in the gap. With 4
        // bytes, position 6 and cb 3, end is 9 and bytes 4 and 5 become 0.
        const ULONGLONG end = m_position + cb;
        if (end > max_stream_size)
            return STG_E_MEDIUMFULL;
        if (end > bytes->size()) {
            try {
                bytes->resize(static_cast<size_t>(end));
            } catch (const std::bad_alloc&) {
                return STG_E_MEDIUMFULL;
            }
        }
        // The address is taken after the resize, which may have moved the bytes.
        std::memcpy(bytes->data() + m_position, pv, cb);
        m_position = end;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }

    // IStream
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    {
        std::lock_guard guard(m_store->lock);
        // Looked up for each origin, although only STREAM_SEEK_END needs the size, so seeking on a
        // freed block fails just as reading does.
        std::vector<BYTE>* bytes = m_store->bytes();
        if (!bytes)
            return E_HANDLE;
        LONGLONG base = 0;
        switch (dwOrigin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<LONGLONG>(bytes->size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        // base is at most 32 bits wide, so the sum cannot overflow.
        const LONGLONG target = base + dlibMove.QuadPart;
        if (dlibMove.QuadPart > static_cast<LONGLONG>(max_stream_size) ||
            dlibMove.QuadPart < -static_cast<LONGLONG>(max_stream_size) || target < 0 ||
            static_cast<ULONGLONG>(target) > max_stream_size)
            return STG_E_INVALIDFUNCTION;
        m_position = static_cast<ULONGLONG>(target);
        if (plibNewPosition)
            plibNewPosition->QuadPart = m_position;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) override
    {
        if (libNewSize.QuadPart > max_stream_size)
            return STG_E_MEDIUMFULL;
        std::lock_guard guard(m_store->lock);
        std::vector<BYTE>* bytes = m_store->bytes();
        if (!bytes)
            return E_HANDLE;
        try {
            // Added bytes are zeros. Stream positions are left alone, so after shrinking one may
            // lie past the end, where Read gives 0 bytes and Write fills the gap.
            bytes->resize(static_cast<size_t>(libNewSize.QuadPart));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    {
        return platform::detail::copy_to(this, pstm, cb, pcbRead, pcbWritten);
    }

    // Writes change the block at once, so there is nothing to flush here and nothing for Revert to
    // undo.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override
    {
        if (const HRESULT hr = platform::detail::check_stat_arguments(pstatstg, grfStatFlag); FAILED(hr))
            return hr;
        std::lock_guard guard(m_store->lock);
        std::vector<BYTE>* bytes = m_store->bytes();
        if (!bytes)
            return E_HANDLE;
        *pstatstg = STATSTG{};
        // The name and the times keep their zero values, since the block records neither.
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = bytes->size();
        pstatstg->grfMode = STGM_READWRITE;
        return S_OK;
    }

    HRESULT Clone(IStream** ppstm) override
    {
        if (!ppstm)
            return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        ULONGLONG position = 0;
        {
            // m_position is guarded by the store's lock, which is released again before the new
            // stream is built on the same store.
            std::lock_guard guard(m_store->lock);
            position = m_position;
        }
        return platform::detail::make_stream_object<memory_stream>(ppstm, m_store, position);
    }

private:
    std::shared_ptr<memory_store> m_store;
    ULONGLONG m_position = 0;  // guarded by m_store->lock
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm)
{
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    // Records who allocated the block. If making the store fails, only a block made here is freed;
    // the caller's block stays with the caller.
    const bool allocated_here = hGlobal == nullptr;
    if (allocated_here) {
        hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!hGlobal)
            return E_OUTOFMEMORY;
    } else if (!platform::detail::global_bytes(hGlobal)) {
        return E_INVALIDARG;
    }
    std::shared_ptr<memory_store> store;
    try {
        // When the block was allocated here and fDeleteOnRelease is FALSE, the caller has to fetch
        // its handle with GetHGlobalFromStream and free it.
        store = std::make_shared<memory_store>(hGlobal, fDeleteOnRelease != FALSE);
    } catch (const std::bad_alloc&) {
        if (allocated_here)
            GlobalFree(hGlobal);
        return E_OUTOFMEMORY;
    }
    // From here on the store frees a block it owns.
    return platform::detail::make_stream_object<memory_stream>(ppstm, std::move(store), ULONGLONG{0});
}

HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal)
{
    if (!pstm || !phglobal)
        return E_INVALIDARG;
    // The cast tells a memory stream from other IStream objects, which have no block to give.
    // Ownership does not move: with delete_on_release set, the handle is dead once the last stream
    // goes.
    auto* stream = dynamic_cast<memory_stream*>(pstm);
    if (!stream)
        return E_INVALIDARG;
    *phglobal = stream->hglobal();
    return S_OK;
}

HRESULT platform::create_memory_stream(IStream** stream)
{
    return CreateStreamOnHGlobal(nullptr, TRUE, stream);
}

HRESULT platform::create_memory_stream(std::span<const BYTE> content, IStream** stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, content.size());
    if (!block)
        return E_OUTOFMEMORY;
    if (!content.empty()) {
        // The block was just allocated, so GlobalLock finds it and gives a usable address. Empty
        // content skips the copy, because its data pointer may be null.
        std::memcpy(GlobalLock(block), content.data(), content.size());
        GlobalUnlock(block);
    }
    // TRUE hands the block to the store, which frees it with the last stream.
    HRESULT hr = CreateStreamOnHGlobal(block, TRUE, stream);
    if (FAILED(hr))
        GlobalFree(block);  // harmless when the failed stream's store already freed it
    return hr;
}
