/*
 * Moves the messages of a HART channel between XML documents, records in memory and the packed
 * form of CkoVAPacker. Incoming request documents are read by the ParseXml methods, which bind the
 * selection namespaces before the first path is evaluated and fill the record's own fields. The
 * Serialize overrides carry a record through packing and unpacking alike, so their field order is
 * the packed layout. Answers and scan results go the other way: the writers clear the out pointer,
 * turn optional parts into text fragments and put these into one fixed template. A flag beside an
 * optional value, not the value itself, decides whether it is written.
 */
#include "HARTCommRecords.h"

#include "xml/koFdtDomHelpers.h"

#include "platform/com.h"

namespace {

void free_bstr(BSTR& text)
{
    // SysFreeString accepts null, so a text that was never read needs no check. Resetting the
    // pointer makes a second call harmless.
    SysFreeString(text);
    text = nullptr;
}

// Hands the caller a BSTR of its own, to be freed apart from the record's text. A null text gives
// a null result and E_OUTOFMEMORY, the same code as a failed allocation; an empty but allocated
// text still succeeds. SysStringLen supplies the length, so embedded null characters are copied as
// well.
HRESULT copy_out(BSTR text, BSTR* out)
{
    *out = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    return *out ? S_OK : E_OUTOFMEMORY;
}

std::u16string escaped(BSTR text) { return kofdt::EscapedAttribute(text); }

std::u16string long_address_element(bool given, const SkoFDT_HART_LongAddress& address)
{
    // The templates have a fixed place for this element, so an absent address still has to supply
    // some text; a blank between elements adds no content.
    if (!given)
        return u" ";
    // The bytes are written in decimal: a manufacturerId of 0x26 appears as manufacturerId="38".
    return platform::format(u"<LongAddress manufacturerId=\"%u\" deviceTypeId=\"%u\" address1=\"%u\" address2=\"%u\" "
                            u"address3=\"%u\" />",
                            address.manufacturerId, address.deviceTypeId, address.address1, address.address2,
                            address.address3);
}

// Both paths start at the document node and use the "hart" prefix, so they can be evaluated only
// after SetSelectionNamespaces has bound that prefix on the document.
constexpr std::u16string_view kConnectPath = u"hart:FDT/hart:ConnectRequest";
constexpr std::u16string_view kDataExchangePath = u"hart:FDT/hart:DataExchangeRequest";

// Appends in two steps because two string views cannot simply be joined with the plus operator in
// the usual language standards.
std::u16string path_of(std::u16string_view element, std::u16string_view rest)
{
    std::u16string path(element);
    path += rest;
    return path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Data records
// ---------------------------------------------------------------------------------------------
SkoFDT_HART_DataExchangeRequest::~SkoFDT_HART_DataExchangeRequest() { free_bstr(byteArray); }
// The record owns byteArray. Its copy operations are deleted in the header, so two records cannot
// end up freeing the same text.
SkoFDT_HART_DataExchangeResponse::~SkoFDT_HART_DataExchangeResponse() { free_bstr(byteArray); }

// ---------------------------------------------------------------------------------------------
// Connect request
// ---------------------------------------------------------------------------------------------
HARTConnectRequestInfo::~HARTConnectRequestInfo()
{
    free_bstr(tag);
    free_bstr(systemTag);
}

// Each Given flag travels just before its value, and the value is packed even when the flag is
// false, so the layout does not depend on which options are present. The chain stops at the first
// step that fails. A new field must take the same place for the packing and the unpacking side.
bool HARTConnectRequestInfo::Serialize()
{
    return PackBstr(tag) && PackBool(preambleCountGiven) && PackByte(preambleCount) && PackBool(primaryMasterGiven) &&
           PackBool(primaryMaster) && PackBool(longFrameRequiredGiven) && PackBool(longFrameRequired) &&
           PackBool(longAddressGiven) && PackRecord(longAddress) && PackByte(shortAddress) &&
           PackBool(systemTagGiven) && PackBstr(systemTag);
}

HRESULT HARTConnectRequestInfo::ParseXml(BSTR id, std::shared_ptr<CHARTCommChannelConnection> link,
                                         IXMLDOMDocument2* document)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // Init takes over the link, so the parameter must not be used after this call. The record
        // is bound before any XML is read, which means a later parse failure still leaves it tied
        // to its connection.
        RETURN_IF_FAILED(Init(id, std::move(link), document));
        RETURN_IF_FAILED(kofdt::SetSelectionNamespaces(document, kofdt::kHartSelectionNamespaces));
        // Only the LongAddress bytes decide; the other reads keep what they found.
        static_cast<void>(kofdt::ReadNodeText(document, path_of(kConnectPath, u"/@fdt:tag"), &tag));
        // The optional reads fill a value together with its flag. ToXml later relies on the flag,
        // so a count of 0 that was present stays distinct from a missing one.
        static_cast<void>(kofdt::ReadOptionalByte(document, path_of(kConnectPath, u"/@preambleCount"), preambleCount,
                                             preambleCountGiven));
        static_cast<void>(kofdt::ReadOptionalBool(document, path_of(kConnectPath, u"/@primaryMaster"), primaryMaster,
                                             primaryMasterGiven));
        static_cast<void>(kofdt::ReadOptionalBool(document, path_of(kConnectPath, u"/@longFrameRequired"),
                                             longFrameRequired, longFrameRequiredGiven));
        static_cast<void>(
            kofdt::ReadRequiredByte(document, path_of(kConnectPath, u"/hart:ShortAddress/@shortAddress"), shortAddress));
        // The element may be missing altogether, but once it exists all five bytes must be
        // readable.
        if (kofdt::NodeExistsAt(document, path_of(kConnectPath, u"/hart:LongAddress"))) {
            // Set before the bytes are read, so after a failure below the flag is true while
            // longAddress holds only the bytes read up to that point.
            longAddressGiven = true;
            const std::u16string base = path_of(kConnectPath, u"/hart:LongAddress/@");
            RETURN_IF_FAILED(kofdt::ReadRequiredByte(document, base + u"manufacturerId", longAddress.manufacturerId));
            RETURN_IF_FAILED(kofdt::ReadRequiredByte(document, base + u"deviceTypeId", longAddress.deviceTypeId));
            RETURN_IF_FAILED(kofdt::ReadRequiredByte(document, base + u"address1", longAddress.address1));
            RETURN_IF_FAILED(kofdt::ReadRequiredByte(document, base + u"address2", longAddress.address2));
            RETURN_IF_FAILED(kofdt::ReadRequiredByte(document, base + u"address3", longAddress.address3));
        }
        // Unlike the reads of the tag and the other attributes, a failure reported here ends the
        // parse and is returned to the caller.
        RETURN_IF_FAILED(
            kofdt::ReadOptionalNodeText(document, path_of(kConnectPath, u"/@fdt:systemTag"), &systemTag, &systemTagGiven));
        return S_OK;
    });
}

HRESULT HARTConnectRequestInfo::ToXml(BSTR* document) const
{
    if (!document)
        return E_INVALIDARG;
    *document = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        const std::u16string tagText = escaped(tag);
        // The escaped temporary lives until the end of the whole expression, so its c_str pointer
        // is still valid while format reads it.
        const std::u16string systemTagText =
            systemTagGiven ? platform::format(u" fdt:systemTag=\"%s\"", escaped(systemTag).c_str()) : u" ";
        // Present attributes bring their own leading blank because the template puts the four
        // placeholders directly after one another. A count of 5 gives the text preambleCount="5"
        // with a blank in front, ready to follow the tag.
        const std::u16string preambleText =
            preambleCountGiven ? platform::format(u" preambleCount=\"%u\"", preambleCount) : u" ";
        // There are three outcomes: no attribute when the flag is false, otherwise "1" or "0". An
        // explicit false is therefore kept when the request is written back.
        const std::u16string primaryText =
            primaryMasterGiven ? (primaryMaster ? u" primaryMaster=\"1\"" : u" primaryMaster=\"0\"") : u" ";
        const std::u16string longFrameText =
            longFrameRequiredGiven ? (longFrameRequired ? u" longFrameRequired=\"1\"" : u" longFrameRequired=\"0\"")
                                   : u" ";
        const std::u16string longAddressText = long_address_element(longAddressGiven, longAddress);
        // The arguments must follow the placeholders exactly: tag, preamble count, primary master,
        // long frame, system tag, long address, short address. They are raw pointers into the
        // strings above, which therefore have to stay alive until the call returns.
        return FormatBstr(document,
                          u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" \n     "
                          u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n    <ConnectRequest fdt:tag=\"%s\"%s%s%s%s>\n"
                          u"        %s\n        <ShortAddress shortAddress=\"%u\" />\n</ConnectRequest>\n</FDT>",
                          tagText.c_str(), preambleText.c_str(), primaryText.c_str(), longFrameText.c_str(),
                          systemTagText.c_str(), longAddressText.c_str(), shortAddress);
    });
}

// ---------------------------------------------------------------------------------------------
// Disconnect and transaction requests
// ---------------------------------------------------------------------------------------------
HARTDisconnectRequestInfo::~HARTDisconnectRequestInfo() { free_bstr(communicationReference); }

HRESULT HARTDisconnectRequestInfo::ParseXml(BSTR id, IXMLDOMDocument2* document, BSTR* reference)
{
    // Both pointers are checked before the out pointer is cleared; from then on a failing call
    // leaves the caller with null rather than an old value.
    if (!document || !reference)
        return E_POINTER;
    *reference = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        RETURN_IF_FAILED(SetInvokeId(id));
        RETURN_IF_FAILED(kofdt::SetSelectionNamespaces(document, kofdt::kHartSelectionNamespaces));
        // The record keeps this text for itself and the caller receives a separate copy, so
        // neither lifetime depends on the other.
        RETURN_IF_FAILED(
            kofdt::ReadNodeText(document, u"hart:FDT/hart:DisconnectRequest/@communicationReference", &communicationReference));
        return copy_out(communicationReference, reference);
    });
}

// A VARIANT has no constructor of its own. Without VariantInit its type field would be random, and
// Serialize or the VariantClear in the destructor would act on garbage.
HARTTransactRequestInfo::HARTTransactRequestInfo()
{
    VariantInit(&reserved1);
    VariantInit(&reserved2);
}

HARTTransactRequestInfo::~HARTTransactRequestInfo()
{
    free_bstr(communicationReference);
    VariantClear(&reserved1);
    VariantClear(&reserved2);
}

// The record keeps ownership, so the pointer is good only until request is replaced or the record
// is destroyed. Both kind and request are public and may disagree; the cast then yields null
// instead of a wrongly typed pointer.
SkoFDT_HART_DataExchangeRequest* HARTTransactRequestInfo::GetDataExchangeRequest() const
{
    return kind == HARTKindDataExchangeRequest ? dynamic_cast<SkoFDT_HART_DataExchangeRequest*>(request.get())
                                               : nullptr;
}

bool HARTTransactRequestInfo::Serialize()
{
    // The kind has to come before the nested record, because the unpacking side needs it to know
    // which type to create.
    if (!PackBstr(communicationReference) || !PackVariant(reserved1) || !PackVariant(reserved2) || !PackInt(kind))
        return false;
    if (IsUnpacking()) {
        // The old request is dropped first, so a rejected kind leaves no nested record from an
        // earlier use.
        request.reset();
        if (kind != HARTKindDataExchangeRequest)
            return false;
        request = std::make_unique<SkoFDT_HART_DataExchangeRequest>();
    }
    // When packing, a missing request fails here, after the leading fields have already been
    // packed. The kind must be 4100 by then, since unpacking refuses any other value.
    return request && PackRecord(*request);
}

HRESULT HARTTransactRequestInfo::ParseXml(BSTR id, IXMLDOMDocument2* document, BSTR* reference)
{
    if (!document || !reference)
        return E_INVALIDARG;
    *reference = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        RETURN_IF_FAILED(SetInvokeId(id));
        RETURN_IF_FAILED(kofdt::SetSelectionNamespaces(document, kofdt::kHartSelectionNamespaces));
        // Checked before kind and request are touched, so a document of another sort leaves both
        // as they were, although the invoke id has already been set.
        if (!kofdt::NodeExistsAt(document, kDataExchangePath))
            return E_INVALIDARG;
        kind = HARTKindDataExchangeRequest;
        auto nested = std::make_unique<SkoFDT_HART_DataExchangeRequest>();
        // The member has the base type, so this reference keeps the derived fields within reach.
        // Moving the unique_ptr passes on ownership without relocating the object, so the
        // reference stays valid.
        SkoFDT_HART_DataExchangeRequest& exchange = *nested;
        request = std::move(nested);
        RETURN_IF_FAILED(kofdt::ReadNodeText(document, path_of(kDataExchangePath, u"/@communicationReference"),
                                   &communicationReference));
        // SysStringLen returns 0 for null as well as for an empty text, so this one test covers
        // both.
        if (SysStringLen(communicationReference) == 0)
            return E_FAIL;
        RETURN_IF_FAILED(
            kofdt::ReadRequiredByte(document, path_of(kDataExchangePath, u"/@commandNumber"), exchange.commandNumber));
        // The command data may be absent; dataGiven records which case applies, so byteArray need
        // not be inspected to find out.
        RETURN_IF_FAILED(kofdt::ReadOptionalNodeText(document, path_of(kDataExchangePath, u"/fdt:CommunicationData/@byteArray"),
                                            &exchange.byteArray, &exchange.dataGiven));
        return copy_out(communicationReference, reference);
    });
}

// ---------------------------------------------------------------------------------------------
// Answers
// ---------------------------------------------------------------------------------------------
HARTConnectResponseInfo::~HARTConnectResponseInfo()
{
    free_bstr(communicationReference);
    free_bstr(tag);
}

HARTDisconnectResponseInfo::~HARTDisconnectResponseInfo() { free_bstr(communicationReference); }

// Gives the VARIANT a defined empty state, which both Serialize and the destructor depend on.
HARTTransactResponseInfo::HARTTransactResponseInfo() { VariantInit(&reserved); }

HARTTransactResponseInfo::~HARTTransactResponseInfo()
{
    free_bstr(communicationReference);
    VariantClear(&reserved);
}

// In contrast to the transaction request, a kind without a nested record is valid here: with kind
// 0 the reference, the VARIANT and the kind are the whole record. Packing and unpacking must agree
// on this set of kinds, or one side would expect a nested record that the other did not handle.
bool HARTTransactResponseInfo::Serialize()
{
    if (!PackBstr(communicationReference) || !PackVariant(reserved) || !PackInt(kind))
        return false;
    if (IsUnpacking()) {
        // Cleared before the kind is examined, so unpacking a kind without a nested record also
        // removes an answer left from before.
        answer.reset();
        switch (kind) {
        case HARTKindDataExchangeResponse: answer = std::make_unique<SkoFDT_HART_DataExchangeResponse>(); break;
        case HARTKindSubscribeResponse: answer = std::make_unique<SkoFDT_HART_SubscribeResponse>(); break;
        case HARTKindUnsubscribeResponse: answer = std::make_unique<SkoFDT_HART_UnsubscribeResponse>(); break;
        // Nothing more was packed for such a kind, so this is success with answer left null.
        default: return true;
        }
    } else if (kind < HARTKindDataExchangeResponse || kind > HARTKindUnsubscribeResponse) {
        return true;
    }
    // For a kind that calls for a nested record, packing without one is a failure.
    return answer && PackRecord(*answer);
}

// The preamble count and the master flag are written unconditionally, as the response record has
// no Given flags for them. Only the long address can be left out.
HRESULT WriteConnectResponse(const HARTConnectResponseInfo& answer, BSTR* document)
{
    if (!document)
        return E_INVALIDARG;
    *document = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        const std::u16string tagText = escaped(answer.tag);
        const std::u16string referenceText = escaped(answer.communicationReference);
        const std::u16string longAddressText = long_address_element(answer.longAddressGiven, answer.longAddress);
        return FormatBstr(document,
                          u"<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\"\nxmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n"
                          u"<ConnectResponse\n    fdt:tag=\"%s\"\n    preambleCount=\"%u\"\n    primaryMaster=\"%u\"\n"
                          u"    communicationReference=\"%s\">\n    %s    <ShortAddress shortAddress=\"%u\" />\n"
                          u"</ConnectResponse>\n</FDT>",
                          tagText.c_str(), answer.preambleCount, answer.primaryMaster ? 1u : 0u, referenceText.c_str(),
                          longAddressText.c_str(), answer.shortAddress);
    });
}

HRESULT WriteDisconnectResponse(const HARTDisconnectResponseInfo& answer, BSTR* document)
{
    if (!document)
        return E_INVALIDARG;
    *document = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        const std::u16string referenceText = escaped(answer.communicationReference);
        return FormatBstr(document,
                          u"<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"\n"
                          u"><DisconnectResponse communicationReference=\"%s\" /></FDT>",
                          referenceText.c_str());
    });
}

HRESULT WriteDataExchangeResponse(const HARTTransactResponseInfo& answer, BSTR* document)
{
    if (!document)
        return E_INVALIDARG;
    *document = nullptr;
    // These checks come after the out pointer has been cleared and before any text is built, so a
    // rejected answer leaves null in it.
    if (answer.kind != HARTKindDataExchangeResponse)
        return E_FAIL;
    // The kind alone does not prove the type of the nested object, so the cast verifies it; a null
    // answer ends in the same branch.
    const auto* exchange = dynamic_cast<const SkoFDT_HART_DataExchangeResponse*>(answer.answer.get());
    if (!exchange)
        return E_POINTER;
    const SkoFDT_HART_Status& status = exchange->status;
    // The Status element needs one of the two children, and with neither flag set there would be
    // nothing to put in it.
    if (!status.commandResponseGiven && !status.communicationStatusGiven)
        return E_FAIL;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        const std::u16string burstText =
            exchange->burstFrameGiven ? platform::format(u" burstFrame=\"%u\"", exchange->burstFrame ? 1u : 0u) : u" ";
        const std::u16string dataText =
            exchange->dataGiven
                ? platform::format(u"<fdt:CommunicationData byteArray=\"%s\" />", escaped(exchange->byteArray).c_str())
                : u" ";
        std::u16string responseText = u" ";
        std::u16string communicationText = u" ";
        // Exactly one child is written, and the command response wins when both flags are set. The
        // flag decides, so a given commandResponse of 0 still produces value="0".
        if (status.commandResponseGiven)
            responseText = platform::format(u"<CommandResponse value=\"%u\" />", status.commandResponse);
        else
            communicationText = platform::format(u"<CommunicationStatus value=\"%u\" />", status.communicationStatus);
        const std::u16string referenceText = escaped(answer.communicationReference);
        // The last two placeholders stand side by side: one receives the chosen status child, the
        // other just a blank.
        return FormatBstr(document,
                          u"<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"\n>"
                          u"<DataExchangeResponse commandNumber=\"%u\" communicationReference=\"%s\"%s>\n%s\n"
                          u"<Status deviceStatus=\"%u\">\n%s%s</Status>\n</DataExchangeResponse>\n</FDT>",
                          exchange->commandNumber, referenceText.c_str(), burstText.c_str(), dataText.c_str(),
                          status.deviceStatus, responseText.c_str(), communicationText.c_str());
    });
}

// ---------------------------------------------------------------------------------------------
// Channel scans
// ---------------------------------------------------------------------------------------------
namespace {
// The default value 0 of configuredState also takes the last branch, so an entry whose state was
// never set is reported as notApplicable.
const char16_t* configured_state_word(LONG state)
{
    switch (state) {
    case 1:
        return u"configuredAndPhysicallyAvailable";
    case 2:
        return u"configuredAndNotPhysicallyAvailable";
    case 3:
        return u"availableButNotConfigured";
    default:
        return u"notApplicable";
    }
}

// There is no enumerator for a failed scan; a caller signals it with any value other than 1 or 2,
// such as 0 or 3.
const char16_t* result_state_word(LONG state)
{
    switch (state) {
    case ScanResultProvisional:
        return u"provisional";
    case ScanResultFinal:
        return u"final";
    default:
        return u"error";
    }
}
}  // namespace

// The result is a fragment, not a document of its own: it uses the hartident prefix without
// declaring it and relies on the root element from WriteScanIdentifications.
HRESULT SkoHartScanIdentification::WriteElement(std::u16string& element) const
{
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::u16string errorText = u" ";
        if (communicationErrorGiven) {
            platform::unique_bstr written;
            // The smart pointer frees the written text on each way out of the block, including
            // this early return.
            RETURN_IF_FAILED(WriteCommunicationErrorElement(communicationError, written.put()));
            // Copies the characters, because the view refers to memory that is released at the end
            // of this block.
            errorText.assign(platform::bstr_view(written.get()));
        }
        const std::u16string tagText = escaped(tag.get());
        const std::u16string trailing = kofdt::EscapedAttribute(u" ");
        platform::unique_bstr text;
        // Seventeen-odd placeholders are matched by position only, so template and arguments must
        // be changed together. The hardware revision uses the short form of %g: 1.5 is written as
        // "1.5" and 2.0 as "2".
        RETURN_IF_FAILED(FormatBstr(
            text.put(),
            u"<ScanIdentification configuredState=\"%s\">\n%s  <IdAddress hartident:shortAddress=\"%u\" />\n"
            u"  <IdBusProtocol hartident:busProtocol=\"HART\" />\n"
            u"  <IdBusProtocolVersion hartident:universalCommandRevisionLevel=\"%u\" />\n"
            u"  <IdManufacturer hartident:manufacturerIdentificationCode=\"%u\" />\n"
            u"  <IdTypeID hartident:deviceTypeID=\"%u\" />\n"
            u"  <IdSoftwareRevision hartident:softwareRevision=\"%u\" />\n"
            u"  <IdHardwareRevision hartident:hardwareRevision=\"%g\" />\n  <IdTag hartident:tag=\"%s\" />\n"
            u"  <IdSerialNumber hartident:deviceID=\"%u\" />\n"
            u"  <DeviceCommandRevisionLevel hartident:deviceCommandRevisionLevel=\"%u\" />\n"
            u"  <DeviceFlag hartident:deviceFlag=\"%u\" />%s</ScanIdentification>",
            configured_state_word(configuredState), errorText.c_str(), shortAddress, universalCommandRevisionLevel,
            manufacturerIdentificationCode, deviceTypeID, softwareRevision, static_cast<double>(hardwareRevision),
            tagText.c_str(), deviceID, deviceCommandRevisionLevel, deviceFlag, trailing.c_str()));
        // Assigned only once everything has succeeded, so a failure leaves the caller's string as
        // it was. The assignment replaces earlier content rather than adding to it.
        element.assign(platform::bstr_view(text.get()));
        return S_OK;
    });
}

HRESULT WriteScanIdentifications(const SHartScanIdentifications& collection, BSTR* document)
{
    if (!document)
        return E_INVALIDARG;
    *document = nullptr;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::u16string elements;
        for (const auto& identification : collection.identifications) {
            // Empty slots in the vector are passed over; the remaining devices keep their order.
            if (!identification)
                continue;
            std::u16string element;
            // One entry that cannot be written fails the entire document, so the caller never
            // receives a partial list.
            RETURN_IF_FAILED(identification->WriteElement(element));
            elements += element;
        }
        // A scan without results is still a valid call: the element is written with just a blank
        // inside.
        if (elements.empty())
            elements = u" ";
        // The category comes from the frame's request.
        const std::u16string category = kofdt::EscapedAttribute(collection.busCategory.c_str());
        // The device elements go in unescaped because they are finished markup whose texts were
        // escaped by WriteElement. The root declares the namespaces that those fragments use.
        return FormatBstr(document,
                          u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:FDTHARTScanIdentSchema.xml\" "
                          u"xmlns:hartident=\"x-schema:FDTHARTIdentSchema.xml\" "
                          u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n"
                          u"<ScanIdentifications fdt:busCategory=\"%s\" resultState=\"%s\">\n%s</ScanIdentifications>\n"
                          u"</FDT>\n",
                          category.c_str(), result_state_word(collection.resultState), elements.c_str());
    });
}
