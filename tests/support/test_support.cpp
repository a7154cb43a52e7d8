#include "test_support.h"

#include <cstdlib>
#include <filesystem>

namespace vkq::test {

bool in_private_network()
{
    const char* flag = std::getenv("VKQ_IN_NETNS");
    if (flag == nullptr || std::string(flag) != "1")
        return false;
    // Only loopback may be visible: then nothing a test sends can leave the machine.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
        if (entry.path().filename() != "lo")
            return false;
    }
    return !ec;
}

std::string fixture_path(const std::string& relative)
{
    return std::string(VKQ_FIXTURES_DIR) + "/" + relative;
}

}  // namespace vkq::test
