// vkq-frame's default session as the README's first command runs it: every step against the
// simulator it starts, a terminal that falls silent, one step alone, a project file carried from
// one run to the next, and the checks before anything is started.
#include "programs.h"

#include "vkq_terminal/simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using vkq::test::run_frame;
using vkq::test::terminal_program;

// One step as the transcript shows it.
struct step_line {
    int number = 0;
    std::string result;  // ok, FAILED, skipped
    std::string text;    // the whole line
};

// " 4 create          ok  ..." split into number, name and the word after the name; false for
// any other line. (std::regex trips the compiler's uninitialised-use warning at -O1.)
bool split_step_line(const std::string& line, int& number, std::string& name, std::string& word)
{
    std::istringstream in(line);
    if (!(in >> number >> name >> word))
        return false;
    return line.size() > 2 && (line[0] == ' ' || std::isdigit(static_cast<unsigned char>(line[0]))) &&
           std::isdigit(static_cast<unsigned char>(line[1]));
}

std::map<std::string, step_line> steps_of(const std::string& transcript)
{
    std::map<std::string, step_line> steps;
    std::istringstream in(transcript);
    std::string line;
    while (std::getline(in, line)) {
        int number = 0;
        std::string name;
        std::string word;
        if (split_step_line(line, number, name, word) && (word == "ok" || word == "FAILED" || word == "skipped"))
            steps[name] = {number, word, line};
    }
    return steps;
}

// The step table: name and whether it is built, from --list-steps.
std::vector<std::pair<std::string, bool>> step_table()
{
    std::vector<std::pair<std::string, bool>> table;
    std::istringstream in(run_frame("--list-steps").first);
    std::string line;
    while (std::getline(in, line)) {
        int number = 0;
        std::string name;
        std::string word;
        if (split_step_line(line, number, name, word))
            table.emplace_back(name, line.find("(not built)") == std::string::npos);
    }
    return table;
}

// Whether a UDP socket can be bound on 127.0.0.2:991: false while a simulator holds it.
bool terminal_port_free()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(991);
    sa.sin_addr.s_addr = htonl(vkq::sim::ipv4("127.0.0.2"));
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return free;
}

std::string temporary_path(const char* stem)
{
    return testing::TempDir() + stem + std::to_string(::getpid());
}

// Fails if a step of the default run fails, is missing from the transcript or reports a step as
// skipped that is built; or if the simulator's strict mode saw a malformed request or a HART
// transaction left open.
TEST(DefaultSession, EveryStepSucceedsAgainstTheSimulator)
{
    REQUIRE_PRIVATE_NETWORK();
    const auto table = step_table();
    ASSERT_GE(table.size(), 20u);
    const auto [transcript, rc] = run_frame("");
    EXPECT_EQ(rc, 0) << transcript;
    const auto steps = steps_of(transcript);
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& [name, is_built] = table[i];
        const auto found = steps.find(name);
        ASSERT_NE(found, steps.end()) << "no line for " << name << "\n" << transcript;
        EXPECT_EQ(found->second.number, static_cast<int>(i + 1)) << found->second.text;
        EXPECT_EQ(found->second.result, is_built ? "ok" : "skipped") << found->second.text;
    }
    EXPECT_NE(steps.at("modules").text.find("3 modules"), std::string::npos) << steps.at("modules").text;
    // Each device of default.conf in its channel, the child DTM placed before it connects, and the
    // device moved from 3 to 5 found only there.
    const std::pair<const char*, const char*> found[] = {
        {"scan", "4 devices in 6 channels"},
        {"scan", "Module 00 Channel 0: 0 \"Pressure transmitter feed line 1\" (id 010203)"},
        {"scan", "Module 00 Channel 1: 3 \"TT-202\" (id 0A0B0C)"},
        {"scan", "Module 01 Channel 0: 0 \"Flow valve 301\" (id 123456)"},
        {"scan", "Module 01 Channel 1: 1 \"Flow valve 302\" (id 123457)"},
        {"hart-device", "as HART1 (ValidateAddChild, OnAddChild; listed as \"HartDtm\" at 0)"},
        {"address-change", "Module 00 Channel 1: 3 \"TT-202\" (id 0A0B0C) moved to 5"},
        {"address-change", "finds 5 \"TT-202\" (id 0A0B0C) and nothing at 3"},
    };
    for (const auto& [step, text] : found)
        EXPECT_NE(steps.at(step).text.find(text), std::string::npos) << text << "\n" << steps.at(step).text;
    // Output to a pipe: the scan's progress as plain lines, a few for each channel.
    EXPECT_NE(transcript.find("100 %  Module 01 Channel 1: scan\n"), std::string::npos) << transcript;
    EXPECT_NE(steps.at("stop-terminal").text.find("without_nul=0 after_nul=0 burst_bit=0 not_closed=0"),
              std::string::npos)
        << steps.at("stop-terminal").text;
    EXPECT_NE(transcript.find("HART wire times divided by 10"), std::string::npos);
    EXPECT_NE(transcript.find("\nresult: ok"), std::string::npos) << transcript;
    EXPECT_TRUE(terminal_port_free()) << "the simulator still runs";
}

// Runs vkq-frame with these arguments, handing each line of its output to on_line as it comes;
// the whole output and the exit code.
std::pair<std::string, int> run_frame_watching(const std::string& arguments,
                                               const std::function<void(const std::string&)>& on_line)
{
    std::FILE* pipe = ::popen((vkq::test::frame_program + " " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return {"", -1};
    std::string output;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        output.push_back(static_cast<char>(c));
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        on_line(line);
        line.clear();
    }
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Fails if a terminal that stops answering after the scan does not fail the step that needs it,
// if the run then hangs or skips its cleanup, or if the exit code says success.
TEST(DefaultSession, SilentTerminalFailsTheStepThatNeedsIt)
{
    REQUIRE_PRIVATE_NETWORK();
    const std::string control = temporary_path("vkq-control-");
    terminal_program terminal({"--control", control, "--wire-divisor", "10"});
    ASSERT_TRUE(terminal.started());
    std::string answer;
    for (int attempt = 0; attempt < 100 && !vkq::sim::control_request(control, "summary", answer, 200ms); ++attempt)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(answer.substr(0, 2), "ok") << answer;

    // The silence begins as soon as the scan's line is printed.
    std::string loaded = "not loaded";
    const auto began = std::chrono::steady_clock::now();
    const auto [transcript, rc] = run_frame_watching("--terminal 127.0.0.2", [&](const std::string& line) {
        int number = 0;
        std::string name;
        std::string word;
        if (split_step_line(line, number, name, word) && name == "scan")
            vkq::sim::control_request(control, "load\nsilence = yes\n", loaded, 3000ms);
    });
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(loaded.substr(0, 2), "ok") << loaded;
    EXPECT_EQ(rc, 1) << transcript;
    // Bounded by the reply time-outs, far below the minutes a hang would take.
    EXPECT_LT(took, 60s);
    const auto steps = steps_of(transcript);
    ASSERT_EQ(steps.count("scan"), 1u) << transcript;
    EXPECT_EQ(steps.at("scan").result, "ok") << transcript;
    std::string failed;
    for (const auto& [name, line] : steps)
        if (line.result == "FAILED")
            failed = failed.empty() ? name : failed + "," + name;
    ASSERT_EQ(steps.count(failed), 1u) << "not one failed step: " << failed << "\n" << transcript;
    EXPECT_GT(steps.at(failed).number, steps.at("scan").number) << transcript;
    const std::string result = "result: FAILED at step " + std::to_string(steps.at(failed).number) + " (" + failed + ")";
    EXPECT_NE(transcript.find(result), std::string::npos) << transcript;
    for (const char* cleanup : {"release", "unregister"})
        EXPECT_EQ(steps.count(cleanup) ? steps.at(cleanup).result : "missing", "ok") << cleanup << "\n" << transcript;
    EXPECT_EQ(steps.count("save"), 0u) << "a step after the failure ran";
}

// Fails if a step run alone lacks its preparation, runs steps it does not need or leaves the
// simulator running.
TEST(DefaultSession, OneStepRunsAloneWithItsSetupAndTeardown)
{
    REQUIRE_PRIVATE_NETWORK();
    const auto [transcript, rc] = run_frame("--step channels");
    EXPECT_EQ(rc, 0) << transcript;
    const auto steps = steps_of(transcript);
    ASSERT_EQ(steps.count("channels"), 1u) << transcript;
    EXPECT_EQ(steps.at("channels").result, "ok");
    EXPECT_EQ(steps.at("channels").text.find("(preparation)"), std::string::npos);
    EXPECT_NE(steps.at("modules").text.find("(preparation)"), std::string::npos);
    EXPECT_NE(steps.at("stop-terminal").text.find("(cleanup)"), std::string::npos);
    for (const char* not_needed : {"online", "save", "reload"})
        EXPECT_EQ(steps.count(not_needed), 0u) << not_needed;
    EXPECT_TRUE(terminal_port_free());

    // The same by number, and a range.
    EXPECT_EQ(run_frame("--step 11").second, 0);
    // Verbose: the simulator's datagrams of the module list, request and reply.
    const auto [verbose, verbose_rc] = run_frame("--verbose --step modules");
    EXPECT_EQ(verbose_rc, 0) << verbose;
    EXPECT_NE(verbose.find("bytes: dm1\\x00"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("bytes: =2,5,AO2-HART,"), std::string::npos) << verbose;
    // Alone, the address change finds the device's channel with scans of its own.
    const auto [moved, moved_rc] = run_frame("--step address-change");
    EXPECT_EQ(moved_rc, 0) << moved;
    EXPECT_EQ(steps_of(moved).count("scan"), 0u) << moved;
    EXPECT_NE(steps_of(moved).at("address-change").text.find("nothing at 3"), std::string::npos) << moved;
    const auto [range, range_rc] = run_frame("--from save --to reload");
    EXPECT_EQ(range_rc, 0) << range;
    EXPECT_EQ(steps_of(range).at("reload").result, "ok") << range;
}

// Fails if a project file written by one run does not load in the next, or if a damaged or
// foreign project file is not refused.
TEST(DefaultSession, ProjectFileOfOneRunLoadsInAnother)
{
    REQUIRE_PRIVATE_NETWORK();
    const std::string project = temporary_path("vkq-project-");
    std::remove(project.c_str());
    const auto [first, first_rc] = run_frame("--project " + project);
    ASSERT_EQ(first_rc, 0) << first;
    std::ifstream in(project);
    std::stringstream content;
    content << in.rdbuf();
    const std::string saved = content.str();
    ASSERT_EQ(saved.rfind("vkq-frame project 1\nclass {915C7283-FC88-49BF-AF72-291BEB91661D}\n", 0), 0u) << saved;

    const auto [second, second_rc] = run_frame("--step reload --project " + project);
    EXPECT_EQ(second_rc, 0) << second;
    EXPECT_EQ(steps_of(second).at("reload").result, "ok") << second;
    EXPECT_EQ(steps_of(second).count("save"), 0u);

    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = saved;
        const size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } damaged[] = {
        {"another class", replaced("{915C7283", "{015C7283"), "not the terminal's"},
        {"odd hexadecimal", replaced("\nstream ", "\nstream 0"), "'stream' has no valid value"},
        {"a key twice", saved + "tag DTM9\n", "'tag' given twice"},
        {"no property bag", replaced("bag.DTM_DATA", "bag.OTHER"), "unknown key"},
        {"another first line", replaced("project 1", "project 2"), "no vkq-frame project file"},
    };
    for (const auto& row : damaged) {
        std::ofstream(project, std::ios::trunc) << row.text;
        const auto [transcript, rc] = run_frame("--step reload --project " + project);
        EXPECT_EQ(rc, 1) << row.name;
        const auto steps = steps_of(transcript);
        EXPECT_EQ(steps.count("reload") ? steps.at("reload").result : "missing", "FAILED") << row.name;
        EXPECT_NE(transcript.find(row.reason), std::string::npos) << row.name << "\n" << transcript;
    }
    std::remove(project.c_str());
}

// Fails if a failing step leaves the simulator running, or if the run starts anything before
// its options and its namespace are checked.
TEST(DefaultSession, RefusalsAndFailuresLeaveNothingRunning)
{
    REQUIRE_PRIVATE_NETWORK();
    const auto [transcript, rc] = run_frame("--library /nonexistent/libvkq_udp_dtm.so");
    EXPECT_EQ(rc, 1);
    const auto steps = steps_of(transcript);
    EXPECT_EQ(steps.at("register").result, "FAILED") << transcript;
    EXPECT_EQ(steps.at("stop-terminal").result, "ok") << transcript;
    EXPECT_TRUE(terminal_port_free());

    const std::pair<const char*, const char*> refused[] = {
        {"--terminal 10.0.0.1", "outside 127.0.0.0/8"},
        {"--terminal 127.0.0", "no IPv4 address"},
        {"--step nosuch", "no step 'nosuch'"},
        {"--from save --to modules", "comes after"},
    };
    for (const auto& [options, reason] : refused) {
        const auto [output, code] = vkq::test::run_command(vkq::test::frame_program + " " + options, true);
        EXPECT_EQ(code, 2) << options;
        EXPECT_NE(output.find(reason), std::string::npos) << options << ": " << output;
        EXPECT_EQ(output.find("namespace"), std::string::npos) << options << " ran steps";
    }
}

// Fails if the run goes on in a network namespace that has more than loopback: there a terminal
// address could lead off the machine.
TEST(DefaultSession, StopsOutsideAPrivateNamespace)
{
    REQUIRE_PRIVATE_NETWORK();
    // A namespace of its own with a veth pair in it, made and dropped with the command.
    const std::string second_interface =
        "unshare -n sh -c 'ip link set lo up && ip link add vkqveth0 type veth peer name vkqveth1";
    if (vkq::test::run_command(second_interface + "'", true).second != 0)
        GTEST_SKIP() << "no veth pair can be made here";
    const auto [transcript, rc] =
        vkq::test::run_command(second_interface + " && exec " + vkq::test::frame_program + "'", false);
    EXPECT_EQ(rc, 1);
    const auto steps = steps_of(transcript);
    EXPECT_EQ(steps.at("namespace").result, "FAILED") << transcript;
    EXPECT_NE(steps.at("namespace").text.find("vkqveth0"), std::string::npos);
    EXPECT_EQ(steps.count("terminal"), 0u) << "the simulator was started";
}

}  // namespace
