// The byte-level pieces of the data set: its text items, the stream version that ends the stream
// form, and the property bag's byte array.
#include "dtm/koFdtPersist.h"

#include "runtime/koFdtVariantStream.h"
#include "platform/holder.h"

#include <cstring>
#include <vector>

namespace kofdt {

HRESULT WriteDataSetText(IStream* stream, BSTR text)
{
    return detail::write_text_form(stream, text);
}

HRESULT ReadDataSetText(IStream* stream, BSTR* text)
{
    if (!text)
        return E_POINTER;
    return detail::read_text_form(stream, text);
}

HRESULT GetStreamPosition(IStream* stream, ULONGLONG* position)
{
    LARGE_INTEGER zero{};
    ULARGE_INTEGER here{};
    RETURN_IF_FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &here));
    *position = here.QuadPart;
    return S_OK;
}

// The counterpart of GetStreamPosition: a position taken there can be handed back here to return
// to the same place.
HRESULT SetStreamPosition(IStream* stream, ULONGLONG position)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

HRESULT WriteStreamVersion(IStream* stream)
{
    const DWORD version = kPropertyMapStreamVersion;
    ULONG written = 0;
    RETURN_IF_FAILED(stream->Write(&version, sizeof(version), &written));
    return written == sizeof(version) ? S_OK : E_FAIL;
}

// Accepts the current version and any lower one, zero included, and takes the bytes in the same
// in-memory order in which WriteStreamVersion put them. A higher version or a short read gives
// E_FAIL.
HRESULT ReadStreamVersion(IStream* stream)
{
    DWORD version = 0;
    ULONG read = 0;
    RETURN_IF_FAILED(stream->Read(&version, sizeof(version), &read));
    if (read != sizeof(version) || version > kPropertyMapStreamVersion)
        return E_FAIL;
    return S_OK;
}

HRESULT StreamFromBagValue(const VARIANT& value, IStream** stream)
{
    *stream = nullptr;
    // The type is compared as a whole, so a by-reference array or one with another element type is
    // refused, as are a null array and one with several dimensions.
    if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray || SafeArrayGetDim(value.parray) != 1)
        return E_FAIL;
    LONG lower = 0;
    LONG upper = -1;
    RETURN_IF_FAILED(SafeArrayGetLBound(value.parray, 1, &lower));
    RETURN_IF_FAILED(SafeArrayGetUBound(value.parray, 1, &upper));
    // The subtraction is done in 64 bits because two LONG bounds can lie further apart than a LONG
    // holds. Bounds 0 and 9 give 10; an empty array has its upper bound below the lower one and
    // gives 0.
    const size_t count = upper < lower ? 0 : static_cast<size_t>(static_cast<LONGLONG>(upper) - lower + 1);
    void* data = nullptr;
    RETURN_IF_FAILED(SafeArrayAccessData(value.parray, &data));
    // The result is kept instead of returned at once, so that the array is unlocked on failure
    // too.
    const HRESULT hr = platform::create_memory_stream(std::span<const BYTE>(static_cast<const BYTE*>(data), count), stream);
    SafeArrayUnaccessData(value.parray);
    return hr;
}

// The value is initialised without being cleared, so the caller must not pass one that still owns
// something. It stays VT_EMPTY on failure; an empty stream gives a byte array with no elements,
// which StreamFromBagValue accepts again.
HRESULT BagValueFromStream(IStream* stream, VARIANT* value)
{
    VariantInit(value);
    std::vector<BYTE> content;
    RETURN_IF_FAILED(platform::stream_content(stream, content));
    platform::unique_safearray array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(content.size())));
    if (!array)
        return E_OUTOFMEMORY;
    if (!content.empty()) {
        void* data = nullptr;
        RETURN_IF_FAILED(SafeArrayAccessData(array.get(), &data));
        std::memcpy(data, content.data(), content.size());
        SafeArrayUnaccessData(array.get());
    }
    value->vt = VT_ARRAY | VT_UI1;
    // Ownership moves only after the last step that can fail; until then the holder frees the
    // array.
    value->parray = array.release();
    return S_OK;
}

}  // namespace kofdt
