// Configuration of the terminal simulator: terminals, their modules, HART channels and field
// devices, trace, and the faults to inject. Read from an INI-like text (see default.conf).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkq::sim {

// What to do wrong, for a whole terminal (every reply it sends) or for one field device (its
// HART transactions). Several faults can be combined.
struct fault_set {
    bool silence = false;       // no reply at all (a device: no answer, the terminal says "ERR")
    uint32_t delay_ms = 0;      // the reply (a device: its answer) comes this much later
    bool busy_forever = false;  // "htp" answers "BUSY" for ever
    bool error = false;         // "ERR" in place of the reply (a device: in place of its answer)
    // Terminal: "text" spoils the reply text (its "=" becomes "#"). Device: "frame" cuts the
    // response frame to 5 bytes, "check" spoils its check byte, "hex" sends text that is no
    // hexadecimal frame.
    std::string malformed;
    uint32_t oversize = 0;    // pad the reply datagram to this many bytes (0: off)
    uint32_t reply_from = 0;  // send the reply from this address (host order; 0: the terminal's)
    // A datagram from this other address reaches the requester just before the reply: its text
    // and a NUL, padded with '#' to foreign_size bytes when that is longer (0: no datagram).
    uint32_t foreign_from = 0;
    uint32_t foreign_size = 0;
    std::string foreign_text = "FOREIGN";

    // When it applies. The first `after` requests it would apply to pass untouched; then it
    // applies `count` times (-1: always), only between from_ms and to_ms (0: no end) after it
    // was loaded. `only` (terminal) limits it to requests that begin with that text.
    std::string only;
    int count = -1;
    int after = 0;
    uint32_t from_ms = 0;
    uint32_t to_ms = 0;
    // When the set was loaded; the simulator stamps a set that has none when it takes it.
    std::chrono::steady_clock::time_point loaded{};

    bool any() const
    {
        return silence || delay_ms != 0 || busy_forever || error || !malformed.empty() || oversize != 0 || reply_from != 0 ||
               foreign_from != 0;
    }
};

// One key of a fault set ("silence", "after", ..., the names of the "fault." keys of the
// configuration); false with a message on an unknown key or a bad value.
bool parse_fault_setting(std::string_view key, std::string_view value, fault_set& fault, std::string& error);

// A reply of the terminal given as it goes on the wire, in place of what the request would give.
// The request is not carried out.
struct scripted_reply {
    enum match_t { unset, exact, prefix } match = unset;
    std::string request;   // the request text up to its NUL, or its beginning
    int nth = 0;           // only the nth matching request, from 1; 0: every one
    std::string datagram;  // the bytes of the reply datagram; no NUL is added
    int seen = 0;          // matching requests so far (kept by the simulator)
};

// The longest scripted answer frame: its hexadecimal poll reply still fits a 1000-byte datagram.
inline constexpr size_t max_answer_bytes = 490;

// A scripted answer of a field device to one command. Three forms, the first given wins:
// a literal response frame; the poll reply's text after "=" as it stands; or the device's own
// answer reshaped by the fields that are set. A literal form does not carry the command out
// (command 6 then moves nothing); a reshaped one does.
struct scripted_answer {
    int command = 0;
    int nth = 0;  // only the nth request of this command, from 1; 0: every one
    std::optional<std::vector<uint8_t>> frame;
    std::optional<std::string> text;
    std::optional<uint8_t> delimiter;
    std::vector<uint8_t> address;  // the address field, 1 byte (short) or 5 (long); empty: as built
    std::optional<uint8_t> status1;
    std::optional<uint8_t> status2;
    // The communication-error form: this first status byte (bit 7 set), byte count 2, no data.
    std::optional<uint8_t> comm_error;
    std::optional<size_t> length;      // the whole frame cut or padded (zero data) to this many bytes
    std::optional<uint8_t> byte_count;  // set after the length
    int seen = 0;  // requests of this command so far (kept by the simulator)

    bool reshapes() const
    {
        return delimiter || !address.empty() || status1 || status2 || comm_error || length || byte_count;
    }
};

// A configured answer of a field device to one command.
struct command_answer {
    uint8_t response_code = 0;
    std::vector<uint8_t> data;
};

struct device_config {
    int channel = 0;  // HART channel of its module, from 0
    uint8_t poll_address = 0;
    uint8_t manufacturer = 0x26;
    uint8_t device_type = 0x06;
    uint32_t device_id = 0x000001;  // 24 bits
    uint8_t universal_revision = 7;
    uint8_t device_revision = 1;
    uint8_t software_revision = 1;
    uint8_t hardware_revision = 1;    // 5 bits
    uint8_t physical_signalling = 0;  // 3 bits
    uint8_t flags = 0;
    uint8_t preambles = 5;
    uint8_t status = 0;  // field-device status, the second status byte of every answer
    std::string tag;         // up to 8 characters (packed ASCII)
    std::string descriptor;  // up to 16 characters (packed ASCII)
    std::string long_tag;    // up to 32 characters
    std::array<uint8_t, 3> date{1, 1, 126};  // day, month, year - 1900
    int busy_polls = -1;                     // -1: the terminal's
    std::map<int, command_answer> answers;   // commands other than 0 and 6
    std::vector<scripted_answer> scripted;   // the first that applies answers
    fault_set fault;
};

struct module_config {
    uint32_t number1 = 0;
    uint32_t number2 = 0;
    std::string text1;
    std::string text2;
    int hart_channels = 0;   // 0: not a HART module; at most max_hart_channels
    // Signal mode of each HART channel, 0 to 3; only mode_with_hart carries HART ("htr" on a
    // channel in another mode answers "ERR").
    std::vector<int> modes;
    std::vector<device_config> devices;
};

inline constexpr int max_hart_channels = 300;
inline constexpr int mode_with_hart = 2;  // "4..20mA with HART"

using trace_entry = std::array<int, 10>;

// A transaction's time on the HART wire: computed from the frames at 1200 bit/s, or fixed.
inline constexpr int wire_time_auto = -1;

struct terminal_config {
    std::string name;      // bytes 14-29 of the discovery answer
    uint32_t address = 0;  // host order
    uint16_t port = 991;
    bool discovery = false;
    uint16_t discovery_port = 990;
    std::vector<uint32_t> discovery_listen;  // further (broadcast) addresses to hear requests on
    uint32_t trace_status = 0;
    std::vector<trace_entry> trace;
    int busy_polls = 2;  // "BUSY" answers to "htp" before the result
    // "htp" answers "BUSY" until the HART exchange would be over on the wire (and the busy
    // polls are used up): wire_time_ms for an answered request, absent_time_ms for one that
    // no device answers; milliseconds or wire_time_auto.
    int wire_time_ms = wire_time_auto;
    int absent_time_ms = wire_time_auto;
    // Both times divided by this (1: as on the wire), so that a long session runs quicker.
    int wire_time_divisor = 1;
    std::vector<module_config> modules;
    std::vector<scripted_reply> replies;  // the first that applies answers
    fault_set fault;
};

struct simulator_config {
    bool allow_non_loopback = false;  // addresses outside 127.0.0.0/8 only with this
    // Reports requests that break the protocol's form (see simulator.h) in the log.
    bool strict = true;
    // A local (Unix) socket on which the running simulator takes fault sets; empty: none.
    std::string control_path;
    std::vector<terminal_config> terminals;
};

// Reads a configuration text; false with a message naming the line on error.
bool parse_config(std::string_view text, simulator_config& out, std::string& error);
// Reads a configuration file.
bool load_config(const std::string& path, simulator_config& out, std::string& error);
// Checks the rules every configuration keeps (addresses, ranges, channels of devices).
bool validate_config(const simulator_config& config, std::string& error);

// "a.b.c.d" to an address in host order; false for anything else.
bool parse_ipv4(std::string_view text, uint32_t& address);
std::string format_ipv4(uint32_t address);
inline bool is_loopback(uint32_t address) { return (address >> 24) == 127; }

}  // namespace vkq::sim
