// The function container's documents, user messages, control references and document manager.
#include "dtm/koFdtFunctionContainer.h"

#include "platform/com.h"
#include "platform/stream.h"

#include <ctime>

namespace {

// Escaped for an attribute; an empty text when the text cannot be escaped.
std::u16string escaped(BSTR text)
{
    platform::unique_bstr out;
    if (FAILED(EscapeXmlAttribute(text ? text : u"", out.put())) || !out)
        return {};
    return std::u16string(platform::bstr_view(out.get()));
}

// Goes through a BSTR to reach the overload above, which reads a null copy as empty text.
std::u16string escaped(const std::u16string& text)
{
    platform::unique_bstr copy(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    return escaped(copy.get());
}

std::u16string escaped(const char* text) { return escaped(platform::to_utf16(text ? text : "")); }

int bit(ULONG status, ULONG mask) { return (status & mask) != 0 ? 1 : 0; }

// Writes element only on success. The appId prefix is not declared here; BuildFunctionsDocument
// declares it, so the element is valid only inside such a document.
HRESULT application_id_element(LONG applicationId, std::u16string* element)
{
    platform::unique_bstr name;
    RETURN_IF_FAILED_EXPECTED(GetApplicationIdName(static_cast<ULONG>(applicationId), name.put()));
    platform::unique_bstr text;
    RETURN_IF_FAILED(FormatBstr(text.put(), u"<appId:ApplicationId applicationId=\"%s\"/>", name.get()));
    element->assign(platform::bstr_view(text.get()));
    return S_OK;
}

}  // namespace

// The user level is a minimum, and every bit of phase must be present in the mask. With phaseMask
// 6, phase 2 is listed and phase 3 is not, as bit 1 is missing; phase 0 passes with any mask. A
// nonzero reserved field keeps the record out.
bool kofdt::IsFunctionListed(const SFunctionTableEntry& record, ULONG userLevel, ULONG phase) noexcept
{
    return userLevel >= record.minimumUserLevel && (record.phaseMask & phase) == phase && record.reserved == 0;
}

// The table carries no length: the loop stops only at a record of kind frk_end, so each table must
// finish with one. When an id occurs twice the first record wins, and the kind of the record found
// is not checked, so it may be a group or a separator.
const SFunctionTableEntry* kofdt::FindFunctionRecord(const SFunctionTableEntry* table, LONG functionId) noexcept
{
    if (!table)
        return nullptr;
    for (const SFunctionTableEntry* record = table; record->kind != frk_end; ++record)
        if (record->functionId == functionId)
            return record;
    return nullptr;
}

// Turns one table record into a piece of XML for the body of BuildFunctionsDocument. Group records
// yield only a start or an end tag, so the pieces are well-formed only when joined in table order
// with each begin matched by its end. The caller frees the returned text.
HRESULT kofdt::BuildFunctionEntryXml(const SFunctionTableEntry& record, BSTR name, BSTR label, BSTR help,
                                     BSTR documentPath, BSTR* xml)
{
    if (!xml)
        return E_POINTER;
    *xml = nullptr;
    // Refuses kinds outside the range before any text is built; a kind inside it that has no case
    // below ends in the same E_FAIL through the default branch.
    if (record.kind < frk_function || record.kind > frk_separator)
        return E_FAIL;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // The texts land inside quoted attributes, so a quote or ampersand in a label would break
        // the markup if it were not escaped. A text that cannot be escaped appears as empty and
        // does not fail the entry.
        const std::u16string n = escaped(name);
        const std::u16string l = escaped(label);
        const std::u16string h = escaped(help);
        platform::unique_bstr status;
        // Four flags come from the status bits, but separator is taken from the record's kind. The
        // element is used by the function and standard function cases only.
        RETURN_IF_FAILED(FormatBstr(status.put(),
                                    u"<Status \ttoggle =\"%d\" \tchecked =\"%d\" \tenabled =\"%d\" \thidden =\"%d\" "
                                    u"\tseparator =\"%d\" />",
                                    bit(record.status, kFunctionToggle), bit(record.status, kFunctionChecked),
                                    bit(record.status, kFunctionEnabled), bit(record.status, kFunctionHidden),
                                    record.kind == frk_separator ? 1 : 0));
        const int printable = record.printable ? 1 : 0;
        const int resizable = record.resizable ? 1 : 0;
        switch (record.kind) {
        // These kinds share one element and differ in two flags: frk_function_with_ui sets hasGUI
        // to 1, and frk_separator is an ordinary Function whose Status says separator 1.
        case frk_function:
        case frk_function_with_ui:
        case frk_separator:
            return FormatBstr(xml,
                              u"<Function \tlabel =\"%s\" \tfdt:name =\"%s\" \thelp =\"%s\" \thasGUI =\"%d\" "
                              u"\tfunctionId =\"%d\" \tprintable=\"%d\" \tresizable=\"%d\"> \t%s </Function>",
                              l.c_str(), n.c_str(), h.c_str(), record.kind == frk_function_with_ui ? 1 : 0,
                              static_cast<int>(record.functionId), printable, resizable, status.get());
        // A standard function has no label attribute, so the label is not used; its ApplicationId
        // element follows the Status. An id without a name fails the whole entry.
        case frk_standard_function: {
            std::u16string application;
            RETURN_IF_FAILED_EXPECTED(application_id_element(record.applicationId, &application));
            return FormatBstr(xml,
                              u"<StandardFunction \tfdt:name =\"%s\" \thelp =\"%s\" \tfunctionId =\"%d\" "
                              u"\tprintableStandardFunction=\"%d\" \tresizableStandardFunction=\"%d\"> \t%s \t%s "
                              u"</StandardFunction>",
                              n.c_str(), h.c_str(), static_cast<int>(record.functionId), printable, resizable,
                              status.get(), application.c_str());
        }
        case frk_document: {
            // The MIME type takes precedence when a record has both it and a program; with
            // neither, the Document element stays without a child.
            std::u16string inner;
            if (record.mimeType)
                inner = u"<MimeType mime-type=\"" + escaped(record.mimeType) + u"\" />";
            else if (record.program)
                inner = u"<OpenWith programName=\"" + escaped(record.program) + u"\" />";
            const std::u16string path = escaped(documentPath);
            return FormatBstr(xml, u"<Document \tlabel=\"%s\" \thelp=\"%s\" \tpath=\"%s\"> \t%s </Document>", l.c_str(),
                              h.c_str(), path.c_str(), inner.c_str());
        }
        // Only the start tag: the records that follow become its children until
        // frk_functions_group_end supplies the closing tag.
        case frk_functions_group_begin:
            return FormatBstr(xml, u"<Functions \tlabel=\"%s\" \tfdt:name=\"%s\" \thelp=\"%s\"> ", l.c_str(), n.c_str(),
                              h.c_str());
        case frk_functions_group_end:
            *xml = SysAllocString(u"</Functions>");
            return *xml ? S_OK : E_OUTOFMEMORY;
        // As with the plain group, the element stays open, but the ApplicationId goes in at once
        // as its first child and there is no label.
        case frk_standard_group_begin: {
            std::u16string application;
            RETURN_IF_FAILED_EXPECTED(application_id_element(record.applicationId, &application));
            return FormatBstr(xml, u"<StandardFunctions \tfdt:name=\"%s\" \thelp=\"%s\"> %s ", n.c_str(), h.c_str(),
                              application.c_str());
        }
        case frk_standard_group_end:
            *xml = SysAllocString(u"</StandardFunctions>");
            return *xml ? S_OK : E_OUTOFMEMORY;
        default:
            return E_FAIL;
        }
    });
}

// Puts the joined entries, unescaped because they are markup already, into an outer Functions
// group. This is also where the fdt and appId prefixes used by the entries are declared. Null and
// empty entries are treated alike, since SysStringLen gives 0 for null, and a single space is put
// in their place.
HRESULT kofdt::BuildFunctionsDocument(BSTR entries, BSTR* document)
{
    if (!document)
        return E_POINTER;
    return FormatBstr(document,
                      u"<?xml version=\"1.0\"?> <FDT xmlns          =\"x-schema:DTMFunctionsSchema.xml\" \t "
                      u"xmlns:fdt      =\"x-schema:FDTDataTypesSchema.xml\" \t xmlns:appId "
                      u"=\"x-schema:FDTApplicationIdSchema.xml\"> \t<Functions \t\tlabel    =\"Functions\" \t\tfdt:name "
                      u"=\"\" \t\thelp     =\"\" \t> \t\t%s \t</Functions> </FDT>",
                      SysStringLen(entries) != 0 ? static_cast<LPCOLESTR>(entries) : u" ");
}

// The id is cast to int to agree with the %d in the format, whatever width LONG has.
HRESULT kofdt::BuildFunctionCallXml(LONG functionId, BSTR* xml)
{
    return FormatBstr(xml,
                      u"<?xml version=\"1.0\"?> <FDT \txmlns\t\t=\"x-schema:DTMFunctionCallSchema.xml\" "
                      u"\txmlns:func\t=\"x-schema:DTMFunctionsSchema.xml\" \txmlns:appId\t="
                      u"\"x-schema:FDTApplicationIdSchema.xml\" \txmlns:ops\t=\"x-schema:FDTOperationPhaseSchema.xml\"> "
                      u"\t<FDTFunctionCall func:functionId=\"%d\"/> </FDT>",
                      static_cast<int>(functionId));
}

// Wraps the given lines in the documentation frame. They are joined as they stand, so the caller
// must supply finished markup with its values already escaped.
HRESULT kofdt::BuildDocumentationDocument(const std::u16string& lines, BSTR* document)
{
    if (!document)
        return E_POINTER;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The date is in UTC and can differ from the local day around midnight.
    gmtime_r(&now, &utc);
    platform::unique_bstr date;
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: 100 and 0 print as 2000 and
    // 01.
    RETURN_IF_FAILED(FormatBstr(date.put(), u"%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday));
    platform::unique_bstr head;
    RETURN_IF_FAILED(FormatBstr(
        head.put(),
        u"<?xml version=\"1.0\"?> <FDT \txmlns=\"x-schema:DTMDocumentationSchema.xml\" "
        u"\txmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" \txmlns:dtmi=\"x-schema:DTMInformationSchema.xml\" "
        u"\ttitle=\"Documentation\" \tfdt:classificationId=\"dtmSpecific\" fdt:manufacturerId=\"0\" "
        u"\tfdt:deviceTypeId=\"0\" \tdtmi:deviceTypeInformation=\"Special Information concerning the type\" "
        u"\tfdt:descriptor=\"Documentation of DTM\" fdt:date=\"%s\"> \t<fdt:VersionInformation name=\"DTM\" "
        u"vendor=\"Name of Vendor\" \t\tversion=\"Current Version\" date=\"\" descriptor=\"\"/> \t\t<DocumentVariables "
        u"fdt:name=\"DTM Parameters\"> ",
        date.get()));
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        const std::u16string text =
            std::u16string(platform::bstr_view(head.get())) + lines + u"\t\t</DocumentVariables></FDT> ";
        *document = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *document ? S_OK : E_OUTOFMEMORY;
    });
}

// ---- User messages ---------------------------------------------------------------------------

namespace {

// Pairs the word used in the XML with the numeric button id; the table is read in both directions,
// from id to word for the default button and from word to id for the answer.
struct button_word {
    const char16_t* word;
    LONG id;
};
// The ids must run from 1 without gaps in this order, because BuildUserMessageWords takes entry id
// - 1 without searching.
constexpr button_word k_button_words[] = {
    {u"buttonOk", 1},    {u"buttonCancel", 2}, {u"buttonAbort", 3}, {u"buttonRetry", 4},
    {u"buttonIgnore", 5}, {u"buttonYes", 6},    {u"buttonNo", 7},
};

// The default button by button set (rows 0 to 5) and default bits 0x000, 0x100, 0x200, others.
constexpr LONG k_default_buttons[6][4] = {
    {1, 1, 1, 1}, {1, 2, 1, 1}, {3, 4, 5, 3}, {6, 7, 2, 6}, {6, 7, 6, 6}, {4, 2, 4, 4},
};

// Indexed by the same set number as the rows of k_default_buttons, so the two tables must keep the
// same order: entry 4, buttonsYesNo, belongs to row 4 with the ids 6 and 7.
constexpr const char16_t* k_button_sets[] = {u"buttonsOk",         u"buttonsOkCancel", u"buttonsAbortRetryIgnore",
                                             u"buttonsYesNoCancel", u"buttonsYesNo",    u"buttonsRetryCancel"};

// Takes the low four bits of the style. Values from 6 to 15 fall back to set 0, the OK button
// alone, which keeps the result a valid index for both six-entry tables.
ULONG button_set(ULONG style) noexcept
{
    const ULONG set = style & 0xF;
    return set <= 5 ? set : 0;
}

}  // namespace

// Style 0x124 has set 4 and default bits 1, which selects 7, buttonNo. Style 0x205 asks for a
// third button that a two-button set does not have, and row 5 answers with its first, 4. Default
// bits above 2 use the last column, again the first button.
LONG kofdt::DefaultButtonId(ULONG style) noexcept
{
    const ULONG bits = (style >> 8) & 0xF;
    return k_default_buttons[button_set(style)][bits <= 2 ? bits : 3];
}

kofdt::UserMessageWords kofdt::BuildUserMessageWords(ULONG style) noexcept
{
    const char16_t* type = u"messageInformation";
    // Only these bits choose the message type; any other value, zero included, keeps
    // messageInformation. Style 0x124 therefore gives messageQuestion, buttonsYesNo and buttonNo.
    switch (style & 0xF0) {
    case 0x10:
        type = u"messageStop";
        break;
    case 0x20:
        type = u"messageQuestion";
        break;
    case 0x30:
        type = u"messageExclamation";
        break;
    default:
        break;
    }
    // Each entry of k_default_buttons lies between 1 and 7, so id - 1 stays inside k_button_words.
    const LONG id = DefaultButtonId(style);
    return {type, k_button_sets[button_set(style)], k_button_words[id - 1].word};
}

// The comparison is exact, including case. An unknown or empty word gives 0, which no button uses,
// so the caller can tell it from a real choice.
LONG kofdt::UserMessageResultToId(std::u16string_view word) noexcept
{
    for (const button_word& b : k_button_words)
        if (word == b.word)
            return b.id;
    return 0;
}

HRESULT kofdt::BuildUserMessageXml(BSTR text, BSTR title, ULONG style, BSTR* xml)
{
    if (!xml)
        return E_POINTER;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // These words come from the fixed tables and need no escaping, unlike the title and the
        // text.
        const UserMessageWords words = BuildUserMessageWords(style);
        const std::u16string t = escaped(title);
        const std::u16string m = escaped(text);
        return FormatBstr(xml,
                          u"<?xml version=\"1.0\"?> <FDT \txmlns=\"x-schema:FDTUserMessageSchema.xml\" "
                          u"\txmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"> \t<FDTUserMessage \t\tmessageType=\"%s\" "
                          u"\t\tmessageButtons=\"%s\" \t\tmessageDefault=\"%s\" \t\ttitle=\"%s\"> \t\t\t<TextLine "
                          u"fdt:string=\"%s\"/> \t</FDTUserMessage> </FDT>",
                          words.type, words.buttons, words.defaultButton, t.c_str(), m.c_str());
    });
}

// ---- Control references ----------------------------------------------------------------------

namespace {

// Writes a marshalled reference to the control and keeps its bytes. MSHLFLAGS_TABLESTRONG lets the
// same bytes be unmarshalled repeatedly, and keeps the control referenced until
// CoReleaseMarshalData is called on them, which the destructor of CControlReference does.
// MSHCTX_INPROC restricts their use to this process.
HRESULT marshal_table_data(IUnknown* control, REFIID iid, std::vector<BYTE>* data)
{
    CComPtr<IStream> stream;
    RETURN_IF_FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    RETURN_IF_FAILED_EXPECTED(CoMarshalInterface(stream, iid, control, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG));
    LARGE_INTEGER start{};
    // Marshalling leaves the stream position behind the data; without the rewind the read would
    // start there.
    RETURN_IF_FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr));
    BYTE bytes[64];
    ULONG read = 0;
    RETURN_IF_FAILED(stream->Read(bytes, sizeof bytes, &read));
    data->assign(bytes, bytes + read);
    return S_OK;
}

// Gives each use its own stream over a copy of the bytes, because reading moves the stream
// position. It is rewound to the start before it is handed out, and the caller owns the reference.
HRESULT stream_of(const std::vector<BYTE>& data, IStream** result)
{
    CComPtr<IStream> stream;
    RETURN_IF_FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    ULONG written = 0;
    RETURN_IF_FAILED(stream->Write(data.data(), static_cast<ULONG>(data.size()), &written));
    LARGE_INTEGER start{};
    RETURN_IF_FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr));
    *result = stream.Detach();
    return S_OK;
}

}  // namespace

// Keeps a control so that it can be fetched again from another apartment: one marshalled packet
// for each of the two interfaces it supports, or the plain pointer when it supports neither.
// *reference is written only on success.
HRESULT kofdt::CControlReference::Create(IUnknown* control, std::shared_ptr<CControlReference>* reference)
{
    if (!control || !reference)
        return E_POINTER;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        // Should the second marshalling fail, dropping this object runs the destructor, which
        // releases the packet already made for the first.
        std::shared_ptr<CControlReference> made(new CControlReference);
        CComPtr<IkoFdtActiveX4> activeX;
        // The queried pointer only shows that the interface exists. An unsupported interface is no
        // error here and leaves its packet empty.
        if (SUCCEEDED(control->QueryInterface(IID_IkoFdtActiveX4, reinterpret_cast<void**>(&activeX))) && activeX)
            RETURN_IF_FAILED(marshal_table_data(control, IID_IkoFdtActiveX4, &made->m_activeX));
        CComPtr<IkoFdtActiveXInfo> info;
        if (SUCCEEDED(control->QueryInterface(IID_IkoFdtActiveXInfo, reinterpret_cast<void**>(&info))) && info)
            RETURN_IF_FAILED(marshal_table_data(control, IID_IkoFdtActiveXInfo, &made->m_info));
        // Without either interface there is no packet to unmarshal, so the object itself is held
        // and GetUnknown hands it out directly.
        if (made->m_activeX.empty() && made->m_info.empty())
            made->m_plain = control;
        *reference = std::move(made);
        return S_OK;
    });
}

// A table packet holds its reference until it is released explicitly; freeing the bytes alone
// would keep the control alive. Failures are passed over, as a destructor has no way to report
// them.
kofdt::CControlReference::~CControlReference()
{
    for (const std::vector<BYTE>* data : {&m_activeX, &m_info}) {
        if (data->empty())
            continue;
        CComPtr<IStream> stream;
        if (SUCCEEDED(stream_of(*data, &stream)))
            static_cast<void>(CoReleaseMarshalData(stream));
    }
}

// An empty packet means that the control did not offer the interface when Create ran, hence
// E_NOINTERFACE. Otherwise COM supplies a pointer fit for the calling apartment, and the caller
// must release it. The getters check their out pointer before coming here.
HRESULT kofdt::CControlReference::Unmarshal(const std::vector<BYTE>& data, REFIID iid, void** object)
{
    *object = nullptr;
    if (data.empty())
        return E_NOINTERFACE;
    CComPtr<IStream> stream;
    RETURN_IF_FAILED(stream_of(data, &stream));
    return CoUnmarshalInterface(stream, iid, object);
}

// Fails with E_NOINTERFACE for a control held only as a plain pointer; GetUnknown is the way to
// reach that one.
HRESULT kofdt::CControlReference::GetActiveX(IkoFdtActiveX4** control) const
{
    if (!control)
        return E_POINTER;
    return Unmarshal(m_activeX, IID_IkoFdtActiveX4, reinterpret_cast<void**>(control));
}

HRESULT kofdt::CControlReference::GetInfo(IkoFdtActiveXInfo** control) const
{
    if (!control)
        return E_POINTER;
    return Unmarshal(m_info, IID_IkoFdtActiveXInfo, reinterpret_cast<void**>(control));
}

// Works for all three ways of holding a control: the plain pointer first, then the IkoFdtActiveX4
// packet, then the IkoFdtActiveXInfo packet. Create fills at least one of them, so the last branch
// is reached only when its packet exists.
HRESULT kofdt::CControlReference::GetUnknown(IUnknown** control) const
{
    if (!control)
        return E_POINTER;
    *control = nullptr;
    if (m_plain) {
        *control = m_plain;
        // The raw pointer assignment adds no reference, and the caller will release one.
        m_plain.p->AddRef();
        return S_OK;
    }
    CComPtr<IUnknown> any;
    if (!m_activeX.empty())
        RETURN_IF_FAILED_EXPECTED(Unmarshal(m_activeX, IID_IkoFdtActiveX4, reinterpret_cast<void**>(&any)));
    else
        RETURN_IF_FAILED_EXPECTED(Unmarshal(m_info, IID_IkoFdtActiveXInfo, reinterpret_cast<void**>(&any)));
    // The unmarshalled pointer belongs to a specific interface. COM promises one identity per
    // object only for a pointer obtained by asking for IID_IUnknown, so the caller gets that one.
    return any->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(control));
}

// ---- Document manager --------------------------------------------------------------------------

const char16_t* kofdt::DocumentClassificationName(LONG classification) noexcept
{
    // An unknown number gives empty text rather than null, which GetDtmDocuments takes as the sign
    // to skip the record.
    switch (classification) {
    case 1:
        return u"help";
    case 2:
        return u"technicalDocumentation";
    case 3:
        return u"orderingInformation";
    case 4:
        return u"miscellaneous";
    default:
        return u"";
    }
}

namespace {

// A relative path below the module's folder (or its file name there when nothing exists at
// it); any other path, a URL above all, as it stands: it is no file to look for.
std::u16string resolved(const std::u16string& path)
{
    if (!IsRelativePath(path.c_str()))
        return escaped(path);
    platform::unique_bstr out;
    try {
        // The holder takes over the returned BSTR. If resolving throws, the path is used as it was
        // given, so one bad path does not fail the whole answer.
        out.reset(ResolveModulePathOrFallback(path.c_str(), true));
    } catch (...) {
        return escaped(path);
    }
    return escaped(out.get());
}

// Yields the complete attribute and not just its value, so an unknown state leaves the attribute
// out of the element altogether.
const char16_t* graphic_state(LONG state) noexcept
{
    switch (state) {
    case 1:
        return u"deviceGraphicState=\"device\"";
    case 2:
        return u"deviceGraphicState=\"diagnosis\"";
    case 3:
        return u"deviceGraphicState=\"oem\"";
    default:
        return u"";
    }
}

// Empty text is answered with S_OK and a null pointer, so a caller must test the pointer to learn
// that no record matched.
HRESULT answer(const std::u16string& text, BSTR* xml)
{
    *xml = text.empty() ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return S_OK;
}

}  // namespace

// Strings together one DtmDocument element for each matching record. The result has no common
// root, so every element declares the fdt prefix itself. *xml is written only at the end; a failed
// format returns early and leaves it as it was.
HRESULT kofdt::CkoFDT_ExtDocumentMgr::GetDtmDocuments(BSTR* xml, BSTR dtmDevTypeID) const
{
    if (!xml)
        return E_POINTER;
    const std::u16string_view key = platform::bstr_view(dtmDevTypeID);
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::u16string text;
        for (const ExtDocumentRecord& r : m_records) {
            // An empty key makes a record valid for every device type; otherwise the key must
            // equal the requested id exactly. Types 4 and 5 are left to the bitmap and icon
            // methods.
            if (r.type < 1 || r.type > 3 || !(r.key.empty() || r.key == key))
                continue;
            const std::u16string classification = DocumentClassificationName(r.classification);
            if (classification.empty())
                continue;
            std::u16string inner;
            // The type decides the child element: 1 a file, 2 a URL, 3 a program, the only one
            // with parameters. All three paths go through resolved, which leaves absolute ones in
            // place.
            if (r.type == 1)
                inner = u"<fdt:DocumentFile file=\"" + resolved(r.path) + u"\" />";
            else if (r.type == 2)
                inner = u"<fdt:DocumentUrl url=\"" + resolved(r.path) + u"\" />";
            else
                inner = u"<fdt:DocumentExe file=\"" + resolved(r.path) + u"\" parameters=\"" + escaped(r.parameters) +
                        u"\" />";
            platform::unique_bstr element;
            RETURN_IF_FAILED(FormatBstr(element.put(),
                                        u"<fdt:DtmDocument xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" label=\"%s\" "
                                        u"help=\"%s\"  documentClassification=\"%s\" documentLanguageId=\"%d\">\t%s"
                                        u"</fdt:DtmDocument>\n",
                                        escaped(r.label).c_str(), escaped(r.help).c_str(), classification.c_str(),
                                        static_cast<int>(r.languageId), inner.c_str()));
            text.append(platform::bstr_view(element.get()));
        }
        return answer(text, xml);
    });
}

HRESULT kofdt::CkoFDT_ExtDocumentMgr::GetDeviceBitmap(BSTR* xml, BSTR dtmDevTypeID) const
{
    if (!xml)
        return E_POINTER;
    const std::u16string_view key = platform::bstr_view(dtmDevTypeID);
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::u16string text;
        for (const ExtDocumentRecord& r : m_records)
            if (r.type == 4 && (r.key.empty() || r.key == key))
                text += u"<fdt:DeviceBitmap xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" " +
                        std::u16string(graphic_state(r.graphicState)) + u" path=\"" + resolved(r.path) + u"\" />\n";
        return answer(text, xml);
    });
}

HRESULT kofdt::CkoFDT_ExtDocumentMgr::GetDeviceIcon(BSTR* xml, BSTR dtmDevTypeID) const
{
    if (!xml)
        return E_POINTER;
    const std::u16string_view key = platform::bstr_view(dtmDevTypeID);
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::u16string text;
        for (const ExtDocumentRecord& r : m_records)
            if (r.type == 5 && r.key == key)
                text += u"<fdt:DeviceIcon xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" " +
                        std::u16string(graphic_state(r.graphicState)) + u" path=\"" + resolved(r.path) + u"\" />\n";
        return answer(text, xml);
    });
}

// ---- Proxies of the control interfaces -------------------------------------------------------

namespace {

// Each method passes its arguments to the real control through call, which receives a lambda
// taking the target pointer. A method added to the interface needs its counterpart here.
class ActiveX4Proxy final : public platform::dispatch_proxy_base<IkoFdtActiveX4> {
public:
    using dispatch_proxy_base::dispatch_proxy_base;

    HRESULT OnDtmStateChanged(LONG state) override
    {
        return call([=](IkoFdtActiveX4* p) { return p->OnDtmStateChanged(state); });
    }
    HRESULT ShowErrorText(BSTR text) override
    {
        return call([=](IkoFdtActiveX4* p) { return p->ShowErrorText(text); });
    }
    HRESULT OnDtmMessage(VARIANT id, BSTR text, VARIANT value) override
    {
        // The variants are captured by reference, which spares copying them into the lambda but
        // ties it to this method's parameters: it must have run before the method returns.
        return call([&](IkoFdtActiveX4* p) { return p->OnDtmMessage(id, text, value); });
    }
    HRESULT OnActiveXEvent(VARIANT eventId, VARIANT data) override
    {
        return call([&](IkoFdtActiveX4* p) { return p->OnActiveXEvent(eventId, data); });
    }
    HRESULT AttachDtm(IUnknown* dtm, VARIANT_BOOL* ok) override
    {
        return call([=](IkoFdtActiveX4* p) { return p->AttachDtm(dtm, ok); });
    }
    HRESULT DetachDtm(VARIANT_BOOL* ok) override
    {
        return call([=](IkoFdtActiveX4* p) { return p->DetachDtm(ok); });
    }
};

class ActiveXInfoProxy final : public platform::dispatch_proxy_base<IkoFdtActiveXInfo> {
public:
    using dispatch_proxy_base::dispatch_proxy_base;

    // result is filled by the target, so the caller's variant must stay valid for the whole call.
    HRESULT GetInfo(VARIANT request, VARIANT* result) override
    {
        return call([&](IkoFdtActiveXInfo* p) { return p->GetInfo(request, result); });
    }
    HRESULT SetInfo(VARIANT request, VARIANT value) override
    {
        return call([&](IkoFdtActiveXInfo* p) { return p->SetInfo(request, value); });
    }
    HRESULT SetFrameCallback(IUnknown* frame) override
    {
        return call([=](IkoFdtActiveXInfo* p) { return p->SetFrameCallback(frame); });
    }
};

}  // namespace

// May be called repeatedly and from several threads; call_once registers both proxies a single
// time. If registration throws, the flag stays unset and the next call tries again.
void RegisterActiveXControlProxies()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::register_proxy<IkoFdtActiveX4, ActiveX4Proxy>();
        platform::register_proxy<IkoFdtActiveXInfo, ActiveXInfoProxy>();
    });
}
