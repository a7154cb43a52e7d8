// The item documents of the device DTM's data access.
#include "dtm/koFdtDataAccess.h"

#include "platform/holder.h"

namespace {

// Leaves the FDT element open for the matching Closing function to end. The fdt prefix declared
// here is what lets the items use fdt:id, fdt:time and fdt:CommunicationError.
constexpr std::u16string_view kItemListStart =
    u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMItemListSchema.xml\" "
    u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n\t";
constexpr std::u16string_view kInvalidValueBody =
    u"\t<ItemError>\n\t\t<ItemErrorDescription itemErrorDescription=\"invalidValue\"/>\n\t</ItemError>\n";
constexpr std::u16string_view kNoLockBody =
    u"\t<ItemError>\n\t\t<ItemErrorDescription itemErrorDescription=\"noLock\"/>\n\t</ItemError>\n";
constexpr std::u16string_view kNoConnectionBody =
    u"\t<ItemError>\n\t\t<fdt:CommunicationError communicationError=\"noConnection\" tag=\"0\"/>\n\t</ItemError>\n";

// Null text counts as empty. The escaped copy is complete before out grows, so a failed escape
// leaves out as it was.
HRESULT append_escaped(std::u16string& out, BSTR text)
{
    platform::unique_bstr escaped;
    RETURN_IF_FAILED(EscapeXmlAttribute(text ? text : u"", escaped.put()));
    out.append(platform::bstr_view(escaped.get()));
    return S_OK;
}

}  // namespace

std::u16string kofdt::ItemInfoListHeader() { return std::u16string(kItemListStart) + u"<DtmItemInfoList>\n"; }
std::u16string kofdt::ItemInfoListClosing() { return u"\t</DtmItemInfoList>\n</FDT>\n"; }
std::u16string kofdt::ItemListHeader() { return std::u16string(kItemListStart) + u"<DtmItemList>\n"; }
std::u16string kofdt::ItemListClosing() { return u"\t</DtmItemList>\n</FDT>"; }

// Builds the item in a local string and joins it to the list in one append at the end, so a failed
// escape leaves no half-written DtmItem behind.
HRESULT kofdt::AppendDtmItem(std::u16string& list, BSTR idText, BSTR time, bool good, item_body body, BSTR valueXml)
{
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::u16string item = u"\t<DtmItem fdt:id=\"";
        RETURN_IF_FAILED(append_escaped(item, idText));
        item.append(u"\">\n\t\t<TimeStamp fdt:time=\"");
        RETURN_IF_FAILED(append_escaped(item, time));
        item.append(u"\"/>\n\t\t<Quality  qualityBits=\"");
        item.append(good ? u"good" : u"bad");
        item.append(u"\"/>\n\t\t");
        switch (body) {
        // valueXml is ready markup and goes in unescaped; the error bodies ignore it. Quality
        // follows good alone, so the caller must pass a flag that suits the body.
        case item_body::value: item.append(platform::bstr_view(valueXml)); break;
        case item_body::invalid_value: item.append(kInvalidValueBody); break;
        case item_body::no_lock: item.append(kNoLockBody); break;
        case item_body::no_connection: item.append(kNoConnectionBody); break;
        }
        item.append(u"\t</DtmItem>\n");
        list.append(item);
        return S_OK;
    });
}

bool kofdt::ParseItemId(BSTR text, ULONG* id)
{
    const std::u16string_view digits = platform::bstr_view(text);
    // The largest ULONG, 4294967295, has ten digits, and the limit keeps the sum well inside 64
    // bits. Leading zeros count towards it: 0000000007 gives 7, one more zero is refused.
    if (digits.empty() || digits.size() > 10 || !id)
        return false;
    unsigned long long value = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - u'0');
    }
    // Ten digits can still exceed 32 bits: 4294967296 passes the loop and is refused here, with
    // *id left unwritten.
    if (value > 0xFFFFFFFFull)
        return false;
    *id = static_cast<ULONG>(value);
    return true;
}

// An empty result can mean no match, a null document or a failed query; the caller cannot tell
// which. A node that cannot be fetched is left out and the rest are kept.
std::vector<CComPtr<IXMLDOMNode>> kofdt::SelectItemNodes(IXMLDOMDocument2* document, const char16_t* pattern)
{
    std::vector<CComPtr<IXMLDOMNode>> nodes;
    if (!document)
        return nodes;
    try {
        platform::unique_bstr xpath = platform::make_bstr(pattern);
        CComPtr<IXMLDOMNodeList> list;
        if (FAILED(document->selectNodes(xpath.get(), &list)) || !list)
            return nodes;
        LONG length = 0;
        if (FAILED(list->get_length(&length)))
            return nodes;
        for (LONG index = 0; index < length; ++index) {
            CComPtr<IXMLDOMNode> node;
            if (list->get_item(index, &node) == S_OK && node)
                nodes.push_back(node);
        }
    } catch (...) {
        // An exception midway drops the nodes gathered so far.
        nodes.clear();
    }
    return nodes;
}

bool kofdt::ItemText(IXMLDOMNode* node, const char16_t* pattern, BSTR* text)
{
    if (!node || !text)
        return false;
    *text = nullptr;
    platform::unique_bstr xpath = platform::make_bstr(pattern);
    bool found = false;
    return SUCCEEDED(GetOptionalNodeText(text, &found, node, xpath.get())) && found;
}

bool kofdt::ItemValue(IXMLDOMNode* node, CFdtVariant& value)
{
    if (!node)
        return false;
    platform::unique_bstr xpath = platform::make_bstr(u"./fdt:Variant");
    CComPtr<IXMLDOMNode> element;
    // selectSingleNode answers S_FALSE, a success code, when nothing matches, so SUCCEEDED would
    // not be enough here.
    if (node->selectSingleNode(xpath.get(), &element) != S_OK || !element)
        return false;
    try {
        return value.FromXml(element) == S_OK;
    } catch (...) {
        return false;
    }
}

// Empty text still yields an allocated BSTR of length zero, so null stands for a failed allocation
// alone. The caller frees the result.
HRESULT kofdt::HandOut(const std::u16string& text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}
