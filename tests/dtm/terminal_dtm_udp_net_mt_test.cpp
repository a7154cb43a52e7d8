// The device DTM's way to its terminal: IVKQ_UDP_Dtm's UDP and HartCommand over the transport it
// starts in its final construction, the terminal address read from its own parameter 1006, and
// the stop of the transport when the DTM goes.
#include "UdpTransport.h"
#include "VKQ_UDP_Dtm.h"
#include "test_support.h"
#include "vkq_terminal/simulator.h"

#include "platform/text.h"

#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using vkq::sim::ipv4;
using vkq::sim::log_entry;

constexpr char sim_config[] = R"(
[terminal]
name = T-2
address = 127.0.0.2
busy_polls = 1
wire_time = 0
absent_time = 0

[module]
number1 = 1
number2 = 12
text1 = AI4-HART
text2 = analogue
hart_channels = 1
modes = 2

[device]
channel = 0
poll_address = 0
device_id = 0x010203
)";

const uint32_t terminal = ipv4("127.0.0.2");

// Holds a thread at a hook until the test lets it go.
class gate {
public:
    void pass_and_wait()
    {
        std::unique_lock lock(m_lock);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool wait_reached()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 10s, [this] { return m_reached; });
    }
    void open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

HRESULT create_dtm(CComPtr<IVKQ_UDP_Dtm>& dtm, CVKQ_UDP_Dtm** object = nullptr)
{
    CComObject<CVKQ_UDP_Dtm>* made = nullptr;
    const HRESULT hr = CComObject<CVKQ_UDP_Dtm>::CreateInstance(&made);
    if (SUCCEEDED(hr))
        dtm = static_cast<IVKQ_UDP_Dtm*>(made);
    if (object != nullptr)
        *object = made;
    return hr;
}

class TerminalDtmUdp : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        vkq::sim::simulator_config config;
        std::string error;
        ASSERT_TRUE(vkq::sim::parse_config(sim_config, config, error)) << error;
        m_sim = std::make_unique<vkq::sim::simulator>(std::move(config));
        ASSERT_TRUE(m_sim->start(error)) << error;
        ASSERT_EQ(create_dtm(m_dtm, &m_object), S_OK);
        ASSERT_EQ(m_dtm->QueryInterface(IID_IkoFdtParameterHandler4, reinterpret_cast<void**>(&m_handler)), S_OK);
    }

    void TearDown() override
    {
        m_handler.Release();
        m_dtm.Release();
        if (m_sim) {
            m_sim->stop();
            EXPECT_EQ(m_sim->strict().total(), 0u) << m_sim->strict().text();
        }
    }

    HRESULT set_address(uint32_t address)
    {
        return m_handler->SetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_TERMINAL_IP)), CFdtVariant(static_cast<ULONG>(address)));
    }

    std::string udp(const char* request)
    {
        platform::unique_bstr in(SysAllocString(platform::to_utf16(request).c_str()));
        BSTR out = nullptr;
        EXPECT_EQ(m_dtm->UDP(in.get(), &out), S_OK);
        platform::unique_bstr hold(out);
        return platform::to_utf8(platform::bstr_view(out));
    }

    std::vector<std::string> requests() const
    {
        std::vector<std::string> out;
        for (const log_entry& e : m_sim->log())
            if (e.direction == log_entry::in)
                out.push_back(e.text());
        return out;
    }

    std::unique_ptr<vkq::sim::simulator> m_sim;
    CComPtr<IVKQ_UDP_Dtm> m_dtm;
    CVKQ_UDP_Dtm* m_object = nullptr;
    CComPtr<IkoFdtParameterHandler4> m_handler;
};

TEST_F(TerminalDtmUdp, RequestsGoToTheAddressOfParameter1006)
{
    // A new DTM's address is 0.0.0.0: nothing is sent.
    EXPECT_EQ(udp("dm"), "");
    EXPECT_TRUE(m_sim->log().empty());
    ASSERT_EQ(set_address(terminal), S_OK);
    EXPECT_EQ(udp("dm"), "=1");
    EXPECT_EQ(requests(), std::vector<std::string>{"dm"});
    EXPECT_EQ(m_dtm->UDP(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(TerminalDtmUdp, AddressStoredAsAnotherTypeSendsNothing)
{
    ASSERT_EQ(set_address(terminal), S_OK);
    platform::unique_variant text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"127.0.0.2");
    ASSERT_EQ(m_object->SetValueRaw(PARAM_TERMINAL_IP, text), S_OK);
    EXPECT_EQ(udp("dm"), "");
    EXPECT_TRUE(m_sim->log().empty());
}

TEST_F(TerminalDtmUdp, HartCommandThroughTheDtm)
{
    ASSERT_EQ(set_address(terminal), S_OK);
    platform::unique_bstr frame(SysAllocString(u"0280000082"));
    BSTR out = nullptr;
    ASSERT_EQ(m_dtm->HartCommand(0, 0, frame.get(), &out), S_OK);
    platform::unique_bstr hold(out);
    EXPECT_EQ(platform::to_utf8(platform::bstr_view(out)).substr(0, 4), "0680");
    EXPECT_EQ(m_dtm->HartCommand(0, 0, frame.get(), nullptr), E_INVALIDARG);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent.back().substr(0, 4), "htc=");
}

TEST(TerminalDtmStart, FinalConstructFailsWhenNoThreadCanStart)
{
    vkq::test::scoped_value fail(UdpTransportDefaults().createThread,
                                 +[](LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) -> HANDLE {
                                     return nullptr;
                                 });
    CComPtr<IVKQ_UDP_Dtm> dtm;
    EXPECT_EQ(create_dtm(dtm), E_FAIL);
    EXPECT_FALSE(dtm);
}

// Fails if the DTM's release frees what its transport thread still uses (ASan, TSan), or if the
// thread reads the released DTM's parameters.
TEST(TerminalDtmRelease, ThreadHeldPastTheStopWaitOutlivesTheDtm)
{
    // Shared with the hook: the thread may still be in it after the test's last look.
    auto held = std::make_shared<gate>();
    auto hold = std::make_shared<std::atomic<bool>>(false);
    CComPtr<IVKQ_UDP_Dtm> dtm;
    {
        vkq::test::scoped_value hook(UdpTransportDefaults().onWake, std::function<void()>([held, hold] {
                                         if (*hold)
                                             held->pass_and_wait();
                                     }));
        vkq::test::scoped_value stop_wait(UdpTransportDefaults().stopWaitMs, DWORD{50});
        ASSERT_EQ(create_dtm(dtm), S_OK);
    }
    *hold = true;
    // The release wakes the thread, which is held before it looks at its run flag.
    auto released = std::async(std::launch::async, [&] { dtm.Release(); });
    ASSERT_TRUE(held->wait_reached());
    released.get();  // the DTM is gone while its thread still runs
    held->open();
    // The thread ends by itself and frees the transport, and with it its copy of the hook.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (held.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
