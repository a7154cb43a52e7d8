// Marshalling between threads: agile pointers, and a proxy whose calls run in the owning
// single-threaded apartment while the caller keeps handling its window messages.
#include "platform/atl.h"
#include "test_support.h"
#include "platform/kernel.h"
#include "platform/user.h"

#include "fake_unknown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// The interface that crosses apartments in most of these tests. Each method returns an HRESULT and
// hands results back through pointers, so a proxy can return its own error, such as
// RPC_E_DISCONNECTED, in place of the object's answer.
struct ICounter : IUnknown {
    virtual HRESULT Add(LONG n, LONG* sum) = 0;
    virtual HRESULT Where(DWORD* thread) = 0;
    // Posts a message to `window` and waits (bounded) until `handled` is signalled.
    virtual HRESULT Ping(HWND window, HANDLE handled) = 0;
    // Calls `other` (another apartment's object) from inside this call.
    virtual HRESULT CallBack(ICounter* other, LONG* sum) = 0;
};

struct IDual : IDispatch {
    virtual HRESULT Where(DWORD* thread) = 0;
};

}  // namespace

// A specialisation must stand in a namespace that encloses `platform`, so the unnamed namespace is
// closed around these two. They also have to come before the interface tables and proxies that
// look the ids up.
template <>
inline constexpr IID platform::iid_of<IDual> = platform::make_guid("3C5E7A90-1B2D-4F6E-8A9C-0D1E2F3A4B02");
template <>
inline constexpr IID platform::iid_of<ICounter> = platform::make_guid("3C5E7A90-1B2D-4F6E-8A9C-0D1E2F3A4B01");

namespace {

// Number of live CCounter objects. It is atomic because objects are created, destroyed and counted
// on different threads.
std::atomic<int> g_counters{0};

// The object behind the proxies. It has no lock of its own and relies on its calls arriving one at
// a time on the owning thread.
class CCounter : public CComObjectRootEx<CComSingleThreadModel>, public ICounter {
public:
    CCounter() { ++g_counters; }
    ~CCounter() { --g_counters; }

    HRESULT Add(LONG n, LONG* sum) override
    {
        // Checked before the total changes, so a call with a null `sum` adds nothing.
        if (!sum)
            return E_POINTER;
        m_total += n;
        *sum = m_total;
        return S_OK;
    }
    HRESULT Where(DWORD* thread) override
    {
        *thread = GetCurrentThreadId();
        return S_OK;
    }
    // Blocks the owning thread until the caller's window procedure has signalled `handled`. After
    // ten seconds it gives up with E_FAIL, so a caller that does not dispatch makes the test fail
    // and not hang.
    HRESULT Ping(HWND window, HANDLE handled) override
    {
        if (!PostMessageW(window, WM_USER + 1, 0, 0))
            return E_FAIL;
        return WaitForSingleObject(handled, 10000) == WAIT_OBJECT_0 ? S_OK : E_FAIL;
    }
    // The sum comes from the other object's total, not from this one's.
    HRESULT CallBack(ICounter* other, LONG* sum) override { return other->Add(100, sum); }

    using interfaces = platform::interface_table<CCounter, platform::entry<ICounter>>;

private:
    // A plain LONG: two calls running at once could lose an addition, which the test with many
    // callers would notice as a wrong total.
    LONG m_total = 0;
};

// The example proxy: one line per method.
class CCounterProxy final : public platform::proxy_base<ICounter> {
public:
    using proxy_base::proxy_base;
    // The arguments are captured by value, but `sum` still points at the caller's variable. That
    // works because the caller waits for the call to end before it goes on.
    HRESULT Add(LONG n, LONG* sum) override { return call([=](ICounter* p) { return p->Add(n, sum); }); }
    HRESULT Where(DWORD* thread) override { return call([=](ICounter* p) { return p->Where(thread); }); }
    HRESULT Ping(HWND window, HANDLE handled) override { return call([=](ICounter* p) { return p->Ping(window, handled); }); }
    HRESULT CallBack(ICounter* other, LONG* sum) override { return call([=](ICounter* p) { return p->CallBack(other, sum); }); }
};

// Reaches IDispatch through IDual, so the table names IDual as the base to use when IDispatch is
// asked for.
class CDual : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IDual> {
public:
    HRESULT Where(DWORD* thread) override
    {
        *thread = GetCurrentThreadId();
        return S_OK;
    }
    using interfaces = platform::interface_table<CDual, platform::entry<IDual>, platform::entry_as<IDispatch, IDual>>;
};

class CDualProxy final : public platform::dispatch_proxy_base<IDual> {
public:
    using dispatch_proxy_base::dispatch_proxy_base;
    HRESULT Where(DWORD* thread) override { return call([=](IDual* p) { return p->Where(thread); }); }
};

// Returns a counter with one reference, which the caller must release. CreateInstance leaves the
// count at zero, hence the AddRef.
ICounter* new_counter()
{
    CComObject<CCounter>* object = nullptr;
    EXPECT_EQ(CComObject<CCounter>::CreateInstance(&object), S_OK);
    object->AddRef();
    return object;
}

// A thread with a single-threaded apartment running its message loop until stopped.
class sta_thread {
public:
    // Returns only after `setup` has run on the new thread. A test can therefore use a stream
    // filled in `setup` as soon as the constructor is done, without further locking.
    explicit sta_thread(std::function<void()> setup = {})
    {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, ready, setup = std::move(setup)] {
            // Declared first in the thread function, so the apartment outlives the message loop
            // and `m_at_exit`.
            platform::scoped_coinit sta;
            // Stored before `ready` is signalled, so id() is valid as soon as the constructor
            // returns.
            m_id = GetCurrentThreadId();
            if (setup)
                setup();
            SetEvent(ready);
            MSG msg;
            // GetMessageW returns 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the
            // loop on both.
            while (vkq::test::message_within() && GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            if (m_at_exit)
                m_at_exit();
        });
        EXPECT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
        CloseHandle(ready);
    }
    ~sta_thread() { stop(); }
    // Ends the loop, runs at_exit on the thread while its apartment is still there, and joins.
    void stop(std::function<void()> at_exit = {})
    {
        // A second call does nothing, so the destructor may follow an explicit stop().
        if (!m_thread.joinable())
            return;
        // Must be set before WM_QUIT is posted: the thread reads it once its loop has ended.
        m_at_exit = std::move(at_exit);
        PostThreadMessageW(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    DWORD id() const { return m_id; }

private:
    // The thread is started in the constructor's body and not in an initialiser, because it uses
    // the two members declared after this one.
    std::thread m_thread;
    std::atomic<DWORD> m_id{0};
    std::function<void()> m_at_exit;
};

// Registers the ICounter proxy for each test and takes it back afterwards. The tests' local
// objects, including the owner threads, are gone before TearDown, so the counts checked there are
// final and show any leaked reference.
class Marshalling : public ::testing::Test {
protected:
    void SetUp() override { platform::register_proxy<ICounter, CCounterProxy>(); }
    void TearDown() override
    {
        platform::register_proxy(platform::iid_of<ICounter>, nullptr);
        EXPECT_EQ(g_counters, 0);
        EXPECT_EQ(vkq::test::fake_unknown::live(), 0);
    }
};

TEST_F(Marshalling, AgilePointerCrossesThreadsAsItself)
{
    platform::scoped_coinit sta;
    auto* object = vkq::test::make_fake<vkq::test::fake_unknown>();
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, object, &stream), S_OK);
    IUnknown* got = nullptr;
    HRESULT hr = E_FAIL;
    // The worker has an apartment of its own, so the pointer really crosses from one to another.
    std::thread([&] {
        platform::scoped_coinit worker;
        hr = CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&got));
    }).join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(got, object) << "no proxy is registered for IUnknown: the same pointer";
    // One reference is the creator's, the other came out of the stream with `got`.
    EXPECT_EQ(object->refs(), 2u);
    got->Release();
    object->Release();
}

// The owner thread marshals a counter and this thread calls it through a proxy. The steps build on
// each other: the owner's total stays at 5 after the first additions, and the last check runs
// while the owner is shutting down.
TEST_F(Marshalling, ProxyCallsRunOnTheOwningThreadWhileTheCallerHandlesWindowMessages)
{
    IStream* stream = nullptr;
    sta_thread owner([&] {
        ICounter* counter = new_counter();
        EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(platform::iid_of<ICounter>, counter, &stream), S_OK);
        // The marshal data holds its own reference, so the counter lives on after this release.
        counter->Release();
    });

    // A single-threaded apartment for the caller too, so that it dispatches messages and serves
    // incoming calls while it waits.
    platform::scoped_coinit sta;
    CComPtr<ICounter> proxy;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_PPV_ARGS(&proxy)), S_OK);

    DWORD where = 0;
    ASSERT_EQ(proxy->Where(&where), S_OK);
    EXPECT_EQ(where, owner.id());
    EXPECT_NE(where, GetCurrentThreadId());
    LONG sum = 0;
    EXPECT_EQ(proxy->Add(2, &sum), S_OK);
    EXPECT_EQ(proxy->Add(3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    // Fails before adding, so the owner's total is still 5.
    EXPECT_EQ(proxy->Add(1, nullptr), E_POINTER) << "the object's own answer comes back";

    // The object posts to a window of ours and waits for it to be handled: the call can only end
    // because this thread dispatches its window messages while it waits.
    static HANDLE s_handled;
    // Static because the window procedure is a lambda turned into a plain function pointer, which
    // can't capture anything.
    s_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpszClassName = u"MarshalTestCaller";
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER + 1) {
            SetEvent(s_handled);
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    };
    RegisterClassExW(&wc);
    // A window's messages go to the thread that created it, so only this thread can handle the one
    // that Ping posts.
    platform::unique_hwnd window(CreateWindowExW(0, wc.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
    ASSERT_TRUE(window);
    // This thread waits for the call, the owner posts and blocks, the wait here dispatches the
    // message, the window procedure sets the event, and the owner can then return S_OK.
    EXPECT_EQ(proxy->Ping(window.get(), s_handled), S_OK);
    CloseHandle(s_handled);

    // A call back into this apartment, made from inside the owner's call, is served during the wait.
    CComObject<CCounter>* mine = nullptr;
    ASSERT_EQ(CComObject<CCounter>::CreateInstance(&mine), S_OK);
    // Takes the first reference, since CreateInstance gives none.
    CComPtr<ICounter> keep_mine(mine);
    IStream* back = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(platform::iid_of<ICounter>, mine, &back), S_OK);
    CComPtr<ICounter> callback;
    // On this thread the stream would yield `mine` itself, and no call would have to come back
    // into this apartment. The check after the join makes sure that a proxy was handed out.
    std::thread([&] {
        platform::scoped_coinit mta(COINIT_MULTITHREADED);
        // Unmarshalled elsewhere than here, so the owner's call reaches us through a proxy.
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(back, IID_PPV_ARGS(&callback)), S_OK);
    }).join();
    EXPECT_NE(static_cast<ICounter*>(callback), static_cast<ICounter*>(mine));
    EXPECT_EQ(proxy->CallBack(callback, &sum), S_OK);
    // `mine` starts at 0, so 100 shows that its total was used; the owner's counter would have
    // given 105.
    EXPECT_EQ(sum, 100);

    // A proxy is agile itself: marshalled again it is handed out as it is.
    IStream* again = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(platform::iid_of<ICounter>, proxy, &again), S_OK);
    ICounter* same = nullptr;
    // The thread enters no apartment, and still gets the same proxy.
    std::thread([&] { EXPECT_EQ(CoGetInterfaceAndReleaseStream(again, IID_PPV_ARGS(&same)), S_OK); }).join();
    EXPECT_EQ(same, static_cast<ICounter*>(proxy));
    same->Release();

    // Used on the owning thread, the proxy calls the object directly: no message loop runs there now.
    DWORD direct_where = 0;
    HRESULT direct = E_FAIL;
    // Runs after the owner's loop has ended but before its apartment has. A call sent through the
    // queue would find nobody to serve it, so S_OK means it ran directly.
    owner.stop([&] { direct = proxy->Where(&direct_where); });
    EXPECT_EQ(direct, S_OK);
    EXPECT_EQ(direct_where, owner.id());

    callback.Release();
    proxy.Release();
}

// Uses a second interface with its own registration, which the test takes back itself because the
// fixture only handles ICounter. The calling thread enters no apartment here.
TEST_F(Marshalling, DualInterfaceProxyCarriesItsDispatchMethods)
{
    platform::register_proxy<IDual, CDualProxy>();
    IStream* stream = nullptr;
    sta_thread owner([&] {
        CComObject<CDual>* dual = nullptr;
        EXPECT_EQ(CComObject<CDual>::CreateInstance(&dual), S_OK);
        CComPtr<IDual> keep(dual);
        EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(platform::iid_of<IDual>, keep, &stream), S_OK);
    });
    CComPtr<IDual> proxy;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_PPV_ARGS(&proxy)), S_OK);
    DWORD where = 0;
    EXPECT_EQ(proxy->Where(&where), S_OK);
    EXPECT_EQ(where, owner.id());
    // Asks the proxy for IDispatch. The object check below shows that the answer belongs to the
    // same proxy and is not a second one.
    CComQIPtr<IDispatch> dispatch(proxy);
    ASSERT_TRUE(dispatch);
    EXPECT_TRUE(proxy.IsEqualObject(dispatch)) << "IDispatch is the proxy's own";
    // Starts at 9 so that the 0 below must have been written by the call.
    UINT count = 9;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    dispatch.Release();
    proxy.Release();
    owner.stop();
    platform::register_proxy(platform::iid_of<IDual>, nullptr);
}

// Both halves of marshalling happen on the owning thread, where no proxy is needed.
TEST_F(Marshalling, UnmarshalOnTheOwningThreadGivesTheObjectItself)
{
    std::atomic<bool> same{false};
    sta_thread owner([&] {
        ICounter* counter = new_counter();
        IStream* stream = nullptr;
        EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(platform::iid_of<ICounter>, counter, &stream), S_OK);
        ICounter* got = nullptr;
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_PPV_ARGS(&got)), S_OK);
        // Compared here while both references are held, and only the result leaves the thread.
        same = got == counter;
        got->Release();
        counter->Release();
    });
    // Joins the thread, so the result is final before it is checked.
    owner.stop();
    EXPECT_TRUE(same);
}

// A proxy may outlive the apartment it leads to. Its calls then fail with RPC_E_DISCONNECTED, but
// the object stays until the proxy is released.
TEST_F(Marshalling, AnEndedApartmentDisconnectsItsProxies)
{
    IStream* stream = nullptr;
    sta_thread owner([&] {
        ICounter* counter = new_counter();
        EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(platform::iid_of<ICounter>, counter, &stream), S_OK);
        counter->Release();
    });
    CComPtr<ICounter> proxy;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_PPV_ARGS(&proxy)), S_OK);
    LONG sum = 0;
    EXPECT_EQ(proxy->Add(1, &sum), S_OK);
    owner.stop();
    EXPECT_EQ(proxy->Add(1, &sum), RPC_E_DISCONNECTED);
    proxy.Release();
    EXPECT_EQ(g_counters, 0) << "the object was released when its proxy went";
}

// The inner scope ends the owner thread while the stream still exists, so the stream then refers
// to data whose apartment is gone.
TEST_F(Marshalling, MarshalDataNobodyTookEndsWithItsApartment)
{
    IStream* stream = nullptr;
    {
        sta_thread owner([&] {
            ICounter* counter = new_counter();
            EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(platform::iid_of<ICounter>, counter, &stream), S_OK);
            counter->Release();
        });
    }
    EXPECT_EQ(g_counters, 0) << "the data's reference went with the apartment";
    ICounter* late = nullptr;
    // The call releases the stream even though it fails, so nothing is left to free here.
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_PPV_ARGS(&late)), RPC_E_INVALID_OBJREF);
    EXPECT_EQ(late, nullptr);
}

// Four callers share one counter through table data. With 50 additions each the total must be 4 *
// 50 = 200, although the counter itself has no lock.
TEST_F(Marshalling, CallersOnManyThreadsAreServedOneAtATime)
{
    IStream* stream = nullptr;
    sta_thread owner([&] {
        ICounter* counter = new_counter();
        EXPECT_EQ(CoMarshalInterface(nullptr, platform::iid_of<ICounter>, counter, 0, nullptr, 0), E_INVALIDARG);
        EXPECT_EQ(platform::create_memory_stream(&stream), S_OK);
        // Table data can be unmarshalled many times, which lets every caller use the same bytes.
        // It keeps its reference until CoReleaseMarshalData.
        EXPECT_EQ(CoMarshalInterface(stream, platform::iid_of<ICounter>, counter, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG), S_OK);
        counter->Release();
    });
    constexpr int k_threads = 4;
    constexpr int k_calls = 50;
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int i = 0; i < k_threads; ++i) {
        callers.emplace_back([&] {
            platform::scoped_coinit sta;
            IStream* mine = nullptr;
            // Each caller reads the table data through its own clone of the stream.
            if (FAILED(stream->Clone(&mine))) {
                ++failures;
                return;
            }
            LARGE_INTEGER start{};
            // Writing left the position at the end of the data and a clone starts where the
            // original stands, so it has to be moved back.
            mine->Seek(start, STREAM_SEEK_SET, nullptr);
            CComPtr<ICounter> proxy;
            if (FAILED(CoGetInterfaceAndReleaseStream(mine, IID_PPV_ARGS(&proxy)))) {
                ++failures;
                return;
            }
            for (int n = 0; n < k_calls; ++n) {
                LONG sum = 0;
                if (FAILED(proxy->Add(1, &sum)))
                    ++failures;
            }
        });
    }
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(failures, 0);

    LONG total = 0;
    // On the owning thread the stream gives the counter itself, and adding 0 reads the total
    // without changing it.
    owner.stop([&] {
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        CComPtr<ICounter> direct;
        EXPECT_EQ(CoUnmarshalInterface(stream, IID_PPV_ARGS(&direct)), S_OK);
        direct->Add(0, &total);
        // Unmarshalling moved the position on, so the same data must be found again before its
        // reference can be given up.
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(CoReleaseMarshalData(stream), S_OK);
    });
    EXPECT_EQ(total, k_threads * k_calls) << "no call lost or run twice";
    stream->Release();
}

}  // namespace
