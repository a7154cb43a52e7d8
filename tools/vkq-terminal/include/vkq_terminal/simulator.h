// The terminal simulator: one or more terminals on their own addresses, answering the terminal
// protocol on UDP (port 991) and discovery requests (port 990), with the HART field devices
// behind their channels. Tests run it in-process; the vkq-terminal program runs it from a file.
//
// Its sockets are made by start() in the calling thread's network namespace, so a test can
// start it inside a namespace of its own.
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

// One datagram the simulator received or sent.
struct log_entry {
    enum direction_t { in, out } direction = in;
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
    std::optional<int> poll_address_of(uint32_t terminal_address, uint32_t device_id) const;
    std::optional<int> channel_mode(uint32_t terminal_address, int module, int channel) const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

// Parses "a.b.c.d" for use in tests; 0 for anything else.
uint32_t ipv4(std::string_view text);

}  // namespace vkq::sim
