// The vkq-terminal program: reads its configuration, answers over UDP, prints its log, ends on
// time, and fails clearly on a bad configuration.
#include "platform/net.h"
#include "test_support.h"
#include "vkq_terminal/simulator.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The program's messages on standard error are part of what the cases read.
std::pair<std::string, int> run_command(const std::string& command)
{
    return vkq::test::run_command(command, true);
}

// A configuration file in a folder of its own, removed with the object.
class temp_config {
public:
    explicit temp_config(const std::string& text)
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/vkq-terminal-test-XXXXXX";
        EXPECT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_path = m_dir + "/terminal.conf";
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before a program is started on it.
        std::ofstream(m_path) << text;
    }
    // Removes the whole folder, with anything a program has left beside the configuration, such as
    // a control socket.
    ~temp_config() { std::filesystem::remove_all(m_dir); }
    // A copy would delete the folder while the other object still names it.
    temp_config(const temp_config&) = delete;
    temp_config& operator=(const temp_config&) = delete;
    const std::string& path() const { return m_path; }
    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir;
    std::string m_path;
};

TEST(TerminalProgram, ChecksTheDefaultConfiguration)
{
    // No configuration file is given, so the terminal found in the output comes from the program's
    // own defaults.
    const auto [output, code] = run_command(std::string(VKQ_TERMINAL_PROGRAM) + " --check");
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("terminal 127.0.0.2:991"), std::string::npos) << output;
}

TEST(TerminalProgram, BadConfigurationIsReported)
{
    // The unknown key stands on the third line, and the message has to name that line.
    const temp_config config("[terminal]\naddress = 127.0.0.5\nspeed = 9\n");
    const auto [output, code] = run_command(std::string(VKQ_TERMINAL_PROGRAM) + " --check --config " + config.path());
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.find("line 3"), std::string::npos) << output;
    // This run has no --check: a file that cannot be opened must end the program instead of
    // letting it serve something else.
    const auto [missing, missing_code] = run_command(std::string(VKQ_TERMINAL_PROGRAM) + " --config /nonexistent/x.conf");
    EXPECT_EQ(missing_code, 1);
    EXPECT_NE(missing.find("cannot open"), std::string::npos) << missing;
}

TEST(TerminalProgram, AnswersAndLogsUntilItsTimeIsUp)
{
    REQUIRE_PRIVATE_NETWORK();
    const temp_config config("[terminal]\naddress = 127.0.0.5\n[module]\ntext1 = ONE\n");
    std::pair<std::string, int> result;
    // run_command returns only when the program has ended, so it needs a thread of its own while
    // the test talks to the program. The thread writes result, which may be read only after join.
    std::thread program([&] { result = run_command(std::string(VKQ_TERMINAL_PROGRAM) + " --log --seconds 3 --config " + config.path()); });

    platform::wsa_session wsa;
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in local = platform::make_sockaddr_in(INADDR_LOOPBACK, 0);
    // A fatal assertion would return while the thread is still joinable, and destroying such a
    // thread ends the whole test process.
    EXPECT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);  // the program runs: no ASSERT
    const DWORD timeout = 100;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    const sockaddr_in to = platform::make_sockaddr_in(0x7F000005, 991);
    std::string reply;
    // The program needs a moment to bind; ask until it answers (2.5 s at most).
    for (int i = 0; i < 25 && reply.empty(); ++i) {
        // The length 3 takes in the literal's closing NUL, which ends a request in this protocol.
        sendto(s.get(), "dm", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        char buffer[100];
        const int n = recvfrom(s.get(), buffer, sizeof buffer, 0, nullptr, nullptr);
        // The reply is cut at its NUL, so the three bytes "=1" and NUL become "=1". The received
        // count bounds the search if there is no NUL.
        if (n > 0)
            reply.assign(buffer, strnlen(buffer, static_cast<size_t>(n)));
    }
    program.join();
    EXPECT_EQ(reply, "=1");
    EXPECT_EQ(result.second, 0) << result.first;
    // The client's port was picked by the system, so the expected text stops at the colon before
    // it.
    EXPECT_NE(result.first.find("out 127.0.0.5:991 -> 127.0.0.1:"), std::string::npos) << result.first;
    // The log spells the closing NUL as the four characters \x00, hence the doubled backslash.
    EXPECT_NE(result.first.find("=1\\x00"), std::string::npos) << result.first;
}

// A client of the program on the platform's sockets: one request, its reply text or nothing.
class udp_client {
public:
    udp_client() : m_socket(socket(AF_INET, SOCK_DGRAM, 0))
    {
        const sockaddr_in local = platform::make_sockaddr_in(INADDR_LOOPBACK, 0);
        EXPECT_EQ(bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    }

    // The wait is set for each call: short where silence is expected, long where an answer must
    // come. A timeout gives nullopt, which differs from an empty reply.
    std::optional<std::string> ask(const std::string& datagram, DWORD timeout_ms, uint32_t address = 0x7F000005)
    {
        setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
        const sockaddr_in to = platform::make_sockaddr_in(address, 991);
        sendto(m_socket.get(), datagram.data(), static_cast<int>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        char buffer[1000];
        const int n = recvfrom(m_socket.get(), buffer, sizeof buffer, 0, nullptr, nullptr);
        if (n < 0)
            return std::nullopt;
        return std::string(buffer, strnlen(buffer, static_cast<size_t>(n)));
    }

private:
    // Members are built in the order of their declaration and destroyed in reverse, so the session
    // must stand before the socket: it is open before the socket is made and closes after it.
    platform::wsa_session m_wsa;
    platform::unique_socket m_socket;
};

// Fails if the running program does not take a fault set through its control socket, does not
// clear it again, leaves its times out of the log, or forgets the strict-mode summary.
TEST(TerminalProgram, ControlSocketChangesFaultsWhileItRuns)
{
    REQUIRE_PRIVATE_NETWORK();
    const temp_config config("[terminal]\naddress = 127.0.0.5\n[module]\ntext1 = ONE\n");
    const std::string control = config.dir() + "/control";
    std::pair<std::string, int> result;
    std::thread program([&] {
        // The four seconds have to cover the start-up polling and all the exchanges below, as the
        // program ends by itself.
        result = run_command(std::string(VKQ_TERMINAL_PROGRAM) + " --log --seconds 4 --control " + control + " --config " +
                             config.path());
    });
    udp_client client;
    std::optional<std::string> reply;
    for (int i = 0; i < 25 && !reply; ++i)
        reply = client.ask(std::string("dm\0", 3), 100);
    // An optional without a value never equals a text, so a program that did not answer in time
    // fails here.
    EXPECT_EQ(reply, "=1");

    std::string answer;
    // The fault is limited to dm requests, which the next two lines check from both sides: dm gets
    // nothing, while TE is still answered.
    EXPECT_TRUE(vkq::sim::control_request(control, "load\nsilence = yes\nonly = dm\n", answer));
    EXPECT_EQ(answer, "ok");
    // The explicit length keeps the NUL in the datagram. Made from the plain literal, the string
    // would end before it, as the request without a NUL further down does on purpose.
    EXPECT_EQ(client.ask(std::string("dm\0", 3), 300), std::nullopt);
    EXPECT_EQ(client.ask(std::string("TE\0", 3), 3000), "=0");
    EXPECT_TRUE(vkq::sim::control_request(control, "clear\n", answer));
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(client.ask(std::string("dm\0", 3), 3000), "=1");
    EXPECT_EQ(client.ask("dm", 3000), "=1");  // without its NUL: a strict-mode report
    EXPECT_TRUE(vkq::sim::control_request(control, "summary\n", answer));
    // Only the one request sent without its NUL is counted; those sent with it add nothing.
    EXPECT_EQ(answer, "ok without_nul=1 after_nul=0 burst_bit=0 not_closed=0");
    program.join();

    EXPECT_EQ(result.second, 0) << result.first;
    EXPECT_NE(result.first.find("control socket " + control), std::string::npos) << result.first;
    EXPECT_NE(result.first.find("strict: request without its NUL: dm"), std::string::npos) << result.first;
    EXPECT_NE(result.first.find("strict: without_nul=1 after_nul=0 burst_bit=0 not_closed=0"), std::string::npos) << result.first;
    // Every log line is led by its time; the times do not go back.
    const auto time_of = [](const std::string& line) -> long long {
        const size_t digits = line.find_first_not_of(' ');
        const size_t end = line.find(" ms ", digits);
        if (digits == std::string::npos || end == std::string::npos || end == digits ||
            line.find_first_not_of("0123456789", digits) != end)
            return -1;
        // Skips the four characters of " ms ". The tags then compare at position 0, with "in"
        // padded to the width of "out".
        const std::string rest = line.substr(end + 4);
        if (rest.rfind("in  ", 0) != 0 && rest.rfind("out ", 0) != 0 && rest.rfind("strict: ", 0) != 0)
            return -1;
        return std::stoll(line.substr(digits, end - digits));
    };
    std::istringstream lines(result.first);
    std::string line;
    long long last = 0;
    int logged = 0;
    while (std::getline(lines, line)) {
        // Other output, such as the control socket's line and the final summary, is not held to
        // the time format.
        if (line.find(" bytes: ") == std::string::npos && line.find("strict: request") == std::string::npos)
            continue;
        const long long ms = time_of(line);
        EXPECT_GE(ms, last) << line;
        // After a bad line the highest time so far is kept, so later lines are still measured
        // against it.
        last = std::max(ms, last);
        ++logged;
    }
    // Four answered requests give two lines each and the silenced one gives its incoming line, so
    // 4 * 2 + 1 = 9; the strict report comes on top.
    EXPECT_GE(logged, 9);
    // This must be checked while config still exists, since its destructor removes the folder and
    // would hide a socket file the program left behind.
    EXPECT_FALSE(std::filesystem::exists(control));
}

}  // namespace
