// The device DTM's IDtmImportExport: the data set's parameters written to a stream as a
// "<PARAMETERS>" document and read back from one, in state 8 for an operator or higher. Function
// templates over the generic device DTM (GetUserLevel, GetState, ExportParametersXml,
// ImportParametersXml).
//
// The stream form is a ULONG byte length of the UTF-16 text with its terminating zero (0 for no
// text), then the text. A stored length is believed only when the stream holds that many bytes,
// it is even and the text ends with its zero; anything else is refused before a large buffer is
// allocated.
#pragma once

#include "dtm/koFdtDiagnosis.h"

#include "platform/stream.h"

namespace kofdt {

inline constexpr const char16_t* kExportDocumentHeader = u"<?xml version=\"1.0\"?> \r\n";
// The progress titles of the two (the document root is "PARAMETERS" in both).
inline constexpr const char16_t* kDataSetExportTitle = u"Export";
inline constexpr const char16_t* kDataSetImportTitle = u"Import";

// Writes text (null: none, length 0) to stream in the stream form.
HRESULT WriteStreamText(IStream* stream, BSTR text);
// Reads a text in the stream form; S_FALSE (null text) for a length the stream cannot hold, an odd
// length or a text without its terminating zero; a failed read of the stream is answered.
HRESULT ReadStreamText(IStream* stream, BSTR* text);

// The export document: the header and the export-selected parameters.
template <class Dtm>
HRESULT BuildExportDocument(Dtm& dtm, BSTR* document)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    platform::unique_bstr title = platform::make_bstr(kDataSetExportTitle);
    platform::unique_bstr parameters;
    RETURN_IF_FAILED(dtm.ExportParametersXml(title.get(), TRUE, FALSE, parameters.put()));
    std::u16string text(kExportDocumentHeader);
    text.append(platform::bstr_view(parameters.get()));
    *document = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *document ? S_OK : E_OUTOFMEMORY;
}

// The parameters of an import document into the data set.
template <class Dtm>
HRESULT ImportDocument(Dtm& dtm, BSTR document)
{
    platform::unique_bstr title = platform::make_bstr(kDataSetImportTitle);
    return dtm.ImportParametersXml(document, title.get());
}

namespace detail {
template <class Dtm>
bool may_import_export(Dtm& dtm)
{
    return dtm.GetUserLevel() >= kFirstOperatorLevel && state_of(dtm) == 8;
}
}  // namespace detail

template <class Dtm>
HRESULT Export(Dtm& dtm, IStream* stream, VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    if (!stream || !detail::may_import_export(dtm))
        return S_FALSE;
    platform::unique_bstr document;
    if (FAILED(BuildExportDocument(dtm, document.put())) || FAILED(WriteStreamText(stream, document.get())))
        return S_FALSE;
    *result = VARIANT_TRUE;
    return S_OK;
}

template <class Dtm>
HRESULT Import(Dtm& dtm, IStream* stream, VARIANT_BOOL* result)
{
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    if (!stream || !detail::may_import_export(dtm))
        return S_FALSE;
    platform::unique_bstr document;
    if (ReadStreamText(stream, document.put()) != S_OK || FAILED(ImportDocument(dtm, document.get())))
        return S_FALSE;
    *result = VARIANT_TRUE;
    return S_OK;
}

}  // namespace kofdt
