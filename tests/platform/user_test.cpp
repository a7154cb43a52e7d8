// Message queues and windows on one thread: posting order and filters, WM_QUIT, window classes and
// life cycle, per-window data, timers, MsgWaitForMultipleObjects and the pumped wait.
#include "platform/user.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <time.h>

namespace {

using platform::unique_handle;
using platform::unique_hwnd;

// Both values sit above WM_USER, so they match neither a system message nor the WM_USER-only
// filter used in the first queue test. The recording procedure answers WM_TEST with a computed
// result, while WM_TEST2 takes the default path.
constexpr UINT WM_TEST = WM_USER + 1;
constexpr UINT WM_TEST2 = WM_USER + 2;

// Reads the CPU time of the calling thread, not wall time: a blocked thread adds almost nothing, a
// spinning one adds nearly the full duration. The difference of two readings therefore tells
// sleeping from polling. For example, 2 s and 500000000 ns give 2500.0.
double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Drops whatever a test left in the calling thread's queue.
void drain_queue()
{
    MSG m;
    // PeekMessageA does not block, so the loop ends once nothing is left. Messages are removed
    // without being dispatched, so no posted message reaches a window procedure and a pending
    // WM_QUIT is swallowed too.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// ---------------------------------------------------------------------------------------------
// A recording window class
// ---------------------------------------------------------------------------------------------
struct recorded {
    HWND hwnd;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
// Shared by the windows of the recording class and cleared in SetUp. The entries hold plain handle
// values, so they can still be compared after the window is gone.
std::vector<recorded> g_log;

// Logs first and handles second, so a message is on record even when its handling destroys the
// window. WM_TEST returns twice its wParam (21 gives 42), which proves that a result came from
// this procedure; the rest needs DefWindowProcA, for instance to let WM_NCCREATE succeed.
LRESULT CALLBACK recording_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    g_log.push_back({hwnd, msg, wp, lp});
    if (msg == WM_TEST)
        return static_cast<LRESULT>(wp * 2);
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// Registers the recording class once for the suite and gives each test an empty log and queue.
// Tests create windows with make() and read back what the procedure saw with messages_of().
class UserWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSA wc{};
        wc.lpfnWndProc = recording_proc;
        wc.lpszClassName = "RecordingWindow";
        // Room for two LONG_PTR values per window, at byte offsets 0 and sizeof(LONG_PTR). The
        // offset 2 * sizeof(LONG_PTR) is the first one out of range, which the window-long test
        // relies on.
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    void SetUp() override
    {
        g_log.clear();
        drain_queue();
    }
    void TearDown() override { drain_queue(); }

    // The default parent gives a message-only window; a null parent gives a top-level one. For
    // WS_CHILD windows the menu argument carries the control id, hence the cast of id to HMENU.
    static HWND make(HWND parent = HWND_MESSAGE, DWORD style = 0, const char* text = "", UINT_PTR id = 0)
    {
        return CreateWindowExA(0, "RecordingWindow", text, style, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(id), nullptr, nullptr);
    }
    // Picks one window's messages out of the shared log in the order they arrived, so other
    // windows do not disturb the comparison.
    static std::vector<UINT> messages_of(HWND hwnd)
    {
        std::vector<UINT> out;
        for (const recorded& r : g_log)
            if (r.hwnd == hwnd)
                out.push_back(r.message);
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// Thread messages
// ---------------------------------------------------------------------------------------------
TEST(UserQueue, PostThreadMessageKeepsOrderAndFilters)
{
    drain_queue();
    MSG m;
    PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
    const DWORD self = GetCurrentThreadId();
    // The wParam values 1, 2 and 3 number the messages, so the two WM_TEST entries can be told
    // apart when the order is checked.
    ASSERT_TRUE(PostThreadMessageA(self, WM_TEST, 1, 10));
    ASSERT_TRUE(PostThreadMessageA(self, WM_TEST2, 2, 20));
    ASSERT_TRUE(PostThreadMessageA(self, WM_TEST, 3, 30));

    // A range filter takes the first message inside it and leaves the others in their order.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TEST2, WM_TEST2, PM_REMOVE));
    EXPECT_EQ(m.message, WM_TEST2);
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_EQ(m.lParam, 20);
    EXPECT_EQ(m.hwnd, nullptr);
    // Two WM_TEST messages are still queued here; the filtered peek must report nothing rather
    // than fall back to them.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TEST2, WM_TEST2, PM_REMOVE));

    // PM_NOREMOVE leaves the message where it is.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 1u);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 1u);
    // GetMessageA blocks until a message comes. Checking with a bound first turns a lost message
    // into a failed assertion instead of a hung test run.
    ASSERT_TRUE(vkq::test::message_within());
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(UserQueue, PostThreadMessageFailsForAThreadWithoutQueue)
{
    // Clearing the error first makes sure that the code read below was set by this call and is not
    // left over.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0u, WM_TEST, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(UserQueue, GetMessageReturnsZeroOnQuit)
{
    drain_queue();
    // The quit is requested before WM_TEST is posted, yet must come out after it: it is a pending
    // state that is reported only when no posted message is left, not an entry in the queue order.
    PostQuitMessage(5);
    MSG m;
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0));
    // Posted messages come before the quit of PostQuitMessage.
    ASSERT_TRUE(vkq::test::message_within());
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_TEST);
    ASSERT_TRUE(vkq::test::message_within());
    // A zero return is what ends a usual message loop. The exit code 5 travels in wParam.
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 5u);
    // Retrieving the quit consumes it, so one PostQuitMessage yields one WM_QUIT.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

    // A WM_QUIT posted as a thread message ends the loop as well, and matches any range.
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 9, 0));
    // WM_QUIT lies below WM_USER, outside this range, so the filter alone would hide it. The
    // bounded check uses the same range as the GetMessageA call it guards.
    ASSERT_TRUE(vkq::test::message_within(vkq::test::message_bound_ms, nullptr, WM_USER, WM_USER + 10));
    EXPECT_EQ(GetMessageA(&m, nullptr, WM_USER, WM_USER + 10), 0);
    EXPECT_EQ(m.wParam, 9u);
}

TEST(UserQueue, PostedMessageLimitIsReported)
{
    drain_queue();
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    int posted = 0;
    // The post is tried before the counter is tested, and a refused post is not counted: when post
    // 10001 fails, posted stays at 10000. The 20000 bound only stops the loop if no limit is
    // enforced.
    while (PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0) && posted < 20000)
        ++posted;
    EXPECT_EQ(posted, 10000);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    // Frees the full quota; otherwise later posts to this thread would fail.
    drain_queue();
}

TEST(UserQueue, QueueStatusShowsWhatArrivedSinceTheLastLook)
{
    drain_queue();
    // Called for its side effect: it resets the record of new arrivals, so the low word below
    // reports only the message posted next.
    GetQueueStatus(QS_ALLINPUT);
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0));
    // The high word tells what is in the queue now, the low word what has arrived since the
    // previous call. Reading the status clears the low word, so the second call sees the message
    // only in the high word.
    DWORD s = GetQueueStatus(QS_ALLINPUT);
    EXPECT_TRUE(HIWORD(s) & QS_POSTMESSAGE);
    EXPECT_TRUE(LOWORD(s) & QS_POSTMESSAGE);
    s = GetQueueStatus(QS_ALLINPUT);
    EXPECT_TRUE(HIWORD(s) & QS_POSTMESSAGE);
    EXPECT_FALSE(LOWORD(s) & QS_POSTMESSAGE);
    drain_queue();
    EXPECT_EQ(HIWORD(GetQueueStatus(QS_ALLINPUT)) & QS_POSTMESSAGE, 0);
}

// ---------------------------------------------------------------------------------------------
// MsgWaitForMultipleObjects
// ---------------------------------------------------------------------------------------------
TEST(UserMsgWait, ReturnsForTheHandleBeforeInput)
{
    drain_queue();
    // Auto-reset and initially signalled: the first successful wait takes the signal, which lets
    // the second wait fall through to the input.
    unique_handle ev(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    HANDLE h = ev.get();
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0));
    // Handle and input are both ready, and the handle wins. Input is reported as the index after
    // the last handle, so with one handle it is WAIT_OBJECT_0 + 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    // The auto-reset event was taken; the posted message is input now.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    drain_queue();
}

TEST(UserMsgWait, WakesForNewInputOnlyUnlessInputAvailableIsAsked)
{
    drain_queue();
    // This event is never set, so only queue input can end the waits below.
    unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE h = ev.get();
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TEST, 0, 0));
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &h, 0, QS_POSTMESSAGE, 0), WAIT_OBJECT_0 + 1);

    // Looked at (and left queued): no longer new, so the default wait does not end for it...
    MSG m;
    // Peeking marks the queued input as seen even though PM_NOREMOVE keeps the message. That
    // separates "new" from "available" in the two waits that follow.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &h, 30, QS_POSTMESSAGE, 0), WAIT_TIMEOUT);
    // ...but it is still available input.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &h, 0, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
    // A wake mask without the kind ignores it.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &h, 0, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);
    drain_queue();
}

TEST(UserMsgWait, BadHandleFails)
{
    HANDLE h = platform::handle_from_value(8);
    SetLastError(0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // No handles is a valid call, not an error: it waits for input alone and runs into its 10 ms
    // limit.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
}

// ---------------------------------------------------------------------------------------------
// Thread timers
// ---------------------------------------------------------------------------------------------
int g_timer_calls = 0;
UINT_PTR g_timer_last_id = 0;
// Used for thread timers only, hence the check for a null window. It runs from DispatchMessageA,
// so the counter shows dispatched timer messages, not elapsed intervals.
void CALLBACK counting_timer(HWND hwnd, UINT msg, UINT_PTR id, DWORD)
{
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(msg, WM_TIMER);
    ++g_timer_calls;
    g_timer_last_id = id;
}

TEST(UserTimer, ThreadTimerDeliversRepeatedlyAndStopsAfterKill)
{
    drain_queue();
    g_timer_calls = 0;
    // Without a window the id argument 0 names no existing timer, so the system picks an id. The
    // returned value must be kept, as it is what KillTimer and wParam use.
    const UINT_PTR id = SetTimer(nullptr, 0, 10, counting_timer);
    ASSERT_NE(id, 0u);
    // Its 1000 ms interval is far longer than the three 10 ms rounds, so the messages in the loop
    // are expected to carry the first id.
    const UINT_PTR other = SetTimer(nullptr, 0, 1000, counting_timer);
    EXPECT_NE(other, id);  // ids are unique
    MSG m;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(vkq::test::message_within());
        ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
        EXPECT_EQ(m.message, WM_TIMER);
        EXPECT_EQ(m.hwnd, nullptr);
        EXPECT_EQ(m.wParam, id);
        // The message carries the callback's address. With a null window there is no window
        // procedure to call, so DispatchMessageA goes to this callback instead.
        EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&counting_timer));
        DispatchMessageA(&m);
    }
    EXPECT_EQ(g_timer_calls, 3);
    EXPECT_EQ(g_timer_last_id, id);

    ASSERT_TRUE(KillTimer(nullptr, id));
    ASSERT_TRUE(KillTimer(nullptr, other));
    EXPECT_FALSE(KillTimer(nullptr, id));
    // Four intervals of the killed timer pass. A timer still alive would show up in the peek or
    // wake the QS_TIMER wait after it.
    Sleep(40);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_TIMER), WAIT_TIMEOUT);
}

TEST(UserTimer, DueTimerIsOneMessageHoweverManyIntervalsPassed)
{
    drain_queue();
    platform::unique_thread_timer timer(SetTimer(nullptr, 0, 10, counting_timer));
    ASSERT_TRUE(timer);
    // Eight intervals of 10 ms pass without a look at the queue, but a due timer is a state and
    // not a backlog. The first peek clears it and the second finds nothing.
    Sleep(80);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(UserTimer, MsgWaitWakesWhenTheTimerFallsDue)
{
    drain_queue();
    platform::unique_thread_timer timer(SetTimer(nullptr, 0, 20, counting_timer));
    // With zero handles the input index is 0, so waking for the timer is plain WAIT_OBJECT_0. The
    // 10000 ms only bounds a failing run.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_TIMER), WAIT_OBJECT_0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(m.wParam, timer.get());
}

TEST(UserTimer, SetTimerWithTheSameIdReplacesIt)
{
    drain_queue();
    // The first interval is far too long for the test. A message that arrives soon with the same
    // id shows that the second call changed this timer instead of adding another.
    const UINT_PTR id = SetTimer(nullptr, 0, 10000, counting_timer);
    EXPECT_EQ(SetTimer(nullptr, id, 10, counting_timer), id);
    MSG m;
    ASSERT_TRUE(vkq::test::message_within());
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.wParam, id);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST(UserTimer, ForgedTimerMessageCallsNothing)
{
    drain_queue();
    g_timer_calls = 0;
    // The address is a real callback, so dispatching on lParam alone would raise the counter to 1.
    // Dispatch must first match the id to a live timer, and this test sets none with id 77.
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TIMER, 77, reinterpret_cast<LPARAM>(&counting_timer)));
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageA(&m);
    EXPECT_EQ(g_timer_calls, 0);
}

// ---------------------------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------------------------
TEST_F(UserWindow, CreationAndDestructionSendTheirMessagesInOrder)
{
    HWND hwnd = make(HWND_MESSAGE, 0, "caption");
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindowUnicode(hwnd));
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, GetCurrentProcessId());
    EXPECT_EQ(GetParent(hwnd), nullptr);
    char text[32] = {};
    // The returned length leaves out the terminator: "caption" has 7 characters.
    EXPECT_EQ(GetWindowTextA(hwnd, text, sizeof text), 7);
    EXPECT_STREQ(text, "caption");

    ASSERT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
    // The two text messages in the middle come from the GetWindowTextA call above, which asks the
    // window procedure for the length and then the text. The handle and process queries leave no
    // trace in the log.
    EXPECT_EQ(messages_of(hwnd), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_GETTEXTLENGTH, WM_GETTEXT, WM_DESTROY,
                                                     WM_NCDESTROY}));
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // A live window would answer 2, twice the wParam, so 0 shows that the procedure was not
    // reached.
    EXPECT_EQ(SendMessageA(hwnd, WM_TEST, 1, 0), 0);
    EXPECT_FALSE(PostMessageA(hwnd, WM_TEST, 1, 0));
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), 0u);

    // Its slot serves a later window with the next generation; fails if the old handle comes back.
    const size_t rounds = platform::held_back_handle_slots + platform::handle_table_slots();
    for (size_t i = 0; i < rounds; ++i) {
        HWND other = make();
        ASSERT_NE(other, nullptr);
        ASSERT_NE(other, hwnd);
        ASSERT_TRUE(DestroyWindow(other));
    }
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(UserWindow, CreateStructCarriesTheCreationParameter)
{
    // Static because the window procedure below must be a captureless lambda to convert to a
    // function pointer, so it cannot capture a local.
    static void* seen = nullptr;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpszClassName = u"ParamWindow";
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_NCCREATE)
            seen = reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams;
        // Makes the creation parameter decide the outcome: &marker lets the window come up, and a
        // null parameter refuses it at WM_CREATE. One class thus serves both creations in this
        // test.
        if (msg == WM_CREATE && reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams == nullptr)
            return -1;
        return DefWindowProcW(h, msg, wp, lp);
    };
    ASSERT_NE(RegisterClassExW(&wc), 0);
    int marker = 0;
    unique_hwnd w(CreateWindowExW(0, u"paramwindow", u"W\u00e4rme", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  &marker));
    ASSERT_TRUE(w);
    EXPECT_EQ(seen, &marker);
    EXPECT_TRUE(IsWindowUnicode(w.get()));
    // A narrow read of a Unicode window converts to UTF-8.
    char text[16] = {};
    // The text is five UTF-16 units, but the a-umlaut takes two bytes in UTF-8, so the narrow
    // length is 6.
    EXPECT_EQ(GetWindowTextA(w.get(), text, sizeof text), 6);
    EXPECT_STREQ(text, "W\xc3\xa4rme");
    // Too small a buffer never cuts a character in two.
    EXPECT_EQ(GetWindowTextA(w.get(), text, 3), 1);
    EXPECT_STREQ(text, "W");
    EXPECT_EQ(GetWindowTextLengthW(w.get()), 5);

    // WM_CREATE answering -1 ends the creation.
    EXPECT_EQ(CreateWindowExW(0, u"ParamWindow", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
              nullptr);
    // The window has to go first, because a class with windows cannot be unregistered. Success
    // below also shows that the refused creation left no window behind.
    w.reset();
    EXPECT_TRUE(UnregisterClassW(u"ParamWindow", nullptr));
}

TEST_F(UserWindow, ClassRegistrationErrors)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = recording_proc;
    wc.lpszClassName = "RECORDINGWINDOW";  // names compare without case
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    // A fresh name, so the failure below can only come from the null procedure and not from a
    // duplicate.
    wc.lpszClassName = "NoProc";
    wc.lpfnWndProc = nullptr;
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    // Keeps the class in use, which is what makes the unregistration fail. The class therefore
    // stays available to the other tests.
    unique_hwnd w(make());
    EXPECT_FALSE(UnregisterClassA("RecordingWindow", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    char name[32] = {};
    EXPECT_EQ(GetClassNameA(w.get(), name, sizeof name), 15);
    EXPECT_STREQ(name, "RecordingWindow");
}

TEST_F(UserWindow, WindowLongsAndProcedureReplacement)
{
    unique_hwnd w(make());
    ASSERT_TRUE(w);
    EXPECT_EQ(GetWindowLongPtrA(w.get(), GWLP_USERDATA), 0);
    // The call returns the previous value, here 0. Since 0 can also mean failure, the read that
    // follows confirms the store.
    EXPECT_EQ(SetWindowLongPtrA(w.get(), GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtrA(w.get(), GWLP_USERDATA), 1234);
    // Extra bytes of the class.
    EXPECT_EQ(SetWindowLongPtrA(w.get(), sizeof(LONG_PTR), -5), 0);
    EXPECT_EQ(GetWindowLongPtrA(w.get(), sizeof(LONG_PTR)), -5);
    SetLastError(0);
    // With an 8-byte LONG_PTR the two slots cover bytes 0 to 15, so offset 16 is the first invalid
    // one. The returned 0 is also a legal value; only the error code tells the cases apart.
    EXPECT_EQ(GetWindowLongPtrA(w.get(), 2 * sizeof(LONG_PTR)), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

    static WNDPROC previous = nullptr;
    WNDPROC sub = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_TEST)
            return 99;
        return CallWindowProcA(previous, h, msg, wp, lp);
    };
    // The old procedure must be stored before a message reaches the new one, which forwards
    // through it. It is static, so it stays valid for the messages sent when the window is
    // destroyed at scope end.
    previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w.get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(sub)));
    EXPECT_EQ(previous, &recording_proc);
    EXPECT_EQ(GetWindowLongPtrA(w.get(), GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(sub));
    // The class procedure would answer 8 for wParam 4, so 99 proves that the replacement took the
    // message.
    EXPECT_EQ(SendMessageA(w.get(), WM_TEST, 4, 0), 99);
    EXPECT_EQ(SendMessageA(w.get(), WM_TEST2, 4, 0), 0);
    EXPECT_EQ(messages_of(w.get()).back(), WM_TEST2);  // passed on to the class procedure
}

TEST_F(UserWindow, ChildrenAreLinkedAndDestroyedWithTheirParent)
{
    HWND parent = make(nullptr);
    ASSERT_NE(parent, nullptr);
    HWND a = make(parent, WS_CHILD | WS_VISIBLE, "", 101);
    HWND b = make(parent, WS_CHILD, "", 102);
    // Without WS_CHILD the parent argument becomes the owner. The window is therefore missing from
    // the child list and from IsChild, yet is still destroyed along with its owner.
    HWND owned = make(parent, WS_POPUP);
    ASSERT_TRUE(a && b && owned);
    EXPECT_EQ(GetParent(a), parent);
    EXPECT_EQ(GetParent(owned), parent);  // the owner, for a window that is not a child
    EXPECT_EQ(GetWindow(owned, GW_OWNER), parent);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), nullptr);
    EXPECT_TRUE(IsChild(parent, b));
    EXPECT_FALSE(IsChild(parent, owned));
    EXPECT_EQ(GetDlgCtrlID(b), 102);
    EXPECT_EQ(GetWindowLongPtrA(a, GWL_STYLE) & static_cast<LONG_PTR>(WS_CHILD | WS_VISIBLE),
              static_cast<LONG_PTR>(WS_CHILD | WS_VISIBLE));

    // Drops the creation messages, so the log holds only the teardown that is compared below.
    g_log.clear();
    ASSERT_TRUE(DestroyWindow(parent));
    for (HWND h : {parent, a, b, owned})
        EXPECT_FALSE(IsWindow(h));
    std::vector<std::pair<HWND, UINT>> order;
    for (const recorded& r : g_log)
        order.emplace_back(r.hwnd, r.message);
    // Owned windows are finished completely before the owner starts. The parent then gets
    // WM_DESTROY ahead of its children but WM_NCDESTROY after them, so its procedure can still
    // reach the children during WM_DESTROY.
    const std::vector<std::pair<HWND, UINT>> expected{
        {owned, WM_DESTROY}, {owned, WM_NCDESTROY}, {parent, WM_DESTROY}, {a, WM_DESTROY},
        {a, WM_NCDESTROY},   {b, WM_DESTROY},       {b, WM_NCDESTROY},    {parent, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
}

TEST_F(UserWindow, VisibilityAndEnabledStateAreStylesWithTheirMessages)
{
    unique_hwnd parent(make(nullptr));
    HWND child = make(parent.get(), WS_CHILD | WS_VISIBLE, "", 1);
    EXPECT_FALSE(IsWindowVisible(child));  // the parent is hidden
    // ShowWindow returns whether the window was visible before, not whether the call worked: FALSE
    // here, TRUE for the repeated show and the hide.
    EXPECT_FALSE(ShowWindow(parent.get(), SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(ShowWindow(parent.get(), SW_SHOWNORMAL));  // no change: no second message
    EXPECT_TRUE(ShowWindow(child, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(child));

    EXPECT_TRUE(IsWindowEnabled(child));
    // EnableWindow returns whether the window was disabled before: FALSE for the first disable,
    // TRUE for the repeated one and for the enable.
    EXPECT_FALSE(EnableWindow(child, FALSE));
    EXPECT_FALSE(IsWindowEnabled(child));
    EXPECT_TRUE(EnableWindow(child, FALSE));
    EXPECT_TRUE(EnableWindow(child, TRUE));
    EXPECT_TRUE(IsWindowEnabled(child));

    std::vector<std::pair<HWND, UINT>> seen;
    for (const recorded& r : g_log)
        if (r.message == WM_SHOWWINDOW || r.message == WM_ENABLE)
            seen.emplace_back(r.hwnd, r.message);
    // Six calls were made above but only four changed a state. The repeated show and the repeated
    // disable must add nothing.
    const std::vector<std::pair<HWND, UINT>> expected{
        {parent.get(), WM_SHOWWINDOW}, {child, WM_SHOWWINDOW}, {child, WM_ENABLE}, {child, WM_ENABLE}};
    EXPECT_EQ(seen, expected);
}

TEST_F(UserWindow, EnumChildWindowsWalksEveryDescendant)
{
    unique_hwnd top(make(nullptr));
    HWND a = make(top.get(), WS_CHILD, "", 1);
    HWND a1 = make(a, WS_CHILD, "", 11);
    HWND b = make(top.get(), WS_CHILD, "", 2);
    std::vector<HWND> seen;
    EnumChildWindows(
        top.get(),
        [](HWND h, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    // The walk goes depth first: the grandchild a1 comes right after its parent a and before the
    // sibling b.
    EXPECT_EQ(seen, (std::vector<HWND>{a, a1, b}));
    seen.clear();
    EnumChildWindows(
        top.get(),
        [](HWND h, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            // Returning FALSE stops the walk, so only the first child is recorded.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ(seen, (std::vector<HWND>{a}));
}

TEST_F(UserWindow, PropertiesAreKeptPerWindowUntilRemoved)
{
    HWND w = make();
    HANDLE value = platform::handle_from_value(0x1234);
    EXPECT_EQ(GetPropA(w, "Owner"), nullptr);
    ASSERT_TRUE(SetPropA(w, "Owner", value));
    // Set with a narrow name and read with a wide one in other case: both forms must lead to the
    // same entry.
    EXPECT_EQ(GetPropW(w, u"OWNER"), value);
    EXPECT_EQ(RemovePropA(w, "owner"), value);
    EXPECT_EQ(GetPropA(w, "Owner"), nullptr);
    // Set again and left in place, so the destruction of the window has to drop it.
    ASSERT_TRUE(SetPropA(w, "Owner", value));
    DestroyWindow(w);
    EXPECT_EQ(GetPropA(w, "Owner"), nullptr);
    EXPECT_FALSE(SetPropA(w, "Owner", value));
}

TEST_F(UserWindow, ChildNeedsAParent)
{
    EXPECT_EQ(make(nullptr, WS_CHILD), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(UserWindow, DefWindowProcKeepsTextAndClosesOnWmClose)
{
    HWND w = make();
    ASSERT_TRUE(SetWindowTextA(w, "first"));
    EXPECT_EQ(GetWindowTextLengthA(w), 5);
    char small[4] = {};
    // Four bytes hold three characters and the terminator, so "first" is cut to "fir" and the
    // copied length 3 is returned.
    EXPECT_EQ(GetWindowTextA(w, small, sizeof small), 3);
    EXPECT_STREQ(small, "fir");
    char16_t wide[16] = {};
    EXPECT_EQ(GetWindowTextW(w, wide, 16), 5);
    EXPECT_EQ(std::u16string(wide), u"first");
    // The recording procedure passes WM_CLOSE on to the default handling, which destroys the
    // window. That is why w is a plain handle here and not an owning one.
    SendMessageA(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(UserWindow, HandlesAndWindowsDoNotStandInForEachOther)
{
    unique_hwnd w(make());
    HANDLE as_handle = reinterpret_cast<HANDLE>(w.get());
    EXPECT_FALSE(CloseHandle(as_handle));
    EXPECT_FALSE(SetEvent(as_handle));
    EXPECT_EQ(WaitForSingleObject(as_handle, 0), WAIT_FAILED);
    unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(ev.get())));
    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(ev.get()), WM_TEST, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // The refused CloseHandle must not have touched the window.
    EXPECT_TRUE(IsWindow(w.get()));
}

TEST_F(UserWindow, PostedWindowMessagesAreDispatchedToTheirProcedure)
{
    unique_hwnd w(make());
    ASSERT_TRUE(PostMessageA(w.get(), WM_TEST, 21, 0));
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, w.get(), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, w.get());
    EXPECT_EQ(DispatchMessageA(&m), 42);
    // A window filter takes no thread message; (HWND)-1 takes only thread messages.
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TEST2, 0, 0));
    ASSERT_TRUE(PostMessageA(w.get(), WM_TEST2, 1, 0));
    EXPECT_TRUE(PeekMessageA(&m, w.get(), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, w.get());
    EXPECT_FALSE(PeekMessageA(&m, w.get(), 0, 0, PM_REMOVE));
    EXPECT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, nullptr);
}

TEST_F(UserWindow, DestroyingAWindowDropsItsPostedMessagesAndTimers)
{
    HWND w = make();
    ASSERT_TRUE(PostMessageA(w, WM_TEST, 1, 0));
    ASSERT_NE(SetTimer(w, 5, 10, nullptr), 0u);
    DestroyWindow(w);
    // Lets three timer intervals pass, so a timer that outlived its window would be due at the
    // peek below.
    Sleep(30);
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(UserWindow, WindowTimerComesToTheWindowProcedure)
{
    unique_hwnd w(make());
    // A window timer keeps the id its caller chose, here 17. Without a callback, dispatch hands
    // WM_TIMER to the window procedure, where the log picks it up.
    ASSERT_EQ(SetTimer(w.get(), 17, 10, nullptr), 17u);
    MSG m;
    ASSERT_TRUE(vkq::test::message_within());
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, w.get());
    EXPECT_EQ(m.wParam, 17u);
    DispatchMessageA(&m);
    EXPECT_EQ(messages_of(w.get()).back(), WM_TIMER);
    EXPECT_TRUE(KillTimer(w.get(), 17));
}

// ---------------------------------------------------------------------------------------------
// Pumped waits
// ---------------------------------------------------------------------------------------------
TEST_F(UserWindow, PumpedWaitDispatchesWindowMessagesAndLeavesThreadMessages)
{
    unique_hwnd w(make());
    g_timer_calls = 0;
    platform::unique_thread_timer timer(SetTimer(nullptr, 0, 10, counting_timer));
    // Queued in front of the window messages, with the quit requested between them, so the pump
    // must reach both WM_TEST messages past things it has to leave alone.
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TEST2, 7, 0));
    ASSERT_TRUE(PostMessageA(w.get(), WM_TEST, 1, 0));
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessageA(w.get(), WM_TEST, 2, 0));

    unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // Runs past many timer intervals: the due thread timer and the queued thread message must not
    // end the wait early nor make it spin (a spinning wait would burn the whole 300 ms of CPU).
    const double cpu_before = thread_cpu_ms();
    EXPECT_EQ(platform::wait_pumping_window_messages(ev.get(), 300), WAIT_TIMEOUT);
    // Half of the 300 ms wait is a generous ceiling: a blocked wait stays far below it, a spinning
    // one goes well past it.
    EXPECT_LT(thread_cpu_ms() - cpu_before, 150.0);
    EXPECT_EQ(messages_of(w.get()), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_TEST, WM_TEST}));
    EXPECT_EQ(g_timer_calls, 0);

    // What is left is the thread's own: its message, WM_QUIT, then the timer.
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_TEST2);
    EXPECT_EQ(m.wParam, 7u);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, nullptr);
}

TEST_F(UserWindow, PumpedWaitOnASignalledHandleDispatchesNothing)
{
    unique_hwnd w(make());
    ASSERT_TRUE(PostMessageA(w.get(), WM_TEST, 1, 0));
    unique_handle ev(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    // The signalled handle is checked before the queue is pumped, so the posted WM_TEST stays put.
    // The wait also takes the auto-reset signal.
    EXPECT_EQ(platform::wait_pumping_window_messages(ev.get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(messages_of(w.get()), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_EQ(platform::wait_pumping_window_messages(ev.get(), 0), WAIT_TIMEOUT);  // taken by the first
    // Even with a zero timeout the queued window messages are dispatched before WAIT_TIMEOUT is
    // returned.
    EXPECT_EQ(messages_of(w.get()).back(), WM_TEST);
}

// A window procedure that signals the awaited event ends the wait after its message.
HANDLE g_signal_on_test = nullptr;
// Signals before logging and then forwards, so WM_TEST is still recorded. The global event handle
// must be set before that message is dispatched.
LRESULT CALLBACK signalling_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_TEST)
        SetEvent(g_signal_on_test);
    return recording_proc(h, msg, wp, lp);
}

TEST_F(UserWindow, PumpedWaitEndsWhenADispatchedMessageSignalsTheHandle)
{
    unique_hwnd w(make());
    // The procedure is swapped after creation, so the creation messages went to the class
    // procedure and the event is not needed until WM_TEST arrives.
    SetWindowLongPtrA(w.get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&signalling_proc));
    unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    g_signal_on_test = ev.get();
    ASSERT_TRUE(PostMessageA(w.get(), WM_TEST, 1, 0));
    ASSERT_TRUE(PostMessageA(w.get(), WM_TEST2, 1, 0));
    EXPECT_EQ(platform::wait_pumping_window_messages(ev.get(), 10000), WAIT_OBJECT_0);
    // The second message waits for the next pump.
    EXPECT_EQ(messages_of(w.get()).back(), WM_TEST);
    // The return value counts the dispatched messages: one was left, because the wait checks its
    // handle again after each dispatch.
    EXPECT_EQ(platform::dispatch_window_messages(), 1u);
    EXPECT_EQ(messages_of(w.get()).back(), WM_TEST2);
}

TEST(UserPumpedWait, BadHandleFails)
{
    EXPECT_EQ(platform::wait_pumping_window_messages(platform::handle_from_value(12), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
