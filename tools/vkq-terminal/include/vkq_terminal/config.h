// Configuration of the terminal simulator: terminals, their modules, HART channels and field
// devices, trace, and the faults to inject. Read from an INI-like text (see default.conf).
#pragma once

#include <array>
#include <cstdint>
#include <map>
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
    std::string only;         // terminal: apply only to requests that begin with this text
    int count = -1;           // apply to this many more requests, then stop; -1: always

    bool any() const
    {
        return silence || delay_ms != 0 || busy_forever || error || !malformed.empty() || oversize != 0 || reply_from != 0;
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
    fault_set fault;
};

struct module_config {
    uint32_t number1 = 0;
    uint32_t number2 = 0;
    std::string text1;
    std::string text2;
    int hart_channels = 0;   // 0: not a HART module
    std::vector<int> modes;  // signal mode of each HART channel, 0 to 3
    std::vector<device_config> devices;
};

using trace_entry = std::array<int, 10>;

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
    std::vector<module_config> modules;
    fault_set fault;
};

struct simulator_config {
    bool allow_non_loopback = false;  // addresses outside 127.0.0.0/8 only with this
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
