/*
 * Turns the device-list documents of an address assignment into an SkoFdtDeviceList and back.
 * ParseDeviceList walks the XML tree from the root to the devices and their addresses, while
 * WriteDeviceList assembles its answer as plain text. Both use the same word tables, where a
 * word's position is its number in the list. The "given" flags travel with the values, so that an
 * absent attribute is not confused with one that holds the default.
 */
#include "HARTChildRecords.h"

#include "xml/koFdtDomHelpers.h"

#include "platform/atlcom.h"
#include "platform/com.h"
#include "platform/holder.h"
#include "platform/text.h"

#include <array>

namespace {
// The position is the stored number, here 0, 1 and 2. Reading and writing both go by it, so a
// reordered table would change the meaning of values already held.
constexpr std::array<const char16_t*, 3> kUserInterfaceWords = {u"noUserInterface", u"openUserInterface",
                                                                 u"setNextValidAddress"};
// The order must agree with the kofdt error values, because read_error mixes these positions with
// DeviceListOk.
constexpr std::array<const char16_t*, 5> kErrorInfoWords = {u"ok", u"failedToSet", u"failedDuplicateAddress",
                                                            u"cancelled", u"dtmSpecificError"};

// The attribute's text; found false (S_OK) when the node has none.
HRESULT optional_text(IXMLDOMNode* node, const char16_t* xpath, std::u16string& text, bool& found)
{
    platform::unique_bstr path(SysAllocString(xpath));
    platform::unique_bstr value;
    if (!path)
        return E_OUTOFMEMORY;
    RETURN_IF_FAILED(GetOptionalNodeText(value.put(), &found, node, path.get()));
    text.assign(platform::bstr_view(value.get()));
    return S_OK;
}

// The comparison is exact and case-sensitive: "cancelled" gives 3, "Cancelled" gives -1. The
// caller decides what -1 means: ParseDeviceList rejects an unknown showUserInterface word,
// read_error accepts an unknown errorInfo.
template <size_t N>
LONG word_index(const std::array<const char16_t*, N>& words, const std::u16string& text)
{
    for (size_t i = 0; i < N; ++i)
        if (text == words[i])
            return static_cast<LONG>(i);
    return -1;
}

// errorInfo and errorDescription of a list or a device.
HRESULT read_error(IXMLDOMNode* node, bool& infoGiven, LONG& info, bool& descriptionGiven, std::u16string& description)
{
    std::u16string word;
    RETURN_IF_FAILED(optional_text(node, u"@errorInfo", word, infoGiven));
    // The maximum turns the -1 of an unknown word into DeviceListOk and leaves known ones alone,
    // so "failedDuplicateAddress" stays 2. infoGiven remains true for an unknown word, and the
    // value would therefore be written again as "ok".
    info = infoGiven ? std::max<LONG>(word_index(kErrorInfoWords, word), kofdt::DeviceListOk) : kofdt::DeviceListOk;
    return optional_text(node, u"@errorDescription", description, descriptionGiven);
}

// The answer is put together from strings, so a quote or an ampersand in a tag, address or
// description would break the document without this step. On failure out keeps its former text.
HRESULT escaped(const std::u16string& text, std::u16string& out)
{
    platform::unique_bstr value;
    RETURN_IF_FAILED(EscapeXmlAttribute(text.c_str(), value.put()));
    out.assign(platform::bstr_view(value.get()));
    return S_OK;
}

// One attribute place: name="word", or a single space when absent.
template <size_t N>
HRESULT word_place(const char16_t* name, bool given, LONG value, const std::array<const char16_t*, N>& words,
                   std::u16string& place)
{
    if (!given) {
        place = u" ";
        return S_OK;
    }
    // The value indexes the table directly, so it is checked first. With the five error words 0 to
    // 4 pass and 5 fails, which makes the whole document fail. A value that is not given is never
    // checked.
    if (value < 0 || static_cast<size_t>(value) >= N)
        return E_FAIL;
    place = std::u16string(name) + u"=\"" + words[static_cast<size_t>(value)] + u"\"";
    return S_OK;
}

HRESULT description_place(bool given, const std::u16string& text, std::u16string& place)
{
    // An empty description counts as absent even when its flag is set, so the attribute is left
    // out of the answer.
    if (!given || text.empty()) {
        place = u" ";
        return S_OK;
    }
    std::u16string value;
    RETURN_IF_FAILED(escaped(text, value));
    place = u"errorDescription=\"" + value + u"\"";
    return S_OK;
}

// No match is not an error: the node list is then empty and count becomes 0. Only a successful
// call that returns no list object is turned into E_FAIL.
HRESULT select_nodes(IXMLDOMNode* node, const char16_t* xpath, CComPtr<IXMLDOMNodeList>& nodes, LONG& count)
{
    platform::unique_bstr path(SysAllocString(xpath));
    if (!path)
        return E_OUTOFMEMORY;
    RETURN_IF_FAILED(node->selectNodes(path.get(), &nodes));
    if (!nodes)
        return E_FAIL;
    return nodes->get_length(&count);
}
}  // namespace

HRESULT ParseDeviceList(IXMLDOMDocument2* document, SkoFdtDeviceList& list)
{
    if (!document)
        return E_POINTER;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        // Everything is read into this local list and moved to the caller at the very end, so a
        // failure halfway leaves the caller's list unchanged.
        SkoFdtDeviceList read;
        CComPtr<IXMLDOMNode> root;
        platform::unique_bstr rootPath(SysAllocString(u"FDT/DeviceList"));
        if (!rootPath)
            return E_OUTOFMEMORY;
        // selectSingleNode answers S_FALSE with a null node when nothing matches. FAILED does not
        // catch that, hence the second test.
        if (FAILED(document->selectSingleNode(rootPath.get(), &root)) || !root)
            return E_FAIL;
        std::u16string word;
        RETURN_IF_FAILED(optional_text(root, u"@showUserInterface", word, read.showUserInterfaceGiven));
        if (read.showUserInterfaceGiven) {
            read.showUserInterface = word_index(kUserInterfaceWords, word);
            if (read.showUserInterface < 0)
                return E_FAIL;
        }
        RETURN_IF_FAILED(read_error(root, read.errorInfoGiven, read.errorInfo, read.errorDescriptionGiven,
                                    read.errorDescription));
        CComPtr<IXMLDOMNodeList> devices;
        LONG deviceCount = 0;
        RETURN_IF_FAILED(select_nodes(root, u"Device", devices, deviceCount));
        // A document without devices parses successfully and gives an empty list, which
        // WriteDeviceList would refuse.
        for (LONG i = 0; i < deviceCount; ++i) {
            CComPtr<IXMLDOMNode> device;
            RETURN_IF_FAILED(devices->get_item(i, &device));
            if (!device)
                return E_FAIL;
            SkoFdtDeviceListEntry entry;
            bool found = false;
            RETURN_IF_FAILED(optional_text(device, u"@fdt:systemTag", entry.systemTag, found));
            if (!found)
                return E_FAIL;
            RETURN_IF_FAILED(read_error(device, entry.errorInfoGiven, entry.errorInfo, entry.errorDescriptionGiven,
                                        entry.errorDescription));
            CComPtr<IXMLDOMNodeList> addresses;
            LONG addressCount = 0;
            RETURN_IF_FAILED(select_nodes(device, u"BusAddressList/BusAddress", addresses, addressCount));
            // The addresses keep their document order. A device without any is accepted and keeps
            // an empty busAddresses.
            for (LONG j = 0; j < addressCount; ++j) {
                CComPtr<IXMLDOMNode> address;
                RETURN_IF_FAILED(addresses->get_item(j, &address));
                if (!address)
                    return E_FAIL;
                std::u16string text;
                RETURN_IF_FAILED(optional_text(address, u"@fdt:busAddress", text, found));
                if (!found)
                    return E_FAIL;
                entry.busAddresses.push_back(std::move(text));
            }
            read.devices.push_back(std::move(entry));
        }
        list = std::move(read);
        return S_OK;
    });
}

// On success the caller owns the BSTR and frees it with SysFreeString. A value that cannot be
// written in any one device ends the call, so a partial document is never handed out.
HRESULT WriteDeviceList(const SkoFdtDeviceList& list, BSTR* document)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    if (list.devices.empty())
        return E_UNEXPECTED;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::u16string devices;
        for (const SkoFdtDeviceListEntry& entry : list.devices) {
            std::u16string tag;
            std::u16string error;
            std::u16string description;
            RETURN_IF_FAILED(escaped(entry.systemTag, tag));
            RETURN_IF_FAILED(word_place(u"errorInfo", entry.errorInfoGiven, entry.errorInfo, kErrorInfoWords, error));
            RETURN_IF_FAILED(description_place(entry.errorDescriptionGiven, entry.errorDescription, description));
            std::u16string addresses;
            for (const std::u16string& address : entry.busAddresses) {
                std::u16string text;
                RETURN_IF_FAILED(escaped(address, text));
                addresses += u"<BusAddress fdt:busAddress=\"" + text + u"\" />\n";
            }
            if (entry.busAddresses.empty())
                addresses = u" ";
            // An absent attribute contributes a space, which together with the fixed spaces is
            // just white space between attributes and leaves the XML well formed.
            devices += u"<Device fdt:systemTag=\"" + tag + u"\" " + error + u" " + description +
                       u">\n<BusAddressList>" + addresses + u"\n</BusAddressList>\n</Device>\n";
        }
        std::u16string error;
        std::u16string description;
        std::u16string mode;
        RETURN_IF_FAILED(word_place(u"errorInfo", list.errorInfoGiven, list.errorInfo, kErrorInfoWords, error));
        RETURN_IF_FAILED(description_place(list.errorDescriptionGiven, list.errorDescription, description));
        RETURN_IF_FAILED(word_place(u"showUserInterface", list.showUserInterfaceGiven, list.showUserInterface,
                                    kUserInterfaceWords, mode));
        // The root declares the fdt prefix that the systemTag and busAddress attributes above use;
        // without it they could not be resolved. The XML declaration names no encoding, as the
        // text is passed on as a UTF-16 BSTR.
        const std::u16string text =
            u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMDeviceListSchema.xml\" "
            u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n<DeviceList " +
            error + u" " + description + u" " + mode + u">\n" + devices + u"\n</DeviceList>\n</FDT>";
        *document = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *document ? S_OK : E_OUTOFMEMORY;
    });
}
