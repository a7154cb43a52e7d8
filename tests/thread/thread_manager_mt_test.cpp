// The DTM thread manager: start and stop of the DTM thread with a DTM double, posts and the
// synchronous attach through the thread object's proxy, the refresh tick switch, progress reports
// and the queue of early traces.
#include "dtm_double.h"
#include "thread/koFdtDtmThread.h"
#include "thread/koFdtThreadManager.h"
#include "platform/com.h"
#include "platform/user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vkq::test;
namespace op = DtmThreadOperation;

namespace {

constexpr CLSID kThreadClass = platform::make_guid("7A6F1D2E-0C4B-4E55-9D7A-3B1E2F6C8A01");
constexpr CLSID kSlowThreadClass = platform::make_guid("7A6F1D2E-0C4B-4E55-9D7A-3B1E2F6C8A02");
// No class is registered under this id in the suite, so a manager given it cannot create its
// thread object and its start has to fail.
constexpr CLSID kMissingClass = platform::make_guid("7A6F1D2E-0C4B-4E55-9D7A-3B1E2F6C8A03");

// The count runs on across the tests of the suite, so a test takes its value first and compares
// with the difference.
std::atomic<int> g_created{0};

HRESULT counting_creator(IUnknown* outer, REFIID riid, void** ppv)
{
    ++g_created;
    return CreateDtmThreadInstance(outer, riid, ppv);
}

// A thread object whose thread lingers after its loop has ended.
std::atomic<bool> g_slow_gone{false};
// Wraps a real thread object and passes the calls that matter on to it, so that only the end of
// Run differs. It owns one reference to the wrapped object and gives it back in the destructor.
class slow_thread final : public vkq::test::counted<slow_thread, IkoFdtDtmThread> {
public:
    // Takes over the caller's reference without an AddRef; slow_creator hands in the one it got
    // from CreateDtmThreadInstance.
    explicit slow_thread(IkoFdtDtmThread* inner) : m_inner(inner) {}
    HRESULT GetTypeInfoCount(UINT* n) override { return m_inner->GetTypeInfoCount(n); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT Execute(VARIANT c, VARIANT a, VARIANT* r) override { return m_inner->Execute(c, a, r); }
    HRESULT Run() override
    {
        const HRESULT hr = m_inner->Run();
        // The loop is over here but the thread is not. The delay has to stay well above the stop
        // time-out set in the test that uses this class (200 ms), otherwise the thread would end
        // in time.
        Sleep(1500);
        return hr;
    }
    HRESULT SetTimerInterval(VARIANT ms) override { return m_inner->SetTimerInterval(ms); }

private:
    ~slow_thread()
    {
        m_inner->Release();
        // Set after the wrapped object was released, so whoever sees true can go on to check the
        // reference counts.
        g_slow_gone = true;
    }
    IkoFdtDtmThread* m_inner;
};

// The outer object is ignored, so aggregation is not supported. A wrapper is made only once the
// real object exists.
HRESULT slow_creator(IUnknown*, REFIID riid, void** ppv)
{
    IkoFdtDtmThread* inner = nullptr;
    HRESULT hr = CreateDtmThreadInstance(nullptr, IID_IkoFdtDtmThread, reinterpret_cast<void**>(&inner));
    if (FAILED(hr))
        return hr;
    auto* wrapper = vkq::test::make_fake<slow_thread>(inner);
    hr = wrapper->QueryInterface(riid, ppv);
    // Drops the creator's own reference. After a successful query the caller holds the only one;
    // after a failed query this destroys the wrapper and, through its destructor, the wrapped
    // object.
    wrapper->Release();
    return hr;
}

// Waits, dispatching, until the condition holds (20 s at most).
template <class Condition>
bool eventually(Condition&& condition)
{
    // The condition is tested before the clock, so one that already holds returns true without
    // dispatching or sleeping. The limit is looked at between tries only and cannot cut short a
    // condition that blocks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // A condition may depend on a call that reaches this thread as a window message; with the
        // sleep alone it would not come true.
        platform::dispatch_window_messages();
        Sleep(5);
    }
    return true;
}

class ThreadManagerTest : public ::testing::Test {
protected:
    // The class ids are registered once for the whole suite. The cookies have to be kept, as
    // revoking takes the cookie and not the class id.
    static void SetUpTestSuite()
    {
        s_cookies.push_back(platform::register_class(kThreadClass, &counting_creator));
        s_cookies.push_back(platform::register_class(kSlowThreadClass, &slow_creator));
    }
    static void TearDownTestSuite()
    {
        for (DWORD cookie : s_cookies)
            platform::revoke_class(cookie);
        s_cookies.clear();
    }
    void SetUp() override
    {
        dtm = vkq::test::make_fake<fake_dtm>();
        frame = vkq::test::make_fake<fake_frame>();
    }
    void TearDown() override
    {
        // A progress worker can outlast the test body and still hold the doubles, so the counts
        // are checked only after the last worker has ended. A release that returns 0 shows that
        // the fixture held the last reference; a leaked one gives a higher number.
        EXPECT_TRUE(eventually([] { return RunningWorkerCount() == 0; }));
        EXPECT_EQ(dtm->Release(), 0u);
        EXPECT_EQ(frame->Release(), 0u);
    }
    // Adds no reference: the pointer is good as long as the fixture holds its own. Going through a
    // named interface settles which IUnknown base is meant.
    IUnknown* dtm_unknown() const { return static_cast<IkoFdtBaseDTM*>(dtm); }
    IUnknown* frame_unknown() const { return static_cast<IFrameContainerCallback*>(frame); }

    fake_dtm* dtm = nullptr;
    fake_frame* frame = nullptr;
    static inline std::vector<DWORD> s_cookies;
};

TEST_F(ThreadManagerTest, StartAttachesTheDtmAndStopDetachesIt)
{
    const int created = g_created.load();
    {
        CkoFDT_ThreadManagerImpl manager(kThreadClass);
        EXPECT_TRUE(manager.StopDtmThread());  // without a thread: nothing to do
        ASSERT_TRUE(manager.StartDtmThread(dtm_unknown()));
        EXPECT_TRUE(manager.IsDtmThreadRunning());
        EXPECT_GT(dtm->refs(), 1u);  // attached before the start returned
        // A start while the thread runs succeeds without making a second object, which the
        // creation count shows: it has gone up by one, not two.
        EXPECT_TRUE(manager.StartDtmThread(dtm_unknown()));
        EXPECT_EQ(g_created.load(), created + 1);

        // The synchronous attach has happened when the send returns.
        const ULONG frameRefs = frame->refs();
        EXPECT_EQ(manager.SendToDtmThread(op::AttachFrameSync, frame_unknown()), S_OK);
        EXPECT_GT(frame->refs(), frameRefs);

        EXPECT_EQ(manager.PostToDtmThread(op::NotifyErrorMessage, text(u"hello")), S_OK);
        // A code that is not taken is answered with S_FALSE, which keeps it apart from the E_FAIL
        // of a post without a thread further down.
        EXPECT_EQ(manager.PostToDtmThread(36, text(u"x")), S_FALSE);
        EXPECT_TRUE(eventually([&] { return frame->log.count("8 DTM1 hello") == 1; }));

        EXPECT_TRUE(manager.StopDtmThread());
        EXPECT_FALSE(manager.IsDtmThreadRunning());
        EXPECT_EQ(manager.PostToDtmThread(op::NotifyErrorMessage, text(u"late")), E_FAIL);
        EXPECT_EQ(dtm->refs(), 1u);    // detached by the stop
        EXPECT_EQ(frame->refs(), 1u);  // the thread object is gone with its thread
        EXPECT_TRUE(manager.StopDtmThread());
        // A stop that runs out of time leaves a trace, so an empty list shows that the thread
        // ended within the limit.
        EXPECT_TRUE(manager.PendingTraces().empty());
    }
}

TEST_F(ThreadManagerTest, PostsOfRecordsAndTheOnlineStepReachTheThread)
{
    CkoFDT_ThreadManagerImpl manager(kThreadClass);
    ASSERT_TRUE(manager.StartDtmThread(dtm_unknown()));
    EXPECT_EQ(manager.SendToDtmThread(op::AttachFrameSync, frame_unknown()), S_OK);
    platform::unique_bstr id = platform::make_bstr(u"U1");
    platform::unique_bstr request = platform::make_bstr(u"/FDT");
    EXPECT_EQ(manager.PostOnlineParamData(op::UploadParameters, id.get(), request.get()), S_OK);
    EXPECT_TRUE(eventually([&] { return frame->log.count("10 U1 ok") == 1; }));
    SParamUpdateInfo info(1006, 500);
    // The result of the job itself comes back through the post. This has to stand before the add:
    // once parameter 1006 has a timer, the change would succeed.
    EXPECT_EQ(manager.PostRecordToDtmThread(op::ChangeRefreshTimer, &info), E_FAIL);  // no such timer
    EXPECT_EQ(manager.PostRecordToDtmThread(op::AddRefreshTimer, &info), S_OK);
    EXPECT_EQ(manager.PostRecordToDtmThread(op::AddRefreshTimer, nullptr), E_FAIL);
    EXPECT_EQ(manager.StartDtmThreadTimer(), S_OK);
    EXPECT_EQ(manager.StopDtmThreadTimer(), S_OK);

    // Going online: state 10 at once, the channels reset on the thread, then the event.
    dtm->state = 9;
    // Manual reset: the signal stays even if the thread sets the event before the wait below
    // begins.
    platform::unique_handle online(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // The handle travels as a plain number, which adds no ownership. The event must therefore stay
    // open until the thread has set it, and the wait that follows sees to that.
    EXPECT_EQ(manager.PostToDtmThread(op::GoOnline, ui4(platform::handle_value(online.get()))), S_OK);
    EXPECT_TRUE(WaitPumpingMessagesTimeout(online.get(), 20000));
    EXPECT_EQ(dtm->state.load(), 10);
    EXPECT_EQ(dtm->log.count("ResetChannels"), 1u);
    EXPECT_TRUE(manager.StopDtmThread());
}

TEST_F(ThreadManagerTest, ClassThatCannotBeCreatedGivesNoThread)
{
    CkoFDT_ThreadManagerImpl manager(kMissingClass);
    EXPECT_FALSE(manager.StartDtmThread(dtm_unknown()));
    EXPECT_FALSE(manager.IsDtmThreadRunning());
    EXPECT_EQ(manager.PostToDtmThread(op::NotifyErrorMessage, text(u"x")), E_FAIL);
    EXPECT_EQ(manager.StartDtmThreadTimer(), E_FAIL);
    // The failed start has given back whatever it took of the DTM.
    EXPECT_EQ(dtm->refs(), 1u);
}

// Fails under AddressSanitizer if the start block lives on the starter's stack: the thread writes
// its stream into it after the starter has given up.
TEST_F(ThreadManagerTest, FailedStartWaitLeavesTheBlockToTheThread)
{
    CkoFDT_ThreadManagerImpl manager(kThreadClass);
    // Replaces the wait for the new thread by one that fails at once, so the starter gives up
    // while the thread is still starting normally.
    manager.m_startWait = [](HANDLE) -> BOOL { return FALSE; };
    EXPECT_FALSE(manager.StartDtmThread(dtm_unknown()));
    EXPECT_TRUE(manager.IsDtmThreadRunning());  // the handle stays held
    // TRUE only says that a thread is held. The post that follows still fails, because the first
    // start did not get as far as a usable thread object.
    EXPECT_TRUE(manager.StartDtmThread(dtm_unknown()));
    EXPECT_EQ(manager.PostToDtmThread(op::NotifyErrorMessage, text(u"x")), E_FAIL);
    EXPECT_TRUE(manager.StopDtmThread());
    EXPECT_TRUE(manager.PendingTraces().empty());  // it ended in time
    EXPECT_EQ(dtm->refs(), 1u);
}

// Fails if the stop terminates a thread that does not end in time, or waits for it without limit.
TEST_F(ThreadManagerTest, ThreadThatDoesNotEndInTimeIsReportedAndLeftToEnd)
{
    g_slow_gone = false;
    {
        CkoFDT_ThreadManagerImpl manager(kSlowThreadClass);
        // With 200 ms here and 1500 ms of sleep at the end of Run, the stop gives up about 1300 ms
        // before the thread can end.
        manager.m_stopTimeout = 200;
        ASSERT_TRUE(manager.StartDtmThread(dtm_unknown()));
        // The stop returns TRUE after a time-out too; the trace is what tells the two outcomes
        // apart.
        EXPECT_TRUE(manager.StopDtmThread());
        const auto traces = manager.PendingTraces();
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_NE(traces[0].find(u"did not end"), std::u16string::npos);
        EXPECT_FALSE(g_slow_gone.load());
    }
    // The manager is gone; the thread ends by itself without touching it.
    EXPECT_TRUE(eventually([] { return g_slow_gone.load(); }));
    EXPECT_EQ(dtm->refs(), 1u);
}

TEST_F(ThreadManagerTest, TracesQueuedBeforeTheFlushArePostedOnceInOrder)
{
    CkoFDT_ThreadManagerImpl manager(kThreadClass);
    manager.Trace(u"early");
    ASSERT_TRUE(manager.StartDtmThread(dtm_unknown()));
    EXPECT_EQ(manager.SendToDtmThread(op::AttachFrameSync, frame_unknown()), S_OK);
    // Still queued, although thread and frame are both there: it is the flush, not the attach,
    // that turns later traces into direct posts.
    manager.Trace(u"second");
    manager.Trace(nullptr);
    manager.Trace(u"");
    // The null and the empty text were dropped, which leaves "early" and "second".
    EXPECT_EQ(manager.PendingTraces().size(), 2u);
    EXPECT_EQ(manager.FlushPendingTraces(), S_OK);
    EXPECT_EQ(manager.FlushPendingTraces(), S_FALSE);
    manager.Trace(u"direct");
    EXPECT_TRUE(manager.PendingTraces().empty());
    // The log counts entries that contain the given text as a part, so "8" takes in all three
    // reports whatever their wording.
    EXPECT_TRUE(eventually([&] { return frame->log.count("8") == 3; }));
    EXPECT_EQ(frame->log.entries(), (std::vector<std::string>{"8 DTM1 early", "8 DTM1 second", "8 DTM1 direct"}));
    EXPECT_TRUE(manager.StopDtmThread());
}

// Fails under ThreadSanitizer, and loses or repeats texts, if the flush and the traces that come
// from any thread meanwhile share the pending list unguarded.
TEST_F(ThreadManagerTest, TracesFromManyThreadsDuringTheFlushArriveOnceInTheirOrder)
{
    CkoFDT_ThreadManagerImpl manager(kThreadClass);
    ASSERT_TRUE(manager.StartDtmThread(dtm_unknown()));
    EXPECT_EQ(manager.SendToDtmThread(op::AttachFrameSync, frame_unknown()), S_OK);
    constexpr int kThreads = 4;
    constexpr int kTexts = 50;
    std::vector<std::thread> tracers;
    for (int t = 0; t < kThreads; ++t) {
        tracers.emplace_back([&manager, t] {
            for (int i = 0; i < kTexts; ++i) {
                // Builds texts such as "t2 17": the number of the tracing thread, then its own
                // running number.
                std::u16string s = u"t";
                s += static_cast<char16_t>(u'0' + t);
                s += u' ';
                for (char c : std::to_string(i))
                    s += static_cast<char16_t>(c);
                manager.Trace(s.c_str());
            }
        });
    }
    // Gives the tracers a chance to queue some texts first, so that the flush is likely to run in
    // the middle of their work. The result does not depend on how many got in.
    Sleep(1);
    manager.FlushPendingTraces();
    for (auto& tracer : tracers)
        tracer.join();
    // All tracers are joined, so nothing can be added any more and this takes whatever is still
    // queued.
    manager.FlushPendingTraces();
    const bool arrived = eventually([&] { return frame->log.count("8 ") == kThreads * kTexts; });
    // Stopped before the assertion, because a failed ASSERT leaves the test at once. The arrivals
    // were awaited before that, as a stopped thread takes no more posts.
    EXPECT_TRUE(manager.StopDtmThread());
    ASSERT_TRUE(arrived);
    // Holds the number expected next from each tracer. Order is required within one tracer only;
    // the texts of different tracers may mix freely.
    std::vector<int> next(static_cast<size_t>(kThreads), 0);
    for (const std::string& entry : frame->log.entries()) {
        // The prefix is 8 characters long, so in "8 DTM1 t2 17" index 8 holds the digit '2' and t
        // becomes 2.
        const int t = entry[std::string("8 DTM1 t").size()] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // If "t2 17" were lost, "t2 18" would be compared with "t2 17" and fail; a repeated or
        // overtaken text fails in the same way.
        EXPECT_EQ(entry, "8 DTM1 t" + std::to_string(t) + " " + std::to_string(next[static_cast<size_t>(t)]));
        ++next[static_cast<size_t>(t)];
    }
}

TEST_F(ThreadManagerTest, ProgressWhileOneIsOnItsWayIsDroppedUnlessItMustBeShown)
{
    CkoFDT_ThreadManagerImpl manager(kThreadClass);
    platform::unique_handle entered(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    platform::unique_handle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // Keeps the first report inside the frame's callback until release is set, and tells through
    // entered that it got there. The limit of 20 s keeps a failing test from hanging.
    frame->on_progress = [&] {
        SetEvent(entered.get());
        WaitForSingleObject(release.get(), 20000);
    };
    platform::unique_bstr first = platform::make_bstr(u"first");
    platform::unique_bstr second = platform::make_bstr(u"second");
    platform::unique_bstr last = platform::make_bstr(u"last");
    // Refused for want of a frame. It must not count as a report on its way, or the next one would
    // be dropped.
    EXPECT_EQ(manager.ReportProgress(nullptr, dtm_unknown(), first.get(), 10, VARIANT_TRUE), E_FAIL);
    ASSERT_EQ(manager.ReportProgress(frame_unknown(), dtm_unknown(), first.get(), 10, VARIANT_TRUE), S_OK);
    ASSERT_TRUE(WaitPumpingMessagesTimeout(entered.get(), 20000));
    // A dropped report is answered with S_OK like a delivered one, so only the frame's log can
    // show the difference.
    EXPECT_EQ(manager.ReportProgress(frame_unknown(), dtm_unknown(), second.get(), 20, VARIANT_TRUE), S_OK);  // dropped
    // The next report blocks this thread until the first is through, so another thread has to let
    // the first one go.
    std::thread releaser([&] {
        Sleep(50);
        SetEvent(release.get());
    });
    // Not shown: waits for the first report, then reports.
    EXPECT_EQ(manager.ReportProgress(frame_unknown(), dtm_unknown(), last.get(), 100, VARIANT_FALSE), S_OK);
    releaser.join();
    EXPECT_TRUE(eventually([&] { return frame->log.count("9 ") == 2; }));
    EXPECT_EQ(frame->log.entries(), (std::vector<std::string>{"9 DTM1 first 10 show", "9 DTM1 last 100 hide"}));
    EXPECT_TRUE(eventually([] { return RunningWorkerCount() == 0; }));
    // The callback refers to events local to this test, so it is taken away before they close, and
    // only after the workers that might call it have ended.
    frame->on_progress = nullptr;
}

// Fails if a progress worker that cannot start leaves the ready event reset: every later report
// that must be shown is then dropped and every other one waits without limit.
TEST_F(ThreadManagerTest, ProgressWorkerThatCannotStartReleasesTheNextReport)
{
    CkoFDT_ThreadManagerImpl manager(kThreadClass);
    platform::unique_bstr title = platform::make_bstr(u"scan");
    // The frame stands in the DTM's place and lacks the DTM interface, so the worker cannot be
    // started.
    EXPECT_EQ(manager.ReportProgress(frame_unknown(), frame_unknown(), title.get(), 5, VARIANT_TRUE), E_FAIL);
    // A time-out of 0 only looks at the state: WAIT_OBJECT_0 means the event is set.
    EXPECT_EQ(WaitForSingleObject(manager.GetReadyEvent(), 0), WAIT_OBJECT_0);
    ASSERT_EQ(manager.ReportProgress(frame_unknown(), dtm_unknown(), title.get(), 50, VARIANT_TRUE), S_OK);
    // The S_OK above proves little, since a dropped report gives it too; the entry in the log
    // shows that the report got through.
    EXPECT_TRUE(eventually([&] { return frame->log.count("9 DTM1 scan 50 show") == 1; }));
    EXPECT_TRUE(WaitPumpingMessagesTimeout(manager.GetReadyEvent(), 20000));
}

}  // namespace

namespace {

TEST(DtmThreadClass, ObjectMapRowCreatesAnObjectWithItsThreeInterfaces)
{
    // Static, because the constexpr row stores this address and only an object with static storage
    // has an address that is a constant expression.
    static constexpr CLSID kClass = platform::make_guid("7A6F1D2E-0C4B-4E55-9D7A-3B1E2F6C8A04");
    static constexpr _ATL_OBJMAP_ENTRY row = DtmThreadObjectEntry(&kClass, nullptr);
    EXPECT_EQ(row.pclsid, &kClass);
    IkoFdtDtmThread* thread = nullptr;
    ASSERT_EQ(row.pfnCreateInstance(nullptr, IID_IkoFdtDtmThread, reinterpret_cast<void**>(&thread)), S_OK);
    IDtmThread* own = nullptr;
    ASSERT_EQ(thread->QueryInterface(IID_IDtmThread, reinterpret_cast<void**>(&own)), S_OK);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(thread->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // The object has an IDispatch base under each of its two own interfaces; the query has to give
    // the one under IDtmThread.
    EXPECT_EQ(static_cast<IDispatch*>(own), dispatch);
    IUnknown* fromThread = nullptr;
    IUnknown* fromOwn = nullptr;
    thread->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromThread));
    own->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromOwn));
    // COM compares objects by their IUnknown pointer, so the query must give the same one
    // whichever interface it starts from.
    EXPECT_EQ(fromThread, fromOwn);  // one identity
    // Starts at 1 so that the 0 checked below must have been written by the call; 0 means that the
    // object offers no type information.
    UINT count = 1;
    EXPECT_EQ(thread->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // Outside its loop the object queues nothing: no thread runs its jobs yet.
    platform::unique_variant code = ui4(op::NotifyErrorMessage);
    EXPECT_EQ(thread->Execute(code, text(u"x"), nullptr), S_OK);
    fromThread->Release();
    fromOwn->Release();
    dispatch->Release();
    own->Release();
    // Five references were handed out: one by the creation and four by the queries. With the other
    // four given back, this one has to be the last.
    EXPECT_EQ(thread->Release(), 0u);
    IUnknown* viaCreator = nullptr;
    ASSERT_EQ(CreateDtmThreadInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&viaCreator)), S_OK);
    EXPECT_EQ(viaCreator->Release(), 0u);
}

}  // namespace
