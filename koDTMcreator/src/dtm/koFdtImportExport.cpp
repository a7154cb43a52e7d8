// The stream form of the device DTM's import and export.
#include "dtm/koFdtImportExport.h"

#include "platform/holder.h"

#include <cstring>

namespace {

// Reads exactly size bytes; a short read fails.
HRESULT read_exactly(IStream* stream, void* bytes, ULONG size)
{
    ULONG read = 0;
    RETURN_IF_FAILED(stream->Read(bytes, size, &read));
    return read == size ? S_OK : STG_E_READFAULT;
}

// The bytes from the stream's position to its end; the position is kept.
HRESULT bytes_left(IStream* stream, ULONGLONG* left)
{
    // Moving by zero from the current place changes nothing and only reports the position.
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    RETURN_IF_FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position));
    ULARGE_INTEGER end{};
    RETURN_IF_FAILED(stream->Seek(zero, STREAM_SEEK_END, &end));
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    // The seek to the end moved the stream, so it is put back here; otherwise the caller's next
    // read would start at the end instead of at the text.
    RETURN_IF_FAILED(stream->Seek(back, STREAM_SEEK_SET, nullptr));
    *left = end.QuadPart >= position.QuadPart ? end.QuadPart - position.QuadPart : 0;
    return S_OK;
}

}  // namespace

// The text goes out as a four-byte length in bytes, then the characters with their terminating
// zero. For "ab" the length is 6. A null text writes only the length 0, while an empty string
// writes 2 and its terminator, so the two stay distinct for ReadStreamText.
HRESULT kofdt::WriteStreamText(IStream* stream, BSTR text)
{
    if (!stream)
        return E_POINTER;
    const ULONG characters = text ? SysStringLen(text) + 1 : 0;
    // Keeps the byte count below 2^31, so the multiplication that follows cannot wrap.
    if (characters > 0x7FFFFFFFu / sizeof(OLECHAR))
        return E_OUTOFMEMORY;
    const ULONG length = characters * static_cast<ULONG>(sizeof(OLECHAR));
    // The low byte comes first whatever the machine's byte order; 6 becomes 06 00 00 00.
    BYTE prefix[4] = {static_cast<BYTE>(length), static_cast<BYTE>(length >> 8), static_cast<BYTE>(length >> 16),
                      static_cast<BYTE>(length >> 24)};
    ULONG written = 0;
    RETURN_IF_FAILED(stream->Write(prefix, sizeof(prefix), &written));
    if (written != sizeof(prefix))
        return STG_E_MEDIUMFULL;
    if (length == 0)
        return S_OK;
    // The terminating zero of a BSTR is part of its allocation.
    RETURN_IF_FAILED(stream->Write(text, length, &written));
    return written == length ? S_OK : STG_E_MEDIUMFULL;
}

// A length that cannot fit or a missing terminator gives S_FALSE with a null text, while S_OK with
// a null text means that null was written. Callers have to tell the two apart by the result.
HRESULT kofdt::ReadStreamText(IStream* stream, BSTR* text)
{
    if (!stream || !text)
        return E_POINTER;
    *text = nullptr;
    BYTE prefix[4] = {};
    RETURN_IF_FAILED(read_exactly(stream, prefix, sizeof(prefix)));
    const ULONG length = static_cast<ULONG>(prefix[0]) | static_cast<ULONG>(prefix[1]) << 8 |
                         static_cast<ULONG>(prefix[2]) << 16 | static_cast<ULONG>(prefix[3]) << 24;
    if (length == 0)
        return S_OK;
    ULONGLONG left = 0;
    RETURN_IF_FAILED(bytes_left(stream, &left));
    // Checked before allocating, so a damaged length cannot ask for a huge buffer. From here on
    // length is at least 2, and characters - 1 below cannot wrap.
    if (length > left || length % sizeof(OLECHAR) != 0)
        return S_FALSE;
    const UINT characters = length / static_cast<UINT>(sizeof(OLECHAR));
    // SysAllocStringLen adds room for a terminator itself: a length of 6 gives 3 characters, 2 of
    // them requested, and the read fills exactly those 6 bytes.
    platform::unique_bstr buffer(SysAllocStringLen(nullptr, characters - 1));
    if (!buffer)
        return E_OUTOFMEMORY;
    RETURN_IF_FAILED(read_exactly(stream, buffer.get(), length));
    if (buffer.get()[characters - 1] != u'\0')
        return S_FALSE;
    *text = buffer.release();
    return S_OK;
}
