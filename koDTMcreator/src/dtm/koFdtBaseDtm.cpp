// The generic device DTM's helpers that do not depend on the DTM class.
#include "dtm/koFdtBaseDtm.h"

#include "platform/fs.h"
#include "platform/resource.h"
#include "platform/text.h"

#include <vector>

// Every failure gives null, so the caller cannot tell a missing resource from an empty one or from
// failed allocation. A returned string belongs to the caller, who frees it with SysFreeString.
BSTR kofdt::LoadHtmlResource(UINT resourceId, HINSTANCE module)
{
    // A resource number has only 16 bits. Without this test the cast below would turn 0x10001 into
    // 1 and load a different resource.
    if (resourceId > 0xFFFF)
        return nullptr;
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(static_cast<WORD>(resourceId)), RT_HTML);
    if (!info)
        return nullptr;
    const DWORD size = SizeofResource(module, info);
    // The resource bytes have no terminating zero, so the size from SizeofResource must bound the
    // view. The memory belongs to the module and is not freed here.
    const void* bytes = LockResource(LoadResource(module, info));
    if (!bytes || size == 0)
        return nullptr;
    const std::u16string text = platform::to_utf16(std::string_view(static_cast<const char*>(bytes), size));
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

BOOL kofdt::IsDirectory(LPCOLESTR path)
{
    if (!path)
        return FALSE;
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included. It must be ruled out
    // first, or a path that does not exist would count as a directory.
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A failed query and an absent name both answer false. The comparison is exact, including upper
// and lower case.
bool kofdt::InformationOffersDeviceType(IXMLDOMDocument* information, std::u16string_view name)
{
    if (!information)
        return false;
    // The query fetches all the names and the loop compares them, so a name with quotes in it
    // needs no escaping in the XPath.
    CComBSTR xpath(u"//fdt:DtmDeviceType/fdt:VersionInformation/@name");
    CComPtr<IXMLDOMNodeList> names;
    if (FAILED(information->selectNodes(xpath.m_str, &names)) || !names)
        return false;
    LONG count = 0;
    if (FAILED(names->get_length(&count)))
        return false;
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> node;
        if (FAILED(names->get_item(i, &node)) || !node)
            continue;
        CComBSTR text;
        if (SUCCEEDED(node->get_text(&text.m_str)) && text.view() == name)
            return true;
    }
    return false;
}

// The result has at most kTraceBufferBytes - 1 bytes, and a text that fits is returned unchanged.
std::string kofdt::CutTraceText(std::string text)
{
    size_t n = kTraceBufferBytes - 1;
    if (text.size() <= n)
        return text;
    // text[n] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut would split a character, so n moves back to that character's first byte. With a
    // limit of 4 and the bytes 'a' 'b' 'c' C3 A9, n goes from 4 to 3 and "abc" remains.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

bool kofdt::ParseOperationPhaseName(const VARIANT& phase, ULONG* value)
{
    // Numeric variants are refused even if they hold a valid phase value. On a false return *value
    // is left as it was.
    if (phase.vt != VT_BSTR || !value)
        return false;
    struct row {
        std::u16string_view name;
        ULONG value;
    };
    static constexpr row kPhases[] = {
        {u"notSupported", 0}, {u"engineering", 1}, {u"commissioning", 2}, {u"runtime", 4}, {u"service", 8},
    };
    // Phase names are compared without regard to case ("Service" is "service").
    const auto same = [](std::u16string_view a, std::u16string_view b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            // Only A to Z are folded, by adding 32, so the result does not depend on the locale.
            // Other characters must match exactly.
            const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
            if (lower(a[i]) != lower(b[i]))
                return false;
        }
        return true;
    };
    for (const row& r : kPhases)
        if (same(platform::bstr_view(phase.bstrVal), r.name)) {
            *value = r.value;
            return true;
        }
    return false;
}

// Collects the bus categories of all device types, builds one DtmSchemaPaths element with an entry
// for each distinct category, and inserts it in front of DtmDeviceTypes. The document is changed
// only by the last call, so an earlier error leaves it as it was.
HRESULT kofdt::InsertDtmSchemaPaths(IXMLDOMDocument2* document, LPCOLESTR schemaFolder)
{
    if (!document || !schemaFolder)
        return E_INVALIDARG;
    std::vector<std::u16string> categories;
    CComBSTR typesPath(u"//DtmInfo/DtmDeviceTypes/fdt:DtmDeviceType");
    CComPtr<IXMLDOMNodeList> types;
    RETURN_IF_FAILED(document->selectNodes(typesPath.m_str, &types));
    LONG typeCount = 0;
    if (types)
        RETURN_IF_FAILED(types->get_length(&typeCount));
    // A device type or bus node that cannot be read is skipped, so one bad entry does not stop the
    // others from getting their paths.
    for (LONG t = 0; t < typeCount; ++t) {
        CComPtr<IXMLDOMNode> type;
        if (FAILED(types->get_item(t, &type)) || !type)
            continue;
        CComBSTR busPath(u"fdt:BusCategories/fdt:BusCategory");
        CComPtr<IXMLDOMNodeList> buses;
        if (FAILED(type->selectNodes(busPath.m_str, &buses)) || !buses)
            continue;
        // The count starts at 0, so if get_length fails the loop simply finds no buses.
        LONG busCount = 0;
        static_cast<void>(buses->get_length(&busCount));
        for (LONG b = 0; b < busCount; ++b) {
            CComPtr<IXMLDOMNode> bus;
            if (FAILED(buses->get_item(b, &bus)) || !bus)
                continue;
            platform::unique_bstr category;
            bool found = false;
            CComBSTR attribute(u"./@busCategory");
            if (FAILED(GetOptionalNodeText(category.put(), &found, bus, attribute.m_str)))
                continue;
            const std::u16string text(platform::bstr_view(category.get()));
            bool known = false;
            // The linear search keeps the categories unique and in the order of their first
            // appearance. Two device types with the same category lead to one path entry.
            for (const auto& c : categories)
                known = known || c == text;
            if (!text.empty() && !known)
                categories.push_back(text);
        }
    }
    std::u16string folder(schemaFolder);
    folder += u"\\";
    std::u16string element = u"<DtmSchemaPaths>";
    for (const auto& category : categories) {
        platform::unique_bstr path;
        // The path is the schema folder, a backslash and the category: folder "C:\S" and category
        // "X" give "C:\S\X".
        RETURN_IF_FAILED(FormatBstr(path.put(),
                                    u"<DtmSchemaPath xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" fdt:busCategory=\"%s\" "
                                    u"fdt:path=\"%s\" />",
                                    category.c_str(), (folder + category).c_str()));
        element += platform::bstr_view(path.get());
    }
    // With no category found, the element is still inserted, just without entries.
    element += u"</DtmSchemaPaths>";
    CComBSTR referencePath(u"FDT/DtmInfo/DtmDeviceTypes");
    CComPtr<IXMLDOMNode> reference;
    RETURN_IF_FAILED(document->selectSingleNode(referencePath.m_str, &reference));
    // selectSingleNode reports a missing node with a success code and a null pointer, so the
    // HRESULT check above does not catch this case.
    if (!reference)
        return E_FAIL;
    CComBSTR fragment(element.c_str());
    CComBSTR space(kInformationNamespace);
    CComPtr<IXMLDOMNode> inserted;
    return InsertXmlFragmentBefore(document, reference, fragment.m_str, space.m_str, &inserted);
}

// Takes either a literal text or a string table id. The returned string belongs to the caller; on
// failure *result is null.
HRESULT kofdt::LoadResourceText(HINSTANCE module, const ResourceText& text, BSTR* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = nullptr;
    if (text.IsEmpty())
        return E_INVALIDARG;
    if (text.IsText()) {
        const std::u16string wide = platform::to_utf16(text.Text());
        *result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        return *result ? S_OK : E_OUTOFMEMORY;
    }
    // Without a module, the strings come from the binary that contains this function, which need
    // not be the executable of the process.
    if (!module)
        module = platform::module_of_address(reinterpret_cast<const void*>(&kofdt::LoadResourceText));
    LPCWSTR resource = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself in the buffer
    // argument and returns its length. This avoids a fixed buffer and truncation, but the text may
    // lack a terminating zero, so the copy must use that length.
    const int length = LoadStringW(module, text.Id(), reinterpret_cast<LPWSTR>(&resource), 0);
    if (length <= 0 || !resource)
        return E_FAIL;
    *result = SysAllocStringLen(resource, static_cast<UINT>(length));
    return *result ? S_OK : E_OUTOFMEMORY;
}
