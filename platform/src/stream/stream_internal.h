// Internals shared by the stream sources: global-memory access for the memory stream, the creation
// of their objects, CopyTo and the checks of Stat.
#pragma once

#include "platform/atlcom.h"
#include "platform/stream.h"

#include <utility>
#include <vector>

namespace platform::detail {

// The bytes of a live global block, or null. The caller keeps the block alive while it uses them.
std::vector<BYTE>* global_bytes(HGLOBAL hMem);

// A new object of class T (an ATL object with an init(args...) member) handed out as *out with one
// reference; E_OUTOFMEMORY when it cannot be made.
template <class T, class I, class... Args>
HRESULT make_stream_object(I** out, Args&&... args)
{
    *out = nullptr;
    CComObject<T>* object = nullptr;
    const HRESULT hr = CComObject<T>::CreateInstance(&object);
    if (FAILED(hr))
        return hr;
    object->init(std::forward<Args>(args)...);
    object->AddRef();
    *out = object;
    return S_OK;
}

// Copies up to cb bytes by Read and Write in chunks; counts what was read and written.
HRESULT copy_stream(IStream* from, IStream* to, ULONGLONG cb, ULONGLONG& read, ULONGLONG& written);
// IStream::CopyTo over copy_stream: a null target fails, the counts are reported where asked for.
HRESULT copy_to(IStream* from, IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten);

// Stat's checks of its arguments, before anything is filled in.
inline HRESULT check_stat_arguments(const STATSTG* pstatstg, DWORD grfStatFlag)
{
    if (!pstatstg)
        return STG_E_INVALIDPOINTER;
    if (grfStatFlag & ~static_cast<DWORD>(STATFLAG_NONAME | STATFLAG_NOOPEN))
        return STG_E_INVALIDFLAG;
    return S_OK;
}

// The largest size and position a stream of the platform's 32-bit forms takes.
inline constexpr ULONGLONG max_stream_size = 0xFFFFFFFFull;

}  // namespace platform::detail
