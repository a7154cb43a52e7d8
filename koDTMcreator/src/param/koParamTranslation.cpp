// Translated parameter texts and enumerations.
#include "param/koParamTranslation.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/atlbase.h"
#include "xml/koFdtDomHelpers.h"
#include "runtime/koFdtTypeNames.h"
#include "runtime/koFdtVariant.h"
#include "param/koParamRecords.h"
#include "platform/com.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace kofdt {

namespace {

std::u16string number(LONG value) { return platform::to_utf16(std::to_string(value)); }
std::u16string number(ULONG value) { return platform::to_utf16(std::to_string(value)); }

// Attribute codes travel as VT_I4 and parameter ids, from id_of below, as VT_UI4. Neither owns
// memory, so the results can be passed as temporaries without VariantClear.
VARIANT code_of(DWORD bit)
{
    VARIANT code;
    VariantInit(&code);
    code.vt = VT_I4;
    code.lVal = static_cast<LONG>(bit);
    return code;
}
VARIANT id_of(ULONG id)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = id;
    return v;
}

// The XPath of one parameter's element: list + [@attr="id"].
std::u16string element_path(std::u16string_view list, std::u16string_view attribute, ULONG id)
{
    // With the attribute parId and id 7, the list path gains [@parId="7"]; the id is plain digits,
    // so nothing inside the quotes needs escaping.
    std::u16string path(list);
    path += u"[@";
    path += attribute;
    path += u"=\"";
    path += number(id);
    path += u"\"]";
    return path;
}

// The translated text at path: true and the text when found.
bool translated(IkoFdtTranslation* translation, const std::u16string& path, std::u16string& text)
{
    platform::unique_bstr query(SysAllocStringLen(path.data(), static_cast<UINT>(path.size())));
    if (!query)
        return false;
    platform::unique_bstr found;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Anything but S_OK with VARIANT_TRUE counts as not found, and text then keeps what the caller
    // put there; translate_enumeration relies on that for its fallback texts.
    if (translation->GetText(query.get(), found.put(), &ok) != S_OK || ok != VARIANT_TRUE)
        return false;
    text.assign(platform::bstr_view(found.get()));
    return true;
}

bool has_entry(IkoFdtTranslation* translation, const std::u16string& path, HRESULT* result)
{
    platform::unique_bstr query(SysAllocStringLen(path.data(), static_cast<UINT>(path.size())));
    VARIANT_BOOL exists = VARIANT_FALSE;
    *result = query ? translation->HasEntry(query.get(), &exists) : E_OUTOFMEMORY;
    return SUCCEEDED(*result) && exists == VARIANT_TRUE;
}

// E_POINTER when there is no translation or it has no document (HasEntry fails without one).
HRESULT check_document(IkoFdtTranslation* translation)
{
    if (!translation)
        return E_POINTER;
    HRESULT hr = S_OK;
    // The answer itself is ignored: a document without this entry still passes, since only a
    // failed lookup matters.
    has_entry(translation, u"localization", &hr);
    return FAILED(hr) ? E_POINTER : S_OK;
}

HRESULT set_text(IkoFdtParameterInfo* info, ULONG id, DWORD bit, const std::u16string& text)
{
    platform::unique_variant value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value.bstrVal)
        return E_OUTOFMEMORY;
    return info->SetParameterAttribute(id_of(id), code_of(bit), value);
}

// Text escaped for XML (element content or attribute value).
std::u16string escaped(const std::u16string& text)
{
    // Throws instead of returning a code, so it can be used inside a string expression, but its
    // callers must run within com_boundary, as TranslateEnumerations does.
    platform::unique_bstr out;
    if (FAILED(EscapeXmlAttribute(text.c_str(), out.put())))
        throw _com_error(E_OUTOFMEMORY);
    return std::u16string(platform::bstr_view(out.get()));
}

// A one-dimensional VT_ARRAY|VT_BSTR (lower bound 0) of the entries.
HRESULT make_list(const std::vector<std::u16string>& entries, VARIANT* list)
{
    platform::unique_safearray array(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(entries.size())));
    if (!array)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < entries.size(); ++i) {
        platform::unique_bstr text(
            SysAllocStringLen(entries[i].data(), static_cast<UINT>(entries[i].size())));
        if (!text)
            return E_OUTOFMEMORY;
        LONG index = static_cast<LONG>(i);
        const HRESULT hr = SafeArrayPutElement(array.get(), &index, text.get());  // copies the text
        RETURN_IF_FAILED(hr);
    }
    // list is written last, so a failure above leaves it as it was. Its old content is overwritten
    // without being cleared, so callers pass an empty variant, which takes over the array.
    list->vt = VT_ARRAY | VT_BSTR;
    list->parray = array.release();
    return S_OK;
}

// "value;text", wide all the way.
std::u16string entry_text(LONG value, std::u16string_view text)
{
    // Value -1 with the text "Off" gives "-1;Off".
    std::u16string entry = number(value);
    entry += u';';
    entry += text;
    return entry;
}

// The check kind of id: true for an enumerated parameter.
HRESULT is_enumerated(IkoFdtParameterInfo* info, ULONG id, bool* enumerated)
{
    // A kind that is not VT_UI2 counts as not enumerated and is no error; on failure enumerated is
    // left untouched.
    platform::unique_variant kind;
    RETURN_IF_FAILED(info->GetParameterAttribute(id_of(id), code_of(PIF_CHECK_KIND), kind.get()));
    *enumerated = kind.vt == VT_UI2 && (kind.uiVal == PCK_ENUMERATION || kind.uiVal == PCK_BIT_ENUMERATION);
    return S_OK;
}

// Every id of info in ascending order.
HRESULT parameter_ids(IkoFdtParameterInfo* info, std::vector<ULONG>& ids)
{
    platform::unique_variant count;
    RETURN_IF_FAILED(info->GetParameterCountInfo(count.get()));
    ULONG total = 0;
    RETURN_IF_FAILED(VariantToUInt(count.get(), &total));
    for (ULONG i = 0; i < total; ++i) {
        platform::unique_variant id;
        RETURN_IF_FAILED(info->GetParameterIdAt(id_of(i), id.get()));
        ULONG value = 0;
        RETURN_IF_FAILED(VariantToUInt(id.get(), &value));
        ids.push_back(value);
    }
    return S_OK;
}

// Builds two results in one pass over the choices: the "value;text" entries, which replace the old
// list, and an XML text with the descriptions, which becomes the parameter's description. Nothing
// is written to info until both are complete.
HRESULT translate_enumeration(IkoFdtParameterInfo* info, IkoFdtTranslation* translation, ULONG id)
{
    platform::unique_variant list;
    RETURN_IF_FAILED(info->GetParameterAttribute(id_of(id), code_of(PIF_ENUMERATION), list.get()));
    const std::u16string base = element_path(kEnumerationTextsXPath, u"id", id);
    std::u16string description;
    std::u16string label;
    // Missing texts stay empty: the XML then carries an empty description, and the parameter keeps
    // its name.
    translated(translation, base + u"/Description", description);
    translated(translation, base + u"/Label", label);

    ULONG count = 0;
    RETURN_IF_FAILED(GetEnumEntryCount(list, &count));
    std::u16string xml = u"<Enumeration id=\"" + number(id) + u"\"><Description id=\"" + number(id) + u"\">" +
                         escaped(description) + u"</Description><EnumerationEntries>";
    std::vector<std::u16string> entries;
    entries.reserve(count);
    for (ULONG j = 0; j < count; ++j) {
        LONG value = 0;
        platform::unique_bstr current;
        // S_FALSE ends the work on this id before anything is written; TranslateEnumerations stops
        // at a result other than S_OK, so the ids after it are not translated either.
        if (FAILED(GetEnumEntry(list, j, &value, current.put())))
            return S_FALSE;
        std::u16string text(platform::bstr_view(current.get()));
        // A translated label is preferred, then the current text, then this generated one. Value 3
        // with neither of the first two gives the entry "3;EnumValue = 3".
        if (text.empty())
            text = u"EnumValue = " + number(value);
        const std::u16string choice = base + u"/EnumerationEntry[@id=\"" + number(value) + u"\"]";
        translated(translation, choice + u"/Label", text);
        std::u16string choiceDescription;
        // A choice without a translated description is left out of the XML but still gets its list
        // entry below.
        if (translated(translation, choice + u"/Description", choiceDescription))
            xml += u"<Description id=\"" + number(value) + u"\">" + escaped(choiceDescription) + u"</Description>";
        entries.push_back(entry_text(value, text));
    }
    xml += u"</EnumerationEntries></Enumeration>";

    platform::unique_variant translatedList;
    RETURN_IF_FAILED(make_list(entries, translatedList.get()));
    // From here on each write is tried whatever became of the one before, so one refused attribute
    // does not hold back the others.
    static_cast<void>(info->SetParameterAttribute(id_of(id), code_of(PIF_ENUMERATION), translatedList));
    if (!label.empty())
        static_cast<void>(set_text(info, id, PIF_NAME, label));
    // Replaces a plain description that TranslateParameterTexts may have set, so the order of the
    // two calls decides which one remains.
    static_cast<void>(set_text(info, id, PIF_DESCRIPTION, xml));
    return S_OK;
}

}  // namespace

// Texts without a translation stay as they are. An object lacking both interfaces gives E_POINTER
// here, because the translation is checked first, but S_FALSE in TranslateEnumerations, which asks
// for IkoFdtParameterInfo first.
HRESULT TranslateParameterTexts(IUnknown* object)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!object)
            return E_POINTER;
        CComPtr<IUnknown> self(object);
        CComPtr<IkoFdtTranslation> translation = CComQIPtr<IkoFdtTranslation>(self.p);
        RETURN_IF_FAILED_EXPECTED(check_document(translation.p));
        CComPtr<IkoFdtParameterInfo> info = CComQIPtr<IkoFdtParameterInfo>(self.p);
        if (!info)
            return S_FALSE;
        std::vector<ULONG> ids;
        RETURN_IF_FAILED(parameter_ids(info.p, ids));
        for (ULONG id : ids) {
            const std::u16string base = element_path(kParameterTextsXPath, u"parId", id);
            std::u16string text;
            // Each text is set only after its own lookup succeeded, so a name left in text cannot
            // end up as the description.
            if (translated(translation.p, base + u"/Name", text))
                static_cast<void>(set_text(info.p, id, PIF_NAME, text));
            if (translated(translation.p, base + u"/Description", text))
                static_cast<void>(set_text(info.p, id, PIF_DESCRIPTION, text));
        }
        return S_OK;
    });
}

// Works through the ids in order and stops at the first whose translation does not return S_OK;
// parameters handled before it keep their translated lists.
HRESULT TranslateEnumerations(IUnknown* object)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!object)
            return E_POINTER;
        CComPtr<IUnknown> self(object);
        CComPtr<IkoFdtParameterInfo> info = CComQIPtr<IkoFdtParameterInfo>(self.p);
        if (!info)
            return S_FALSE;
        CComPtr<IkoFdtTranslation> translation = CComQIPtr<IkoFdtTranslation>(self.p);
        HRESULT hr = check_document(translation.p);
        RETURN_IF_FAILED_EXPECTED(hr);
        std::vector<ULONG> ids;
        RETURN_IF_FAILED(parameter_ids(info.p, ids));
        for (ULONG id : ids) {
            HRESULT lookup = S_OK;
            // Parameters with no enumeration entry in the translation are skipped before their
            // kind is read; a failed lookup is treated the same way.
            if (!has_entry(translation.p, element_path(kEnumerationTextsXPath, u"id", id), &lookup))
                continue;
            bool enumerated = false;
            RETURN_IF_FAILED(is_enumerated(info.p, id, &enumerated));
            if (!enumerated)
                continue;
            hr = translate_enumeration(info.p, translation.p, id);
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    });
}

// Translates the list of one parameter and leaves its name and description alone. Unlike
// translate_enumeration, it returns the error when a choice cannot be read, and it reports the
// result of the final write. A parameter that is not an enumeration is a success with nothing
// changed.
HRESULT TranslateEnumerationList(IkoFdtParameterInfo* info, IkoFdtTranslation* translation, ULONG id)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!info || !translation)
            return E_POINTER;
        bool enumerated = false;
        HRESULT hr = is_enumerated(info, id, &enumerated);
        if (FAILED(hr) || !enumerated)
            return hr;
        platform::unique_variant list;
        RETURN_IF_FAILED(info->GetParameterAttribute(id_of(id), code_of(PIF_ENUMERATION), list.get()));
        ULONG count = 0;
        RETURN_IF_FAILED(GetEnumEntryCount(list, &count));
        const std::u16string base = element_path(kEnumerationTextsXPath, u"id", id);
        std::vector<std::u16string> entries;
        entries.reserve(count);
        for (ULONG j = 0; j < count; ++j) {
            LONG value = 0;
            platform::unique_bstr current;
            RETURN_IF_FAILED(GetEnumEntry(list, j, &value, current.put()));
            std::u16string text(platform::bstr_view(current.get()));
            // The text comes from the entry element itself, not from a Label below it. Without a
            // match the current text stays, so value 3 with an empty text gives "3;".
            translated(translation, base + u"/EnumerationEntry[@id=\"" + number(value) + u"\"]", text);
            entries.push_back(entry_text(value, text));
        }
        platform::unique_variant translatedList;
        RETURN_IF_FAILED(make_list(entries, translatedList.get()));
        return info->SetParameterAttribute(id_of(id), code_of(PIF_ENUMERATION), translatedList);
    });
}

// Reads from the parent and writes to the channel. A missing parent, or one without a translation,
// is no error, and that is decided before channelInfo is tested, so a null channelInfo gives
// E_POINTER only when the parent offers a translation.
HRESULT TranslateChannelParameterTexts(IUnknown* parentDtm, IkoFdtParameterInfo* channelInfo)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!parentDtm)
            return S_OK;
        CComPtr<IUnknown> parent(parentDtm);
        CComPtr<IkoFdtTranslation> translation = CComQIPtr<IkoFdtTranslation>(parent.p);
        if (!translation)
            return S_OK;
        if (!channelInfo)
            return E_POINTER;
        std::vector<ULONG> ids;
        RETURN_IF_FAILED(parameter_ids(channelInfo, ids));
        for (ULONG id : ids) {
            // check_document is not called on this path: where lookups fail, the channel's texts
            // stay as they are and the result is still S_OK.
            const std::u16string base = element_path(kChannelParameterTextsXPath, u"parId", id);
            std::u16string text;
            if (translated(translation.p, base + u"/Name", text))
                static_cast<void>(set_text(channelInfo, id, PIF_NAME, text));
            if (translated(translation.p, base + u"/Description", text))
                static_cast<void>(set_text(channelInfo, id, PIF_DESCRIPTION, text));
        }
        return S_OK;
    });
}

}  // namespace kofdt
