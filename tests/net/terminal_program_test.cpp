// The vkq-terminal program: reads its configuration, answers over UDP, prints its log, ends on
// time, and fails clearly on a bad configuration.
#include "platform/net.h"
#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs a shell command; its output and exit code.
std::pair<std::string, int> run_command(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A configuration file in a folder of its own, removed with the object.
class temp_config {
public:
    explicit temp_config(const std::string& text)
    {
        char dir[] = "/tmp/vkq-terminal-test-XXXXXX";
        EXPECT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_path = m_dir + "/terminal.conf";
        std::ofstream(m_path) << text;
    }
    ~temp_config() { std::filesystem::remove_all(m_dir); }
    temp_config(const temp_config&) = delete;
    temp_config& operator=(const temp_config&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_dir;
    std::string m_path;
};

TEST(TerminalProgram, ChecksTheDefaultConfiguration)
{
    const auto [output, code] = run_command(std::string(VKQ_TERMINAL_PROGRAM) + " --check");
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("terminal 127.0.0.2:991"), std::string::npos) << output;
}

TEST(TerminalProgram, BadConfigurationIsReported)
{
    const temp_config config("[terminal]\naddress = 127.0.0.5\nspeed = 9\n");
    const auto [output, code] = run_command(std::string(VKQ_TERMINAL_PROGRAM) + " --check --config " + config.path());
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.find("line 3"), std::string::npos) << output;
    const auto [missing, missing_code] = run_command(std::string(VKQ_TERMINAL_PROGRAM) + " --config /nonexistent/x.conf");
    EXPECT_EQ(missing_code, 1);
    EXPECT_NE(missing.find("cannot open"), std::string::npos) << missing;
}

TEST(TerminalProgram, AnswersAndLogsUntilItsTimeIsUp)
{
    REQUIRE_PRIVATE_NETWORK();
    const temp_config config("[terminal]\naddress = 127.0.0.5\n[module]\ntext1 = ONE\n");
    std::pair<std::string, int> result;
    std::thread program([&] { result = run_command(std::string(VKQ_TERMINAL_PROGRAM) + " --log --seconds 3 --config " + config.path()); });

    platform::wsa_session wsa;
    platform::unique_socket s(socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in local = platform::make_sockaddr_in(INADDR_LOOPBACK, 0);
    EXPECT_EQ(bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);  // the program runs: no ASSERT
    const DWORD timeout = 100;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    const sockaddr_in to = platform::make_sockaddr_in(0x7F000005, 991);
    std::string reply;
    // The program needs a moment to bind; ask until it answers (2.5 s at most).
    for (int i = 0; i < 25 && reply.empty(); ++i) {
        sendto(s.get(), "dm", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        char buffer[100];
        const int n = recvfrom(s.get(), buffer, sizeof buffer, 0, nullptr, nullptr);
        if (n > 0)
            reply.assign(buffer, strnlen(buffer, static_cast<size_t>(n)));
    }
    program.join();
    EXPECT_EQ(reply, "=1");
    EXPECT_EQ(result.second, 0) << result.first;
    EXPECT_NE(result.first.find("out 127.0.0.5:991 -> 127.0.0.1:"), std::string::npos) << result.first;
    EXPECT_NE(result.first.find("=1\\x00"), std::string::npos) << result.first;
}

}  // namespace
