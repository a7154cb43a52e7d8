// GUID texts: the UUID services' form, StringFromGUID2, the helpers, and random version 4 UUIDs.
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

// Checks GUID text conversion in both directions against one constant, sample, parsed at compile
// time, so that parsers and formatters are held to the same value. The RPC-style calls come first,
// then StringFromGUID2, then the platform helpers, which take braces where the RPC parser refuses
// them. The last two tests create UUIDs and put their guid_to_string texts into a set, so a
// duplicate shows as a set smaller than the number created.
constexpr GUID sample = platform::make_guid("2933bf95-7b36-11d2-b20e-00c04f983e60");

TEST(Guid, UuidToStringIsLowerCaseWithoutBraces)
{
    RPC_CSTR text = nullptr;
    ASSERT_EQ(UuidToString(&sample, &text), RPC_S_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "2933bf95-7b36-11d2-b20e-00c04f983e60");
    // The text belongs to the caller and goes back through RpcStringFree, which takes the
    // pointer's address because it also sets it to null.
    EXPECT_EQ(RpcStringFree(&text), RPC_S_OK);
    EXPECT_EQ(text, nullptr);
    RPC_WSTR wide = nullptr;
    ASSERT_EQ(UuidToStringW(&sample, &wide), RPC_S_OK);
    EXPECT_EQ(std::u16string(wide), u"2933bf95-7b36-11d2-b20e-00c04f983e60");
    RpcStringFreeW(&wide);
}

TEST(Guid, UuidFromStringAcceptsOnlyThePlainForm)
{
    struct Case {
        const char* text;
        RPC_STATUS expected;
    };
    // Each refused row breaks one rule: braces, 35 characters, 37 characters, a plus for a dash,
    // the non-hex digit G, and empty text.
    const Case cases[] = {
        {"2933BF95-7B36-11D2-B20E-00C04F983E60", RPC_S_OK},
        {"2933bf95-7b36-11d2-b20e-00c04f983e60", RPC_S_OK},
        {"{2933BF95-7B36-11D2-B20E-00C04F983E60}", RPC_S_INVALID_STRING_UUID},
        {"2933BF95-7B36-11D2-B20E-00C04F983E6", RPC_S_INVALID_STRING_UUID},
        {"2933BF95-7B36-11D2-B20E-00C04F983E600", RPC_S_INVALID_STRING_UUID},
        {"2933BF95+7B36-11D2-B20E-00C04F983E60", RPC_S_INVALID_STRING_UUID},
        {"2933BF9G-7B36-11D2-B20E-00C04F983E60", RPC_S_INVALID_STRING_UUID},
        {"", RPC_S_INVALID_STRING_UUID},
    };
    for (const Case& c : cases) {
        GUID g = GUID_NULL;
        EXPECT_EQ(UuidFromString(reinterpret_cast<RPC_CSTR>(const_cast<char*>(c.text)), &g), c.expected) << c.text;
        if (c.expected == RPC_S_OK) {
            EXPECT_EQ(g, sample) << c.text;
        }
    }
    // Starts from a non-null value, so GUID_NULL below proves that a null text is accepted and
    // written as the null GUID.
    GUID g = sample;
    EXPECT_EQ(UuidFromString(nullptr, &g), RPC_S_OK);
    EXPECT_EQ(g, GUID_NULL);
    char16_t wide[] = u"{2933BF95-7B36-11D2-B20E-00C04F983E60}";
    EXPECT_EQ(UuidFromStringW(wide, &g), RPC_S_INVALID_STRING_UUID);
    EXPECT_EQ(UuidFromStringW(wide + 1, &g), RPC_S_INVALID_STRING_UUID);  // the brace is still there
    // Index 0 is the opening brace and 1 to 36 are the plain form, so ending the text at 37
    // removes the closing brace.
    wide[37] = 0;
    EXPECT_EQ(UuidFromStringW(wide + 1, &g), RPC_S_OK);
    EXPECT_EQ(g, sample);
}

TEST(Guid, StringFromGuid2WritesBracesInUpperCase)
{
    // Two braces, 32 digits, four dashes and the terminator make 39; the returned count includes
    // the terminator.
    OLECHAR buf[39];
    EXPECT_EQ(StringFromGUID2(sample, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{2933BF95-7B36-11D2-B20E-00C04F983E60}");
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(StringFromGUID2(sample, buf, 38), 0);
    EXPECT_EQ(buf[0], 0x5555);  // nothing written
}

TEST(Guid, HelpersRoundTrip)
{
    EXPECT_EQ(platform::guid_to_string(sample, false), "2933BF95-7B36-11D2-B20E-00C04F983E60");
    EXPECT_EQ(platform::guid_to_string(sample, true), "{2933BF95-7B36-11D2-B20E-00C04F983E60}");
    EXPECT_EQ(platform::guid_to_u16string(sample, true), u"{2933BF95-7B36-11D2-B20E-00C04F983E60}");
    GUID g{};
    EXPECT_TRUE(platform::try_parse_guid("{2933bf95-7b36-11d2-b20e-00c04f983e60}", g));
    EXPECT_EQ(g, sample);
    g = GUID_NULL;
    EXPECT_TRUE(platform::try_parse_guid(u"2933BF95-7B36-11D2-B20E-00C04F983E60", g, platform::guid_form_plain));
    EXPECT_EQ(g, sample);
    // Nulled before the three refused texts, so the last check shows that none of them left a
    // partial value in g.
    g = GUID_NULL;
    EXPECT_FALSE(platform::try_parse_guid("{2933BF95-7B36-11D2-B20E-00C04F983E60}", g, platform::guid_form_plain));
    EXPECT_FALSE(platform::try_parse_guid("2933BF95-7B36-11D2-B20E-00C04F983E60", g, platform::guid_form_braced));
    EXPECT_FALSE(platform::try_parse_guid("{2933BF95-7B36-11D2-B20E-00C04F983E60]", g));
    EXPECT_EQ(g, GUID_NULL);
}

TEST(Guid, UuidCreateGivesDistinctVersion4Uuids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        UUID u{};
        ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
        EXPECT_EQ(u.Data3 >> 12, 4);
        // The mask keeps the top two bits, which must be binary 10, the standard variant; the
        // version sits in the top four bits of Data3.
        EXPECT_EQ(u.Data4[0] & 0xC0, 0x80);
        seen.insert(platform::guid_to_string(u, false));
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(UuidCreate(nullptr), RPC_S_INVALID_ARG);
}

TEST(Guid, UuidCreateFromManyThreads)
{
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes only its own element, so no lock is needed and
    // nothing moves the elements meanwhile.
    std::vector<GUID> made(8);
    for (size_t i = 0; i < made.size(); ++i)
        threads.emplace_back([&made, i] { UuidCreate(&made[i]); });
    for (auto& t : threads)
        t.join();
    std::set<std::string> seen;
    for (const GUID& g : made)
        seen.insert(platform::guid_to_string(g, false));
    EXPECT_EQ(seen.size(), made.size());
}

}  // namespace
