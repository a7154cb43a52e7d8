// The audit trail's documents (DTMAuditTrailSchema).
#include "dtm/koFdtAuditTrail.h"

#include "runtime/koFdtText.h"
#include "runtime/koFdtTypeNames.h"
#include "xml/koFdtDomHelpers.h"

#include "platform/holder.h"
#include "platform/varconv.h"

namespace {

// The four slots take, in order, the ready-made descriptor attribute, the escaped name, the old
// value and the new value. BuildAuditVariableDocument must pass its arguments in this order.
constexpr const char16_t* kVariableEventFormat =
    u"<?xml version=\"1.0\"?>\n<FDT xmlns\t\t=\"x-schema:DTMAuditTrailSchema.xml\"\n     xmlns:fdt\t="
    u"\"x-schema:FDTDataTypesSchema.xml\">\n\t<AuditTrailEvent %s>\n\t\t<AuditTrailVariableEvent "
    u"fdt:name=\"%s\">\n\t\t\t<ChangedFrom>\n\t\t\t\t<AuditTrailVariable fdt:display=\"%s\"/>\n\t\t\t</ChangedFrom>"
    u"\n\t\t\t<ChangedTo>\n\t\t\t\t<AuditTrailVariable fdt:display=\"%s\"/>\n\t\t\t</ChangedTo>\n\t\t</"
    u"AuditTrailVariableEvent>\n\t</AuditTrailEvent>\n</FDT>\n";
constexpr const char16_t* kFunctionEventFormat =
    u"<?xml version=\"1.0\"?>\n<FDT xmlns          =\"x-schema:DTMAuditTrailSchema.xml\"\n\t xmlns:fdt      "
    u"=\"x-schema:FDTDataTypesSchema.xml\">\n\t<AuditTrailEvent %s >\n\t\t<AuditTrailFunctionEvent "
    u"fdt:display=\"%s\"/>\n\t</AuditTrailEvent>\n</FDT>";
// The third slot takes a whole element built from kStatusInformationFormat, or an empty string. It
// is markup already, so it must not be escaped again.
constexpr const char16_t* kDeviceStatusEventFormat =
    u"<?xml version=\"1.0\"?>\n<FDT xmlns          =\"x-schema:DTMAuditTrailSchema.xml\"\n\t xmlns:fdt      "
    u"=\"x-schema:FDTDataTypesSchema.xml\">\n\t<AuditTrailEvent %s >\n\t\t<AuditTrailDeviceStatusEvent "
    u"fdt:statusFlag=\"%s\">\n\t\t\t%s \n\t\t</AuditTrailDeviceStatusEvent>\n\t</AuditTrailEvent>\n</FDT>";
// The last slot takes a complete descriptor attribute or nothing, never a bare value. The fdt
// prefix is not declared here: it relies on the declaration in the root element of
// kDeviceStatusEventFormat.
constexpr const char16_t* kStatusInformationFormat =
    u"<fdt:StatusInformation readAccess=\"1\" writeAccess=\"0\">\n\t<fdt:EnumeratorEntry index=\"%d\" name=\"%s\" %s "
    u"/>\n</fdt:StatusInformation>\n";
// The blanks at both ends keep the attribute apart from its neighbours in the tag. This one
// carries the fdt prefix, while the entry variant below has none.
constexpr const char16_t* kEventDescriptorFormat = u" fdt:descriptor=\"%s\" ";
constexpr const char16_t* kEntryDescriptorFormat = u" descriptor=\"%s\" ";

bool has_text(LPCOLESTR text) { return text && *text; }

// A null text is escaped as an empty one, so a missing old or new value gives an empty attribute
// instead of an error.
HRESULT escaped(LPCOLESTR text, platform::unique_bstr& out)
{
    return EscapeXmlAttribute(text ? text : u"", out.put());
}

// format with the escaped text, or empty without a text.
HRESULT optional_attribute(const char16_t* format, LPCOLESTR text, platform::unique_bstr& out)
{
    // Null and empty texts both drop the attribute altogether, name included. The result is still
    // an allocated empty string, so callers can pass it to a format without a null check.
    if (!has_text(text)) {
        out = platform::make_bstr(u"");
        return out ? S_OK : E_OUTOFMEMORY;
    }
    platform::unique_bstr value;
    RETURN_IF_FAILED(escaped(text, value));
    return FormatBstr(out.put(), format, value.get());
}

// A status or index changed to VT_UI4; another resulting type is E_FAIL.
HRESULT to_ui4(const VARIANT& value, ULONG* number)
{
    // The conversion goes into a separate variant, which leaves the caller's value untouched. A
    // VT_BSTR holding "3", for example, gives the number 3.
    platform::unique_variant converted;
    RETURN_IF_FAILED(VariantChangeType(converted.get(), &value, 0, VT_UI4));
    if (converted.vt != VT_UI4)
        return E_FAIL;
    *number = converted.ulVal;
    return S_OK;
}

}  // namespace

HRESULT kofdt::BuildAuditVariableDocument(LPCOLESTR descriptor, LPCOLESTR name, LPCOLESTR from, LPCOLESTR to,
                                          BSTR* document)
{
    // Only the name is required. A null descriptor leaves its attribute out, and a null old or new
    // value is written as an empty text.
    if (!document || !name)
        return E_INVALIDARG;
    *document = nullptr;
    platform::unique_bstr event;
    RETURN_IF_FAILED(optional_attribute(kEventDescriptorFormat, descriptor, event));
    // Without a descriptor the slot gets a single blank, so the start tag ends in two blanks
    // before its closing bracket.
    if (SysStringLen(event.get()) == 0)
        event = platform::make_bstr(u" ");
    platform::unique_bstr escapedName, escapedFrom, escapedTo;
    RETURN_IF_FAILED(escaped(name, escapedName));
    RETURN_IF_FAILED(escaped(from, escapedFrom));
    RETURN_IF_FAILED(escaped(to, escapedTo));
    return FormatBstr(document, kVariableEventFormat, event.get(), escapedName.get(), escapedFrom.get(),
                      escapedTo.get());
}

HRESULT kofdt::BuildAuditFunctionDocument(LPCOLESTR descriptor, LPCOLESTR display, BSTR* document)
{
    // The display text is not checked for null: escaped() turns null into an empty fdt:display
    // attribute.
    if (!document)
        return E_INVALIDARG;
    *document = nullptr;
    platform::unique_bstr event;
    RETURN_IF_FAILED(optional_attribute(kEventDescriptorFormat, descriptor, event));
    platform::unique_bstr escapedDisplay;
    RETURN_IF_FAILED(escaped(display, escapedDisplay));
    return FormatBstr(document, kFunctionEventFormat, event.get(), escapedDisplay.get());
}

HRESULT kofdt::BuildAuditDeviceStatusDocument(LPCOLESTR descriptor, const VARIANT& status, const VARIANT& index,
                                              LPCOLESTR entryName, LPCOLESTR entryDescriptor, BSTR* document)
{
    if (!document)
        return E_INVALIDARG;
    *document = nullptr;
    ULONG statusValue = 0;
    // Both steps run before anything is formatted, so a status that cannot be converted or named
    // ends the call with the document still null.
    RETURN_IF_FAILED(to_ui4(status, &statusValue));
    platform::unique_bstr statusName;
    RETURN_IF_FAILED(GetStatusFlagName(statusValue, statusName.put()));
    platform::unique_bstr information = platform::make_bstr(u"");
    // The index is converted only when there is an entry name. Without one, an empty or
    // unconvertible index does no harm and the event has no status information.
    if (has_text(entryName)) {
        ULONG indexValue = 0;
        RETURN_IF_FAILED(to_ui4(index, &indexValue));
        platform::unique_bstr name;
        RETURN_IF_FAILED(escaped(entryName, name));
        platform::unique_bstr entry;
        RETURN_IF_FAILED(optional_attribute(kEntryDescriptorFormat, entryDescriptor, entry));
        // The format takes the index with %d, hence the cast to int. Index 7 with the name "Low"
        // and no descriptor gives index="7" name="Low" and no third attribute.
        RETURN_IF_FAILED(FormatBstr(information.put(), kStatusInformationFormat, static_cast<int>(indexValue), name.get(),
                                    entry.get()));
    }
    platform::unique_bstr event;
    RETURN_IF_FAILED(optional_attribute(kEventDescriptorFormat, descriptor, event));
    return FormatBstr(document, kDeviceStatusEventFormat, event.get(), statusName.get(), information.get());
}
