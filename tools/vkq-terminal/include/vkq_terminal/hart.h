// HART frames as the terminal carries them (no preambles): requests from the master, answers of
// the field devices, packed ASCII and the hexadecimal text of the tunnel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vkq::sim::hart {

inline constexpr uint8_t delimiter_short_request = 0x02;
inline constexpr uint8_t delimiter_long_request = 0x82;
inline constexpr uint8_t delimiter_short_response = 0x06;
inline constexpr uint8_t delimiter_long_response = 0x86;

// First status byte of an answer with a communication error: bit 7 and the error bits.
inline constexpr uint8_t comm_error_longitudinal_parity = 0x88;

// Response codes used by the simulated devices.
inline constexpr uint8_t rc_success = 0;
inline constexpr uint8_t rc_invalid_selection = 2;
inline constexpr uint8_t rc_too_few_data = 5;
inline constexpr uint8_t rc_not_implemented = 64;

// XOR of the bytes.
uint8_t check_byte(const uint8_t* bytes, size_t count);

struct request {
    bool long_frame = false;
    uint8_t address_byte = 0;             // short frame: master bit and polling address
    std::array<uint8_t, 5> long_address{};  // long frame: as sent (byte 0 with the master bit)
    uint8_t command = 0;
    std::vector<uint8_t> data;
    bool check_ok = false;

    uint8_t poll_address() const { return address_byte & 0x3F; }
    uint8_t master_bit() const { return (long_frame ? long_address[0] : address_byte) & 0x80; }
};

// A request frame: delimiter 0x02 or 0x82, address, command, byte count, data, check byte, and
// nothing after it. False when the frame is not a request of that form.
bool parse_request(const std::vector<uint8_t>& frame, request& out);

// The answer frame to a request: delimiter 0x06 or 0x86, the address the request used (master
// bit echoed; for a long frame the device's own long address), command, byte count, the two
// status bytes, data and check byte.
std::vector<uint8_t> build_response(const request& req, const std::array<uint8_t, 5>& device_long_address,
                                    uint8_t poll_address, uint8_t status1, uint8_t status2,
                                    const std::vector<uint8_t>& data);

// Packed ASCII of a text cut or padded with spaces to `characters` (a multiple of 4); lower case
// is taken as upper case.
std::vector<uint8_t> pack_ascii(std::string_view text, size_t characters);
std::string unpack_ascii(const uint8_t* bytes, size_t count);

// Upper-case hexadecimal, no separators.
std::string to_hex(const std::vector<uint8_t>& bytes);
// Pairs of hexadecimal digits of either case; false for an odd length or another character.
bool from_hex(std::string_view text, std::vector<uint8_t>& out);

}  // namespace vkq::sim::hart
