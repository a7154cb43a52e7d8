// BSTR: a 32-bit byte length, then the UTF-16 text and a NUL character. The BSTR points at the text.
#include "platform/oleauto.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t prefix_size = sizeof(uint32_t);
// Keeps the total allocation and the byte length representable in the 32-bit prefix.
constexpr size_t max_bytes = std::numeric_limits<uint32_t>::max() - prefix_size - sizeof(OLECHAR) - 16;

// A BSTR of `bytes` bytes, copied from `source` when given, zero-filled otherwise.
BSTR allocate(const void* source, size_t bytes)
{
    if (bytes > max_bytes)
        return nullptr;
    // An odd byte length still ends in a whole NUL character: two zero bytes after the content.
    auto* block = static_cast<unsigned char*>(std::malloc(prefix_size + bytes + sizeof(OLECHAR) + 1));
    if (!block)
        return nullptr;
    const auto length = static_cast<uint32_t>(bytes);
    std::memcpy(block, &length, prefix_size);
    unsigned char* text = block + prefix_size;
    if (source)
        std::memcpy(text, source, bytes);
    else
        std::memset(text, 0, bytes);
    std::memset(text + bytes, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(text);
}

unsigned char* block_of(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - prefix_size; }

size_t text_length(const OLECHAR* psz)
{
    size_t n = 0;
    while (psz[n] != 0)
        ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    return allocate(psz, text_length(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    return allocate(strIn, static_cast<size_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return allocate(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!pbstr)
        return FALSE;
    // Allocate before freeing: psz may point into the old text.
    BSTR fresh = psz ? allocate(psz, text_length(psz) * sizeof(OLECHAR)) : nullptr;
    if (psz && !fresh)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (!pbstr)
        return FALSE;
    BSTR fresh = allocate(psz, static_cast<size_t>(len) * sizeof(OLECHAR));
    if (!fresh)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString)
        std::free(block_of(bstrString));
}

UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    uint32_t length = 0;
    std::memcpy(&length, block_of(bstr), prefix_size);
    return length;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }
