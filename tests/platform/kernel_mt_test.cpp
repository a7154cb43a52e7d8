// Kernel objects across threads: wake-ups, auto-reset fairness, threads and their handles, handles
// closed while another thread waits, critical sections under contention.
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

using platform::unique_handle;

// Generous: a wake-up that must come comes within seconds.
constexpr DWORD bound_ms = 10000;

struct wait_args {
    HANDLE handle;
    DWORD timeout;
    std::atomic<DWORD> result{0xDEADu};
};

// Waits at the end of the scope until the threads have ended (each ends within its own bounded
// wait), so that a test left early by an ASSERT never leaves one using the test's locals. Declared
// after the locals the threads use.
class threads_end_first {
public:
    explicit threads_end_first(std::vector<HANDLE> threads) : m_threads(std::move(threads)) {}
    ~threads_end_first()
    {
        for (HANDLE t : m_threads)
            if (t)
                WaitForSingleObject(t, INFINITE);
    }
    threads_end_first(const threads_end_first&) = delete;
    threads_end_first& operator=(const threads_end_first&) = delete;

private:
    std::vector<HANDLE> m_threads;
};

DWORD WINAPI wait_proc(LPVOID p)
{
    auto* a = static_cast<wait_args*>(p);
    a->result = WaitForSingleObject(a->handle, a->timeout);
    return 7;
}

TEST(KernelThreads, WaitIsWokenBySetEventFromAnotherThread)
{
    unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // The waiter waits without limit: its arguments stay when it is never woken.
    auto args = std::make_unique<wait_args>(ev.get(), INFINITE);
    unique_handle thread(CreateThread(nullptr, 0, wait_proc, args.get(), 0, nullptr));
    ASSERT_TRUE(thread);
    Sleep(20);  // usually lets the waiter block first; the test holds either way
    EXPECT_TRUE(SetEvent(ev.get()));
    const bool ended = WaitForSingleObject(thread.get(), bound_ms) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "the waiter was not woken";
    if (!ended) {
        static_cast<void>(args.release());
        return;
    }
    EXPECT_EQ(args->result.load(), WAIT_OBJECT_0);
}

TEST(KernelThreads, AutoResetEventReleasesOneWaiterPerSignal)
{
    unique_handle ev(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    wait_args a{ev.get(), bound_ms}, b{ev.get(), bound_ms};
    unique_handle ta(CreateThread(nullptr, 0, wait_proc, &a, 0, nullptr));
    unique_handle tb(CreateThread(nullptr, 0, wait_proc, &b, 0, nullptr));
    const threads_end_first end({ta.get(), tb.get()});
    ASSERT_TRUE(ta && tb);
    HANDLE threads[] = {ta.get(), tb.get()};

    SetEvent(ev.get());
    const DWORD first = WaitForMultipleObjects(2, threads, FALSE, bound_ms);
    ASSERT_LT(first, WAIT_OBJECT_0 + 2);
    // The other one is still waiting: the signal was taken by one waiter only.
    EXPECT_EQ(WaitForSingleObject(threads[1 - first], 100), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_TIMEOUT);

    SetEvent(ev.get());
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, bound_ms), WAIT_OBJECT_0);
    EXPECT_EQ(a.result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(b.result.load(), WAIT_OBJECT_0);
}

TEST(KernelThreads, ManualResetEventReleasesEveryWaiter)
{
    unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::unique_ptr<wait_args>> args;
    std::vector<unique_handle> threads;
    std::vector<HANDLE> raw;
    for (int i = 0; i < 5; ++i) {
        args.push_back(std::make_unique<wait_args>(ev.get(), bound_ms));
        threads.emplace_back(CreateThread(nullptr, 0, wait_proc, args.back().get(), 0, nullptr));
        raw.push_back(threads.back().get());
    }
    const threads_end_first end(raw);
    SetEvent(ev.get());
    ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(raw.size()), raw.data(), TRUE, bound_ms), WAIT_OBJECT_0);
    for (auto& a : args)
        EXPECT_EQ(a->result.load(), WAIT_OBJECT_0);
}

TEST(KernelThreads, ExitCodeIsStillActiveUntilTheProcedureReturns)
{
    unique_handle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    wait_args args{go.get(), bound_ms};
    DWORD id = 0;
    unique_handle thread(CreateThread(nullptr, 0, wait_proc, &args, 0, &id));
    const threads_end_first end({thread.get()});
    ASSERT_TRUE(thread);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(thread.get()), id);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);

    SetEvent(go.get());
    ASSERT_EQ(WaitForSingleObject(thread.get(), bound_ms), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 7u);
    // Stays signalled: a thread handle is not reset by a wait.
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
}

DWORD WINAPI report_id(LPVOID p)
{
    *static_cast<DWORD*>(p) = GetCurrentThreadId();
    return 0;
}

TEST(KernelThreads, ThreadIdsAreUniqueAlsoForForeignThreads)
{
    std::set<DWORD> ids{GetCurrentThreadId()};
    for (int i = 0; i < 8; ++i) {
        DWORD seen = 0, created = 0;
        unique_handle t(CreateThread(nullptr, 0, report_id, &seen, 0, &created));
        const threads_end_first end({t.get()});
        ASSERT_EQ(WaitForSingleObject(t.get(), bound_ms), WAIT_OBJECT_0);
        EXPECT_EQ(seen, created);
        EXPECT_TRUE(ids.insert(seen).second);
        DWORD foreign = 0;
        std::thread([&] { foreign = GetCurrentThreadId(); }).join();
        EXPECT_NE(foreign, 0u);
        EXPECT_TRUE(ids.insert(foreign).second);
    }
}

TEST(KernelThreads, ClosingTheThreadHandleLeavesTheThreadRunning)
{
    unique_handle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    unique_handle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    struct args_t {
        HANDLE go, done;
    } args{go.get(), done.get()};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<args_t*>(p);
            WaitForSingleObject(a->go, bound_ms);
            SetEvent(a->done);
            return 0;
        },
        &args, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(CloseHandle(t));  // the thread runs: no ASSERT
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(t, &code));
    SetEvent(go.get());
    EXPECT_EQ(WaitForSingleObject(done.get(), bound_ms), WAIT_OBJECT_0);
}

// The waiter keeps the object: closing the handle under it neither frees it nor wakes the wait,
// and a later SetEvent through the stale value fails.
TEST(KernelThreads, HandleClosedWhileAnotherThreadWaits)
{
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wait_args args{ev, 300};
    unique_handle thread(CreateThread(nullptr, 0, wait_proc, &args, 0, nullptr));
    const threads_end_first end({thread.get()});
    Sleep(30);
    ASSERT_TRUE(CloseHandle(ev));
    EXPECT_FALSE(SetEvent(ev));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ASSERT_EQ(WaitForSingleObject(thread.get(), bound_ms), WAIT_OBJECT_0);
    // Either the waiter had begun its wait (time-out) or it started after the close (failed).
    const DWORD r = args.result.load();
    EXPECT_TRUE(r == WAIT_TIMEOUT || r == WAIT_FAILED) << r;
}

TEST(KernelThreads, LastErrorIsPerThread)
{
    SetLastError(42);
    std::thread([] {
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(7);
    }).join();
    EXPECT_EQ(GetLastError(), 42u);
}

TEST(KernelThreads, CriticalSectionExcludesOtherThreads)
{
    platform::critical_section cs;
    long counter = 0;  // guarded by cs only: ThreadSanitizer checks the exclusion
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            platform::critical_section_guard g(cs.get());
            platform::critical_section_guard again(cs.get());
            ++counter;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 6000);

    cs.lock();
    bool other_got_it = true;
    std::thread([&] { other_got_it = cs.try_lock(); }).join();
    cs.unlock();
    EXPECT_FALSE(other_got_it);
}

TEST(KernelThreads, InterlockedOperationsAreAtomic)
{
    LONG volatile count = 0;
    LONG volatile flips = 0;
    auto work = [&] {
        for (int i = 0; i < 5000; ++i) {
            InterlockedIncrement(&count);
            InterlockedExchangeAdd(&count, 2);
            InterlockedDecrement(&count);
            LONG seen = InterlockedExchangeAdd(&flips, 0);
            LONG found = 0;
            while ((found = InterlockedCompareExchange(&flips, seen + 1, seen)) != seen)
                seen = found;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(count, 20000);
    EXPECT_EQ(flips, 10000);
    EXPECT_EQ(InterlockedExchange(&count, 5), 20000);
    EXPECT_EQ(InterlockedCompareExchange(&count, 9, 4), 5);  // no match: unchanged
    EXPECT_EQ(count, 5);
    int target = 0;
    PVOID volatile slot = nullptr;
    EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &target, nullptr), nullptr);
    EXPECT_EQ(InterlockedExchangePointer(&slot, nullptr), &target);
}

TEST(KernelThreads, ManyThreadsSignallingAndWaitingEndCleanly)
{
    // Ping-pong between two threads through two auto-reset events.
    unique_handle ping(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    unique_handle pong(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> rounds{0};
    std::thread peer([&] {
        for (int i = 0; i < 200; ++i) {
            if (WaitForSingleObject(ping.get(), bound_ms) != WAIT_OBJECT_0)
                return;
            ++rounds;
            SetEvent(pong.get());
        }
    });
    bool answered = true;
    for (int i = 0; i < 200 && answered; ++i) {
        SetEvent(ping.get());
        answered = WaitForSingleObject(pong.get(), bound_ms) == WAIT_OBJECT_0;
    }
    if (!answered)
        SetEvent(ping.get());  // lets a peer that missed a round end its wait sooner
    peer.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(rounds.load(), 200);
}

// Fails if a wake-up is lost while waiters are still starting their wait: a waiter that misses
// the signal still returns WAIT_OBJECT_0, but only after its time-out, so each wait must end
// within a bound far below that time-out. The event is set at a different moment of the waiters'
// start in each round.
TEST(KernelThreads, ManualResetEventSetWhileWaitersStartWakesEachPromptly)
{
    constexpr DWORD timeout_ms = 20000;
    constexpr auto prompt = std::chrono::milliseconds(2000);
    constexpr int waiters = 4;
    for (int round = 0; round < 400; ++round) {
        unique_handle ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(ev);
        DWORD results[waiters] = {};
        std::chrono::steady_clock::duration took[waiters] = {};
        std::vector<std::thread> threads;
        for (int i = 0; i < waiters; ++i) {
            threads.emplace_back([&, i] {
                const auto start = std::chrono::steady_clock::now();
                results[i] = WaitForSingleObject(ev.get(), timeout_ms);
                took[i] = std::chrono::steady_clock::now() - start;
            });
            if (round % waiters == i)
                SetEvent(ev.get());
        }
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < waiters; ++i) {
            EXPECT_EQ(results[i], WAIT_OBJECT_0) << "round " << round << ", waiter " << i;
            EXPECT_LT(took[i], prompt) << "round " << round << ", waiter " << i << " woke only after "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(took[i]).count()
                                       << " ms";
        }
        if (HasFailure())
            break;
    }
}

}  // namespace
