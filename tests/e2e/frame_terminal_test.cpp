// The two programs together, as the README shows them: vkq-frame's udp and hart commands through
// a device DTM against vkq-terminal serving its default configuration on 127.0.0.2.
#include "programs.h"

#include <string>

namespace {

using vkq::test::terminal_program;

std::pair<std::string, int> run_command(const std::string& command)
{
    return vkq::test::run_command(command, false);
}

const std::string& frame = vkq::test::frame_program;

TEST(FrameAndTerminal, UdpAndHartCommandsThroughADeviceDtm)
{
    REQUIRE_PRIVATE_NETWORK();
    terminal_program terminal;
    ASSERT_TRUE(terminal.started());
    // The simulator binds its addresses soon after it starts; until then the reply is empty.
    std::pair<std::string, int> dm;
    for (int attempt = 0; attempt < 20; ++attempt) {
        dm = run_command(frame + " udp --terminal 127.0.0.2 dm");
        if (dm.second == 0)
            break;
    }
    EXPECT_EQ(dm, (std::pair<std::string, int>{"=3\n", 0}));

    const auto [response, rc] = run_command(frame + " hart --terminal 127.0.0.2 0 0 0280000082");
    EXPECT_EQ(rc, 0);
    // Command 0's answer from polling address 0: manufacturer 0x26, type 0x06, id 01 02 03.
    EXPECT_EQ(response.substr(0, 18), "068000180000FE2606") << response;

    // Outside 127.0.0.0/8 only when allowed: refused before anything is created or sent.
    EXPECT_EQ(run_command(frame + " udp --terminal 0.0.0.0 dm").second, 2);
    EXPECT_EQ(run_command(frame + " udp --terminal 127.0.0.256 dm").second, 2);
    EXPECT_EQ(run_command(frame + " udp dm").second, 2);
}

}  // namespace
