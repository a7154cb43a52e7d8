// The writer rule of the parameter handler: writers on several threads, each with its own set batch
// and relations, while another thread reads; a set that begins inside another thread's open batch
// is reported through the failure trace. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "param/koParamRelations.h"
#include "param_test_owner.h"
#include "platform/holder.h"
#include "variant_values.h"

namespace {

using vkq::test::i4;
using vkq::test::param_test_owner;
using vkq::test::param_test_owner_ptr;

constexpr LONG kRounds = 300;

// Two writers' parameters: each carries a default relation and a value relation to parameters
// that only its own writer's relations change.
constexpr ULONG kFirst = 10, kFirstValue = 11, kFirstDefault = 12;
constexpr ULONG kSecond = 20, kSecondValue = 21, kSecondDefault = 22;

// The failure trace as the tests see it: every report with its code and text.
struct failure_record {
    HRESULT hr;
    std::string text;
};
std::mutex g_failuresLock;
std::vector<failure_record> g_failures;

void record_failure(HRESULT hr, const char*, int, const char* expression)
{
    std::lock_guard lock(g_failuresLock);
    g_failures.push_back({hr, expression ? expression : ""});
}

std::vector<failure_record> wrong_thread_reports()
{
    std::lock_guard lock(g_failuresLock);
    std::vector<failure_record> found;
    for (const failure_record& failure : g_failures)
        if (failure.hr == RPC_E_WRONG_THREAD)
            found.push_back(failure);
    return found;
}

class WriterRuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(g_failuresLock);
            g_failures.clear();
        }
        m_previousHook = platform::set_failure_trace_hook(&record_failure);
        CParamCollection fresh;
        const auto number = [&](ULONG id, const char* expression) {
            owner->AddNumericParameter(&fresh, 0, id, 0, "number", 0, VT_I4, 0, 1000, 0, 0, FALSE, PF_DEFAULT_FLAGS,
                                       1, 0, nullptr, 0, nullptr, PCK_RANGE, nullptr, 0, expression);
        };
        number(kFirst, "relation(6,12,5,11)");
        number(kFirstValue, nullptr);
        number(kFirstDefault, nullptr);
        number(kSecond, "relation(6,22,5,21)");
        number(kSecondValue, nullptr);
        number(kSecondDefault, nullptr);
        owner->SwapParamCollection(fresh);
    }
    void TearDown() override { platform::set_failure_trace_hook(m_previousHook); }

    HRESULT set(ULONG id, LONG value) { return owner->SetParameterValue(CFdtVariant(id), i4(value)); }
    // The value (PIF_VALUE) or default (PIF_DEFAULT) as a number; -1 when it is not a whole VT_I4.
    LONG field(ULONG id, DWORD which)
    {
        ParInfo record;
        if (owner->GetParInfoFields(id, which, &record) != S_OK)
            return -1;
        const VARIANT& v = which == PIF_DEFAULT ? record.defaultValue : record.value;
        return v.vt == VT_I4 ? v.lVal : -1;
    }

    param_test_owner_ptr owner = param_test_owner::create();

private:
    platform::failure_trace_hook m_previousHook = nullptr;
};

// Fails if one writer's open batch collects or holds back the other's relations (each set must
// have its relations applied when it returns), if relations are lost, or on a data race.
TEST_F(WriterRuleTest, TwoWritersEachHaveTheirRelationsAppliedWhileAThirdThreadReads)
{
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            for (const ULONG id : {kFirst, kFirstValue, kSecond, kSecondValue})
                if (const LONG v = field(id, PIF_VALUE); v < 0 || v > kRounds)
                    ++torn;
            for (const ULONG id : {kFirstDefault, kSecondDefault})
                if (const LONG v = field(id, PIF_DEFAULT); v < 0 || v > kRounds)
                    ++torn;
        }
    });
    const auto writer = [&](ULONG id, ULONG valueId, ULONG defaultId, std::atomic<int>& late) {
        for (LONG value = 1; value <= kRounds; ++value) {
            if (set(id, value) != S_OK || field(valueId, PIF_VALUE) != value || field(defaultId, PIF_DEFAULT) != value)
                ++late;
        }
    };
    std::atomic<int> firstLate{0}, secondLate{0};
    std::thread first([&] { writer(kFirst, kFirstValue, kFirstDefault, firstLate); });
    std::thread second([&] { writer(kSecond, kSecondValue, kSecondDefault, secondLate); });
    first.join();
    second.join();
    stop = true;
    reader.join();

    EXPECT_EQ(firstLate.load(), 0);
    EXPECT_EQ(secondLate.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(field(kFirstValue, PIF_VALUE), kRounds);
    EXPECT_EQ(field(kFirstDefault, PIF_DEFAULT), kRounds);
    EXPECT_EQ(field(kSecondValue, PIF_VALUE), kRounds);
    EXPECT_EQ(field(kSecondDefault, PIF_DEFAULT), kRounds);
    // Every batch is over: a set now acts at once, on this thread.
    EXPECT_EQ(set(kFirst, kRounds + 1), S_OK);
    EXPECT_EQ(field(kFirstValue, PIF_VALUE), kRounds + 1);
}

// Fails if a set that begins inside another thread's open batch goes unreported, joins that batch
// (its relations would wait for the other thread's end), or takes the other thread's pairs away.
TEST_F(WriterRuleTest, ASetInsideAnotherThreadsOpenBatchIsReportedAndKeepsItsOwnRelations)
{
    ASSERT_EQ(owner->UpdateBatch(true), S_OK);  // this thread's batch stays open
    EXPECT_EQ(set(kFirst, 7), S_OK);
    EXPECT_EQ(field(kFirstValue, PIF_VALUE), 0);  // recorded, not yet applied
    EXPECT_TRUE(wrong_thread_reports().empty());

    HRESULT foreignSet = E_FAIL;
    LONG foreignValue = -1;
    std::thread foreign([&] {
        foreignSet = set(kSecond, 9);
        foreignValue = field(kSecondValue, PIF_VALUE);
    });
    foreign.join();

    EXPECT_EQ(foreignSet, S_OK);
    EXPECT_EQ(foreignValue, 9);  // applied at the foreign thread's own end
    const std::vector<failure_record> reports = wrong_thread_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("another thread's open batch"), std::string::npos) << reports[0].text;
    // This thread's batch still holds its own pairs, and only its own.
    EXPECT_EQ(field(kFirstValue, PIF_VALUE), 0);
    EXPECT_EQ(owner->GetPendingRelations(kofdt::relation::kValue).size(), 1u);

    EXPECT_EQ(owner->UpdateBatch(false), S_OK);
    EXPECT_EQ(field(kFirstValue, PIF_VALUE), 7);
    EXPECT_EQ(field(kFirstDefault, PIF_DEFAULT), 7);
    EXPECT_EQ(field(kSecondValue, PIF_VALUE), 9);

    // A writer alone is no overlap.
    std::thread alone([&] { foreignSet = set(kSecond, 10); });
    alone.join();
    EXPECT_EQ(foreignSet, S_OK);
    EXPECT_EQ(wrong_thread_reports().size(), 1u);
}

}  // namespace
