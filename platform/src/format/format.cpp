// The printf engine: one template over the output character type, reading typed arguments.
#include "platform/format.h"

#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace platform {
namespace {

// Expands printf-style formats into a string of char or char16_t. run() copies plain text and
// hands each '%' to conversion(), which parses flags, width, precision and length modifier into a
// spec and picks a handler by the final letter. The handlers draw typed arguments in order through
// next() and append to m_out, padded by field(). Trouble in a conversion does not stop the output:
// error() writes the conversion's own text and a reason in brackets, and the scan goes on behind
// it. Because m_next and m_out carry state through the scan, an engine serves a single run().
constexpr int max_field = 1000000;

// native means that no modifier was given; wanted() then decides from the output type and the case
// of the letter.
enum class text_width { native, narrow, wide };

// One parsed conversion. A precision of -1 means "not given" and must stay distinct from 0, which
// suppresses the digits of a zero integer and drops the decimals of %f.
struct spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
    int int_bits = 32;  // width of an integer read
    text_width text = text_width::native;
    char conv = 0;
};

// Borrows the format and the argument array without copying them, so both must outlive run().
template <typename Ch>
class engine {
public:
    using string = std::basic_string<Ch>;

    engine(const Ch* fmt, std::span<const format_arg> args) : m_fmt(fmt), m_args(args) {}

    string run()
    {
        // A null format gives an empty string and reads no arguments.
        if (!m_fmt)
            return {};
        const Ch* p = m_fmt;
        while (*p) {
            if (*p != Ch('%')) {
                m_out.push_back(*p++);
                continue;
            }
            // When the format ends inside a conversion, the returned pointer stands on the
            // terminator, so the loop stops there.
            p = conversion(p);
        }
        // Moves the buffer out, so the engine has no usable output afterwards.
        return std::move(m_out);
    }

private:
    // Handles the conversion that starts at `start` ('%'); returns where the text continues.
    const Ch* conversion(const Ch* start)
    {
        const Ch* p = start + 1;
        spec s;
        // A problem with a `*` argument is reported over the whole conversion, once it is read.
        const char* problem = nullptr;
        // Flags may come in any order and may repeat. A leading 0 is taken here as a flag, so
        // "%05d" reads as zero flag plus width 5.
        for (;; ++p) {
            if (*p == Ch('-')) s.left = true;
            else if (*p == Ch('+')) s.plus = true;
            else if (*p == Ch(' ')) s.space = true;
            else if (*p == Ch('#')) s.alt = true;
            else if (*p == Ch('0')) s.zero = true;
            else break;
        }
        // A width from an argument is drawn before a precision from an argument, and both before
        // the value, so the order of the next() calls matters.
        if (*p == Ch('*')) {
            ++p;
            int w = 0;
            problem = star_argument(&w);
            if (w < 0) {
                s.left = true;
                // A negative width means left alignment: -5 becomes left with width 5. INT32_MIN
                // cannot be negated in an int, so it is mapped just above the limit and rejected
                // by the check below.
                w = w == INT32_MIN ? max_field + 1 : -w;
            }
            s.width = w;
        } else {
            digits(&p, &s.width);
        }
        if (*p == Ch('.')) {
            ++p;
            if (*p == Ch('*')) {
                ++p;
                int prec = 0;
                // After a failed width argument the precision argument is not drawn, and the first
                // problem is the one reported.
                if (!problem)
                    problem = star_argument(&prec);
                // A negative precision from an argument counts as none given.
                s.precision = prec < 0 ? -1 : prec;
            } else {
                // A point without digits means precision 0; digits() leaves this value alone when
                // it finds none.
                s.precision = 0;
                digits(&p, &s.precision);
            }
        }
        if (!problem && (s.width > max_field || s.precision > max_field))
            problem = "bad conversion";

        // Length modifiers.
        if (p[0] == Ch('h') && p[1] == Ch('h')) { s.int_bits = 8; p += 2; }
        else if (p[0] == Ch('h')) { s.int_bits = 16; s.text = text_width::narrow; p += 1; }
        else if (p[0] == Ch('l') && p[1] == Ch('l')) { s.int_bits = 64; p += 2; }
        else if (p[0] == Ch('l') || p[0] == Ch('w')) { s.text = text_width::wide; p += 1; }
        else if (p[0] == Ch('I') && p[1] == Ch('6') && p[2] == Ch('4')) { s.int_bits = 64; p += 3; }
        else if (p[0] == Ch('I') && p[1] == Ch('3') && p[2] == Ch('2')) { p += 3; }
        else if (p[0] == Ch('I') || p[0] == Ch('j') || p[0] == Ch('z') || p[0] == Ch('t')) { s.int_bits = 64; p += 1; }
        else if (p[0] == Ch('L')) { p += 1; }

        // The end passed here excludes the terminator, so the echoed text holds just what was
        // written.
        if (*p == 0)
            return error(start, p, "bad conversion");
        // The letter is consumed before any problem is reported, so the echoed conversion includes
        // it.
        const Ch c = *p++;
        // Must come before the cast: a 16-bit unit such as 0x0164 would otherwise be cut to 0x64
        // and pass as 'd'.
        if (c > 0x7F)
            return error(start, p, "bad conversion");
        s.conv = static_cast<char>(c);
        if (problem)
            return error(start, p, problem);
        switch (s.conv) {
        case '%':
            // Takes no value argument; width and flags are parsed but have no effect, so "%5%"
            // writes a single '%'.
            m_out.push_back(Ch('%'));
            return p;
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            return integer(start, p, s);
        case 'c': case 'C':
            return character(start, p, s);
        case 's': case 'S':
            return text(start, p, s);
        case 'p':
            return pointer(start, p, s);
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            return floating(start, p, s);
        default:  // %n among them: writing through an argument is never done
            return error(start, p, "bad conversion");
        }
    }

    // Reads a decimal field; a value above the limit reads as limit + 1.
    static void digits(const Ch** p, int* value)
    {
        // Clamping after each digit keeps v at or below 1000001, so the next step reaches at most
        // 10000019 and cannot overflow. The loop still consumes the remaining digits, leaving *p
        // behind the whole number.
        int64_t v = *value;
        bool any = false;
        while (**p >= Ch('0') && **p <= Ch('9')) {
            v = v * 10 + (**p - Ch('0'));
            if (v > max_field)
                v = max_field + 1;
            ++*p;
            any = true;
        }
        // Without digits the caller's default stays: 0 for the width, and 0 for the precision
        // after a point.
        if (any)
            *value = static_cast<int>(v);
    }

    // Returns null on success, otherwise the reason for error(). An argument of the wrong type has
    // been consumed by then.
    const char* star_argument(int* value)
    {
        const format_arg* a = next();
        if (!a)
            return "missing argument";
        switch (a->kind) {
        // Only the low 32 bits count and are read as signed, so 0xFFFFFFFF gives -1. Character
        // arguments are refused here, although is_integer() accepts them.
        case farg_int32: case farg_uint32: case farg_int64: case farg_uint64:
            *value = static_cast<int32_t>(static_cast<uint32_t>(a->u64));
            return nullptr;
        default:
            return "wrong argument type";
        }
    }

    // Shared by star and value arguments. Once the arguments run out it returns null and stays
    // there, so later conversions report a missing argument too.
    const format_arg* next() { return m_next < m_args.size() ? &m_args[m_next++] : nullptr; }

    // For "%q" this writes "[%q: bad conversion]". It returns `end` so that a handler can return
    // the call directly and the scan resumes after the conversion.
    const Ch* error(const Ch* start, const Ch* end, const char* reason)
    {
        m_out.push_back(Ch('['));
        for (const Ch* q = start; q < end; ++q)
            m_out.push_back(*q);
        m_out.push_back(Ch(':'));
        m_out.push_back(Ch(' '));
        for (const char* r = reason; *r; ++r)
            m_out.push_back(Ch(*r));
        m_out.push_back(Ch(']'));
        return end;
    }

    // Character kinds count as integers, so %d on a character prints its code, and %c accepts
    // plain integers.
    static bool is_integer(const format_arg& a)
    {
        switch (a.kind) {
        case farg_int32: case farg_uint32: case farg_int64: case farg_uint64: case farg_narrow_char:
        case farg_wide_char:
            return true;
        default:
            return false;
        }
    }

    void append_ascii(std::string_view s)
    {
        for (char ch : s)
            m_out.push_back(Ch(static_cast<unsigned char>(ch)));
    }

    // Writes prefix (sign, "0x") and body into the field, with spaces or zeros as the flags say.
    void field(std::string_view prefix, const string& body, const spec& s, bool zero_pad)
    {
        const size_t len = prefix.size() + body.size();
        // The comparison guards the unsigned subtraction, which would wrap to a huge pad when the
        // text is wider than the field. Lengths are in output code units, so a two-byte UTF-8
        // character fills two places.
        const size_t pad = static_cast<size_t>(s.width) > len ? static_cast<size_t>(s.width) - len : 0;
        if (!s.left && !zero_pad)
            m_out.append(pad, Ch(' '));
        // The prefix goes out before the zeros but after the spaces: -42 in width 6 gives "-00042"
        // or "   -42". Left alignment overrides zero padding.
        append_ascii(prefix);
        if (!s.left && zero_pad)
            m_out.append(pad, Ch('0'));
        m_out.append(body);
        if (s.left)
            m_out.append(pad, Ch(' '));
    }

    // Widens ASCII digits to the output type. With char output a std::string body matches the
    // other overload directly; with char16_t output it arrives here.
    void field(std::string_view prefix, std::string_view body, const spec& s, bool zero_pad)
    {
        string b;
        b.reserve(body.size());
        for (char ch : body)
            b.push_back(Ch(static_cast<unsigned char>(ch)));
        field(prefix, b, s, zero_pad);
    }

    // The conversion, not the argument's kind, decides how many bits are read and whether they are
    // signed.
    const Ch* integer(const Ch* start, const Ch* end, const spec& s)
    {
        const format_arg* a = next();
        if (!a)
            return error(start, end, "missing argument");
        if (!is_integer(*a))
            return error(start, end, "wrong argument type");
        uint64_t raw = a->u64;
        // 64 is handled apart because shifting a 64-bit value by 64 is undefined. A single 'l'
        // leaves int_bits at 32, so "%ld" reads 32 bits.
        const uint64_t mask = s.int_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << s.int_bits) - 1;
        raw &= mask;
        bool negative = false;
        if (s.conv == 'd' || s.conv == 'i') {
            // With "%hhd", 200 is 0xC8 and has bit 7 set, so it becomes the magnitude 56 with a
            // minus sign.
            const uint64_t sign_bit = uint64_t{1} << (s.int_bits - 1);
            if (raw & sign_bit) {
                negative = true;
                raw = (~raw + 1) & mask;  // magnitude; correct for the most negative value too
            }
        }
        // The longest result is a 64-bit value in octal, 22 digits, so the conversion cannot run
        // out of room.
        char buf[32];
        const int base = s.conv == 'o' ? 8 : (s.conv == 'x' || s.conv == 'X') ? 16 : 10;
        auto r = std::to_chars(buf, buf + sizeof buf, raw, base);
        std::string digits(buf, r.ptr);
        if (s.conv == 'X')
            for (char& ch : digits)
                if (ch >= 'a' && ch <= 'f')
                    ch = static_cast<char>(ch - 32);
        // A zero with precision 0 prints no digits, though sign and padding still apply.
        if (s.precision == 0 && raw == 0)
            digits.clear();
        // Precision is a minimum digit count: "%.5d" turns 42 into 00042.
        if (s.precision > 0 && digits.size() < static_cast<size_t>(s.precision))
            digits.insert(0, static_cast<size_t>(s.precision) - digits.size(), '0');
        // Runs after the precision fill so that zeros already there count: "%#o" of 8 gives 010,
        // while "%#.5o" gives 00010 with no extra digit. It also restores the digit of a zero
        // cleared above.
        if (s.conv == 'o' && s.alt && (digits.empty() || digits[0] != '0'))
            digits.insert(0, 1, '0');
        std::string prefix;
        if (negative)
            prefix = "-";
        else if ((s.conv == 'd' || s.conv == 'i') && s.plus)
            prefix = "+";
        else if ((s.conv == 'd' || s.conv == 'i') && s.space)
            prefix = " ";
        // Zero gets no "0x", even with '#'.
        if (s.alt && raw != 0 && s.conv == 'x')
            prefix += "0x";
        if (s.alt && raw != 0 && s.conv == 'X')
            prefix += "0X";
        // A given precision switches the zero flag off, so the rest of the field is filled with
        // spaces.
        field(prefix, digits, s, s.zero && s.precision < 0);
        return end;
    }

    // The width of text or character a conversion takes: the format's own width for %s/%c, the
    // other for %S/%C, unless a modifier forces one.
    text_width wanted(const spec& s) const
    {
        if (s.text != text_width::native)
            return s.text;
        const bool upper = s.conv == 'S' || s.conv == 'C';
        const bool own_wide = std::is_same_v<Ch, char16_t>;
        // With char output %s is narrow and %S wide; with char16_t output %s is wide and %S
        // narrow.
        return (own_wide != upper) ? text_width::wide : text_width::narrow;
    }

    // Appends narrow or wide text converted to the output width.
    string convert(std::string_view narrow) const
    {
        if constexpr (std::is_same_v<Ch, char>)
            return string(narrow);
        else
            return to_utf16(narrow);
    }
    string convert(std::u16string_view wide) const
    {
        if constexpr (std::is_same_v<Ch, char16_t>)
            return string(wide);
        else
            return to_utf8(wide);
    }

    // Precision has no effect here, and the zero flag pads with zeros.
    const Ch* character(const Ch* start, const Ch* end, const spec& s)
    {
        const format_arg* a = next();
        if (!a)
            return error(start, end, "missing argument");
        if (!is_integer(*a))
            return error(start, end, "wrong argument type");
        string body;
        if (wanted(s) == text_width::wide) {
            const char16_t ch = static_cast<char16_t>(a->u64);
            // The explicit length of 1 passes a value of 0 on as a character instead of an empty
            // text.
            body = convert(std::u16string_view(&ch, 1));
        } else {
            const char ch = static_cast<char>(a->u64);
            body = convert(std::string_view(&ch, 1));
        }
        field({}, body, s, s.zero);
        return end;
    }

    // Cuts a text to `limit` code units without splitting a UTF-8 sequence or a surrogate pair.
    static size_t cut_narrow(std::string_view t, size_t limit)
    {
        if (limit >= t.size())
            return t.size();
        size_t n = limit;
        // t[n] is the first byte to be dropped; if it is a continuation byte, the cut backs up to
        // the start of its sequence. For C3 A9 with limit 1, t[1] is A9, so nothing is kept.
        while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80)
            --n;
        return n;
    }
    static size_t cut_wide(std::u16string_view t, size_t limit)
    {
        if (limit >= t.size())
            return t.size();
        size_t n = limit;
        // Steps back when the cut would fall between a high and a low surrogate, so the pair is
        // dropped whole.
        if (n > 0 && t[n] >= 0xDC00 && t[n] <= 0xDFFF && t[n - 1] >= 0xD800 && t[n - 1] <= 0xDBFF)
            --n;
        return n;
    }

    // Precision counts code units of the argument's encoding, before conversion, while field()
    // measures the width after it.
    const Ch* text(const Ch* start, const Ch* end, const spec& s)
    {
        const format_arg* a = next();
        if (!a)
            return error(start, end, "missing argument");
        const size_t limit = s.precision < 0 ? std::string_view::npos : static_cast<size_t>(s.precision);
        // Tested before the encodings are compared, so a null text of either width prints
        // "(null)". A bare pointer argument is accepted only when it is null.
        const bool null = (a->kind == farg_narrow_text && !a->narrow) || (a->kind == farg_wide_text && !a->wide) ||
                          (a->kind == farg_pointer && !a->pointer);
        string body;
        if (null) {
            std::string_view n = "(null)";
            // Precision cuts this text too: "%.3s" gives "(nu".
            body = convert(n.substr(0, limit));
        } else if (wanted(s) == text_width::narrow && a->kind == farg_narrow_text) {
            std::string_view t = a->length == format_arg::npos ? std::string_view(a->narrow)
                                                                : std::string_view(a->narrow, a->length);
            if (limit != std::string_view::npos && a->length == format_arg::npos)
                t = std::string_view(a->narrow, strnlen(a->narrow, limit + 1));  // one more, to see a split
            body = convert(t.substr(0, cut_narrow(t, limit)));
        } else if (wanted(s) == text_width::wide && a->kind == farg_wide_text) {
            std::u16string_view t;
            if (a->length != format_arg::npos) {
                t = std::u16string_view(a->wide, a->length);
            } else {
                size_t n = 0;
                // With a limit, reads at most limit + 1 units; the extra one lets cut_wide() see a
                // pair that the limit would split.
                while ((limit == std::string_view::npos || n <= limit) && a->wide[n] != 0)
                    ++n;
                t = std::u16string_view(a->wide, n);
            }
            body = convert(t.substr(0, cut_wide(t, limit)));
        } else {
            // Text whose encoding differs from the one the conversion asks for is reported, not
            // converted.
            return error(start, end, "wrong argument type");
        }
        field({}, body, s, s.zero);
        return end;
    }

    // Writes 16 upper-case hex digits without "0x", so 0x1234 appears as 0000000000001234.
    // Precision, sign and zero flags have no effect.
    const Ch* pointer(const Ch* start, const Ch* end, const spec& s)
    {
        const format_arg* a = next();
        if (!a)
            return error(start, end, "missing argument");
        uint64_t v = 0;
        if (a->kind == farg_pointer)
            v = reinterpret_cast<uintptr_t>(a->pointer);
        else if (a->kind == farg_int64 || a->kind == farg_uint64 || a->kind == farg_int32 || a->kind == farg_uint32)
            v = a->u64;
        else
            return error(start, end, "wrong argument type");
        char buf[17];
        // Fills from the last digit backwards, taking the lowest four bits each time.
        for (int i = 15; i >= 0; --i) {
            buf[i] = "0123456789ABCDEF"[v & 0xF];
            v >>= 4;
        }
        buf[16] = 0;
        field({}, std::string_view(buf, 16), s, false);
        return end;
    }

    // Sign and magnitude are handled apart, so the helpers see no negative number and zero padding
    // can go between sign and digits.
    const Ch* floating(const Ch* start, const Ch* end, const spec& s)
    {
        const format_arg* a = next();
        if (!a)
            return error(start, end, "missing argument");
        if (a->kind != farg_double)
            return error(start, end, "wrong argument type");
        const double v = a->dbl;
        const bool upper = s.conv >= 'A' && s.conv <= 'Z';
        std::string prefix;
        // signbit() also catches negative zero, which prints as -0.000000; a comparison with 0
        // would miss it.
        if (std::signbit(v))
            prefix = "-";
        else if (s.plus)
            prefix = "+";
        else if (s.space)
            prefix = " ";
        const double mag = std::fabs(v);
        // Infinity and NaN ignore precision and are padded with spaces even under the zero flag.
        if (!std::isfinite(v)) {
            std::string body = std::isnan(v) ? "nan" : "inf";
            if (upper)
                for (char& ch : body)
                    ch = static_cast<char>(ch - 32);
            field(prefix, body, s, false);
            return end;
        }
        std::string body;
        const int prec = s.precision < 0 ? 6 : s.precision;
        switch (s.conv) {
        case 'f': case 'F':
            body = fixed(mag, prec);
            if (s.alt && prec == 0)
                body += '.';
            break;
        case 'e': case 'E':
            body = scientific(mag, prec);
            // A mantissa with precision 0 is one digit, so the point belongs at index 1: 5e+00
            // becomes 5.e+00.
            if (s.alt && prec == 0)
                body.insert(1, 1, '.');
            break;
        case 'g': case 'G':
            body = general(mag, prec == 0 ? 1 : prec, s.alt);
            break;
        default:  // a, A
            // Gets the raw precision rather than the default of 6, since -1 asks for the shortest
            // exact form. The "0x" goes into the prefix so that padding zeros follow it.
            body = hexadecimal(mag, s.precision);
            prefix += "0x";
            break;
        }
        if (upper)
            for (char& ch : body)
                if (ch >= 'a' && ch <= 'z')
                    ch = static_cast<char>(ch - 32);
        // The last prefix character is the 'x' just added, after any sign.
        if (upper && (s.conv == 'A'))
            prefix.back() = 'X';
        // Unlike integers, a given precision does not cancel the zero flag here.
        field(prefix, body, s, s.zero);
        return end;
    }

    static std::string fixed(double mag, int prec)
    {
        // The largest double has 309 digits before the point, so 320 plus the precision leaves
        // room for the point as well.
        std::string buf(static_cast<size_t>(prec) + 320, '\0');
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), mag, std::chars_format::fixed, prec);
        buf.resize(static_cast<size_t>(r.ptr - buf.data()));
        return buf;
    }

    static std::string scientific(double mag, int prec)
    {
        std::string buf(static_cast<size_t>(prec) + 32, '\0');
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), mag, std::chars_format::scientific, prec);
        buf.resize(static_cast<size_t>(r.ptr - buf.data()));
        return buf;
    }

    // %g: the shorter of %e and %f for `p` significant digits, trailing zeros removed unless '#'.
    static std::string general(double mag, int p, bool alt)
    {
        int x = 0;
        if (mag != 0) {
            // The exponent is read after rounding, since rounding can raise it: 999999.7 at six
            // digits becomes 1.00000e+06, so x is 6 and the result is 1e+06. p must be at least 1,
            // which the caller ensures.
            const std::string e = scientific(mag, p - 1);
            x = std::atoi(e.c_str() + e.find('e') + 1);
        }
        std::string body;
        size_t tail_end;
        if (x < p && x >= -4) {
            // Leaves p significant digits in all: 123.456 with p = 6 has x = 2 and gets three
            // decimals.
            body = fixed(mag, p - 1 - x);
            tail_end = body.size();
        } else {
            body = scientific(mag, p - 1);
            // Trimming ends before the 'e', so zeros in the exponent survive.
            tail_end = body.find('e');
        }
        const size_t point = body.find('.');
        if (!alt && point != std::string::npos && point < tail_end) {
            size_t cut = tail_end;
            while (cut > point + 1 && body[cut - 1] == '0')
                --cut;
            // When only zeros followed the point, the point goes too: 2.00000 becomes 2, while
            // 1.50000 becomes 1.5.
            if (cut == point + 1)
                cut = point;
            body.erase(cut, tail_end - cut);
        } else if (alt && point == std::string::npos) {
            // '#' demands a point even without decimals; in the exponent form it goes before the
            // 'e'.
            body.insert(tail_end, 1, '.');
        }
        return body;
    }

    static std::string hexadecimal(double mag, int precision)
    {
        // Capping the precision at 40 keeps digits, point and exponent within the buffer. A
        // double's fraction has 13 hex digits, so further ones are zeros.
        char buf[64];
        auto r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::hex)
                               : std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::hex,
                                               precision > 40 ? 40 : precision);
        return std::string(buf, r.ptr);
    }

    const Ch* m_fmt;
    std::span<const format_arg> m_args;
    // Index of the first argument not yet taken.
    size_t m_next = 0;
    string m_out;
};

}  // namespace

std::string vformat(const char* fmt, std::span<const format_arg> args) { return engine<char>(fmt, args).run(); }

std::u16string vformat(const char16_t* fmt, std::span<const format_arg> args)
{
    return engine<char16_t>(fmt, args).run();
}

}  // namespace platform
