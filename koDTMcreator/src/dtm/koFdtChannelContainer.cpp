/*
 * Builds and reads the XML texts that describe channels, stores texts in streams and creates
 * channel objects from their CLSID. The functions share no state: each works on its arguments and
 * reports through its return value. Names and tags are escaped before they enter a format, whereas
 * nested content is inserted as markup and must be well formed already. ReadChannelElements looks
 * for the same Channel elements, with name and clsid attributes, that ChannelCollectionEntry
 * writes, but expects them under a ChannelCollection root.
 */
#include "dtm/koFdtChannelContainer.h"

#include "runtime/koFdtVariantStream.h"
#include "xml/koFdtDomHelpers.h"

namespace kofdt {

namespace {

// The first slot takes the tag and the second the channel's name, which becomes fdt:id. Both must
// arrive escaped; the version information is fixed text.
constexpr const char16_t* kProcessChannelParameterFormat =
    u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:FDTBasicChannelParameterSchema.xml\"\n"
    u"     xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n    <FDTChannelType>\n"
    u"        <fdt:VersionInformation\n            name=\"empty channel (unsupported protocol)\"\n"
    u"            vendor=\"Ubravo\"\n            version=\"$Revision: 4 $\"\n            date=\"2008-08-06\"/>\n"
    u"    </FDTChannelType>\n    <FDTBasicChannel fdt:tag=\"%s\" fdt:id=\"%s\" />\n</FDT>";

HRESULT Escaped(std::u16string_view text, std::u16string* escaped)
{
    // A string_view need not end in a zero, which the escaping function's plain pointer argument
    // cannot express, so a terminated copy is made first.
    const std::u16string copy(text);
    platform::unique_bstr out;
    RETURN_IF_FAILED(EscapeXmlAttribute(copy.c_str(), out.put()));
    escaped->assign(platform::bstr_view(out.get()));
    return S_OK;
}

// The text of an attribute of an element; false when it is missing.
bool AttributeText(IXMLDOMNode* node, const char16_t* name, std::u16string* text)
{
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    if (FAILED(node->get_attributes(&attributes)) || !attributes)
        return false;
    CComBSTR attributeName(name);
    CComPtr<IXMLDOMNode> attribute;
    // For a missing attribute getNamedItem returns a success code with a null node, hence the
    // second test. An attribute that is present but empty still counts as found.
    if (FAILED(attributes->getNamedItem(attributeName.m_str, &attribute)) || !attribute)
        return false;
    platform::unique_bstr value;
    if (FAILED(attribute->get_text(value.put())))
        return false;
    text->assign(platform::bstr_view(value.get()));
    return true;
}

}  // namespace

// An empty text stands for a failed conversion; ChannelCollectionEntry checks for it.
std::u16string ChannelClassText(const GUID& clsid)
{
    platform::unique_bstr text;
    if (FAILED(GuidToString(&clsid, text.put())))
        return {};
    return std::u16string(platform::bstr_view(text.get()));
}

HRESULT ChannelReferenceText(std::u16string_view name, std::u16string_view content, std::u16string* text)
{
    std::u16string idref;
    RETURN_IF_FAILED(Escaped(name, &idref));
    platform::unique_bstr formatted;
    // Without content the element closes itself. Otherwise the content goes in unescaped, because
    // it is meant to be child markup.
    if (content.empty()) {
        RETURN_IF_FAILED(FormatBstr(formatted.put(), u"<fdt:ChannelReference idref = \"%s\" />", idref.c_str()));
    } else {
        const std::u16string inner(content);
        RETURN_IF_FAILED(FormatBstr(formatted.put(), u"<fdt:ChannelReference idref = \"%s\" >%s</fdt:ChannelReference>",
                                    idref.c_str(), inner.c_str()));
    }
    text->assign(platform::bstr_view(formatted.get()));
    return S_OK;
}

HRESULT CountChildDtms(BSTR childList, ULONG* count)
{
    *count = 0;
    // No list at all means no children and is a success, whereas a list that cannot be parsed is
    // E_FAIL with the count left at 0.
    if (SysStringLen(childList) == 0)
        return S_OK;
    CComPtr<IXMLDOMDocument2> document;
    if (!TryLoadXmlString(childList, &document))
        return E_FAIL;
    CComPtr<IXMLDOMNodeList> nodes;
    // The star matches child elements of any name, so everything directly below DtmSystemTagList
    // is counted.
    CComBSTR xpath(u"FDT/DtmChildList/DtmSystemTagList/*");
    RETURN_IF_FAILED(document->selectNodes(xpath.m_str, &nodes));
    LONG length = 0;
    if (nodes)
        RETURN_IF_FAILED(nodes->get_length(&length));
    *count = length > 0 ? static_cast<ULONG>(length) : 0;
    return S_OK;
}

// The parameters go into the element unescaped, so they must be valid as element content or the
// finished text cannot be parsed.
HRESULT ChannelCollectionEntry(std::u16string_view name, const GUID& clsid, BSTR parameters, std::u16string* text)
{
    std::u16string escaped;
    RETURN_IF_FAILED(Escaped(name, &escaped));
    const std::u16string classText = ChannelClassText(clsid);
    if (classText.empty())
        return E_FAIL;
    const std::u16string inner(platform::bstr_view(parameters));
    platform::unique_bstr formatted;
    RETURN_IF_FAILED(FormatBstr(formatted.put(), u"<Channel name =\"%s\" clsid =\"%s\"> \r\n\t%s </Channel> ",
                                escaped.c_str(), classText.c_str(), inner.c_str()));
    text->assign(platform::bstr_view(formatted.get()));
    return S_OK;
}

HRESULT ReadChannelElements(IXMLDOMDocument* document, std::vector<ChannelElement>* elements)
{
    elements->clear();
    CComPtr<IXMLDOMNodeList> nodes;
    CComBSTR xpath(u"ChannelCollection/Channel");
    RETURN_IF_FAILED(document->selectNodes(xpath.m_str, &nodes));
    if (!nodes)
        return S_OK;
    // The pointer must be released before each further nextNode call, because taking the address
    // of a filled CComPtr would overwrite its reference and leak it.
    for (CComPtr<IXMLDOMNode> node; SUCCEEDED(nodes->nextNode(&node)) && node; node.Release()) {
        ChannelElement element;
        // An element lacking either attribute is left out, so an index in the result can differ
        // from the position in the document. The clsid stays text and is not checked for being a
        // GUID.
        if (!AttributeText(node, u"name", &element.name) || !AttributeText(node, u"clsid", &element.clsid))
            continue;
        element.node = node;
        elements->push_back(std::move(element));
    }
    return S_OK;
}

HRESULT ProcessChannelParameterDocument(std::u16string_view tag, std::u16string_view name, BSTR* document)
{
    std::u16string escapedTag;
    RETURN_IF_FAILED(Escaped(tag, &escapedTag));
    std::u16string escapedName;
    RETURN_IF_FAILED(Escaped(name, &escapedName));
    return FormatBstr(document, kProcessChannelParameterFormat, escapedTag.c_str(), escapedName.c_str());
}

// Returns 1 for "inputVar" and 2 for "outputVar". Everything else gives 0, including a text that
// cannot be parsed, so the caller cannot tell an error from an unknown type.
LONG ProcessVariableType(BSTR privateProperties)
{
    CComPtr<IXMLDOMDocument2> document;
    if (!TryLoadXmlString(privateProperties, &document))
        return 0;
    CComPtr<IXMLDOMNodeList> nodes;
    CComBSTR xpath(u"PrivateProperties/Property");
    if (FAILED(document->selectNodes(xpath.m_str, &nodes)) || !nodes)
        return 0;
    // The names are compared here rather than in the selection.
    for (CComPtr<IXMLDOMNode> outer; SUCCEEDED(nodes->nextNode(&outer)) && outer; outer.Release()) {
        // Only a Property that is itself named "PrivateProperties" is searched, which means the
        // wanted entry lies two Property levels below the root.
        std::u16string outerName;
        if (!AttributeText(outer, u"name", &outerName) || outerName != u"PrivateProperties")
            continue;
        CComPtr<IXMLDOMNodeList> inner;
        CComBSTR innerPath(u"Property");
        if (FAILED(outer->selectNodes(innerPath.m_str, &inner)) || !inner)
            continue;
        for (CComPtr<IXMLDOMNode> property; SUCCEEDED(inner->nextNode(&property)) && property; property.Release()) {
            std::u16string name;
            std::u16string value;
            // A varType entry without a value attribute is passed over and the search goes on.
            if (!AttributeText(property, u"name", &name) || name != u"varType" || !AttributeText(property, u"value", &value))
                continue;
            if (value == u"inputVar")
                return 1;
            if (value == u"outputVar")
                return 2;
            // The first varType that has a value decides. An unknown value ends the whole search
            // here, even if another entry follows.
            return 0;
        }
    }
    return 0;
}

HRESULT WriteChannelText(IStream* stream, std::u16string_view text)
{
    // An empty text is passed on as null and needs no allocation, so a null string further down
    // can only mean that memory ran out.
    if (text.empty())
        return detail::write_text_form(stream, nullptr);
    platform::unique_bstr value(platform::make_bstr(text));
    if (!value)
        return E_OUTOFMEMORY;
    return detail::write_text_form(stream, value.get());
}

// The text is replaced only after a successful read; on failure the caller's old content remains.
HRESULT ReadChannelText(IStream* stream, std::u16string* text)
{
    platform::unique_bstr value;
    RETURN_IF_FAILED(detail::read_text_form(stream, value.put()));
    text->assign(platform::bstr_view(value.get()));
    return S_OK;
}

// A failed Stat or Seek also gives 0, so the caller cannot tell a stream error from the end of the
// stream.
ULONGLONG StreamBytesLeft(IStream* stream)
{
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
        return 0;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    // Moving by zero from the current position only reports where the stream stands, so the next
    // read is not affected.
    if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position)))
        return 0;
    // Both numbers are unsigned, and a stream may stand behind its end. With size 10 and position
    // 12 the comparison gives 0, where a plain subtraction would wrap to a huge number.
    return stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
}

HRESULT CreateChannelObject(const GUID& clsid, IDispatch** object)
{
    *object = nullptr;
    RETURN_IF_FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(object)));
    // Success without an object is turned into E_FAIL, so S_OK guarantees a usable pointer, which
    // the caller must release.
    return *object ? S_OK : E_FAIL;
}

}  // namespace kofdt
