// The protocol-independent FDT communication records and documents.
#include "channel/koFdtCommRecords.h"

#include "xml/koFdtDomHelpers.h"

#include "platform/atlbase.h"
#include "platform/com.h"

namespace {

// Turns FDT request documents into records, and records or plain values into FDT documents.
// Requests read a loaded DOM document through the kofdt helpers, and the text helpers read into a
// temporary so that a failed read leaves the caller's old field in place. Raw BSTR fields belong
// to their record and are freed by its destructor. The writers check the output pointer, null it
// and then build the text, escaping plain text but taking ready markup as it stands. The Serialize
// methods pack their fields in one fixed order.
platform::unique_bstr copy_bstr(BSTR text)
{
    // Passing the stored length keeps null characters inside the text. A null input stays null
    // without an allocation, so callers must look at the input as well to tell this from a failed
    // copy.
    return platform::unique_bstr(text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr);
}

platform::unique_bstr bstr_of(std::u16string_view text) { return platform::make_bstr(text); }

// Nulling the field after the free makes a second call harmless, because SysFreeString ignores
// null.
void free_bstr(BSTR& text)
{
    SysFreeString(text);
    text = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Request records
// ---------------------------------------------------------------------------------------------
HRESULT baseRequestInfo::SetInvokeId(BSTR id)
{
    platform::unique_bstr copy = copy_bstr(id);
    // A null id is valid and clears invokeId; only a non-null id without a copy is an allocation
    // failure. The old id is still in place at this point.
    if (id && !copy)
        return E_OUTOFMEMORY;
    invokeId = std::move(copy);
    return S_OK;
}

// Checks the link and the document before anything changes, and takes over the link last, so a
// failed id copy leaves connection as it was. The document is only checked for null here; derived
// records read from it.
HRESULT baseRequestInfo::Init(BSTR id, std::shared_ptr<CkoFDT_ConnectionLink> link, IXMLDOMDocument2* document)
{
    if (!link || !document)
        return E_INVALIDARG;
    RETURN_IF_FAILED(SetInvokeId(id));
    connection = std::move(link);
    return S_OK;
}

baseConnectRequestInfo::~baseConnectRequestInfo() { SysFreeString(baseSystemTag); }

// Runs the base Init first and then adds the system tag. The tag is optional, so whether it was
// found is not passed on; a caller sees only the text left in baseSystemTag.
HRESULT baseConnectRequestInfo::Init(BSTR id, std::shared_ptr<CkoFDT_ConnectionLink> link,
                                     IXMLDOMDocument2* document)
{
    RETURN_IF_FAILED(baseRequestInfo::Init(id, std::move(link), document));
    bool given = false;
    return kofdt::ReadOptionalNodeText(document, u"//FDT/ConnectRequest/@fdt:systemTag", &baseSystemTag, &given);
}

// ---------------------------------------------------------------------------------------------
// Reading and text helpers
// ---------------------------------------------------------------------------------------------
HRESULT kofdt::ReadOptionalNodeText(IXMLDOMNode* node, std::u16string_view xpath, BSTR* field, bool* given)
{
    platform::unique_bstr path = bstr_of(xpath);
    if (!path)
        return E_OUTOFMEMORY;
    BSTR text = nullptr;
    bool found = false;
    const HRESULT hr = GetOptionalNodeText(&text, &found, node, path.get());
    if (FAILED(hr))
        return hr;
    // The old text is freed only after the read has succeeded, so on failure both *field and
    // *given keep their earlier values.
    SysFreeString(*field);
    *field = text;
    *given = found;
    return hr;
}

// Same replacement rule as ReadOptionalNodeText, but without a found flag: the result of
// GetNodeText is the only sign of a node that could not be read.
HRESULT kofdt::ReadNodeText(IXMLDOMNode* node, std::u16string_view xpath, BSTR* field)
{
    platform::unique_bstr path = bstr_of(xpath);
    if (!path)
        return E_OUTOFMEMORY;
    BSTR text = nullptr;
    const HRESULT hr = GetNodeText(&text, node, path.get());
    if (FAILED(hr))
        return hr;
    SysFreeString(*field);
    *field = text;
    return hr;
}

bool kofdt::NodeExistsAt(IXMLDOMNode* node, std::u16string_view xpath)
{
    platform::unique_bstr path = bstr_of(xpath);
    return path && NodeExists(node, path.get());
}

namespace {
// The value at xpath as type into *value; the read's result.
HRESULT read_value(IXMLDOMNode* node, std::u16string_view xpath, VARTYPE type, VARIANT* value)
{
    platform::unique_bstr path = bstr_of(xpath);
    if (!path)
        return E_OUTOFMEMORY;
    return GetNodeValue(node, path.get(), value, type);
}
}  // namespace

// An absent node gives S_OK with given false and leaves value alone, so a caller can preset a
// default. The type is checked again after the read because bVal is meaningful only in a VT_UI1
// variant.
HRESULT kofdt::ReadOptionalByte(IXMLDOMNode* node, std::u16string_view xpath, BYTE& value, bool& given)
{
    given = false;
    if (!NodeExistsAt(node, xpath))
        return S_OK;
    platform::unique_variant read;
    const HRESULT hr = read_value(node, xpath, VT_UI1, read.get());
    if (SUCCEEDED(hr) && read.get()->vt == VT_UI1) {
        value = read.get()->bVal;
        given = true;
    }
    return hr;
}

HRESULT kofdt::ReadOptionalBool(IXMLDOMNode* node, std::u16string_view xpath, bool& value, bool& given)
{
    given = false;
    if (!NodeExistsAt(node, xpath))
        return S_OK;
    platform::unique_variant read;
    const HRESULT hr = read_value(node, xpath, VT_BOOL, read.get());
    if (SUCCEEDED(hr) && read.get()->vt == VT_BOOL) {
        // VARIANT_TRUE is -1, not 1, so the test is against zero.
        value = read.get()->boolVal != 0;
        given = true;
    }
    return hr;
}

// Unlike ReadOptionalByte, a missing node or a value of another type is E_FAIL here, and value is
// written only on success.
HRESULT kofdt::ReadRequiredByte(IXMLDOMNode* node, std::u16string_view xpath, BYTE& value)
{
    if (!NodeExistsAt(node, xpath))
        return E_FAIL;
    platform::unique_variant read;
    const HRESULT hr = read_value(node, xpath, VT_UI1, read.get());
    if (FAILED(hr))
        return hr;
    if (read.get()->vt != VT_UI1)
        return E_FAIL;
    value = read.get()->bVal;
    return hr;
}

// MSXML resolves a prefix such as fdt: in an XPath query through this property, so it has to be
// set on a document before queries that use prefixes are run.
HRESULT kofdt::SetSelectionNamespaces(IXMLDOMDocument2* document, const char16_t* text)
{
    if (!document || !text)
        return E_POINTER;
    platform::unique_bstr name = bstr_of(u"SelectionNamespaces");
    CComVariant value(text);
    if (!name || !value.bstrVal)
        return E_OUTOFMEMORY;
    return document->setProperty(name.get(), value);
}

// Escapes text for a double-quoted attribute and stops before the result would exceed maxChars.
// Cutting whole pieces, not characters, keeps an entity or a surrogate pair from being split.
std::u16string kofdt::EscapedAttributeCut(std::u16string_view text, size_t maxChars)
{
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        std::u16string_view piece;
        switch (text[i]) {
        case u'&': piece = u"&amp;"; break;
        case u'<': piece = u"&lt;"; break;
        case u'>': piece = u"&gt;"; break;
        case u'"': piece = u"&quot;"; break;
        default: {
            // A high surrogate followed by its low half becomes one piece of two units, so both
            // are kept or both dropped. A lone half passes through as a single unit.
            const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                              text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            piece = text.substr(i, pair ? 2 : 1);
            break;
        }
        }
        // The limit counts escaped characters, and the first piece that does not fit ends the
        // text. With maxChars 6, "a&b" gives "a" plus the five characters of the escaped
        // ampersand; with 5 it gives only "a".
        if (out.size() + piece.size() > maxChars)
            break;
        out.append(piece);
        if (piece.size() == 2 && piece[0] != u'&')
            ++i;  // the low half of a pair went with it
    }
    return out;
}

std::u16string kofdt::EscapedAttribute(const char16_t* text)
{
    // With npos as the limit the cut never applies. Null becomes an empty text, which lets the
    // writers pass optional fields without a check of their own.
    return text ? EscapedAttributeCut(text, std::u16string::npos) : std::u16string();
}

// maxChars counts the terminator, so at most maxChars - 1 units are kept: for maxChars 4, "abcd"
// gives 3. If the third unit were a high surrogate, the result would be 2.
size_t kofdt::detail::bounded_length(std::u16string_view text, size_t maxChars)
{
    if (maxChars == 0)
        return 0;
    size_t n = maxChars - 1;
    if (text.size() <= n)
        return text.size();
    // Never keep the high half of a pair without its low half.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// CommunicationError
// ---------------------------------------------------------------------------------------------
const char16_t* CommunicationErrorName(LONG index)
{
    // The word table is indexed directly, so this range check must match its size. An index
    // outside it gives an empty word, not an error.
    if (index < 0 || index > CommunicationErrorSequenceTimeExpired)
        return u"";
    return kCommunicationErrorWords[index];
}

FDT::SkoFDT_FDT_CommunicationError::~SkoFDT_FDT_CommunicationError()
{
    free_bstr(communicationError);
    free_bstr(tag);
    free_bstr(errorCode);
    free_bstr(descriptor);
}

// The order of the calls is the layout of the packed record, and the first one that fails ends the
// packing. Each given flag goes ahead of the text it belongs to.
bool FDT::SkoFDT_FDT_CommunicationError::Serialize()
{
    return PackBstr(communicationError) && PackBstr(tag) && PackBool(errorCodeGiven) && PackBstr(errorCode) &&
           PackBool(descriptorGiven) && PackBstr(descriptor);
}

HRESULT WriteCommunicationErrorDocument(BSTR* document, LONG index, const char16_t* tag, HRESULT errorCode,
                                        const char16_t* descriptor)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    // The escaped copies are named locals because the format call takes raw pointers into them.
    // The error code is printed as eight hex digits, so E_FAIL becomes 80004005.
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        const std::u16string escapedTag = kofdt::EscapedAttribute(tag);
        const std::u16string escapedDescriptor = kofdt::EscapedAttribute(descriptor);
        return FormatBstr(document,
                          u"<?xml version=\"1.0\"?><FDT \txmlns:fdt\t\t=\"x-schema:FDTDataTypesSchema.xml\" "
                          u"\txmlns:fdtappid\t=\"x-schema:FDTApplicationIdSchema.xml\"> \t<fdt:CommunicationError "
                          u"\t\tcommunicationError\t=\"%s\" \t\ttag\t\t\t\t\t=\"%s\" \t\terrorCode\t\t\t=\"%08X\" "
                          u"\t\tdescriptor\t\t\t=\"%s\" \t/> </FDT>",
                          CommunicationErrorName(index), escapedTag.c_str(), static_cast<ULONG>(errorCode),
                          escapedDescriptor.c_str());
    });
}

// Builds a bare element, without a declaration of the fdt prefix, so it has to be placed in a
// document that declares it. The attributes errorCode and descriptor appear only when their flags
// are set, while tag is written even when empty.
HRESULT WriteCommunicationErrorElement(const FDT::SkoFDT_FDT_CommunicationError& error, BSTR* element)
{
    if (!element)
        return E_POINTER;
    *element = nullptr;
    // SysStringLen gives 0 for null as well, so a missing and an empty error word are both
    // refused.
    if (SysStringLen(error.communicationError) == 0)
        return E_FAIL;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::u16string text = u"<fdt:CommunicationError communicationError=\"";
        text += kofdt::EscapedAttribute(error.communicationError);
        text += u"\" tag=\"";
        text += kofdt::EscapedAttribute(error.tag);
        text += u"\"";
        if (error.errorCodeGiven) {
            text += u" errorCode=\"";
            text += kofdt::EscapedAttribute(error.errorCode);
            text += u"\"";
        }
        if (error.descriptorGiven) {
            text += u" descriptor=\"";
            text += kofdt::EscapedAttribute(error.descriptor);
            text += u"\"";
        }
        text += u" />";
        *element = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *element ? S_OK : E_OUTOFMEMORY;
    });
}

// ---------------------------------------------------------------------------------------------
// Scan requests
// ---------------------------------------------------------------------------------------------
SkoFdtBusAddrRange::~SkoFdtBusAddrRange()
{
    free_bstr(busAddressBegin);
    free_bstr(busAddressEnd);
}

bool SkoFdtBusAddrRange::Serialize()
{
    return PackBstr(busAddressBegin) && PackBool(busAddressEndGiven) && PackBstr(busAddressEnd);
}

SkoFdtBusAddressRanges::~SkoFdtBusAddressRanges() { free_bstr(busCategory); }

bool SkoFdtBusAddressRanges::Serialize()
{
    if (!PackBstr(busCategory))
        return false;
    // A null entry fails the whole pack, so the list must hold a real record in each slot.
    for (const std::unique_ptr<SkoFdtBusAddrRange>& range : ranges)
        if (!range || !PackRecord(*range))
            return false;
    return true;
}

SkoFdtScanMode::~SkoFdtScanMode() { free_bstr(busCategory); }

bool SkoFdtScanMode::Serialize() { return PackInt(scanMode) && PackBstr(busCategory); }

bool SkoFdtScanRequest::Serialize()
{
    return PackBool(busAddressRangesGiven) && PackRecord(busAddressRanges) && PackBool(scanModeGiven) &&
           PackRecord(scanMode);
}

// Fills the request from either the address ranges or the scan mode. The two busCategory
// attributes serve as the markers that show which form the document uses.
HRESULT ParseScanRequest(IXMLDOMDocument2* document, SkoFdtScanRequest& request)
{
    if (!document)
        return E_INVALIDARG;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        RETURN_IF_FAILED(kofdt::ReadOptionalNodeText(document, u"FDT/BusAddressRanges/@fdt:busCategory",
                                            &request.busAddressRanges.busCategory, &request.busAddressRangesGiven));
        RETURN_IF_FAILED(kofdt::ReadOptionalNodeText(document, u"FDT/ScanMode/@fdt:busCategory", &request.scanMode.busCategory,
                                            &request.scanModeGiven));
        // Equal flags mean that both forms or neither are present. Exactly one is accepted, so the
        // code below needs to test only scanModeGiven.
        if (request.busAddressRangesGiven == request.scanModeGiven)
            return E_UNEXPECTED;
        if (request.scanModeGiven) {
            platform::unique_bstr mode;
            RETURN_IF_FAILED(kofdt::ReadNodeText(document, u"FDT/ScanMode/@scanMode", mode.put()));
            const std::u16string_view text = platform::bstr_view(mode.get());
            // An unknown word becomes ScanModeNone and the parse still returns S_OK, so the caller
            // has to handle that value itself.
            request.scanMode.scanMode = text == u"allAddresses" ? ScanModeAllAddresses
                                        : text == u"openGUI"    ? ScanModeOpenGui
                                                                : ScanModeNone;
            return S_OK;
        }
        platform::unique_bstr path = bstr_of(u"FDT/BusAddressRanges/BusAddressRange");
        if (!path)
            return E_OUTOFMEMORY;
        CComPtr<IXMLDOMNodeList> nodes;
        RETURN_IF_FAILED(document->selectNodes(path.get(), &nodes));
        LONG count = 0;
        if (nodes)
            RETURN_IF_FAILED(nodes->get_length(&count));
        auto& ranges = request.busAddressRanges.ranges;
        ranges.clear();
        for (LONG i = 0; i < count; ++i)
            ranges.push_back(std::make_unique<SkoFdtBusAddrRange>());
        // The records already exist, one for each node, and are filled in document order. A
        // failure part way leaves later ones empty, so the list is usable only after S_OK.
        for (LONG i = 0; i < count; ++i) {
            CComPtr<IXMLDOMNode> node;
            RETURN_IF_FAILED(nodes->get_item(i, &node));
            if (!node)
                return E_FAIL;
            SkoFdtBusAddrRange& range = *ranges[static_cast<size_t>(i)];
            RETURN_IF_FAILED(kofdt::ReadNodeText(node, u"@busAddressBegin", &range.busAddressBegin));
            RETURN_IF_FAILED(kofdt::ReadOptionalNodeText(node, u"@busAddressEnd", &range.busAddressEnd, &range.busAddressEndGiven));
        }
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// Documents outside the HART schema
// ---------------------------------------------------------------------------------------------
HRESULT WriteParentVersionDocument(BSTR* document, ULONG major, ULONG minor, ULONG release, ULONG build)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    // The inserted values are all unsigned numbers, so no escaping is needed.
    return FormatBstr(document,
                      u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:FDTConnectResponseSchema.xml\" "
                      u"xmlns:fdtvers=\"x-schema:DTMInformationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" "
                      u"xmlns:fdtappid=\"x-schema:FDTApplicationIdSchema.xml\"><ParentVersion><fdtvers:FDTVersion "
                      u"major=\"%u\" minor=\"%u\" release=\"%u\" build=\"%u\" /></ParentVersion></FDT>",
                      major, minor, release, build);
}

// Builds one bus category element from an identifier and an optional description. A null
// description leaves the name attribute out, with a single blank in its place.
HRESULT FormatBusCategoryElement(const char16_t* identifier, const char16_t* description, BSTR* element)
{
    if (!identifier || !element)
        return E_POINTER;
    *element = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::u16string nameAttribute = u" ";
        if (description) {
            std::u16string_view name(description);
            // Everything up to and including the prefix is dropped, wherever in the description it
            // is found. A description no longer than the prefix is kept whole, so the name is not
            // cut down to nothing.
            const std::u16string_view prefix(kofdt::kFieldbusDescriptionPrefix);
            if (name.size() > prefix.size() && name.find(prefix) != std::u16string_view::npos)
                name = name.substr(name.find(prefix) + prefix.size());
            constexpr std::u16string_view head = u"busCategoryName=\"";
            constexpr std::u16string_view tail = u"\" ";
            // The name is cut so that the whole attribute fits its buffer and stays well formed.
            const size_t room = kofdt::kBusCategoryNameChars - 1 - head.size() - tail.size();
            nameAttribute = std::u16string(head) + kofdt::EscapedAttributeCut(name, room) + std::u16string(tail);
        }
        const std::u16string id = kofdt::EscapedAttribute(identifier);
        return kofdt::FormatBoundedBstr(element, kofdt::kBusCategoryElementChars,
                                        u"<fdt:BusCategory busCategory =\"%s\" %s>%s</fdt:BusCategory>", id.c_str(),
                                        nameAttribute.c_str(),
                                        u"<fdt:CommunicationTypeEntry communicationType=\"supported\" />");
    });
}

// The elements go into the document unescaped, so they must already be well-formed markup such as
// FormatBusCategoryElement gives.
HRESULT WriteSupportedProtocolsDocument(std::u16string_view elements, BSTR* document)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // A string_view need not end in a null, which the %s conversion relies on, hence the copy.
        const std::u16string text(elements);
        return kofdt::FormatBoundedBstr(document, kofdt::kProtocolsDocumentChars,
                                        u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMProtocolsSchema.xml\" \n\t "
                                        u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"\n>\n\t<fdt:BusCategories>\n\t\t%s"
                                        u"\n\t</fdt:BusCategories>\n</FDT>\n",
                                        text.c_str());
    });
}
