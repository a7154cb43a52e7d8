// Named parameter lists reached from several threads at once: the store's lock keeps every list
// whole (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "param_list_fixture.h"

namespace {

using namespace param_list_fixture;

// The store is guarded: lists created, filled and deleted from several threads at once all end
// as they should.
TEST(ListConcurrency, ParallelCallersKeepTheStoreWhole)
{
    TestLists lists;
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const VARIANT none{};
            for (int r = 0; r < kRounds; ++r) {
                VARIANT_BOOL ok = VARIANT_FALSE;
                const std::u16string base = u"T" + platform::to_utf16(std::to_string(t));
                unique_variant name = str((base + u"_" + platform::to_utf16(std::to_string(r))).c_str());
                unique_variant root = str(base.c_str());
                lists.CreateList(root, none, none, none, &ok);
                EXPECT_EQ(lists.CreateList(name, root, none, none, &ok), S_OK);
                EXPECT_EQ(lists.AddMembers(name, array_of({ui4(static_cast<ULONG>(r)).get()}), &ok), S_OK);
                unique_variant members;
                EXPECT_EQ(lists.GetMembers(name, members.get(), &ok), S_OK);
                if (r % 2 == 0) {
                    EXPECT_EQ(lists.DeleteList(name, &ok), S_OK);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    VARIANT_BOOL ok = VARIANT_FALSE;
    for (int t = 0; t < kThreads; ++t) {
        unique_variant derived;
        const std::u16string base = u"T" + platform::to_utf16(std::to_string(t));
        ASSERT_EQ(lists.GetDerivedListNames(str(base.c_str()), derived.get(), &ok), S_OK);
        EXPECT_EQ(elements(derived).size(), static_cast<size_t>(kRounds / 2));
    }
}

}  // namespace
