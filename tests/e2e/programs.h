// The programs as a user runs them: vkq-terminal started for a test's scope, vkq-frame run as a
// command line.
#pragma once

#include "test_support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vkq::test {

inline const std::string frame_program = VKQ_FRAME_PROGRAM;

// The frame's standard output alone: its messages on standard error are not compared.
inline std::pair<std::string, int> run_frame(const std::string& arguments)
{
    return run_command(frame_program + " " + arguments, false);
}

// vkq-terminal with its default configuration and the given options, for the test's scope.
class terminal_program {
public:
    explicit terminal_program(std::vector<std::string> options = {})
    {
        std::vector<std::string> args = {VKQ_TERMINAL_PROGRAM, "--seconds", "120"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~terminal_program()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    terminal_program(const terminal_program&) = delete;
    terminal_program& operator=(const terminal_program&) = delete;
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

}  // namespace vkq::test
