// Reader of the simulator's INI-like configuration: "key = value" lines under [terminal],
// [module] and [device] headings; a module belongs to the terminal above it, a device to the
// module above it. Lines starting with '#' or ';' are comments.
#include "vkq_terminal/config.h"

#include "vkq_terminal/hart.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <fstream>
#include <sstream>

namespace vkq::sim {

namespace {

// The carriage return is trimmed too, because parse_config splits at '\n' only and a file with
// CRLF line ends leaves one on each line. The result is a view into the same text.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A text value; quotes keep blanks at either end.
std::string text_value(std::string_view v)
{
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one. Quotes inside the text stay as they are, and there are no escapes.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Decimal, or hexadecimal after 0x; an optional minus sign.
bool parse_integer(std::string_view v, long long& out)
{
    bool negative = false;
    // The sign is taken off before the base is looked for, so "-0x10" gives -16.
    if (!v.empty() && v.front() == '-') {
        negative = true;
        v.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" is too short for this test; it is read as decimal and refused at the 'x'.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    }
    if (v.empty())
        return false;
    long long value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, base);
    // Refuses overflow as well as trailing text such as "12ab". The output is written only on
    // success.
    if (ec != std::errc() || end != v.data() + v.size())
        return false;
    out = negative ? -value : value;
    return true;
}

// The words are compared as written, so "Yes" is refused. The output keeps its value on failure.
bool parse_bool(std::string_view v, bool& out)
{
    if (v == "yes" || v == "true" || v == "on" || v == "1") {
        out = true;
        return true;
    }
    if (v == "no" || v == "false" || v == "off" || v == "0") {
        out = false;
        return true;
    }
    return false;
}

// Empty parts are kept: an empty value gives one empty part and "1,2," gives three, which lets the
// callers' count and number checks refuse them. The parts are views into the value.
std::vector<std::string_view> split_commas(std::string_view v)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = v.find(',', start);
        parts.push_back(trim(v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return parts;
}

// Seconds with an optional fraction ("2", "0.25") as milliseconds.
bool parse_seconds(std::string_view v, uint32_t& ms)
{
    const size_t point = v.find('.');
    // Without a point, find gives npos and the whole text becomes the seconds.
    const std::string_view whole = v.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : v.substr(point + 1);
    // Digits are needed on both sides of a point, so ".5" and "2." are refused, and so is anything
    // finer than a millisecond.
    if (whole.empty() || fraction.size() > 3 || (point != std::string_view::npos && fraction.empty()))
        return false;
    uint32_t seconds = 0;
    const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    // The limit keeps the sum below within 32 bits: 1000000 seconds and 999 thousandths are
    // 1000000999 ms.
    if (ec != std::errc() || end != whole.data() + whole.size() || seconds > 1000000)
        return false;
    uint32_t thousandths = 0;
    // Missing decimals count as zeros: "0.25" is read as the digits 2, 5 and 0 and gives 250 ms.
    for (size_t i = 0; i < 3; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9')
            return false;
        thousandths = thousandths * 10 + static_cast<uint32_t>(c - '0');
    }
    ms = seconds * 1000 + thousandths;
    return true;
}

// Number check for parse_fault_setting, which works outside the reader and so has no line number
// to give. The range is tested in long long before the cast, so a value too big for T is refused
// and not cut down to fit.
template <typename T>
bool bounded_integer(std::string_view key, std::string_view v, T& target, long long low, long long high, std::string& error)
{
    long long n = 0;
    if (!parse_integer(v, n) || n < low || n > high) {
        error = std::string(key) + ": expected a number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    target = static_cast<T>(n);
    return true;
}

bool boolean_value(std::string_view key, std::string_view v, bool& target, std::string& error)
{
    if (!parse_bool(v, target)) {
        error = std::string(key) + ": expected yes or no";
        return false;
    }
    return true;
}

// On failure the target keeps its earlier value, since parse_ipv4 writes only a complete address.
bool address_value(std::string_view key, std::string_view v, uint32_t& target, std::string& error)
{
    if (!parse_ipv4(v, target)) {
        error = std::string(key) + ": expected an address a.b.c.d";
        return false;
    }
    return true;
}

// Hexadecimal bytes with blanks allowed between them.
bool hex_bytes(std::string_view v, std::vector<uint8_t>& out)
{
    // The blanks are dropped before the digits are paired, so "01 0203" and "010203" are the same,
    // and a blank may even split a pair.
    std::string digits;
    for (const char c : v)
        if (c != ' ' && c != '\t')
            digits.push_back(c);
    return hart::from_hex(digits, out);
}

// Fills the configuration one line at a time. The current section says which element is being
// filled, and that is the last one of its nested vectors, found afresh with back() because
// appending can move elements. The lines must come in order, with finish() called after the last
// one: a section's closing checks run only when the next heading or finish() ends it.
class reader {
public:
    reader(simulator_config& out, std::string& error) : m_out(out), m_error(error) {}

    bool line(int number, std::string_view text)
    {
        // Kept for fail(), so that an error found deeper down names this line.
        m_line = number;
        text = trim(text);
        if (text.empty() || text.front() == '#' || text.front() == ';')
            return true;
        if (text.front() == '[') {
            // A lone '[' fails here, so at least two characters are left when the brackets are cut
            // off.
            if (text.back() != ']')
                return fail("a heading ends with ']'");
            return heading(trim(text.substr(1, text.size() - 2)));
        }
        // Only the first '=' separates, so a value may contain more of them: "request = a=b" gives
        // the value "a=b".
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos)
            return fail("expected \"key = value\"");
        return value(trim(text.substr(0, eq)), trim(text.substr(eq + 1)));
    }

    // Ends the last section; false when it lacks what it needs.
    bool finish() { return finish_section(); }

private:
    // No heading leads back to top, so the general settings have to stand before the first
    // heading.
    enum class section { top, terminal, module, device, reply, answer };

    // What a [reply] gives before its datagram is put together.
    struct reply_draft {
        // Optional, so that an empty text that was given can be told from no text; finish_section
        // needs this to refuse text together with hex.
        std::optional<std::string> text;
        std::optional<std::vector<uint8_t>> bytes;
        // Applies to the text form only.
        bool nul = true;
        std::optional<size_t> length;
    };

    // Returns false in every case, so a check can end with "return fail(...)" or "condition ||
    // fail(...)".
    bool fail(const std::string& what)
    {
        m_error = "line " + std::to_string(m_line) + ": " + what;
        return false;
    }

    // Holds the checks that must wait for the whole section, because its keys may come in any
    // order. An error therefore names the line of the heading that ends the section, or the last
    // line of the text. The other sections have no closing check here; validate_config looks at
    // them.
    bool finish_section()
    {
        if (m_section == section::reply) {
            scripted_reply& r = m_out.terminals.back().replies.back();
            if (r.match == scripted_reply::unset)
                return fail("a [reply] needs request or prefix");
            if (m_draft.text && m_draft.bytes)
                return fail("a [reply] has text or hex, not both");
            // Hexadecimal bytes go out as given, without a NUL even when "nul = yes" is set.
            if (m_draft.bytes) {
                r.datagram.assign(m_draft.bytes->begin(), m_draft.bytes->end());
            } else {
                // With neither text nor hex the text is empty, so the datagram is a single NUL, or
                // has no bytes at all with "nul = no".
                r.datagram = m_draft.text.value_or("");
                if (m_draft.nul)
                    r.datagram.push_back('\0');
            }
            // Applied last, so it counts the NUL: the text "OK" makes 3 bytes, length 5 pads it to
            // "OK", NUL, "xx", and length 2 cuts the NUL off.
            if (m_draft.length)
                r.datagram.resize(*m_draft.length, 'x');
        }
        if (m_section == section::answer) {
            const scripted_answer& a = m_out.terminals.back().modules.back().devices.back().scripted.back();
            // A flag is needed because command 0 is both a valid command and the default.
            if (!m_answer_command)
                return fail("an [answer] needs command");
            // Counts the forms in use. None at all is accepted: such an answer has just its
            // command and perhaps nth.
            if ((a.frame ? 1 : 0) + (a.text ? 1 : 0) + (a.reshapes() ? 1 : 0) > 1)
                return fail("an [answer] is a frame, a text or a reshaped answer, one of them");
        }
        return true;
    }

    bool heading(std::string_view name)
    {
        // Must run before anything is appended: the closing checks look at the last reply or
        // answer, which would otherwise be the new, empty one.
        if (!finish_section())
            return false;
        if (name == "terminal") {
            m_out.terminals.emplace_back();
            m_section = section::terminal;
        } else if (name == "module") {
            if (m_out.terminals.empty())
                return fail("[module] before any [terminal]");
            m_out.terminals.back().modules.emplace_back();
            m_section = section::module;
        } else if (name == "device") {
            // Only the latest terminal counts. A [device] straight after a new [terminal] is
            // refused even when an earlier terminal has modules.
            if (m_out.terminals.empty() || m_out.terminals.back().modules.empty())
                return fail("[device] before any [module]");
            m_out.terminals.back().modules.back().devices.emplace_back();
            m_section = section::device;
        } else if (name == "reply") {
            if (m_out.terminals.empty())
                return fail("[reply] before any [terminal]");
            m_out.terminals.back().replies.emplace_back();
            // Without this reset, a text, length or nul setting of the [reply] before would carry
            // over into this one.
            m_draft = reply_draft{};
            m_section = section::reply;
        } else if (name == "answer") {
            // Several [answer] sections may follow one [device], but none may follow a [reply] or
            // a [module]. A [reply] is freer: it may stand anywhere below a terminal, and a
            // [module] after it still joins that terminal.
            if (m_section != section::device && m_section != section::answer)
                return fail("[answer] belongs to the [device] above it");
            m_out.terminals.back().modules.back().devices.back().scripted.emplace_back();
            m_answer_command = false;
            m_section = section::answer;
        } else {
            return fail("unknown heading [" + std::string(name) + "]");
        }
        return true;
    }

    // The reader's counterpart of bounded_integer, whose error names the line. Each caller passes
    // limits that fit its target's type, so the cast loses nothing.
    template <typename T>
    bool integer(std::string_view key, std::string_view v, T& target, long long low, long long high)
    {
        long long n = 0;
        if (!parse_integer(v, n) || n < low || n > high)
            return fail(std::string(key) + ": expected a number from " + std::to_string(low) + " to " + std::to_string(high));
        target = static_cast<T>(n);
        return true;
    }

    bool boolean(std::string_view key, std::string_view v, bool& target)
    {
        if (!parse_bool(v, target))
            return fail(std::string(key) + ": expected yes or no");
        return true;
    }

    bool address(std::string_view key, std::string_view v, uint32_t& target)
    {
        if (!parse_ipv4(v, target))
            return fail(std::string(key) + ": expected an address a.b.c.d");
        return true;
    }

    // parse_fault_setting knows no line numbers, so its message is collected here and passed
    // through fail(), which puts the line in front.
    bool fault_value(std::string_view key, std::string_view v, fault_set& f)
    {
        std::string error;
        return parse_fault_setting(key, v, f, error) || fail(error);
    }

    bool value(std::string_view key, std::string_view v)
    {
        // Taken before the switch because the same keys serve two sections. The prefix is 6
        // characters long, so "fault.delay_ms" is passed on as "delay_ms".
        if (key.substr(0, 6) == "fault.") {
            if (m_section == section::terminal)
                return fault_value(key.substr(6), v, m_out.terminals.back().fault);
            if (m_section == section::device)
                return fault_value(key.substr(6), v, m_out.terminals.back().modules.back().devices.back().fault);
            return fail("faults belong to a [terminal] or a [device]");
        }
        switch (m_section) {
        case section::top: return top_value(key, v);
        case section::terminal: return terminal_value(key, v, m_out.terminals.back());
        case section::module: return module_value(key, v, m_out.terminals.back().modules.back());
        case section::device: return device_value(key, v, m_out.terminals.back().modules.back().devices.back());
        case section::reply: return reply_value(key, v, m_out.terminals.back().replies.back());
        case section::answer:
            return answer_value(key, v, m_out.terminals.back().modules.back().devices.back().scripted.back());
        }
        // Each section returns in the switch; this only gives the function an end.
        return false;
    }

    // The control socket's path has no key here; the program takes it from its command line.
    bool top_value(std::string_view key, std::string_view v)
    {
        if (key == "allow_non_loopback")
            return boolean(key, v, m_out.allow_non_loopback);
        if (key == "strict")
            return boolean(key, v, m_out.strict);
        return fail("unknown setting " + std::string(key));
    }

    // Milliseconds, or "auto" for the time on the wire at 1200 bit/s.
    bool wire_time(std::string_view key, std::string_view v, int& target)
    {
        // The automatic value is -1, outside the range for numbers below, so it can be set only by
        // this word and not by a typed number.
        if (v == "auto") {
            target = wire_time_auto;
            return true;
        }
        return integer(key, v, target, 0, 600000);
    }

    bool reply_value(std::string_view key, std::string_view v, scripted_reply& r)
    {
        if (key == "request" || key == "prefix") {
            // The match kind doubles as the mark that a request was given, so a second request is
            // refused, and so is a prefix next to a request.
            if (r.match != scripted_reply::unset)
                return fail("a [reply] has one request or prefix");
            r.match = key == "request" ? scripted_reply::exact : scripted_reply::prefix;
            r.request = text_value(v);
            return true;
        }
        if (key == "nth")
            return integer(key, v, r.nth, 0, 1000000);
        if (key == "text") {
            m_draft.text = text_value(v);
            return true;
        }
        if (key == "hex") {
            std::vector<uint8_t> bytes;
            if (!hex_bytes(v, bytes))
                return fail("hex: expected hexadecimal bytes");
            m_draft.bytes = std::move(bytes);
            return true;
        }
        if (key == "nul")
            return boolean(key, v, m_draft.nul);
        // The limit is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8
        // of UDP header.
        if (key == "length") {
            size_t n = 0;
            if (!integer(key, v, n, 0, 65507))
                return false;
            m_draft.length = n;
            return true;
        }
        return fail("unknown reply setting " + std::string(key));
    }

    // Reads into a plain value first, so a refused number leaves the optional as it was. That
    // matters for the answer fields, where merely being set makes an answer a reshaped one.
    template <typename T>
    bool optional_integer(std::string_view key, std::string_view v, std::optional<T>& target, long long low, long long high)
    {
        T n{};
        if (!integer(key, v, n, low, high))
            return false;
        target = n;
        return true;
    }

    bool answer_value(std::string_view key, std::string_view v, scripted_answer& a)
    {
        if (key == "command") {
            m_answer_command = true;
            return integer(key, v, a.command, 0, 255);
        }
        if (key == "nth")
            return integer(key, v, a.nth, 0, 1000000);
        if (key == "frame") {
            std::vector<uint8_t> bytes;
            // An empty frame is refused here. The upper limit of 490 bytes becomes 980 characters
            // in hexadecimal.
            if (!hex_bytes(v, bytes) || bytes.empty() || bytes.size() > max_answer_bytes)
                return fail("frame: expected 1 to " + std::to_string(max_answer_bytes) + " hexadecimal bytes");
            a.frame = std::move(bytes);
            return true;
        }
        if (key == "text") {
            a.text = text_value(v);
            // The same limit as for a frame, counted in characters: 2 * 490 = 980.
            return a.text->size() <= 2 * max_answer_bytes || fail("text: too long for one reply");
        }
        if (key == "delimiter")
            return optional_integer(key, v, a.delimiter, 0, 255);
        if (key == "address") {
            // The number of bytes chooses the form of the address field, so no other count can be
            // accepted.
            if (!hex_bytes(v, a.address) || (a.address.size() != 1 && a.address.size() != 5))
                return fail("address: expected 1 or 5 hexadecimal bytes");
            return true;
        }
        if (key == "status1")
            return optional_integer(key, v, a.status1, 0, 255);
        if (key == "status2")
            return optional_integer(key, v, a.status2, 0, 255);
        // The lower limit keeps bit 7 set, the mark of a communication error in the first status
        // byte.
        if (key == "comm_error")
            return optional_integer(key, v, a.comm_error, 0x80, 255);
        if (key == "length")
            return optional_integer(key, v, a.length, 1, max_answer_bytes);
        if (key == "byte_count")
            return optional_integer(key, v, a.byte_count, 0, 255);
        return fail("unknown answer setting " + std::string(key));
    }

    bool terminal_value(std::string_view key, std::string_view v, terminal_config& t)
    {
        if (key == "name") {
            t.name = text_value(v);
            return true;
        }
        if (key == "address")
            return address(key, v, t.address);
        if (key == "port")
            return integer(key, v, t.port, 1, 65535);
        if (key == "discovery")
            return boolean(key, v, t.discovery);
        if (key == "discovery_port")
            return integer(key, v, t.discovery_port, 1, 65535);
        if (key == "discovery_listen") {
            // Addresses add up: a second discovery_listen line extends the list and does not
            // replace it.
            for (const auto part : split_commas(v)) {
                uint32_t a = 0;
                if (!address(key, part, a))
                    return false;
                t.discovery_listen.push_back(a);
            }
            return true;
        }
        if (key == "trace_status")
            return integer(key, v, t.trace_status, 0, 0xFFFFFFFFLL);
        if (key == "trace") {
            const auto parts = split_commas(v);
            trace_entry e{};
            // Checked before the loop, which indexes the parts by the size of the entry.
            if (parts.size() != e.size())
                return fail("trace: expected ten numbers separated by commas");
            // The limits are the full range of a 32-bit int, so negative numbers are accepted
            // here.
            for (size_t i = 0; i < e.size(); ++i)
                if (!integer(key, parts[i], e[i], -2147483647LL - 1, 2147483647LL))
                    return false;
            // Each trace line adds one entry, in the order of the file.
            t.trace.push_back(e);
            return true;
        }
        if (key == "busy_polls")
            return integer(key, v, t.busy_polls, 0, 100000);
        if (key == "wire_time")
            return wire_time(key, v, t.wire_time_ms);
        if (key == "absent_time")
            return wire_time(key, v, t.absent_time_ms);
        if (key == "wire_time_divisor")
            return integer(key, v, t.wire_time_divisor, 1, 1000);
        return fail("unknown terminal setting " + std::string(key));
    }

    bool module_value(std::string_view key, std::string_view v, module_config& m)
    {
        if (key == "number1")
            return integer(key, v, m.number1, 0, 0xFFFFFFFFLL);
        if (key == "number2")
            return integer(key, v, m.number2, 0, 0xFFFFFFFFLL);
        if (key == "text1") {
            m.text1 = text_value(v);
            return true;
        }
        if (key == "text2") {
            m.text2 = text_value(v);
            return true;
        }
        if (key == "hart_channels")
            return integer(key, v, m.hart_channels, 0, max_hart_channels);
        if (key == "modes") {
            // Unlike discovery_listen, a second modes line replaces the first. The count is
            // compared with hart_channels only in validate_config, because that key may come later
            // in the section.
            m.modes.clear();
            for (const auto part : split_commas(v)) {
                int mode = 0;
                if (!integer(key, part, mode, 0, 3))
                    return false;
                m.modes.push_back(mode);
            }
            return true;
        }
        return fail("unknown module setting " + std::string(key));
    }

    bool device_value(std::string_view key, std::string_view v, device_config& d)
    {
        // The limit here is the one for any module; whether the device's own module has this
        // channel is checked in validate_config.
        if (key == "channel")
            return integer(key, v, d.channel, 0, max_hart_channels - 1);
        if (key == "poll_address")
            return integer(key, v, d.poll_address, 0, 63);
        if (key == "manufacturer")
            return integer(key, v, d.manufacturer, 0, 255);
        if (key == "device_type")
            return integer(key, v, d.device_type, 0, 255);
        if (key == "device_id")
            return integer(key, v, d.device_id, 0, 0xFFFFFF);
        if (key == "universal_revision")
            return integer(key, v, d.universal_revision, 0, 255);
        if (key == "device_revision")
            return integer(key, v, d.device_revision, 0, 255);
        if (key == "software_revision")
            return integer(key, v, d.software_revision, 0, 255);
        if (key == "hardware_revision")
            return integer(key, v, d.hardware_revision, 0, 31);
        if (key == "physical_signalling")
            return integer(key, v, d.physical_signalling, 0, 7);
        if (key == "flags")
            return integer(key, v, d.flags, 0, 255);
        if (key == "preambles")
            return integer(key, v, d.preambles, 0, 255);
        if (key == "status")
            return integer(key, v, d.status, 0, 255);
        if (key == "busy_polls")
            return integer(key, v, d.busy_polls, -1, 100000);
        if (key == "tag") {
            // The text is stored before its length is checked. A text that is too long ends the
            // whole read, so the stored value is not used further by the reader.
            d.tag = text_value(v);
            return d.tag.size() <= 8 || fail("tag: at most 8 characters");
        }
        if (key == "descriptor") {
            d.descriptor = text_value(v);
            return d.descriptor.size() <= 16 || fail("descriptor: at most 16 characters");
        }
        if (key == "long_tag") {
            d.long_tag = text_value(v);
            return d.long_tag.size() <= 32 || fail("long_tag: at most 32 characters");
        }
        if (key == "date") {
            const auto parts = split_commas(v);
            if (parts.size() != 3)
                return fail("date: expected day, month, year - 1900");
            // Only the byte range is checked, not the calendar. The year is given less 1900, so
            // "1, 1, 126" is the first of January 2026.
            for (size_t i = 0; i < 3; ++i)
                if (!integer(key, parts[i], d.date[i], 0, 255))
                    return false;
            return true;
        }
        // answer.N = hex data (blanks allowed), response_code.N = code
        const size_t dot = key.find('.');
        // The plain keys have been dealt with above; what is left with a point in it names a
        // command after that point.
        if (dot != std::string_view::npos) {
            const std::string_view what = key.substr(0, dot);
            long long command = 0;
            // An empty number is refused. Hexadecimal works here too: "answer.0x30" is command 48.
            if (!parse_integer(key.substr(dot + 1), command) || command < 0 || command > 255)
                return fail(std::string(key) + ": expected a command number from 0 to 255 after the point");
            if (command == 0 || command == 6)
                return fail("commands 0 and 6 answer from the device's identity and cannot be configured");
            if (what == "answer") {
                // The map makes the entry on first use, so answer.N and response_code.N may come
                // in either order and fill the same one. With only one of them given, the other
                // keeps its default: code 0 or no data.
                if (!hex_bytes(v, d.answers[static_cast<int>(command)].data))
                    return fail(std::string(key) + ": expected hexadecimal bytes");
                return true;
            }
            // The limit of 127 keeps bit 7 clear, because a first status byte with that bit set
            // means a communication error.
            if (what == "response_code")
                return integer(key, v, d.answers[static_cast<int>(command)].response_code, 0, 127);
        }
        return fail("unknown device setting " + std::string(key));
    }

    // Both references belong to the caller and must outlive the reader.
    simulator_config& m_out;
    std::string& m_error;
    section m_section = section::top;
    int m_line = 0;
    // Has a meaning only inside a [reply]; finish_section turns it into the datagram.
    reply_draft m_draft;
    bool m_answer_command = false;
};

}  // namespace

// Sets the one field that the key names and leaves the rest of the set alone, so a set can be
// built up key by key. Whether reply_from and foreign_from lie in the loopback range is not
// checked here but in validate_config, which knows if other addresses are allowed.
bool parse_fault_setting(std::string_view key, std::string_view v, fault_set& f, std::string& error)
{
    if (key == "silence")
        return boolean_value(key, v, f.silence, error);
    if (key == "delay_ms")
        return bounded_integer(key, v, f.delay_ms, 0, 600000, error);
    if (key == "busy_forever")
        return boolean_value(key, v, f.busy_forever, error);
    if (key == "error")
        return boolean_value(key, v, f.error, error);
    if (key == "malformed") {
        // An empty value is accepted and turns the fault off again. The words for a terminal and
        // for a device are accepted alike, since this function does not know whose set it fills.
        if (v != "" && v != "text" && v != "frame" && v != "check" && v != "hex") {
            error = "malformed: expected text, frame, check or hex";
            return false;
        }
        f.malformed = std::string(v);
        return true;
    }
    if (key == "oversize")
        return bounded_integer(key, v, f.oversize, 0, 60000, error);
    if (key == "reply_from")
        return address_value(key, v, f.reply_from, error);
    if (key == "foreign_from")
        return address_value(key, v, f.foreign_from, error);
    if (key == "foreign_size")
        return bounded_integer(key, v, f.foreign_size, 0, 60000, error);
    if (key == "foreign_text") {
        // Goes through text_value, so quotes can keep blanks at the ends; the same holds for
        // "only" below.
        f.foreign_text = text_value(v);
        return true;
    }
    if (key == "only") {
        f.only = text_value(v);
        return true;
    }
    if (key == "count")
        return bounded_integer(key, v, f.count, -1, 1000000, error);
    if (key == "after")
        return bounded_integer(key, v, f.after, 0, 1000000, error);
    if (key == "from_second" || key == "to_second") {
        // The key is given in seconds and stored in milliseconds: "from_second = 1.5" sets from_ms
        // to 1500.
        if (!parse_seconds(v, key == "from_second" ? f.from_ms : f.to_ms)) {
            error = std::string(key) + ": expected seconds, with up to three decimals";
            return false;
        }
        return true;
    }
    error = "unknown fault " + std::string(key);
    return false;
}

// Takes exactly four decimal numbers with single points between them; blanks are allowed only
// around the whole. The address is written only once everything has been accepted.
bool parse_ipv4(std::string_view text, uint32_t& address)
{
    std::string_view s = trim(text);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        size_t len = 0;
        while (len < s.size() && s[len] >= '0' && s[len] <= '9')
            ++len;
        // At most three digits means at most 999, so the conversion below cannot overflow and its
        // result code need not be looked at.
        if (len == 0 || len > 3)
            return false;
        unsigned octet = 0;
        // Leading zeros do not mean octal: "010" is 10.
        std::from_chars(s.data(), s.data() + len, octet);
        if (octet > 255)
            return false;
        value = (value << 8) | octet;
        s.remove_prefix(len);
        if (i < 3) {
            if (s.empty() || s.front() != '.')
                return false;
            s.remove_prefix(1);
        }
    }
    // Refuses anything after the fourth number, such as a fifth one or a closing point.
    if (!s.empty())
        return false;
    address = value;
    return true;
}

std::string format_ipv4(uint32_t a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
    return text;
}

// Works on the finished structure, so the order of keys in a text does not matter and a
// configuration built in code can be checked as well. Stops at the first broken rule. The messages
// count terminals from 1 but modules from 0.
bool validate_config(const simulator_config& config, std::string& error)
{
    const auto allowed = [&](uint32_t a) { return config.allow_non_loopback || is_loopback(a); };
    if (config.terminals.empty()) {
        error = "no [terminal]";
        return false;
    }
    for (size_t ti = 0; ti < config.terminals.size(); ++ti) {
        const auto& t = config.terminals[ti];
        const std::string where = "terminal " + std::to_string(ti + 1);
        if (t.address == 0) {
            error = where + ": no address";
            return false;
        }
        // Here 0 means that the fault does not use the address, so it passes without the loopback
        // test.
        const auto fault_allowed = [&](const fault_set& f) {
            return (f.reply_from == 0 || allowed(f.reply_from)) && (f.foreign_from == 0 || allowed(f.foreign_from));
        };
        if (!allowed(t.address) || !fault_allowed(t.fault)) {
            error = where + ": " + format_ipv4(t.address) +
                    " or its reply_from or foreign_from is outside 127.0.0.0/8 (allow_non_loopback = yes permits it)";
            return false;
        }
        // The reader already refuses such a reply in a text; this catches one that was added in
        // code without setting its match kind.
        for (const auto& r : t.replies)
            if (r.match == scripted_reply::unset) {
                error = where + ": a scripted reply matches no request";
                return false;
            }
        for (const uint32_t a : t.discovery_listen)
            if (!allowed(a)) {
                error = where + ": discovery_listen " + format_ipv4(a) + " is outside 127.0.0.0/8";
                return false;
            }
        // Comparing with the earlier terminals alone covers each pair once. Two terminals may
        // share an address as long as their ports differ.
        for (size_t tj = 0; tj < ti; ++tj)
            if (config.terminals[tj].address == t.address && config.terminals[tj].port == t.port) {
                error = where + ": address and port given twice";
                return false;
            }
        for (size_t mi = 0; mi < t.modules.size(); ++mi) {
            const auto& m = t.modules[mi];
            if (m.hart_channels < 0 || m.hart_channels > max_hart_channels) {
                error = where + ", module " + std::to_string(mi) + ": at most " + std::to_string(max_hart_channels) +
                        " HART channels";
                return false;
            }
            // Fewer modes than channels is fine, as parse_config fills in the rest. The check
            // above has ruled out a negative channel count, which the cast would turn into a huge
            // number.
            if (m.modes.size() > static_cast<size_t>(m.hart_channels)) {
                error = where + ", module " + std::to_string(mi) + ": more modes than HART channels";
                return false;
            }
            for (const auto& d : m.devices) {
                // Channels count from 0, so a module with 4 of them takes 0 to 3, and a module
                // with none cannot have devices.
                if (d.channel >= m.hart_channels) {
                    error = where + ", module " + std::to_string(mi) + ": a device on channel " + std::to_string(d.channel) +
                            ", which the module does not have";
                    return false;
                }
                if (!fault_allowed(d.fault)) {
                    error = where + ": a device's reply_from or foreign_from is outside 127.0.0.0/8";
                    return false;
                }
            }
        }
    }
    return true;
}

bool parse_config(std::string_view text, simulator_config& out, std::string& error)
{
    // Starts from the defaults, so nothing of an earlier configuration remains. After a failure
    // the output holds whatever was read up to that point.
    out = simulator_config{};
    reader r(out, error);
    int number = 0;
    size_t start = 0;
    // Equality is let in for a text that ends with a line end: its last, empty line is read and
    // ignored. An empty text likewise passes as one blank line and is then refused for having no
    // terminal.
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        ++number;
        if (!r.line(number, text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // Comes before the validation because it completes the last section: a closing [reply] gets
    // its datagram only here.
    if (!r.finish())
        return false;
    // These messages name a terminal or module, not a line, because the rules concern the
    // configuration as a whole.
    if (!validate_config(out, error))
        return false;
    // Channels without a given mode run "4..20mA with HART".
    for (auto& t : out.terminals)
        for (auto& m : t.modules)
            m.modes.resize(static_cast<size_t>(m.hart_channels), 2);
    return true;
}

bool load_config(const std::string& path, simulator_config& out, std::string& error)
{
    // Opened as binary so that the bytes arrive unchanged on every platform; the reader trims
    // carriage returns itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (!parse_config(content.str(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace vkq::sim
