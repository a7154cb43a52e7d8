// What a discovery reply is: the datagram's own bytes, the caseless head, "02", and the address
// text from byte 30 on.
#include "TerminalDiscovery.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A reply with its 16 unread bytes (a NUL among them), then the address text.
std::string reply(const std::string& head, const std::string& text)
{
    // The explicit length of 6 keeps the NUL and the 0xFF byte, as a string built from the bare
    // literal would end after "NAME". With the 10 spaces that makes 16 bytes, so behind a 14-byte
    // head the text starts at byte 30.
    return head + std::string("NAME\0\xff", 6) + std::string(10, ' ') + text;
}

struct reply_case {
    const char* what;
    std::string datagram;
    bool accepted;
    DWORD address;
};

TEST(DiscoveryReply, IsReadFromTheDatagramAlone)
{
    // In the modulo row 300 - 256 = 44, which is 0x2C, the last byte of the expected address.
    const reply_case cases[] = {
        {"plain", reply("WhereAreYou.02", "127.0.0.2"), true, 0x7F000002u},
        {"head in upper case", reply("WHEREAREYOU.02", "127.1.2.3"), true, 0x7F010203u},
        {"head in mixed case", reply("wHeReArEyOu.02", "127.1.2.3"), true, 0x7F010203u},
        {"each number modulo 256, text after the fourth ignored", reply("WhereAreYou.02", "127.0.0.300 and more"), true,
         0x7F00002Cu},
        {"a request, ours heard back", reply("WhereAreYou.01", "127.0.0.2"), false, 0},
        {"\"02\" is exact", reply("WhereAreYou.2 ", "127.0.0.2"), false, 0},
        {"another head", reply("WhereAreYou:02", "127.0.0.2"), false, 0},
        {"three numbers", reply("WhereAreYou.02", "127.0.0"), false, 0},
        {"three numbers and a point", reply("WhereAreYou.02", "127.0.0."), false, 0},
        {"no number after a point", reply("WhereAreYou.02", "127.0.0.x"), false, 0},
        {"no address text (30 bytes)", reply("WhereAreYou.02", ""), false, 0},
        {"under 30 bytes", std::string("WhereAreYou.02NAME"), false, 0},
        {"the request alone (14 bytes)", std::string("WhereAreYou.02"), false, 0},
        {"under 14 bytes", std::string("WhereAreYou.0"), false, 0},
        {"empty", std::string(), false, 0},
    };
    for (const reply_case& c : cases) {
        // No row expects this value, so a parser that accepts a datagram without storing an
        // address fails here.
        DWORD address = 0xDEADBEEFu;
        EXPECT_EQ(ParseDiscoveryReply(c.datagram.data(), c.datagram.size(), &address), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(address, c.address) << c.what;
        }
    }
}

TEST(DiscoveryReply, StopsAtTheDatagramsEnd)
{
    // Fails if the parser reads past the datagram into what follows in the buffer.
    const std::string buffer = reply("WhereAreYou.02", "127.0.0.25");
    DWORD address = 0;
    ASSERT_TRUE(ParseDiscoveryReply(buffer.data(), buffer.size() - 1, &address));
    EXPECT_EQ(address, 0x7F000002u);
    EXPECT_FALSE(ParseDiscoveryReply(buffer.data(), buffer.size() - 2, &address));  // "127.0.0."
    // 13 bytes cut the head itself short, one byte before its end.
    EXPECT_FALSE(ParseDiscoveryReply(buffer.data(), 13, &address));
    EXPECT_FALSE(ParseDiscoveryReply(nullptr, 0, &address));
    EXPECT_FALSE(ParseDiscoveryReply(buffer.data(), buffer.size(), nullptr));
}

}  // namespace
