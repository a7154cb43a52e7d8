// The channel worker thread: start and stop, posting order, the thread the work runs on, the
// dropped requests, and failures that leave no thread behind.
#include "channel/koFdtChannelThread.h"
#include "channel/koFdtCommInterfaces.h"

#include "fake_parent_dtm.h"
#include "fake_unknown.h"

#include "platform/com.h"
#include "platform/holder.h"
#include "platform/user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using vkq::test::make_fake;

// A caller's callback: records the answers it gets.
class fake_callback final : public vkq::test::counted_dispatch<fake_callback, IFdtCommunicationEvents> {
public:
    HRESULT OnAbort(BSTR) override { return S_OK; }
    HRESULT OnConnectResponse(BSTR, BSTR) override { return S_OK; }
    HRESULT OnDisconnectResponse(BSTR, BSTR) override { return S_OK; }
    HRESULT OnTransactionResponse(BSTR, BSTR) override { return S_OK; }
};

// One step the worker took, on the thread it ran on.
struct step {
    // Text in the fixed form that note() receives, such as "event 1 text" or "deliver 3 to
    // caller"; the tests compare these strings exactly, so a change of wording there must be made
    // in the expected lists too.
    std::string what;
    DWORD thread;
};

// A channel that only records what its worker hands it.
class recording_channel : public CkoFDT_MultiThreadingHandler<recording_channel> {
public:
    // The stop has to happen here and not in a base destructor: the hooks below use m_mutex and
    // m_steps, which are destroyed as soon as this destructor body ends.
    ~recording_channel() override { static_cast<void>(StopWorker()); }

    // Returns what the test put in startResult and records no step, so a started worker shows an
    // empty list until its first event or request.
    HRESULT OnWorkerStartHook() { return startResult.load(); }
    HRESULT OnWorkerStopHook()
    {
        note("stop hook");
        return S_OK;
    }
    // Ids 98 and 99 are orders to the fake: they make it call back into the channel from the
    // worker thread. Any other id is just recorded, with " text" added if the data arrived as a
    // BSTR.
    HRESULT OnChannelEvent(VARIANT id, VARIANT data)
    {
        note("event " + std::to_string(id.ulVal) + (data.vt == VT_BSTR ? " text" : ""));
        // The result is kept in a member because the call happens on the worker thread, where the
        // test cannot see a return value.
        if (id.ulVal == 99)
            stopFromWorker = StopWorker();
        if (id.ulVal == 98) {
            CComPtr<IDtm> parent;
            parentOnWorker = GetParentDtmForThread(&parent);
        }
        return S_OK;
    }
    HRESULT ExecuteRequest(ULONG kind, SkoFDT_ChannelRequest&, BSTR* answer)
    {
        note("execute " + std::to_string(kind));
        *answer = SysAllocString(u"<answer/>");
        return S_OK;
    }
    // Marks the link as removed, which is what makes a later request on the same connection count
    // as one to drop.
    HRESULT RemoveRequestConnection(SkoFDT_ChannelRequest& record)
    {
        note("remove");
        record.connection->MarkRemoved();
        return S_OK;
    }
    HRESULT DeliverResponse(ULONG kind, IFdtCommunicationEvents* callback, BSTR, BSTR, bool)
    {
        note("deliver " + std::to_string(kind) + (callback ? " to caller" : " to nobody"));
        return S_OK;
    }
    HRESULT BuildTopologyScan(SkoFDT_ChannelRequest&, BSTR* answer)
    {
        *answer = SysAllocString(u"<scan/>");
        return S_OK;
    }
    HRESULT DeliverScanResponse(ULONG, IFrameDtmEvents*, BSTR, BSTR)
    {
        note("scan answered");
        return S_OK;
    }

    // Returns a copy made under the lock, since the worker may append, and so reallocate the
    // vector, while the test reads.
    std::vector<step> steps() const
    {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }
    std::vector<std::string> whats() const
    {
        std::vector<std::string> out;
        for (const step& s : steps())
            out.push_back(s.what);
        return out;
    }

    // Atomic because the test thread and the worker each touch these without taking m_mutex.
    std::atomic<HRESULT> startResult{S_OK};
    std::atomic<HRESULT> stopFromWorker{S_OK};
    // Starts as a failure, so that S_OK can come only from an event 98 that really ran.
    std::atomic<HRESULT> parentOnWorker{E_UNEXPECTED};

private:
    // Has to be called directly on the thread that does the work, because the thread id is taken
    // here, at the moment of recording.
    void note(const std::string& what)
    {
        std::lock_guard lock(m_mutex);
        m_steps.push_back({what, GetCurrentThreadId()});
    }
    mutable std::mutex m_mutex;
    std::vector<step> m_steps;
};

// Owns the fakes and the channel under test. SetUp prepares everything a start needs but does not
// start the worker, so each test chooses when, or whether, the thread exists.
class channel_worker : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = make_fake<vkq::test::fake_parent_dtm>();
        frame = make_fake<vkq::test::fake_channel_frame>();
        channel.SetChannelParent(parent->GetUnknown());
        channel.SetChannelFrame(frame);
    }
    // The worker is stopped before the parent and frame are cleared and released, so it cannot use
    // them while they go away. Tests may leave the worker running or already stopped; both must
    // give S_OK here.
    void TearDown() override
    {
        EXPECT_EQ(channel.StopWorker(), S_OK);
        channel.SetChannelParent(nullptr);
        channel.SetChannelFrame(nullptr);
        frame->Release();
        parent->Release();
    }

    // Posts an event and waits until the worker has run everything posted before it.
    void drain()
    {
        // The handle travels as the data of event 0. The end of the wait is recognised by the
        // recorded step "event 0", not by waiting on this handle.
        platform::unique_handle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        ASSERT_EQ(channel.PostAndWait(ChannelNoOpMessage, 0, 0, nullptr), S_OK);
        // A last event signals when the worker reaches it.
        ASSERT_EQ(channel.PostChannelEventBlock(0, CFdtVariant(platform::handle_value(done.get()))), S_OK);
        // Bounded far above what the worker needs, so a loaded machine does not fail the test.
        for (int i = 0; i < 20000 && channel.whats().empty(); ++i)
            Sleep(1);
        // Polls until "event 0" is the newest step; as posts run in order, all earlier ones are
        // then done. Call drain once per test and after the last post: a second call could be
        // satisfied by the first call's event 0. The limit is 20000 sleeps of at least about a
        // millisecond, so roughly 20 seconds.
        for (int i = 0; i < 20000; ++i) {
            auto all = channel.whats();
            if (!all.empty() && all.back() == "event 0")
                return;
            Sleep(1);
        }
        // FAIL returns from drain alone; the calling test goes on to its own checks.
        FAIL() << "the worker did not reach the last event";
    }

    // The record shares ownership of the link, so each queued request raises its use count by one.
    // A null link is accepted and serves the topology scan, which has no connection.
    std::unique_ptr<SkoFDT_ChannelRequest> request(std::shared_ptr<CkoFDT_ConnectionLink> link)
    {
        auto record = std::make_unique<SkoFDT_ChannelRequest>();
        record->connection = std::move(link);
        record->invokeId.reset(SysAllocString(u"id"));
        return record;
    }
    // Builds a link that is ready for requests. The tests pass callbacks that live on their own
    // stack, so the link must not outlast the test function.
    std::shared_ptr<CkoFDT_ConnectionLink> connection(IUnknown* callback)
    {
        auto link = std::make_shared<CkoFDT_ConnectionLink>();
        link->SetState(2);
        link->SetCallerCallback(callback);
        return link;
    }

    vkq::test::fake_parent_dtm* parent = nullptr;
    vkq::test::fake_channel_frame* frame = nullptr;
    recording_channel channel;
};

// Mixes two kinds of post to show they share one queue. An event leaves one step and a request
// two, execute then deliver, so the four posts and the closing event 0 make seven steps: 1 + 2 + 1
// + 2 + 1.
TEST_F(channel_worker, runs_events_and_requests_on_its_thread_in_posting_order)
{
    ASSERT_EQ(channel.StartWorker(), S_OK);
    EXPECT_EQ(channel.GetWorkerState(), WorkerStateRunning);
    EXPECT_TRUE(channel.IsWorkerRunning());
    fake_callback callback;
    auto link = connection(&callback);
    ASSERT_EQ(channel.PostChannelEventBlock(1, CFdtVariant(u"a")), S_OK);
    ASSERT_EQ(channel.PostRequest(RequestKindTransaction, request(link)), S_OK);
    ASSERT_EQ(channel.PostChannelEventBlock(2, CFdtVariant()), S_OK);
    ASSERT_EQ(channel.PostRequest(RequestKindConnect, request(link)), S_OK);
    drain();

    const std::vector<std::string> expected = {"event 1 text", "execute 3", "deliver 3 to caller", "event 2",
                                               "execute 1", "deliver 1 to caller", "event 0"};
    EXPECT_EQ(channel.whats(), expected);
    // Read while the worker still runs; it is the reference for every recorded step below.
    const DWORD worker = channel.GetWorkerThreadId();
    EXPECT_NE(worker, GetCurrentThreadId());
    for (const step& s : channel.steps())
        EXPECT_EQ(s.thread, worker) << s.what;
    link->ReleaseCallbacks();
}

TEST_F(channel_worker, a_second_start_keeps_the_running_thread)
{
    ASSERT_EQ(channel.StartWorker(), S_OK);
    const DWORD first = channel.GetWorkerThreadId();
    EXPECT_EQ(channel.StartWorker(), S_OK);
    EXPECT_EQ(channel.GetWorkerThreadId(), first);
}

TEST_F(channel_worker, stop_without_a_worker_succeeds)
{
    EXPECT_EQ(channel.StopWorker(), S_OK);
    ASSERT_EQ(channel.StartWorker(), S_OK);
    EXPECT_EQ(channel.StopWorker(), S_OK);
    EXPECT_FALSE(channel.HasWorkerThread());
    EXPECT_EQ(channel.GetWorkerState(), WorkerStateStopped);
    // One entry proves that the earlier stop, made when no worker existed, did not run the hook.
    EXPECT_EQ(channel.whats(), std::vector<std::string>{"stop hook"});
    EXPECT_EQ(channel.StopWorker(), S_OK);
}

// Each case takes away one condition and keeps the others, and all of them report E_FAIL. The same
// channel is used throughout, so a thread left by one case would show in the next.
TEST_F(channel_worker, a_start_that_fails_leaves_no_thread)
{
    struct failure {
        const char* why;
        bool parent;
        bool frame;
        HRESULT hook;
    };
    const failure cases[] = {{"no frame callback", true, false, S_OK},
                             {"no parent", false, true, S_OK},
                             {"the start hook fails", true, true, E_FAIL}};
    for (const failure& c : cases) {
        SCOPED_TRACE(c.why);
        channel.SetChannelParent(c.parent ? parent->GetUnknown() : nullptr);
        channel.SetChannelFrame(c.frame ? frame : nullptr);
        channel.startResult = c.hook;
        EXPECT_EQ(channel.StartWorker(), E_FAIL);
        EXPECT_FALSE(channel.HasWorkerThread());
        EXPECT_FALSE(channel.IsWorkerRunning());
        EXPECT_EQ(channel.GetWorkerState(), WorkerStateStopped);
    }
}

TEST_F(channel_worker, posts_without_a_worker_fail_and_free_their_blocks)
{
    EXPECT_EQ(channel.PostChannelEventBlock(1, CFdtVariant(u"freed by the poster")), E_UNEXPECTED);
    fake_callback callback;
    EXPECT_EQ(channel.PostRequest(RequestKindTransaction, request(connection(&callback))), E_UNEXPECTED);
    // The null record is refused with its own code although no worker runs either, so the argument
    // is checked before the worker is.
    EXPECT_EQ(channel.PostRequest(RequestKindTransaction, nullptr), E_INVALIDARG);
    EXPECT_EQ(channel.PostAndWait(ChannelNoOpMessage, 0, 0, nullptr), E_UNEXPECTED);
}

TEST_F(channel_worker, the_no_op_message_changes_nothing)
{
    // The message carries nonzero parameters, 1 and 2, to show that they have no effect; the
    // closing event 0 is then the sole step and the worker still runs.
    ASSERT_EQ(channel.StartWorker(), S_OK);
    ASSERT_EQ(channel.PostThreadEvent(ChannelNoOpMessage, 1, 2), S_OK);
    drain();
    EXPECT_EQ(channel.whats(), std::vector<std::string>{"event 0"});
    EXPECT_EQ(channel.GetWorkerState(), WorkerStateRunning);
}

// A thread that waited for its own end would never return, so the stop has to be refused rather
// than attempted. That drain succeeds after it shows the worker still takes events.
TEST_F(channel_worker, a_stop_from_the_worker_fails_at_once)
{
    ASSERT_EQ(channel.StartWorker(), S_OK);
    ASSERT_EQ(channel.PostChannelEventBlock(99, CFdtVariant()), S_OK);
    drain();
    EXPECT_EQ(channel.stopFromWorker.load(), E_FAIL);
    EXPECT_TRUE(channel.HasWorkerThread());
}

// Event 98 asks for the parent on the worker thread, and the test then asks on its own thread;
// both must succeed, and a null out pointer gives E_POINTER.
TEST_F(channel_worker, the_worker_reaches_the_parent_through_its_own_copy)
{
    ASSERT_EQ(channel.StartWorker(), S_OK);
    ASSERT_EQ(channel.PostChannelEventBlock(98, CFdtVariant()), S_OK);
    drain();
    EXPECT_EQ(channel.parentOnWorker.load(), S_OK);
    CComPtr<IDtm> own;
    EXPECT_EQ(channel.GetParentDtmForThread(&own), S_OK);
    EXPECT_EQ(channel.GetParentDtmForThread(nullptr), E_POINTER);
}

TEST_F(channel_worker, drops_requests_it_must_not_answer_and_goes_on)
{
    ASSERT_EQ(channel.StartWorker(), S_OK);
    fake_callback callback;
    // A connection removed while its request waited, one aborted, and a callback that cannot reach
    // the worker as IFdtCommunicationEvents: each drops its own request only.
    auto removed = connection(&callback);
    auto aborted = connection(&callback);
    vkq::test::fake_unknown notCallback;
    auto wrongCallback = connection(&notCallback);
    auto live = connection(&callback);
    // Marked before the post, so the worker cannot have run them first.
    removed->MarkRemoved();
    aborted->SetState(kConnectionStateAborted);
    ASSERT_EQ(channel.PostRequest(RequestKindTransaction, request(removed)), S_OK);
    ASSERT_EQ(channel.PostRequest(RequestKindTransaction, request(aborted)), S_OK);
    ASSERT_EQ(channel.PostRequest(RequestKindTransaction, request(wrongCallback)), S_OK);
    // From here on one live link is used three times: the transaction executes and delivers, the
    // abort leaves just "remove", and that removal makes the last transaction drop. Six requests
    // thus leave three steps before event 0.
    ASSERT_EQ(channel.PostRequest(RequestKindTransaction, request(live)), S_OK);
    ASSERT_EQ(channel.PostRequest(RequestKindAbort, request(live)), S_OK);
    ASSERT_EQ(channel.PostRequest(RequestKindTransaction, request(live)), S_OK);
    drain();
    const std::vector<std::string> expected = {"execute 3", "deliver 3 to caller", "remove", "event 0"};
    EXPECT_EQ(channel.whats(), expected);
    for (auto* link : {&removed, &aborted, &wrongCallback, &live})
        (*link)->ReleaseCallbacks();
}

TEST_F(channel_worker, a_released_communication_answers_only_topology_scans)
{
    ASSERT_EQ(channel.StartWorker(), S_OK);
    // Set after the start and before any post, so both requests meet the released state. The
    // transaction leaves no trace, while the scan is answered even with a null connection.
    channel.SetWorkerState(WorkerStateCommunicationReleased);
    fake_callback callback;
    auto link = connection(&callback);
    ASSERT_EQ(channel.PostRequest(RequestKindTransaction, request(link)), S_OK);
    ASSERT_EQ(channel.PostRequest(RequestKindTopologyScan, request(nullptr)), S_OK);
    drain();
    EXPECT_EQ(channel.whats(), (std::vector<std::string>{"scan answered", "event 0"}));
    link->ReleaseCallbacks();
}

// How many of the 20 requests run before the stop is left open, so the test checks no steps. Every
// record, run or not, must have given up its share of the link, which leaves the local pointer as
// the one owner.
TEST_F(channel_worker, requests_queued_at_the_stop_are_freed)
{
    ASSERT_EQ(channel.StartWorker(), S_OK);
    fake_callback callback;
    auto link = connection(&callback);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(channel.PostRequest(RequestKindTransaction, request(link)), S_OK);
    ASSERT_EQ(channel.PostChannelEventBlock(7, CFdtVariant(u"queued")), S_OK);
    EXPECT_EQ(channel.StopWorker(), S_OK);
    // What did not run is gone with its records (the sanitizer builds see a leak otherwise).
    EXPECT_EQ(link.use_count(), 1);
    link->ReleaseCallbacks();
}

}  // namespace
