// The printf engine: the platform's conversions, widths and texts, and errors in place of UB.
#include "platform/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using platform::format;

namespace {

// Runs the formatter while each table is being built and stores the result beside the expected
// text. A loop then compares the rows with non-fatal checks, so one mismatch does not hide the
// rest. Narrow and wide results need separate row types because their strings differ in character
// type. Single checks cover null formats, percent signs in arguments and very long output.
struct Case {
    std::string got;
    std::string expected;
};

struct WideCase {
    std::u16string got;
    std::u16string expected;
};

// In a narrow format %s takes narrow text, while %S takes UTF-16 and writes it as UTF-8. Text
// precision counts bytes but stops at whole characters: two bytes of a two-letter umlaut text give
// one letter, and one byte gives none.
TEST(Format, NarrowConversionTable)
{
    // Typed variables make the null arrive as a text pointer of a given width; the bare nullptr
    // has a row of its own.
    const char* null_text = nullptr;
    const char16_t* null_wide = nullptr;
    // Short sizes keep the low bits: 70000 - 65536 is 4464 for %hd, -1 becomes 65535 for %hu, and
    // 257 - 256 is 1 for %hhu. A negative width taken from an argument means left alignment, so -4
    // pads "1" to four columns on the right. Zero with precision 0 prints no digits, and the minus
    // flag overrides zero padding.
    const Case cases[] = {
        // Integers: l is 32 bits, ll and I64 64 bits.
        {format("%ld", LONG(-2147483647 - 1)), "-2147483648"},
        {format("%lu", ULONG(4294967295u)), "4294967295"},
        {format("%lu", LONG(-1)), "4294967295"},
        {format("%ld", int64_t(0x100000005)), "5"},  // a 64-bit value read as 32 bits
        {format("%I64d", int64_t(-9223372036854775807LL - 1)), "-9223372036854775808"},
        {format("%I64u", uint64_t(18446744073709551615ULL)), "18446744073709551615"},
        {format("%lld|%I64X", int64_t(1) << 40, uint64_t(0xABCDEF0123)), "1099511627776|ABCDEF0123"},
        {format("%I32d", -7), "-7"},
        {format("%hd|%hu|%hhu", 70000, -1, 257), "4464|65535|1"},
        {format("%d %i", 'A', true), "65 1"},
        {format("%08X", 0xBEEFu), "0000BEEF"},
        {format("0x%08X", DWORD(0x80004005u)), "0x80004005"},
        {format("%x|%#x|%#X|%#o|%o", 255, 255, 255, 8, 8), "ff|0xff|0XFF|010|10"},
        {format("%#x", 0), "0"},
        {format("%02u", 7u), "07"},
        {format("%02u", 123u), "123"},
        {format("%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 42, 42), "   42|42   |-0042|+42| 42"},
        {format("%.3d|%.0d|%5.3d|%-05d", 7, 0, -7, 3), "007|| -007|3    "},
        {format("%*d|%-*d|%.*d", 4, 1, 3, 2, 2, 3), "   1|2  |03"},
        {format("%*d", -4, 1), "1   "},
        // Texts.
        {format("%s", "abc"), "abc"},
        {format("%s", std::string("str")), "str"},
        {format("%S", u"wide \u00E4"), "wide \xC3\xA4"},
        {format("%ls|%ws|%hs", u"l", u"w", "h"), "l|w|h"},
        {format("%s", null_text), "(null)"},
        {format("%S", null_wide), "(null)"},
        {format("%s", nullptr), "(null)"},
        {format("%-5s|", "ab"), "ab   |"},
        {format("%5s|", "ab"), "   ab|"},
        {format("%.2s|", "abc"), "ab|"},
        {format("%.2s|", "\xC3\xA4\xC3\xB6"), "\xC3\xA4|"},
        {format("%.1s|", "\xC3\xA4"), "|"},  // never half a character
        {format("%c%c%C", 'o', 'k', u'\u00E4'), "ok\xC3\xA4"},
        {format("%3c|%-3c|", 'x', 'y'), "  x|y  |"},
        // Floating point always with a point.
        {format("%.3f", 3.14159), "3.142"},
        {format("%f", 1.5), "1.500000"},
        {format("%lf", 0.1), "0.100000"},
        {format("%.0f|%#.0f", 2.5, 2.0), "2|2."},
        {format("%8.2f|%-8.2f|%08.2f", -1.005, 2.5, -3.25), "   -1.00|2.50    |-0003.25"},
        {format("%+.1f|% .1f", 1.0, 1.0), "+1.0| 1.0"},
        {format("%e", 12345.678), "1.234568e+04"},
        {format("%E", 0.000123), "1.230000E-04"},
        {format("%.2e", 0.0), "0.00e+00"},
        {format("%e", 1e300), "1.000000e+300"},
        {format("%g|%g|%g|%g", 100000.0, 1000000.0, 0.0001, 0.00001), "100000|1e+06|0.0001|1e-05"},
        {format("%g|%G|%#g", 1.5, 1e-10, 1.5), "1.5|1E-10|1.50000"},
        {format("%.3g|%.10g", 3.14159, 1.0 / 3), "3.14|0.3333333333"},
        {format("%g", 0.0), "0"},
        {format("%f|%F", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()),
         "inf|-INF"},
        {format("%.1f", -0.0), "-0.0"},
        {format("%5.1f%%", 99.5), " 99.5%"},
        // Pointers: 16 upper-case digits.
        {format("%p", reinterpret_cast<void*>(0xABC)), "0000000000000ABC"},
        {format("%p", nullptr), "0000000000000000"},
        {format("%%|100%%"), "%|100%"},
    };
    // Two floating-point rows look odd but are right: 2.5 without decimals rounds to the even 2,
    // and -1.005 gives -1.00 because the nearest double lies slightly closer to zero than the
    // decimal value.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// The roles are swapped from the narrow format: %s takes UTF-16 and %S takes UTF-8. Precision
// counts UTF-16 units, and U+1F600 needs two, so a precision of 1 leaves nothing.
TEST(Format, WideFormatTakesWideTextForPercentS)
{
    const char16_t* null_wide = nullptr;
    const WideCase cases[] = {
        {format(u"%s", u"wide"), u"wide"},
        {format(u"%S", "narrow \xC3\xA4"), u"narrow \u00E4"},
        {format(u"%hs|%ls", "h", u"l"), u"h|l"},
        {format(u"%s", null_wide), u"(null)"},
        {format(u"%s", std::u16string(u"\U0001F600")), u"\U0001F600"},
        {format(u"%.1s|", u"\U0001F600"), u"|"},  // a surrogate pair is not split
        {format(u"%ld;%s", LONG(3), u"three"), u"3;three"},
        {format(u"%I64i|%I64u|%lf", int64_t(-5), uint64_t(5), 0.25), u"-5|5|0.250000"},
        {format(u"0x%08X", 0x1234u), u"0x00001234"},
        {format(u"%c%C", u'\u00E4', 'a'), u"\u00E4a"},
        {format(u"%-4s|%4s", u"ab", u"cd"), u"ab  |  cd"},
    };
    for (const WideCase& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// The faulty conversion is quoted in brackets and the text around it is kept. A star takes an
// argument before the value does, so "%*d" with only 1 uses it as the width and lacks a value. An
// unknown conversion takes none, which is why the 4 after %y still reaches %d.
TEST(Format, ErrorsAreWrittenIntoTheText)
{
    const Case cases[] = {
        {format("a%db"), "a[%d: missing argument]b"},
        {format("%s", 5), "[%s: wrong argument type]"},
        {format("%s", u"wide"), "[%s: wrong argument type]"},
        {format("%d", "text"), "[%d: wrong argument type]"},
        {format("%d", 1.5), "[%d: wrong argument type]"},
        {format("%f", 1), "[%f: wrong argument type]"},
        {format("%p", 1.5), "[%p: wrong argument type]"},
        {format("%y|%d", 4), "[%y: bad conversion]|4"},
        {format("%n", 1), "[%n: bad conversion]"},
        {format("end%"), "end[%: bad conversion]"},
        {format("%5", 1), "[%5: bad conversion]"},
        {format("%*d", 1), "[%*d: missing argument]"},
        {format("%*d", "x", 1), "[%*d: wrong argument type]"},
        {format("%99999999d", 1), "[%99999999d: bad conversion]"},
        // A wrong argument is used up, so the ones after it stay in place.
        {format("%d %s %d", "x", "y", 3), "[%d: wrong argument type] y 3"},
        // Extra arguments are ignored.
        {format("%d", 1, 2), "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(format(u"%d"), u"[%d: missing argument]");
    // A null format counts as empty text.
    EXPECT_EQ(platform::vformat(static_cast<const char*>(nullptr), {}), "");
}

// Arguments are inserted as finished text and not scanned again, so their percent signs ask for no
// further arguments.
TEST(Format, OutsideTextIsNeverReadAsAFormat)
{
    // Text passed as an argument keeps its percent signs.
    EXPECT_EQ(format("<%s>", "%s%n%d"), "<%s%n%d>");
    EXPECT_EQ(format(u"<%s>", u"%s%n"), u"<%s%n>");
}

// The lengths rule out a fixed-size buffer. The second field is ten columns wider than its text,
// so ten blanks follow it.
TEST(Format, LongOutputIsComplete)
{
    const std::string big(100000, 'x');
    const std::string out = format("[%s|%-100010s]", big, big);
    EXPECT_EQ(out.size(), 1 + 100000 + 1 + 100010 + 1u);
    // One digit, the point and 400 decimals make 402.
    EXPECT_EQ(format("%.400f", 1.0).size(), 402u);
    // 1e308 has 309 digits before the point; the point and six decimals bring it to 316.
    EXPECT_EQ(format("%f", 1e308).size(), 316u);
}

}  // namespace
