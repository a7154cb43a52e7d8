// Translation of the texts the device DTM, its HART channels and its controls show: the folder of
// the translation files, their loading and merging into one document, the selected language, text
// lookups by XPath in that language, the toolkit messages with their built-in English texts, the
// user messages with the string-table fallback, the supported-languages list of the DTM
// information document, and the About document.
//
// The translation document (root "localization") lists its languages under
// "localization/general/languages/language" (attributes lcid and code); an entry that stands for
// one text has one "locale" child per language, its attribute code naming the language and its
// text content the text. The owner's main file holds English; every other file of the folder that
// repeats its structure with the locales of another language adds that language.
//
// The device DTM derives from CkoFDT_DtmTranslationImpl<T> (which brings IkoFdtTranslationImpl<T>)
// and lists IkoFdtTranslation, IkoFdtDtmTranslation and IkoFDT_AboutInformations in its interface
// table; channels and controls forward IkoFdtTranslation to the DTM's (entry_forward). The owner T
// supplies:
//
//     IUnknown* GetControllingUnknown();                        // the object root's
//     HRESULT GetLanguage(LCID* lcid);                           // the DTM's current locale
//     LCID GetDefaultLcid();                                     // 1033
//     template <typename... A> void Trace(const char* format, const A&... args);  // error report
//     HRESULT GetParseError(IXMLDOMDocument2* document, BSTR* text);  // the XML handler's
//     LPCOLESTR GetTranslationFilesKey();   // key below HKEY_LOCAL_MACHINE naming the folder
//     LPCOLESTR GetTranslationMainFile();   // name of the main file in that folder
//
// The generic layer names no product: the key and the main file come from the module.
//
// The document and the selected language are guarded by a lock: the DTM is free-threaded, and a
// language change or a reload on one thread must not free what a lookup on another reads. The
// lock is never held while the owner is called.
#pragma once

#include "runtime/koFdtModulePath.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTranslationInterfaces.h"

#include "platform/atl.h"
#include "platform/holder.h"
#include "platform/oleauto.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <mutex>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Names of the translation
// ---------------------------------------------------------------------------------------------
// Registry value naming the translation folder, under the owner's key.
inline constexpr char16_t kTranslationPathValue[] = u"TranslationPath";
// The folder when the registry names none, below the program file's folder.
inline constexpr char16_t kDefaultTranslationFolder[] = u".\\htm";
inline constexpr char16_t kDefaultAboutFile[] = u"AboutFile.htm";
// The language code selected before any language is set.
inline constexpr char16_t kInitialLanguageCode[] = u"en-us";

// XPaths of the translation document. The numbered ones are FormatBstr formats.
inline constexpr char16_t kLanguagesXPath[] = u"localization/general/languages/language";
inline constexpr char16_t kLanguageLcidAttribute[] = u"@lcid";
inline constexpr char16_t kLanguageCodeAttribute[] = u"@code";
inline constexpr char16_t kToolkitMessageXPath[] = u"localization/ToolkitMessages/Message[@id=\"%d\"]";
inline constexpr char16_t kUserMessageByIdXPath[] = u"localization/UserMessages/Message[@resId=\"%d\"]";
inline constexpr char16_t kUserMessageByKeyXPath[] = u"localization/UserMessages/Message[@resId=\"%s\"]";
inline constexpr char16_t kAboutFileXPath[] = u"localization/StringList/AboutFile";
// Parameter and enumeration texts (with "/Name", "/Description", "/Label" appended).
inline constexpr char16_t kParameterTextXPath[] = u"localization/DTM/ParameterList/Parameter[@parId=\"%d\"]";
inline constexpr char16_t kEnumerationTextXPath[] = u"localization/DTM/EnumerationList/Enumeration[@id=\"%u\"]";
inline constexpr char16_t kEnumerationEntryTextXPath[] =
    u"localization/DTM/EnumerationList/Enumeration[@id=\"%u\"]/EnumerationEntry[@id=\"%d\"]";
inline constexpr char16_t kChannelParameterTextXPath[] =
    u"localization/ChannelList/Channel/ParameterList/Parameter[@parId=\"%d\"]";

// ---------------------------------------------------------------------------------------------
// Toolkit messages
// ---------------------------------------------------------------------------------------------
enum ToolkitMessageId : ULONG {
    tkm_upload_not_online = 1009,
    tkm_download_not_online = 1010,
    tkm_unlock_data_set_failed = 1011,
    tkm_set_parameters_failed = 2001,
    tkm_invalid_parameters = 2002,
    tkm_lock_failed = 2003,
    tkm_unlock_failed = 2004,
    tkm_active_connections = 3001,
    tkm_active_connections_title = 3002,
    tkm_release_with_open_controls = 6001,
    tkm_release_with_open_controls_title = 6002,
};

struct toolkit_message {
    ULONG id;
    std::u16string_view text;
};

// The built-in English texts, by id (sorted).
inline constexpr toolkit_message kToolkitMessages[] = {
    {tkm_upload_not_online, u"UploadRequest failed, because DTM is not online!"},
    {tkm_download_not_online, u"DownloadRequest failed, because DTM is not online!"},
    {tkm_unlock_data_set_failed, u"UnlockDataSet failed. Please clean up the database!"},
    {tkm_set_parameters_failed, u"An error occurred during IDtmParameter::SetParameters"},
    {tkm_invalid_parameters, u"There are invalid parameters in the data set"},
    {tkm_lock_failed, u"Error occured during lock of DTM data set"},
    {tkm_unlock_failed, u"Unable to unlock DTM data set"},
    {tkm_active_connections, u"There are active connections to the DTM.\nShall they be terminated now?"},
    {tkm_active_connections_title, u"DTM Warning"},
    {tkm_release_with_open_controls, u"DTM is forced to shutdown. There are ActiveX open. Discard all changes?"},
    {tkm_release_with_open_controls_title, u"Release DTM"},
};

namespace kofdt::detail {
constexpr bool toolkit_messages_well_formed()
{
    for (size_t i = 0; i < std::size(kToolkitMessages); ++i) {
        if (kToolkitMessages[i].text.empty())
            return false;
        if (i > 0 && kToolkitMessages[i - 1].id >= kToolkitMessages[i].id)
            return false;
    }
    return true;
}
static_assert(toolkit_messages_well_formed(), "toolkit messages: ids sorted and unique, every one with a text");
}  // namespace kofdt::detail

// The built-in English texts of the controls' toolkit messages (their questions before a
// transfer and before applying), by id (sorted).
inline constexpr toolkit_message kControlToolkitMessages[] = {
    {1001, u"There was an error during upload parameters.\r\nDo you want to stop upload?"},
    {1002, u"Upload Parameters"},
    {1003, u"There was an error during download parameters.\r\nDo you want to stop download?"},
    {1004, u"Download Parameters"},
    {1005, u"Parameter changed in the device, do you want to load the changes to the DTM?"},
    {1006, u"Parameter changed in the DTM, do you want to store the changes to the device?"},
    {4001, u"Warning"},
    {4002, u"Apply changes?"},
};

namespace kofdt::detail {
constexpr bool control_toolkit_messages_well_formed()
{
    for (size_t i = 0; i < std::size(kControlToolkitMessages); ++i) {
        if (kControlToolkitMessages[i].text.empty())
            return false;
        if (i > 0 && kControlToolkitMessages[i - 1].id >= kControlToolkitMessages[i].id)
            return false;
    }
    return true;
}
static_assert(control_toolkit_messages_well_formed(),
              "control toolkit messages: ids sorted and unique, every one with a text");
}  // namespace kofdt::detail

// The built-in English text of a control's toolkit message; empty for an id without one.
constexpr std::u16string_view GetBuiltInControlToolkitMessage(ULONG id)
{
    for (const toolkit_message& m : kControlToolkitMessages)
        if (m.id == id)
            return m.text;
    return {};
}

// The built-in English text of a toolkit message; empty for an id without one.
constexpr std::u16string_view GetBuiltInToolkitMessage(ULONG id)
{
    for (const toolkit_message& m : kToolkitMessages)
        if (m.id == id)
            return m.text;
    return {};
}

// CkoFDT_BaseDTMImpl::GetToolkitMessage: the text of message id from the translation of
// dtmObject (its IkoFdtTranslation) in the selected language, else the built-in English text, else
// a null text. E_POINTER for a null text; otherwise S_OK (E_OUTOFMEMORY when no text can be had).
HRESULT GetToolkitMessageText(IUnknown* dtmObject, ULONG id, BSTR* text);

// CTranslationHelper::GetUserMessage: the user message by resource id (first) or key from the
// translation of object, else the string resource resourceId of module's string table. *text null
// first; E_INVALIDARG for a null text, or neither a key nor a resource id of at least 1; E_FAIL
// when neither has it. A key holding a double quote is not looked up in the translation.
HRESULT GetUserMessageText(IUnknown* object, LONG resourceId, BSTR key, HINSTANCE module, BSTR* text);

// The user-message lookup of a channel or dialog T (T::GetControllingUnknown()); the string table
// is the one of the module that holds T's code.
template <class T>
class CTranslationHelper {
public:
    virtual HRESULT GetUserMessage(LONG resourceId, BSTR key, BSTR* text)
    {
        return GetUserMessageText(static_cast<T*>(this)->GetControllingUnknown(), resourceId, key,
                                  GetResourceInstance(), text);
    }
    virtual ~CTranslationHelper() = default;

protected:
    static HINSTANCE GetResourceInstance()
    {
        return platform::module_of_address(reinterpret_cast<const void*>(&CTranslationHelper::GetResourceInstance));
    }
};

// ---------------------------------------------------------------------------------------------
// Looking texts up
// ---------------------------------------------------------------------------------------------
// The folder of the translation files, ending with "\": the value "TranslationPath" of filesKey
// (below HKEY_LOCAL_MACHINE) unchanged, or, when it is missing or empty, ".\htm\" below the
// program file's folder. A null key reads no value. E_INVALIDARG for a null folder.
HRESULT GetTranslationFolder(LPCOLESTR filesKey, BSTR* folder);

// The text at xpath (a FormatBstr format with args) from the IkoFdtTranslation of object, in its
// selected language: S_OK, S_FALSE when the translation has none, E_NOINTERFACE when the object
// has no translation, E_POINTER for a null text. *text null unless S_OK.
HRESULT TranslateText(IUnknown* object, BSTR xpath, BSTR* text);
template <typename... A>
HRESULT TranslateTextF(IUnknown* object, BSTR* text, LPCOLESTR format, const A&... args)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    platform::unique_bstr xpath;
    RETURN_IF_FAILED(FormatBstr(xpath.put(), format, args...));
    return TranslateText(object, xpath.get(), text);
}

// ---------------------------------------------------------------------------------------------
// Supported languages of the DTM information document
// ---------------------------------------------------------------------------------------------
namespace kofdt::detail {
// Replaces the fdt:SupportedLanguages of every "FDT/DtmInfo/DtmDeviceTypes/fdt:DtmDeviceType" by
// one holding an fdt:LanguageId per language of the translation (count of them).
HRESULT write_supported_languages(IXMLDOMDocument2* document, IkoFdtTranslation* translation, ULONG count);
HRESULT copy_text(BSTR source, BSTR* copy);
}  // namespace kofdt::detail

// CkoFDT_BaseDTMImpl::GetSupportedLanguages with the DTM's XML handler (handler->LoadXMLDocument):
// the information document with the languages of dtmObject's translation. Without a translation
// or languages, a copy of the input and S_OK. When the document does not load, or a step fails
// (E_FAIL for a device type without fdt:SupportedLanguages), the answer is that failure, and
// *result still receives a copy of the input so that a caller who answers with it loses nothing.
// E_POINTER for a null result.
template <class Handler>
HRESULT CompleteSupportedLanguages(IUnknown* dtmObject, Handler* handler, BSTR dtmInformation, BSTR* result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    CComQIPtr<IkoFdtTranslation> translation(dtmObject);
    ULONG count = 0;
    if (!translation || FAILED(translation->GetLanguageCount(&count)) || count == 0 || !handler)
        return kofdt::detail::copy_text(dtmInformation, result);
    CComPtr<IXMLDOMDocument2> document;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = handler->LoadXMLDocument(dtmInformation, &document, &loaded);
    if (SUCCEEDED(hr) && (loaded != VARIANT_TRUE || !document))
        return kofdt::detail::copy_text(dtmInformation, result);
    if (SUCCEEDED(hr))
        hr = kofdt::detail::write_supported_languages(document, translation, count);
    if (SUCCEEDED(hr)) {
        hr = document->get_xml(result);
        if (SUCCEEDED(hr) && !*result)
            hr = E_OUTOFMEMORY;
        if (SUCCEEDED(hr))
            return S_OK;
    }
    SysFreeString(*result);
    *result = nullptr;
    kofdt::detail::copy_text(dtmInformation, result);
    return hr;
}

// ---------------------------------------------------------------------------------------------
// The About document
// ---------------------------------------------------------------------------------------------
// The shell's "open" verb for a document. The default does nothing (no desktop here, and nothing
// opens under test); a host that can show documents installs its own.
using shell_open_hook = HRESULT (*)(LPCOLESTR path);
// Installs the hook for the process (null: the default) and answers the previous one.
shell_open_hook set_shell_open_hook(shell_open_hook hook) noexcept;

// True when path names an existing file (not a folder) that lies below the folder of the program
// file, after "\" is read as "/", names are found without regard to case and "..", "." and links
// are resolved. A URL, any "scheme://" text, or a path that leads outside is refused.
bool IsLocalFileBelowModuleFolder(LPCOLESTR path);
// The same check against any existing folder; *resolved (when given) receives the file's path
// as it lies on disk.
bool IsLocalFileBelowFolder(LPCOLESTR path, LPCOLESTR folder, std::string* resolved);

// Opens a document through the shell hook when IsLocalFileBelowModuleFolder; E_ACCESSDENIED (and
// nothing opened) otherwise. E_POINTER for null.
HRESULT ShellOpenLocalDocument(LPCOLESTR path);

// Opens the About document of dtmObject (IkoFDT_AboutInformations::GetAboutFile) through
// ShellOpenLocalDocument: a translation that names a URL or a file outside the program folder
// opens nothing (E_ACCESSDENIED). E_NOINTERFACE without the interface.
HRESULT OpenAboutFile(IUnknown* dtmObject);

// ---------------------------------------------------------------------------------------------
// The translation document
// ---------------------------------------------------------------------------------------------
namespace kofdt {

// The merged translation document and the selected language code, under one lock. Lookups hold
// the lock while they run on the document (the DOM is used by one thread at a time); a replaced
// document is released after the lock is let go.
class TranslationDocument {
public:
    TranslationDocument();
    TranslationDocument(const TranslationDocument&) = delete;
    TranslationDocument& operator=(const TranslationDocument&) = delete;

    bool IsLoaded() const;
    // A copy of the selected language code.
    std::u16string LanguageCode() const;

    // Parses xml into a new document that replaces the current one: S_OK. S_FALSE when it does not
    // parse: the old document stays and *rejected holds the failed one for its parse error. The
    // failure of creating the document otherwise.
    HRESULT LoadXml(BSTR xml, IXMLDOMDocument2** rejected);
    // Replaces the document (null: none).
    void Replace(IXMLDOMDocument2* document);

    // IkoFdtTranslationImpl::GetLocalizedText: the text content of the first "locale" below
    // xpath whose code equals code, else of code's part before the first "-" when code is longer
    // than 2 characters and holds one. S_OK found; S_FALSE; E_FAIL without a document; E_POINTER
    // for null pointers; a failed selection is returned. *text null and *found FALSE first.
    HRESULT LocalizedText(std::u16string_view code, BSTR xpath, BSTR* text, VARIANT_BOOL* found) const;
    HRESULT LanguageCount(ULONG* count) const;
    HRESULT LanguageLcid(ULONG index, ULONG* lcid) const;
    HRESULT SelectLanguage(LCID lcid, VARIANT_BOOL* ok);
    HRESULT HasEntry(BSTR xpath, VARIANT_BOOL* exists) const;

private:
    mutable std::mutex m_lock;
    CComPtr<IXMLDOMDocument2> m_document;
    std::u16string m_code;
};

// Loads the main file (mainFile, a name in folder) into a new document and merges every other
// entry of the folder into it (MergeTranslationFile). *document receives the document in any case
// once it exists; *mainLoaded tells whether the main file loaded (its parse error tells why not).
// Failures of creating the document or of the folder text are returned.
HRESULT LoadTranslationFolder(BSTR folder, LPCOLESTR mainFile, IXMLDOMDocument2** document,
                              VARIANT_BOOL* mainLoaded);

// Merges the file at path into mainDocument: beside each English element ("en" or "en-us"
// code) the element at the same path of the file is moved (see the banner). A file that does not
// load adds nothing (S_FALSE); a path that cannot be built ends the merge with its failure.
HRESULT MergeTranslationFile(BSTR path, IXMLDOMDocument2* mainDocument);

namespace detail {
// The parse-error report of a translation text, through the owner.
template <class T>
void report_invalid_translation(T* owner, IXMLDOMDocument2* document)
{
    platform::unique_bstr reason;
    if (document)
        static_cast<void>(owner->GetParseError(document, reason.put()));
    const std::string text =
        FormatStdString("Invalid translation file:\r\n%s", platform::to_utf8(platform::bstr_view(reason.get())));
    // The parser's reason may hold anything the file or its path held: it is an argument, never the format.
    owner->Trace("%s", text.c_str());
}
}  // namespace detail

}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// IkoFdtTranslationImpl
// ---------------------------------------------------------------------------------------------
template <class T>
class IkoFdtTranslationImpl : public IDispatchImpl<IkoFdtTranslation> {
public:
    IkoFdtTranslationImpl() = default;
    IkoFdtTranslationImpl(const IkoFdtTranslationImpl&) = delete;
    IkoFdtTranslationImpl& operator=(const IkoFdtTranslationImpl&) = delete;
    virtual ~IkoFdtTranslationImpl() = default;

    HRESULT GetText(BSTR xpath, BSTR* text, VARIANT_BOOL* found) override
    {
        if (!text || !found)
            return E_INVALIDARG;
        *found = VARIANT_FALSE;
        *text = nullptr;
        CComBSTR code(m_translation.LanguageCode());
        return GetLocalizedText(code.m_str, xpath, text, found);
    }
    HRESULT GetLanguageCount(ULONG* count) override { return m_translation.LanguageCount(count); }
    HRESULT GetLanguageLcid(ULONG index, ULONG* lcid) override { return m_translation.LanguageLcid(index, lcid); }
    HRESULT SetLanguage(LCID lcid, VARIANT_BOOL* ok) override { return m_translation.SelectLanguage(lcid, ok); }
    HRESULT LoadTranslationXml(BSTR xml, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_POINTER;
        *ok = VARIANT_FALSE;
        CComPtr<IXMLDOMDocument2> rejected;
        const HRESULT hr = m_translation.LoadXml(xml, &rejected);
        RETURN_IF_FAILED(hr);
        if (hr == S_OK) {
            *ok = VARIANT_TRUE;
            return S_OK;
        }
        kofdt::detail::report_invalid_translation(static_cast<T*>(this), rejected);
        return E_FAIL;
    }
    HRESULT HasEntry(BSTR xpath, VARIANT_BOOL* exists) override { return m_translation.HasEntry(xpath, exists); }

    // The text at xpath in the language of code (see kofdt::TranslationDocument::LocalizedText).
    virtual HRESULT GetLocalizedText(BSTR code, BSTR xpath, BSTR* text, VARIANT_BOOL* found)
    {
        return m_translation.LocalizedText(platform::bstr_view(code), xpath, text, found);
    }

    // The selected language code ("en-us" until a language is set).
    std::u16string GetLanguageCode() const { return m_translation.LanguageCode(); }

protected:
    kofdt::TranslationDocument m_translation;
};

// ---------------------------------------------------------------------------------------------
// CkoFDT_DtmTranslationImpl
// ---------------------------------------------------------------------------------------------
template <class T>
class CkoFDT_DtmTranslationImpl : public IkoFdtTranslationImpl<T>,
                                  public IDispatchImpl<IkoFdtDtmTranslation>,
                                  public IDispatchImpl<IkoFDT_AboutInformations> {
public:
    HRESULT LoadTranslation(VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_POINTER;
        *ok = VARIANT_FALSE;
        return InitTranslation(ok);
    }
    HRESULT CanTranslate(VARIANT_BOOL* can) override
    {
        if (!can)
            return E_POINTER;
        *can = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT ChangeLanguage(LCID lcid, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_POINTER;
        *ok = VARIANT_FALSE;
        LCID current = 0;
        if (SUCCEEDED(static_cast<T*>(this)->GetLanguage(&current)) && current == lcid) {
            *ok = VARIANT_TRUE;
            return S_OK;
        }
        VARIANT_BOOL selected = VARIANT_FALSE;
        RETURN_IF_FAILED(this->SetLanguage(lcid, &selected));
        if (selected != VARIANT_TRUE)
            return S_FALSE;
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT GetAboutFile(BSTR* path) override
    {
        if (!path)
            return E_POINTER;
        *path = nullptr;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComBSTR name;
            VARIANT_BOOL found = VARIANT_FALSE;
            CComBSTR xpath(kAboutFileXPath);
            if (this->GetText(xpath.m_str, &name.m_str, &found) != S_OK || found != VARIANT_TRUE || name.view().empty())
                name = kDefaultAboutFile;
            platform::unique_bstr folder;
            RETURN_IF_FAILED(GetTranslationFolder(folder.put()));
            std::u16string full(platform::bstr_view(folder.get()));
            full.append(name.view());
            *path = ResolveModulePathOrFallback(full.c_str(), true);
            return S_OK;
        });
    }

    // The folder of the translation files, below the owner's registry key (see ::GetTranslationFolder).
    HRESULT GetTranslationFolder(BSTR* folder)
    {
        return ::GetTranslationFolder(static_cast<T*>(this)->GetTranslationFilesKey(), folder);
    }

    // The last step of the device DTM's final construction, whose result it may return: loads the
    // translation and answers S_OK whatever happened, so that a translation that cannot be loaded
    // never fails the construction (the DTM then works with its built-in texts; why it could not
    // load has gone to the trace).
    HRESULT LoadTranslationOnCreate() noexcept
    {
        VARIANT_BOOL ok = VARIANT_FALSE;
        static_cast<void>(platform::com_boundary(E_FAIL, [&] { return LoadTranslation(&ok); }));
        return S_OK;
    }

protected:
    // Loads the files, selects the default locale's language and tells the object's translated
    // texts. *ok TRUE only when all of it ran.
    HRESULT InitTranslation(VARIANT_BOOL* ok)
    {
        VARIANT_BOOL loaded = VARIANT_FALSE;
        const HRESULT hr = LoadTranslationFiles(&loaded);
        if (FAILED(hr) || loaded != VARIANT_TRUE)
            return hr;
        const LCID lcid = static_cast<T*>(this)->GetDefaultLcid();
        VARIANT_BOOL selected = VARIANT_FALSE;
        static_cast<void>(this->SetLanguage(lcid, &selected));
        CComQIPtr<IkoFdtTranslationEvent> event(static_cast<T*>(this)->GetControllingUnknown());
        if (event)
            static_cast<void>(event->OnTranslationChanged(lcid));
        *ok = VARIANT_TRUE;
        return S_OK;
    }

    // The translation files of the folder, merged, as the new translation document.
    HRESULT LoadTranslationFiles(VARIANT_BOOL* loaded)
    {
        if (!loaded)
            return E_POINTER;
        *loaded = VARIANT_FALSE;
        platform::unique_bstr folder;
        RETURN_IF_FAILED(GetTranslationFolder(folder.put()));
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL mainLoaded = VARIANT_FALSE;
        RETURN_IF_FAILED(kofdt::LoadTranslationFolder(folder.get(), static_cast<T*>(this)->GetTranslationMainFile(),
                                                      &document, &mainLoaded));
        if (mainLoaded != VARIANT_TRUE) {
            kofdt::detail::report_invalid_translation(static_cast<T*>(this), document);
            return E_FAIL;
        }
        CComPtr<IXMLDOMElement> root;
        RETURN_IF_FAILED(document->get_documentElement(&root));
        if (!root)
            return E_FAIL;
        CComBSTR xml;
        RETURN_IF_FAILED(root->get_xml(&xml.m_str));
        VARIANT_BOOL ok = VARIANT_FALSE;
        const HRESULT hr = this->LoadTranslationXml(xml.m_str, &ok);
        if (FAILED(hr) || ok != VARIANT_TRUE)
            return hr;
        *loaded = VARIANT_TRUE;
        return S_OK;
    }
};
