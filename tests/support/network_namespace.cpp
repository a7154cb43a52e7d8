/*
 * Opens the link in steps: check for the private network, make two namespace threads, confirm that
 * each shows loopback alone, join them by the pair, then route the searcher through its end. What
 * the machine cannot provide ends as unsupported, which the test macro skips; what goes wrong ends
 * as failed.
 */
#include "network_namespace.h"

#include "test_support.h"

namespace vkq::test {

veth_link::state veth_link::open(std::string& why)
{
    if (!in_private_network()) {
        why = "needs the private network namespace: run through scripts/test.sh";
        return state::unsupported;
    }
    m_terminal = std::make_unique<namespace_thread>();
    m_searcher = std::make_unique<namespace_thread>();
    if (!m_terminal->ok() || !m_searcher->ok()) {
        why = "cannot make nested network namespaces here";
        return state::unsupported;
    }
    if (!m_terminal->only_loopback() || !m_searcher->only_loopback()) {
        why = "a nested namespace shows more than loopback";
        return state::failed;
    }
    using pair = vkq::netns::veth_pair;
    switch (m_pair.open(m_searcher.get(), {"vkqs0", searcher_address}, *m_terminal, {"vkqt0", terminal_address}, why)) {
    case pair::state::ready: break;
    case pair::state::unsupported: return state::unsupported;
    case pair::state::failed: return state::failed;
    }
    // The limited broadcast needs a route; inside this namespace the veth is the only way out.
    if (!m_searcher->shell("ip route add default dev vkqs0")) {
        why = "failed: ip route add default dev vkqs0";
        // The pair already exists here, so it is removed at once instead of staying until the link
        // object goes.
        m_pair.remove();
        return state::failed;
    }
    return state::ready;
}

}  // namespace vkq::test
