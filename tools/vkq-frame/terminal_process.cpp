/*
 * Runs the simulator as a child process and ties together its process id, a reader thread on its
 * output pipe and a temporary folder with its control socket. start creates them in the order
 * folder, pipe, child, reader, then polls the socket until an answer comes, the child ends or the
 * time runs out. The reader hands each complete line to the callback and keeps two kinds of line
 * for later. stop undoes it all: it ends the child first, since only then does the pipe reach its
 * end and let the reader be joined.
 */
#include "terminal_process.h"

#include "vkq_terminal/simulator.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace vkq::frame_run {

namespace {

// The program never outlives a session by long, even when this process is killed.
constexpr const char* kLifetimeSeconds = "900";
// How long the program gets to end after SIGTERM before it is killed.
constexpr auto kStopBound = std::chrono::seconds(5);

}  // namespace

terminal_process::~terminal_process() { stop(nullptr); }

bool terminal_process::start(const std::string& program, int divisor, bool log,
                             std::function<void(const std::string&)> on_line, std::chrono::milliseconds ready_within,
                             std::string& error)
{
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // string literal. The unique folder keeps the sockets of runs side by side apart.
    char folder[] = "/tmp/vkq-frame-terminal-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        error = std::string("cannot make a folder for the control socket: ") + std::strerror(errno);
        return false;
    }
    m_folder = folder;
    m_socket = m_folder + "/control";
    m_onLine = std::move(on_line);

    int pipe_fds[2];
    // Close-on-exec keeps both original descriptors out of the child; the copies that dup2 puts on
    // its standard output and error do stay open there.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);

    std::vector<std::string> args = {program, "--control", m_socket, "--seconds", kLifetimeSeconds};
    if (divisor > 1) {
        args.push_back("--wire-divisor");
        args.push_back(std::to_string(divisor));
    }
    if (log)
        args.push_back("--log");
    // These pointers lead into the strings of args, so args must not change from here until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent gives up its write end as well; while it stayed open the reader would never see
    // the end of the pipe, and stop would hang in the join.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // posix_spawn returns the error number itself, hence strerror(rc) and not errno. No reader
    // exists yet, so the read end is closed here.
    if (rc != 0) {
        ::close(pipe_fds[0]);
        m_pid = -1;
        error = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    m_reader = std::thread([this, fd = pipe_fds[0]] { read_output(fd); });

    const auto deadline = std::chrono::steady_clock::now() + ready_within;
    std::string answer;
    while (std::chrono::steady_clock::now() < deadline) {
        if (control("summary", answer))
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid has already reaped the child, so its id is dropped before stop runs;
            // otherwise stop would signal a number the system may have given to another process.
            // stop then joins the reader, which makes m_complaint final before it goes into the
            // message.
            m_pid = -1;
            stop(nullptr);
            std::lock_guard guard(m_lock);
            error = program + " ended at its start (exit status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")" +
                    (m_complaint.empty() ? "" : ": " + m_complaint);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop(nullptr);
    error = program + " did not answer on its control socket within " + std::to_string(ready_within.count()) + " ms";
    return false;
}

bool terminal_process::control(const std::string& message, std::string& answer) const
{
    return !m_socket.empty() && vkq::sim::control_request(m_socket, message, answer, std::chrono::milliseconds(3000));
}

void terminal_process::read_output(int fd)
{
    // A read can end in the middle of a line, so the rest waits here for the next chunk: "strict:
    // a" followed by "b\n" gives the one line "strict: ab".
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that every write end is closed, which is how the thread normally ends.
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            {
                std::lock_guard guard(m_lock);
                // The lengths cut off are those of the prefixes, 8 and 14 characters. A later line
                // of the same kind replaces the earlier one.
                if (line.rfind("strict: ", 0) == 0)
                    m_strict = line.substr(8);
                if (line.rfind("vkq-terminal: ", 0) == 0)
                    m_complaint = line.substr(14);
            }
            if (m_onLine)
                m_onLine(line);
        }
    }
    ::close(fd);
}

// May be called repeatedly: without a child, a reader or a folder each part is passed over and the
// result is -1. A child ended by a signal also gives -1, even when it was within the bound.
int terminal_process::stop(std::string* strict)
{
    int result = -1;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStopBound;
        int status = 0;
        pid_t done = 0;
        // waitpid gives 0 while the child still runs, so this polls every 10 ms for at most about
        // five seconds.
        while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == m_pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    // The pipe closes when the program has ended, so the reader has read its last line.
    if (m_reader.joinable())
        m_reader.join();
    if (strict) {
        std::lock_guard guard(m_lock);
        *strict = m_strict;
    }
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
        m_socket.clear();
    }
    return result;
}

}  // namespace vkq::frame_run
