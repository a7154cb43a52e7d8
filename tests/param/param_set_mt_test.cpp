// The set path under concurrent use: readers (the UDP transport thread's GetParameterValue, a
// control's Validate) run while another thread sets values through the whole path with its hooks
// and control events. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "variant_values.h"
#include "param_test_owner.h"
#include "platform/holder.h"

namespace {

using vkq::test::ui4;

using vkq::test::param_test_owner;
namespace rows = vkq::test::param_rows;

constexpr ULONG kRounds = 1000;

TEST(SetThreads, ReadersSeeEveryValueWholeAndInOrderWhileOneThreadSets)
{
    auto owner = param_test_owner::create();
    owner->define_terminal_parameters();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            ULONG last = 0;
            while (!stop) {
                platform::unique_variant value;
                if (owner->GetParameterValue(ui4(rows::PARAM_TERMINAL_IP), value.get()) != S_OK ||
                    value.get()->vt != VT_UI4 || value.get()->ulVal < last)
                    ++bad;
                else
                    last = value.get()->ulVal;
                DWORD status = 0;
                if (static_cast<IkoFdtParameterValidation*>(owner.get())
                        ->Validate(ui4(rows::PARAM_TERMINAL_IP), ui4(1), &status) != S_OK)
                    ++bad;
            }
        });
    std::thread progress([&] {
        for (ULONG i = 0; i < kRounds; ++i)
            owner->ReportProgress(i % 40, 40, nullptr);
    });

    bool set = true;
    for (ULONG value = 1; value <= kRounds && set; ++value)
        set = owner->SetParameterValue(ui4(rows::PARAM_TERMINAL_IP), ui4(0x7F000000 + value)) == S_OK;
    progress.join();
    stop = true;
    for (auto& t : readers)
        t.join();

    ASSERT_TRUE(set);
    EXPECT_EQ(bad.load(), 0);
    platform::unique_variant value;
    ASSERT_EQ(owner->GetParameterValue(ui4(rows::PARAM_TERMINAL_IP), value.get()), S_OK);
    EXPECT_EQ(value.get()->ulVal, 0x7F000000 + kRounds);
    EXPECT_EQ(owner->events().size(), kRounds);  // one value event per set
}

}  // namespace
