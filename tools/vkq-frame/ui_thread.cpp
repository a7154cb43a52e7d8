/*
 * Keeps one thread in a single-threaded apartment and feeds it from a locked task queue, with a
 * thread message as the wake-up. post adds a task and then sends the message; loop empties the
 * queue before it blocks for messages. stop sets the quit flag, which makes post refuse new tasks,
 * and the loop leaves once the queue is empty.
 */
#include "ui_thread.h"

#include "platform/com.h"
#include "platform/ui.h"
#include "platform/user.h"

#include <future>

namespace vkq::frame_run {

namespace {
// The thread message that tells the loop tasks are queued.
constexpr UINT kTasksQueued = WM_APP + 0x31;
}  // namespace

void ui_thread::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard guard(m_lock);
        m_quitting = true;
    }
    // The flag is set before this message goes out, so a loop woken by it finds the flag already
    // there.
    PostThreadMessageA(m_threadId, kTasksQueued, 0, 0);
    m_thread.join();
    std::lock_guard guard(m_lock);
    m_threadId = 0;
    m_quitting = false;
    m_tasks.clear();
}

bool ui_thread::start(std::string& error)
{
    std::promise<std::string> started;
    std::future<std::string> answer = started.get_future();
    // The promise lives on this stack frame; that works because start waits for the answer, and
    // loop does not touch it after giving one.
    m_thread = std::thread([this, &started] { loop(&started); });
    error = answer.get();
    if (!error.empty()) {
        m_thread.join();
        return false;
    }
    return true;
}

bool ui_thread::on_this_thread() const { return m_threadId != 0 && GetCurrentThreadId() == m_threadId; }

bool ui_thread::post(std::function<void()> task)
{
    {
        std::lock_guard guard(m_lock);
        if (m_threadId == 0 || m_quitting)
            return false;
        m_tasks.push_back(std::move(task));
    }
    return PostThreadMessageA(m_threadId, kTasksQueued, 0, 0) != FALSE;
}

void ui_thread::loop(std::promise<std::string>* started)
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        started->set_value("the user-interface thread cannot enter a single-threaded apartment");
        return;
    }
    MSG msg{};
    // PostThreadMessageA fails for a thread that has no message queue, so the queue must exist
    // before m_threadId is published.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue before anyone posts
    {
        std::lock_guard guard(m_lock);
        m_threadId = GetCurrentThreadId();
    }
    started->set_value({});
    for (;;) {
        // Tasks first: they were queued before the message that announces them.
        std::function<void()> task;
        bool quit = false;
        {
            std::lock_guard guard(m_lock);
            if (!m_tasks.empty()) {
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            } else {
                quit = m_quitting;
            }
        }
        if (task) {
            // Runs outside the lock, so a task may itself call post without a deadlock.
            task();
            continue;
        }
        if (quit)
            break;
        // Zero is WM_QUIT and -1 an error; both end the loop.
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
            break;
        // The wake-up carries no data, and going round again is enough. One left over from a task
        // that already ran only costs an extra pass.
        if (msg.hwnd == nullptr && msg.message == kTasksQueued)
            continue;
        platform::process_message(msg);
    }
    platform::run_until_idle();
    CoUninitialize();
}

}  // namespace vkq::frame_run
