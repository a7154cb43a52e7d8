#include "test_support.h"

#include <cstdlib>
#include <fstream>

namespace vkq::test {

bool in_private_network()
{
    const char* flag = std::getenv("VKQ_IN_NETNS");
    if (flag == nullptr || std::string(flag) != "1")
        return false;
    // Only loopback may be visible: then nothing a test sends can leave the machine. /proc/self/net
    // shows this process's namespace (/sys/class/net would show the mounter's).
    std::ifstream dev("/proc/self/net/dev");
    if (!dev)
        return false;
    std::string line;
    int interfaces = 0;
    while (std::getline(dev, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;  // the two header lines
        const auto start = line.find_first_not_of(' ');
        if (line.substr(start, colon - start) != "lo")
            return false;
        ++interfaces;
    }
    return interfaces == 1;
}

std::string fixture_path(const std::string& relative)
{
    return std::string(VKQ_FIXTURES_DIR) + "/" + relative;
}

}  // namespace vkq::test
