// The terminal transport over real UDP against the simulator on 127.0.0.2:991: the replies it
// takes and the ones it refuses, the requests it never sends, one request on the wire at a time,
// the start and stop of its thread, and the HART tunnel over it.
#include "UdpTransport.h"
#include "udp_sim_fixture.h"

#include "platform/text.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vkq::sim::fault_set;
using vkq::sim::ipv4;
using vkq::test::gate;
using vkq::sim::log_entry;

constexpr char sim_config[] = R"(
[terminal]
name = T-2
address = 127.0.0.2
busy_polls = 2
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

[module]
number1 = 7
number2 = 1
text1 = DI8
text2 = digital

[terminal]
name = T-4
address = 127.0.0.4

[module]
number1 = 9
number2 = 9
text1 = X
text2 = y
)";

const uint32_t terminal = ipv4("127.0.0.2");
constexpr DWORD long_reply_wait = 5000;  // ms; replies come long before
constexpr DWORD short_reply_wait = 300;  // ms; for the requests that get no reply
const uint32_t other_terminal = ipv4("127.0.0.4");

// Stands in for the DTM's parameter 1006: read by the transport thread, written by the test.
class address_parameter {
public:
    void set_ui4(uint32_t address)
    {
        std::lock_guard guard(m_lock);
        m_value.reset();
        m_value.vt = VT_UI4;
        m_value.ulVal = address;
    }
    void set(const VARIANT& value)
    {
        std::lock_guard guard(m_lock);
        m_value.reset();
        VariantCopy(&m_value, &value);
    }
    HRESULT read(VARIANT* out)
    {
        std::lock_guard guard(m_lock);
        ++m_reads;
        return VariantCopy(out, &m_value);
    }
    int reads()
    {
        std::lock_guard guard(m_lock);
        return m_reads;
    }

private:
    std::mutex m_lock;
    platform::unique_variant m_value;
    int m_reads = 0;
};

class UdpTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_NO_FATAL_FAILURE(vkq::test::start_simulator(sim_config, m_sim));
        m_address = std::make_shared<address_parameter>();
        m_address->set_ui4(terminal);
    }

    void TearDown() override
    {
        if (m_transport) {
            EXPECT_TRUE(m_transport->Stop());
        }
        // Every request had its form, every transaction was closed.
        vkq::test::stop_simulator(m_sim.get());
    }

    // The datagram the simulator sends for a request of exactly this text (its nth only, from 1).
    void script(const std::string& request, std::string datagram, int nth = 0)
    {
        vkq::sim::scripted_reply r;
        r.match = vkq::sim::scripted_reply::exact;
        r.request = request;
        r.nth = nth;
        r.datagram = std::move(datagram);
        m_sim->add_reply(terminal, std::move(r));
    }
    // A reply text and its NUL.
    static std::string text(const std::string& t) { return t + '\0'; }

    // A started transport reading the fixture's address, its poll limit shortened. The reply
    // wait is long enough for a loaded machine; the cases that wait it out shorten it.
    std::shared_ptr<CUdpTransport> start_transport(DWORD reply_wait_ms = long_reply_wait)
    {
        auto t = std::make_shared<CUdpTransport>();
        t->m_dwReplyWaitMs = reply_wait_ms;
        t->m_dwHartPollLimitMs = 1000;
        t->SetAddressSource([address = m_address](VARIANT* value) { return address->read(value); });
        EXPECT_EQ(CUdpTransport::Start(t), S_OK);
        return t;
    }

    void start() { m_transport = start_transport(); }
    // Written between exchanges: the queue lock orders it before the thread's next read.
    void set_reply_wait(DWORD ms) { m_transport->m_dwReplyWaitMs = ms; }

    static std::string udp(CUdpTransport& t, const std::string& request) { return vkq::test::udp_exchange(t, request); }
    std::string udp(const std::string& request) { return udp(*m_transport, request); }

    struct hart_result {
        HRESULT hr = E_PENDING;
        std::string response;
    };
    static hart_result hart(CUdpTransport& t, BYTE module, BYTE channel, const char* frame)
    {
        platform::unique_bstr in(SysAllocString(platform::to_utf16(frame).c_str()));
        BSTR out = nullptr;
        hart_result r;
        r.hr = t.HartCommand(module, channel, in.get(), &out);
        platform::unique_bstr hold(out);
        if (out != nullptr)
            r.response = platform::to_utf8(platform::bstr_view(out));
        return r;
    }
    hart_result hart(BYTE module, BYTE channel, const char* frame) { return hart(*m_transport, module, channel, frame); }

    // The requests the simulator received, in order.
    std::vector<std::string> requests() const { return vkq::test::received_requests(*m_sim); }

    std::unique_ptr<vkq::sim::simulator> m_sim;
    std::shared_ptr<address_parameter> m_address;
    std::shared_ptr<CUdpTransport> m_transport;
};

TEST_F(UdpTransport, ValueReplyAndTheRequestOnTheWire)
{
    start();
    EXPECT_EQ(udp("dm"), "=2");
    EXPECT_EQ(udp("dm1"), "=7,1,DI8,digital");
    EXPECT_EQ(udp("hello"), "ERR");  // a reply without "=" is passed on as it is
    const auto log = m_sim->log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].bytes, std::string("dm\0", 3));  // the text and one NUL
    EXPECT_EQ(log[0].local_address, terminal);
    EXPECT_EQ(log[0].local_port, 991);
}

TEST_F(UdpTransport, EmptyRequestGoesOutAsOneNulByte)
{
    start();
    udp("");
    const auto log = m_sim->log();
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, std::string(1, '\0'));
    EXPECT_EQ(log[0].length, 1u);
    // A null request is the empty text too.
    BSTR out = nullptr;
    EXPECT_EQ(m_transport->UDP(nullptr, &out), S_OK);
    SysFreeString(out);
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(UdpTransport, NullResultIsRefusedWithNothingSent)
{
    start();
    platform::unique_bstr in(SysAllocString(u"dm"));
    EXPECT_EQ(m_transport->UDP(in.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(m_transport->HartCommand(0, 0, in.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(udp("TE"), "=0");
    EXPECT_EQ(requests(), std::vector<std::string>{"TE"});
}

TEST_F(UdpTransport, AddressChangeTakesEffectAtTheNextRequest)
{
    start();
    EXPECT_EQ(udp("dm0"), "=1,12,AI4-HART,analogue");
    m_address->set_ui4(other_terminal);
    EXPECT_EQ(udp("dm0"), "=9,9,X,y");
    const auto log = m_sim->log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].local_address, other_terminal);
}

// Fails if a request goes out without a usable address: to 0.0.0.0 (Linux would take it as this
// machine), to the broadcast or a multicast address, or with an address of another type.
TEST_F(UdpTransport, NoUsableAddressGivesTheEmptyReplyWithNothingSent)
{
    m_transport = start_transport(60000);  // a reply wait would hang the test, not pass it
    struct row {
        const char* name;
        VARTYPE vt;
        uint32_t value;
    };
    const row rows[] = {
        {"0.0.0.0", VT_UI4, 0},
        {"255.255.255.255", VT_UI4, 0xFFFFFFFFu},
        {"224.0.0.1", VT_UI4, ipv4("224.0.0.1")},
        {"239.255.255.250", VT_UI4, ipv4("239.255.255.250")},
        {"VT_I4", VT_I4, terminal},
        {"VT_EMPTY", VT_EMPTY, 0},
    };
    for (const row& r : rows) {
        platform::unique_variant value;
        value.vt = r.vt;
        value.ulVal = r.value;
        m_address->set(value);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(udp("dm"), "") << r.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << r.name;
    }
    platform::unique_variant text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"127.0.0.2");
    m_address->set(text);
    EXPECT_EQ(udp("dm"), "");
    EXPECT_TRUE(m_sim->log().empty());
    m_address->set_ui4(terminal);
    EXPECT_EQ(udp("dm"), "=2");
}

TEST_F(UdpTransport, NoReplyGivesTheEmptyReplyAfterTheWait)
{
    start();
    fault_set silent;
    silent.silence = true;
    silent.count = 1;
    m_sim->set_terminal_fault(terminal, silent);
    set_reply_wait(short_reply_wait);
    EXPECT_EQ(udp("dm"), "");
    set_reply_wait(long_reply_wait);
    EXPECT_EQ(udp("dm"), "=2");
}

TEST_F(UdpTransport, ReplyForms)
{
    start();
    struct row {
        const char* name;
        std::string datagram;
        std::string reply;
    };
    const row rows[] = {
        {"a value", text("=42"), "=42"},
        {"without \"=\"", text("42"), "42"},
        {"without its NUL", "xyz", "xyz"},
        {"1000 bytes without a NUL", std::string(1000, 'a'), std::string(999, 'a')},
        {"1001 bytes", std::string(1001, 'a'), ""},
        {"a NUL inside", std::string("ab\0cd", 5), "ab"},
        {"an empty datagram", "", ""},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        script("q" + std::to_string(i), rows[i].datagram);
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(udp("q" + std::to_string(i)), rows[i].reply) << rows[i].name;
    // Each was answered at once: the next request found no second datagram.
    EXPECT_EQ(udp("dm"), "=2");
}

// Fails if a datagram from another address ends the wait or is taken: checked after its size,
// a long one would end the wait with the empty reply.
TEST_F(UdpTransport, ForeignDatagramBeforeTheReplyIsIgnored)
{
    start();
    for (const uint32_t size : {0u, 1500u}) {
        fault_set f;
        f.foreign_from = ipv4("127.0.0.3");
        f.foreign_text = "=99";
        f.foreign_size = size;
        f.count = 1;
        m_sim->set_terminal_fault(terminal, f);
        EXPECT_EQ(udp("dm"), "=2") << "foreign datagram of " << size << " bytes";
    }
}

// Fails if the reply wait compares tick counts instead of measuring elapsed time: a wrap of the
// 32-bit count during the wait would then end it at once.
TEST_F(UdpTransport, TickCountWrapDoesNotCutTheReplyWaitShort)
{
    start();
    fault_set silent;
    silent.silence = true;
    silent.count = 1;
    m_sim->set_terminal_fault(terminal, silent);
    set_reply_wait(short_reply_wait);
    platform::set_tick_count_offset(0);
    platform::set_tick_count_offset(static_cast<ULONGLONG>(DWORD{0xFFFFFFFFu - 50u} - GetTickCount()));
    const auto start_time = std::chrono::steady_clock::now();
    EXPECT_EQ(udp("dm"), "");
    const auto waited = std::chrono::steady_clock::now() - start_time;
    platform::set_tick_count_offset(0);
    EXPECT_GE(waited, 250ms);  // the 300 ms wait, not cut at the wrap 50 ms in
}

// Fails if the sender is not checked, or checked after the size: the stranger's datagram would
// then be taken, or would end the wait with the empty reply.
TEST_F(UdpTransport, ReplyFromAnotherAddressIsIgnored)
{
    start();
    fault_set f;
    f.reply_from = ipv4("127.0.0.3");
    f.count = 1;
    m_sim->set_terminal_fault(terminal, f);
    set_reply_wait(short_reply_wait);
    EXPECT_EQ(udp("dm"), "");
    set_reply_wait(long_reply_wait);
    EXPECT_EQ(udp("dm"), "=2");
}

TEST_F(UdpTransport, OversizeReplyGivesTheEmptyReply)
{
    start();
    fault_set f;
    f.oversize = 1001;
    f.count = 1;
    m_sim->set_terminal_fault(terminal, f);
    EXPECT_EQ(udp("dm"), "");
    EXPECT_EQ(udp("dm"), "=2");
}

// Fails if a datagram that came after its request's wait is taken as the next request's reply.
TEST_F(UdpTransport, LateReplyIsNotTakenForTheNextRequest)
{
    start();
    fault_set f;
    f.delay_ms = 600;
    f.only = "dm";
    f.count = 1;
    m_sim->set_terminal_fault(terminal, f);
    set_reply_wait(short_reply_wait);
    EXPECT_EQ(udp("dm"), "");
    set_reply_wait(long_reply_wait);
    ASSERT_TRUE(m_sim->wait_for_log(2, 10s));  // the late "=2" is on its way
    std::this_thread::sleep_for(50ms);        // and has arrived
    EXPECT_EQ(udp("TE"), "=0");
}

TEST_F(UdpTransport, ConcurrentCallersGoOnTheWireOneAfterTheOther)
{
    start();
    fault_set slow;
    slow.delay_ms = 50;
    m_sim->set_terminal_fault(terminal, slow);
    constexpr int callers = 4;
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < callers; ++i)
        replies.push_back(std::async(std::launch::async, [this, i] { return udp("dm" + std::to_string(i % 2)); }));
    for (int i = 0; i < callers; ++i)
        EXPECT_EQ(replies[static_cast<size_t>(i)].get(), i % 2 == 0 ? "=1,12,AI4-HART,analogue" : "=7,1,DI8,digital");
    const auto log = m_sim->log();
    ASSERT_EQ(log.size(), 2u * callers);
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].direction, i % 2 == 0 ? log_entry::in : log_entry::out) << i;
}

TEST_F(UdpTransport, StopDuringAnExchangeCompletesIt)
{
    gate held;
    vkq::test::scoped_value hook(UdpTransportDefaults().onExchange,
                                 std::function<void(const std::string&)>([&](const std::string&) { held.pass_and_wait(); }));
    auto t = start_transport();
    auto reply = std::async(std::launch::async, [&] { return udp(*t, "dm"); });
    ASSERT_TRUE(held.wait_reached());
    auto stopped = std::async(std::launch::async, [&] { return t->Stop(); });
    held.open();
    EXPECT_EQ(reply.get(), "=2");
    EXPECT_TRUE(stopped.get());
    EXPECT_FALSE(t->IsRunning());
    // Ended: the empty reply at once, nothing sent; the tunnel cannot start.
    EXPECT_EQ(udp(*t, "dm"), "");
    EXPECT_EQ(hart(*t, 0, 0, "0280000082").hr, E_UNEXPECTED);
    EXPECT_EQ(requests(), std::vector<std::string>{"dm"});
}

// Fails if a requester whose request the thread never took waits for ever.
TEST_F(UdpTransport, RequestNotTakenBeforeTheThreadEndsGetsTheEmptyReply)
{
    gate held;
    std::atomic<bool> hold{false};
    vkq::test::scoped_value hook(UdpTransportDefaults().onWake, std::function<void()>([&] {
                                     if (hold)
                                         held.pass_and_wait();
                                 }));
    auto t = start_transport();
    EXPECT_EQ(udp(*t, "dm"), "=2");
    hold = true;
    auto stopped = std::async(std::launch::async, [&] { return t->Stop(); });
    ASSERT_TRUE(held.wait_reached());  // woken by the stop, before it looks at its flag
    auto reply = std::async(std::launch::async, [&] { return udp(*t, "TE"); });
    std::this_thread::sleep_for(50ms);  // the request is queued (the test passes also if not yet)
    held.open();
    EXPECT_EQ(reply.get(), "");
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(requests(), std::vector<std::string>{"dm"});
}

// Fails if the transport, or what the thread reads through the address source, is freed while
// the thread still runs (ASan, TSan), or if the source is read after Stop() has returned.
TEST_F(UdpTransport, ThreadThatOutlivesItsStopKeepsTheTransport)
{
    auto held = std::make_shared<gate>();  // shared with the transport's copy of the hook
    std::shared_ptr<CUdpTransport> t;
    auto owner = std::make_unique<address_parameter>();  // the DTM's memory
    owner->set_ui4(terminal);
    {
        vkq::test::scoped_value hook(UdpTransportDefaults().onExchange,
                                     std::function<void(const std::string&)>([held](const std::string&) { held->pass_and_wait(); }));
        vkq::test::scoped_value stop_wait(UdpTransportDefaults().stopWaitMs, DWORD{50});
        t = std::make_shared<CUdpTransport>();
    }
    t->SetAddressSource([p = owner.get()](VARIANT* value) { return p->read(value); });
    ASSERT_EQ(CUdpTransport::Start(t), S_OK);
    // The caller holds a share while its call runs, as a caller of the DTM holds the DTM.
    auto reply = std::async(std::launch::async, [caller = t]() mutable {
        std::string r = udp(*caller, "dm");
        caller.reset();
        return r;
    });
    ASSERT_TRUE(held->wait_reached());
    EXPECT_FALSE(t->Stop());
    t.reset();
    owner.reset();
    held->open();
    // The exchange that was held completes for its caller; the thread then ends by itself and
    // frees the transport with its copy of the hook.
    EXPECT_EQ(reply.get(), "=2");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (held.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(held.use_count(), 1);
}

TEST(UdpTransportStart, FailsWhenNoThreadCanStart)
{
    vkq::test::scoped_value fail(UdpTransportDefaults().createThread,
                                 +[](LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) -> HANDLE {
                                     SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                                     return nullptr;
                                 });
    auto t = std::make_shared<CUdpTransport>();
    EXPECT_EQ(CUdpTransport::Start(t), E_FAIL);
    EXPECT_FALSE(t->IsRunning());
    EXPECT_EQ(t.use_count(), 1);  // no share was left behind for a thread that never ran
    EXPECT_TRUE(t->Stop());
    platform::unique_bstr in(SysAllocString(u"dm"));
    BSTR out = nullptr;
    EXPECT_EQ(t->UDP(in.get(), &out), S_OK);
    EXPECT_EQ(SysStringLen(out), 0u);
    SysFreeString(out);
}

// ---------------------------------------------------------------------------------------------
// HART tunnel
// ---------------------------------------------------------------------------------------------

TEST_F(UdpTransport, HartCommandPollsWhileBusyAndClosesTheTransaction)
{
    start();
    const hart_result r = hart(0, 0, "0280000082");
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.response.substr(0, 4), "0680");  // the command-0 answer of polling address 0
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "htr=0,0,0280000082");
    const std::string handle = sent[1].substr(4);
    EXPECT_EQ(sent[1], "htp=" + handle);
    EXPECT_EQ(sent[2], "htp=" + handle);  // BUSY twice
    EXPECT_EQ(sent[3], "htp=" + handle);
    EXPECT_EQ(sent[4], "htc=" + handle);
}

// The start reply's handle: "=" and a decimal integer that fits 32 bits, read to the first other
// character; otherwise E_UNEXPECTED with nothing more sent.
TEST_F(UdpTransport, HartStartReplies)
{
    start();
    struct row {
        std::string datagram;
        const char* handle;  // null: refused
    };
    const row rows[] = {
        {text("=12abc"), "12"}, {text("=abc"), nullptr}, {text(""), nullptr},        {text("12"), nullptr},
        {text("="), nullptr},   {text("=-3"), "-3"},     {text("=99999999999"), nullptr}, {"", nullptr},
        {text("=2147483647"), "2147483647"},             {text("=-2147483648"), "-2147483648"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        const std::string start_request = "htr=" + std::to_string(i) + ",0,0280000082";
        script(start_request, r.datagram);
        if (r.handle != nullptr)
            script(std::string("htp=") + r.handle, text("=0680"));
        m_sim->clear_log();
        const hart_result result = hart(static_cast<BYTE>(i), 0, "0280000082");
        const auto sent = requests();
        if (r.handle == nullptr) {
            EXPECT_EQ(result.hr, E_UNEXPECTED) << r.datagram;
            EXPECT_EQ(sent, std::vector<std::string>{start_request}) << r.datagram;
        } else {
            EXPECT_EQ(result.hr, S_OK) << r.datagram;
            EXPECT_EQ(result.response, "0680");
            const std::string handle = r.handle;
            EXPECT_EQ(sent, (std::vector<std::string>{start_request, "htp=" + handle, "htc=" + handle})) << r.datagram;
        }
    }
}

// The poll replies in turn: "BUSY" exactly and anything unknown poll again, "ERR" in any case
// fails, "=" ends with the text after it; every end closes the transaction.
TEST_F(UdpTransport, HartPollReplies)
{
    start();
    struct row {
        std::vector<std::string> polls;  // the datagrams answering the polls in turn
        HRESULT hr;
        const char* response;
    };
    const row rows[] = {
        {{text("BUSY"), text("BUSY"), text("BUSY"), text("=0680AB")}, S_OK, "0680AB"},
        {{text("busy"), text("=1")}, S_OK, "1"},
        {{text("BUSY "), text("=1")}, S_OK, "1"},
        {{text("ER"), text("=1")}, S_OK, "1"},
        {{"", text("=1")}, S_OK, "1"},  // an empty reply is an unanswered poll
        {{text("ERR")}, E_FAIL, nullptr},
        {{text("err x")}, E_FAIL, nullptr},
        {{text("BUSY"), text("eRr")}, E_FAIL, nullptr},
        {{text("=")}, S_OK, ""},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        const std::string handle = std::to_string(100 + i);
        const std::string start_request = "htr=" + std::to_string(i) + ",0,0280000082";
        script(start_request, text("=" + handle));
        for (size_t k = 0; k < r.polls.size(); ++k)
            script("htp=" + handle, r.polls[k], static_cast<int>(k + 1));
        m_sim->clear_log();
        const hart_result result = hart(static_cast<BYTE>(i), 0, "0280000082");
        EXPECT_EQ(result.hr, r.hr) << "row " << i;
        if (r.response != nullptr) {
            EXPECT_EQ(result.response, r.response) << "row " << i;
        }
        std::vector<std::string> expected{start_request};
        expected.insert(expected.end(), r.polls.size(), "htp=" + handle);
        expected.push_back("htc=" + handle);
        EXPECT_EQ(requests(), expected) << "row " << i;
    }
}

// The polls keep fixed times, a pause apart from the start reply on, whatever each exchange
// takes: poll n goes out n pauses after the start; after a reply later than a pause, the next poll
// waits for the next time of the schedule. The limit counts on the same clock. The clock is the
// test's own: each exchange moves it on by its cost, each wait up to the time waited for.
TEST_F(UdpTransport, HartPollsKeepFixedTimes)
{
    struct fake_clock {
        std::mutex lock;
        ULONGLONG now = 5'000'000;  // us
        std::vector<ULONGLONG> poll_costs;  // ms, by poll; 1 ms past the list's end
        size_t polls = 0;
        std::vector<std::pair<std::string, ULONGLONG>> sent;  // each request and its time
    };
    auto clock = std::make_shared<fake_clock>();
    vkq::test::scoped_value hook(UdpTransportDefaults().onExchange, std::function<void(const std::string&)>([clock](const std::string& request) {
                                     std::lock_guard guard(clock->lock);
                                     clock->sent.emplace_back(request, clock->now);
                                     ULONGLONG cost_ms = 3;
                                     if (request.starts_with("htp=")) {
                                         const size_t n = clock->polls++;
                                         cost_ms = n < clock->poll_costs.size() ? clock->poll_costs[n] : 1;
                                     }
                                     clock->now += cost_ms * 1000;
                                 }));
    start();
    m_transport->m_hartClock = [clock] {
        std::lock_guard guard(clock->lock);
        return clock->now;
    };
    m_transport->m_hartWaitUntil = [clock](ULONGLONG time) {
        std::lock_guard guard(clock->lock);
        clock->now = std::max(clock->now, time);
    };
    m_transport->m_dwHartPollLimitMs = 100;

    struct row {
        int busy;  // "BUSY" replies before the answer; -1: for ever
        std::vector<ULONGLONG> poll_costs;
        HRESULT hr;
        std::vector<ULONGLONG> poll_times;  // ms after the start reply
    };
    const std::vector<ULONGLONG> every_pause{10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    const row rows[] = {
        {3, {}, S_OK, {10, 20, 30, 40}},
        {3, {1, 25}, S_OK, {10, 20, 50, 60}},    // the second reply comes 15 ms late
        {2, {10, 10}, S_OK, {10, 20, 30}},       // each reply just at the next poll's time
        {1, {31}, S_OK, {10, 50}},               // three times missed, not made up
        {-1, {}, E_FAIL, every_pause},           // the poll at the limit is the last
        {-1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, E_FAIL, every_pause},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        const std::string handle = std::to_string(200 + i);
        const std::string start_request = "htr=" + std::to_string(i) + ",0,0280000082";
        script(start_request, text("=" + handle));
        if (r.busy < 0) {
            script("htp=" + handle, text("BUSY"));
        } else {
            for (int k = 1; k <= r.busy; ++k)
                script("htp=" + handle, text("BUSY"), k);
            script("htp=" + handle, text("=0680"), r.busy + 1);
        }
        {
            std::lock_guard guard(clock->lock);
            clock->poll_costs = r.poll_costs;
            clock->polls = 0;
            clock->sent.clear();
        }
        EXPECT_EQ(hart(static_cast<BYTE>(i), 0, "0280000082").hr, r.hr) << "row " << i;
        std::lock_guard guard(clock->lock);
        ASSERT_GE(clock->sent.size(), 2u) << "row " << i;
        EXPECT_EQ(clock->sent.front().first, start_request);
        EXPECT_EQ(clock->sent.back().first, "htc=" + handle) << "row " << i;
        const ULONGLONG started = clock->sent.front().second + 3000;  // the start's reply
        std::vector<ULONGLONG> poll_times;
        for (size_t k = 1; k + 1 < clock->sent.size(); ++k) {
            EXPECT_EQ(clock->sent[k].first, "htp=" + handle) << "row " << i;
            poll_times.push_back((clock->sent[k].second - started) / 1000);
            EXPECT_EQ((clock->sent[k].second - started) % 1000, 0u) << "row " << i;
        }
        EXPECT_EQ(poll_times, r.poll_times) << "row " << i;
    }
}

TEST_F(UdpTransport, HartErrorReplyClosesAndFails)
{
    start();
    fault_set f;
    f.error = true;
    f.only = "htp";
    m_sim->set_terminal_fault(terminal, f);
    BSTR untouched = reinterpret_cast<BSTR>(0x1);  // written only on success
    platform::unique_bstr in(SysAllocString(u"0280000082"));
    EXPECT_EQ(m_transport->HartCommand(0, 0, in.get(), &untouched), E_FAIL);
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].substr(0, 4), "htc=");
}

TEST_F(UdpTransport, HartBusyForEverEndsAtTheLimitWithAClose)
{
    start();
    m_transport->m_dwHartPollLimitMs = 200;
    fault_set f;
    f.busy_forever = true;
    m_sim->set_terminal_fault(terminal, f);
    EXPECT_EQ(hart(0, 0, "0280000082").hr, E_FAIL);
    const auto sent = requests();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.back().substr(0, 4), "htc=");
    EXPECT_EQ(sent[sent.size() - 2].substr(0, 4), "htp=");
}

TEST_F(UdpTransport, HartUnansweredPollsAreBoundedToo)
{
    start();
    m_transport->m_dwHartPollLimitMs = 200;
    m_transport->m_dwReplyWaitMs = 50;
    fault_set f;
    f.silence = true;
    f.only = "htp";
    m_sim->set_terminal_fault(terminal, f);
    EXPECT_EQ(hart(0, 0, "0280000082").hr, E_FAIL);
    EXPECT_EQ(requests().back().substr(0, 4), "htc=");
}

TEST_F(UdpTransport, UdpCallWaitsBehindARunningTransaction)
{
    start();
    m_sim->update([](vkq::sim::simulator_config& c) { c.terminals[0].busy_polls = 6; });
    auto transaction = std::async(std::launch::async, [this] { return hart(0, 0, "0280000082"); });
    ASSERT_TRUE(m_sim->wait_for_log(4, 10s));  // "htr" and a first poll are through
    auto dm = std::async(std::launch::async, [this] { return udp("dm"); });
    EXPECT_EQ(transaction.get().hr, S_OK);
    EXPECT_EQ(dm.get(), "=2");
    const auto sent = requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.back(), "dm");
    EXPECT_EQ(sent[sent.size() - 2].substr(0, 4), "htc=");
}

TEST_F(UdpTransport, HartWithoutARunningThreadIsUnexpectedAtOnce)
{
    start();
    ASSERT_TRUE(m_transport->Stop());
    EXPECT_EQ(hart(0, 0, "0280000082").hr, E_UNEXPECTED);
    EXPECT_TRUE(m_sim->log().empty());
    m_transport.reset();
}

}  // namespace
