// Message queues across threads: SendMessage to another thread's window, threads sending to each
// other, windows whose thread ended, MsgWaitForMultipleObjects woken by other threads, pumped waits
// serving other threads' calls.
#include "platform/user.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using platform::unique_handle;

constexpr DWORD bound_ms = 10000;
constexpr UINT WM_DOUBLE = WM_USER + 1;     // answers wParam * 2
constexpr UINT WM_SEND_BACK = WM_USER + 2;  // sends WM_DOUBLE to the HWND in lParam and answers its result + 1
constexpr UINT WM_IDENTIFY = WM_USER + 3;   // answers the handling thread's id

LRESULT CALLBACK worker_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_DOUBLE:
        return static_cast<LRESULT>(wp * 2);
    case WM_SEND_BACK:
        return SendMessageA(reinterpret_cast<HWND>(lp), WM_DOUBLE, wp, 0) + 1;
    case WM_IDENTIFY:
        return static_cast<LRESULT>(GetCurrentThreadId());
    default:
        return DefWindowProcA(h, msg, wp, lp);
    }
}

void register_worker_class()
{
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = worker_proc;
        wc.lpszClassName = "MtWorkerWindow";
        return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
}

HWND make_window()
{
    return CreateWindowExA(0, "MtWorkerWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// A thread with a hidden window and a message loop (or none, with `pump` false), ended by WM_QUIT
// or, without loop, by the `finish` event.
class window_thread {
public:
    explicit window_thread(bool pump = true, bool destroy_at_end = true) : m_pump(pump), m_destroy(destroy_at_end)
    {
        m_ready.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        m_finish.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        m_thread.reset(CreateThread(nullptr, 0, &window_thread::proc, this, 0, &m_id));
        EXPECT_EQ(WaitForSingleObject(m_ready.get(), bound_ms), WAIT_OBJECT_0);
    }
    ~window_thread() { stop(); }

    void stop()
    {
        if (!m_thread)
            return;
        if (m_pump)
            PostThreadMessageA(m_id, WM_QUIT, 0, 0);
        SetEvent(m_finish.get());
        EXPECT_EQ(WaitForSingleObject(m_thread.get(), bound_ms), WAIT_OBJECT_0);
        m_thread.reset();
    }

    HWND hwnd() const { return m_hwnd; }
    DWORD id() const { return m_id; }
    HANDLE thread() const { return m_thread.get(); }
    HANDLE finish() const { return m_finish.get(); }

private:
    static DWORD WINAPI proc(LPVOID p)
    {
        auto* self = static_cast<window_thread*>(p);
        self->m_hwnd = make_window();
        SetEvent(self->m_ready.get());
        if (self->m_pump) {
            MSG m;
            while (vkq::test::message_within() && GetMessageA(&m, nullptr, 0, 0) > 0)
                DispatchMessageA(&m);
        } else {
            WaitForSingleObject(self->m_finish.get(), bound_ms);
        }
        if (self->m_destroy)
            DestroyWindow(self->m_hwnd);
        return 0;
    }

    bool m_pump;
    bool m_destroy;
    unique_handle m_ready;
    unique_handle m_finish;
    unique_handle m_thread;
    DWORD m_id = 0;
    HWND m_hwnd = nullptr;
};

class UserThreads : public ::testing::Test {
protected:
    void SetUp() override { register_worker_class(); }
};

TEST_F(UserThreads, SendMessageToAnotherThreadsWindowReturnsItsResult)
{
    window_thread t;
    ASSERT_NE(t.hwnd(), nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(t.hwnd(), nullptr), t.id());
    EXPECT_EQ(SendMessageA(t.hwnd(), WM_DOUBLE, 21, 0), 42);
    EXPECT_EQ(static_cast<DWORD>(SendMessageA(t.hwnd(), WM_IDENTIFY, 0, 0)), t.id());
    DWORD_PTR result = 0;
    EXPECT_NE(SendMessageTimeoutA(t.hwnd(), WM_DOUBLE, 5, 0, SMTO_NORMAL, bound_ms, &result), 0);
    EXPECT_EQ(result, 10u);
}

TEST_F(UserThreads, SenderHandlesMessagesSentBackWhileItWaits)
{
    window_thread t;
    platform::unique_hwnd mine(make_window());
    ASSERT_TRUE(mine);
    // The other thread's procedure sends to our window while we wait for its answer.
    EXPECT_EQ(SendMessageA(t.hwnd(), WM_SEND_BACK, 10, reinterpret_cast<LPARAM>(mine.get())), 21);
}

TEST_F(UserThreads, TwoThreadsSendingToEachOtherDoNotDeadlock)
{
    struct side {
        HWND own = nullptr;
        std::atomic<int> good{0};
        unique_handle ready{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        unique_handle finished{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    };
    side s1, s2;
    // Both send at the same time, with no message loop: each one's wait serves the other.
    auto run = [](side& me, side& peer) {
        platform::unique_hwnd w(make_window());
        me.own = w.get();
        SetEvent(me.ready.get());
        ASSERT_EQ(WaitForSingleObject(peer.ready.get(), bound_ms), WAIT_OBJECT_0);
        for (int i = 0; i < 200; ++i)
            if (SendMessageA(peer.own, WM_DOUBLE, static_cast<WPARAM>(i), 0) == 2 * i)
                ++me.good;
        SetEvent(me.finished.get());
        // Keep serving the peer until it is done as well.
        EXPECT_EQ(platform::wait_pumping_window_messages(peer.finished.get(), bound_ms), WAIT_OBJECT_0);
    };
    std::thread t1(run, std::ref(s1), std::ref(s2));
    std::thread t2(run, std::ref(s2), std::ref(s1));
    t1.join();
    t2.join();
    EXPECT_EQ(s1.good.load(), 200);
    EXPECT_EQ(s2.good.load(), 200);
}

TEST_F(UserThreads, SendMessageToAWindowWhoseThreadEndedReturnsAtOnce)
{
    window_thread t(true, false);  // leaves its window behind
    const HWND orphan = t.hwnd();
    t.stop();
    EXPECT_FALSE(IsWindow(orphan));
    EXPECT_EQ(SendMessageA(orphan, WM_DOUBLE, 4, 0), 0);
    EXPECT_FALSE(PostMessageA(orphan, WM_DOUBLE, 4, 0));
    EXPECT_FALSE(PostThreadMessageA(t.id(), WM_DOUBLE, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(UserThreads, ThreadEndingUnderAWaitingSenderReleasesIt)
{
    window_thread t(false, false);  // never handles what is sent to it
    std::thread closer([&] {
        Sleep(50);
        SetEvent(t.finish());
    });
    EXPECT_EQ(SendMessageA(t.hwnd(), WM_DOUBLE, 4, 0), 0);
    closer.join();
    t.stop();
}

TEST_F(UserThreads, SendMessageTimeoutGivesUpOnAThreadThatDoesNotAnswer)
{
    window_thread t(false);
    DWORD_PTR result = 77;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutA(t.hwnd(), WM_DOUBLE, 4, 0, SMTO_NORMAL, 50, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(result, 77u);
}

// The message given up leaves the receiver's queue: it is neither handled later nor still
// reported as input waiting there.
TEST_F(UserThreads, MessageGivenUpBySendMessageTimeoutLeavesTheQueue)
{
    std::atomic<HWND> target{nullptr};
    std::atomic<DWORD> wait_result{0};
    std::atomic<int> handled{0};
    unique_handle ready(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    unique_handle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread receiver([&] {
        platform::unique_hwnd w(make_window());
        target = w.get();
        SetEvent(ready.get());
        WaitForSingleObject(go.get(), bound_ms);  // not pumping while the sender waits
        wait_result = MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        MSG m;
        PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
        handled = static_cast<int>(platform::dispatch_window_messages());
    });
    EXPECT_EQ(WaitForSingleObject(ready.get(), bound_ms), WAIT_OBJECT_0);  // the receiver runs: no ASSERT
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutA(target.load(), WM_DOUBLE, 4, 0, SMTO_NORMAL, 50, &result), 0);
    SetEvent(go.get());
    receiver.join();
    EXPECT_EQ(wait_result.load(), WAIT_TIMEOUT);
    EXPECT_EQ(handled.load(), 0);
}

TEST_F(UserThreads, OnlyTheOwningThreadDestroysAWindow)
{
    window_thread t;
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(t.hwnd()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsWindow(t.hwnd()));
}

TEST_F(UserThreads, MsgWaitReturnsForInputPostedByAnotherThreadAndForTheHandle)
{
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    unique_handle ev(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    HANDLE h = ev.get();
    const DWORD self = GetCurrentThreadId();

    std::thread poster([self] {
        Sleep(20);
        PostThreadMessageA(self, WM_DOUBLE, 1, 0);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, bound_ms, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    poster.join();
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_DOUBLE);

    std::thread signaller([h] {
        Sleep(20);
        SetEvent(h);
    });
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &h, bound_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
    signaller.join();
}

TEST_F(UserThreads, MsgWaitReturnsForAMessageSentByAnotherThread)
{
    platform::unique_hwnd mine(make_window());
    std::atomic<LRESULT> answer{0};
    std::thread sender([&] { answer = SendMessageA(mine.get(), WM_DOUBLE, 8, 0); });
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, bound_ms, QS_SENDMESSAGE), WAIT_OBJECT_0);
    MSG m;
    // PeekMessage answers the sent message; nothing posted is there.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    sender.join();
    EXPECT_EQ(answer.load(), 16);
}

TEST_F(UserThreads, PostsFromSeveralThreadsKeepEachPostersOrder)
{
    window_thread sink(false);  // a queue that nobody reads until we look
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    const DWORD self = GetCurrentThreadId();
    auto post = [self](WPARAM poster) {
        for (LPARAM i = 0; i < 300; ++i)
            PostThreadMessageA(self, WM_DOUBLE, poster, i);
    };
    std::thread a(post, 1), b(post, 2);
    a.join();
    b.join();
    LPARAM next[3] = {0, 0, 0};
    int count = 0;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        ASSERT_EQ(m.lParam, next[m.wParam]) << "poster " << m.wParam;
        ++next[m.wParam];
        ++count;
    }
    EXPECT_EQ(count, 600);
}

TEST_F(UserThreads, PumpedWaitServesOtherThreadsAndLeavesThreadMessages)
{
    platform::unique_hwnd mine(make_window());
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_IDENTIFY, 0, 0));  // a job of our own loop
    unique_handle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<LRESULT> sent{0}, posted_ok{0};
    std::thread other([&] {
        // A call into our thread (sent) and a message posted to our window, then the signal.
        sent = SendMessageA(mine.get(), WM_DOUBLE, 50, 0);
        posted_ok = PostMessageA(mine.get(), WM_DOUBLE, 1, 0);
        SetEvent(done.get());
    });
    EXPECT_EQ(platform::wait_pumping_window_messages(done.get(), bound_ms), WAIT_OBJECT_0);
    other.join();
    EXPECT_EQ(sent.load(), 100);
    EXPECT_TRUE(posted_ok.load());
    // The thread message is still there for the thread's own loop.
    bool job_found = false;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        job_found = job_found || (m.message == WM_IDENTIFY && m.hwnd == nullptr);
    EXPECT_TRUE(job_found);
}

// Several threads send to and post to each other's windows while one of them keeps replacing its
// window: every answer is either right or 0 for a window already gone, and nothing hangs.
TEST_F(UserThreads, SendsAndPostsAmongManyThreadsWhileWindowsComeAndGo)
{
    constexpr int threads = 4;
    constexpr int rounds = 150;
    std::atomic<HWND> windows[threads];
    for (auto& w : windows)
        w = nullptr;
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    std::atomic<int> finished{0};
    auto run = [&](int me) {
        HWND own = make_window();
        windows[me] = own;
        ++ready;
        while (ready.load() < threads)
            platform::wait_pumping_window_messages(0, nullptr, 1);
        for (int i = 0; i < rounds; ++i) {
            const HWND peer = windows[(me + 1 + i % (threads - 1)) % threads].load();
            const LRESULT r = SendMessageA(peer, WM_DOUBLE, static_cast<WPARAM>(i), 0);
            if (r != 2 * i && r != 0)
                ++wrong;
            PostMessageA(peer, WM_DOUBLE, static_cast<WPARAM>(i), 0);
            if (me == 0 && i % 10 == 0) {
                // Replace the window: senders to the old one get 0, never a stale answer.
                HWND fresh = make_window();
                windows[me] = fresh;
                DestroyWindow(own);
                own = fresh;
            }
            platform::dispatch_window_messages();
        }
        ++finished;
        while (finished.load() < threads)
            platform::wait_pumping_window_messages(0, nullptr, 1);
        DestroyWindow(own);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(run, i);
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

DWORD WINAPI timer_thread(LPVOID p)
{
    auto* count = static_cast<std::atomic<int>*>(p);
    static thread_local std::atomic<int>* t_count = nullptr;
    t_count = count;
    const UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++*t_count; });
    MSG m;
    while (vkq::test::message_within() && GetMessageA(&m, nullptr, 0, 0) > 0) {
        DispatchMessageA(&m);
        if (t_count->load() == 5)
            KillTimer(nullptr, id);
    }
    return 0;
}

TEST_F(UserThreads, TimerBelongsToTheThreadThatMadeIt)
{
    std::atomic<int> ticks{0};
    DWORD id = 0;
    unique_handle t(CreateThread(nullptr, 0, timer_thread, &ticks, 0, &id));
    for (int i = 0; i < 1000 && ticks.load() < 5; ++i)
        Sleep(10);
    EXPECT_EQ(ticks.load(), 5);
    Sleep(50);
    EXPECT_EQ(ticks.load(), 5);  // killed: no more ticks
    PostThreadMessageA(id, WM_QUIT, 0, 0);
    EXPECT_EQ(WaitForSingleObject(t.get(), bound_ms), WAIT_OBJECT_0);
}

// A thread whose only timer is far off, taking thread messages with GetMessage or with
// MsgWaitForMultipleObjects and PeekMessage; it answers each WM_DOUBLE by setting `answered`.
struct ping_loop {
    bool msg_wait = false;
    HANDLE ready = nullptr;
    HANDLE answered = nullptr;
};

DWORD WINAPI ping_loop_proc(LPVOID p)
{
    const auto& loop = *static_cast<const ping_loop*>(p);
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    const UINT_PTR timer = SetTimer(nullptr, 0, 600000, nullptr);
    SetEvent(loop.ready);
    for (;;) {
        if (loop.msg_wait) {
            if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
                continue;
            }
        } else if (GetMessageA(&m, nullptr, 0, 0) <= 0) {
            break;
        }
        if (m.message == WM_QUIT)
            break;
        if (m.message == WM_DOUBLE)
            SetEvent(loop.answered);
    }
    KillTimer(nullptr, timer);
    return 0;
}

// Fails if a post that arrives while the thread looks into its queue is missed: the thread would
// then sleep until its timer, long after the bound.
TEST_F(UserThreads, AThreadWaitingForItsTimerWakesForEveryPost)
{
    for (const bool msg_wait : {false, true}) {
        SCOPED_TRACE(msg_wait ? "MsgWaitForMultipleObjects" : "GetMessage");
        unique_handle ready(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        unique_handle answered(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        ping_loop loop{msg_wait, ready.get(), answered.get()};
        DWORD id = 0;
        unique_handle t(CreateThread(nullptr, 0, ping_loop_proc, &loop, 0, &id));
        ASSERT_EQ(WaitForSingleObject(ready.get(), bound_ms), WAIT_OBJECT_0);
        WPARAM i = 0;
        while (i < 2000 && PostThreadMessageA(id, WM_DOUBLE, i, 0) &&
               WaitForSingleObject(answered.get(), bound_ms) == WAIT_OBJECT_0)
            ++i;
        EXPECT_EQ(i, 2000u) << "the post answered last";
        PostThreadMessageA(id, WM_QUIT, 0, 0);
        EXPECT_EQ(WaitForSingleObject(t.get(), bound_ms), WAIT_OBJECT_0);
    }
}

}  // namespace
