/*
 * Stores a VARIANT in an IStream and rebuilds it from there. A stored value is its two-byte type
 * followed by a body which that type selects: raw bytes, a class identifier with object data, hex
 * text, a counted array, or text as the fallback. Writing and reading test the type in the same
 * order, so a new form has to be added to both at the same place. Arrays call back into the
 * variant routines for nested values, passing a growing depth and the same rule set, which decides
 * how arrays, empty byte data and text conversion are treated.
 */
#include "runtime/koFdtVariantStream.h"

#include <cstring>

#include "runtime/koFdtText.h"
#include "runtime/koFdtVariant.h"
#include "runtime/koFdtVarTypeSize.h"
#include "platform/com.h"
#include "platform/holder.h"

namespace kofdt::detail {

namespace {

// Upper limit for a stored text, terminator included; a count of exactly 0x100000 still passes. It
// is checked before the string is allocated, so a corrupt count cannot demand a huge buffer.
constexpr ULONG kMaxTextBytes = 0x100000;

HRESULT write_bytes(IStream* stream, const void* data, ULONG size)
{
    ULONG written = 0;
    RETURN_IF_FAILED(stream->Write(data, size, &written));
    // A stream may report success after storing only part of the data, so a short write is turned
    // into a failure here.
    return written == size ? S_OK : STG_E_MEDIUMFULL;
}

// Reads exactly `size` bytes: S_OK, E_FAIL for a stream that ends early, or the read's failure.
HRESULT read_bytes(IStream* stream, void* data, ULONG size)
{
    ULONG got = 0;
    const HRESULT hr = stream->Read(data, size, &got);
    RETURN_IF_FAILED(hr);
    return (hr == S_FALSE || got != size) ? E_FAIL : S_OK;
}

// Moving by zero bytes from the current place makes Seek report the offset without changing it.
ULONGLONG position(IStream* stream)
{
    LARGE_INTEGER zero{};
    ULARGE_INTEGER pos{};
    if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &pos)))
        return 0;
    return pos.QuadPart;
}

void seek_to(IStream* stream, ULONGLONG where)
{
    LARGE_INTEGER target{};
    target.QuadPart = static_cast<LONGLONG>(where);
    stream->Seek(target, STREAM_SEEK_SET, nullptr);
}

// The bytes between the stream's position and its end; 0 when the stream cannot tell, so that no
// count read from it is trusted.
ULONGLONG bytes_left(IStream* stream)
{
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
        return 0;
    const ULONGLONG here = position(stream);
    // The comparison comes first because the subtraction is unsigned: a position past the end
    // would otherwise wrap to an enormous remainder.
    return stat.cbSize.QuadPart > here ? stat.cbSize.QuadPart - here : 0;
}

bool is_object_type(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// VT_ARRAY with an element type and no other flag (a stored VT_VECTOR or VT_BYREF is no array).
bool is_plain_array(VARTYPE vt) { return (vt & ~VT_TYPEMASK) == VT_ARRAY; }

// OLE's stream form of an object: its CLSID, then what the object saves.
HRESULT write_object(IStream* stream, IUnknown* object)
{
    // A null object is stored as CLSID_NULL alone, with no object data behind it.
    if (object == nullptr)
        return write_bytes(stream, &CLSID_NULL, sizeof(CLSID));
    IPersistStream* persist = nullptr;
    HRESULT hr = object->QueryInterface(&persist);
    if (SUCCEEDED(hr)) {
        CLSID clsid{};
        hr = persist->GetClassID(&clsid);
        if (SUCCEEDED(hr))
            hr = write_bytes(stream, &clsid, sizeof(CLSID));
        if (SUCCEEDED(hr))
            hr = persist->Save(stream, TRUE);
        persist->Release();
        return hr;
    }
    // IPersistStreamInit does not derive from IPersistStream, so an object may offer only this
    // one. An object with neither interface fails with the error of this second query.
    IPersistStreamInit* persistInit = nullptr;
    RETURN_IF_FAILED(object->QueryInterface(&persistInit));
    CLSID clsid{};
    hr = persistInit->GetClassID(&clsid);
    if (SUCCEEDED(hr))
        hr = write_bytes(stream, &clsid, sizeof(CLSID));
    if (SUCCEEDED(hr))
        hr = persistInit->Save(stream, TRUE);
    persistInit->Release();
    return hr;
}

// Reads an object's CLSID. No class may be created from stored values (the system stores no objects
// in this form), so every object reads as null, the way a class that is not registered does.
HRESULT read_object(IStream* stream, VARTYPE vt, VARIANT* out)
{
    CLSID clsid{};
    RETURN_IF_FAILED(read_bytes(stream, &clsid, sizeof(CLSID)));
    out->vt = vt;
    out->punkVal = nullptr;
    return S_OK;
}

// Writes an element count and then the elements; the caller has already written the array's type.
// Only one dimension is accepted, and the lower bound is not stored.
HRESULT write_array(IStream* stream, const VARIANT& value, const VariantStreamRules& rules, int depth)
{
    SAFEARRAY* array = value.parray;
    if (array == nullptr)
        return E_UNEXPECTED;
    if (SafeArrayGetDim(array) != 1)
        return E_INVALIDARG;
    const VARTYPE element = static_cast<VARTYPE>(value.vt & VT_TYPEMASK);
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return E_INVALIDARG;
    // Done in 64 bits so that extreme bounds do not overflow. Bounds 2 to 4 give 3, and an empty
    // array with bounds 0 to -1 gives 0.
    const ULONG count = static_cast<ULONG>(static_cast<LONGLONG>(upper) - lower + 1);
    const ULONG size = VarTypeByteSize(element);
    const bool listed = element == VT_BSTR || element == VT_VARIANT || is_object_type(element);
    if (size == 0 && !listed)
        return E_INVALIDARG;
    if (FAILED(write_bytes(stream, &count, sizeof(count))))
        return E_FAIL;
    // Elements of fixed size lie side by side in the array, so they go out as one block: three
    // elements of 4 bytes make 12 bytes after the count.
    if (size != 0) {
        if (count == 0)
            return S_OK;  // no body: a stream refuses an empty write without data
        void* data = nullptr;
        RETURN_IF_FAILED(SafeArrayAccessData(array, &data));
        HRESULT hr = write_bytes(stream, data, count * size);
        SafeArrayUnaccessData(array);
        return hr;
    }
    for (ULONG i = 0; i < count; ++i) {
        // The index is counted from the array's own lower bound, while the loop counts from 0.
        LONG index = lower + static_cast<LONG>(i);
        HRESULT hr = S_OK;
        if (element == VT_BSTR) {
            // SafeArrayGetElement hands out a copy of the string, which the holder frees. A string
            // element is stored without a type of its own, unlike the elements in the other two
            // branches.
            platform::unique_bstr text;
            hr = SafeArrayGetElement(array, &index, text.put());
            if (SUCCEEDED(hr))
                hr = write_text_form(stream, text.get());
        } else if (element == VT_VARIANT) {
            platform::unique_variant item;
            hr = SafeArrayGetElement(array, &index, item.get());
            if (SUCCEEDED(hr))
                hr = write_variant(stream, *item.get(), rules, depth + 1);
        } else {
            platform::unique_variant item;
            item.get()->punkVal = nullptr;
            hr = SafeArrayGetElement(array, &index, &item.get()->punkVal);
            if (SUCCEEDED(hr)) {
                // The type is set only after the pointer has been fetched, so the holder releases
                // a reference only when there is one. Going through write_variant puts a type
                // before each object, which read_array counts on.
                item.get()->vt = element;
                hr = write_variant(stream, *item.get(), rules, depth + 1);
            }
        }
        RETURN_IF_FAILED(hr);
    }
    return S_OK;
}

// Counterpart of write_array, entered with the type already consumed. The result is handed to the
// caller only when every element has been read; on an earlier return the holder still owns the
// array.
HRESULT read_array(IStream* stream, VARTYPE stored, VARIANT* out, const VariantStreamRules& rules, int depth)
{
    const VARTYPE element = static_cast<VARTYPE>(stored & VT_TYPEMASK);
    ULONG count = 0;
    HRESULT hr = read_bytes(stream, &count, sizeof(count));
    RETURN_IF_FAILED(hr);
    const ULONG size = VarTypeByteSize(element);
    // The least each element can take in the stream: a count larger than the rest is corrupt.
    ULONG least = size;
    if (element == VT_BSTR)
        least = 4;
    else if (element == VT_VARIANT)
        least = 2;
    else if (is_object_type(element))
        least = 2 + sizeof(CLSID);
    if (least == 0)
        return E_INVALIDARG;
    // The product is formed in 64 bits: a count of 0x40000000 with 4-byte elements would wrap to 0
    // in 32 bits and pass. Checking before the allocation keeps a corrupt count from reserving
    // memory.
    if (static_cast<ULONGLONG>(count) * least > bytes_left(stream))
        return E_FAIL;

    // The new array starts at index 0, whatever lower bound the written one had.
    platform::unique_safearray array(SafeArrayCreateVector(element, 0, count));
    if (!array)
        return E_OUTOFMEMORY;
    if (size != 0) {
        if (count != 0) {  // no body to read into an array without data
            void* data = nullptr;
            RETURN_IF_FAILED(SafeArrayAccessData(array.get(), &data));
            hr = read_bytes(stream, data, count * size);
            SafeArrayUnaccessData(array.get());
            RETURN_IF_FAILED(hr);
        }
    } else {
        for (ULONG i = 0; i < count; ++i) {
            LONG index = static_cast<LONG>(i);
            if (element == VT_BSTR) {
                platform::unique_bstr text;
                hr = read_text_form(stream, text.put());
                if (SUCCEEDED(hr))
                    hr = SafeArrayPutElement(array.get(), &index, text.get());
            } else {
                platform::unique_variant item;
                hr = read_variant(stream, item.get(), rules, depth + 1);
                // The type stored with each object must equal the array's element type; a
                // VT_UNKNOWN item in a VT_DISPATCH array is refused. Objects are passed as the
                // interface pointer itself, other items as the address of the VARIANT.
                if (is_object_type(element)) {
                    if (FAILED(hr) || item.get()->vt != element)
                        return E_INVALIDARG;
                    hr = SafeArrayPutElement(array.get(), &index, item.get()->punkVal);
                } else if (SUCCEEDED(hr)) {
                    hr = SafeArrayPutElement(array.get(), &index, item.get());
                }
            }
            RETURN_IF_FAILED(hr);
        }
    }
    out->vt = stored;
    out->parray = array.release();
    return S_OK;
}

}  // namespace

// Text form: a byte count that includes the two-byte terminator, then the characters and the
// terminator. "ab" gives a count of 6, an empty string 2, and a null BSTR a count of 0 with
// nothing after it.
HRESULT write_text_form(IStream* stream, BSTR text)
{
    const ULONG n = text == nullptr ? 0 : SysStringByteLen(text) + 2;
    HRESULT hr = write_bytes(stream, &n, sizeof(n));
    if (FAILED(hr) || n == 0)
        return hr;
    return write_bytes(stream, text, n);  // the BSTR's terminator is the form's terminator
}

// Reads what write_text_form wrote. After a failure it seeks back to where it began and leaves the
// text null, and read_variant relies on that position for its own step back.
HRESULT read_text_form(IStream* stream, BSTR* text)
{
    *text = nullptr;
    const ULONGLONG start = position(stream);
    const auto fail = [&](HRESULT hr) {
        seek_to(stream, start);
        return hr;
    };
    ULONG n = 0;
    if (FAILED(read_bytes(stream, &n, sizeof(n))))
        return fail(E_FAIL);
    // A zero count is a null BSTR and counts as success, so callers have to accept a null text.
    if (n == 0)
        return S_OK;
    if (n > kMaxTextBytes)
        return fail(E_ACCESSDENIED);
    // An odd count would end in half a character; a count beyond the stream is corrupt.
    if (n % 2 != 0 || n > bytes_left(stream))
        return fail(E_FAIL);
    // The count is even and not zero here, so it is at least 2 and the subtraction cannot wrap.
    platform::unique_bstr value(SysAllocStringByteLen(nullptr, n - 2));
    if (!value)
        return fail(E_OUTOFMEMORY);
    // Starts at a nonzero value so that only a zero really read from the stream passes the check.
    OLECHAR terminator = 1;
    if (FAILED(read_bytes(stream, value.get(), n - 2)) || FAILED(read_bytes(stream, &terminator, 2)) ||
        terminator != 0)
        return fail(E_FAIL);
    *text = value.release();
    return S_OK;
}

// Stores the type first and then the body. A failure after the type leaves those bytes in the
// stream, since nothing here seeks back. The string "ab" takes 12 bytes: 2 for the type, 4 for the
// count, 4 for the characters and 2 for the terminator.
HRESULT write_variant(IStream* stream, const VARIANT& value, const VariantStreamRules& rules, int depth)
{
    if (stream == nullptr)
        return E_INVALIDARG;
    if (depth > kMaxStreamNesting)
        return E_INVALIDARG;
    const VARTYPE vt = value.vt;
    RETURN_IF_FAILED(write_bytes(stream, &vt, sizeof(vt)));
    if (const ULONG size = VarTypeByteSize(vt); size != 0)
        return write_bytes(stream, &value.llVal, size);
    if (is_object_type(vt))
        return write_object(stream, value.punkVal);
    // Must come before the general array test, which this type would also satisfy. Byte arrays are
    // therefore stored as hex text under either rule set.
    if (vt == (VT_ARRAY | VT_UI1)) {
        platform::unique_bstr hex;
        RETURN_IF_FAILED(ByteArrayToHexText(&value, hex.put(), FALSE));
        return write_text_form(stream, hex.get());
    }
    if (is_plain_array(vt) && rules.arrays)
        return write_array(stream, value, rules, depth);
    if (vt == VT_BSTR)
        return write_text_form(stream, value.bstrVal);
    // Any other type is stored as text under its original type, which tells the reader what to
    // convert the text back to.
    platform::unique_variant text;
    RETURN_IF_FAILED(VariantChangeType(text.get(), &value, VARIANT_NOVALUEPROP, VT_BSTR));
    return write_text_form(stream, text.get()->bstrVal);
}

HRESULT read_variant(IStream* stream, VARIANT* out, const VariantStreamRules& rules, int depth)
{
    if (stream == nullptr || out == nullptr)
        return E_INVALIDARG;
    // The output must already be an initialised VARIANT, because its old content is released here.
    // From this point a failure leaves it empty, as it is assigned only at the very end.
    HRESULT hr = VariantClear(out);
    RETURN_IF_FAILED(hr);
    if (depth > kMaxStreamNesting)
        return E_FAIL;

    VARTYPE vt = VT_EMPTY;
    RETURN_IF_FAILED(read_bytes(stream, &vt, sizeof(vt)));

    platform::unique_variant value;
    if (const ULONG size = VarTypeByteSize(vt); size != 0) {
        hr = read_bytes(stream, &value.get()->llVal, size);
        if (SUCCEEDED(hr))
            value.get()->vt = vt;
    } else if (is_object_type(vt)) {
        hr = read_object(stream, vt, value.get());
    } else if (vt == (VT_ARRAY | VT_UI1)) {
        platform::unique_bstr hex;
        hr = read_text_form(stream, hex.put());
        if (SUCCEEDED(hr)) {
            const bool empty = SysStringLen(hex.get()) == 0;
            hr = HexTextToByteArray(value.get(), hex.get(), rules.empty_bytes_as_array ? TRUE : FALSE);
            // S_FALSE tells the caller that the byte data was empty. It is a success code, so it
            // passes the failure check below and is returned along with the value.
            if (SUCCEEDED(hr) && empty && !rules.empty_bytes_as_array)
                hr = S_FALSE;
        }
    } else if (is_plain_array(vt) && rules.arrays) {
        hr = read_array(stream, vt, value.get(), rules, depth);
    } else {
        platform::unique_bstr text;
        hr = read_text_form(stream, text.put());
        if (FAILED(hr)) {
            // Stand before the value again, as the text form stands before itself.
            LARGE_INTEGER back{};
            back.QuadPart = -static_cast<LONGLONG>(sizeof(vt));
            stream->Seek(back, STREAM_SEEK_CUR, nullptr);
            return hr;
        }
        value.get()->vt = VT_BSTR;
        value.get()->bstrVal = text.release();
        // The text was stored in place of another type and is converted back through the rule set.
        // If that fails, the error is returned and the stream stays behind the text.
        if (vt != VT_BSTR) {
            platform::unique_variant converted;
            hr = rules.convert_back(converted.get(), *value.get(), vt);
            if (SUCCEEDED(hr))
                value = std::move(converted);
        }
    }
    RETURN_IF_FAILED(hr);
    *out = value.release();
    return hr;
}

}  // namespace kofdt::detail

namespace {

HRESULT convert_back_plain(VARIANT* converted, const VARIANT& text, VARTYPE stored)
{
    return VariantChangeType(converted, &text, 0, stored);
}

HRESULT convert_back_extended(VARIANT* converted, const VARIANT& text, VARTYPE stored)
{
    return ChangeVariantType(converted, &text, stored, 0, 0);
}

// The two sets differ in both flags and in the converter. Some values have a different layout or
// result under each, so data should be read with the same set that wrote it.
constexpr kofdt::detail::VariantStreamRules kGenericRules{true, &convert_back_plain, false};
constexpr kofdt::detail::VariantStreamRules kTypedValueRules{false, &convert_back_extended, true};

}  // namespace

HRESULT WriteVariantToStream(IStream* stream, const VARIANT& value)
{
    return kofdt::detail::write_variant(stream, value, kGenericRules, 0);
}

HRESULT ReadVariantFromStream(IStream* stream, VARIANT* out)
{
    return kofdt::detail::read_variant(stream, out, kGenericRules, 0);
}

HRESULT CFdtVariant::WriteToStream(IStream* stream) const
{
    return kofdt::detail::write_variant(stream, m_value, kTypedValueRules, 0);
}

// The held value is cleared before reading, so a failed read leaves it empty instead of restoring
// the old one. A null stream is rejected earlier and leaves it untouched.
HRESULT CFdtVariant::ReadFromStream(IStream* stream)
{
    return kofdt::detail::read_variant(stream, &m_value, kTypedValueRules, 0);
}
