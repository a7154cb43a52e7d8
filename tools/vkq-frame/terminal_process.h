// The terminal simulator as the default session runs it: the vkq-terminal program started with
// its default configuration and a control socket, its output read by a thread of its own, and
// stopped (SIGTERM, then its strict-mode summary) when the session ends, a failed one too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vkq::frame_run {

class terminal_process {
public:
    terminal_process() = default;
    ~terminal_process();  // stops the program when it still runs
    terminal_process(const terminal_process&) = delete;
    terminal_process& operator=(const terminal_process&) = delete;

    // Starts `program` with --control on a fresh socket, --wire-divisor when divisor > 1, --log
    // when every line should reach `on_line`, and waits until the control socket answers;
    // false with a message otherwise (nothing is left running then).
    bool start(const std::string& program, int divisor, bool log, std::function<void(const std::string&)> on_line,
               std::chrono::milliseconds ready_within, std::string& error);
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Sends one control message; its answer line, or false when the simulator did not answer.
    bool control(const std::string& message, std::string& answer) const;
    // Ends the program and returns its exit status (-1 when it had to be killed); the strict-mode
    // summary it printed on the way out goes into *strict ("" when it printed none).
    int stop(std::string* strict);

private:
    void read_output(int fd);

    pid_t m_pid = -1;
    std::string m_folder;  // holds the control socket
    std::string m_socket;
    std::thread m_reader;
    std::function<void(const std::string&)> m_onLine;
    mutable std::mutex m_lock;
    std::string m_strict;
    std::string m_complaint;  // its last "vkq-terminal: ..." line: why it ended at its start
};

}  // namespace vkq::frame_run
