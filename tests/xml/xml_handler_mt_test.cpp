// The XML document handler of a free-threaded owner: documents load on several threads while the
// frame's schema folder is set again, and the handler's folder and cache stay whole.
#include "xml_test_support.h"

#include <atomic>
#include <thread>

using namespace vkq::test::xml;

TEST(XmlHandlerThreads, LoadsWhileTheFolderIsSetAgain)
{
    platform::registry_reset_for_test("");
    temp_tree tree;
    write_table(tree, "one", kDtmXmlSchemaTable);
    write_table(tree, "two", kDtmXmlSchemaTable);
    tree.schema("one/DTMDeviceListSchema.xml");
    tree.schema("two/DTMDeviceListSchema.xml");
    dtm_owner owner;
    auto one = bstr(tree.win("one"));
    auto two = bstr(tree.win("two"));
    ASSERT_EQ(owner.InitializeSchemaCache(one.get()), S_OK);

    constexpr int kLoaders = 3;
    constexpr int kRounds = 40;
    std::atomic<int> loadedCount{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoaders; ++t) {
        threads.emplace_back([&] {
            auto text = bstr(u"<DTMDeviceList xmlns=\"x-schema:DTMDeviceListSchema.xml\"/>");
            for (int i = 0; i < kRounds; ++i) {
                CComPtr<IXMLDOMDocument2> doc;
                VARIANT_BOOL loaded = VARIANT_FALSE;
                if (owner.LoadXMLDocument(text.get(), &doc, &loaded) == S_OK && loaded == VARIANT_TRUE)
                    ++loadedCount;
                platform::unique_bstr folder(owner.GetSchemaFolder());
                EXPECT_TRUE(folder);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds / 4; ++i)
            EXPECT_EQ(owner.InitializeSchemaCache((i % 2 ? one : two).get()), S_OK);
    });
    for (auto& t : threads)
        t.join();
    // The document's schema lies in both folders: every load finds it.
    EXPECT_EQ(loadedCount.load(), kLoaders * kRounds);
    EXPECT_TRUE(owner.reports().empty());
    platform::registry_reset_for_test("");
}
