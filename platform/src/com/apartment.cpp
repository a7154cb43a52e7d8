// Apartments: CoInitialize(Ex)/CoUninitialize per thread, the hidden window of a single-threaded
// apartment, and the calls other threads carry to it.
#include "apartment_internal.h"

#include <algorithm>

namespace {

using platform::detail::apartment;
using platform::detail::pending_call;

// Message to an apartment's hidden window: lParam is a pending_call of that apartment.
constexpr UINT k_call_message = WM_APP + 0x0C0A;
constexpr const char16_t* k_window_class = u"VkqComApartment";

// The calling thread's COM state. Made after the thread's kernel record, so it ends before it:
// the queue and window still exist when an apartment ends with its thread.
struct thread_com_state {
    int init_count = 0;
    DWORD model = COINIT_MULTITHREADED;
    std::shared_ptr<apartment> sta;

    ~thread_com_state()
    {
        if (sta)
            end_apartment();
    }
    void end_apartment();
};

thread_local thread_com_state t_com;

// Runs a call taken off the pending list, on the apartment's thread.
void run_call(pending_call& c)
{
    c.result = platform::com_boundary(E_FAIL, c.call);
    c.finished = true;
    if (c.wait)
        SetEvent(c.done);
}

// Takes the call out of the apartment's list; null when it is not (or no longer) one of its calls.
std::shared_ptr<pending_call> take_call(apartment& a, const pending_call* wanted)
{
    std::lock_guard guard(a.lock);
    auto it = std::find_if(a.pending.begin(), a.pending.end(), [&](const auto& c) { return c.get() == wanted; });
    if (it == a.pending.end())
        return nullptr;
    std::shared_ptr<pending_call> c = std::move(*it);
    a.pending.erase(it);
    return c;
}

LRESULT CALLBACK apartment_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == k_call_message && t_com.sta && t_com.sta->window == hwnd) {
        if (auto c = take_call(*t_com.sta, reinterpret_cast<const pending_call*>(lparam)))
            run_call(*c);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_window_class()
{
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &apartment_window_proc;
        wc.lpszClassName = k_window_class;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

void thread_com_state::end_apartment()
{
    std::shared_ptr<apartment> a = std::move(sta);
    std::vector<std::shared_ptr<pending_call>> left;
    {
        std::lock_guard guard(a->lock);
        a->alive = false;
        left.swap(a->pending);
    }
    // Releases still owed to objects of this apartment run here, on its thread; callers still
    // waiting are told the apartment is gone.
    for (auto& c : left) {
        if (c->wait) {
            c->result = RPC_E_DISCONNECTED;
            c->finished = true;
            SetEvent(c->done);
        } else {
            run_call(*c);
        }
    }
    platform::detail::release_marshal_data_of(a.get());
    if (a->window)
        DestroyWindow(a->window);
    a->window = nullptr;
}

HRESULT post_call(const std::shared_ptr<apartment>& a, const std::shared_ptr<pending_call>& c)
{
    std::lock_guard guard(a->lock);
    if (!a->alive)
        return RPC_E_DISCONNECTED;
    a->pending.push_back(c);
    if (!PostMessageW(a->window, k_call_message, 0, reinterpret_cast<LPARAM>(c.get()))) {
        a->pending.pop_back();
        return RPC_E_DISCONNECTED;
    }
    return S_OK;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved)
        return E_INVALIDARG;
    const DWORD model = (dwCoInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    if (t_com.init_count > 0) {
        if (model != t_com.model)
            return RPC_E_CHANGED_MODE;
        ++t_com.init_count;
        return S_FALSE;
    }
    if (model == COINIT_APARTMENTTHREADED) {
        if (!register_window_class())
            return E_UNEXPECTED;
        auto a = std::make_shared<apartment>();
        a->thread_id = GetCurrentThreadId();
        a->window = CreateWindowExW(0, k_window_class, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (!a->window)
            return E_OUTOFMEMORY;
        t_com.sta = std::move(a);
    }
    t_com.model = model;
    t_com.init_count = 1;
    return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    if (t_com.init_count == 0)
        return;
    if (--t_com.init_count == 0 && t_com.sta)
        t_com.end_apartment();
}

namespace platform {

int current_apartment_model() noexcept
{
    if (t_com.init_count == 0)
        return -1;
    return static_cast<int>(t_com.model);
}

apartment_ref current_sta() noexcept { return t_com.init_count > 0 ? t_com.sta : nullptr; }

HRESULT call_in_apartment(const apartment_ref& a, std::function<HRESULT()> call)
{
    if (!a || a->thread_id == GetCurrentThreadId())
        return com_boundary(E_FAIL, call);
    return com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        auto c = std::make_shared<pending_call>();
        c->call = std::move(call);
        c->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!c->done)
            return E_OUTOFMEMORY;
        RETURN_IF_FAILED(post_call(a, c));
        // No bound: a call to another apartment waits as long as the call itself takes. It ends
        // when the call has run or its apartment has ended (RPC_E_DISCONNECTED).
        const DWORD waited = wait_pumping_window_messages(c->done, INFINITE);
        if (waited != WAIT_OBJECT_0) {
            // The call uses the caller's arguments: it must not run after we return. Withdrawn
            // before it started, it never will; else wait for its end (it is running now).
            if (take_call(*a, c.get()))
                return E_UNEXPECTED;
            while (!c->finished)
                Sleep(1);
        }
        return c->result;
    });
}

void post_to_apartment(const apartment_ref& a, std::function<void()> work)
{
    auto run_here = [&] { static_cast<void>(com_boundary(E_FAIL, work)); };
    if (!a || a->thread_id == GetCurrentThreadId()) {
        run_here();
        return;
    }
    try {
        auto c = std::make_shared<pending_call>();
        c->wait = false;
        c->call = [w = std::move(work)]() -> HRESULT {
            w();
            return S_OK;
        };
        if (FAILED(post_call(a, c))) {
            // The apartment has ended: nothing else can call its objects, so this thread may.
            static_cast<void>(com_boundary(E_FAIL, c->call));
        }
    } catch (const std::bad_alloc&) {
        if (work)
            run_here();
    }
}

}  // namespace platform
