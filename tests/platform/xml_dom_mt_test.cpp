// The DOM objects across threads: node objects released on other threads while their document is
// in use, and one schema collection shared by documents parsing at the same time.
#include "platform/xml.h"

#include "platform/holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

// The caller owns the one reference returned and must Release it. EXPECT is used because ASSERT
// contains a bare return, which does not compile in a function with a result.
IXMLDOMDocument2* new_document()
{
    IXMLDOMDocument2* doc = nullptr;
    EXPECT_EQ(platform::create_xml_object(CLSID_DOMDocument, nullptr, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc)), S_OK);
    return doc;
}

// The ids run from a to z and start again, so item 26 has id a like item 0, and ids repeat once
// count passes 26.
std::u16string many_items(int count)
{
    std::u16string text = u"<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">";
    for (int i = 0; i < count; ++i)
        text += u"<fdt:Item id=\"" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"\"/>";
    return text + u"</FDT>";
}

}  // namespace

TEST(XmlDomThreads, NodeObjectsMayBeReleasedOnAnotherThread)
{
    const LONG live = platform::xml_live_object_count();
    IXMLDOMDocument2* doc = new_document();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(doc->loadXML(platform::make_bstr(many_items(200)).get(), &ok), S_OK);
    auto query = platform::make_bstr(u"FDT/fdt:Item");

    std::vector<IXMLDOMNode*> handed;
    std::atomic<bool> done{false};
    std::mutex lock;
    std::thread releaser([&] {
        for (;;) {
            // Read before the swap: a batch handed over between an empty swap and this read
            // would otherwise be left behind.
            const bool finished = done.load();
            std::vector<IXMLDOMNode*> batch;
            {
                std::lock_guard guard(lock);
                // The swap takes over the references under the lock; the Release calls then run
                // outside it, so they can overlap with selectNodes on the main thread.
                batch.swap(handed);
            }
            for (IXMLDOMNode* n : batch)
                n->Release();
            if (batch.empty() && finished)
                return;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 50; ++round) {
        IXMLDOMNodeList* list = nullptr;
        EXPECT_EQ(doc->selectNodes(query.get(), &list), S_OK);  // the releaser runs: no ASSERT
        // Leaving the loop instead of the test still reaches done and join; destroying a joinable
        // std::thread would terminate the process.
        if (!list)
            break;
        std::vector<IXMLDOMNode*> batch;
        // Each n carries a reference that goes into batch unreleased, so dropping it becomes the
        // releaser's job.
        for (IXMLDOMNode* n = nullptr; list->nextNode(&n) == S_OK;)
            batch.push_back(n);
        list->Release();
        EXPECT_EQ(batch.size(), 200u);
        std::lock_guard guard(lock);
        handed.insert(handed.end(), batch.begin(), batch.end());
    }
    done.store(true);
    // The node releases have ended after the join, so once the document goes too, the count must
    // be back at the value taken before it was made.
    releaser.join();
    doc->Release();
    EXPECT_EQ(platform::xml_live_object_count(), live);
}

TEST(XmlDomThreads, OneSchemaCollectionServesDocumentsOnSeveralThreads)
{
    IXMLDOMSchemaCollection* cache = nullptr;
    ASSERT_EQ(platform::create_xml_object(CLSID_XMLSchemaCache, nullptr, IID_IXMLDOMSchemaCollection, reinterpret_cast<void**>(&cache)), S_OK);
    std::string path = vkq::test::fixture_path("schemas/FDTDataTypesSchema.xml");
    VARIANT file;
    VariantInit(&file);
    file.vt = VT_BSTR;
    auto wide = platform::make_bstr(std::u16string(path.begin(), path.end()));
    file.bstrVal = wide.get();
    ASSERT_EQ(cache->add(platform::make_bstr(u"x-schema:FDTDataTypesSchema.xml").get(), file), S_OK);

    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            IXMLDOMDocument2* doc = new_document();
            VARIANT schemas;
            VariantInit(&schemas);
            schemas.vt = VT_UNKNOWN;
            schemas.punkVal = cache;
            // Each document is handed the same collection pointer, so loads on the four threads
            // use it concurrently.
            doc->putref_schemas(schemas);
            auto text = platform::make_bstr(many_items(50));
            for (int i = 0; i < 20; ++i) {
                VARIANT_BOOL ok = VARIANT_FALSE;
                if (doc->loadXML(text.get(), &ok) == S_OK && ok)
                    ++loaded;
            }
            doc->Release();
        });
    }
    for (auto& t : threads)
        t.join();
    // 4 threads times 20 loads is 80, so a single refused load shows up here.
    EXPECT_EQ(loaded.load(), 80);
    cache->Release();
}
