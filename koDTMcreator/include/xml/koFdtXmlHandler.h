// The XML document handler mixed into every owner that parses FDT documents (the device DTM, each
// HART channel, each control): a schema cache holding the owner's FDT schema files under their
// namespace names ("x-schema:" and the file name), the folder they are looked for in, and the
// parse of a document against that cache with a retry for schemas the document names but the
// cache lacks. Failures are reported through the owner, in fixed English texts.
//
// An owner T derives from CkoFDTXMLHandlerImpl<T> and supplies:
//
//     // Its schema files in the order they are added, an empty text, then the registry key of the
//     // fallback folder (below HKEY_LOCAL_MACHINE, string value "value0"): one of the tables below.
//     static const char* const* GetXmlSchemaTable();
//     // Its error report, given the finished text: it must pass the text on as the argument of a
//     // plain "%s" (Trace("%s", text), ReportChannelTrace("%s", text), ReportError("%s", text)).
//     void ReportXmlError(const char* text);
//
// Schema files are looked for in the folder the frame names (InitializeSchemaCache), every
// subfolder included but not folders reached through links, to a depth of 32; else in the
// registry's folder, which then becomes the first folder searched. The frame's folder is searched
// all the same after that. Folder and cache are guarded by a lock, as the device DTM is
// free-threaded; the lock is never held while the owner's report runs.
#pragma once

#include "xml/koFdtDomHelpers.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "runtime/koFdtText.h"

#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/oleauto.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Owner tables
// ---------------------------------------------------------------------------------------------
inline constexpr const char* kDtmXmlSchemaTable[] = {
    "DTMInformationSchema.xml", "DTMInitSchema.xml", "DTMParameterSchema.xml", "FDTDataTypesSchema.xml",
    "FDTApplicationIdSchema.xml", "DTMFunctionsSchema.xml", "DTMFunctionCallSchema.xml",
    "FDTOperationPhaseSchema.xml", "FDTUserInformationSchema.xml", "FDTUserMessageSchema.xml", "",
    "Software\\Ubravo\\ko FDT Toolkit\\XML\\SchemaPaths",
};
inline constexpr const char* kChannelXmlSchemaTable[] = {
    "DTMInformationSchema.xml", "DTMParameterSchema.xml", "FDTDataTypesSchema.xml", "FDTApplicationIdSchema.xml",
    "DTMProtocolsSchema.xml", "DTMSystemTagListSchema.xml", "FDTHARTCommunicationSchema.xml", "",
    "Software\\Ubravo\\ko DTMcreator DDXML\\XML\\SchemaPaths",
};
inline constexpr const char* kControlXmlSchemaTable[] = {
    "FDTDataTypesSchema.xml", "FDTApplicationIdSchema.xml", "DTMFunctionsSchema.xml", "DTMFunctionCallSchema.xml",
    "FDTOperationPhaseSchema.xml", "",
    "Software\\Ubravo\\ko FDT Toolkit\\XML\\SchemaPaths",
};

// The parser's code for a resource it cannot find (a schema the cache lacks).
inline constexpr LONG kXmlResourceNotFound = static_cast<LONG>(0x800C0006u);
// The missing-schema retry parses at most this many times more.
inline constexpr int kMaxMissingSchemaPasses = 16;
// The schema file search descends at most this many folders below the one it starts in.
inline constexpr int kMaxSchemaSearchDepth = 32;

namespace kofdt::detail {

// Depth-first search for a file below folder (see FindSchemaFile); the path found in *path.
HRESULT find_schema_file(BSTR folder, BSTR fileName, BSTR* path);

// The fallback folder: the string value "value0" of the key below HKEY_LOCAL_MACHINE, opened for
// reading only. S_FALSE when the key or a usable, non-empty value is missing.
HRESULT read_schema_folder(const char* key, std::u16string& folder);

// The schema file names a parser's reason text names: each ".xml" ends one, which is the longest
// run of letters, digits and "_" before it. *anyXml tells whether ".xml" occurred at all.
std::vector<std::u16string> schema_names_in_reason(std::u16string_view reason, bool* anyXml);

// The text of a document's parse error: "Error 0x%08x\nLine %ld, Column %ld\n\n" and the reason.
HRESULT format_parse_error(IXMLDOMParseError* error, BSTR* text);

// The registry key that follows the empty text of an owner table.
const char* schema_table_key(const char* const* table);

inline std::u16string text_of(BSTR s) { return std::u16string(platform::bstr_view(s)); }

}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// CkoFDTXMLHandlerImpl
// ---------------------------------------------------------------------------------------------
template <class T>
class CkoFDTXMLHandlerImpl {
public:
    // No folder, no cache; parse errors are reported.
    CkoFDTXMLHandlerImpl() noexcept = default;
    CkoFDTXMLHandlerImpl(const CkoFDTXMLHandlerImpl&) = delete;
    CkoFDTXMLHandlerImpl& operator=(const CkoFDTXMLHandlerImpl&) = delete;
    // Releases the cache and frees the folder.
    virtual ~CkoFDTXMLHandlerImpl() = default;

    // A new document parsed from xml against the cache, handed out in *document (an interface
    // already there is released) with *loaded TRUE when it loads. E_POINTER before any
    // InitializeSchemaCache and for null out pointers, E_INVALIDARG for a null text. A document
    // that does not load leaves *document as it was; with parse errors reported the error's text
    // goes to the owner and the answer is S_OK with *loaded FALSE, otherwise the parse's S_FALSE.
    virtual HRESULT LoadXMLDocument(BSTR xml, IXMLDOMDocument2** document, VARIANT_BOOL* loaded);

    // Takes folder as the frame's schema folder (null: none), creates the cache once and adds the
    // owner's schema files; each that cannot be added is reported. S_OK once the cache exists.
    HRESULT InitializeSchemaCache(BSTR folder);

    // Adds one schema file from the schema folder, the frame's folder or the registry's folder.
    // S_OK with *added TRUE, else S_FALSE (also without a cache).
    HRESULT AddSchema(BSTR fileName, BOOL* added);

    // Adds one schema file found below folder under "x-schema:" + fileName. *added TRUE when the
    // cache's add answered S_OK; the search's answer when it found nothing (S_FALSE).
    HRESULT AddSchemaFromFolder(BSTR folder, BSTR fileName, BOOL* added);

    // The full path of fileName in folder or a folder below it (depth first, in listing order; no
    // linked folders, at most 32 levels): S_OK, else S_FALSE with *path null. E_INVALIDARG for a
    // null or empty folder, an empty name or a null path pointer.
    HRESULT FindSchemaFile(BSTR folder, BSTR fileName, BSTR* path);

    // After a parse that failed for a schema the cache lacks: adds the schema files the parse
    // error names, from the schema folder or the frame's folder. S_OK when the reason named any
    // ".xml" (then *added tells whether one was added), S_FALSE otherwise or for another error;
    // a failing add's HRESULT.
    HRESULT LoadMissingSchema(IXMLDOMDocument2* document, VARIANT_BOOL* added);

    // The document's parse-error text (a BSTR already in *text is freed). E_POINTER for null
    // pointers; a parse error that cannot be read is reported and returned.
    HRESULT GetParseError(IXMLDOMDocument2* document, BSTR* text);

    // A control's SetFrameCallback: keeps frame queried for IFrameContainerCallback in *kept (a
    // different one kept before is released; a null frame or a failed query keeps none), asks it
    // for the schema folder and initialises the cache with it. S_FALSE when none is kept and when
    // all went well; GetSchemaPath's failure; InitializeSchemaCache's failure, reported.
    HRESULT SetControlFrameCallback(IUnknown* frame, IFrameContainerCallback** kept);

    // A copy of the current schema folder (null when there is none).
    BSTR GetSchemaFolder() const;
    bool HasSchemaCache() const
    {
        std::lock_guard lock(m_lock);
        return static_cast<bool>(m_schemaCache);
    }

protected:
    // When set, LoadXMLDocument reports why a document does not load. Every owner keeps it set.
    BOOL m_reportParseErrors = TRUE;

private:
    template <typename... A>
    void Report(const char* format, const A&... args)
    {
        const std::string text = FormatStdString(format, args...);
        static_cast<T*>(this)->ReportXmlError(text.c_str());
    }

    CComPtr<IXMLDOMSchemaCollection> Cache() const
    {
        std::lock_guard lock(m_lock);
        return m_schemaCache;
    }
    // The folders to search, in order: the schema folder, then the frame's when it differs.
    std::vector<std::u16string> Folders() const
    {
        std::lock_guard lock(m_lock);
        std::vector<std::u16string> folders;
        if (!m_schemaFolder.empty())
            folders.push_back(m_schemaFolder);
        if (!m_frameFolder.empty() && m_frameFolder != m_schemaFolder)
            folders.push_back(m_frameFolder);
        return folders;
    }
    static LONG CacheLength(IXMLDOMSchemaCollection* cache)
    {
        LONG length = 0;
        return SUCCEEDED(cache->get_length(&length)) ? length : -1;
    }
    HRESULT AddFromFirstFolder(const std::vector<std::u16string>& folders, BSTR fileName, BOOL* added);

    mutable std::mutex m_lock;
    // Where schema files are looked for first; the registry's folder after a fallback.
    std::u16string m_schemaFolder;
    // The folder the frame named: searched too after a fallback moved the schema folder.
    std::u16string m_frameFolder;
    CComPtr<IXMLDOMSchemaCollection> m_schemaCache;
};

// ---------------------------------------------------------------------------------------------
// Implementation
// ---------------------------------------------------------------------------------------------
template <class T>
HRESULT CkoFDTXMLHandlerImpl<T>::LoadXMLDocument(BSTR xml, IXMLDOMDocument2** document, VARIANT_BOOL* loaded)
{
    CComPtr<IXMLDOMSchemaCollection> cache = Cache();
    if (!cache)
        return E_POINTER;
    if (!xml)
        return E_INVALIDARG;
    if (!document || !loaded)
        return E_POINTER;
    *loaded = VARIANT_FALSE;

    CComPtr<IXMLDOMDocument2> parsed;
    HRESULT hr = CreateXmlObject(CLSID_DOMDocument, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&parsed));
    if (FAILED(hr) || !parsed) {
        Report("::LoadXMLDocument\nCoCreateInstance on IXMLDOMDocument failed!\n(CODE == %08X)", static_cast<ULONG>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    CComPtr<IUnknown> cacheUnknown;
    HRESULT qi = cache.QueryInterface(&cacheUnknown);
    if (FAILED(qi) || !cacheUnknown) {
        Report("::LoadXMLDocument\nIUnknown not retrieved from IXMLSchemaCache!\nHRESULT = %08X", static_cast<ULONG>(qi));
        return FAILED(qi) ? qi : E_FAIL;
    }
    VARIANT schemas;
    VariantInit(&schemas);
    schemas.vt = VT_UNKNOWN;
    schemas.punkVal = cacheUnknown.p;
    hr = parsed->putref_schemas(schemas);
    if (FAILED(hr)) {
        Report("::LoadXMLDocument\nIXMLDOMDocument2->putref_schemas() returns %08X\n", static_cast<ULONG>(hr));
        return hr;
    }

    VARIANT_BOOL ok = VARIANT_FALSE;
    LONG parsedWith = CacheLength(cache.p);
    hr = parsed->loadXML(xml, &ok);
    if (FAILED(hr)) {
        Report("::LoadXMLDocument\nIXMLDOMDocument2->loadXML() returns %08X\n", static_cast<ULONG>(hr));
        return hr;
    }
    // Each pass must find the cache holding more schemas than the parse before it had (whoever
    // added them), and the passes are bounded: a reason that keeps naming a schema without effect
    // cannot keep the parse going.
    for (int pass = 0; ok != VARIANT_TRUE && pass < kMaxMissingSchemaPasses; ++pass) {
        VARIANT_BOOL added = VARIANT_FALSE;
        if (LoadMissingSchema(parsed.p, &added) != S_OK || added != VARIANT_TRUE)
            break;
        const LONG now = CacheLength(cache.p);
        if (now == parsedWith)
            break;
        parsedWith = now;
        hr = parsed->loadXML(xml, &ok);
        if (FAILED(hr)) {
            Report("::LoadXMLDocument\nIXMLDOMDocument2->loadXML() returns %08X\n", static_cast<ULONG>(hr));
            return hr;
        }
    }

    if (ok == VARIANT_TRUE) {
        if (*document) {
            (*document)->Release();
            *document = nullptr;
        }
        hr = parsed->QueryInterface(IID_IXMLDOMDocument2, reinterpret_cast<void**>(document));
        if (FAILED(hr) || !*document) {
            Report("::LoadXMLDocument\nQI on IXMLDOMDocument2 failed! (CODE: %08X)", static_cast<ULONG>(hr));
            return FAILED(hr) ? hr : E_FAIL;
        }
        *loaded = VARIANT_TRUE;
        return S_OK;
    }
    if (!m_reportParseErrors)
        return hr;
    platform::unique_bstr reason;
    RETURN_IF_FAILED(GetParseError(parsed.p, reason.put()));
    Report("::LoadXMLDocument (ParseError)\n%s", platform::to_utf8(platform::bstr_view(reason.get())));
    return S_OK;
}

template <class T>
HRESULT CkoFDTXMLHandlerImpl<T>::InitializeSchemaCache(BSTR folder)
{
    HRESULT created = S_OK;
    {
        std::lock_guard lock(m_lock);
        m_schemaFolder = kofdt::detail::text_of(folder);
        m_frameFolder = m_schemaFolder;
        if (!m_schemaCache) {
            created = CreateXmlObject(CLSID_XMLSchemaCache, IID_IXMLDOMSchemaCollection, reinterpret_cast<void**>(&m_schemaCache));
            if (SUCCEEDED(created) && !m_schemaCache)
                created = E_FAIL;
            if (FAILED(created))
                m_schemaCache.Release();
        }
    }
    if (FAILED(created)) {
        Report("::InitializeSchemaCache\nXMLSchemaCache creation failed!\nHRESULT = %08X", static_cast<ULONG>(created));
        return created;
    }
    for (const char* const* name = T::GetXmlSchemaTable(); name && *name && **name; ++name) {
        platform::unique_bstr fileName = platform::make_bstr(platform::to_utf16(*name));
        BOOL added = FALSE;
        const HRESULT hr = AddSchema(fileName.get(), &added);
        if (hr != S_OK || !added)
            Report("::InitializeSchemaCache\nProblems while loading schema \"%s\".\nIXMLDOMSchemaCollection->add() returns %08X.",
                   *name, static_cast<ULONG>(hr));
    }
    return S_OK;
}

template <class T>
HRESULT CkoFDTXMLHandlerImpl<T>::AddFromFirstFolder(const std::vector<std::u16string>& folders, BSTR fileName,
                                                    BOOL* added)
{
    for (const std::u16string& folder : folders) {
        platform::unique_bstr f = platform::make_bstr(folder);
        AddSchemaFromFolder(f.get(), fileName, added);
        if (*added)
            return S_OK;
    }
    return S_FALSE;
}

template <class T>
HRESULT CkoFDTXMLHandlerImpl<T>::AddSchema(BSTR fileName, BOOL* added)
{
    if (!added)
        return E_POINTER;
    *added = FALSE;
    if (!Cache())
        return S_FALSE;
    if (AddFromFirstFolder(Folders(), fileName, added) == S_OK)
        return S_OK;

    std::u16string registryFolder;
    if (kofdt::detail::read_schema_folder(kofdt::detail::schema_table_key(T::GetXmlSchemaTable()), registryFolder) !=
        S_OK)
        return S_FALSE;
    platform::unique_bstr f = platform::make_bstr(registryFolder);
    AddSchemaFromFolder(f.get(), fileName, added);
    if (!*added)
        return S_FALSE;
    // Later schemas are looked for there first; the frame's folder stays in the search.
    std::lock_guard lock(m_lock);
    m_schemaFolder = registryFolder;
    return S_OK;
}

template <class T>
HRESULT CkoFDTXMLHandlerImpl<T>::AddSchemaFromFolder(BSTR folder, BSTR fileName, BOOL* added)
{
    if (!added)
        return E_POINTER;
    *added = FALSE;
    CComPtr<IXMLDOMSchemaCollection> cache = Cache();
    if (!cache)
        return S_FALSE;
    platform::unique_bstr path;
    HRESULT hr = FindSchemaFile(folder, fileName, path.put());
    if (hr != S_OK)
        return hr;
    if (SysStringLen(path.get()) == 0)
        return E_UNEXPECTED;
    std::u16string ns = u"x-schema:";
    ns.append(platform::bstr_view(fileName));
    platform::unique_bstr nsText = platform::make_bstr(ns);
    VARIANT location;
    VariantInit(&location);
    location.vt = VT_BSTR;
    location.bstrVal = path.get();
    hr = cache->add(nsText.get(), location);
    *added = hr == S_OK ? TRUE : FALSE;
    return hr;
}

template <class T>
HRESULT CkoFDTXMLHandlerImpl<T>::FindSchemaFile(BSTR folder, BSTR fileName, BSTR* path)
{
    return kofdt::detail::find_schema_file(folder, fileName, path);
}

template <class T>
HRESULT CkoFDTXMLHandlerImpl<T>::LoadMissingSchema(IXMLDOMDocument2* document, VARIANT_BOOL* added)
{
    if (!added)
        return E_POINTER;
    *added = VARIANT_FALSE;
    if (!document)
        return E_POINTER;
    CComPtr<IXMLDOMSchemaCollection> cache = Cache();
    if (!cache)
        return S_FALSE;
    CComPtr<IXMLDOMParseError> error;
    if (FAILED(document->get_parseError(&error)) || !error)
        return S_FALSE;
    LONG code = 0;
    if (FAILED(error->get_errorCode(&code)) || code != kXmlResourceNotFound)
        return S_FALSE;
    platform::unique_bstr reason;
    if (FAILED(error->get_reason(reason.put())))
        return S_FALSE;

    bool anyXml = false;
    const std::vector<std::u16string> names =
        kofdt::detail::schema_names_in_reason(platform::bstr_view(reason.get()), &anyXml);
    const std::vector<std::u16string> folders = Folders();
    for (const std::u16string& name : names) {
        platform::unique_bstr fileName = platform::make_bstr(name);
        platform::unique_bstr path;
        for (const std::u16string& folder : folders) {
            platform::unique_bstr f = platform::make_bstr(folder);
            if (FindSchemaFile(f.get(), fileName.get(), path.put()) == S_OK)
                break;
            path.reset();
        }
        if (!path)
            continue;
        std::u16string ns = u"x-schema:";
        ns.append(name);
        platform::unique_bstr nsText = platform::make_bstr(ns);
        VARIANT location;
        VariantInit(&location);
        location.vt = VT_BSTR;
        location.bstrVal = path.get();
        RETURN_IF_FAILED(cache->add(nsText.get(), location));
        *added = VARIANT_TRUE;
    }
    return anyXml ? S_OK : S_FALSE;
}

template <class T>
HRESULT CkoFDTXMLHandlerImpl<T>::GetParseError(IXMLDOMDocument2* document, BSTR* text)
{
    if (!document || !text)
        return E_POINTER;
    CComPtr<IXMLDOMParseError> error;
    HRESULT hr = document->get_parseError(&error);
    if (FAILED(hr) || !error) {
        Report("CkoFDTXMLHandlerImpl::GetParseError\nget_parseError on IXMLDOMDocument failed!\n(CODE == %08X)",
               static_cast<ULONG>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    BSTR formatted = nullptr;
    RETURN_IF_FAILED(kofdt::detail::format_parse_error(error.p, &formatted));
    SysFreeString(*text);
    *text = formatted;
    return S_OK;
}

template <class T>
HRESULT CkoFDTXMLHandlerImpl<T>::SetControlFrameCallback(IUnknown* frame, IFrameContainerCallback** kept)
{
    if (!kept)
        return E_POINTER;
    if (static_cast<IUnknown*>(*kept) != frame) {
        IFrameContainerCallback* queried = nullptr;
        if (frame && FAILED(frame->QueryInterface(IID_IFrameContainerCallback, reinterpret_cast<void**>(&queried))))
            queried = nullptr;
        if (*kept)
            (*kept)->Release();
        *kept = queried;
    }
    if (!*kept)
        return S_FALSE;
    platform::unique_bstr folder;
    RETURN_IF_FAILED((*kept)->GetSchemaPath(folder.put()));
    HRESULT hr = InitializeSchemaCache(folder.get());
    if (FAILED(hr)) {
        Report("InitializeSchemaCache returned 0x%X, maybe there is a problem with MSXML.", static_cast<ULONG>(hr));
        return hr;
    }
    return S_FALSE;
}

template <class T>
BSTR CkoFDTXMLHandlerImpl<T>::GetSchemaFolder() const
{
    std::lock_guard lock(m_lock);
    if (m_schemaFolder.empty())
        return nullptr;
    return SysAllocStringLen(m_schemaFolder.data(), static_cast<UINT>(m_schemaFolder.size()));
}
