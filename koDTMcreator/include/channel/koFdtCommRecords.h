// The records and documents of FDT communication that are not particular to one protocol: the
// base of every request record the worker queues (`baseRequestInfo` and its kinds), the base of a
// connection that carries its communicationReference, the CommunicationError record with its
// document and element forms, the scan request records and their reader, the ParentVersion
// document of an FDT 1.2.1 connect answer and the supported-protocols document.
//
// Records own their texts (BSTR fields freed on destruction), are neither copied nor moved, and
// are used by one thread at a time: made on the caller's thread, handed to the worker by the post.
// Every text that goes into an attribute is escaped once, here; callers pass plain texts.
//
// Where this knowingly differs from the toolkit it stands for:
// - A request record is owned by a std::unique_ptr from its creation to the end of its dispatch:
//   there is no self-deleting Release, the destructor frees the invokeId and lets go of the
//   connection.
// - The supported-protocols texts are bounded (a name attribute 200, an element 500, the document
//   1024 characters, terminator included) and cut, never overrun; a category name is cut before it
//   is escaped, so that the attribute stays well formed.
#pragma once

#include "channel/koFdtChannelThread.h"
#include "runtime/koFdtPacker.h"
#include "runtime/koFdtText.h"

#include "platform/holder.h"
#include "platform/oleauto.h"
#include "platform/xml.h"

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Connections and request records
// ---------------------------------------------------------------------------------------------
// A connection with the communicationReference its ConnectResponse names.
class baseConnReferenceInfo : public CkoFDT_ConnectionLink {
public:
    platform::unique_bstr communicationReference;
};

// The base of every request record: the invokeId (SkoFDT_ChannelRequest::invokeId) and the
// connection it works on (SkoFDT_ChannelRequest::connection). The abort record is one of these
// with no invokeId.
struct baseRequestInfo : SkoFDT_ChannelRequest {
    // Keeps a copy of the text (null keeps none). E_OUTOFMEMORY when the copy fails.
    virtual HRESULT SetInvokeId(BSTR id);
    // E_INVALIDARG for a null connection or document; otherwise keeps the invokeId copy and the
    // connection.
    virtual HRESULT Init(BSTR id, std::shared_ptr<CkoFDT_ConnectionLink> link, IXMLDOMDocument2* document);
};

// A connect request: the base, packable, with the system tag of "//FDT/ConnectRequest" (not packed).
struct baseConnectRequestInfo : baseRequestInfo, CkoVAPacker {
    baseConnectRequestInfo() = default;
    ~baseConnectRequestInfo() override;
    // The base's Init, then the optional fdt:systemTag of the ConnectRequest into baseSystemTag
    // (read before any selection namespaces are set).
    HRESULT Init(BSTR id, std::shared_ptr<CkoFDT_ConnectionLink> link, IXMLDOMDocument2* document) override;

    BSTR baseSystemTag = nullptr;
};
struct baseDisconnectRequestInfo : baseRequestInfo, CkoVAPacker {};
struct baseTransactRequestInfo : baseRequestInfo, CkoVAPacker {};
// A topology scan request: nothing beyond the invokeId.
struct baseScanRequestInfo : baseRequestInfo {};

namespace kofdt {
// The selection namespaces a reader of FDT HART documents sets before it selects anything.
inline constexpr char16_t kHartSelectionNamespaces[] = u"xmlns:hart='x-schema:FDTHARTCommunicationSchema.xml'";
// Sets the document's "SelectionNamespaces" to text. E_POINTER for a null document or text.
HRESULT SetSelectionNamespaces(IXMLDOMDocument2* document, const char16_t* text);
// The text as it stands in a double-quoted attribute; null gives an empty text.
std::u16string EscapedAttribute(const char16_t* text);
// As EscapedAttribute, stopping before the escaped text would exceed maxChars code units (a
// character or an entity is never split).
std::u16string EscapedAttributeCut(std::u16string_view text, size_t maxChars);
// Reading helpers of the request readers (xpath below node). A text read replaces *field (the
// old text freed) only on success.
HRESULT ReadNodeText(IXMLDOMNode* node, std::u16string_view xpath, BSTR* field);
// Nothing selected: an empty text, *given false and S_OK.
HRESULT ReadOptionalNodeText(IXMLDOMNode* node, std::u16string_view xpath, BSTR* field, bool* given);
bool NodeExistsAt(IXMLDOMNode* node, std::u16string_view xpath);
// given false when the node does not exist; set, with the value, when it reads as VT_UI1. The
// read's result.
HRESULT ReadOptionalByte(IXMLDOMNode* node, std::u16string_view xpath, BYTE& value, bool& given);
// As ReadOptionalByte, as VT_BOOL (true for any non-zero value).
HRESULT ReadOptionalBool(IXMLDOMNode* node, std::u16string_view xpath, bool& value, bool& given);
// E_FAIL when the node does not exist; otherwise the VT_UI1 read and its result.
HRESULT ReadRequiredByte(IXMLDOMNode* node, std::u16string_view xpath, BYTE& value);
// The formatted text cut to maxChars - 1 code units (a surrogate pair is never split), as a new
// BSTR. E_POINTER for a null result; E_OUTOFMEMORY.
template <typename... A>
HRESULT FormatBoundedBstr(BSTR* result, size_t maxChars, const char16_t* format, const A&... args);
}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// CommunicationError
// ---------------------------------------------------------------------------------------------
// The words of the CommunicationError document, by index.
enum CommunicationErrorIndex : LONG {
    CommunicationErrorAbort = 0,
    CommunicationErrorBusy = 1,
    CommunicationErrorInvalidCommunicationReference = 2,
    CommunicationErrorNoConnection = 3,
    CommunicationErrorNoParallelServices = 4,
    CommunicationErrorNoPendingRequest = 5,
    CommunicationErrorUnknownError = 6,
    CommunicationErrorTimeout = 7,
    CommunicationErrorDtmSpecific = 8,
    CommunicationErrorNotSupportedFeature = 9,
    CommunicationErrorSequenceTimeExpired = 10,
};
inline constexpr const char16_t* kCommunicationErrorWords[] = {
    u"abort",   u"busy",        u"invalidCommunicationReference", u"noConnection",        u"noParallelServices",
    u"noPendingRequest", u"unknownError", u"timeout", u"dtmSpecific", u"notSupportedFeature",
    u"sequenceTimeExpired",
};
static_assert(std::size(kCommunicationErrorWords) == CommunicationErrorSequenceTimeExpired + 1);

// The word of the index; the empty word outside 0 to 10.
const char16_t* CommunicationErrorName(LONG index);

namespace FDT {
// One CommunicationError, as a scan identification carries it.
struct SkoFDT_FDT_CommunicationError : CkoVAPacker {
    SkoFDT_FDT_CommunicationError() = default;
    SkoFDT_FDT_CommunicationError(const SkoFDT_FDT_CommunicationError&) = delete;
    SkoFDT_FDT_CommunicationError& operator=(const SkoFDT_FDT_CommunicationError&) = delete;
    ~SkoFDT_FDT_CommunicationError() override;

    BSTR communicationError = nullptr;  // one of the words
    BSTR tag = nullptr;
    bool errorCodeGiven = false;
    BSTR errorCode = nullptr;
    bool descriptorGiven = false;
    BSTR descriptor = nullptr;

protected:
    bool Serialize() override;
};
}  // namespace FDT

// The CommunicationError answer document: the word of index, tag, the error code as eight
// upper-case hexadecimal digits and descriptor (null: empty), tag and descriptor escaped.
// E_POINTER for a null out pointer.
HRESULT WriteCommunicationErrorDocument(BSTR* document, LONG index, const char16_t* tag, HRESULT errorCode,
                                        const char16_t* descriptor);
// The fdt:CommunicationError element of the record (errorCode and descriptor only when given).
// E_FAIL when its word is empty; E_POINTER for a null out pointer.
HRESULT WriteCommunicationErrorElement(const FDT::SkoFDT_FDT_CommunicationError& error, BSTR* element);

// ---------------------------------------------------------------------------------------------
// Scan requests
// ---------------------------------------------------------------------------------------------
enum ScanModeKind : LONG { ScanModeNone = 0, ScanModeAllAddresses = 1, ScanModeOpenGui = 2 };

struct SkoFdtBusAddrRange : CkoVAPacker {
    SkoFdtBusAddrRange() = default;
    SkoFdtBusAddrRange(const SkoFdtBusAddrRange&) = delete;
    SkoFdtBusAddrRange& operator=(const SkoFdtBusAddrRange&) = delete;
    ~SkoFdtBusAddrRange() override;

    BSTR busAddressBegin = nullptr;
    bool busAddressEndGiven = false;
    BSTR busAddressEnd = nullptr;

protected:
    bool Serialize() override;
};

struct SkoFdtBusAddressRanges : CkoVAPacker {
    SkoFdtBusAddressRanges() = default;
    SkoFdtBusAddressRanges(const SkoFdtBusAddressRanges&) = delete;
    SkoFdtBusAddressRanges& operator=(const SkoFdtBusAddressRanges&) = delete;
    ~SkoFdtBusAddressRanges() override;

    BSTR busCategory = nullptr;
    // The number of ranges is not packed: an unpack fills the ranges already there.
    std::vector<std::unique_ptr<SkoFdtBusAddrRange>> ranges;

protected:
    bool Serialize() override;
};

struct SkoFdtScanMode : CkoVAPacker {
    SkoFdtScanMode() = default;
    SkoFdtScanMode(const SkoFdtScanMode&) = delete;
    SkoFdtScanMode& operator=(const SkoFdtScanMode&) = delete;
    ~SkoFdtScanMode() override;

    LONG scanMode = ScanModeNone;
    BSTR busCategory = nullptr;

protected:
    bool Serialize() override;
};

struct SkoFdtScanRequest : CkoVAPacker {
    bool busAddressRangesGiven = false;
    SkoFdtBusAddressRanges busAddressRanges;
    bool scanModeGiven = false;
    SkoFdtScanMode scanMode;

protected:
    bool Serialize() override;
};

// The scan request document (no selection namespaces) into request: E_INVALIDARG for a null
// document; E_UNEXPECTED unless exactly one of BusAddressRanges and ScanMode is given; the first
// failing read otherwise.
HRESULT ParseScanRequest(IXMLDOMDocument2* document, SkoFdtScanRequest& request);

// ---------------------------------------------------------------------------------------------
// Documents outside the HART schema
// ---------------------------------------------------------------------------------------------
// The ParentVersion document of an FDT 1.2.1 connect answer with the version given.
HRESULT WriteParentVersionDocument(BSTR* document, ULONG major, ULONG minor, ULONG release, ULONG build);

namespace kofdt {
inline constexpr size_t kBusCategoryNameChars = 200;
inline constexpr size_t kBusCategoryElementChars = 500;
inline constexpr size_t kProtocolsDocumentChars = 1024;
// What a category description begins with when the rest of it is the bus name.
inline constexpr char16_t kFieldbusDescriptionPrefix[] = u"FDT FIELDBUS ";
}  // namespace kofdt

// One fdt:BusCategory element of the supported-protocols document: identifier is the category's
// UUID text without braces; description the category's description (null when it has none), whose
// text after "FDT FIELDBUS " becomes busCategoryName. E_POINTER for a null identifier or out pointer.
HRESULT FormatBusCategoryElement(const char16_t* identifier, const char16_t* description, BSTR* element);
// The supported-protocols document around the BusCategory elements. E_POINTER for a null out pointer.
HRESULT WriteSupportedProtocolsDocument(std::u16string_view elements, BSTR* document);

// ---------------------------------------------------------------------------------------------
// Implementation
// ---------------------------------------------------------------------------------------------
namespace kofdt {
namespace detail {
// The length of text cut to at most maxChars - 1 code units without splitting a surrogate pair.
size_t bounded_length(std::u16string_view text, size_t maxChars);
}  // namespace detail

template <typename... A>
HRESULT FormatBoundedBstr(BSTR* result, size_t maxChars, const char16_t* format, const A&... args)
{
    if (!result || !format)
        return E_POINTER;
    *result = nullptr;
    try {
        const std::u16string text = platform::format(format, args...);
        const size_t length = detail::bounded_length(text, maxChars);
        *result = SysAllocStringLen(text.data(), static_cast<UINT>(length));
        return *result ? S_OK : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
}  // namespace kofdt
