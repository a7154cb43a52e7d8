// Translation files, language, text lookups, toolkit and user messages, the About document.
#include "runtime/koFdtTranslation.h"

#include "xml/koFdtDomHelpers.h"
#include "runtime/koFdtInternal.h"
#include "runtime/koFdtModulePath.h"

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/varconv.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace kofdt::detail;

namespace {

// Success together with a null pointer is turned into E_FAIL, so callers that check the result can
// use the document without a further test.
HRESULT new_document(IXMLDOMDocument2** document)
{
    *document = nullptr;
    const HRESULT hr = platform::create_xml_object(CLSID_DOMDocument, nullptr, IID_IXMLDOMDocument2,
                                                   reinterpret_cast<void**>(document));
    if (SUCCEEDED(hr) && !*document)
        return E_FAIL;
    return hr;
}

// The HRESULT and the ok flag are separate answers: a file that is not valid XML may still return
// a success code, so callers have to look at both.
HRESULT load_file(IXMLDOMDocument2* document, std::u16string_view path, VARIANT_BOOL* ok)
{
    const CComVariant source{CComBSTR(path)};
    return document->load(source, ok);
}

// The value of an attribute node as text; false when it is none.
bool attribute_text(IXMLDOMNode* node, LPCOLESTR attribute, std::u16string& text)
{
    CComPtr<IXMLDOMNode> found;
    CComBSTR query(attribute);
    // A query without a match returns S_FALSE, which is a success code, so the result is compared
    // with S_OK.
    if (node->selectSingleNode(query.m_str, &found) != S_OK || !found)
        return false;
    CComVariant value;
    if (FAILED(found->get_nodeValue(&value)) || value.vt != VT_BSTR)
        return false;
    text.assign(platform::bstr_view(value.bstrVal));
    return true;
}

// The language elements that carry an lcid, in document order.
HRESULT language_list(IXMLDOMDocument2* document, IXMLDOMNodeList** list)
{
    *list = nullptr;
    // LanguageCount and LanguageLcid both use this list, so an index below the count refers to the
    // same filtered elements.
    CComBSTR query;
    RETURN_IF_FAILED(FormatBstr(&query.m_str, u"%s[%s]", kLanguagesXPath, kLanguageLcidAttribute));
    RETURN_IF_FAILED(document->selectNodes(query.m_str, list));
    return *list ? S_OK : E_POINTER;
}

// The first "locale" below xpath whose code attribute equals code. The code comes from the
// translation file, so it is compared here rather than pasted into the pattern.
HRESULT find_locale_text(IXMLDOMDocument2* document, BSTR xpath, std::u16string_view code, BSTR* text)
{
    std::u16string query(platform::bstr_view(xpath));
    query.append(u"/locale");
    CComBSTR q(query);
    CComPtr<IXMLDOMNodeList> locales;
    RETURN_IF_FAILED(document->selectNodes(q.m_str, &locales));
    if (!locales)
        return S_FALSE;
    // Takes the first match and does not look at later duplicates. S_FALSE means that no locale
    // has this code.
    for (;;) {
        CComPtr<IXMLDOMNode> locale;
        if (locales->nextNode(&locale) != S_OK || !locale)
            return S_FALSE;
        std::u16string localeCode;
        // The comparison respects case: a file entry "de-AT" is not found for the code "de-at".
        if (!attribute_text(locale, kLanguageCodeAttribute, localeCode) || localeCode != code)
            continue;
        RETURN_IF_FAILED(locale->get_text(text));
        return S_OK;
    }
}

// Null means that no hook is set, and then shell_open_nothing is used. It is atomic because it can
// be exchanged while another thread is opening a document.
std::atomic<shell_open_hook> g_shellOpen{nullptr};

HRESULT shell_open_nothing(LPCOLESTR) { return S_OK; }

// The canonical form of a path that exists, or empty.
std::string canonical(std::string_view path)
{
    // realpath follows links and removes ".." parts, and it fails for a path that does not exist.
    // It allocates the result with malloc, hence the free below.
    char* resolved = realpath(std::string(path).c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Folder
// ---------------------------------------------------------------------------------------------
HRESULT GetTranslationFolder(LPCOLESTR filesKey, BSTR* folder)
{
    if (!folder)
        return E_INVALIDARG;
    *folder = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::u16string path;
        platform::unique_hkey key;
        if (filesKey && RegOpenKeyExW(HKEY_LOCAL_MACHINE, filesKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
            WCHAR buffer[MAX_PATH + 1] = {};
            DWORD type = REG_NONE;
            // One character less than the buffer holds is offered, so the last one stays zero.
            // After the call size is the number of bytes stored, which is why it is divided by the
            // character size.
            DWORD size = MAX_PATH * sizeof(WCHAR);
            if (RegQueryValueExW(key.get(), kTranslationPathValue, nullptr, &type, reinterpret_cast<LPBYTE>(buffer),
                                 &size) == ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ))
                path.assign(buffer, size / sizeof(WCHAR));
            // A text stored with or without its terminator reads the same.
            const size_t end = path.find(u'\0');
            // Cuts at the first zero, so nothing after a terminator gets into the path.
            if (end != std::u16string::npos)
                path.resize(end);
        }
        // This is reached for a missing key or value, a value of another type, one too long for
        // the buffer, and an empty text.
        if (path.empty()) {
            std::u16string relative(kDefaultTranslationFolder);
            relative.push_back(u'\\');
            BSTR resolved = ResolveModulePath(relative.c_str());
            *folder = resolved;
            return S_OK;
        }
        // "C:\lang" becomes "C:\lang\", while a path that already ends in either kind of slash is
        // left alone.
        if (path.back() != u'\\' && path.back() != u'/')
            path.push_back(u'\\');
        *folder = alloc_bstr(path);
        return *folder ? S_OK : E_OUTOFMEMORY;
    });
}

// ---------------------------------------------------------------------------------------------
// Loading and merging
// ---------------------------------------------------------------------------------------------
namespace kofdt {

// Finds the English elements of the main document and, for each, the node with the same path in
// the other file, which is then appended beside the English one. S_FALSE means the file could not
// be loaded or there was no list to work on. After a later error, nodes already appended stay in
// the main document.
HRESULT MergeTranslationFile(BSTR path, IXMLDOMDocument2* mainDocument)
{
    if (!mainDocument)
        return E_POINTER;
    CComPtr<IXMLDOMDocument2> other;
    RETURN_IF_FAILED(new_document(&other));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(load_file(other, platform::bstr_view(path), &loaded)) || loaded != VARIANT_TRUE)
        return S_FALSE;

    // The English elements serve as anchors: an entry of the other file is only taken over when
    // the main document has an English element at the same path.
    CComBSTR english(u"//*[@code='en'||@code='en-us']");
    CComPtr<IXMLDOMNodeList> elements;
    RETURN_IF_FAILED(mainDocument->selectNodes(english.m_str, &elements));
    if (!elements)
        return S_FALSE;
    for (;;) {
        CComPtr<IXMLDOMNode> element;
        if (elements->nextNode(&element) != S_OK || !element)
            break;
        CComBSTR elementPath;
        // The path is built from the main document but evaluated in the other one, so both files
        // need the same structure above the element.
        RETURN_IF_FAILED(BuildNodeXPath(element, &elementPath.m_str));
        CComPtr<IXMLDOMNode> parent;
        if (element->get_parentNode(&parent) != S_OK || !parent)
            continue;
        CComPtr<IXMLDOMNode> counterpart;
        // An entry that the other file lacks is skipped and the remaining ones are still merged.
        if (other->selectSingleNode(elementPath.m_str, &counterpart) != S_OK || !counterpart)
            continue;
        CComPtr<IXMLDOMNode> moved;
        // Appending takes the node out of the other document and makes it the last child of the
        // English element's parent.
        RETURN_IF_FAILED(parent->appendChild(counterpart, &moved));
    }
    return S_OK;
}

// Loads the main file and merges the other files of the folder into it. On S_OK the caller must
// still check mainLoaded, because a main file that did not parse also returns S_OK, with its
// document and VARIANT_FALSE. The caller owns the returned document.
HRESULT LoadTranslationFolder(BSTR folder, LPCOLESTR mainFile, IXMLDOMDocument2** document, VARIANT_BOOL* mainLoaded)
{
    if (!document || !mainLoaded)
        return E_POINTER;
    *document = nullptr;
    *mainLoaded = VARIANT_FALSE;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        const std::u16string base(platform::bstr_view(folder));
        // The name is joined without adding a separator, so the folder must already end in one.
        const std::u16string mainPath = base + std::u16string(wide_view(mainFile));
        CComPtr<IXMLDOMDocument2> merged;
        HRESULT hr = new_document(&merged);
        RETURN_IF_FAILED(hr);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        RETURN_IF_FAILED(load_file(merged, mainPath, &loaded));
        if (loaded != VARIANT_TRUE) {
            *document = merged.Detach();
            return S_OK;
        }

        WIN32_FIND_DATAW entry{};
        const std::u16string pattern = base + u"*";
        // If the search finds nothing, the main document is returned without additions.
        platform::unique_find_handle search(FindFirstFileW(pattern.c_str(), &entry));
        if (search) {
            do {
                // Subfolders are skipped and not searched.
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                    continue;
                const std::u16string path = base + entry.cFileName;
                // The file system finds names without regard to case, so the main file may be
                // listed in another case than it is opened by: it is never merged into itself.
                if (platform::equals_ignore_case(path, mainPath))
                    continue;
                CComBSTR p(path);
                // All other files are tried whatever their extension; one that does not load as
                // XML gives S_FALSE and the loop goes on.
                hr = MergeTranslationFile(p.m_str, merged);
                // A file that cannot be merged adds nothing; only running out of memory ends the load.
                if (hr == E_OUTOFMEMORY)
                    return hr;
            } while (FindNextFileW(search.get(), &entry));
        }
        *mainLoaded = VARIANT_TRUE;
        *document = merged.Detach();
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// TranslationDocument
// ---------------------------------------------------------------------------------------------
TranslationDocument::TranslationDocument() : m_code(kInitialLanguageCode) {}

// The answer holds only for the moment of the call, since another thread may replace the document
// once the lock is released.
bool TranslationDocument::IsLoaded() const
{
    std::lock_guard lock(m_lock);
    return static_cast<bool>(m_document);
}

std::u16string TranslationDocument::LanguageCode() const
{
    // The code is copied while the lock is held, because SelectLanguage may change it at the same
    // time.
    std::lock_guard lock(m_lock);
    return m_code;
}

// Passing null unloads the document. The language code is not touched, so it carries over to the
// next document.
void TranslationDocument::Replace(IXMLDOMDocument2* document)
{
    CComPtr<IXMLDOMDocument2> old(document);
    {
        std::lock_guard lock(m_lock);
        // After the swap old holds the previous document. It is declared outside the locked block,
        // so its release, which may destroy a large tree, happens after the lock is gone.
        std::swap(old.p, m_document.p);
    }
}

// The current document stays in use until the new one has parsed. XML that does not parse gives
// S_FALSE, and the failed document goes to the caller if rejected is supplied.
HRESULT TranslationDocument::LoadXml(BSTR xml, IXMLDOMDocument2** rejected)
{
    if (rejected)
        *rejected = nullptr;
    CComPtr<IXMLDOMDocument2> document;
    RETURN_IF_FAILED(new_document(&document));
    VARIANT_BOOL ok = VARIANT_FALSE;
    RETURN_IF_FAILED(document->loadXML(xml, &ok));
    if (ok != VARIANT_TRUE) {
        if (rejected)
            *rejected = document.Detach();
        return S_FALSE;
    }
    Replace(document);
    return S_OK;
}

// Returns S_OK with found set, S_FALSE when there is no text for the code, and E_FAIL when no
// document is loaded. The caller frees the text.
HRESULT TranslationDocument::LocalizedText(std::u16string_view code, BSTR xpath, BSTR* text,
                                           VARIANT_BOOL* found) const
{
    if (!text || !found)
        return E_POINTER;
    *found = VARIANT_FALSE;
    *text = nullptr;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // The lock is held for the whole lookup, so both searches use the same document even if
        // Replace is called meanwhile.
        std::lock_guard lock(m_lock);
        if (!m_document)
            return E_FAIL;
        HRESULT hr = find_locale_text(m_document, xpath, code, text);
        if (hr != S_FALSE)
            return FAILED(hr) ? hr : (*found = VARIANT_TRUE, S_OK);
        // A regional language ("de-at") falls back to its base language ("de"), never to English.
        const size_t dash = code.find(u'-');
        // Codes of two characters or without a dash have no base language to try. For "de-at" the
        // dash is at 2 and the second search uses "de".
        if (code.size() <= 2 || dash == std::u16string_view::npos)
            return S_FALSE;
        hr = find_locale_text(m_document, xpath, code.substr(0, dash), text);
        if (hr == S_OK)
            *found = VARIANT_TRUE;
        return hr;
    });
}

// Without a document the count is 0 and the result S_FALSE, which still passes a FAILED test.
HRESULT TranslationDocument::LanguageCount(ULONG* count) const
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        if (!m_document)
            return S_FALSE;
        CComPtr<IXMLDOMNodeList> list;
        RETURN_IF_FAILED(language_list(m_document, &list));
        LONG length = 0;
        RETURN_IF_FAILED(list->get_length(&length));
        *count = static_cast<ULONG>(length < 0 ? 0 : length);
        return S_OK;
    });
}

// The index starts at 0 and follows document order. An index past the end or an lcid that is not a
// number gives E_FAIL, and the output stays 0.
HRESULT TranslationDocument::LanguageLcid(ULONG index, ULONG* lcid) const
{
    if (!lcid)
        return E_POINTER;
    *lcid = 0;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        if (!m_document)
            return S_FALSE;
        CComPtr<IXMLDOMNodeList> list;
        RETURN_IF_FAILED(language_list(m_document, &list));
        LONG length = 0;
        // A negative length counts as 0 so that the unsigned comparison holds. The LONG_MAX test
        // protects the cast to the signed index that get_item takes.
        if (FAILED(list->get_length(&length)) || index >= static_cast<ULONG>(length < 0 ? 0 : length) ||
            index > static_cast<ULONG>(LONG_MAX))
            return E_FAIL;
        CComPtr<IXMLDOMNode> language;
        if (list->get_item(static_cast<LONG>(index), &language) != S_OK || !language)
            return E_FAIL;
        CComPtr<IXMLDOMNode> attribute;
        CComBSTR query(kLanguageLcidAttribute);
        if (language->selectSingleNode(query.m_str, &attribute) != S_OK || !attribute)
            return E_FAIL;
        CComVariant value;
        if (FAILED(attribute->get_nodeValue(&value)))
            return E_FAIL;
        CComVariant number;
        // The attribute value is converted to a number here: the text "1031" becomes 1031.
        if (FAILED(VariantChangeType(&number, &value, 0, VT_UI4)) || number.vt != VT_UI4)
            return E_FAIL;
        *lcid = number.ulVal;
        return S_OK;
    });
}

// The answer is in ok alone: with a document loaded, S_FALSE is returned both when the language
// was selected and when it was not found. A language that is not found leaves the current code in
// place.
HRESULT TranslationDocument::SelectLanguage(LCID lcid, VARIANT_BOOL* ok)
{
    if (!ok)
        return E_POINTER;
    *ok = VARIANT_FALSE;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        if (!m_document)
            return E_FAIL;
        CComPtr<IXMLDOMNode> language;
        // The exact lcid is tried first, then its low byte, which is the primary language: 3079
        // (0x0C07, Austrian German) falls back to 7, plain German.
        for (const LCID id : {lcid, lcid & 0xFFu}) {
            CComBSTR query;
            RETURN_IF_FAILED(FormatBstr(&query.m_str, u"%s[%s = \"%d\"]", kLanguagesXPath, kLanguageLcidAttribute,
                                        static_cast<LONG>(id)));
            if (m_document->selectSingleNode(query.m_str, &language) == S_OK && language)
                break;
            // The pointer must be null before the next query writes to it, and a null after the
            // loop means that neither id matched.
            language.Release();
        }
        if (!language)
            return S_FALSE;
        CComPtr<IXMLDOMNode> attribute;
        CComBSTR query(kLanguageCodeAttribute);
        if (language->selectSingleNode(query.m_str, &attribute) != S_OK || !attribute)
            return S_FALSE;
        CComVariant value;
        std::u16string code;
        if (SUCCEEDED(attribute->get_nodeValue(&value)) && value.vt == VT_BSTR)
            code.assign(platform::bstr_view(value.bstrVal));
        m_code = std::move(code);
        *ok = VARIANT_TRUE;
        return S_FALSE;
    });
}

// A missing entry is S_FALSE with VARIANT_FALSE, while E_FAIL means no document is loaded. The
// pattern goes to the document as it is, so a malformed one returns the parser's error.
HRESULT TranslationDocument::HasEntry(BSTR xpath, VARIANT_BOOL* exists) const
{
    if (!exists)
        return E_POINTER;
    *exists = VARIANT_FALSE;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        if (!m_document)
            return E_FAIL;
        CComPtr<IXMLDOMNode> node;
        RETURN_IF_FAILED(m_document->selectSingleNode(xpath, &node));
        if (!node)
            return S_FALSE;
        *exists = VARIANT_TRUE;
        return S_OK;
    });
}

}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// Lookups and messages
// ---------------------------------------------------------------------------------------------
HRESULT TranslateText(IUnknown* object, BSTR xpath, BSTR* text)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    CComQIPtr<IkoFdtTranslation> translation(object);
    if (!translation)
        return E_NOINTERFACE;
    CComBSTR found;
    VARIANT_BOOL has = VARIANT_FALSE;
    const HRESULT hr = translation->GetText(xpath, &found.m_str, &has);
    RETURN_IF_FAILED(hr);
    // If a text came back without the flag, it is dropped here and freed by its holder.
    if (hr != S_OK || has != VARIANT_TRUE)
        return S_FALSE;
    *text = found.Detach();
    return S_OK;
}

// The translation is asked first and the built-in table second. An id known to neither returns
// S_OK with a null text, so the caller must test the text as well.
HRESULT GetToolkitMessageText(IUnknown* dtmObject, ULONG id, BSTR* text)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    // Failures of the translation, such as an object without that interface, are not reported but
    // lead to the built-in text.
    if (TranslateTextF(dtmObject, text, kToolkitMessageXPath, static_cast<LONG>(id)) == S_OK)
        return S_OK;
    const std::u16string_view builtIn = GetBuiltInToolkitMessage(id);
    if (builtIn.empty())
        return S_OK;
    *text = alloc_bstr(builtIn);
    return *text ? S_OK : E_OUTOFMEMORY;
}

// Tries the translation by id, then by key, and finally the module's string table. At least a key
// or an id of 1 or more is needed; with a key alone there is no string table step, so a failed
// lookup ends in E_FAIL.
HRESULT GetUserMessageText(IUnknown* object, LONG resourceId, BSTR key, HINSTANCE module, BSTR* text)
{
    if (!text)
        return E_INVALIDARG;
    *text = nullptr;
    const std::u16string_view keyText = platform::bstr_view(key);
    if (keyText.empty() && resourceId < 1)
        return E_INVALIDARG;

    CComQIPtr<IkoFdtTranslation> translation(object);
    if (translation) {
        CComBSTR xpath;
        VARIANT_BOOL exists = VARIANT_FALSE;
        HRESULT hr = FormatBstr(&xpath.m_str, kUserMessageByIdXPath, resourceId);
        if (SUCCEEDED(hr)) {
            // HasEntry only decides which pattern is used; the text itself is fetched by
            // TranslateText below.
            hr = translation->HasEntry(xpath.m_str, &exists);
            // A key is pasted into the pattern only when it cannot end the quoted value.
            if ((FAILED(hr) || exists != VARIANT_TRUE) && !keyText.empty() && keyText.find(u'"') == std::u16string_view::npos) {
                // The id pattern must be freed first, because FormatBstr writes a new pointer over
                // the old one.
                xpath.Empty();
                hr = FormatBstr(&xpath.m_str, kUserMessageByKeyXPath, key);
            }
        }
        // When the key was not used, xpath still holds the id pattern. If HasEntry itself failed
        // as well, hr keeps that failure and the lookup is skipped.
        if (SUCCEEDED(hr) && TranslateText(object, xpath.m_str, text) == S_OK)
            return S_OK;
    }

    if (resourceId < 1)
        return E_FAIL;
    LPCWSTR resource = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself instead of
    // copying it. That text need not end in a zero, so the copy below uses the returned length.
    const int length = LoadStringW(module, static_cast<UINT>(resourceId), reinterpret_cast<LPWSTR>(&resource), 0);
    if (length <= 0 || !resource)
        return E_FAIL;
    *text = SysAllocStringLen(resource, static_cast<UINT>(length));
    return *text ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------------------------
// Supported languages
// ---------------------------------------------------------------------------------------------
namespace kofdt::detail {

// A null source is a success with a null copy, so null alone does not signal a failure.
HRESULT copy_text(BSTR source, BSTR* copy)
{
    *copy = nullptr;
    if (!source)
        return S_OK;
    *copy = SysAllocStringLen(source, SysStringLen(source));
    return *copy ? S_OK : E_OUTOFMEMORY;
}

// Gives each device type a new language list with one entry for each index below count, in place
// of the list it has. A device type without a list gives E_FAIL. The document is edited in place,
// so after an error the device types handled earlier keep their new lists.
HRESULT write_supported_languages(IXMLDOMDocument2* document, IkoFdtTranslation* translation, ULONG count)
{
    static constexpr char16_t kNamespace[] = u"x-schema:FDTDataTypesSchema.xml";
    CComBSTR deviceTypesQuery(u"FDT/DtmInfo/DtmDeviceTypes/fdt:DtmDeviceType");
    CComPtr<IXMLDOMNodeList> deviceTypes;
    RETURN_IF_FAILED(document->selectNodes(deviceTypesQuery.m_str, &deviceTypes));
    if (!deviceTypes)
        return E_FAIL;
    CComBSTR ns(kNamespace);
    CComBSTR listName(u"fdt:SupportedLanguages");
    CComBSTR idName(u"fdt:LanguageId");
    CComBSTR attributeName(u"languageId");
    const CComVariant elementType(static_cast<int>(NODE_ELEMENT));
    for (;;) {
        CComPtr<IXMLDOMNode> deviceType;
        if (deviceTypes->nextNode(&deviceType) != S_OK || !deviceType)
            return S_OK;
        CComPtr<IXMLDOMNode> list;
        // The list is created anew for each device type because a node can have only one parent.
        // The namespace is passed along so that the fdt prefix is bound to it.
        RETURN_IF_FAILED(document->createNode(elementType, listName.m_str, ns.m_str, &list));
        if (!list)
            return E_FAIL;
        for (ULONG i = 0; i < count; ++i) {
            ULONG lcid = 0;
            RETURN_IF_FAILED(translation->GetLanguageLcid(i, &lcid));
            CComPtr<IXMLDOMNode> id;
            RETURN_IF_FAILED(document->createNode(elementType, idName.m_str, ns.m_str, &id));
            CComQIPtr<IXMLDOMElement> element(id.p);
            if (!element)
                return E_FAIL;
            CComVariant value;
            // Set directly as an unsigned number, so the lcid is not read as signed when it is
            // written as text.
            value.vt = VT_UI4;
            value.ulVal = lcid;
            RETURN_IF_FAILED(element->setAttribute(attributeName.m_str, value));
            CComPtr<IXMLDOMNode> appended;
            RETURN_IF_FAILED(list->appendChild(id, &appended));
        }
        CComPtr<IXMLDOMNode> existing;
        RETURN_IF_FAILED(deviceType->selectSingleNode(listName.m_str, &existing));
        if (!existing)
            return E_FAIL;
        CComPtr<IXMLDOMNode> replaced;
        // Replacing keeps the list's position among its siblings, which removing and appending
        // would not.
        RETURN_IF_FAILED(deviceType->replaceChild(list, existing, &replaced));
    }
}

}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// About document
// ---------------------------------------------------------------------------------------------
shell_open_hook set_shell_open_hook(shell_open_hook hook) noexcept
{
    shell_open_hook previous = g_shellOpen.exchange(hook);
    return previous ? previous : &shell_open_nothing;
}

// Both paths are brought to canonical form before they are compared, so ".." parts and links are
// judged by where they lead. A path that does not exist, a folder and a URL all give false, and
// resolved is written only on success.
bool IsLocalFileBelowFolder(LPCOLESTR path, LPCOLESTR folderPath, std::string* resolved)
{
    const std::u16string_view text = wide_view(path);
    const std::u16string_view folderText = wide_view(folderPath);
    // URL forms are refused on the raw text, before they could be resolved as if they were file
    // names.
    if (text.empty() || folderText.empty() || text.find(u"://") != std::u16string_view::npos ||
        platform::to_lower(text).starts_with(u"file:"))
        return false;
    const std::string folder = canonical(platform::resolve_path(folderText));
    const std::string file = canonical(platform::resolve_path(text));
    if (folder.empty() || file.empty() || file.size() <= folder.size() + 1)
        return false;
    // A common prefix is not enough: "/opt/application/a" starts with "/opt/app", but the
    // character at index 8 is "l" and not a slash. A folder that itself ends in a slash, such as
    // the root, needs no further separator.
    if (file.compare(0, folder.size(), folder) != 0 || (folder.back() != '/' && file[folder.size()] != '/'))
        return false;
    // The path exists at this point, but it may still be a subfolder, which does not count as a
    // file.
    const DWORD attributes = GetFileAttributesA(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    if (resolved)
        *resolved = file;
    return true;
}

bool IsLocalFileBelowModuleFolder(LPCOLESTR path)
{
    BSTR folderText = nullptr;
    try {
        // An empty relative path resolves to the module folder itself. If that folder cannot be
        // had, the text is empty and the check below answers false.
        folderText = ResolveModulePath(u"");
    } catch (...) {
        // A failure to build the folder text counts as not below the folder, so
        // ShellOpenLocalDocument refuses the path.
        return false;
    }
    platform::unique_bstr folderHolder(folderText);
    return IsLocalFileBelowFolder(path, folderText, nullptr);
}

// E_ACCESSDENIED covers a missing file as well as one outside the module folder. Until a hook is
// set, an accepted path returns S_OK and nothing is opened.
HRESULT ShellOpenLocalDocument(LPCOLESTR path)
{
    if (!path)
        return E_POINTER;
    if (!IsLocalFileBelowModuleFolder(path))
        return E_ACCESSDENIED;
    shell_open_hook hook = g_shellOpen.load();
    return (hook ? hook : &shell_open_nothing)(path);
}

HRESULT OpenAboutFile(IUnknown* dtmObject)
{
    if (!dtmObject)
        return E_POINTER;
    CComQIPtr<IkoFDT_AboutInformations> about(dtmObject);
    if (!about)
        return E_NOINTERFACE;
    CComBSTR path;
    RETURN_IF_FAILED(about->GetAboutFile(&path.m_str));
    // A null path is passed on as an empty text, which the folder check refuses, so the caller
    // gets E_ACCESSDENIED and not E_POINTER.
    return ShellOpenLocalDocument(path.m_str ? path.m_str : u"");
}
