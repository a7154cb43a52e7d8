// The terminal simulator over real UDP: every command of the terminal protocol, the HART tunnel
// with its field devices, the faults and the request log. The client side uses the platform's
// sockets layer, the simulator plain POSIX sockets, so each checks the other.
#include "platform/net.h"
#include "test_support.h"
#include "vkq_terminal/hart.h"
#include "vkq_terminal/simulator.h"

#include <chrono>
#include <cstring>
#include <optional>

namespace {

using namespace std::chrono_literals;
using vkq::sim::fault_set;
using vkq::sim::ipv4;

// Module 0 has two HART channels with one device on each, at polling addresses 0 and 5. Module 1
// has no HART channels, and module 2 has one channel with no device on it. The tests index modules
// by their order here and compare names, revisions and device ids byte for byte, so a change to a
// value has to be carried into the expected frames. The commas in text2 are part of the value.
constexpr char test_config[] = R"(
# two HART modules (0 and 2) around a digital one
[terminal]
name = TEST-TERMINAL
address = 127.0.0.2
busy_polls = 2
wire_time = 0
absent_time = 0
trace_status = 3
trace = 0,1,2,3,45,0,4,130,20,2
trace = 0,0,0,0,0,0,63,1,0,0

[module]
number1 = 12
number2 = 34
text1 = ABC
text2 = x, y, z
hart_channels = 2
modes = 2,2

[device]
channel = 0
poll_address = 0
manufacturer = 0x26
device_type = 0x06
device_id = 0x010203
universal_revision = 5
device_revision = 9
software_revision = 4
hardware_revision = 3
physical_signalling = 1
flags = 0x80
status = 0x10
tag = ABCD
descriptor = "FIRST DEVICE"

[device]
channel = 1
poll_address = 5
manufacturer = 0x66
device_type = 0x07
device_id = 0x0A0B0C
universal_revision = 7
long_tag = Long tag of device two
answer.1 = 0C 42 CA A6 66
response_code.3 = 8

[module]
number1 = 7
number2 = 1
text1 = DI8
text2 = digital

[module]
number1 = 3
number2 = 2
text1 = AI1
text2 = single
hart_channels = 1
)";

constexpr uint32_t terminal = 0x7F000002;

// Uses EXPECT because ASSERT cannot return from a function with a result. Bad hex marks the test
// failed and execution goes on, so callers check the size before they index.
std::vector<uint8_t> bytes_of(const std::string& hex)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(vkq::sim::hart::from_hex(hex, out)) << hex;
    return out;
}

// A long request frame built from the layout: 82, address, command, count, data, XOR.
std::string long_frame(uint8_t manufacturer, uint8_t type, uint32_t id, uint8_t command, const std::vector<uint8_t>& data = {})
{
    // The first address byte holds the master bit 0x80 and the low six bits of the manufacturer:
    // 0x26 gives A6, and 0x66 gives A6 as well. The count is a single byte, so data must not
    // exceed 255 bytes.
    std::vector<uint8_t> f{0x82, static_cast<uint8_t>(0x80 | (manufacturer & 0x3F)), type, static_cast<uint8_t>(id >> 16),
                           static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), command, static_cast<uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    // The check byte is the XOR of what precedes it, delimiter included. For 82 A6 06 01 02 03 00
    // 00 it comes to 22.
    uint8_t x = 0;
    for (const uint8_t b : f)
        x ^= b;
    f.push_back(x);
    return vkq::sim::hart::to_hex(f);
}

// Gives each test its own simulator and a client socket, so modes, faults, handles and log entries
// do not carry over. The helpers build on one another: send and receive handle single datagrams,
// exchange and reply pair them, and start_transaction, poll_to_end and transact run the htr, htp,
// htc sequence on top.
class TerminalSim : public ::testing::Test {
protected:
    // A failed ASSERT in here keeps the test body from running, so the bodies can rely on a
    // started simulator and a bound client.
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(m_wsa.ok());
        vkq::sim::simulator_config config;
        std::string error;
        ASSERT_TRUE(vkq::sim::parse_config(test_config, config, error)) << error;
        m_sim = std::make_unique<vkq::sim::simulator>(std::move(config));
        ASSERT_TRUE(m_sim->start(error)) << error;
        m_client.reset(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
        ASSERT_TRUE(m_client);
        const sockaddr_in local = platform::make_sockaddr_in(INADDR_LOOPBACK, 0);
        ASSERT_EQ(bind(m_client.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    }

    // error is set only when result is SOCKET_ERROR. text ends before the first NUL, and from is
    // in host byte order.
    struct received {
        int result = SOCKET_ERROR;  // recvfrom's result
        int error = 0;
        std::string text;
        uint32_t from = 0;
    };

    void send(const std::string& text)
    {
        const sockaddr_in to = platform::make_sockaddr_in(terminal, 991);
        // Requests travel with their terminating NUL, so "dm" goes out as three bytes. A NUL
        // inside text is sent too, because the length comes from the string's size.
        const std::string datagram = text + '\0';
        ASSERT_EQ(sendto(m_client.get(), datagram.data(), static_cast<int>(datagram.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<int>(datagram.size()));
    }

    // One datagram into a 1000-byte buffer, as the system's transport receives it.
    received receive(DWORD timeout_ms = 3000)
    {
        // Set before each receive, so a short timeout from one call does not carry over to the
        // next.
        setsockopt(m_client.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
        received r;
        // The size matters to the oversize tests: a datagram of 1001 bytes does not fit and makes
        // recvfrom fail with WSAEMSGSIZE.
        char buffer[1000];
        sockaddr_in from{};
        int from_len = sizeof from;
        r.result = recvfrom(m_client.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        // Read straight after recvfrom, before another sockets call can replace the error code.
        r.error = r.result == SOCKET_ERROR ? WSAGetLastError() : 0;
        // strnlen is bounded by the received length, so a reply without a NUL does not lead past
        // the data.
        if (r.result >= 0)
            r.text.assign(buffer, strnlen(buffer, static_cast<size_t>(r.result)));
        r.from = ntohl(from.sin_addr.S_un.S_addr);
        return r;
    }

    // The reply text, or nullopt when none came within the time.
    std::optional<std::string> exchange(const std::string& text, DWORD timeout_ms = 3000)
    {
        // Nothing ties a reply to its request except order, so one request may be outstanding at a
        // time; a late reply would be taken for the answer to the next one. Any socket error
        // becomes nullopt, so tests that need the error code call send and receive themselves.
        send(text);
        const received r = receive(timeout_ms);
        if (r.result == SOCKET_ERROR)
            return std::nullopt;
        EXPECT_EQ(r.from, terminal);
        return r.text;
    }

    // The placeholder text matches no expected reply, so a timeout shows up readably in the failed
    // comparison.
    std::string reply(const std::string& text)
    {
        auto r = exchange(text);
        return r ? *r : "(no reply)";
    }

    int start_transaction(int module, int channel, const std::string& frame_hex)
    {
        // An accepted htr is answered with "=" and the handle that later htp and htc calls name.
        const std::string r = reply("htr=" + std::to_string(module) + "," + std::to_string(channel) + "," + frame_hex);
        EXPECT_EQ(r.substr(0, 1), "=") << r;
        return r.size() > 1 ? std::stoi(r.substr(1)) : -1;
    }

    // Polls until the transaction is no longer busy (at most `limit` polls); the final reply.
    std::string poll_to_end(int handle, int* busy_count = nullptr, int limit = 200)
    {
        // When the limit runs out, the returned text is still "BUSY", which lets a caller test for
        // a transaction that does not finish. With the configured busy_polls of 2, busy ends at 2
        // and the third reply is the result.
        int busy = 0;
        std::string r;
        for (int i = 0; i < limit; ++i) {
            r = reply("htp=" + std::to_string(handle));
            if (r != "BUSY")
                break;
            ++busy;
            std::this_thread::sleep_for(10ms);
        }
        if (busy_count != nullptr)
            *busy_count = busy;
        return r;
    }

    // A whole transaction: the response frame, or nothing on "ERR".
    std::optional<std::vector<uint8_t>> transact(int module, int channel, const std::string& frame_hex)
    {
        // The handle is closed before the result is looked at, so a transaction that ended in
        // "ERR" is closed as well.
        const int handle = start_transaction(module, channel, frame_hex);
        const std::string r = poll_to_end(handle);
        EXPECT_EQ(reply("htc=" + std::to_string(handle)), "=" + std::to_string(handle));
        if (r == "ERR")
            return std::nullopt;
        EXPECT_EQ(r.substr(0, 1), "=") << r;
        return bytes_of(r.substr(1));
    }

    static void expect_check_byte(const std::vector<uint8_t>& frame)
    {
        ASSERT_FALSE(frame.empty());
        uint8_t x = 0;
        // Written as i + 1 < size because size() - 1 would wrap around for an empty frame.
        for (size_t i = 0; i + 1 < frame.size(); ++i)
            x ^= frame[i];
        EXPECT_EQ(frame.back(), x);
    }

    // Members are destroyed in reverse order: the client socket closes first, then the simulator
    // goes, and the sockets session ends last.
    platform::wsa_session m_wsa;
    std::unique_ptr<vkq::sim::simulator> m_sim;
    platform::unique_socket m_client;
};

// "=2=0,2" reads as two HART modules, at indexes 0 and 2. In the pi rows the third number is twice
// the channel: 0 and 2 reach channels 0 and 1 of module 0, while 1 and 4 are refused. TE counts
// the trace entries, and after TC it reads 0 and TS goes from 3 to 2.
TEST_F(TerminalSim, AnswersEveryCommandOfTheProtocol)
{
    // In order: the channel-mode write and the trace clear change what later rows read.
    const std::pair<const char*, const char*> rows[] = {
        {"dm", "=3"},
        {"dm0", "=12,34,ABC,x, y, z"},
        {"dm1", "=7,1,DI8,digital"},
        {"dm3", "ERR"},
        {"dm-1", "ERR"},
        {"ht", "=2=0,2"},
        {"ht0", "=2"},
        {"ht1", "=0"},
        {"ht2", "=1"},
        {"ht9", "ERR"},
        {"pi0.30.0.2", "=2"},
        {"pi0.30.2.2", "=2"},
        {"pi0.30.2.2=1", "=1"},
        {"pi0.30.2.2", "=1"},
        {"pi0.30.0.2=3", "=3"},
        {"pi0.30.0.2", "=3"},
        {"pi0.30.0.2=4", "ERR"},
        {"pi0.30.1.2", "ERR"},
        {"pi0.30.4.2", "ERR"},
        {"pi1.30.0.2", "ERR"},
        {"TS", "=3"},
        {"TE", "=2"},
        {"T0", "=0,1,2,3,45,0,4,130,20,2"},
        {"T1", "=0,0,0,0,0,0,63,1,0,0"},
        {"T2", "ERR"},
        {"htr=1,0,0280000082", "ERR"},
        {"htr=0,2,0280000082", "ERR"},
        {"htr=0,0,028", "ERR"},
        {"htp=999", "ERR"},
        {"htc=999", "ERR"},
        {"TC", "=0"},
        {"TE", "=0"},
        {"TS", "=2"},
        {"hello", "ERR"},
        {"", "ERR"},
    };
    for (const auto& [request, expected] : rows)
        EXPECT_EQ(reply(request), expected) << "request \"" << request << "\"";
    EXPECT_EQ(m_sim->channel_mode(terminal, 0, 0), 3);
}

TEST_F(TerminalSim, BrokenRequestsGetErrAndLeaveItRunning)
{
    // Covers missing fields, signs, blanks, trailing characters, and numbers of twenty nines that
    // do not fit in 64 bits. In the pi requests, 31 in place of 30 and 3 in place of 2 are refused
    // too.
    const char* broken[] = {
        "htr=", "htr=0", "htr=0,", "htr=0,0", "htr=99999999999999999999,0,0280000082", "htr=0,-1,0280000082",
        "htr=0, 0,0280000082", "htp=", "htp=abc", "htp=1x", "htc=-5", "pi", "pi0", "pi0.30", "pi0.30.0",
        "pi0.30.0.2=", "pi0.30.0.2=x", "pi0.31.0.2", "pi0.30.0.3", "pi99999999999999999999.30.0.2", "T", "T-1",
        "T99999999999999999999", "dm99999999999999999999", "dm0x", "ht-1", "TSX", "dm ",
    };
    for (const char* request : broken)
        EXPECT_EQ(reply(request), "ERR") << "request \"" << request << "\"";
    // Text after a NUL does not count; a request longer than any datagram buffer is dropped.
    send(std::string("dm\0garbage", 10));
    EXPECT_EQ(receive().text, "=3");
    std::string huge(70000, 'd');
    const sockaddr_in to = platform::make_sockaddr_in(terminal, 991);
    // Calls sendto directly and ignores its result, because 70000 bytes exceed what a UDP datagram
    // over IPv4 can carry and the size check in send() would fail the test.
    sendto(m_client.get(), huge.data(), static_cast<int>(huge.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    EXPECT_EQ(reply("dm"), "=3");
}

TEST_F(TerminalSim, UpdateChangesTheStateButNotTheAddresses)
{
    m_sim->update([](vkq::sim::simulator_config& c) {
        c.terminals[0].address = ipv4("127.0.0.77");
        c.terminals[0].modules[0].devices[0].busy_polls = 0;
        c.terminals[0].trace.push_back({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    });
    EXPECT_EQ(m_sim->state().terminals[0].address, terminal);
    EXPECT_EQ(reply("TE"), "=3");
    EXPECT_EQ(reply("T2"), "=1,2,3,4,5,6,7,8,9,10");
    const int handle = start_transaction(0, 0, "0280000082");
    EXPECT_EQ(reply("htp=" + std::to_string(handle)).substr(0, 3), "=06");  // no BUSY for this device
}

TEST_F(TerminalSim, HartTransactionBusyTwiceThenTheIdentity)
{
    // Command 0 by long frame to manufacturer 0x26, type 0x06, id 01 02 03.
    ASSERT_EQ(long_frame(0x26, 0x06, 0x010203, 0), "82A6060102030000" "22");
    // The handle is polled by hand here, not through poll_to_end, to pin down that exactly two
    // BUSY replies come before the result, as busy_polls says.
    const int handle = start_transaction(0, 0, "82A606010203000022");
    EXPECT_EQ(reply("htp=" + std::to_string(handle)), "BUSY");
    EXPECT_EQ(reply("htp=" + std::to_string(handle)), "BUSY");
    const std::string done = reply("htp=" + std::to_string(handle));
    ASSERT_EQ(done.substr(0, 1), "=");
    const auto frame = bytes_of(done.substr(1));
    // 23 is one delimiter, five address bytes, command, count, two status bytes, twelve data bytes
    // and the check byte.
    ASSERT_EQ(frame.size(), 23u);  // a complete long command 0 answer
    expect_check_byte(frame);
    // The delimiter 82 of the request comes back as 86 and the address is echoed. The count 14
    // covers the two status bytes and twelve data bytes; the status is response code 0 and the
    // configured device status 0x10.
    const std::vector<uint8_t> head{0x86, 0xA6, 0x06, 0x01, 0x02, 0x03, 0x00, 14, 0x00, 0x10};
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 10), head);
    // The first 5 is the preamble count, the second the universal revision. Hardware revision 3
    // and signalling 1 share one byte, the revision in the upper five bits: 3 * 8 + 1 = 25.
    const std::vector<uint8_t> identity{254, 0x26, 0x06, 5, 5, 9, 4, (3 << 3) | 1, 0x80, 0x01, 0x02, 0x03};
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 10, frame.end() - 1), identity);
    EXPECT_EQ(reply("htc=" + std::to_string(handle)), "=" + std::to_string(handle));
    EXPECT_EQ(reply("htp=" + std::to_string(handle)), "ERR");  // closed
}

TEST_F(TerminalSim, ShortFrameCommandZeroFindsTheDeviceAtItsPollingAddress)
{
    // 02 85 00 00 87: command 0 to polling address 5; the device on channel 1 of module 0.
    const auto frame = transact(0, 1, "0285000087");
    ASSERT_TRUE(frame);
    // 19 is the length of a short answer with twelve data bytes. It is a lower bound because a
    // revision 7 device may return more.
    ASSERT_GE(frame->size(), 19u);
    expect_check_byte(*frame);
    EXPECT_EQ((*frame)[0], 0x06);
    EXPECT_EQ((*frame)[1], 0x85);
    EXPECT_EQ((*frame)[3], frame->size() - 5);  // byte count: status bytes and data
    // In a short frame the data starts at offset 6, after delimiter, address, command, count and
    // two status bytes. The second number in each index is the position within the data.
    EXPECT_EQ((*frame)[6 + 1], 0x66);           // manufacturer, all eight bits in the data
    EXPECT_EQ((*frame)[6 + 4], 7);              // universal revision
    EXPECT_EQ((*frame)[6 + 9], 0x0A);
    EXPECT_EQ((*frame)[6 + 11], 0x0C);
    // A manufacturer above 63 is addressed by its low six bits.
    const auto by_long = transact(0, 1, long_frame(0x66, 0x07, 0x0A0B0C, 0));
    ASSERT_TRUE(by_long);
    EXPECT_EQ((*by_long)[1], 0x80 | 0x26);

    // Nobody at the polling address, or on another channel: "ERR".
    EXPECT_FALSE(transact(0, 0, "0285000087"));
    // BF is the master bit with polling address 63, which no device has. In the next line the
    // channel exists but is empty: htr still hands out a handle, and the poll reports "ERR". A
    // module without HART channels is refused at htr already.
    EXPECT_FALSE(transact(0, 1, "02BF0000BD"));
    EXPECT_FALSE(transact(2, 0, "0280000082"));
}

TEST_F(TerminalSim, CommandSixMovesTheDevice)
{
    // 82 A6 06 01 02 03 06 01 05 20: write polling address 5.
    ASSERT_EQ(long_frame(0x26, 0x06, 0x010203, 6, {0x05}), "82A60601020306010520");
    const auto answer = transact(0, 0, "82A60601020306010520");
    ASSERT_TRUE(answer);
    // In a long answer the command is at offset 6, the response code at 8 and the first data byte
    // at 10, so eleven bytes are needed for the checks below.
    ASSERT_GE(answer->size(), 11u);
    EXPECT_EQ((*answer)[6], 6);
    EXPECT_EQ((*answer)[8], 0);  // success
    EXPECT_EQ((*answer)[10], 5);
    EXPECT_EQ(m_sim->poll_address_of(terminal, 0x010203), 5);

    EXPECT_FALSE(transact(0, 0, "0280000082"));  // gone from 0
    const auto found = transact(0, 0, "0285000087");
    ASSERT_TRUE(found);
    // The mask strips the master bit, 0x85 to 5. The device id follows at offset 15, which is data
    // position 9 after the six leading bytes.
    EXPECT_EQ((*found)[1] & 0x3F, 5);
    EXPECT_EQ(std::vector<uint8_t>(found->begin() + 15, found->begin() + 18), (std::vector<uint8_t>{1, 2, 3}));

    // A revision 5 device takes addresses up to 15 only.
    const auto refused = transact(0, 0, long_frame(0x26, 0x06, 0x010203, 6, {16}));
    // A refused write is still answered with a frame. The refusal is in the response code, and the
    // polling address stays 5.
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)[8], vkq::sim::hart::rc_invalid_selection);
    EXPECT_EQ(m_sim->poll_address_of(terminal, 0x010203), 5);
}

TEST_F(TerminalSim, TagCommandsFollowTheUniversalRevision)
{
    // Revision 5: command 13 with the packed tag; command 20 not implemented.
    const auto tag = transact(0, 0, long_frame(0x26, 0x06, 0x010203, 13));
    ASSERT_TRUE(tag);
    // 32 is ten bytes up to the data, 21 data bytes and the check byte. The data is the packed tag
    // (6), the packed descriptor (12) and the date (3).
    ASSERT_EQ(tag->size(), 32u);
    // The tag is padded to eight characters of six bits, which makes six bytes: 04 20 C4 for
    // "ABCD" and 82 08 20 for four blanks.
    EXPECT_EQ(std::vector<uint8_t>(tag->begin() + 10, tag->begin() + 16), (std::vector<uint8_t>{0x04, 0x20, 0xC4, 0x82, 0x08, 0x20}));
    EXPECT_EQ(vkq::sim::hart::unpack_ascii(tag->data() + 10, 6), "ABCD    ");
    EXPECT_EQ(vkq::sim::hart::unpack_ascii(tag->data() + 16, 12), "FIRST DEVICE    ");
    const auto no_long_tag = transact(0, 0, long_frame(0x26, 0x06, 0x010203, 20));
    ASSERT_TRUE(no_long_tag);
    EXPECT_EQ((*no_long_tag)[8], vkq::sim::hart::rc_not_implemented);

    // Revision 7: command 20 gives 32 bytes, zero-padded.
    const auto long_tag = transact(0, 1, long_frame(0x66, 0x07, 0x0A0B0C, 20));
    ASSERT_TRUE(long_tag);
    // Ten bytes up to the data, 32 for the tag and one check byte. The tag has 22 characters, so
    // the zero padding ends the string built in the next line.
    ASSERT_EQ(long_tag->size(), 43u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(long_tag->data() + 10)), "Long tag of device two");
    // Configured answers, with their response code.
    const auto pv = transact(0, 1, long_frame(0x66, 0x07, 0x0A0B0C, 1));
    ASSERT_TRUE(pv);
    EXPECT_EQ(std::vector<uint8_t>(pv->begin() + 10, pv->end() - 1), (std::vector<uint8_t>{0x0C, 0x42, 0xCA, 0xA6, 0x66}));
    const auto warned = transact(0, 1, long_frame(0x66, 0x07, 0x0A0B0C, 3));
    ASSERT_TRUE(warned);
    // The 8 comes from response_code.3 in the configuration; a nonzero code does not suppress the
    // frame.
    EXPECT_EQ((*warned)[8], 8);
    const auto unknown = transact(0, 1, long_frame(0x66, 0x07, 0x0A0B0C, 200));
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)[8], vkq::sim::hart::rc_not_implemented);
    // The count of 2 covers just the status bytes: an unimplemented command returns no data.
    EXPECT_EQ((*unknown)[7], 2);
}

TEST_F(TerminalSim, SpoiledRequestFramesAreAnsweredAsTheWireWould)
{
    // A wrong check byte: the device reports a communication error.
    const auto parity = transact(0, 0, "82A606010203000023");
    // The right check byte would be 22. A device that sees a damaged frame still answers, with the
    // communication error in the first status byte.
    ASSERT_TRUE(parity);
    EXPECT_EQ((*parity)[8], vkq::sim::hart::comm_error_longitudinal_parity);
    // A short frame with another command, a wrong byte count, a foreign delimiter: no answer.
    EXPECT_FALSE(transact(0, 0, "0280010083"));
    // The count announces five data bytes that the frame does not have. The frames before and
    // after this one carry correct check bytes, so they go unanswered for their command and their
    // delimiter.
    EXPECT_FALSE(transact(0, 0, "82A606010203000522"));
    EXPECT_FALSE(transact(0, 0, "0680000086"));
}

TEST_F(TerminalSim, TerminalFaults)
{
    EXPECT_EQ(reply("dm"), "=3");
    // A fault with count 1 hits one request and then expires. The faults below leave count at its
    // default and last until they are replaced.
    fault_set f;
    f.silence = true;
    f.count = 1;
    m_sim->set_terminal_fault(terminal, f);
    EXPECT_FALSE(exchange("dm", 300));
    EXPECT_EQ(reply("dm"), "=3");  // the count is used up

    // Starting from an empty set keeps the previous fault from mixing with the next one. The
    // filter "htp" leaves dm and htr working, so a handle can still be obtained.
    f = {};
    f.error = true;
    f.only = "htp";
    m_sim->set_terminal_fault(terminal, f);
    EXPECT_EQ(reply("dm"), "=3");
    const int handle = start_transaction(0, 0, "0280000082");
    EXPECT_EQ(reply("htp=" + std::to_string(handle)), "ERR");

    f = {};
    f.busy_forever = true;
    m_sim->set_terminal_fault(terminal, f);
    // Five polls are more than the two BUSY replies the configuration would give, so the fault
    // must be what holds the transaction. The handle outlived the "ERR" from the fault before.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(reply("htp=" + std::to_string(handle)), "BUSY");

    f = {};
    f.malformed = "text";
    m_sim->set_terminal_fault(terminal, f);
    // The "#" takes the place of a leading "=", and is put in front of a reply that has none.
    EXPECT_EQ(reply("dm"), "#3");
    EXPECT_EQ(reply("hello"), "#ERR");

    f = {};
    f.delay_ms = 200;
    m_sim->set_terminal_fault(terminal, f);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reply("dm"), "=3");
    // 10 ms below the configured delay, to allow for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);

    f = {};
    // One byte more than the client's 1000-byte buffer, the smallest size that must fail.
    f.oversize = 1001;
    m_sim->set_terminal_fault(terminal, f);
    send("dm");
    const received big = receive();
    EXPECT_EQ(big.result, SOCKET_ERROR);
    EXPECT_EQ(big.error, WSAEMSGSIZE);

    f = {};
    f.reply_from = ipv4("127.0.0.3");
    m_sim->set_terminal_fault(terminal, f);
    // exchange() would record a failure here, because it expects the reply to come from the
    // terminal's own address.
    send("dm");
    const received other = receive();
    EXPECT_EQ(other.text, "=3");
    EXPECT_EQ(other.from, ipv4("127.0.0.3"));

    m_sim->set_terminal_fault(terminal, {});
    EXPECT_EQ(reply("dm"), "=3");
}

TEST_F(TerminalSim, DeviceFaults)
{
    // name is used in failure messages only; the expected result is chosen from the fault itself.
    struct row {
        const char* name;
        fault_set fault;
    };
    std::vector<row> rows(3);
    rows[0] = {"silence", {}};
    rows[0].fault.silence = true;
    rows[1] = {"error", {}};
    rows[1].fault.error = true;
    rows[2] = {"frame", {}};
    rows[2].fault.malformed = "frame";
    for (const auto& r : rows) {
        m_sim->set_device_fault(terminal, 0x010203, r.fault);
        const int handle = start_transaction(0, 0, "0280000082");
        const std::string end = poll_to_end(handle);
        // The "frame" fault cuts the answer to five bytes, so the text is "=" and ten hex digits.
        // Silence and error at the device both reach the client as "ERR" from the terminal.
        if (r.fault.malformed == "frame")
            EXPECT_EQ(end.size(), 11u) << r.name;  // "=" and five bytes
        else
            EXPECT_EQ(end, "ERR") << r.name;
    }

    fault_set check;
    check.malformed = "check";
    m_sim->set_device_fault(terminal, 0x010203, check);
    const auto spoiled = transact(0, 0, "0280000082");
    ASSERT_TRUE(spoiled);
    uint8_t x = 0;
    for (size_t i = 0; i + 1 < spoiled->size(); ++i)
        x ^= (*spoiled)[i];
    // The frame still decodes as hex and has its check byte; that byte just does not match the XOR
    // of the rest.
    EXPECT_NE(spoiled->back(), x);

    fault_set hex;
    hex.malformed = "hex";
    m_sim->set_device_fault(terminal, 0x010203, hex);
    // Polled without transact(), whose conversion through bytes_of would fail the test on the
    // invalid hex that is wanted here.
    const std::string text = poll_to_end(start_transaction(0, 0, "0280000082"));
    std::vector<uint8_t> ignored;
    EXPECT_FALSE(vkq::sim::hart::from_hex(text.substr(1), ignored)) << text;

    fault_set slow;
    slow.delay_ms = 150;
    m_sim->set_device_fault(terminal, 0x010203, slow);
    int busy = 0;
    const std::string late = poll_to_end(start_transaction(0, 0, "0280000082"), &busy);
    EXPECT_EQ(late.substr(0, 3), "=06");
    EXPECT_GE(busy, 2);

    fault_set forever;
    forever.busy_forever = true;
    m_sim->set_device_fault(terminal, 0x010203, forever);
    // With a limit of five polls the helper gives up and returns the last "BUSY".
    EXPECT_EQ(poll_to_end(start_transaction(0, 0, "0280000082"), nullptr, 5), "BUSY");

    fault_set big;
    big.oversize = 1500;
    m_sim->set_device_fault(terminal, 0x010203, big);
    const int handle = start_transaction(0, 0, "0280000082");
    // The oversize applies to the result and not to the two BUSY replies before it, so the third
    // poll is the one that overflows the client's buffer.
    EXPECT_EQ(reply("htp=" + std::to_string(handle)), "BUSY");
    EXPECT_EQ(reply("htp=" + std::to_string(handle)), "BUSY");
    send("htp=" + std::to_string(handle));
    EXPECT_EQ(receive().error, WSAEMSGSIZE);

    m_sim->set_device_fault(terminal, 0x010203, {});
    EXPECT_TRUE(transact(0, 0, "0280000082"));
}

TEST_F(TerminalSim, RequestLogHoldsEveryDatagramInAndOut)
{
    m_sim->clear_log();
    EXPECT_EQ(reply("dm"), "=3");
    // The log is filled on the simulator's side, so the test waits up to five seconds for both
    // entries and does not count on them being there once the reply is in.
    ASSERT_TRUE(m_sim->wait_for_log(2, 5s));
    const auto log = m_sim->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].direction, vkq::sim::log_entry::in);
    // The raw bytes keep the terminating NUL, while text() leaves it out.
    EXPECT_EQ(log[0].bytes, std::string("dm\0", 3));
    EXPECT_EQ(log[0].local_address, terminal);
    EXPECT_EQ(log[0].local_port, 991);
    EXPECT_EQ(log[0].peer_address, INADDR_LOOPBACK);
    EXPECT_EQ(log[1].direction, vkq::sim::log_entry::out);
    EXPECT_EQ(log[1].text(), "=3");
    EXPECT_EQ(log[1].peer_port, log[0].peer_port);
    EXPECT_LT(log[0].sequence, log[1].sequence);

    // A silenced request is logged coming in, with nothing going out.
    fault_set f;
    f.silence = true;
    m_sim->set_terminal_fault(terminal, f);
    EXPECT_FALSE(exchange("TE", 300));
    const auto after = m_sim->log();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].text(), "TE");
}

TEST_F(TerminalSim, SecondSimulatorOnTheSameAddressIsRefused)
{
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::parse_config(test_config, config, error));
    vkq::sim::simulator second(config);
    EXPECT_FALSE(second.start(error));
    // The address and port are already bound by the fixture's simulator, and the message has to
    // say which endpoint was refused.
    EXPECT_NE(error.find("127.0.0.2:991"), std::string::npos) << error;
    EXPECT_EQ(reply("dm"), "=3");  // the first one is unharmed
}

TEST(TerminalSimSeveral, EachTerminalAnswersOnItsOwnAddress)
{
    REQUIRE_PRIVATE_NETWORK();
    vkq::sim::simulator_config config;
    std::string error;
    // The terminals have one, two and no modules, so the dm reply tells which one answered. The
    // last two share an address and differ in port; without a port line the port is 991.
    ASSERT_TRUE(vkq::sim::parse_config("[terminal]\naddress = 127.0.0.4\n[module]\n"
                                       "[terminal]\naddress = 127.0.0.5\n[module]\n[module]\n"
                                       "[terminal]\naddress = 127.0.0.5\nport = 992\n",
                                       config, error))
        << error;
    vkq::sim::simulator sim(config);
    ASSERT_TRUE(sim.start(error)) << error;
    platform::wsa_session wsa;
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in local = platform::make_sockaddr_in(INADDR_LOOPBACK, 0);
    ASSERT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    const DWORD timeout = 3000;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    // The length 3 includes the NUL of "dm". The buffer is zeroed and one byte is held back, so
    // the reply is terminated whatever arrives. A timeout gives an empty string, which matches
    // none of the expected replies.
    const auto ask = [&](uint32_t address, USHORT port) {
        const sockaddr_in to = platform::make_sockaddr_in(address, port);
        sendto(s.get(), "dm", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        char buffer[100] = {};
        sockaddr_in from{};
        int from_len = sizeof from;
        const int n = recvfrom(s.get(), buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        EXPECT_EQ(ntohl(from.sin_addr.S_un.S_addr), address);
        return n > 0 ? std::string(buffer) : std::string();
    };
    EXPECT_EQ(ask(ipv4("127.0.0.4"), 991), "=1");
    EXPECT_EQ(ask(ipv4("127.0.0.5"), 991), "=2");
    EXPECT_EQ(ask(ipv4("127.0.0.5"), 992), "=0");
}

TEST(TerminalSimConfig, DefaultConfigurationRuns)
{
    REQUIRE_PRIVATE_NETWORK();
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::load_config(VKQ_TERMINAL_DEFAULT_CONFIG, config, error)) << error;
    // ASSERT, because the checks below index the first terminal.
    ASSERT_EQ(config.terminals.size(), 1u);
    EXPECT_EQ(config.terminals[0].address, terminal);
    EXPECT_GE(config.terminals[0].modules.size(), 2u);
    vkq::sim::simulator sim(config);
    ASSERT_TRUE(sim.start(error)) << error;
    sim.stop();
    EXPECT_FALSE(sim.running());
}

TEST(TerminalSimConfig, ErrorsNameTheLine)
{
    const std::pair<const char*, const char*> rows[] = {
        {"[terminal]\naddress = 127.0.0.2\nspeed = 3\n", "line 3"},
        {"[terminal]\naddress = 127.0.0.300\n", "line 2"},
        {"[module]\n", "line 1"},
        {"[terminal]\naddress = 127.0.0.2\n[module]\nhart_channels = 1\n[device]\nchannel = 1\n", "channel 1"},
        {"[terminal]\naddress = 127.0.0.2\n[module]\nhart_channels = 1\n[device]\npoll_address = 64\n", "line 6"},
        {"[terminal]\naddress = 127.0.0.2\n[module]\nhart_channels = 1\n[device]\nanswer.0 = 00\n", "line 6"},
        {"[terminal]\naddress = 127.0.0.2\n[module]\nhart_channels = 1\n[device]\nanswer.1 = 0\n", "line 6"},
        {"[terminal]\naddress = 127.0.0.2\n[module]\nhart_channels = 1\nmodes = 1,2\n", "more modes"},
        {"[terminal]\naddress = 127.0.0.2\ntrace = 1,2,3\n", "line 3"},
        {"[terminal]\n", "no address"},
        {"", "no [terminal]"},
        // An address outside 127.0.0.0/8 (this-network block, never bound or sent to) is refused.
        {"[terminal]\naddress = 0.0.0.1\n", "outside 127.0.0.0/8"},
        {"[terminal]\naddress = 127.0.0.2\nfault.reply_from = 0.0.0.1\n", "outside 127.0.0.0/8"},
    };
    for (const auto& [text, expected] : rows) {
        vkq::sim::simulator_config config;
        std::string error;
        EXPECT_FALSE(vkq::sim::parse_config(text, config, error)) << text;
        EXPECT_NE(error.find(expected), std::string::npos) << text << " gave: " << error;
    }
    vkq::sim::simulator_config config;
    std::string error;
    // The same address is accepted once the switch is set ahead of the sections. Clearing the
    // switch afterwards leaves a configuration that start() has to refuse.
    EXPECT_TRUE(vkq::sim::parse_config("allow_non_loopback = yes\n[terminal]\naddress = 0.0.0.1\n", config, error)) << error;
    // A configuration built in code is checked by start() before anything is bound.
    config.allow_non_loopback = false;
    vkq::sim::simulator sim(config);
    EXPECT_FALSE(sim.start(error));
    EXPECT_FALSE(sim.running());
}

TEST(TerminalSimConfig, ChannelsWithoutAModeRunWithHart)
{
    vkq::sim::simulator_config config;
    std::string error;
    ASSERT_TRUE(vkq::sim::parse_config("[terminal]\naddress = 127.0.0.9\n[module]\nhart_channels = 3\nmodes = 0\n", config, error));
    // modes = 0 names a mode for the first channel only; the other two are filled with 2.
    EXPECT_EQ(config.terminals[0].modules[0].modes, (std::vector<int>{0, 2, 2}));
}

TEST(HartFrames, PackedAsciiBothWays)
{
    using vkq::sim::hart::pack_ascii;
    using vkq::sim::hart::unpack_ascii;
    // Each character keeps its low six bits, so A to D become 1 to 4, and four of them fill three
    // bytes. An empty text is padded with blanks, code 0x20, up to the given length.
    EXPECT_EQ(pack_ascii("ABCD", 4), (std::vector<uint8_t>{0x04, 0x20, 0xC4}));
    EXPECT_EQ(pack_ascii("", 4), (std::vector<uint8_t>{0x82, 0x08, 0x20}));
    EXPECT_EQ(pack_ascii("pt-101", 8).size(), 6u);
    const auto packed = pack_ascii("pt-101", 8);
    // Packing turns lower case into upper case, and the two padding blanks come back on unpacking,
    // so the round trip does not restore the original text.
    EXPECT_EQ(unpack_ascii(packed.data(), packed.size()), "PT-101  ");
    const uint8_t zeros[3] = {};
    // Code 0 stands for "@", so zero bytes do not read as an empty or blank text.
    EXPECT_EQ(unpack_ascii(zeros, 3), "@@@@");
}

}  // namespace
