// The channel's HART exchanges: frames built here, carried by the parent's terminal.
#include "HARTCommChannel.h"

#include "platform/com.h"

namespace {
// The channel's own VT_UI1 parameter; E_UNEXPECTED for any other type.
template <class Channel>
HRESULT read_byte_parameter(Channel& channel, ULONG id, BYTE& value)
{
    // The id travels as VT_UI4, and unique_variant releases whatever the read returns on each way
    // out.
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_UI4;
    key.ulVal = id;
    platform::unique_variant read;
    const HRESULT hr = channel.GetParameterValue(key, read.get());
    // A failed read gives the same E_UNEXPECTED as a wrong type, so the original code is lost.
    // value is left untouched then.
    if (FAILED(hr) || read.get()->vt != VT_UI1)
        return E_UNEXPECTED;
    value = read.get()->bVal;
    return S_OK;
}
}  // namespace

HRESULT CHARTCommChannel::SendLongFrameCommand(BYTE command, BYTE manufacturer, BYTE deviceType, BYTE id0, BYTE id1,
                                               BYTE id2, const CByteArray& request, CByteArray& response)
{
    std::unique_ptr<CCommDataArray> frame;
    // Nothing is sent unless the whole frame could be built; the builder's error goes straight
    // back and response stays as it was.
    RETURN_IF_FAILED(BuildLongFrame(command, manufacturer, deviceType, id0, id1, id2, request, frame));
    return SendHartFrame(*frame, response);
}

HRESULT CHARTCommChannel::SendShortFrameCommand0(BYTE pollAddress, CByteArray& response)
{
    std::unique_ptr<CCommDataArray> frame;
    RETURN_IF_FAILED(BuildShortFrameCommand0(pollAddress, frame));
    return SendHartFrame(*frame, response);
}

HRESULT CHARTCommChannel::DecodePackedAscii(const CByteArray& data, BSTR* text) { return DecodePackedAsciiText(data, text); }

HRESULT CHARTCommChannel::SendHartFrame(const CByteArray& frame, CByteArray& response)
{
    CComPtr<IDtm> parent;
    CComQIPtr<IVKQ_UDP_Dtm> terminal;
    if (GetParentDtm(&parent))
        terminal = parent.p;
    // The frame travels only through a parent that offers IVKQ_UDP_Dtm. Without a parent, or with
    // another kind, nothing is sent.
    if (!terminal)
        return E_NOINTERFACE;
    BYTE module = 0;
    BYTE channel = 0;
    // Module and channel are read again for each frame, so a changed parameter applies from the
    // next frame on.
    RETURN_IF_FAILED(read_byte_parameter(*this, PARAM_CHANNEL_MODULE, module));
    RETURN_IF_FAILED(read_byte_parameter(*this, PARAM_CHANNEL_NUMBER, channel));

    platform::unique_bstr command;
    // An empty frame skips the encoding and is still passed on, with the command string unset.
    if (frame.GetLength() != 0) {
        const HRESULT encoded = HexEncodeBytes(frame.GetData(), frame.GetLength(), command.put());
        if (encoded == E_OUTOFMEMORY)
            return encoded;
    }
    platform::unique_bstr answer;
    // A failed exchange returns here, before response is touched.
    RETURN_IF_FAILED(terminal->HartCommand(module, channel, command.get(), answer.put()));
    // An answer that does not decode leaves the response empty; every caller fails on its length.
    static_cast<void>(response.HexDecodeToBytes(answer.get()));
    return S_OK;
}
