// A DTM thread object for tests (CkoFDT_DtmThreadImpl with the counted IUnknown of the fakes) and a
// runner that gives it a thread: the thread runs Run, and calls from the test reach the object on
// that thread through a hidden window, as the COM proxy carries them.
#pragma once

#include "dtm_double.h"
#include "thread/koFdtDtmThread.h"
#include "platform/user.h"
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vkq::test {

class test_dtm_thread final : public counted<test_dtm_thread, CkoFDT_DtmThreadImpl<test_dtm_thread>> {
public:
    using interfaces = platform::interface_table<test_dtm_thread, platform::entry<IkoFdtDtmThread>,
                                                 platform::entry_as<IDispatch, IkoFdtDtmThread>>;


    // Execute with plain arguments.
    HRESULT Exec(DWORD code, const VARIANT& argument = VARIANT{})
    {
        VARIANT c;
        VariantInit(&c);
        c.vt = VT_UI4;
        c.ulVal = code;
        return Execute(c, argument, nullptr);
    }
};

}  // namespace vkq::test

// The object's DTM thread bodies are compiled once, in dtm_thread_harness.cpp.
extern template class CkoFDT_DtmThreadImpl<vkq::test::test_dtm_thread>;

namespace vkq::test {

// The codes of the jobs waiting in this thread's queue, taken out and freed.
inline std::vector<DWORD> take_queued_jobs()
{
    std::vector<DWORD> codes;
    MSG msg{};
    while (PeekMessageA(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), WM_DTMTHREAD_JOB, WM_DTMTHREAD_JOB,
                        PM_REMOVE)) {
        if (msg.message != WM_DTMTHREAD_JOB)
            continue;
        std::unique_ptr<DtmThreadJob> job(reinterpret_cast<DtmThreadJob*>(msg.lParam));
        codes.push_back(job->code);
    }
    return codes;
}

// Runs the jobs queued on this thread, in order, and returns when none is left.
inline void run_queued_jobs(test_dtm_thread* thread)
{
    PostQuitMessage(0);
    thread->Run();
}

// A thread running a test_dtm_thread's loop. call() runs a function on it and waits.
class dtm_thread_runner {
public:
    dtm_thread_runner()
    {
        register_class();
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, ready] {
            MSG msg;
            PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
            m_object = vkq::test::make_fake<test_dtm_thread>();
            m_window = CreateWindowExA(0, "vkq_test_dtm_call", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                       nullptr);
            m_threadId = GetCurrentThreadId();
            // Run stores the thread id first; a job posted before that would be refused.
            PostMessageA(m_window, WM_APP + 2, 0, reinterpret_cast<LPARAM>(ready));
            m_object->Run();
            DestroyWindow(m_window);
            m_object->Release();
        });
        EXPECT_EQ(WaitForSingleObject(ready, message_bound_ms), WAIT_OBJECT_0) << "the DTM thread did not start";
        CloseHandle(ready);
    }
    ~dtm_thread_runner() { stop(); }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }

    // Runs f on the DTM thread inside its loop, as a COM call would; the caller waits, at most
    // message_bound_ms. A call that does not return by then ends the program: f, which lives on
    // the caller's stack, might still run later.
    void call(const std::function<void()>& f)
    {
        DWORD_PTR result = 0;
        SetLastError(0);
        if (SendMessageTimeoutA(m_window, WM_APP + 1, 0, reinterpret_cast<LPARAM>(&f), SMTO_NORMAL, message_bound_ms,
                                &result) != 0)
            return;
        if (GetLastError() == static_cast<DWORD>(ERROR_TIMEOUT)) {
            std::fprintf(stderr, "a call to the DTM thread did not return within %u ms\n",
                         static_cast<unsigned>(message_bound_ms));
            std::abort();
        }
        ADD_FAILURE() << "the DTM thread's window is gone: the call was not made";
    }
    HRESULT exec(DWORD code, const VARIANT& argument = VARIANT{})
    {
        HRESULT hr = E_UNEXPECTED;
        call([&] { hr = m_object->Exec(code, argument); });
        return hr;
    }
    test_dtm_thread* object() const { return m_object; }
    DWORD thread_id() const { return m_threadId; }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_APP + 1) {
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            return 0;
        }
        if (message == WM_APP + 2) {
            SetEvent(reinterpret_cast<HANDLE>(lParam));
            return 0;
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    static void register_class()
    {
        static const bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = &proc;
            wc.lpszClassName = "vkq_test_dtm_call";
            return RegisterClassA(&wc) != 0;
        }();
        static_cast<void>(registered);
    }

    std::thread m_thread;
    test_dtm_thread* m_object = nullptr;
    HWND m_window = nullptr;
    DWORD m_threadId = 0;
};

}  // namespace vkq::test
