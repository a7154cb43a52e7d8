// Helpers over any IStream: CopyTo with its copy loop, and taking a stream's whole content.
#include "stream_internal.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

// Moves bytes between streams through a fixed 16384-byte buffer, and reads a whole stream into a
// vector. copy_to wraps the copy loop with the argument rules of CopyTo, while stream_content
// measures with Stat, reads from the start and puts the seek position back.
HRESULT platform::detail::copy_stream(IStream* from, IStream* to, ULONGLONG cb, ULONGLONG& read, ULONGLONG& written)
{
    read = 0;
    written = 0;
    std::array<BYTE, 16384> chunk;
    while (read < cb) {
        // With cb = 20000 the first round asks for 16384 bytes and the second for 3616.
        const ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(chunk.size(), cb - read));
        ULONG got = 0;
        HRESULT hr = from->Read(chunk.data(), want, &got);
        if (FAILED(hr))
            return hr;
        read += got;
        if (got == 0)
            break;
        ULONG put = 0;
        hr = to->Write(chunk.data(), got, &put);
        // Added before the result is checked, so bytes from a failed write that still stored some
        // are counted.
        written += put;
        if (FAILED(hr))
            return hr;
        if (put < got)
            return STG_E_MEDIUMFULL;
        // A short read is taken as the end of the source, which saves a further empty read.
        if (got < want)
            break;
    }
    return S_OK;
}

HRESULT platform::detail::copy_to(IStream* from, IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                  ULARGE_INTEGER* pcbWritten)
{
    ULONGLONG read = 0, written = 0;
    HRESULT hr = to ? copy_stream(from, to, cb.QuadPart, read, written) : STG_E_INVALIDPOINTER;
    // Reported on failure too; a null target gives zero for both.
    if (pcbRead)
        pcbRead->QuadPart = read;
    if (pcbWritten)
        pcbWritten->QuadPart = written;
    return hr;
}

HRESULT platform::stream_content(IStream* stream, std::vector<BYTE>& content)
{
    content.clear();
    if (!stream)
        return E_INVALIDARG;
    STATSTG stat{};
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr))
        return hr;
    ULARGE_INTEGER saved{};
    LARGE_INTEGER zero{};
    hr = stream->Seek(zero, STREAM_SEEK_CUR, &saved);
    if (FAILED(hr))
        return hr;
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    try {
        content.resize(static_cast<size_t>(stat.cbSize.QuadPart));
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        hr = E_OUTOFMEMORY;
    }
    size_t filled = 0;
    while (SUCCEEDED(hr) && filled < content.size()) {
        // The cap of 1 GiB per call keeps the count within ULONG.
        const ULONG want = static_cast<ULONG>(std::min<size_t>(content.size() - filled, 0x40000000u));
        ULONG got = 0;
        hr = stream->Read(content.data() + filled, want, &got);
        if (SUCCEEDED(hr) && got == 0)
            hr = STG_E_READFAULT;  // the stream is shorter than it said
        filled += got;
    }
    // The position goes back even when allocation or reading failed; that first error then wins
    // over a failed seek.
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(saved.QuadPart);
    const HRESULT restored = stream->Seek(back, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        content.clear();
        return hr;
    }
    if (FAILED(restored)) {
        content.clear();
        return restored;
    }
    return S_OK;
}
