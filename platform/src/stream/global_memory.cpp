// Global memory blocks: a handle names a block in a process-wide table, so a stale or foreign
// handle is refused instead of being dereferenced.
#include "stream_internal.h"

#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_set>

namespace {

// Allocates, resizes, locks and frees blocks of bytes named by HGLOBAL. The handle is the address
// of a global_block, accepted only while that address is in live_blocks. table_lock guards the
// set, the lock counts and the resizing done here. global_bytes hands out a block's vector for use
// after that lock is released, so its callers must keep the block alive and order their own access
// to it.
struct global_block {
    std::vector<BYTE> bytes;
    ULONG locks = 0;
};

std::mutex& table_lock()
{
    static std::mutex m;
    return m;
}

std::unordered_set<global_block*>& live_blocks()
{
    static std::unordered_set<global_block*> blocks;
    return blocks;
}

// Caller holds table_lock().
global_block* find_block(HGLOBAL hMem)
{
    auto* block = static_cast<global_block*>(hMem);
    return live_blocks().count(block) ? block : nullptr;
}

}  // namespace

std::vector<BYTE>* platform::detail::global_bytes(HGLOBAL hMem)
{
    std::lock_guard guard(table_lock());
    global_block* block = find_block(hMem);
    return block ? &block->bytes : nullptr;
}

HGLOBAL GlobalAlloc(UINT /*uFlags*/, SIZE_T dwBytes)
{
    try {
        auto block = std::make_unique<global_block>();
        // The bytes start as zeros whatever the flags say.
        block->bytes.resize(dwBytes);
        block->bytes.reserve(1);  // so that the bytes have an address even when empty
        std::lock_guard guard(table_lock());
        // The insertion can throw too; until release, the unique_ptr still owns the block and
        // frees it.
        live_blocks().insert(block.get());
        return block.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT /*uFlags*/)
{
    std::lock_guard guard(table_lock());
    global_block* block = find_block(hMem);
    if (!block)
        return nullptr;
    try {
        // Growing may move the bytes, so an address from an earlier GlobalLock must be fetched
        // again. If this throws, the old bytes are unchanged.
        block->bytes.resize(dwBytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
    return hMem;
}

LPVOID GlobalLock(HGLOBAL hMem)
{
    std::lock_guard guard(table_lock());
    global_block* block = find_block(hMem);
    if (!block)
        return nullptr;
    ++block->locks;
    return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    std::lock_guard guard(table_lock());
    global_block* block = find_block(hMem);
    if (!block || block->locks == 0)
        return FALSE;
    --block->locks;
    // After two locks the first unlock gives TRUE and the second FALSE, the same value as for an
    // unknown handle.
    return block->locks != 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    std::lock_guard guard(table_lock());
    global_block* block = find_block(hMem);
    return block ? block->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    global_block* block = nullptr;
    {
        std::lock_guard guard(table_lock());
        block = find_block(hMem);
        if (!block)
            return hMem;
        // Taken out of the set under the lock, so of two simultaneous calls with one handle only
        // one goes on to delete the block.
        live_blocks().erase(block);
    }
    delete block;
    return nullptr;
}
