// The terminal simulator: one or more terminals on their own addresses, answering the terminal
// protocol on UDP (port 991) and discovery requests (port 990), with the HART field devices
// behind their channels. Tests run it in-process; the vkq-terminal program runs it from a file.
//
// Its sockets are made by start() in the calling thread's network namespace, so a test can
// start it inside a namespace of its own.
//
// Strict mode (simulator_config::strict, on unless turned off) reports in the log, and counts,
// the requests that break the form the terminal expects: a request datagram without its NUL,
// bytes after the NUL, a long HART frame whose address byte has bit 6 (burst mode) set, and a
// HART transaction never closed with "htc" before the 64 open transactions the terminal keeps
// are exceeded or the simulator stops.
//
// The control socket (simulator_config::control_path) takes one message per connection: the
// client writes it, closes its sending side and reads one answer line, "ok ..." or "error: ...".
//   load           then "terminal = a.b.c.d" (default: the first terminal), "device = id"
//                  (default: the terminal's own set) and fault keys as in the configuration
//                  without "fault." ("silence = yes"): replaces that fault set, loaded now
//   clear          alone: every fault set; with terminal and device lines: that one
//   summary        answers "ok" and the strict-mode counts (see strict_summary::text)
#pragma once

#include "vkq_terminal/config.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vkq::sim {

// One datagram the simulator received or sent, or a strict-mode report (its text in bytes).
struct log_entry {
    enum direction_t { in, out, report } direction = in;
    uint64_t sequence = 0;
    std::chrono::steady_clock::time_point time;
    uint32_t local_address = 0;  // host order
    uint16_t local_port = 0;
    uint32_t peer_address = 0;
    uint16_t peer_port = 0;
    std::string bytes;      // the datagram as it went (up to 64 KiB)
    size_t length = 0;      // its length on the wire (more than bytes.size() when cut on receive)
    // The text up to the first NUL.
    std::string text() const { return bytes.substr(0, bytes.find('\0')); }
};

// Counts of the strict-mode reports since the start.
struct strict_summary {
    size_t without_nul = 0;
    size_t after_nul = 0;
    size_t burst_bit = 0;
    size_t not_closed = 0;

    size_t total() const { return without_nul + after_nul + burst_bit + not_closed; }
    // "without_nul=0 after_nul=0 burst_bit=0 not_closed=0"
    std::string text() const;
};

class simulator {
public:
    explicit simulator(simulator_config config);
    ~simulator();  // stops
    simulator(const simulator&) = delete;
    simulator& operator=(const simulator&) = delete;

    // Binds every terminal's sockets and starts the thread; false with a message when the
    // configuration breaks a rule or an address cannot be bound (nothing stays bound then).
    bool start(std::string& error);
    // Ends the thread and closes the sockets; replies still delayed are dropped.
    void stop();
    bool running() const;

    // Every datagram in and out since the start or the last clear_log().
    std::vector<log_entry> log() const;
    void clear_log();
    // Waits until the log holds at least `count` entries; false when `timeout` passed first.
    bool wait_for_log(size_t count, std::chrono::milliseconds timeout) const;

    // The configuration as it stands now (polling addresses moved by command 6, modes written,
    // trace cleared, faults changed).
    simulator_config state() const;
    // Changes the state under the simulator's lock (faults, devices, trace, busy polls...).
    // Addresses and ports stay as they were bound.
    void update(const std::function<void(simulator_config&)>& change);

    // Shorthands of update() and state().
    void set_terminal_fault(uint32_t terminal_address, const fault_set& fault);
    void set_device_fault(uint32_t terminal_address, uint32_t device_id, const fault_set& fault);
    void add_reply(uint32_t terminal_address, scripted_reply reply);
    void add_answer(uint32_t terminal_address, uint32_t device_id, scripted_answer answer);
    std::optional<int> poll_address_of(uint32_t terminal_address, uint32_t device_id) const;
    std::optional<int> channel_mode(uint32_t terminal_address, int module, int channel) const;

    // The strict-mode counts; after stop() they include the transactions left open.
    strict_summary strict() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

// Sends one message to the control socket at `path` and gives its answer line (without the
// line end); false when no simulator answered within the time.
bool control_request(const std::string& path, const std::string& message, std::string& answer,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// Parses "a.b.c.d" for use in tests; 0 for anything else.
uint32_t ipv4(std::string_view text);

}  // namespace vkq::sim
