// The guard that keeps datagrams inside the private namespace.
#include "test_support.h"

#include <cstdlib>

TEST(PrivateNetwork, RefusedWithoutTheFlag)
{
    const char* old = std::getenv("VKQ_IN_NETNS");
    std::string saved = old ? old : "";
    unsetenv("VKQ_IN_NETNS");
    EXPECT_FALSE(vkq::test::in_private_network());
    if (old)
        setenv("VKQ_IN_NETNS", saved.c_str(), 1);
}
