/*
 * Prints the session's lines to a stream it does not own, each under the lock and flushed at once,
 * so that output from several threads stays whole and appears without delay even in a redirected
 * file. On a terminal, progress leaves its line without a newline; whichever other method prints
 * next closes that line first.
 */
#include "transcript.h"

#include <unistd.h>

namespace vkq::frame_run {

const char* outcome_text(step_outcome outcome)
{
    switch (outcome) {
    case so_ok:
        return "ok";
    case so_failed:
        return "FAILED";
    case so_skipped:
        return "skipped";
    }
    return "?";
}

transcript::transcript(std::FILE* out) : m_out(out), m_terminal(::isatty(::fileno(out)) == 1) {}

// The caller must already hold m_lock; the mutex is not recursive, so locking it again here would
// be an error.
void transcript::end_progress_locked()
{
    if (!m_progressOpen)
        return;
    std::fputs("\n", m_out);
    m_progressOpen = false;
}

void transcript::header(const char* label, const std::string& value)
{
    std::lock_guard guard(m_lock);
    end_progress_locked();
    std::fprintf(m_out, "  %-13s %s\n", label, value.c_str());
    std::fflush(m_out);
}

void transcript::step(int number, const std::string& name, step_outcome outcome, std::chrono::milliseconds took,
                      const std::string& found, const std::string& note)
{
    std::lock_guard guard(m_lock);
    end_progress_locked();
    // A skipped step has no duration. The empty text is still padded to nine characters, so the
    // findings stay in their column.
    std::string time = outcome == so_skipped ? std::string() : std::to_string(took.count()) + " ms";
    std::fprintf(m_out, "%2d %-15s %-8s %9s  %s%s%s\n", number, name.c_str(), outcome_text(outcome), time.c_str(),
                 found.c_str(), note.empty() ? "" : "  ", note.c_str());
    std::fflush(m_out);
}

void transcript::progress(const std::string& text)
{
    std::lock_guard guard(m_lock);
    if (m_terminal) {
        // Carriage return and erase-to-end: the line is rewritten in place.
        std::fprintf(m_out, "\r      %s\033[K", text.c_str());
        // Only the terminal branch leaves a line open; the plain one writes its own newline and
        // has nothing to close.
        m_progressOpen = true;
    } else {
        std::fprintf(m_out, "      %s\n", text.c_str());
    }
    std::fflush(m_out);
}

void transcript::datagram(const std::string& text)
{
    std::lock_guard guard(m_lock);
    end_progress_locked();
    std::fprintf(m_out, "      | %s\n", text.c_str());
    std::fflush(m_out);
}

void transcript::line(const std::string& text)
{
    std::lock_guard guard(m_lock);
    end_progress_locked();
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
}

}  // namespace vkq::frame_run
