// Feeds arbitrary bytes to the XML layer: the first line is an XSL pattern, the rest a document
// (as file bytes, then as UTF-16 text). Each must parse or refuse, select or refuse, serialise
// and move between documents, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/holder.h"
#include "platform/xml.h"
#include "platform/xml_detail/core.h"

namespace {

IXMLDOMDocument2* new_document()
{
    IXMLDOMDocument2* doc = nullptr;
    platform::create_xml_object(CLSID_DOMDocument, nullptr, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc));
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace x = platform::detail::xml;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t line_end = input.find('\n');
    std::string query = input.substr(0, line_end);
    std::string body = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);

    std::string text;
    x::parse_failure failure;
    if (!x::decode_document_bytes(body, text, failure))
        text = body;
    IXMLDOMDocument2* doc = new_document();
    IXMLDOMDocument2* other = new_document();
    if (!doc || !other)
        return 0;
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(platform::make_bstr(x::to_utf16(text)).get(), &ok);
    other->loadXML(platform::make_bstr(u"<target/>").get(), &ok);

    IXMLDOMNodeList* list = nullptr;
    if (doc->selectNodes(platform::make_bstr(x::to_utf16(query)).get(), &list) == S_OK) {
        IXMLDOMNode* target = nullptr;
        other->selectSingleNode(platform::make_bstr(u"target").get(), &target);
        LONG length = 0;
        list->get_length(&length);
        for (LONG i = 0; i < length && i < 16; ++i) {
            IXMLDOMNode* node = nullptr;
            if (list->get_item(i, &node) != S_OK)
                continue;
            BSTR xml = nullptr;
            node->get_xml(&xml);
            SysFreeString(xml);
            IXMLDOMNode* placed = nullptr;
            if (target && target->appendChild(node, &placed) == S_OK)
                placed->Release();
            node->Release();
        }
        if (target)
            target->Release();
        list->Release();
    }
    BSTR xml = nullptr;
    other->get_xml(&xml);
    SysFreeString(xml);
    doc->Release();
    other->Release();
    return 0;
}
