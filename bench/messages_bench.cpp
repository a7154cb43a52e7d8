// Costs of the kernel objects and message queues that every cross-thread exchange pays: an event
// round trip between two threads, a posted thread message taken on the same thread, and a
// SendMessage to a window of another thread beside its limit, a condition-variable round trip
// between two threads.
#include "platform/user.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr UINT WM_BENCH = WM_USER + 1;

void BM_EventPingPong(benchmark::State& state)
{
    platform::unique_handle ping(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    platform::unique_handle pong(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (WaitForSingleObject(ping.get(), INFINITE) == WAIT_OBJECT_0 && !stop.load())
            SetEvent(pong.get());
    });
    for (auto _ : state) {
        SetEvent(ping.get());
        WaitForSingleObject(pong.get(), INFINITE);
    }
    stop = true;
    SetEvent(ping.get());
    peer.join();
}
BENCHMARK(BM_EventPingPong);

void BM_PostAndPeekOnOneThread(benchmark::State& state)
{
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    for (auto _ : state) {
        PostThreadMessageA(self, WM_BENCH, 1, 2);
        PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
        benchmark::DoNotOptimize(m.wParam);
    }
}
BENCHMARK(BM_PostAndPeekOnOneThread);

LRESULT CALLBACK bench_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    return msg == WM_BENCH ? static_cast<LRESULT>(wp + 1) : DefWindowProcA(h, msg, wp, lp);
}

void BM_SendMessageToAnotherThread(benchmark::State& state)
{
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = bench_proc;
        wc.lpszClassName = "BenchWindow";
        return RegisterClassA(&wc) != 0;
    }();
    benchmark::DoNotOptimize(registered);
    std::atomic<HWND> target{nullptr};
    std::thread peer([&] {
        target = CreateWindowExA(0, "BenchWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0)
            DispatchMessageA(&m);
        DestroyWindow(target.load());
    });
    while (!target.load())
        Sleep(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(SendMessageA(target.load(), WM_BENCH, 1, 0));
    PostMessageA(target.load(), WM_QUIT, 0, 0);
    peer.join();
}
BENCHMARK(BM_SendMessageToAnotherThread);

// The limit of a cross-thread SendMessage: the peer is woken with a request and the caller with
// its answer, through one mutex and a condition variable each way.
void BM_ConditionVariableRoundTrip(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable asked;
    std::condition_variable answered;
    int request = 0;  // 0: none, 1: waiting for the peer, -1: stop
    WPARAM value = 0;
    std::thread peer([&] {
        std::unique_lock held(lock);
        for (;;) {
            asked.wait(held, [&] { return request != 0; });
            if (request < 0)
                return;
            ++value;
            request = 0;
            answered.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock held(lock);
        request = 1;
        asked.notify_one();
        answered.wait(held, [&] { return request == 0; });
        benchmark::DoNotOptimize(value);
    }
    {
        std::lock_guard held(lock);
        request = -1;
    }
    asked.notify_one();
    peer.join();
}
BENCHMARK(BM_ConditionVariableRoundTrip);

}  // namespace
