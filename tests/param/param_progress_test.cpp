// Progress of parameter loops: 5 % steps, the hidden start, the transfer-abort flag, a count of 0
// that reports nothing and percentages counted in 64 bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param_test_owner.h"
#include "platform/holder.h"

namespace {

using vkq::test::param_test_owner;

// Feeds positions and counts to ReportProgress and checks two results: the text log of reports and
// the stored last progress. A position other than 0 is reported when its whole percentage is above
// the last progress, and that progress then grows by 5, not to the percentage itself. Position 0
// takes its own path, logged as hidden. GoogleTest builds a new fixture for each test, so owner,
// log and title are not shared between tests.
struct ProgressTest : ::testing::Test {
    vkq::test::param_test_owner_ptr owner = param_test_owner::create();
    platform::unique_bstr title{SysAllocString(u"Export")};

    // Runs a loop over count parameters (positions 0 to count - 1) and answers the log.
    std::vector<std::string> loop(ULONG count)
    {
        owner->clear_records();
        owner->SetLastProgress(0);
        for (ULONG position = 0; position < count; ++position)
            owner->ReportProgress(position, count, title.get());
        return owner->log();
    }
};

TEST_F(ProgressTest, ALoopOf40ReportsInSteps)
{
    const auto log = loop(40);
    // Percentages are cut to whole numbers: position 1 gives 2, above 0, so the last progress
    // becomes 5. Position 2 gives exactly 5 and stays silent; position 3 gives 7 and moves it to
    // 10.
    const std::vector<std::string> start = {"progress Export 0 hidden", "progress Export 2 shown",
                                            "progress Export 7 shown", "progress Export 12 shown",
                                            "progress Export 17 shown"};
    ASSERT_GE(log.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5), start);
    // Position 39 is 97 %: reported once the last progress had reached 95.
    EXPECT_EQ(log.back(), "progress Export 97 shown");
    EXPECT_EQ(owner->GetLastProgress(), 100);
}

TEST_F(ProgressTest, ALoopOf3CatchesUpOneStepPerCall)
{
    EXPECT_EQ(loop(3), (std::vector<std::string>{"progress Export 0 hidden", "progress Export 33 shown",
                                                 "progress Export 66 shown"}));
    // Two shown reports add 5 each, so the last progress is 10 although 66 % was reported.
    EXPECT_EQ(owner->GetLastProgress(), 10);
}

TEST_F(ProgressTest, TheAbortFlagSilencesAllButTheStartWhileTheLastProgressGrows)
{
    owner->SetTransferAbort(true);
    EXPECT_EQ(loop(3), (std::vector<std::string>{"progress Export 0 hidden"}));
    // Same 10 as without the flag: the steps are counted even when their reports are suppressed.
    EXPECT_EQ(owner->GetLastProgress(), 10);
    owner->SetTransferAbort(false);
}

TEST_F(ProgressTest, ACountOfZeroReportsNothingAfterTheStart)
{
    owner->ReportProgress(0, 0, title.get());
    owner->ReportProgress(1, 0, title.get());
    owner->ReportProgress(7, 0, title.get());
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"progress Export 0 hidden"}));
    EXPECT_EQ(owner->GetLastProgress(), 0);
}

TEST_F(ProgressTest, LargePositionsAreComputedIn64Bits)
{
    // 30000000 * 100 does not fit 32 bits; three quarters are 75 %.
    owner->ReportProgress(30000000, 40000000, title.get());
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"progress Export 75 shown"}));
    owner->clear_records();
    // The largest position and count together: the product with 100 must not wrap before the
    // division.
    owner->ReportProgress(0xFFFFFFFF, 0xFFFFFFFF, title.get());
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"progress Export 100 shown"}));
}

TEST_F(ProgressTest, ThePositionZeroReportDoesNotMoveTheLastProgress)
{
    owner->SetLastProgress(40);
    owner->ReportProgress(0, 10, title.get());
    owner->ReportProgress(3, 10, title.get());  // 30 % is below 40: silent
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"progress Export 0 hidden"}));
    EXPECT_EQ(owner->GetLastProgress(), 40);
}

}  // namespace
