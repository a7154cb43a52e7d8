// The out-of-line helpers of the generic communication channel.
#include "channel/koFdtPrimeChannel.h"

#include "xml/koFdtDomHelpers.h"
#include "platform/com.h"

#include <cstring>

// Formats and reads the parameter document of a communication channel, and guards its saved data
// with a version number. The document's id is compared with the channel name before its tag is
// accepted. The version is stored as four bytes, lowest first, and the read and write helpers must
// keep the same order. Trace texts are cut to a fixed size.
std::string kofdt::CutChannelTraceText(std::string text)
{
    size_t n = kChannelTraceChars - 1;
    if (text.size() <= n)
        return text;
    // text[n] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut moves
    // back, so a character is dropped whole.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

HRESULT kofdt::FormatChannelParameters(const SChannelTypeInfo& type, std::u16string_view tag, std::u16string_view name,
                                       BSTR* document)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // Every text of an attribute is escaped once: a tag holding "&", "<" or a quote must
        // still give a document that loads.
        auto escaped = [](std::u16string_view text, platform::unique_bstr& out) {
            const std::u16string plain(text);
            return EscapeXmlAttribute(plain.c_str(), out.put());
        };
        platform::unique_bstr typeName, vendor, date, escapedTag, escapedName;
        RETURN_IF_FAILED(escaped(type.name, typeName));
        RETURN_IF_FAILED(escaped(type.vendor, vendor));
        RETURN_IF_FAILED(escaped(type.date, date));
        RETURN_IF_FAILED(escaped(tag, escapedTag));
        RETURN_IF_FAILED(escaped(name, escapedName));
        return FormatBstr(document, kChannelParametersFormat, typeName.get(), vendor.get(), type.major, type.minor,
                          date.get(), escapedTag.get(), escapedName.get());
    });
}

// Returns false when the id is not exactly this name, case included, and leaves tag untouched on
// each failure.
bool kofdt::ReadChannelParametersTag(IXMLDOMDocument2* document, std::u16string_view name, std::u16string& tag)
{
    if (!document)
        return false;
    platform::unique_bstr id;
    CComBSTR idPath(u"FDT/FDTBasicChannel/@fdt:id");
    if (FAILED(GetNodeText(id.put(), document, idPath.m_str)) || platform::bstr_view(id.get()) != name)
        return false;
    platform::unique_bstr text;
    CComBSTR tagPath(u"FDT/FDTBasicChannel/@fdt:tag");
    if (FAILED(GetNodeText(text.put(), document, tagPath.m_str)))
        return false;
    tag.assign(platform::bstr_view(text.get()));
    return true;
}

HRESULT kofdt::ReadChannelStreamVersion(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    BYTE bytes[4] = {};
    ULONG read = 0;
    if (FAILED(stream->Read(bytes, sizeof(bytes), &read)) || read != sizeof(bytes))
        return E_FAIL;
    // Assembled by hand so that the result does not depend on the processor's byte order: 02 01 00
    // 00 gives 258.
    const ULONG version = static_cast<ULONG>(bytes[0]) | (static_cast<ULONG>(bytes[1]) << 8) |
                          (static_cast<ULONG>(bytes[2]) << 16) | (static_cast<ULONG>(bytes[3]) << 24);
    // Equal and older versions are accepted; only a newer one is refused.
    return version > kChannelStreamVersion ? E_FAIL : S_OK;
}

HRESULT kofdt::WriteChannelStreamVersion(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    const BYTE bytes[4] = {static_cast<BYTE>(kChannelStreamVersion & 0xFF),
                           static_cast<BYTE>((kChannelStreamVersion >> 8) & 0xFF),
                           static_cast<BYTE>((kChannelStreamVersion >> 16) & 0xFF),
                           static_cast<BYTE>((kChannelStreamVersion >> 24) & 0xFF)};
    ULONG written = 0;
    RETURN_IF_FAILED(stream->Write(bytes, sizeof(bytes), &written));
    // A stream may report success after a short write, so the count is checked too.
    return written == sizeof(bytes) ? S_OK : STG_E_MEDIUMFULL;
}
