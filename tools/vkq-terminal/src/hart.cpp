// HART frames of the simulated field devices, written from the frame layout the terminal
// tunnel carries.
#include "vkq_terminal/hart.h"

namespace vkq::sim::hart {

// Turns HART frames from bytes into a request and back into response bytes, with the text codings
// the frames and the tunnel use. A request arrives as hex text, from_hex makes bytes of it and
// parse_request splits them; the answer goes through build_response and to_hex. Both directions
// share one rule: the last byte is the XOR of all bytes before it, so check_byte runs over
// everything except that byte. The functions keep no state, and the parsers report bad input by
// returning false.
uint8_t check_byte(const uint8_t* bytes, size_t count)
{
    uint8_t x = 0;
    for (size_t i = 0; i < count; ++i)
        x ^= bytes[i];
    return x;
}

// False means the bytes do not have the shape of a request. A wrong check byte still returns true
// with check_ok false, so that the caller can answer with a communication error.
bool parse_request(const std::vector<uint8_t>& frame, request& out)
{
    out = request{};
    if (frame.empty())
        return false;
    size_t header;
    if (frame[0] == delimiter_short_request) {
        header = 4;  // delimiter, address, command, byte count
        if (frame.size() < header + 1)
            return false;
        out.address_byte = frame[1];
        out.command = frame[2];
    } else if (frame[0] == delimiter_long_request) {
        header = 8;
        if (frame.size() < header + 1)
            return false;
        out.long_frame = true;
        for (size_t i = 0; i < 5; ++i)
            out.long_address[i] = frame[1 + i];
        out.command = frame[6];
    } else {
        return false;
    }
    // The byte count is the last header byte. The size must match exactly: a short frame with
    // count 0 is 4 + 0 + 1 = 5 bytes, and one byte more or less is refused.
    const size_t count = frame[header - 1];
    if (frame.size() != header + count + 1)
        return false;
    out.data.assign(frame.begin() + static_cast<long>(header), frame.begin() + static_cast<long>(header + count));
    out.check_ok = check_byte(frame.data(), frame.size() - 1) == frame.back();
    return true;
}

std::vector<uint8_t> build_response(const request& req, const std::array<uint8_t, 5>& device_long_address,
                                    uint8_t poll_address, uint8_t status1, uint8_t status2,
                                    const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> f;
    f.reserve(data.size() + 12);
    if (req.long_frame) {
        f.push_back(delimiter_long_response);
        f.push_back(static_cast<uint8_t>(req.master_bit() | (device_long_address[0] & 0x3F)));
        for (size_t i = 1; i < 5; ++i)
            f.push_back(device_long_address[i]);
    } else {
        f.push_back(delimiter_short_response);
        f.push_back(static_cast<uint8_t>(req.master_bit() | (poll_address & 0x3F)));
    }
    f.push_back(req.command);
    // The count covers the two status bytes too: 12 data bytes give 14.
    f.push_back(static_cast<uint8_t>(data.size() + 2));
    f.push_back(status1);
    f.push_back(status2);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(check_byte(f.data(), f.size()));
    return f;
}

// Four characters become three bytes, so 8 characters give 6. A last group of fewer than four is
// not written, so characters should be a multiple of 4.
std::vector<uint8_t> pack_ascii(std::string_view text, size_t characters)
{
    std::vector<uint8_t> out;
    out.reserve(characters * 3 / 4);
    uint32_t group = 0;
    for (size_t i = 0; i < characters; ++i) {
        char c = i < text.size() ? text[i] : ' ';
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        // Packed ASCII holds 0x20 to 0x5F; anything else becomes '?'.
        const auto u = static_cast<unsigned char>(c);
        // The low six bits are kept: 'A' (0x41) becomes 0x01 and a blank (0x20) stays 0x20.
        const uint32_t code = (u >= 0x20 && u <= 0x5F) ? (u & 0x3Fu) : ('?' & 0x3Fu);
        group = (group << 6) | code;
        if (i % 4 == 3) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
        }
    }
    return out;
}

std::string unpack_ascii(const uint8_t* bytes, size_t count)
{
    std::string text;
    for (size_t i = 0; i + 2 < count; i += 3) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int k = 3; k >= 0; --k) {
            const uint32_t code = (group >> (6 * k)) & 0x3Fu;
            // Codes without bit 0x20 came from 0x40 to 0x5F: 0x01 gives 0x41, 'A'.
            text.push_back(static_cast<char>((code & 0x20u) != 0 ? code : code + 0x40u));
        }
    }
    return text;
}

std::string to_hex(const std::vector<uint8_t>& bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 0x0F]);
    }
    return s;
}

bool from_hex(std::string_view text, std::vector<uint8_t>& out)
{
    // Empty text is valid and gives an empty vector; on failure out is left empty.
    out.clear();
    if (text.size() % 2 != 0)
        return false;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) {
            out.clear();
            return false;
        }
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return true;
}

}  // namespace vkq::sim::hart
