// The handler under concurrent use: the UDP transport thread reads parameter 1006 while other
// threads set values and rebuild the collection (built aside and swapped in). Run under
// ThreadSanitizer as well.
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

// Runs the handler's reads, writes, removals and whole-set swaps at the same time and counts
// answers that could only come from a half-done change. Worker threads never assert; they add to
// atomic counters, which the main thread checks after the joins. Each test stops its readers only
// after the writing is over, so reads overlap all of it.
constexpr int kRounds = 2000;

TEST(HandlerThreads, ReadersSeeWholeValuesWhileOthersSetAndRebuild)
{
    auto owner = param_test_owner::create();
    owner->define_terminal_parameters();
    IkoFdtParameterHandler4* itf = owner.get();
    std::atomic<int> badReads{0};
    std::atomic<int> failedSets{0};
    std::atomic<bool> stop{false};

    std::thread reader([&] {
        while (!stop) {
            platform::unique_variant value;
            if (itf->GetParameterValue(ui4(rows::PARAM_TERMINAL_IP), value.get()) != S_OK || value.vt != VT_UI4)
                ++badReads;
            platform::unique_variant tag;
            if (itf->GetParameterValue(ui4(rows::PARAM_TAG), tag.get()) != S_OK || tag.vt != VT_BSTR)
                ++badReads;
            // Index lookup and read are two separate calls, and a swap may fall between them. The
            // pair still works because each rebuild defines the same rows, so the index stays
            // valid.
            ParInfo record;
            if (owner->GetParInfoByIndex(owner->GetParameterIndex(rows::PARAM_MODULE_STATUS), &record) != S_OK ||
                record.id != rows::PARAM_MODULE_STATUS)
                ++badReads;
        }
    });
    std::thread setter([&] {
        for (int i = 0; i < kRounds; ++i) {
            VARIANT value = ui4(0x7F000001u + static_cast<ULONG>(i));
            VARIANT flags = ui4(0x30);
            if (itf->SetParameterValueAndFlags(ui4(rows::PARAM_TERMINAL_IP), &value, &flags) != S_OK)
                ++failedSets;
            // Stores the value without conversion, beside the converting call above, so both write
            // paths meet the swaps.
            if (owner->SetValueRaw(rows::PARAM_SELECTED_DEVICE_ADDRESS, ui4(static_cast<ULONG>(i))) != S_OK)
                ++failedSets;
        }
    });
    std::thread rebuilder([&] {
        for (int i = 0; i < kRounds / 10; ++i) {
            CParamCollection fresh;
            owner->define_terminal_parameters_into(&fresh);
            owner->SwapParamCollection(fresh);
        }
    });
    setter.join();
    rebuilder.join();
    stop = true;
    reader.join();

    EXPECT_EQ(badReads, 0);
    EXPECT_EQ(failedSets, 0);
    ULONG count = 0;
    owner->GetParInfoCount(&count);
    // Each of the 200 swaps brings in a full set, so the count stays at 15 however the threads
    // interleave.
    EXPECT_EQ(count, 15u);
}

TEST(HandlerThreads, RemovalsAndInsertionsBesideReaders)
{
    auto owner = param_test_owner::create();
    owner->define_terminal_parameters();
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                ParInfo record;
                const HRESULT hr = owner->GetParInfo(5000, &record);
                if (hr == S_OK && record.id != 5000)
                    ++badReads;
                // E_INVALIDARG is a proper answer here, as record 5000 is absent between the
                // removal and the next insertion.
                if (hr != S_OK && hr != E_INVALIDARG)
                    ++badReads;
            }
        });
    for (int i = 0; i < kRounds; ++i) {
        ParInfo record;
        record.id = 5000;
        record.kind = PK_DEVICE;
        owner->PutParInfo(record);
        owner->RemoveParameter(5000);
        // Runs at i = 0, 100, up to 1900. The first call removes the terminal rows; the later ones
        // meet an empty collection.
        if (i % 100 == 0)
            owner->RemoveAllParameters();
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(badReads, 0);
}

}  // namespace
