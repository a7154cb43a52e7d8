// The out-of-line parts of the control base: parameter-map rows, report texts, event data, the
// documents Init reads and the toolkit question texts.
#include "controls/koFDT_ActiveXTranslationImpl.h"
#include "controls/koFdtActXParInfo.h"
#include "controls/koFdtControlInterfaces.h"

#include "runtime/koFdtTypeNames.h"
#include "xml/koFdtDomHelpers.h"

#include "platform/atlbase.h"
#include "platform/com.h"
#include "platform/format.h"
#include "platform/fs.h"
#include "platform/holder.h"
#include "platform/locale.h"
#include "platform/resource.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// ---------------------------------------------------------------------------------------------
// CActXParInfo
// ---------------------------------------------------------------------------------------------
CActXParInfo::~CActXParInfo()
{
    // The name is freed only when this row allocated it; otherwise it points to text owned
    // elsewhere, which must not be deleted.
    if (m_bOwnsName)
        delete[] m_pszName;
    VariantClear(&m_vEnumeration);
}

// Makes the two steps that can fail, the variant copy and the name allocation, before touching
// target. A failed copy therefore leaves target as it was.
HRESULT CActXParInfo::CopyTo(CActXParInfo& target) const
{
    // Without this check a self-copy would go on to free the row's own name and enumeration and
    // then assign from them.
    if (&target == this)
        return S_OK;
    VARIANT enumeration;
    VariantInit(&enumeration);
    RETURN_IF_FAILED(VariantCopy(&enumeration, &m_vEnumeration));
    char* name = nullptr;
    if (m_bOwnsName && m_pszName) {
        const size_t length = std::strlen(m_pszName);
        name = new (std::nothrow) char[length + 1];
        if (!name) {
            VariantClear(&enumeration);
            return E_OUTOFMEMORY;
        }
        std::memcpy(name, m_pszName, length + 1);
    }
    if (target.m_bOwnsName)
        delete[] target.m_pszName;
    VariantClear(&target.m_vEnumeration);
    target.m_lId = m_lId;
    // A name the source does not own is shared as a pointer, not copied, so that text has to
    // outlive both rows.
    target.m_pszName = name ? name : m_pszName;
    target.m_bOwnsName = name ? TRUE : FALSE;
    target.m_uControlId = m_uControlId;
    target.m_pszFormat = m_pszFormat;
    target.m_dwFlags = m_dwFlags;
    target.m_bHasMarker = m_bHasMarker;
    target.m_hControl = m_hControl;
    target.m_hMarker = m_hMarker;
    target.m_dwOptions = m_dwOptions;
    target.m_usCheckKind = m_usCheckKind;
    // The structure is moved bit by bit, and ownership of its contents goes with it. The local
    // variant must not be cleared after this.
    target.m_vEnumeration = enumeration;
    target.m_dwStateMask = m_dwStateMask;
    target.m_ulRefreshInterval = m_ulRefreshInterval;
    target.m_uUnitItemId = m_uUnitItemId;
    target.m_uLabelItemId = m_uLabelItemId;
    return S_OK;
}

// A row without a name ends the table, and the end of the span does too. Rows behind a nameless
// row are not counted.
ULONG kofdt::CountParameterRows(std::span<const CActXParInfo> table) noexcept
{
    ULONG count = 0;
    for (const CActXParInfo& row : table) {
        if (!row.m_pszName)
            break;
        ++count;
    }
    return count;
}

// Returns the table itself, or with copy set a new array that the caller must release with
// delete[]. *count is set before the copy is tried, so a null result can come with a count that is
// not zero.
CActXParInfo* kofdt::ParameterMapOf(std::span<CActXParInfo> table, ULONG* count, BOOL copy)
{
    const ULONG rows = CountParameterRows(table);
    if (count)
        *count = rows;
    if (!copy)
        return table.data();
    // One more row than counted is allocated. It is not filled from the table and stays as
    // constructed, after the last copied row.
    auto* map = new (std::nothrow) CActXParInfo[rows + 1];
    if (!map)
        return nullptr;
    for (ULONG row = 0; row < rows; ++row) {
        if (FAILED(table[row].CopyTo(map[row]))) {
            delete[] map;
            return nullptr;
        }
    }
    return map;
}

// ---------------------------------------------------------------------------------------------
// Reports and events
// ---------------------------------------------------------------------------------------------
std::string kofdt::CutReportText(std::string text, size_t maxChars)
{
    if (text.size() <= maxChars)
        return text;
    size_t n = maxChars;
    // Moves back over UTF-8 continuation bytes, so that a character crossing the limit is dropped
    // whole. With maxChars 2, a one-byte letter followed by a two-byte character is cut to the
    // letter alone.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

// Accepts whatever VariantChangeType can turn into an unsigned number, so the text "12" works as
// well as the number 12. *id is written only on success.
HRESULT kofdt::ControlEventId(const VARIANT& eventId, ULONG* id)
{
    platform::unique_variant copy;
    RETURN_IF_FAILED_EXPECTED(VariantChangeType(copy.get(), &eventId, 0, VT_UI4));
    if (copy.vt != VT_UI4)
        return E_FAIL;
    *id = copy.ulVal;
    return S_OK;
}

// Expects an array of variants with the id at index 0 and the value at index 1. The id is
// converted last, so value may already be filled when the call fails; *id is written only on
// success.
HRESULT kofdt::UnpackEventPair(const VARIANT& data, LONG* id, VARIANT* value)
{
    if (data.vt != (VT_ARRAY | VT_VARIANT) || !data.parray)
        return E_UNEXPECTED;
    platform::unique_variant first;
    LONG index = 0;
    RETURN_IF_FAILED_EXPECTED(SafeArrayGetElement(data.parray, &index, first.get()));
    index = 1;
    RETURN_IF_FAILED_EXPECTED(SafeArrayGetElement(data.parray, &index, value));
    platform::unique_variant number;
    RETURN_IF_FAILED_EXPECTED(VariantChangeType(number.get(), first.get(), 0, VT_I4));
    *id = number.lVal;
    return S_OK;
}

void kofdt::ControlTrace(const std::string&) noexcept {}

// ---------------------------------------------------------------------------------------------
// The documents of Init
// ---------------------------------------------------------------------------------------------
HRESULT kofdt::ReadFunctionCallId(IXMLDOMNode* functionCall, LONG* functionId)
{
    CComBSTR xpath(u"FDT/FDTFunctionCall/@func:functionId");
    return GetNodeInt(functionId, functionCall, xpath.m_str);
}

namespace {

// The first node the pattern, formatted with the function id, selects; null when none.
CComPtr<IXMLDOMNode> select_function(IXMLDOMNode* document, const char16_t* pattern, LONG functionId)
{
    CComPtr<IXMLDOMNode> node;
    platform::unique_bstr xpath;
    // The cast to int matches the %d in the pattern. A failed format and a failed query both end
    // as a null node, so callers treat them like a missing entry.
    if (FAILED(FormatBstr(xpath.put(), pattern, static_cast<int>(functionId))))
        return node;
    if (FAILED(document->selectSingleNode(xpath.get(), &node.p)))
        node.Release();
    return node;
}

}  // namespace

// Looks up the application id and the display name of a function. S_FALSE means that a matched
// entry could not be read. An id without any entry gives S_OK with application id 0 and *name
// unchanged, so *name must hold null or a valid BSTR on entry.
HRESULT kofdt::FindFunctionEntry(IXMLDOMNode* functions, LONG functionId, ULONG* applicationId, BSTR* name)
{
    if (!functions || !applicationId || !name)
        return E_POINTER;
    *applicationId = 0;
    CComBSTR applicationPath(u"appId:ApplicationId/@applicationId");
    platform::unique_bstr applicationText;
    bool found = false;
    // A StandardFunction entry takes precedence; Function entries are searched only when there is
    // none with this id.
    if (CComPtr<IXMLDOMNode> standard = select_function(functions, u"//StandardFunction[@functionId=%d]", functionId)) {
        if (FAILED(SearchNodeText(applicationText.put(), &found, standard, applicationPath.m_str, false)))
            return S_FALSE;
    } else if (CComPtr<IXMLDOMNode> function = select_function(functions, u"//Function[@functionId=%d]", functionId)) {
        if (FAILED(SearchNodeText(applicationText.put(), &found, function, applicationPath.m_str, true)))
            return S_FALSE;
    }
    if (found && applicationText) {
        ULONG value = 0;
        // Text that cannot be parsed leaves the application id at 0 and does not fail the lookup.
        if (SUCCEEDED(ParseApplicationId(applicationText.get(), &value)))
            *applicationId = value;
    }
    // The name comes from the first element of any kind with this id, so it does not depend on
    // which branch above matched.
    if (CComPtr<IXMLDOMNode> any = select_function(functions, u"//*[@functionId=%d]", functionId)) {
        CComBSTR namePath(u"@fdt:name");
        platform::unique_bstr text;
        if (FAILED(GetNodeText(text.put(), any, namePath.m_str)))
            return S_FALSE;
        SysFreeString(*name);
        *name = text.release();
    }
    return S_OK;
}

// An absent or unparsable phase gives S_OK with 0, while a failed read gives S_FALSE. Since
// S_FALSE passes SUCCEEDED, callers that care must compare with S_OK.
HRESULT kofdt::ReadOperationPhase(IXMLDOMNode* functionCall, ULONG* phase)
{
    if (!functionCall || !phase)
        return E_POINTER;
    *phase = 0;
    CComBSTR xpath(u"*/FDTFunctionCall/@ops:operationPhase");
    platform::unique_bstr text;
    bool found = false;
    if (FAILED(GetOptionalNodeText(text.put(), &found, functionCall, xpath.m_str)))
        return S_FALSE;
    ULONG value = 0;
    if (found && SUCCEEDED(ParseOperationPhase(text.get(), &value)))
        *phase = value;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Toolkit question texts
// ---------------------------------------------------------------------------------------------
HRESULT kofdt::ControlToolkitMessage(IkoFdtTranslation* translation, ULONG id, BSTR* text)
{
    if (!text)
        return E_POINTER;
    *text = nullptr;
    if (translation) {
        platform::unique_bstr xpath;
        RETURN_IF_FAILED(FormatBstr(xpath.put(), kToolkitMessageXPath, static_cast<int>(id)));
        platform::unique_bstr found;
        VARIANT_BOOL exists = VARIANT_FALSE;
        // A failed lookup is not passed on; like a missing entry, it leads to the built-in text.
        if (SUCCEEDED(translation->GetText(xpath.get(), found.put(), &exists)) && exists != VARIANT_FALSE && found) {
            *text = found.release();
            return S_OK;
        }
    }
    const std::u16string_view builtIn = GetBuiltInControlToolkitMessage(id);
    if (builtIn.empty())
        return S_OK;
    *text = SysAllocStringLen(builtIn.data(), static_cast<UINT>(builtIn.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
}

bool kofdt::ReadControlText(IkoFdtTranslation* translation, BSTR xpath, const char16_t* suffix, std::u16string& text)
{
    text.clear();
    if (!translation)
        return false;
    const std::u16string path = std::u16string(platform::bstr_view(xpath)) + suffix;
    CComBSTR query(path.c_str());
    platform::unique_bstr found;
    VARIANT_BOOL exists = VARIANT_FALSE;
    if (!query || FAILED(translation->GetText(query.m_str, found.put(), &exists)) || exists == VARIANT_FALSE || !found)
        return false;
    const std::u16string_view value = platform::bstr_view(found.get());
    // An answer equal to the query itself is taken as no translation, so that a raw path is not
    // shown as text.
    if (value == path)
        return false;
    text.assign(value);
    return true;
}

// Builds the path of an image and leaves the final decision to IsLocalFileBelowFolder, for
// relative and rooted names alike. An empty folder is replaced by the general translation folder.
bool kofdt::ControlImageFile(std::u16string_view folder, std::u16string_view name, std::string& path)
{
    path.clear();
    if (name.empty())
        return false;
    std::u16string base(folder);
    if (base.empty()) {
        platform::unique_bstr fallback;
        if (FAILED(::GetTranslationFolder(nullptr, fallback.put())) || !fallback)
            return false;
        base.assign(platform::bstr_view(fallback.get()));
    }
    // A name from the root or with a drive stays as it is and must still lead below the folder.
    const bool rooted = name.front() == u'\\' || name.front() == u'/' || (name.size() > 1 && name[1] == u':');
    std::u16string file;
    if (rooted) {
        file.assign(name);
    } else {
        file = base;
        if (file.back() != u'\\' && file.back() != u'/')
            file += u'/';
        file.append(name);
    }
    return IsLocalFileBelowFolder(file.c_str(), base.c_str(), &path);
}

SIZE kofdt::DialogExtent(UINT dialogId)
{
    // HIMETRIC units (0.01 mm) per inch, and the pixels per inch of the display.
    constexpr int kHiMetricPerInch = 2540;
    constexpr int kPixelsPerInch = 96;
    // The dialog is looked up in the module that contains this function, which need not be the
    // executable of the process.
    HMODULE module = platform::module_of_address(reinterpret_cast<const void*>(&DialogExtent));
    HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(static_cast<WORD>(dialogId)),
                                  RT_DIALOG);
    // The size check makes sure that the header fields read below lie within the resource.
    if (!found || ::SizeofResource(module, found) < sizeof(platform::dialog_template))
        return {};
    const auto* dialog = static_cast<const platform::dialog_template*>(::LockResource(::LoadResource(module, found)));
    if (!dialog)
        return {};
    RECT size{0, 0, dialog->cx, dialog->cy};
    ::MapDialogRect(nullptr, &size);
    // Pixels become HIMETRIC at a fixed 96 per inch: 192 pixels give 192 * 2540 / 96 = 5080, which
    // is 50.8 mm.
    return SIZE{MulDiv(size.right, kHiMetricPerInch, kPixelsPerInch), MulDiv(size.bottom, kHiMetricPerInch, kPixelsPerInch)};
}

// The number 1 is the kind of "Static", the first entry of kControlClasses. The style bits are
// compared under SS_TYPEMASK because the static types are values of one field, not separate flags.
bool kofdt::IsBitmapStatic(HWND item)
{
    char name[16] = {};
    if (!item || ::GetClassNameA(item, name, static_cast<int>(sizeof(name))) <= 0 || ControlKindOfClass(name) != 1)
        return false;
    return (static_cast<DWORD>(::GetWindowLongA(item, GWL_STYLE)) & SS_TYPEMASK) == SS_BITMAP;
}

HRESULT kofdt::ControlEntryXPath(BSTR className, BSTR* xpath)
{
    return FormatBstr(xpath, u"localization/ActiveXList/ActiveX[@classname=\"%s\"]",
                      static_cast<LPCOLESTR>(className ? className : u""));
}

// Extends a path such as ControlEntryXPath gives: id 12 appends /Control[@resId = "12"]. The
// overload below selects by name instead.
HRESULT kofdt::ControlItemXPath(BSTR entry, UINT id, BSTR* xpath)
{
    return FormatBstr(xpath, u"%s/Control[@resId = \"%d\"]", static_cast<LPCOLESTR>(entry ? entry : u""),
                      static_cast<int>(id));
}

HRESULT kofdt::ControlItemXPath(BSTR entry, const char* name, BSTR* xpath)
{
    const std::u16string wide = platform::to_utf16(name ? name : "");
    return FormatBstr(xpath, u"%s/Control[@name = \"%s\"]", static_cast<LPCOLESTR>(entry ? entry : u""),
                      static_cast<LPCOLESTR>(wide.c_str()));
}

// ---------------------------------------------------------------------------------------------
// The parameter layer's rules
// ---------------------------------------------------------------------------------------------
namespace {

// The position fixes the kind number: "Static" is 1, "Edit" 2 and "Button" 6. Reordering or
// inserting entries changes the results of ControlKindOfClass and breaks the test in
// IsBitmapStatic, so new classes belong at the end.
constexpr const char* kControlClasses[] = {
    "Static",           "Edit",              "RichEdit",          "ComboBox",          "ListBox",
    "Button",           "ScrollBar",         "SysListView32",     "SysTreeView32",     "SysAnimate32",
    "SysHeader32",      "SysTabControl32",   "SysMonthCal32",     "SysDateTimePick32", "SysIPAddress32",
    "ComboBoxEx32",     "msctls_updown32",   "msctls_progress32", "msctls_hotkey32",   "msctls_trackbar32",
};

bool EqualNoCase(const char* a, const char* b) noexcept
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // True only when both texts ended together; "Edit" against "EditBox" stops at the null and the
    // B, and differs.
    return *a == *b;
}

// Counted in bytes, since CutReportText works on the elements of a std::string.
constexpr size_t kDisplayChars = 255;

}  // namespace

// Gives the one-based position in kControlClasses, ignoring case. 0 stands for a null or unlisted
// name, which is why the positions start at 1.
LONG kofdt::ControlKindOfClass(const char* className) noexcept
{
    if (!className)
        return 0;
    for (size_t i = 0; i < std::size(kControlClasses); ++i)
        if (EqualNoCase(className, kControlClasses[i]))
            return static_cast<LONG>(i + 1);
    return 0;
}

LONG kofdt::ControlKindOfWindow(HWND window) noexcept
{
    if (!window)
        return 0;
    char name[99] = {};
    if (GetClassNameA(window, name, static_cast<int>(sizeof(name))) <= 0)
        return 0;
    return ControlKindOfClass(name);
}

std::string kofdt::SystemDecimalSeparator()
{
    char separator[16] = {};
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SDECIMAL, separator, static_cast<int>(sizeof(separator))) <= 0)
        return ".";
    return separator;
}

// Replaces only the first point, so "12.5" with "," becomes "12,5". A separator that is empty or
// longer than one character leaves the text unchanged.
std::string kofdt::WithDecimalSeparator(std::string text, std::string_view separator)
{
    if (separator.size() != 1)
        return text;
    const size_t point = text.find('.');
    if (point != std::string::npos)
        text[point] = separator[0];
    return text;
}

std::string kofdt::BoundedDisplayText(std::string text)
{
    return CutReportText(std::move(text), kDisplayChars);
}

// Parses a typed number and rounds it to what the format can show: "3,14159" with "%.2f" is read
// as 3.14159, printed as 3.14 and stored as 3.14. *value is written only on success.
HRESULT kofdt::ReadNumberEntry(const char* text, const char* format, float* value)
{
    if (!text || !format || !value)
        return E_INVALIDARG;
    std::string work = BoundedDisplayText(text);
    // Only the first comma becomes a point, so that a decimal comma is accepted.
    if (const size_t comma = work.find(','); comma != std::string::npos)
        work[comma] = '.';
    const size_t e = work.find_first_of("eE");
    const size_t digit = work.find_first_of("0123456789");
    // An exponent without a mantissa gets a 1 in front: "e3" becomes "1e3", which is 1000. The e
    // must start the text or follow a blank, and the first digit must come right after it.
    if (e != std::string::npos && (e == 0 || work[e - 1] == ' ') && digit == e + 1)
        work.insert(e, 1, '1');
    // The inserted 1 can push a text of full length over the limit, so it is cut again.
    work = BoundedDisplayText(std::move(work));
    for (char& c : work)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // These are the forms in which older Microsoft C runtimes print infinity. They are handled
    // before sscanf, which would read "1.#INF" as 1. The upper-casing above lets any letter case
    // match.
    if (work.starts_with("1.#INF")) {
        *value = std::numeric_limits<float>::infinity();
        return S_OK;
    }
    if (work.starts_with("-1.#INF")) {
        *value = -std::numeric_limits<float>::infinity();
        return S_OK;
    }
    float number = 0;
    if (std::sscanf(work.c_str(), " %f", &number) != 1)
        return E_FAIL;
    // Printed with the row's format and read back: the value carries what the format shows.
    const std::string shown = BoundedDisplayText(platform::format(format, static_cast<double>(number)));
    float rounded = 0;
    if (std::sscanf(shown.c_str(), " %f", &rounded) != 1)
        return E_FAIL;
    *value = rounded;
    return S_OK;
}

std::string kofdt::NormalizeHexEntry(std::string_view text)
{
    std::string hex;
    for (char c : text) {
        if (c == ' ' || c == '.' || c == ',' || c == ':' || c == ';')
            continue;
        hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    // An odd number of characters is filled up at the end, not the front: "1 2:3" becomes "1230".
    // Characters that are not hex digits are kept, so the caller has to check for them.
    if (hex.size() % 2 != 0)
        hex.push_back('0');
    return hex;
}

// Reads an integer the way scanf would with this format, using only its first conversion; the rest
// of the format and of the text is ignored. *value changes only on success.
bool kofdt::ScanIntegerEntry(const char* text, const char* format, LONG* value)
{
    if (!text || !format || !value)
        return false;
    const char* f = format;
    const char* t = text;
    // The literal part before the conversion; white space matches any run of white space.
    while (*f && !(f[0] == '%' && f[1] != '%')) {
        if (f[0] == '%') {
            if (*t != '%')
                return false;
            // A doubled percent sign in the format stands for one literal percent sign in the
            // text.
            f += 2;
            ++t;
        } else if (std::isspace(static_cast<unsigned char>(*f))) {
            while (std::isspace(static_cast<unsigned char>(*t)))
                ++t;
            ++f;
        } else {
            if (*t != *f)
                return false;
            ++f;
            ++t;
        }
    }
    // A format without a conversion has nothing to read.
    if (!*f)
        return false;
    ++f;
    // Skips flags, width, precision and size prefixes to reach the conversion letter: in "%08lX"
    // it stops at X. The width is not applied to the input.
    while (*f && std::strchr("-+ #0123456789.hlIwjzt", *f))
        ++f;
    int base = 0;
    switch (*f) {
    case 'd':
    case 'u':
        base = 10;
        break;
    case 'i':
        // Base 0 lets strtoll choose by prefix: "0x10" gives 16, "010" gives 8 and "10" gives 10.
        base = 0;
        break;
    case 'x':
    case 'X':
        base = 16;
        break;
    case 'o':
        base = 8;
        break;
    default:
        return false;
    }
    while (std::isspace(static_cast<unsigned char>(*t)))
        ++t;
    char* end = nullptr;
    errno = 0;
    // Parsing in 64 bits lets unsigned 32-bit entries through. The low 32 bits are stored, so
    // 4294967295, or FFFFFFFF in hex, becomes -1.
    const long long number = std::strtoll(t, &end, base);
    // end equal to t means that no digit was read. errno was cleared above because strtoll sets it
    // on overflow but does not reset it.
    if (end == t || errno == ERANGE)
        return false;
    *value = static_cast<LONG>(static_cast<ULONG>(static_cast<unsigned long long>(number)));
    return true;
}
