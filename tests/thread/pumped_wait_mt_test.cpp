// Pumped waits: window messages are dispatched while waiting, thread messages stay queued for the
// thread's own loop, and the time-out counts from the start of the call.
#include "thread/koFdtWorker.h"

#include "platform/user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> g_dispatched{0};

LRESULT CALLBACK counting_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP + 7) {
        ++g_dispatched;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

class PumpedWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = &counting_proc;
            wc.lpszClassName = "vkq_test_pumped_wait";
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        window = CreateWindowExA(0, "vkq_test_pumped_wait", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(window);
        event.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        g_dispatched = 0;
    }
    void TearDown() override
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        DestroyWindow(window);
    }

    HWND window = nullptr;
    platform::unique_handle event;
};

TEST_F(PumpedWait, SignalledHandleEndsAtOnceWithoutDispatching)
{
    ASSERT_TRUE(PostMessageA(window, WM_APP + 7, 0, 0));
    SetEvent(event.get());
    EXPECT_TRUE(WaitPumpingMessages(event.get()));
    EXPECT_TRUE(WaitPumpingMessagesTimeout(event.get(), 0));
    EXPECT_TRUE(WaitPumpingMessagesTimeout(event.get(), INFINITE));
    EXPECT_EQ(g_dispatched.load(), 0);
}

TEST_F(PumpedWait, ZeroTimeOutOnlyLooks)
{
    EXPECT_FALSE(WaitPumpingMessagesTimeout(event.get(), 0));
}

TEST_F(PumpedWait, ClosedHandleFails)
{
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(h);
    EXPECT_FALSE(WaitPumpingMessages(h));
    EXPECT_FALSE(WaitPumpingMessagesTimeout(h, 100));
}

// A wait that took WM_QUIT or a job out of the queue would end the caller's message loop early or
// lose the job; both must still be there for the thread's own loop afterwards.
TEST_F(PumpedWait, DispatchesWindowMessagesAndLeavesThreadMessagesQueued)
{
    const DWORD self = GetCurrentThreadId();
    for (const bool timed : {false, true}) {
        g_dispatched = 0;
        ResetEvent(event.get());
        ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 0x69, 0, 42));
        ASSERT_TRUE(PostThreadMessageA(self, WM_QUIT, 3, 0));
        // Bounded: when nothing is dispatched the event is set all the same, so that the
        // untimed wait ends and the count below fails.
        std::thread other([&] {
            PostMessageA(window, WM_APP + 7, 0, 0);
            for (int i = 0; i < 20000 && g_dispatched.load() == 0; ++i)
                Sleep(1);
            SetEvent(event.get());
        });
        const BOOL signalled = timed ? WaitPumpingMessagesTimeout(event.get(), 20000) : WaitPumpingMessages(event.get());
        other.join();
        EXPECT_TRUE(signalled);
        EXPECT_EQ(g_dispatched.load(), 1);
        MSG msg{};
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_USER + 0x69);
        EXPECT_EQ(msg.lParam, 42);
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_QUIT);
        EXPECT_EQ(msg.wParam, 3u);
    }
}

// With the whole time-out given again after each dispatched message, a message shortly before the
// end made the wait last almost twice as long.
TEST_F(PumpedWait, TimeOutCountsFromTheStartOfTheCall)
{
    const auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
        Sleep(1200);
        PostMessageA(window, WM_APP + 7, 0, 0);
    });
    EXPECT_FALSE(WaitPumpingMessagesTimeout(event.get(), 1500));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    other.join();
    EXPECT_EQ(g_dispatched.load(), 1);
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
    EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
}

}  // namespace
