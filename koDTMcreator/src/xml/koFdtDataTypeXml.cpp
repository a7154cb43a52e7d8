// The FDT data-type forms: fdt:Variant (CFdtVariant::ToXml / FromXml), bare data elements and
// item-kind lines.
#include "xml/koFdtDataTypeXml.h"

#include "xml/koFdtDomHelpers.h"
#include "runtime/koFdtInternal.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTypeNames.h"
#include "runtime/koFdtVariant.h"

#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/locale.h"
#include "platform/varconv.h"

#include <string>

using kofdt::detail::bstr_view;

namespace {

// Picks both the element name and the attribute that carries the value. Callers choose it from the
// VARTYPE, and opening() needs a case for each enumerator.
enum class data_element { number, time, string };

// Each opening ends just inside the attribute's first quote, so whatever is appended next becomes
// the attribute value. data_element_xml supplies the closing quote; the two must change together.
constexpr std::u16string_view opening(data_element kind)
{
    switch (kind) {
    case data_element::number: return u"<fdt:NumberData number=\"";
    case data_element::time: return u"<fdt:TimeData time=\"";
    case data_element::string: return u"<fdt:StringData string=\"";
    }
    // Reached only by a value outside the three enumerators; the empty view keeps the function
    // defined for it.
    return {};
}

// The value as text through the platform's conversion (locale 0: the user's default).
HRESULT value_text(const VARIANT& value, LCID locale, std::u16string& text)
{
    // Converting into a separate variant leaves the caller's value as it was and frees the
    // temporary BSTR on every return.
    platform::unique_variant converted;
    RETURN_IF_FAILED_EXPECTED(VariantChangeTypeEx(converted.get(), &value, locale, VARIANT_NOVALUEPROP, VT_BSTR));
    if (converted.vt != VT_BSTR)
        return E_FAIL;
    // The view points into converted, so the text is copied before that variant goes out of scope.
    text.assign(bstr_view(converted.bstrVal));
    return S_OK;
}

// A text as it stands inside a double-quoted attribute value.
HRESULT escaped_text(BSTR text, std::u16string& out)
{
    // A null BSTR counts as an empty string by convention, so it is escaped as empty text and does
    // not fail.
    platform::unique_bstr escaped;
    RETURN_IF_FAILED(EscapeXmlAttribute(text ? text : u"", escaped.put()));
    out.assign(bstr_view(escaped.get()));
    return S_OK;
}

// The caller must have checked for VT_ARRAY | VT_UI1 first, because parray is read from the
// variant's union without a look at vt.
HRESULT hex_text(const VARIANT& value, std::u16string& out)
{
    out.clear();
    if (!value.parray)
        return S_OK;  // a missing array is written as an empty value
    platform::unique_bstr hex;
    RETURN_IF_FAILED(ByteArrayToHexText(&value, hex.put(), TRUE));
    out.assign(bstr_view(hex.get()));
    return S_OK;
}

// The data element's text: opening, value, closing.
std::u16string data_element_xml(data_element kind, std::u16string_view value)
{
    // With kind number and value 5 this gives a NumberData element whose number attribute is 5.
    // The value goes in as it stands, so free text must have passed through escaped_text before.
    std::u16string xml(opening(kind));
    xml.append(value);
    xml.append(u"\" />");
    return xml;
}

// Writes *xml only on success, so a failed allocation leaves the caller's pointer alone. The
// caller owns the BSTR.
HRESULT hand_out(const std::u16string& text, BSTR* xml)
{
    BSTR out = kofdt::detail::alloc_bstr(text);
    if (!out)
        return E_OUTOFMEMORY;
    *xml = out;
    return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// fdt:Variant
// ---------------------------------------------------------------------------------------------
HRESULT CFdtVariant::ToXml(BSTR* xml) const
{
    if (!xml)
        return E_INVALIDARG;
    // The switch below reads the held value in place; nothing here changes the object.
    const VARIANT& v = value();
    std::u16string_view dataType;
    data_element kind = data_element::number;
    std::u16string text;
    HRESULT hr = S_OK;
    // Each case sets the dataType name, the element kind and the text together. FromXml has to
    // accept the same pairing for a value to survive the round trip.
    switch (v.vt) {
    case VT_I4: dataType = u"int"; hr = value_text(v, 0, text); break;
    case VT_UI1: dataType = u"byte"; hr = value_text(v, 0, text); break;
    case VT_UI4: dataType = u"unsigned"; hr = value_text(v, 0, text); break;
    case VT_DATE:
        dataType = u"dateAndTime";
        kind = data_element::time;
        hr = value_text(v, 0, text);
        break;
    case VT_R4:
    case VT_R8: {
        dataType = v.vt == VT_R4 ? u"float" : u"double";
        hr = value_text(v, 0, text);
        // Written in the user's locale, the decimal separator may be a comma: FDT wants a point.
        const size_t comma = text.find(u',');
        // For example, 1.5 converted under a locale with a decimal comma arrives as 1,5 and leaves
        // as 1.5.
        if (comma != std::u16string::npos)
            text[comma] = u'.';
        break;
    }
    case VT_BSTR:
        dataType = u"ascii";
        kind = data_element::string;
        // Free text can hold quotes, ampersands or angle brackets, which would break the
        // attribute; the number and hex cases produce no such characters.
        hr = escaped_text(v.bstrVal, text);
        break;
    case VT_ARRAY | VT_UI1:
        dataType = u"hexString";
        kind = data_element::string;
        hr = hex_text(v, text);
        break;
    // A type without an FDT form is not an error: S_FALSE comes back and *xml is not written, so
    // callers must tell it from S_OK.
    default: return S_FALSE;
    }
    // One check serves every case above, so no XML is built around a text that failed to convert.
    RETURN_IF_FAILED(hr);

    // A VT_I4 of 5 becomes a Variant element with dataType int around one NumberData element with
    // number 5. The namespace is declared on the wrapper, so the inner fdt prefix resolves.
    std::u16string out = u"<fdt:Variant xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" dataType=\"";
    out.append(dataType);
    out.append(u"\"> ");
    out.append(data_element_xml(kind, text));
    out.append(u"</fdt:Variant>");
    return hand_out(out, xml);
}

// Reads dataType first, then the one data element that belongs to that type. The paths are
// relative, so node has to be the Variant element itself.
HRESULT CFdtVariant::FromXml(IXMLDOMNode* node)
{
    if (!node)
        return E_INVALIDARG;
    platform::unique_bstr query = platform::make_bstr(u"@dataType");
    CComPtr<IXMLDOMNode> attribute;
    HRESULT hr = node->selectSingleNode(query.get(), &attribute);
    // selectSingleNode reports no match as a success code with a null node, so the pointer needs
    // its own test.
    if (FAILED(hr) || !attribute)
        return E_FAIL;
    platform::unique_bstr dataType;
    hr = attribute->get_text(dataType.put());
    if (FAILED(hr))
        return E_FAIL;
    VARTYPE type = VT_EMPTY;
    // An unknown type name returns before the held value is touched, so the old value stays.
    if (!FdtDataTypeToVarType(dataType.get() ? dataType.get() : u"", &type))
        return S_FALSE;

    switch (type) {
    case VT_UI1:
    case VT_UI4:
    case VT_I4:
    case VT_R4:
    case VT_R8: {
        // All number types share one path; the type passed along decides the conversion.
        // GetNodeValue writes straight into the held value: a missing element leaves the old
        // value, a failed conversion leaves it empty.
        platform::unique_bstr path = platform::make_bstr(u"fdt:NumberData/@number");
        return GetNodeValue(node, path.get(), get(), type);
    }
    case VT_DATE: {
        platform::unique_bstr path = platform::make_bstr(u"fdt:TimeData/@time");
        return GetNodeValue(node, path.get(), get(), VT_DATE);
    }
    case VT_BSTR: {
        platform::unique_bstr path = platform::make_bstr(u"fdt:StringData/@string");
        return GetNodeValue(node, path.get(), get(), VT_BSTR);
    }
    case VT_ARRAY | VT_UI1: {
        platform::unique_bstr path = platform::make_bstr(u"fdt:StringData/@string");
        platform::unique_bstr text;
        if (FAILED(SelectNodeText(node, path.get(), text.put())))
            return E_FAIL;
        // The bytes are decoded into a local variant first, so text that is not valid hex leaves
        // the held value unchanged.
        platform::unique_variant bytes;
        RETURN_IF_FAILED(HexTextToByteArray(bytes.get(), text.get(), TRUE));
        // The assignment below overwrites the raw VARIANT, so the old content must be freed first
        // or it would leak.
        VariantClear(get());
        *get() = bytes.release();
        return S_OK;
    }
    default: return S_FALSE;
    }
}

// ---------------------------------------------------------------------------------------------
// Bare data elements and item kinds
// ---------------------------------------------------------------------------------------------
HRESULT VariantToFdtDataXml(VARIANT value, BSTR* xml)
{
    if (!xml)
        return E_INVALIDARG;
    data_element kind = data_element::number;
    std::u16string text;
    HRESULT hr = S_OK;
    // Takes more integer types than CFdtVariant::ToXml, plus VT_DECIMAL, because no dataType name
    // has to be found for a bare element.
    switch (value.vt) {
    case VT_DATE:
        kind = data_element::time;
        hr = value_text(value, 0, text);
        break;
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
        // The point locale, so that a fraction always has a point.
        hr = value_text(value, LCID_EN_US, text);
        break;
    case VT_BSTR:
        kind = data_element::string;
        hr = escaped_text(value.bstrVal, text);
        break;
    case VT_ARRAY | VT_UI1:
        kind = data_element::string;
        hr = hex_text(value, text);
        break;
    default: return S_FALSE;
    }
    RETURN_IF_FAILED(hr);
    return hand_out(data_element_xml(kind, text), xml);
}

HRESULT FormatItemKinds(LONG kinds, BSTR* xml)
{
    if (!xml)
        return E_INVALIDARG;
    // Unsigned, so that testing the top bit of a negative LONG is plain bit arithmetic.
    const auto bits = static_cast<ULONG>(kinds);
    std::u16string out;
    auto append_line = [&out](std::u16string_view kind) -> HRESULT {
        platform::unique_bstr name = platform::make_bstr(kind);
        if (!name)
            return E_OUTOFMEMORY;
        platform::unique_bstr line;
        RETURN_IF_FAILED(FormatBstr(line.put(), u"<ItemKind itemKind=\"%s\" />\n", name.get()));
        out.append(bstr_view(line.get()));
        return S_OK;
    };
    // Bit n stands for table entry n: kinds 5 (binary 101) writes entries 0 and 2, in table order.
    // Bits beyond the table are ignored, and the shift needs a table of at most 32 entries.
    for (size_t bit = 0; bit < kFdtItemKinds.size(); ++bit) {
        if ((bits & (1u << bit)) == 0)
            continue;
        RETURN_IF_FAILED(append_line(kFdtItemKinds[bit]));
    }
    // Zero, or only bits beyond the table, still yields one line, so a successful result is never
    // empty.
    if (out.empty()) {
        RETURN_IF_FAILED(append_line(kFdtItemKindOthers));
    }
    return hand_out(out, xml);
}
