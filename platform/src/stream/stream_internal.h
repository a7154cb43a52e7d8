// Internals shared by the stream sources: global-memory access for the memory stream, a small
// reference-count base and the copy loop of CopyTo.
#pragma once

#include "platform/stream.h"

#include <atomic>
#include <vector>

namespace platform::detail {

// The bytes of a live global block, or null. The caller keeps the block alive while it uses them.
std::vector<BYTE>* global_bytes(HGLOBAL hMem);

// Reference count for the platform's own small objects; the derived class answers QueryInterface.
class ref_count {
public:
    ULONG add_ref() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    // True when the count reached zero and the object must go.
    bool release(ULONG& left)
    {
        left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        return left == 0;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// Copies up to cb bytes by Read and Write in chunks; counts what was read and written.
HRESULT copy_stream(IStream* from, IStream* to, ULONGLONG cb, ULONGLONG& read, ULONGLONG& written);

// The largest size and position a stream of the platform's 32-bit forms takes.
inline constexpr ULONGLONG max_stream_size = 0xFFFFFFFFull;

}  // namespace platform::detail
