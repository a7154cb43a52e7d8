// XSL Pattern predicates that compare with a number, through the DOM's selection.
#include "platform/xml.h"

#include "platform/atlbase.h"
#include "platform/com.h"
#include "platform/holder.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr DWORD any_context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// The text of every node the pattern selects in the document, in document order.
std::vector<std::u16string> selected_texts(const char16_t* document, const char16_t* pattern)
{
    CComPtr<IXMLDOMDocument2> doc;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, any_context, IID_IXMLDOMDocument2,
                               reinterpret_cast<void**>(&doc)),
              S_OK);
    std::vector<std::u16string> texts;
    if (!doc)
        return texts;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(doc->loadXML(platform::make_bstr(document).get(), &loaded), S_OK) << platform::to_utf8(document);
    CComPtr<IXMLDOMNodeList> list;
    EXPECT_EQ(doc->selectNodes(platform::make_bstr(pattern).get(), &list), S_OK) << platform::to_utf8(pattern);
    if (!list)
        return texts;
    for (CComPtr<IXMLDOMNode> node; list->nextNode(&node) == S_OK; node.Release()) {
        platform::unique_bstr text;
        node->get_text(text.put());
        texts.emplace_back(platform::bstr_view(text.get()));
    }
    return texts;
}

struct number_case {
    const char16_t* document;
    const char16_t* pattern;
    std::vector<std::u16string> expected;  // the texts of the selected elements
};

}  // namespace

// Fails if a number predicate matches a value that only begins with the number (the rest of the
// text not looked at): "5x", "5 6" and "5abc" are no 5.
TEST(XslPatternNumbers, APredicateNumberMatchesOnlyAValueThatIsWhollyThatNumber)
{
    const number_case cases[] = {
        {u"<r><e n='5x'>a</e><e n='5'>b</e><e n='5 6'>c</e></r>", u"//e[@n=5]", {u"b"}},
        {u"<r><e n='x5'>a</e><e n=''>b</e><e n='50'>c</e></r>", u"//e[@n=5]", {}},
        {u"<r><e n='5.0'>a</e><e n='5.5'>b</e></r>", u"//e[@n=5]", {u"a"}},
        {u"<r><w><v>5abc</v></w></r>", u"//w[v=5]", {}},
        {u"<r><w><v>5</v></w><w><v>6</v></w></r>", u"//w[v=5]", {u"5"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(selected_texts(c.document, c.pattern), c.expected)
            << platform::to_utf8(c.pattern) << " on " << platform::to_utf8(c.document);
}
