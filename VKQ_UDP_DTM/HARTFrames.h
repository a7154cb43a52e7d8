// HART frames as a channel sends them through the terminal: the byte buffers, the long frame of
// any command addressed by a device's unique identifier, the short frame of command 0 addressed by
// a polling address, their hexadecimal text, and the packed-ASCII decoder for older devices' tags.
//
// Frames carry no preambles. A long frame is 0x82, 0x80 | (manufacturer & 0x3F), device type,
// three identification bytes, command, byte count, data and the XOR check byte; the short frame
// of command 0 is 0x02, 0x80 | (poll address & 0x3F), 0, 0 and the check byte. Nothing here
// verifies an answer: its callers check the lengths they need.
#pragma once

#include "platform/oleauto.h"

#include <memory>

// The request data of a long frame: at most this many bytes (a frame of at most 230).
inline constexpr ULONG kHartMaxRequestData = 221;

// A byte buffer that owns its bytes. Element access requires an index below the length.
class CByteArray {
public:
    CByteArray() = default;
    // A copy of length bytes (empty when they cannot be had).
    CByteArray(ULONG length, const BYTE* bytes);
    CByteArray(const CByteArray&) = delete;
    CByteArray& operator=(const CByteArray&) = delete;
    virtual ~CByteArray() = default;

    ULONG GetLength() const noexcept { return m_length; }
    const BYTE* GetData() const noexcept { return m_data.get(); }
    BYTE* GetData() noexcept { return m_data.get(); }
    BYTE operator[](ULONG index) const noexcept { return m_data[index]; }
    BYTE& operator[](ULONG index) noexcept { return m_data[index]; }
    void Clear() noexcept;
    // Replaces the content with a copy of length bytes. E_OUTOFMEMORY leaves it empty.
    HRESULT Assign(const BYTE* bytes, ULONG length);

    // Replaces the content with the bytes of a hexadecimal text (either case). A null text, an odd
    // length, more than 512 characters or another character leave it empty (E_INVALIDARG).
    HRESULT HexDecodeToBytes(BSTR text);

protected:
    // length bytes, zeroed; false (and empty) when they cannot be had.
    bool Allocate(ULONG length) noexcept;

private:
    std::unique_ptr<BYTE[]> m_data;
    ULONG m_length = 0;
};

// One HART frame, a request being built or an answer received.
class CCommDataArray : public CByteArray {
public:
    // size bytes; the length is 0 when they cannot be had.
    explicit CCommDataArray(ULONG size) { static_cast<void>(Allocate(size)); }
};

// The bytes as upper-case hexadecimal text. E_POINTER for a null byte or out pointer, E_INVALIDARG
// for length 0, E_OUTOFMEMORY.
HRESULT HexEncodeBytes(const BYTE* bytes, ULONG length, BSTR* text);

// The long frame of command to the device (manufacturer, device type, id0 most significant)
// with the request data. E_UNEXPECTED for more than 221 data bytes, E_OUTOFMEMORY.
HRESULT BuildLongFrame(BYTE command, BYTE manufacturer, BYTE deviceType, BYTE id0, BYTE id1, BYTE id2,
                       const CByteArray& request, std::unique_ptr<CCommDataArray>& frame);
// The five-byte short frame of command 0 to pollAddress (above 63 only its low six bits count).
HRESULT BuildShortFrameCommand0(BYTE pollAddress, std::unique_ptr<CCommDataArray>& frame);

// HART packed ASCII (four 6-bit codes per three bytes; a last group of one or two bytes gives one
// or two characters) as text, trailing blanks kept. E_INVALIDARG for a null out pointer; empty
// data give a null text and S_OK.
HRESULT DecodePackedAsciiText(const CByteArray& data, BSTR* text);
