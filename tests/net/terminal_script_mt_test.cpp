// The simulator's scripted forms as a peer sees them: scripted replies and HART answers, foreign
// datagrams, the HART wire time, faults in sequence, the control socket, strict mode, channel
// modes and large modules. The client here is written on POSIX sockets alone, so it shares no
// code with the simulator or with the platform layer, and it compares datagrams byte for byte.
#include "test_support.h"
#include "vkq_terminal/simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using bytes_t = std::vector<uint8_t>;

constexpr uint32_t terminal = 0x7F000002;
constexpr uint32_t other_address = 0x7F000003;

// ---- an independent client -----------------------------------------------------------------

struct datagram {
    std::string bytes;   // as received (up to the buffer)
    size_t length = 0;   // on the wire
    uint32_t from = 0;   // host order
};

class raw_client {
public:
    raw_client()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    ~raw_client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;

    bool ok() const { return m_bound; }

    void send(const std::string& bytes, uint32_t to_address = terminal, uint16_t port = 991) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(to_address);
        EXPECT_EQ(::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next datagram, whatever its size, or nothing within the time.
    std::optional<datagram> receive(std::chrono::milliseconds timeout = 3000ms) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return std::nullopt;
        std::string buffer(70000, '\0');
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0)
            return std::nullopt;
        datagram d;
        d.length = static_cast<size_t>(n);
        d.bytes = buffer.substr(0, std::min(d.length, buffer.size()));
        d.from = ntohl(from.sin_addr.s_addr);
        return d;
    }

    // The request text with its NUL; the reply datagram's bytes, or "(none)".
    std::string exchange(const std::string& text, std::chrono::milliseconds timeout = 3000ms) const
    {
        send(text + '\0');
        const auto d = receive(timeout);
        if (!d)
            return "(none)";
        EXPECT_EQ(d->from, terminal) << text;
        return d->bytes;
    }

    // The reply text up to its NUL.
    std::string text(const std::string& request, std::chrono::milliseconds timeout = 3000ms) const
    {
        const std::string b = exchange(request, timeout);
        return b.substr(0, b.find('\0'));
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

std::string hex(const bytes_t& b)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    for (const uint8_t x : b) {
        s.push_back(digits[x >> 4]);
        s.push_back(digits[x & 0x0F]);
    }
    return s;
}

// The frame with its check byte (XOR of the bytes before it) appended.
bytes_t checked(bytes_t f)
{
    uint8_t x = 0;
    for (const uint8_t b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

// A frame with its last byte made again as the check byte.
bytes_t recheck(bytes_t f)
{
    f.pop_back();
    return checked(std::move(f));
}

std::unique_ptr<vkq::sim::simulator> start_simulator(const std::string& text, vkq::sim::simulator_config* parsed = nullptr)
{
    vkq::sim::simulator_config config;
    std::string error;
    EXPECT_TRUE(vkq::sim::parse_config(text, config, error)) << error;
    if (parsed != nullptr)
        *parsed = config;
    auto sim = std::make_unique<vkq::sim::simulator>(std::move(config));
    EXPECT_TRUE(sim->start(error)) << error;
    return sim;
}

// One revision 5 device at polling address 0 of channel 0, identification 01 02 03.
constexpr char device_section[] = R"(
[module]
hart_channels = 2
[device]
channel = 0
poll_address = 0
manufacturer = 0x26
device_type = 0x06
device_id = 0x010203
universal_revision = 5
)";

// Its answer to command 0 by short frame to address 0, from the frame layout: 06, address with
// the master bit, command, byte count, two status bytes, the identity, check byte.
const bytes_t identity_answer = checked({0x06, 0x80, 0x00, 0x0E, 0x00, 0x00, 0xFE, 0x26, 0x06, 0x05, 0x05, 0x01, 0x01,
                                         0x08, 0x00, 0x01, 0x02, 0x03});

// Starts a HART transaction and polls it to its end; the final poll reply and the time from the
// start reply to it.
struct hart_result {
    std::string reply;
    std::chrono::milliseconds took{};
};

hart_result run_transaction(const raw_client& c, const std::string& request_hex, int channel = 0)
{
    const std::string started = c.text("htr=0," + std::to_string(channel) + "," + request_hex);
    hart_result r;
    if (started.size() < 2 || started[0] != '=') {
        r.reply = started;
        return r;
    }
    const auto t0 = clock_type::now();
    const std::string handle = started.substr(1);
    for (int i = 0; i < 5000; ++i) {
        r.reply = c.text("htp=" + handle);
        if (r.reply != "BUSY")
            break;
        std::this_thread::sleep_for(2ms);
    }
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0);
    EXPECT_EQ(c.text("htc=" + handle), "=" + handle);
    return r;
}

class TerminalScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(m_client.ok());
    }
    raw_client m_client;
};

// ---- scripted replies ----------------------------------------------------------------------

// Fails if a scripted reply loses or gains a byte on the way: a NUL added or dropped, a datagram
// cut at a NUL, padded or shortened, or the Nth request answered out of turn.
TEST_F(TerminalScript, ScriptedRepliesArriveByteForByte)
{
    const auto sim = start_simulator(std::string(R"(
[terminal]
address = 127.0.0.2
wire_time = 0
absent_time = 0
)") + device_section + R"(
[reply]
request = htr=0,0,0280000082
text = =12abc
[reply]
request = T0
text = =-3
[reply]
request = T1
text = =99999999999
[reply]
request = T2
text = busy
[reply]
request = T3
text = "BUSY "
[reply]
request = T4
text = ER
[reply]
request = T5
text = err x
[reply]
request = T6
text = =
[reply]
request = T7
text = =5
nul = no
[reply]
request = T8
hex =
[reply]
request = T9
hex = 3D 31 00 32 00
[reply]
request = T10
text = =
nul = no
length = 1000
[reply]
request = T11
text = =
nul = no
length = 1001
[reply]
prefix = htp=
nth = 2
text = BUSY
[reply]
prefix = htp=
nth = 3
text = "=0680"
)");
    const std::pair<const char*, std::string> rows[] = {
        {"htr=0,0,0280000082", std::string("=12abc\0", 7)},
        {"T0", std::string("=-3\0", 4)},
        {"T1", std::string("=99999999999\0", 13)},
        {"T2", std::string("busy\0", 5)},
        {"T3", std::string("BUSY \0", 6)},
        {"T4", std::string("ER\0", 3)},
        {"T5", std::string("err x\0", 6)},
        {"T6", std::string("=\0", 2)},
        {"T7", "=5"},
        {"T8", ""},
        {"T9", std::string("=1\0002\0", 5)},
        {"T10", "=" + std::string(999, 'x')},
        {"T11", "=" + std::string(1000, 'x')},
        // Not scripted: the request is carried out as ever.
        {"dm", std::string("=1\0", 3)},
        {"htr=0,0,0280000083", std::string("=1\0", 3)},
        // The first "htp=" is not scripted, the second and third are, the fourth again not.
        {"htp=9", std::string("ERR\0", 4)},
        {"htp=9", std::string("BUSY\0", 5)},
        {"htp=9", std::string("=0680\0", 6)},
        {"htp=9", std::string("ERR\0", 4)},
    };
    for (const auto& [request, expected] : rows) {
        m_client.send(std::string(request) + '\0');
        const auto d = m_client.receive();
        ASSERT_TRUE(d) << request;
        EXPECT_EQ(d->from, terminal);
        EXPECT_EQ(d->length, expected.size()) << request;
        EXPECT_EQ(d->bytes, expected) << request;
    }
}

// Fails if a reply or answer scripted in code through the simulator differs from one in the
// file, or if the scripted form skips the terminal's faults.
TEST_F(TerminalScript, RepliesScriptedInCodeTakeTheSameRoute)
{
    const auto sim = start_simulator(std::string("[terminal]\naddress = 127.0.0.2\nbusy_polls = 0\nwire_time = 0\n") + device_section);
    vkq::sim::scripted_answer a;
    a.command = 0;
    a.nth = 2;
    a.comm_error = 0xA0;
    sim->add_answer(terminal, 0x010203, a);
    EXPECT_EQ(run_transaction(m_client, "0280000082").reply, "=" + hex(identity_answer));
    EXPECT_EQ(run_transaction(m_client, "0280000082").reply, "=" + hex(checked({0x06, 0x80, 0x00, 0x02, 0xA0, 0x00})));
    EXPECT_EQ(run_transaction(m_client, "0280000082").reply, "=" + hex(identity_answer));

    vkq::sim::scripted_reply r;
    r.match = vkq::sim::scripted_reply::exact;
    r.request = "TS";
    r.datagram = std::string("=7\0tail", 7);
    sim->add_reply(terminal, r);
    EXPECT_EQ(m_client.exchange("TS"), std::string("=7\0tail", 7));
    vkq::sim::fault_set slow;
    slow.delay_ms = 150;
    sim->set_terminal_fault(terminal, slow);
    const auto t0 = clock_type::now();
    EXPECT_EQ(m_client.exchange("TS"), std::string("=7\0tail", 7));
    EXPECT_GE(clock_type::now() - t0, 140ms);
}

// Fails if a scripted HART answer is not the frame the table asks for: wrong length or byte
// count, a field left as built, a check byte not made again, or the Nth command 0 out of turn.
TEST_F(TerminalScript, ScriptedHartAnswersTakeTheirShape)
{
    const auto sim = start_simulator(std::string(R"(
[terminal]
address = 127.0.0.2
busy_polls = 0
wire_time = 0
absent_time = 0
)") + device_section + R"(
[answer]
command = 0
nth = 1
length = 20
[answer]
command = 0
nth = 2
delimiter = 0x86
[answer]
command = 0
nth = 3
status1 = 0x82
[answer]
command = 0
nth = 4
byte_count = 1
[answer]
command = 0
nth = 5
byte_count = 200
[answer]
command = 0
nth = 6
comm_error = 0x90
[answer]
command = 0
nth = 7
address = 85
status2 = 0x40
[answer]
command = 0
nth = 8
frame = 06 80 00 02 00 00 84
[answer]
command = 0
nth = 9
text = ABC
[answer]
command = 0
nth = 10
length = 5
[answer]
command = 1
comm_error = 0x88
)");
    const auto with = [](bytes_t f, size_t at, uint8_t value) {
        f[at] = value;
        return recheck(f);
    };
    bytes_t twenty = identity_answer;
    twenty.insert(twenty.end() - 1, 0x00);
    twenty[3] = 15;
    const std::pair<const char*, std::string> rows[] = {
        {"20 bytes", "=" + hex(recheck(twenty))},
        {"wrong delimiter", "=" + hex(with(identity_answer, 0, 0x86))},
        {"status 0x82", "=" + hex(with(identity_answer, 4, 0x82))},
        {"byte count 1", "=" + hex(with(identity_answer, 3, 1))},
        {"byte count past the end", "=" + hex(with(identity_answer, 3, 200))},
        {"communication error", "=" + hex(checked({0x06, 0x80, 0x00, 0x02, 0x90, 0x00}))},
        {"address and device status", "=" + hex(with(with(identity_answer, 1, 0x85), 5, 0x40))},
        {"literal frame", "=06800002000084"},
        {"literal text", "=ABC"},
        {"no room for the status bytes", "=" + hex(checked({0x06, 0x80, 0x00, 0x00}))},
        {"as the device answers", "=" + hex(identity_answer)},
    };
    for (const auto& [name, expected] : rows) {
        const hart_result r = run_transaction(m_client, "0280000082");
        EXPECT_EQ(r.reply, expected) << name;
    }
    // The communication-error form of a long-frame command.
    const bytes_t command1 = checked({0x82, 0xA6, 0x06, 0x01, 0x02, 0x03, 0x01, 0x00});
    EXPECT_EQ(run_transaction(m_client, hex(command1)).reply,
              "=" + hex(checked({0x86, 0xA6, 0x06, 0x01, 0x02, 0x03, 0x01, 0x02, 0x88, 0x00})));
}

// Fails if a literal answer to command 6 still moves the device, or a reshaped one does not.
TEST_F(TerminalScript, OnlyAReshapedAnswerCarriesTheCommandOut)
{
    const auto sim = start_simulator(std::string("[terminal]\naddress = 127.0.0.2\nbusy_polls = 0\nwire_time = 0\nabsent_time = 0\n") +
                                     device_section + "[answer]\ncommand = 6\nnth = 1\nframe = 86 A6 06 01 02 03 06 03 00 00 07 24\n"
                                                      "[answer]\ncommand = 6\nnth = 2\nstatus2 = 0x10\n");
    const std::string to_seven = hex(checked({0x82, 0xA6, 0x06, 0x01, 0x02, 0x03, 0x06, 0x01, 0x07}));
    EXPECT_EQ(run_transaction(m_client, to_seven).reply, "=86A60601020306030000" "0724");
    EXPECT_EQ(sim->poll_address_of(terminal, 0x010203), 0);
    const std::string moved = run_transaction(m_client, to_seven).reply;
    EXPECT_EQ(sim->poll_address_of(terminal, 0x010203), 7);
    ASSERT_GE(moved.size(), 21u);
    EXPECT_EQ(moved.substr(19, 2), "10");  // the second status byte
}

// ---- foreign datagrams ---------------------------------------------------------------------

// Fails if the foreign datagram is missing, comes after the reply, comes from the terminal's own
// address, or loses its size; or if a silenced reply also silences the foreign datagram.
TEST_F(TerminalScript, ForeignDatagramArrivesBeforeTheReply)
{
    const auto sim = start_simulator("[terminal]\naddress = 127.0.0.2\n"
                                     "fault.foreign_from = 127.0.0.3\nfault.only = TE\n[module]\n");
    m_client.send(std::string("TE\0", 3));
    auto first = m_client.receive();
    auto second = m_client.receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->from, other_address);
    EXPECT_EQ(first->bytes, std::string("FOREIGN\0", 8));
    EXPECT_EQ(second->from, terminal);
    EXPECT_EQ(second->bytes, std::string("=0\0", 3));
    EXPECT_EQ(m_client.exchange("dm"), std::string("=1\0", 3));  // other requests as ever

    vkq::sim::fault_set f;
    f.foreign_from = other_address;
    f.foreign_size = 1500;
    f.foreign_text = "=42";
    f.delay_ms = 100;
    sim->set_terminal_fault(terminal, f);
    m_client.send(std::string("dm\0", 3));
    first = m_client.receive();
    second = m_client.receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->from, other_address);
    EXPECT_EQ(first->length, 1500u);
    EXPECT_EQ(first->bytes.substr(0, 4), std::string("=42\0", 4));
    EXPECT_EQ(second->from, terminal);
    EXPECT_EQ(second->bytes, std::string("=1\0", 3));

    f.silence = true;
    sim->set_terminal_fault(terminal, f);
    m_client.send(std::string("dm\0", 3));
    first = m_client.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->from, other_address);
    EXPECT_FALSE(m_client.receive(300ms));
}

// Fails if a device's foreign datagram is sent with the start or a busy poll instead of with
// the final answer.
TEST_F(TerminalScript, DeviceForeignDatagramComesWithTheAnswer)
{
    const auto sim = start_simulator(std::string("[terminal]\naddress = 127.0.0.2\nbusy_polls = 1\nwire_time = 0\nabsent_time = 0\n") +
                                     device_section + "fault.foreign_from = 127.0.0.3\n");
    EXPECT_EQ(m_client.exchange("htr=0,0,0280000082"), std::string("=1\0", 3));
    EXPECT_EQ(m_client.exchange("htp=1"), std::string("BUSY\0", 5));
    m_client.send(std::string("htp=1\0", 6));
    const auto first = m_client.receive();
    const auto second = m_client.receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->from, other_address);
    EXPECT_EQ(second->from, terminal);
    EXPECT_EQ(second->bytes, "=" + hex(identity_answer) + '\0');
}

// ---- time on the HART wire -----------------------------------------------------------------

// Characters of a transaction at 1200 bit/s, 11 bits each: the answer's and the request's
// preambles (5) and frames; an absent device costs the request and 33 characters of waiting.
constexpr double ms_per_character = 11.0 * 1000.0 / 1200.0;

// Fails if "htp" stops answering "BUSY" much sooner or later than the exchange would last on
// the wire. The bounds allow 20 % for polling and scheduling.
TEST_F(TerminalScript, HartTakesItsTimeOnTheWire)
{
    const auto sim = start_simulator(std::string("[terminal]\naddress = 127.0.0.2\nbusy_polls = 0\n") + device_section);
    const struct {
        const char* name;
        const char* frame;
        double expected_ms;
        bool answered;
    } rows[] = {
        {"command 0 answered", "0280000082", (5 + 5 + 5 + 19) * ms_per_character, true},
        {"absent address", "0281000083", (5 + 5 + 33) * ms_per_character, false},
    };
    for (const auto& row : rows) {
        const hart_result r = run_transaction(m_client, row.frame);
        EXPECT_EQ(r.reply == "ERR", !row.answered) << row.name << ": " << r.reply;
        EXPECT_GE(static_cast<double>(r.took.count()), row.expected_ms * 0.8) << row.name;
        EXPECT_LE(static_cast<double>(r.took.count()), row.expected_ms * 1.2) << row.name;
    }
    // Fixed times, and the busy polls still counted on top.
    sim->update([](vkq::sim::simulator_config& c) {
        c.terminals[0].wire_time_ms = 150;
        c.terminals[0].absent_time_ms = 250;
    });
    const std::pair<const char*, double> fixed[] = {{"0280000082", 150.0}, {"0281000083", 250.0}};
    for (const auto& [frame, expected] : fixed) {
        const hart_result r = run_transaction(m_client, frame);
        EXPECT_GE(static_cast<double>(r.took.count()), expected * 0.8) << frame;
        EXPECT_LE(static_cast<double>(r.took.count()), expected * 1.2) << frame;
    }
    // Divided: both the computed and the fixed times shrink by the factor.
    sim->update([](vkq::sim::simulator_config& c) {
        c.terminals[0].wire_time_ms = vkq::sim::wire_time_auto;
        c.terminals[0].absent_time_ms = 250;
        c.terminals[0].wire_time_divisor = 5;
    });
    const std::pair<const char*, double> divided[] = {{"0280000082", rows[0].expected_ms / 5}, {"0281000083", 50.0}};
    for (const auto& [frame, expected] : divided) {
        const hart_result r = run_transaction(m_client, frame);
        EXPECT_GE(static_cast<double>(r.took.count()), expected * 0.8) << frame;
        EXPECT_LE(static_cast<double>(r.took.count()), expected * 1.2 + 10) << frame;
    }
    sim->update([](vkq::sim::simulator_config& c) {
        c.terminals[0].wire_time_ms = 0;
        c.terminals[0].wire_time_divisor = 1;
        c.terminals[0].busy_polls = 3;
    });
    // The seventh transaction of the test.
    EXPECT_EQ(m_client.text("htr=0,0,0280000082"), "=7");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_client.text("htp=7"), "BUSY");
    EXPECT_EQ(m_client.text("htp=7"), "=" + hex(identity_answer));
}

// ---- faults in sequence --------------------------------------------------------------------

// Fails if "after" or the time window count requests or time wrongly: the first requests must
// pass, the fault must hold inside the window only.
TEST_F(TerminalScript, FaultsFollowTheirSequence)
{
    const auto sim = start_simulator("[terminal]\naddress = 127.0.0.2\n"
                                     "fault.silence = yes\nfault.only = dm\nfault.after = 2\nfault.count = 2\n[module]\n");
    const std::pair<const char*, const char*> rows[] = {
        {"dm", "=1"}, {"TE", "=0"}, {"dm", "=1"}, {"dm", "(none)"}, {"TE", "=0"}, {"dm", "(none)"}, {"dm", "=1"},
    };
    for (const auto& [request, expected] : rows)
        EXPECT_EQ(m_client.text(request, 300ms), expected) << request;

    vkq::sim::fault_set window;
    window.error = true;
    window.from_ms = 300;
    window.to_ms = 700;
    const auto loaded = clock_type::now();
    sim->set_terminal_fault(terminal, window);
    EXPECT_EQ(m_client.text("dm"), "=1");
    std::this_thread::sleep_until(loaded + 400ms);
    EXPECT_EQ(m_client.text("dm"), "ERR");
    std::this_thread::sleep_until(loaded + 800ms);
    EXPECT_EQ(m_client.text("dm"), "=1");
}

// Fails if the control socket does not load, replace and clear fault sets while the simulator
// answers, or accepts a message it cannot carry out.
TEST_F(TerminalScript, ControlSocketLoadsAndClearsFaults)
{
    const std::string path = ::testing::TempDir() + "vkq-terminal-control-" + std::to_string(::getpid());
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::parse_config(std::string("[terminal]\naddress = 127.0.0.2\nwire_time = 0\nabsent_time = 0\n") +
                                           device_section,
                                       config, error));
    config.control_path = path;
    vkq::sim::simulator sim(config);
    ASSERT_TRUE(sim.start(error)) << error;
    std::string answer;

    EXPECT_EQ(m_client.text("dm"), "=1");
    ASSERT_TRUE(vkq::sim::control_request(path, "load\nsilence = yes\nonly = dm\n", answer));
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(m_client.text("dm", 300ms), "(none)");
    EXPECT_EQ(m_client.text("TE"), "=0");
    ASSERT_TRUE(vkq::sim::control_request(path, "load\nterminal = 127.0.0.2\ndevice = 0x010203\nerror = yes\n", answer));
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(run_transaction(m_client, "0280000082").reply, "ERR");
    ASSERT_TRUE(vkq::sim::control_request(path, "clear\n", answer));
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(m_client.text("dm"), "=1");
    EXPECT_EQ(run_transaction(m_client, "0280000082").reply.substr(0, 3), "=06");

    const std::pair<const char*, const char*> refused[] = {
        {"", "error: empty message"},
        {"reload\n", "error: line 1"},
        {"load\nsilence = maybe\n", "error: line 2: silence"},
        {"load\nterminal = 127.0.0.9\nerror = yes\n", "error: no terminal 127.0.0.9"},
        {"load\ndevice = 0x999999\nerror = yes\n", "error: no device"},
        {"load\nforeign_from = 0.0.0.1\n", "error: reply_from and foreign_from"},
        {"clear\nsilence = yes\n", "error: line 2"},
    };
    for (const auto& [message, expected] : refused) {
        ASSERT_TRUE(vkq::sim::control_request(path, message, answer)) << message;
        EXPECT_EQ(answer.substr(0, std::string(expected).size()), expected) << message;
    }
    EXPECT_EQ(m_client.text("dm"), "=1");  // nothing was loaded
    ASSERT_TRUE(vkq::sim::control_request(path, "summary\n", answer));
    EXPECT_EQ(answer, "ok without_nul=0 after_nul=0 burst_bit=0 not_closed=0");

    sim.stop();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);  // the socket is gone with the simulator
    EXPECT_FALSE(vkq::sim::control_request(path, "summary\n", answer, 200ms));
}

// ---- strict mode ---------------------------------------------------------------------------

// Fails if a request fault goes unreported or uncounted, if a well-formed session is reported,
// or if strict = no still reports.
TEST_F(TerminalScript, StrictModeReportsEachRequestFault)
{
    const std::string config = std::string("[terminal]\naddress = 127.0.0.2\nbusy_polls = 0\nwire_time = 0\nabsent_time = 0\n") +
                               device_section + "[device]\nchannel = 1\nmanufacturer = 0x66\ndevice_type = 7\ndevice_id = 0x0A0B0C\n";
    auto sim = start_simulator(config);
    // A well-formed session, a long frame to a manufacturer above 63 among it.
    EXPECT_EQ(run_transaction(m_client, "0280000082").reply.substr(0, 3), "=06");
    EXPECT_EQ(run_transaction(m_client, hex(checked({0x82, 0xA6, 0x07, 0x0A, 0x0B, 0x0C, 0x00, 0x00})), 1).reply.substr(0, 3), "=86");
    EXPECT_EQ(sim->strict().total(), 0u);

    m_client.send("dm");
    EXPECT_TRUE(m_client.receive());
    m_client.send(std::string("dm\0x", 4));
    EXPECT_TRUE(m_client.receive());
    // The manufacturer 0x66 not cut to six bits: bit 6 of the address byte.
    EXPECT_EQ(m_client.text("htr=0,1," + hex(checked({0x82, 0xE6, 0x07, 0x0A, 0x0B, 0x0C, 0x00, 0x00}))).substr(0, 1), "=");
    // 64 transactions more never closed: the 65th open one pushes the oldest out.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(m_client.text("htr=0,0,0280000082").substr(0, 1), "=");
    vkq::sim::strict_summary s = sim->strict();
    EXPECT_EQ(s.without_nul, 1u);
    EXPECT_EQ(s.after_nul, 1u);
    EXPECT_EQ(s.burst_bit, 1u);
    EXPECT_EQ(s.not_closed, 1u);
    sim->stop();
    s = sim->strict();
    EXPECT_EQ(s.not_closed, 1u + 64u);  // those still open at the end
    EXPECT_EQ(s.text(), "without_nul=1 after_nul=1 burst_bit=1 not_closed=65");

    std::vector<std::string> reports;
    for (const auto& e : sim->log())
        if (e.direction == vkq::sim::log_entry::report)
            reports.push_back(e.bytes);
    ASSERT_EQ(reports.size(), 68u);
    EXPECT_EQ(reports[0], "strict: request without its NUL: dm");
    EXPECT_EQ(reports[1], "strict: bytes after the NUL of a request: dm\\x00x");
    EXPECT_EQ(reports[2].substr(0, 46), "strict: long frame address byte with bit 6 set");
    EXPECT_NE(reports[3].find("not closed with htc before 65 were open"), std::string::npos) << reports[3];
    EXPECT_NE(reports[4].find("not closed with htc before the stop"), std::string::npos) << reports[4];

    sim = start_simulator("strict = no\n" + config);
    m_client.send("dm");
    EXPECT_TRUE(m_client.receive());
    EXPECT_EQ(m_client.text("htr=0,0,0280000082").substr(0, 1), "=");
    sim->stop();
    EXPECT_EQ(sim->strict().total(), 0u);
}

// ---- channel modes and large modules -------------------------------------------------------

// Fails if a channel in a mode without HART still carries "htr", if setting the mode back does
// not restore it, or if one channel's mode gates another.
TEST_F(TerminalScript, ChannelModeWithoutHartRefusesHart)
{
    const auto sim = start_simulator(std::string("[terminal]\naddress = 127.0.0.2\nbusy_polls = 0\nwire_time = 0\nabsent_time = 0\n") +
                                     device_section + "[device]\nchannel = 1\npoll_address = 0\ndevice_id = 0x0A0B0C\n");
    for (const int mode : {0, 1, 3}) {
        EXPECT_EQ(m_client.text("pi0.30.0.2=" + std::to_string(mode)), "=" + std::to_string(mode));
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(m_client.text("htr=0,0,0280000082"), "ERR") << "mode " << mode;
        EXPECT_EQ(run_transaction(m_client, "0280000082", 1).reply.substr(0, 3), "=06") << "mode " << mode;
    }
    EXPECT_EQ(m_client.text("pi0.30.0.2=2"), "=2");
    EXPECT_EQ(run_transaction(m_client, "0280000082").reply, "=" + hex(identity_answer));
}

// Fails if a module is held to 64 HART channels, or the limit of 300 is not kept.
TEST_F(TerminalScript, ModuleWithThreeHundredChannels)
{
    const auto sim = start_simulator("[terminal]\naddress = 127.0.0.2\nbusy_polls = 0\nwire_time = 0\nabsent_time = 0\n"
                                     "[module]\nhart_channels = 300\n"
                                     "[device]\nchannel = 255\ndevice_id = 0x000255\n"
                                     "[device]\nchannel = 299\ndevice_id = 0x000299\n");
    EXPECT_EQ(m_client.text("ht"), "=1=0");
    EXPECT_EQ(m_client.text("ht0"), "=300");
    EXPECT_EQ(m_client.text("pi0.30.598.2"), "=2");
    EXPECT_EQ(m_client.text("pi0.30.598.2=1"), "=1");
    EXPECT_EQ(m_client.text("pi0.30.600.2"), "ERR");
    EXPECT_EQ(sim->channel_mode(terminal, 0, 299), 1);
    EXPECT_EQ(run_transaction(m_client, "0280000082", 255).reply.substr(0, 3), "=06");
    EXPECT_EQ(run_transaction(m_client, "0280000082", 254).reply, "ERR");
    EXPECT_EQ(m_client.text("htr=0,300,0280000082"), "ERR");

    vkq::sim::simulator_config config;
    std::string error;
    EXPECT_FALSE(vkq::sim::parse_config("[terminal]\naddress = 127.0.0.2\n[module]\nhart_channels = 301\n", config, error));
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
}

// ---- the configuration of the scripted forms -----------------------------------------------

TEST(TerminalScriptConfig, ErrorsNameTheLine)
{
    const std::pair<const char*, const char*> rows[] = {
        {"[terminal]\naddress = 127.0.0.2\n[reply]\ntext = x\n", "needs request or prefix"},
        {"[terminal]\naddress = 127.0.0.2\n[reply]\nrequest = a\nprefix = b\n", "line 5"},
        {"[terminal]\naddress = 127.0.0.2\n[reply]\nrequest = a\ntext = x\nhex = 00\n[module]\n", "not both"},
        {"[terminal]\naddress = 127.0.0.2\n[reply]\nrequest = a\nhex = 0\n", "line 5"},
        {"[terminal]\naddress = 127.0.0.2\n[reply]\nrequest = a\nspeed = 1\n", "line 5"},
        {"[reply]\n", "line 1"},
        {"[terminal]\naddress = 127.0.0.2\n[answer]\n", "line 3"},
        {"[terminal]\naddress = 127.0.0.2\n[module]\nhart_channels = 1\n[device]\n[answer]\nlength = 3\n", "needs command"},
        {"[terminal]\naddress = 127.0.0.2\n[module]\nhart_channels = 1\n[device]\n[answer]\ncommand = 0\nframe = 00\nstatus1 = 1\n",
         "one of them"},
        {"[terminal]\naddress = 127.0.0.2\n[module]\nhart_channels = 1\n[device]\n[answer]\ncomm_error = 0x10\n", "line 7"},
        {"[terminal]\naddress = 127.0.0.2\n[module]\nhart_channels = 1\n[device]\n[answer]\naddress = 01 02\n", "line 7"},
        {"[terminal]\naddress = 127.0.0.2\nwire_time = fast\n", "line 3"},
        {"[terminal]\naddress = 127.0.0.2\nfault.from_second = 1.2345\n", "line 3"},
        {"[terminal]\naddress = 127.0.0.2\nfault.foreign_from = 0.0.0.1\n", "outside 127.0.0.0/8"},
    };
    for (const auto& [text, expected] : rows) {
        vkq::sim::simulator_config config;
        std::string error;
        EXPECT_FALSE(vkq::sim::parse_config(text, config, error)) << text;
        EXPECT_NE(error.find(expected), std::string::npos) << text << " gave: " << error;
    }
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::parse_config("[terminal]\naddress = 127.0.0.2\nfault.from_second = 1.5\nfault.to_second = 2\n"
                                       "wire_time = auto\nabsent_time = 40\nwire_time_divisor = 20\n",
                                       config, error))
        << error;
    EXPECT_EQ(config.terminals[0].fault.from_ms, 1500u);
    EXPECT_EQ(config.terminals[0].fault.to_ms, 2000u);
    EXPECT_EQ(config.terminals[0].wire_time_ms, vkq::sim::wire_time_auto);
    EXPECT_EQ(config.terminals[0].absent_time_ms, 40);
    EXPECT_EQ(config.terminals[0].wire_time_divisor, 20);
}

}  // namespace
