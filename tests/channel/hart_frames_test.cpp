// HART frames through the parent's terminal tunnel: the frames a channel builds, the answer it
// decodes, the refusals before anything is sent, and the packed-ASCII decoder.
#include "channel_test_support.h"

#include "runtime/koFdtVariant.h"
#include "vkq_terminal/hart.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vkq::test;
using hart_frames = channel_test;

// Picks the sent frames out of the parent's log, which also holds other calls. An entry reads
// "HartCommand", module, channel, then the frame in hexadecimal, separated by blanks.
std::vector<std::string> hart_calls(const fake_parent_dtm& parent)
{
    std::vector<std::string> calls;
    for (const std::string& entry : parent.log())
        if (entry.rfind("HartCommand ", 0) == 0)
            calls.push_back(entry);
    return calls;
}

std::vector<BYTE> bytes_of(const CByteArray& array)
{
    return std::vector<BYTE>(array.GetData(), array.GetData() + array.GetLength());
}

// The answer the fake terminal gives every frame, and the frames it saw.
void answer_with(fake_parent_dtm& parent, std::string answer, HRESULT hr = S_OK)
{
    // Captures by value because the parent calls this after answer_with has returned and its
    // parameters are gone. Setting the handler again replaces the earlier answer.
    parent.hart = [answer, hr](BYTE, BYTE, const std::string&, std::string& out) {
        out = answer;
        return hr;
    };
}

// One row for either kind of frame. With shortFrame set, command and data are not used, since a
// short frame is built for command 0 alone.
struct frame_case {
    const char* name;
    bool shortFrame;
    BYTE command;
    BYTE manufacturer;  // or the polling address
    std::vector<BYTE> data;
    // Blanks in this text just make it readable; they are removed before the comparison.
    const char* sent;
};

// The last byte is the exclusive or of all bytes before it: for the first short row 02 ^ 85 ^ 00 ^
// 00 = 87. The first address byte is the low six bits of the manufacturer or polling address with
// 0x80 set, so 0x26 and 0x66 both give A6, and polling address 64 gives 80, the same as 0.
const frame_case kFrameCases[] = {
    {"long command 0", false, 0, 0x26, {}, "82A60601020300 0022"},
    {"long command 6 with one byte", false, 6, 0x26, {0x05}, "82A6060102030601 0520"},
    {"manufacturer above 63 keeps its low six bits", false, 0, 0x66, {}, "82A60601020300 0022"},
    {"short command 0 to 5", true, 0, 5, {}, "0285000087"},
    {"short command 0 to 63", true, 0, 63, {}, "02BF0000BD"},
    {"short command 0 to 64 addresses 0", true, 0, 64, {}, "0280000082"},
};

std::string without_blanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

TEST_F(hart_frames, sends_the_frames_of_the_table)
{
    for (const frame_case& c : kFrameCases) {
        SCOPED_TRACE(c.name);
        parent->hart = nullptr;
        answer_with(*parent, "");
        // The log grows over all rows, so each row is checked by the increase of exactly one call.
        const size_t before = hart_calls(*parent).size();
        CByteArray request(static_cast<ULONG>(c.data.size()), c.data.data());
        CByteArray response;
        const HRESULT hr = c.shortFrame ? channel->SendShortFrameCommand0(c.manufacturer, response)
                                        : channel->SendLongFrameCommand(c.command, c.manufacturer, 0x06, 0x01, 0x02,
                                                                        0x03, request, response);
        EXPECT_EQ(hr, S_OK);
        const std::vector<std::string> calls = hart_calls(*parent);
        ASSERT_EQ(calls.size(), before + 1);
        // Module and channel are 0 0 here because the fixture's channel has not been given
        // numbers.
        EXPECT_EQ(calls.back(), "HartCommand 0 0 " + without_blanks(c.sent));
    }
}

// The numbers are stored as VT_UI1, the type the send methods accept; they appear in the parent's
// call and not in the frame, which is the same 0285000087 as in the table.
TEST_F(hart_frames, sends_with_the_channels_module_and_channel_numbers)
{
    CFdtVariant module;
    module.value().vt = VT_UI1;
    module.value().bVal = 3;
    CFdtVariant number;
    number.value().vt = VT_UI1;
    number.value().bVal = 2;
    ASSERT_EQ(channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_MODULE), module), S_OK);
    ASSERT_EQ(channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_NUMBER), number), S_OK);
    answer_with(*parent, "");
    CByteArray response;
    ASSERT_EQ(channel->SendShortFrameCommand0(5, response), S_OK);
    EXPECT_EQ(hart_calls(*parent), std::vector<std::string>{"HartCommand 3 2 0285000087"});
}

// 221 is the largest data length a long frame takes; one more byte is refused before the parent is
// called, so the call count stays at 1.
TEST_F(hart_frames, sends_221_data_bytes_and_refuses_222)
{
    answer_with(*parent, "");
    std::vector<BYTE> data(221, 0x5A);
    CByteArray most(221, data.data());
    CByteArray response;
    ASSERT_EQ(channel->SendLongFrameCommand(1, 0x26, 6, 1, 2, 3, most, response), S_OK);
    ASSERT_EQ(hart_calls(*parent).size(), 1u);
    const std::string sent = hart_calls(*parent).back().substr(std::string("HartCommand 0 0 ").size());
    // 1 delimiter + 5 address + 1 command + 1 byte count + 221 data + 1 check byte = 230 bytes,
    // two characters each.
    EXPECT_EQ(sent.size(), 460u);
    // The delimiter and address fill the first 12 characters, so command and byte count follow at
    // offset 12; 221 is 0xDD.
    EXPECT_EQ(sent.substr(12, 4), "01DD");  // command 1, byte count 221

    data.push_back(0x5A);
    CByteArray tooMany(222, data.data());
    EXPECT_EQ(channel->SendLongFrameCommand(1, 0x26, 6, 1, 2, 3, tooMany, response), E_UNEXPECTED);
    EXPECT_EQ(hart_calls(*parent).size(), 1u);
}

TEST_F(hart_frames, decodes_the_answer_in_either_case)
{
    answer_with(*parent, "86a6060102030004004012ab");
    CByteArray response;
    ASSERT_EQ(channel->SendShortFrameCommand0(0, response), S_OK);
    EXPECT_EQ(bytes_of(response), (std::vector<BYTE>{0x86, 0xA6, 0x06, 0x01, 0x02, 0x03, 0x00, 0x04, 0x00, 0x40, 0x12, 0xAB}));
}

TEST_F(hart_frames, an_answer_that_does_not_decode_gives_an_empty_response_and_S_OK)
{
    // In order: an odd length, more than 512 characters, a character that is no hex digit, a blank
    // inside an even length, and no text at all.
    const std::string answers[] = {"123", std::string(514, 'A'), "0G", "12 4", ""};
    for (const std::string& answer : answers) {
        answer_with(*parent, answer);
        // Old content in the response shows that it is emptied and not merely left alone.
        const BYTE old[] = {1, 2, 3};
        CByteArray response(3, old);
        EXPECT_EQ(channel->SendShortFrameCommand0(0, response), S_OK) << answer;
        EXPECT_EQ(response.GetLength(), 0u) << answer;
    }
    // 512 characters still decode.
    answer_with(*parent, std::string(512, 'f'));
    CByteArray response;
    ASSERT_EQ(channel->SendShortFrameCommand0(0, response), S_OK);
    EXPECT_EQ(response.GetLength(), 256u);
}

// Differs from an undecodable answer: here the error code reaches the caller and the old byte 7
// survives, although the text "0011" would have decoded.
TEST_F(hart_frames, a_failed_exchange_is_passed_on_and_leaves_the_response)
{
    answer_with(*parent, "0011", E_UNEXPECTED);
    const BYTE old[] = {7};
    CByteArray response(1, old);
    EXPECT_EQ(channel->SendShortFrameCommand0(0, response), E_UNEXPECTED);
    EXPECT_EQ(bytes_of(response), std::vector<BYTE>{7});
}

TEST_F(hart_frames, without_the_terminal_interface_nothing_is_sent)
{
    answer_with(*parent, "00");
    parent->refuse(IID_IVKQ_UDP_Dtm);
    CByteArray response;
    EXPECT_EQ(channel->SendShortFrameCommand0(0, response), E_NOINTERFACE);
    EXPECT_TRUE(hart_calls(*parent).empty());

    // A channel that never got a parent reports the same code as one whose parent refuses the
    // interface.
    ChannelPtr orphan = make_channel();
    EXPECT_EQ(orphan->SendShortFrameCommand0(0, response), E_NOINTERFACE);
}

// The value 1 would fit a byte, so it is the variant type that is refused. Both frame kinds fail
// before the parent is called.
TEST_F(hart_frames, module_or_channel_of_another_type_sends_nothing)
{
    CFdtVariant other;
    other.value().vt = VT_I4;
    other.value().lVal = 1;
    for (ULONG id : {PARAM_CHANNEL_MODULE, PARAM_CHANNEL_NUMBER}) {
        SCOPED_TRACE(id);
        // A new channel for each id, so just one of the two numbers has the wrong type at a time.
        ChannelPtr fresh = make_channel();
        ASSERT_EQ(fresh->SetParentDtm(parent->GetUnknown()), S_OK);
        // Stores the VT_I4 variant through SetValueRaw instead of the SetParameterValue call used
        // above for valid numbers.
        ASSERT_EQ(fresh->SetValueRaw(id, other), S_OK);
        answer_with(*parent, "00");
        CByteArray response;
        EXPECT_EQ(fresh->SendShortFrameCommand0(0, response), E_UNEXPECTED);
        EXPECT_EQ(fresh->SendLongFrameCommand(0, 0, 0, 0, 0, 0, CByteArray(), response), E_UNEXPECTED);
    }
    EXPECT_TRUE(hart_calls(*parent).empty());
}

// ---------------------------------------------------------------------------------------------
// Packed ASCII and hexadecimal text
// ---------------------------------------------------------------------------------------------
TEST_F(hart_frames, decodes_packed_ascii)
{
    struct ascii_case {
        std::vector<BYTE> data;
        std::u16string text;
    };
    // Every six bits make one character, highest bits first: 04 20 C4 is 000001 000010 000011
    // 000100, that is 1, 2, 3, 4. Codes below 0x20 get 0x40 added, so 1 becomes 0x41, "A", while
    // 0x20 to 0x3F stand for themselves. Bits too few for a character are dropped: one byte gives
    // one character, two bytes give two.
    const ascii_case cases[] = {
        {{0x04, 0x20, 0xC4}, u"ABCD"},
        {{0x82, 0x08, 0x20}, u"    "},
        {{0x00, 0x00, 0x00}, u"@@@@"},
        {{0x04}, u"A"},
        {{0x04, 0x20}, u"AB"},
        // Eight characters from the six bytes of a tag, trailing blanks kept.
        {{0x04, 0x20, 0xC4, 0x82, 0x08, 0x20}, u"ABCD    "},
        {{0x7F, 0xF7, 0xFF}, u"_?_?"},
    };
    for (const ascii_case& c : cases) {
        CByteArray data(static_cast<ULONG>(c.data.size()), c.data.data());
        platform::unique_bstr text;
        ASSERT_EQ(channel->DecodePackedAscii(data, text.put()), S_OK);
        EXPECT_EQ(platform::bstr_view(text.get()), c.text) << narrow_bstr(text.get());
    }
    platform::unique_bstr text;
    // Empty data is a success with a null string, so callers must expect a null text along with
    // S_OK.
    EXPECT_EQ(channel->DecodePackedAscii(CByteArray(), text.put()), S_OK);
    EXPECT_EQ(text.get(), nullptr);
    EXPECT_EQ(channel->DecodePackedAscii(CByteArray(), nullptr), E_INVALIDARG);
}

TEST(hart_hex_text, encodes_upper_case_and_checks_its_arguments)
{
    const BYTE bytes[] = {0x0A, 0xFF, 0x00};
    platform::unique_bstr text;
    ASSERT_EQ(HexEncodeBytes(bytes, 3, text.put()), S_OK);
    EXPECT_EQ(platform::bstr_view(text.get()), u"0AFF00");
    EXPECT_EQ(HexEncodeBytes(nullptr, 3, text.put()), E_POINTER);
    EXPECT_EQ(HexEncodeBytes(bytes, 3, nullptr), E_POINTER);
    // A zero length has a different code from the null pointers above, which give E_POINTER.
    EXPECT_EQ(HexEncodeBytes(bytes, 0, text.put()), E_INVALIDARG);

    CByteArray decoded;
    EXPECT_EQ(decoded.HexDecodeToBytes(nullptr), E_INVALIDARG);
    EXPECT_EQ(decoded.GetLength(), 0u);
}

// The simulator reads every frame the builders make as the request it is, check byte included.
TEST(hart_frames_cross_check, the_simulator_reads_the_built_frames)
{
    namespace sim = vkq::sim::hart;
    // The lengths include both ends of the allowed range, 0 and 221. Each of the five commands is
    // combined with each length, 25 frames in all.
    for (BYTE command : {0, 6, 13, 20, 255})
        for (ULONG length : {0u, 1u, 2u, 100u, 221u}) {
            std::vector<BYTE> data(length);
            // The pattern steps by 7 and wraps at 256, so neighbouring bytes differ and a shifted
            // or lost byte shows in the comparison.
            for (ULONG i = 0; i < length; ++i)
                data[i] = static_cast<BYTE>(i * 7 + command);
            CByteArray request(length, data.data());
            std::unique_ptr<CCommDataArray> frame;
            ASSERT_EQ(BuildLongFrame(command, 0x9A, 0x11, 0xA1, 0xB2, 0xC3, request, frame), S_OK);
            sim::request parsed;
            ASSERT_TRUE(sim::parse_request(bytes_of(*frame), parsed)) << int(command) << " " << length;
            EXPECT_TRUE(parsed.long_frame && parsed.check_ok);
            EXPECT_EQ(parsed.command, command);
            EXPECT_EQ(parsed.data, data);
            // 0x9A has its top bit set already: the mask leaves 0x1A and the added 0x80 makes it
            // 0x9A again.
            EXPECT_EQ(parsed.long_address, (std::array<uint8_t, 5>{0x80 | (0x9A & 0x3F), 0x11, 0xA1, 0xB2, 0xC3}));
        }
    // Runs past 63 on purpose: 64 to 69 must come back as addresses 0 to 5.
    for (int poll = 0; poll < 70; ++poll) {
        std::unique_ptr<CCommDataArray> frame;
        ASSERT_EQ(BuildShortFrameCommand0(static_cast<BYTE>(poll), frame), S_OK);
        sim::request parsed;
        ASSERT_TRUE(sim::parse_request(bytes_of(*frame), parsed)) << poll;
        EXPECT_TRUE(!parsed.long_frame && parsed.check_ok && parsed.command == 0);
        EXPECT_EQ(parsed.poll_address(), poll & 0x3F);
    }
    // Each text has eight characters, which pack into six bytes without spare bits, so the round
    // trip must return it unchanged, blanks included. The texts draw on both halves of the
    // character set, below and above 0x40.
    for (const char* text : {"ABCD    ", "TAG 1234", "@_[]^ 09", "?<>=;:/."}) {
        const std::vector<uint8_t> packed = sim::pack_ascii(text, 8);
        CByteArray data(static_cast<ULONG>(packed.size()), packed.data());
        platform::unique_bstr decoded;
        ASSERT_EQ(DecodePackedAsciiText(data, decoded.put()), S_OK);
        EXPECT_EQ(narrow_bstr(decoded.get()), text);
    }
}

}  // namespace
