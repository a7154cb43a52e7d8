// Two network namespaces that a test makes inside the private one, joined by a veth pair, so that
// broadcasts over a real interface stay between them. Nothing is made outside the private
// namespace.
#pragma once

#include "netns/network_namespace.h"

#include <memory>
#include <string>

namespace vkq::test {

using vkq::netns::namespace_thread;

// Two nested namespaces joined by a veth pair: the searcher's end vkqs0 and the terminal's end
// vkqt0, each with its address on one /24, up and carrying. The searcher's namespace routes
// everything (the limited broadcast too) through its end. The pair goes with the object.
class veth_link {
public:
    // Private addresses used only on the pair.
    static constexpr char searcher_address[] = "10.213.47.1";
    static constexpr char terminal_address[] = "10.213.47.2";
    static constexpr char subnet_broadcast[] = "10.213.47.255";

    enum class state { ready, unsupported, failed };

    veth_link() = default;
    veth_link(const veth_link&) = delete;
    veth_link& operator=(const veth_link&) = delete;

    // Makes the pair, only inside the private namespace and only between namespaces that show
    // loopback alone; `why` tells what could not be done.
    state open(std::string& why);

    namespace_thread& searcher() { return *m_searcher; }
    namespace_thread& terminal() { return *m_terminal; }

private:
    std::unique_ptr<namespace_thread> m_terminal;
    std::unique_ptr<namespace_thread> m_searcher;
    // Last, so that the pair goes before the namespaces.
    vkq::netns::veth_pair m_pair;
};

}  // namespace vkq::test

// Opens a veth_link in a test: skips where the machine cannot make one, fails when making it
// went wrong half-way.
#define OPEN_VETH_LINK(link)                                                                     \
    do {                                                                                         \
        std::string why_;                                                                        \
        switch ((link).open(why_)) {                                                             \
        case ::vkq::test::veth_link::state::ready: break;                                       \
        case ::vkq::test::veth_link::state::unsupported: GTEST_SKIP() << why_;                  \
        case ::vkq::test::veth_link::state::failed: FAIL() << why_;                             \
        }                                                                                        \
    } while (0)
