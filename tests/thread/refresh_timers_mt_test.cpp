// Refresh timers: the per-parameter table (shared and busy timers, the tick), the thread timer
// with its per-thread registries, and one real tick on a DTM thread.
#include "dtm_thread_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace vkq::test;
namespace op = DtmThreadOperation;

namespace {

TEST(RefreshTimerTable, SharedTimerKeepsTheSmallestInterval)
{
    CRefreshTimerTable table;
    EXPECT_EQ(table.AddRefreshTimer(7, 1000), S_OK);
    EXPECT_EQ(table.AddRefreshTimer(7, 500), S_OK);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.Find(7)->interval, 500u);
    EXPECT_EQ(table.Find(7)->remaining, 500u);
    EXPECT_EQ(table.Find(7)->users, 2u);
    EXPECT_EQ(table.RemoveRefreshTimer(7), S_OK);
    ASSERT_NE(table.Find(7), nullptr);
    EXPECT_EQ(table.Find(7)->interval, 500u);
    EXPECT_EQ(table.RemoveRefreshTimer(7), S_OK);
    EXPECT_EQ(table.Find(7), nullptr);
    EXPECT_EQ(table.RemoveRefreshTimer(7), E_FAIL);
}

TEST(RefreshTimerTable, ChangeOnlyLowersTheInterval)
{
    CRefreshTimerTable table;
    EXPECT_EQ(table.ChangeRefreshTimer(3, 100), E_FAIL);
    table.AddRefreshTimer(3, 400);
    EXPECT_EQ(table.ChangeRefreshTimer(3, 800), S_OK);
    EXPECT_EQ(table.Find(3)->interval, 400u);
    EXPECT_EQ(table.ChangeRefreshTimer(3, 200), S_OK);
    EXPECT_EQ(table.Find(3)->interval, 200u);
    EXPECT_EQ(table.Find(3)->remaining, 200u);
    EXPECT_EQ(table.Find(3)->users, 1u);
}

TEST(RefreshTimerTable, TimerIsDueAtTheThirdTickAndWaitsForItsRead)
{
    CRefreshTimerTable table;
    table.AddRefreshTimer(1006, 250);
    std::vector<ULONG> reads;
    auto start = [&](ULONG id) {
        reads.push_back(id);
        return true;
    };
    table.Tick(100, start);  // 150 left
    table.Tick(100, start);  // 50 left
    EXPECT_TRUE(reads.empty());
    table.Tick(100, start);  // due: reloads and reads
    EXPECT_EQ(reads, std::vector<ULONG>{1006});
    EXPECT_EQ(table.Find(1006)->remaining, 250u);
    EXPECT_TRUE(table.Find(1006)->busy);
    for (int i = 0; i < 4; ++i)
        table.Tick(100, start);  // runs out while busy: no second read, due at once afterwards
    EXPECT_EQ(reads.size(), 1u);
    EXPECT_EQ(table.Find(1006)->remaining, 0u);
    table.RefreshTimerDone(1006);
    table.Tick(100, start);
    EXPECT_EQ(reads.size(), 2u);
}

TEST(RefreshTimerTable, ReadThatDoesNotStartIsTriedAgainAnIntervalLater)
{
    CRefreshTimerTable table;
    table.AddRefreshTimer(5, 100);
    int tries = 0;
    table.Tick(100, [&](ULONG) { return ++tries, false; });
    EXPECT_FALSE(table.Find(5)->busy);
    table.Tick(50, [&](ULONG) { return ++tries, false; });
    EXPECT_EQ(tries, 1);
    table.Tick(50, [&](ULONG) { return ++tries, false; });
    EXPECT_EQ(tries, 2);
}

// The read is an outgoing call during which COM calls come in and change the table. A tick that
// walked the table itself touched removed entries (AddressSanitizer shows it).
TEST(RefreshTimerTable, TickWorksOnASnapshotWhenTheTableChangesDuringARead)
{
    CRefreshTimerTable table;
    for (ULONG id : {1u, 2u, 3u})
        table.AddRefreshTimer(id, 100);
    std::vector<ULONG> reads;
    table.Tick(100, [&](ULONG id) {
        reads.push_back(id);
        if (id == 1) {
            table.RemoveRefreshTimer(1);
            table.RemoveRefreshTimer(2);
            table.AddRefreshTimer(0, 100);
            table.AddRefreshTimer(9, 100);
        }
        return false;  // makes the tick look the timer up again after the call
    });
    EXPECT_EQ(reads, (std::vector<ULONG>{1, 3}));
    EXPECT_EQ(table.Find(1), nullptr);
    EXPECT_EQ(table.Find(9)->remaining, 100u);  // added during the tick, not counted down
}

// A thread timer that ticks into a counter.
class counting_timer final : public CTimerImpl<counting_timer> {
public:
    void OnTimer(DWORD elapsed)
    {
        ++ticks;
        total += elapsed;
    }
    int ticks = 0;
    DWORD total = 0;
};

TEST(ThreadTimer, SameIntervalTwiceKeepsOneTimerAndZeroStopsIt)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const size_t before = CTimerBase::RegisteredTimerCount();
    {
        counting_timer timer;
        timer.SetTimerInterval(20);
        const UINT_PTR id = timer.GetTimerId();
        ASSERT_NE(id, 0u);
        timer.SetTimerInterval(20);
        EXPECT_EQ(timer.GetTimerId(), id);
        EXPECT_EQ(CTimerBase::RegisteredTimerCount(), before + 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (timer.ticks < 2 && std::chrono::steady_clock::now() < deadline) {
            if (message_within(100) && GetMessageA(&msg, nullptr, 0, 0) > 0)
                DispatchMessageA(&msg);
        }
        EXPECT_GE(timer.ticks, 2);
        EXPECT_GT(timer.total, 0u);
        timer.SetTimerInterval(0);
        EXPECT_EQ(timer.GetTimerId(), 0u);
        EXPECT_EQ(CTimerBase::RegisteredTimerCount(), before);
        timer.SetTimerInterval(50);
        EXPECT_EQ(CTimerBase::RegisteredTimerCount(), before + 1);
    }
    // The destructor leaves the registry: a later tick cannot reach the freed object.
    EXPECT_EQ(CTimerBase::RegisteredTimerCount(), before);
}

// Pumps this thread's messages until `count` timer messages came or ten seconds passed.
int pump_timer_messages(int count)
{
    MSG msg;
    int seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen < count && std::chrono::steady_clock::now() < deadline) {
        if (message_within(100) && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            seen += msg.message == WM_TIMER ? 1 : 0;
            DispatchMessageA(&msg);
        }
    }
    return seen;
}

// Fails if a timer object destroyed on another thread stays where its own thread's ticks find
// it (the thread's timer keeps running: only its own thread can kill it), or if an object that
// outlives the thread that set its timer cannot leave that thread's registry.
TEST(ThreadTimer, ObjectLeavesItsThreadsRegistryFromAnyThread)
{
    const size_t before = CTimerBase::RegisteredTimerCount();
    auto destroyed = std::make_unique<counting_timer>();
    auto outliving = std::make_unique<counting_timer>();
    std::promise<void> ticked, gone;
    std::future<void> goneSignal = gone.get_future();
    int laterTimerMessages = 0;
    int ticksBeforeDestruction = 0;
    std::thread owner([&] {
        MSG msg;
        PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        destroyed->SetTimerInterval(10);
        outliving->SetTimerInterval(10);
        pump_timer_messages(4);
        ticksBeforeDestruction = destroyed->ticks;
        ticked.set_value();
        goneSignal.wait();
        // Ticks after the destruction reach only the object still alive.
        laterTimerMessages = pump_timer_messages(6);
    });
    ticked.get_future().wait();
    EXPECT_GE(ticksBeforeDestruction, 1);
    EXPECT_EQ(CTimerBase::RegisteredTimerCount(), before + 2);
    destroyed.reset();
    EXPECT_EQ(CTimerBase::RegisteredTimerCount(), before + 1);
    const int outlivingTicks = outliving->ticks;
    gone.set_value();
    owner.join();
    EXPECT_EQ(laterTimerMessages, 6);
    EXPECT_GT(outliving->ticks, outlivingTicks);
    outliving.reset();
    EXPECT_EQ(CTimerBase::RegisteredTimerCount(), before);
}

TEST(RefreshTick, OnlineTickReadsDueParametersUntilStopped)
{
    fake_dtm* dtm = vkq::test::make_fake<fake_dtm>();
    {
        dtm_thread_runner runner;  // the thread runs: EXPECT only
        EXPECT_EQ(runner.exec(op::AttachDtm, unknown(static_cast<IkoFdtBaseDTM*>(dtm))), S_OK);
        SParamUpdateInfo info(1006, 200);
        EXPECT_EQ(runner.exec(op::AddRefreshTimer, packed(info)), S_OK);
        // The DTM reports each read finished, as its event dispatcher does.
        dtm->on_read = [&runner](ULONG id) {
            platform::unique_variant done = ui4(id);
            runner.object()->Exec(op::RefreshTimerDone, done);
        };
        runner.call([&] { runner.object()->SetTimerInterval(ui4(100)); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (dtm->reads.load() < 3 && std::chrono::steady_clock::now() < deadline)
            Sleep(20);
        EXPECT_GE(dtm->reads.load(), 3);
        runner.call([&] { runner.object()->SetTimerInterval(ui4(0)); });
        const int stopped = dtm->reads.load();
        Sleep(400);
        EXPECT_EQ(dtm->reads.load(), stopped);
        EXPECT_EQ(dtm->log.count("Read 1006"), static_cast<size_t>(stopped));
    }
    dtm->on_read = nullptr;
    EXPECT_EQ(dtm->Release(), 0u);
}

}  // namespace
