// The default session's transcript: a header, one line per step with its duration, result and
// findings, progress lines, and the datagrams in verbose mode. Every line goes through one lock,
// since the simulator's log and the progress watch print from threads of their own.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace vkq::frame_run {

enum step_outcome { so_ok, so_failed, so_skipped };

class transcript {
public:
    // Progress rewrites one line when `out` is a terminal, and adds plain lines otherwise.
    explicit transcript(std::FILE* out);

    // "  library      /path" in the header.
    void header(const char* label, const std::string& value);
    // " 4 create         ok        12 ms  the DTM is in state 1"; note is "(preparation)" and such.
    void step(int number, const std::string& name, step_outcome outcome, std::chrono::milliseconds took,
              const std::string& found, const std::string& note = {});
    // A progress report of a long step: "      45 %  Scanning Module 00 Channel 0".
    void progress(const std::string& text);
    // One datagram (or simulator report) line in verbose mode.
    void datagram(const std::string& line);
    void line(const std::string& text);
    bool is_terminal() const { return m_terminal; }

private:
    // Ends an open progress line before anything else is printed.
    void end_progress_locked();

    std::mutex m_lock;
    std::FILE* m_out;
    bool m_terminal;
    bool m_progressOpen = false;
};

const char* outcome_text(step_outcome outcome);

}  // namespace vkq::frame_run
