// A fake ActiveX control on a user-interface thread of its own: a single-threaded apartment with
// its own message loop, as the frame's controls live. Every call into the control is recorded
// with the thread it arrived on; work for the control's thread (its registration with the DTM,
// as a control registers itself) is posted to that loop and awaited with a bound.
#pragma once

#include "dtm/koFdtActiveXContainer.h"
#include "runtime/koFdtRecords.h"

#include "dtm_double.h"
#include "fake_unknown.h"
#include "test_support.h"

#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vkq::test {

// The control: IkoFdtActiveX4 and IkoFdtActiveXInfo (GetInfo 1 the function call, 16 the
// parameter ids, 32 the packed refresh list).
class fake_control final : public counted_dispatch<fake_control, IkoFdtActiveX4, IkoFdtActiveXInfo> {
public:
    HRESULT OnDtmStateChanged(LONG state) override
    {
        note("state " + std::to_string(state));
        return state_result.load();
    }
    HRESULT ShowErrorText(BSTR) override { return E_NOTIMPL; }
    HRESULT OnDtmMessage(VARIANT id, BSTR text, VARIANT) override
    {
        note("message " + describe_value(id) + " " + narrow(text));
        return S_OK;
    }
    HRESULT OnActiveXEvent(VARIANT id, VARIANT data) override
    {
        note("event " + describe_value(id) + " " + describe_value(data));
        return S_OK;
    }
    HRESULT AttachDtm(IUnknown*, VARIANT_BOOL* ok) override
    {
        *ok = VARIANT_FALSE;
        return E_NOTIMPL;
    }
    HRESULT DetachDtm(VARIANT_BOOL* ok) override
    {
        *ok = VARIANT_FALSE;
        return E_NOTIMPL;
    }
    HRESULT GetInfo(VARIANT request, VARIANT* result) override
    {
        note("info " + describe_value(request));
        VariantInit(result);
        LONG code = request.vt == VT_I4 ? request.lVal : static_cast<LONG>(request.ulVal);
        if (code == 1) {
            if (function_call.empty())
                return S_OK;
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(function_call.c_str());
            return S_OK;
        }
        if (code == 32) {
            std::vector<SParamUpdateInfo> list = refresh;
            return PackParamUpdateInfoList(list, result);
        }
        return E_INVALIDARG;
    }
    HRESULT SetInfo(VARIANT, VARIANT) override { return S_FALSE; }
    HRESULT SetFrameCallback(IUnknown* frame) override
    {
        note(frame ? "frame" : "no frame");
        return S_OK;
    }

    // The calls so far ("event VT_UI4 9996 ...") and the threads they arrived on.
    std::vector<std::string> calls() const { return m_calls.entries(); }
    std::vector<DWORD> threads() const
    {
        std::lock_guard guard(m_threadsLock);
        return m_threads;
    }
    void clear()
    {
        m_calls.clear();
        std::lock_guard guard(m_threadsLock);
        m_threads.clear();
    }

    std::u16string function_call;
    std::vector<SParamUpdateInfo> refresh;
    std::atomic<HRESULT> state_result{S_OK};

private:
    static std::string describe_value(const VARIANT& v)
    {
        switch (v.vt) {
        case VT_I4:
            return "VT_I4 " + std::to_string(v.lVal);
        case VT_UI4:
            return "VT_UI4 " + std::to_string(v.ulVal);
        case VT_UI2:
            return "VT_UI2 " + std::to_string(v.uiVal);
        case VT_BOOL:
            return std::string("VT_BOOL ") + (v.boolVal ? "TRUE" : "FALSE");
        case VT_BSTR:
            return "VT_BSTR " + narrow(v.bstrVal);
        case VT_EMPTY:
            return "VT_EMPTY";
        default:
            return "vt " + std::to_string(v.vt);
        }
    }
    void note(std::string entry)
    {
        m_calls.add(std::move(entry));
        std::lock_guard guard(m_threadsLock);
        m_threads.push_back(GetCurrentThreadId());
    }

    call_log m_calls;
    mutable std::mutex m_threadsLock;
    std::vector<DWORD> m_threads;
};

// The control's user-interface thread: a single-threaded apartment whose loop dispatches window
// messages (the calls of other threads) and runs posted work.
class control_thread {
public:
    control_thread()
    {
        m_ready.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        m_ended.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        m_thread = std::thread([this] { Loop(); });
        EXPECT_EQ(WaitForSingleObject(m_ready.get(), message_bound_ms), WAIT_OBJECT_0) << "the control thread did not start";
    }
    ~control_thread() { Stop(); }
    control_thread(const control_thread&) = delete;
    control_thread& operator=(const control_thread&) = delete;

    // Runs work on the control's thread and answers its result; E_ABORT when it did not run in time.
    HRESULT Run(std::function<HRESULT()> work)
    {
        auto job = std::make_shared<posted>();
        job->work = std::move(work);
        job->done.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        auto* raw = new std::shared_ptr<posted>(job);
        if (!PostThreadMessageA(m_id.load(), kRunMessage, 0, reinterpret_cast<LPARAM>(raw))) {
            delete raw;
            return E_FAIL;
        }
        if (WaitForSingleObject(job->done.get(), message_bound_ms) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "work on the control thread did not end in time";
            return E_ABORT;
        }
        return job->result;
    }
    // Registers the control with the DTM from the control's thread, as a control does.
    HRESULT Register(IUnknown* dtm, const char16_t* name, LONG flags = 0)
    {
        return Run([&]() -> HRESULT {
            CComQIPtr<IkoFdtActiveXManagement> management(dtm);
            if (!management)
                return E_NOINTERFACE;
            CComBSTR text(name);
            return management->RegisterActiveX(text, static_cast<IkoFdtActiveX4*>(control), flags);
        });
    }
    HRESULT Unregister(IUnknown* dtm, const char16_t* name)
    {
        return Run([&]() -> HRESULT {
            CComQIPtr<IkoFdtActiveXManagement> management(dtm);
            if (!management)
                return E_NOINTERFACE;
            CComBSTR text(name);
            return management->UnregisterActiveX(text);
        });
    }
    // Ends the loop; the apartment's end releases what others still hold of the control.
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        PostThreadMessageA(m_id.load(), WM_QUIT, 0, 0);
        if (WaitForSingleObject(m_ended.get(), message_bound_ms) == WAIT_OBJECT_0) {
            m_thread.join();
        } else {
            ADD_FAILURE() << "the control thread did not end";
            m_thread.detach();
        }
    }

    DWORD id() const { return m_id.load(); }
    fake_control* control = nullptr;  // lives on the control thread, which holds its reference

private:
    static constexpr UINT kRunMessage = WM_APP + 7;
    struct posted {
        std::function<HRESULT()> work;
        HRESULT result = E_FAIL;
        platform::unique_handle done;
    };

    void Loop()
    {
        platform::scoped_coinit apartment(COINIT_APARTMENTTHREADED);
        MSG message{};
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts
        m_id.store(GetCurrentThreadId());
        control = make_fake<fake_control>();
        SetEvent(m_ready.get());
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            if (!message.hwnd && message.message == kRunMessage) {
                std::unique_ptr<std::shared_ptr<posted>> job(reinterpret_cast<std::shared_ptr<posted>*>(message.lParam));
                (*job)->result = (*job)->work();
                SetEvent((*job)->done.get());
                continue;
            }
            DispatchMessageA(&message);
        }
        control->Release();
        SetEvent(m_ended.get());
    }

    std::thread m_thread;
    std::atomic<DWORD> m_id{0};
    platform::unique_handle m_ready;
    platform::unique_handle m_ended;
};

}  // namespace vkq::test
