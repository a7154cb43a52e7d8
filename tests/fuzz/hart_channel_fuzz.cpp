// Feeds arbitrary bytes to a HART channel's readers and frame code: as a ConnectRequest,
// DisconnectRequest, TransactionRequest and scan request document, and as a terminal's answer text
// for the hexadecimal and packed-ASCII decoders and the frame builder. Each must refuse or take
// it, never crash or hang; what a reader took must write back (ToXml and the answer writers) into
// documents that load again, whatever the texts held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HARTCommRecords.h"
#include "HARTFrames.h"
#include "xml/koFdtDomHelpers.h"

#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace {

CComPtr<IXMLDOMDocument2> load(BSTR text)
{
    CComPtr<IXMLDOMDocument2> document;
    VARIANT_BOOL created = VARIANT_FALSE;
    if (FAILED(LoadXmlString(text, &document, &created)) || !document)
        return nullptr;
    CComPtr<IXMLDOMParseError> error;
    LONG code = -1;
    if (FAILED(document->get_parseError(&error)) || !error || FAILED(error->get_errorCode(&code)) || code != 0)
        return nullptr;
    return document;
}

// A document this system wrote must load: an attribute text that breaks it is a finding.
void must_load(BSTR written)
{
    if (written && !load(written))
        std::abort();
}

void connect(IXMLDOMDocument2* document)
{
    HARTConnectRequestInfo record;
    CComBSTR id(u"00000000-0000-0000-0000-000000000001");
    if (FAILED(record.ParseXml(id.m_str, std::make_shared<CHARTCommChannelConnection>(), document)))
        return;
    platform::unique_bstr written;
    if (SUCCEEDED(record.ToXml(written.put())))
        must_load(written.get());

    HARTConnectResponseInfo answer;
    answer.tag = record.tag ? SysAllocString(record.tag) : nullptr;
    answer.communicationReference = record.systemTag ? SysAllocString(record.systemTag) : nullptr;
    answer.longAddressGiven = record.longAddressGiven;
    if (SUCCEEDED(WriteConnectResponse(answer, written.put())))
        must_load(written.get());
    if (SUCCEEDED(WriteCommunicationErrorDocument(written.put(), CommunicationErrorNoConnection, record.tag, E_FAIL,
                                                  record.systemTag)))
        must_load(written.get());

    platform::unique_variant packed;
    HARTConnectRequestInfo copy;
    if (record.Pack(packed.get()) && !copy.Unpack(*packed.get()))
        std::abort();
}

void disconnect(IXMLDOMDocument2* document)
{
    HARTDisconnectRequestInfo record;
    platform::unique_bstr reference;
    if (FAILED(record.ParseXml(nullptr, document, reference.put())))
        return;
    HARTDisconnectResponseInfo answer;
    answer.communicationReference = SysAllocString(reference.get());
    platform::unique_bstr written;
    if (SUCCEEDED(WriteDisconnectResponse(answer, written.put())))
        must_load(written.get());
}

void transact(IXMLDOMDocument2* document)
{
    HARTTransactRequestInfo record;
    platform::unique_bstr reference;
    if (FAILED(record.ParseXml(nullptr, document, reference.put())))
        return;
    SkoFDT_HART_DataExchangeRequest* request = record.GetDataExchangeRequest();
    if (!request)
        std::abort();

    // The data go through the frame builder as a transaction would send them.
    CByteArray data;
    if (request->dataGiven)
        static_cast<void>(data.HexDecodeToBytes(request->byteArray));
    std::unique_ptr<CCommDataArray> frame;
    if (SUCCEEDED(BuildLongFrame(request->commandNumber, 0x26, 6, 1, 2, 3, data, frame)) &&
        frame->GetLength() != data.GetLength() + 9)
        std::abort();

    HARTTransactResponseInfo answer;
    answer.communicationReference = SysAllocString(reference.get());
    answer.kind = HARTKindDataExchangeResponse;
    auto exchange = std::make_unique<SkoFDT_HART_DataExchangeResponse>();
    exchange->commandNumber = request->commandNumber;
    exchange->dataGiven = request->dataGiven;
    exchange->byteArray = request->byteArray ? SysAllocString(request->byteArray) : nullptr;
    exchange->status.commandResponseGiven = true;
    answer.answer = std::move(exchange);
    platform::unique_bstr written;
    if (SUCCEEDED(WriteDataExchangeResponse(answer, written.put())))
        must_load(written.get());

    platform::unique_variant packed;
    HARTTransactRequestInfo copy;
    if (record.Pack(packed.get()) && (!copy.Unpack(*packed.get()) || !copy.GetDataExchangeRequest()))
        std::abort();
}

void scan(IXMLDOMDocument2* document)
{
    SkoFdtScanRequest request;
    static_cast<void>(ParseScanRequest(document, request));
}

// The text as a terminal's answer: decoded, its bytes as packed ASCII and as request data.
void answer_text(BSTR text)
{
    CByteArray response;
    if (FAILED(response.HexDecodeToBytes(text))) {
        if (response.GetLength() != 0)
            std::abort();
        return;
    }
    if (response.GetLength() * 2 != SysStringLen(text))
        std::abort();
    platform::unique_bstr decoded;
    if (FAILED(DecodePackedAsciiText(response, decoded.put())))
        std::abort();
    std::unique_ptr<CCommDataArray> frame;
    const HRESULT built = BuildLongFrame(0, 0, 0, 0, 0, 0, response, frame);
    if (SUCCEEDED(built) != (response.GetLength() <= kHartMaxRequestData))
        std::abort();
    platform::unique_bstr hex;
    if (frame && SUCCEEDED(HexEncodeBytes(frame->GetData(), frame->GetLength(), hex.put()))) {
        CByteArray again;
        if (FAILED(again.HexDecodeToBytes(hex.get())) || again.GetLength() != frame->GetLength())
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    platform::unique_bstr text = platform::make_bstr(platform::to_utf16(input));
    if (!text)
        return 0;
    answer_text(text.get());
    // Each reader gets a document of its own: a reader sets the selection namespaces.
    for (void (*reader)(IXMLDOMDocument2*) : {&connect, &disconnect, &transact, &scan}) {
        CComPtr<IXMLDOMDocument2> document = load(text.get());
        if (!document)
            return 0;
        reader(document);
    }
    return 0;
}
