// The frame's user-interface thread: a single-threaded apartment with its own message loop, where
// the controls live. Other threads hand it tasks (a user's action, a look at a dialog) and wait for
// them; between tasks it dispatches the window messages the controls and their proxies need.
#pragma once

#include "platform/types.h"

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vkq::frame_run {

class ui_thread {
public:
    ui_thread() = default;
    ~ui_thread() { stop(); }
    // Ends the loop after the tasks queued so far and waits for the thread; it may start again.
    void stop();
    ui_thread(const ui_thread&) = delete;
    ui_thread& operator=(const ui_thread&) = delete;

    // Starts the thread; false with the reason when its apartment or queue cannot be made.
    bool start(std::string& error);
    bool running() const { return m_threadId != 0; }
    bool on_this_thread() const;

    // Queues the task behind those already queued, from any thread (the UI thread too: it then
    // runs after the current task). False when the thread does not run.
    bool post(std::function<void()> task);

    // Runs the task on the UI thread and waits for its result; nullopt when it has not ended within
    // the bound (it still runs later: it must capture nothing that the caller's return ends).
    template <class R>
    std::optional<R> call(std::function<R()> task, std::chrono::milliseconds bound)
    {
        struct shared {
            std::mutex lock;
            std::condition_variable done;
            std::optional<R> result;
        };
        auto state = std::make_shared<shared>();
        if (!post([state, task = std::move(task)] {
                R r = task();
                std::lock_guard guard(state->lock);
                state->result = std::move(r);
                state->done.notify_all();
            }))
            return std::nullopt;
        std::unique_lock guard(state->lock);
        state->done.wait_for(guard, bound, [&] { return state->result.has_value(); });
        return state->result;
    }

private:
    void loop(std::promise<std::string>* started);

    std::thread m_thread;
    std::atomic<DWORD> m_threadId{0};
    std::mutex m_lock;  // guards m_tasks and m_quitting
    std::deque<std::function<void()>> m_tasks;
    bool m_quitting = false;
};

}  // namespace vkq::frame_run
