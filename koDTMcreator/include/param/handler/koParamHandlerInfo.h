// The parameter handler's information and attributes: IkoFdtParameterInfo, the definition reads of
// IkoFdtParameterHandler4 (GetParameterInfo, address, kind), the class operations behind them, the
// private properties and type information held as XML texts in a record, and the display text of
// a value. Included by koParamHandlerBodies.h.
//
// Nothing here takes the handler's lock itself: every read and write goes through the raw record
// operations (GetParInfoFields / SetParInfoFields), one field at a time. The XML texts are parsed
// anew on every call, outside the lock.
#pragma once

#include <string>
#include <string_view>

#include "platform/atlbase.h"
#include "xml/koFdtDomHelpers.h"
#include "param/koParamHandler.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTypeNames.h"
#include "param/koParamAttributes.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace kofdt::detail {

// A VT_I4 or VT_UI4 attribute code, as callers pass it.
inline VARIANT attribute_code(DWORD bit, VARTYPE vt = VT_I4) noexcept
{
    VARIANT code;
    VariantInit(&code);
    code.vt = vt;
    // ulVal and lVal share the same storage in a VARIANT, so this one assignment serves both VT_I4
    // and VT_UI4.
    code.ulVal = bit;
    return code;
}

// The text of a private-properties record that has none yet.
inline constexpr char16_t kEmptyPrivateProperties[] = u"<PrivateProperties> </PrivateProperties>";
// Has to name the root element used in kEmptyPrivateProperties, because SetPrivateProperty parses
// that text for a record without properties and then needs its root to append to.
inline constexpr char16_t kPrivatePropertiesRoot[] = u"PrivateProperties";
inline constexpr char16_t kPrivateProperty[] = u"Property";

// A new plain DOM document parsed from xml; *loaded tells whether it parsed.
HRESULT load_plain_xml(BSTR xml, IXMLDOMDocument2** document, VARIANT_BOOL* loaded);

// The root "PrivateProperties" of document and its first "Property" child whose attribute name
// equals name exactly (compared here, never put into an XPath). S_OK with both; S_FALSE with
// *root only when no property matches; S_FALSE and nothing when there is no root or the children
// cannot be selected; the failure of counting or reading them.
HRESULT find_private_property(IXMLDOMDocument2* document, std::u16string_view name, IXMLDOMNode** root,
                              IXMLDOMNode** property);

// The attribute node name of element (no XPath), or null.
CComPtr<IXMLDOMNode> attribute_node(IXMLDOMNode* element, LPCOLESTR name);

// The value of a private-property element into *value: see GetPrivateProperty.
HRESULT read_private_property(IXMLDOMNode* property, VARIANT* value);

// Replaces the value of an existing private-property element by the text of value after checking
// its type attribute: S_FALSE when the type does not match.
HRESULT update_private_property(IXMLDOMNode* property, const VARIANT& value);

// Appends a new element "Property" with the attributes name, value and type to the root.
HRESULT append_private_property(IXMLDOMDocument2* document, BSTR name, const VARIANT& value);

// The attribute attributeName of "TypeInformation/Simple" in xml (see GetSimpleTypeAttribute).
HRESULT simple_type_attribute(BSTR xml, BSTR attributeName, BSTR* text);

// The display text of value for a parameter with the given check kind and enumeration list (see
// GetDisplayString).
HRESULT display_text(USHORT checkKind, const VARIANT& enumeration, const VARIANT& value, BSTR* text);

}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// IkoFdtParameterInfo
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParameterCountInfo(VARIANT* count)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!count)
            return E_POINTER;
        // Counted into a local first, so that *count stays as the caller passed it when the read
        // fails.
        ULONG number = 0;
        RETURN_IF_FAILED(GetParameterCount(&number));
        // The old content of *count is overwritten without being cleared, so the caller passes a
        // VARIANT that owns no string or object.
        count->vt = VT_UI4;
        count->ulVal = number;
        return S_OK;
    });
}

// Maps a zero-based position to the id found there. The index is converted before the output
// pointer is tested, so an unusable index is reported first; the range check is left to
// GetParameterIdByIndex.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParameterIdAt(VARIANT index, VARIANT* id)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG position = 0;
        RETURN_IF_FAILED(VariantToUInt(&index, &position));
        if (!id)
            return E_POINTER;
        ULONG number = 0;
        RETURN_IF_FAILED(GetParameterIdByIndex(position, &number));
        id->vt = VT_UI4;
        id->ulVal = number;
        return S_OK;
    });
}

// The type of attribute selects the route: a string names a private property, and anything else is
// converted to the number of a record field. GetPrivateProperty comes back here with the numeric
// code PIF_PRIVATE_PROPERTIES to fetch its XML text, so the two call each other just one level
// deep.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParameterAttribute(VARIANT id, VARIANT attribute, VARIANT* value)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!value)
            return E_INVALIDARG;
        if (attribute.vt == VT_BSTR)
            return GetPrivateProperty(id, attribute.bstrVal, value);
        ULONG number = 0;
        RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
        ULONG bit = 0;
        RETURN_IF_FAILED(VariantToUInt(&attribute, &bit));
        ParInfo record;
        // The result is kept rather than returned at once, because for PIF_EXISTS a failed read is
        // itself the answer.
        HRESULT hr = GetParInfoFields(number, bit, &record);
        // Any failure of the field read counts as "does not exist" and still gives S_OK. An id
        // that cannot be converted has already failed above, so it never reaches this answer.
        if (bit == PIF_EXISTS) {
            VariantClear(value);
            value->vt = VT_BOOL;
            value->boolVal = SUCCEEDED(hr) ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        RETURN_IF_FAILED(hr);
        // The read above asked for this one field, so the same bit must select what is taken from
        // the record.
        return kofdt::ReadParamAttribute(record, bit, value);
    });
}

// Counterpart of GetParameterAttribute with the same split between string and number. A numeric
// attribute travels through a scratch record in which one field is filled; the bit then tells
// SetParInfoFields which field to take over.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetParameterAttribute(VARIANT id, VARIANT attribute, VARIANT value)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (attribute.vt == VT_BSTR)
            return SetPrivateProperty(id, attribute.bstrVal, value);
        ULONG number = 0;
        RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
        ULONG bit = 0;
        RETURN_IF_FAILED(VariantToUInt(&attribute, &bit));
        // Existence can be asked for but not set: the request succeeds and changes nothing,
        // neither adding nor removing a parameter.
        if (bit == PIF_EXISTS)
            return S_OK;
        ParInfo record;
        // The value is put into the scratch record before the store is touched, so a value refused
        // here leaves the parameter as it was.
        RETURN_IF_FAILED(kofdt::WriteParamAttribute(record, bit, value));
        HRESULT hr = SetParInfoFields(number, bit, record);
        // Success codes other than S_OK are folded into S_OK, so a caller cannot tell from the
        // result whether the store reported something like S_FALSE.
        return FAILED(hr) ? hr : S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// Definition reads of IkoFdtParameterHandler4
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParameterInfo(VARIANT id, VARIANT* value, BSTR* name, VARTYPE* vt,
                                                             VARIANT* minValue, VARIANT* maxValue,
                                                             VARIANT* defaultValue, VARIANT* flags)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG number = 0;
        RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
        // GetParameterDescription delivers the flags as a plain ULONG, while this interface hands
        // them out as a VARIANT, hence the detour through a local.
        ULONG word = 0;
        const HRESULT described =
            GetParameterDescription(number, value, name, vt, minValue, maxValue, defaultValue, &word);
        // flags is optional and is written on full success only. If copying one output fails, the
        // other outputs may already be filled while flags keeps its old content.
        if (SUCCEEDED(described) && flags) {
            flags->vt = VT_UI4;
            flags->ulVal = word;
        }
        return described;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParameterAddress(VARIANT id, VARIANT* address)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!address)
            return E_INVALIDARG;
        ULONG number = 0;
        RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
        ParInfo record;
        RETURN_IF_FAILED(GetParInfoFields(number, PIF_ADDRESS, &record));
        // VariantCopy clears the destination first, so address must be an initialised VARIANT. The
        // copy owns its own data and does not depend on the local record.
        return VariantCopy(address, &record.address);
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetParameterAddress(VARIANT id, VARIANT address)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG number = 0;
        RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
        // Refused before anything is copied, so a write for PARAM_ID_NONE never reaches the record
        // store from here.
        if (number == PARAM_ID_NONE)
            return E_INVALIDARG;
        ParInfo record;
        // The scratch record gets its own copy of the address; if that copy fails, nothing has
        // been stored yet.
        RETURN_IF_FAILED(VariantCopy(&record.address, &address));
        HRESULT hr = SetParInfoFields(number, PIF_ADDRESS, record);
        return FAILED(hr) ? hr : S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParameterKind(VARIANT id, VARIANT* kind)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!kind)
            return E_POINTER;
        ULONG number = 0;
        RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
        ParInfo record;
        RETURN_IF_FAILED(GetParInfoFields(number, PIF_KIND, &record));
        // Reached only after a successful read, so a failure leaves *kind untouched. As with the
        // count, the old content is not cleared.
        kind->vt = VT_UI4;
        kind->ulVal = record.kind;
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// Class operations
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParameterDescription(ULONG id, VARIANT* value, BSTR* name, VARTYPE* vt,
                                                                    VARIANT* minValue, VARIANT* maxValue,
                                                                    VARIANT* defaultValue, ULONG* flags)
{
    // Reads the record once and then serves the outputs from that copy. Each output pointer may be
    // null, which skips that output.
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ParInfo record;
        // Bits 0 to 30 are all set, so a single call requests every field whose bit lies in that
        // range, instead of one call per output.
        RETURN_IF_FAILED(GetParInfoFields(id, 0x7FFFFFFF, &record));
        HRESULT result = S_OK;
        // Each VariantCopy clears its target first, so the caller's VARIANTs must be initialised.
        // A failure is remembered and the work goes on; if several copies fail, the last failure
        // is the one returned.
        const auto copy = [&](VARIANT* out, const VARIANT& field) {
            if (!out)
                return;
            const HRESULT copied = VariantCopy(out, &field);
            if (FAILED(copied))
                result = copied;  // the other outputs are still written
        };
        copy(value, record.value);
        if (name) {
            *name = nullptr;
            // A parameter without a name gives a null *name and still succeeds; a null after the
            // allocation means lack of memory. Copying by length keeps the text whole even if it
            // contains a null character.
            if (record.name) {
                *name = SysAllocStringLen(record.name, SysStringLen(record.name));
                if (!*name)
                    result = E_OUTOFMEMORY;
            }
        }
        if (vt)
            *vt = record.varType;
        copy(minValue, record.minValue);
        copy(maxValue, record.maxValue);
        copy(defaultValue, record.defaultValue);
        if (flags)
            *flags = record.flags;
        return result;
    });
}

// A plain pass-through without a null test or exception boundary of its own; the result of
// GetParInfoCount is returned unchanged.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParameterCount(ULONG* count)
{
    return GetParInfoCount(count);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParameterIdByIndex(ULONG index, ULONG* id)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!id)
            return E_INVALIDARG;
        ULONG count = 0;
        RETURN_IF_FAILED(GetParInfoCount(&count));
        // Tested while the index is still unsigned, before the cast to LONG below. With a count of
        // 5, positions 0 to 4 pass and 5 is refused.
        if (index >= count)
            return E_INVALIDARG;
        ParInfo record;
        // The count and the record come from two separate reads, so a position that passed the
        // test can still fail here; that failure is returned and *id is left alone.
        RETURN_IF_FAILED(GetParInfoByIndex(static_cast<LONG>(index), &record));
        *id = record.id;
        return S_OK;
    });
}

// Formats the value the caller passes, not the one stored for the parameter; the id only supplies
// the check kind and, where needed, the enumeration list. A value can therefore be shown before it
// is set.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetDisplayString(VARIANT id, VARIANT value, BSTR* text)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!text)
            return E_INVALIDARG;
        platform::unique_variant checkKind;
        RETURN_IF_FAILED(GetParameterAttribute(id, kofdt::detail::attribute_code(PIF_CHECK_KIND), checkKind.get()));
        platform::unique_variant enumeration;
        // Only these two kinds need the list to turn a value into text. For the others the second
        // read is saved and display_text receives an empty VARIANT.
        if (checkKind.uiVal == PCK_ENUMERATION || checkKind.uiVal == PCK_BIT_ENUMERATION) {
            RETURN_IF_FAILED(
                GetParameterAttribute(id, kofdt::detail::attribute_code(PIF_ENUMERATION), enumeration.get()));
        }
        return kofdt::detail::display_text(checkKind.uiVal, enumeration, value, text);
    });
}

// ---------------------------------------------------------------------------------------------
// Private properties and type information
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::LoadParameterXml(BSTR xml, IXMLDOMDocument2** document,
                                                             VARIANT_BOOL* loaded)
{
    // Decided at compile time for each owner class, so an owner without LoadXMLDocument still
    // compiles and gets the plain parser. An owner member that cannot be called with these three
    // arguments does not count and leads to the plain parser too.
    if constexpr (requires(Owner& o) { o.LoadXMLDocument(xml, document, loaded); })
        return owner().LoadXMLDocument(xml, document, loaded);
    else
        return kofdt::detail::load_plain_xml(xml, document, loaded);
}

// Looks up one named entry in the record's XML text. S_FALSE means that the text could not be
// loaded or that no entry has this name; callers must test for S_OK, as SUCCEEDED alone does not
// show that *value was filled.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetPrivateProperty(VARIANT id, BSTR name, VARIANT* value)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!value)
            return E_POINTER;
        platform::unique_variant properties;
        RETURN_IF_FAILED(GetParameterAttribute(id, kofdt::detail::attribute_code(PIF_PRIVATE_PROPERTIES),
                                               properties.get()));
        // A properties attribute that does not come back as a string gives E_NOTIMPL, which keeps
        // this case apart from the S_FALSE of a missing entry.
        if (properties.vt != VT_BSTR)
            return E_NOTIMPL;
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        HRESULT hr = LoadParameterXml(properties.bstrVal, &document, &loaded);
        if (FAILED(hr) || loaded != VARIANT_TRUE || !document)
            return S_FALSE;
        CComPtr<IXMLDOMNode> root;
        CComPtr<IXMLDOMNode> property;
        hr = kofdt::detail::find_private_property(document.p, platform::bstr_view(name), &root,
                                                  &property);
        // Compared with S_OK and not tested with FAILED, because S_FALSE comes with a null
        // property, which must not be read below.
        if (hr != S_OK)
            return hr;
        return kofdt::detail::read_private_property(property.p, value);
    });
}

// Reads the whole XML text, changes or adds one entry in the parsed document and writes the whole
// text back. The stored text is replaced only in the last step, so each earlier exit leaves the
// parameter unchanged.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetPrivateProperty(VARIANT id, BSTR name, VARIANT value)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        platform::unique_variant properties;
        RETURN_IF_FAILED(GetParameterAttribute(id, kofdt::detail::attribute_code(PIF_PRIVATE_PROPERTIES),
                                               properties.get()));
        if (properties.vt != VT_BSTR)
            return E_NOTIMPL;
        // Owns the starter text that xml may point to, so it is declared outside the branch to
        // stay alive while the text is parsed.
        platform::unique_bstr empty;
        BSTR xml = properties.bstrVal;
        // SysStringLen gives 0 for a null string as well, so null and empty texts both start from
        // the empty root element.
        if (SysStringLen(xml) == 0) {
            empty.reset(SysAllocString(kofdt::detail::kEmptyPrivateProperties));
            if (!empty)
                return E_OUTOFMEMORY;
            xml = empty.get();
        }
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        HRESULT hr = LoadParameterXml(xml, &document, &loaded);
        if (FAILED(hr) || loaded != VARIANT_TRUE || !document)
            return S_FALSE;
        CComPtr<IXMLDOMNode> root;
        CComPtr<IXMLDOMNode> property;
        hr = kofdt::detail::find_private_property(document.p, platform::bstr_view(name), &root,
                                                  &property);
        // S_FALSE has two meanings here, told apart by root: with a root the name is merely new
        // and is appended below, without one there is nowhere to put it and the S_FALSE is
        // returned.
        if (FAILED(hr) || !root)
            return hr;
        hr = property ? kofdt::detail::update_private_property(property.p, value)
                      : kofdt::detail::append_private_property(document.p, name, value);
        // Stops on S_FALSE as well, for instance when the type of an existing entry does not match
        // the new value, so nothing is written back.
        if (hr != S_OK)
            return hr;
        platform::unique_bstr text;
        if (FAILED(document->get_xml(text.put())) || !text)
            return S_FALSE;
        VARIANT stored;
        VariantInit(&stored);
        stored.vt = VT_BSTR;
        // Only borrowed: text keeps ownership and frees the string, so stored must not be cleared.
        stored.bstrVal = text.get();
        // The numeric code takes the field branch of SetParameterAttribute; a string there would
        // lead back into this method.
        hr = SetParameterAttribute(id, kofdt::detail::attribute_code(PIF_PRIVATE_PROPERTIES), stored);
        return FAILED(hr) ? hr : S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetSimpleTypeAttribute(VARIANT id, BSTR attributeName, BSTR* text)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!text)
            return E_POINTER;
        platform::unique_variant information;
        // The code is passed as VT_UI4 here and as VT_I4 elsewhere; GetParameterAttribute converts
        // either to a ULONG before using it.
        const HRESULT hr = GetParameterAttribute(id, kofdt::detail::attribute_code(PIF_TYPE_INFO, VT_UI4),
                                                 information.get());
        // An unknown id, a failed read and type information that is not a string all end in the
        // same E_FAIL, so the caller cannot tell them apart.
        if (FAILED(hr) || information.vt != VT_BSTR)
            return E_FAIL;
        return kofdt::detail::simple_type_attribute(information.bstrVal, attributeName, text);
    });
}
