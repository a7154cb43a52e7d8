/*
 * Turns HART requests into the bytes sent to a device, and bytes into text. CByteArray owns the
 * memory and CCommDataArray sizes it at construction. Both frame builders reset the caller's
 * pointer first, fill a local frame, add the check byte last and only then hand the frame over, so
 * a failure leaves a null pointer.
 */
#include "HARTFrames.h"

#include "runtime/koFdtText.h"

#include <cstring>
#include <new>
#include <string>

namespace {
// A long frame is the data plus eight bytes of head and the check byte.
constexpr ULONG kLongFrameHead = 8;
constexpr ULONG kLongFrameLimit = 230;

// XORs the bytes together, so the same sum over a whole frame, check byte included, is 0.
BYTE check_byte(const BYTE* bytes, ULONG count)
{
    BYTE check = 0;
    for (ULONG i = 0; i < count; ++i)
        check ^= bytes[i];
    return check;
}
}  // namespace

CByteArray::CByteArray(ULONG length, const BYTE* bytes) { static_cast<void>(Assign(bytes, length)); }

void CByteArray::Clear() noexcept
{
    m_data.reset();
    m_length = 0;
}

// The old bytes go first, so a failed allocation cannot leave a length without a buffer. Length 0
// succeeds with a null buffer.
bool CByteArray::Allocate(ULONG length) noexcept
{
    Clear();
    if (length == 0)
        return true;
    m_data.reset(new (std::nothrow) BYTE[length]());
    if (!m_data)
        return false;
    m_length = length;
    return true;
}

// bytes must not point into this object's own buffer, which Allocate frees before the copy.
HRESULT CByteArray::Assign(const BYTE* bytes, ULONG length)
{
    if (!bytes && length != 0)
        return E_POINTER;
    if (!Allocate(length))
        return E_OUTOFMEMORY;
    if (length != 0)
        std::memcpy(m_data.get(), bytes, length);
    return S_OK;
}

HRESULT CByteArray::HexDecodeToBytes(BSTR text)
{
    Clear();
    BYTE bytes[kHexTextToBytesMaxChars / 2];
    // Goes in as the capacity of the buffer and comes back as the number of bytes decoded.
    DWORD length = sizeof(bytes);
    const HRESULT hr = HexTextToBytes(bytes, &length, text);
    if (FAILED(hr))
        return E_INVALIDARG;
    return Assign(bytes, length);
}

HRESULT HexEncodeBytes(const BYTE* bytes, ULONG length, BSTR* text)
{
    if (!bytes || !text)
        return E_POINTER;
    *text = nullptr;
    if (length == 0)
        return E_INVALIDARG;
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    BSTR out = SysAllocStringLen(nullptr, length * 2);
    if (!out)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < length; ++i) {
        // High half first: 0x3F becomes "3F".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    *text = out;
    return S_OK;
}

HRESULT BuildLongFrame(BYTE command, BYTE manufacturer, BYTE deviceType, BYTE id0, BYTE id1, BYTE id2,
                       const CByteArray& request, std::unique_ptr<CCommDataArray>& frame)
{
    frame.reset();
    const ULONG n = request.GetLength();
    // 221 data bytes, 8 of head and the check byte make exactly 230, so 222 is the first count
    // refused.
    if (n >= kLongFrameLimit - kLongFrameHead)
        return E_UNEXPECTED;
    auto built = std::unique_ptr<CCommDataArray>(new (std::nothrow) CCommDataArray(n + kLongFrameHead + 1));
    // The constructor drops the result of Allocate, so a wrong length is the only sign that the
    // bytes are missing.
    if (!built || built->GetLength() != n + kLongFrameHead + 1)
        return E_OUTOFMEMORY;
    CCommDataArray& f = *built;
    f[0] = 0x82;
    f[1] = static_cast<BYTE>(0x80 | (manufacturer & 0x3F));
    f[2] = deviceType;
    f[3] = id0;
    f[4] = id1;
    f[5] = id2;
    f[6] = command;
    f[7] = static_cast<BYTE>(n & 0xFF);
    // An empty request has a null data pointer, which must not reach memcpy.
    if (n != 0)
        std::memcpy(f.GetData() + kLongFrameHead, request.GetData(), n);
    f[kLongFrameHead + n] = check_byte(f.GetData(), kLongFrameHead + n);
    frame = std::move(built);
    return S_OK;
}

HRESULT BuildShortFrameCommand0(BYTE pollAddress, std::unique_ptr<CCommDataArray>& frame)
{
    frame.reset();
    auto built = std::unique_ptr<CCommDataArray>(new (std::nothrow) CCommDataArray(5));
    if (!built || built->GetLength() != 5)
        return E_OUTOFMEMORY;
    CCommDataArray& f = *built;
    f[0] = 0x02;
    f[1] = static_cast<BYTE>(0x80 | (pollAddress & 0x3F));
    f[2] = 0x00;
    f[3] = 0x00;
    // Bytes 2 and 3 are zero and cannot change an XOR, so two bytes are enough: poll address 5
    // gives 0x02 ^ 0x85 = 0x87.
    f[4] = check_byte(f.GetData(), 2);
    frame = std::move(built);
    return S_OK;
}

HRESULT DecodePackedAsciiText(const CByteArray& data, BSTR* text)
{
    if (!text)
        return E_INVALIDARG;
    *text = nullptr;
    const ULONG length = data.GetLength();
    if (length == 0)
        return S_OK;
    // Codes 0x20 to 0x3F are already ASCII; lower ones move up by 0x40, so code 1 becomes 'A'.
    auto character = [](unsigned code) {
        return static_cast<char16_t>((code & 0x20) ? code : code + 0x40);
    };
    std::u16string out;
    try {
        out.reserve(length / 3 * 4 + 2);
        for (ULONG i = 0; i < length; i += 3) {
            const unsigned b0 = data[i];
            const unsigned b1 = i + 1 < length ? data[i + 1] : 0;
            const unsigned b2 = i + 2 < length ? data[i + 2] : 0;
            const ULONG left = length - i;
            // The bytes 04 20 C4 hold the codes 1, 2, 3 and 4, which read "ABCD".
            out += character(b0 >> 2);
            if (left >= 2)
                out += character(((b0 & 0x03) << 4) | (b1 >> 4));
            if (left >= 3) {
                out += character(((b1 & 0x0F) << 2) | (b2 >> 6));
                out += character(b2 & 0x3F);
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *text = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
}
