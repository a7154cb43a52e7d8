// Linked into every test program of this folder: inside the private namespace each program takes
// a network namespace of its own, with its own loopback, before any test or thread starts. Then
// `ctest -j` can run several programs that bind the same 127.0.0.x addresses and ports side by
// side. Where that cannot be done, the program stays in the shared namespace.
#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace {

bool take_own_loopback()
{
    const char* flag = std::getenv("VKQ_IN_NETNS");
    if (flag == nullptr || std::strcmp(flag, "1") != 0)
        return false;
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    return std::system("ip link set lo up >/dev/null 2>&1") == 0;
}

[[maybe_unused]] const bool g_own_loopback = take_own_loopback();

}  // namespace
