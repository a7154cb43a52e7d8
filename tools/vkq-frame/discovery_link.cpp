/*
 * Builds and tears down a private network path on which a simulated terminal answers discovery
 * broadcasts. Opening goes in layers, each needing the one before: a nested namespace, a veth pair
 * into it, routes and loopback, then a simulator started inside. A failure after the first check
 * runs the same teardown as a normal close, so a half-built link is undone too. The simulator
 * becomes a member only once it has started, which is what makes the link count as open and gives
 * the heard requests a log to come from.
 */
#include "discovery_link.h"

#include <cstdint>

namespace vkq::frame_run {

namespace {

std::string text_ipv4(uint32_t a)
{
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

}  // namespace

bool discovery_link::open(const std::string& announced, std::string& why)
{
    // Nothing has been built at this point, so this refusal returns directly instead of going
    // through fail.
    if (!vkq::netns::only_loopback(vkq::netns::interfaces_here())) {
        why = "the run's namespace shows more than loopback";
        return false;
    }
    const auto fail = [&](const std::string& text) {
        why = text;
        close();
        return false;
    };
    m_nested = std::make_unique<vkq::netns::namespace_thread>();
    if (!m_nested->ok())
        return fail("a nested network namespace cannot be made here");
    if (!m_nested->only_loopback())
        return fail("the nested namespace shows more than loopback");
    std::string reason;
    if (m_pair.open(nullptr, {"vkqf0", run_address}, *m_nested, {"vkqr0", responder_address}, reason) !=
        vkq::netns::veth_pair::state::ready)
        return fail(reason);
    // The comma expression records the failed command in reason and yields false, so the caller
    // can pass reason straight to fail.
    const auto step_here = [&](const std::string& command) { return vkq::netns::shell_here(command) || (reason = "failed: " + command, false); };
    const auto step_nested = [&](const std::string& command) {
        return m_nested->shell(command) || (reason = "failed in the nested namespace: " + command, false);
    };
    // The limited broadcast needs a route; only the pair has one.
    if (!step_here("ip route add 255.255.255.255/32 dev vkqf0") || !step_nested("ip link set lo up"))
        return fail(reason);

    // The responder: a terminal at the announced address inside the nested namespace, answering
    // discovery on the pair's broadcasts.
    const std::string config = "allow_non_loopback = yes\nstrict = no\n[terminal]\nname = DISCOVERY\naddress = " +
                               announced + "\ndiscovery = yes\ndiscovery_listen = " + subnet_broadcast +
                               ", 255.255.255.255\n";
    vkq::sim::simulator_config parsed;
    std::string error;
    if (!vkq::sim::parse_config(config, parsed, error))
        return fail("the responder's configuration: " + error);
    auto sim = std::make_unique<vkq::sim::simulator>(parsed);
    // A socket belongs to the network namespace of the thread that creates it, hence the start on
    // the nested thread. The flag is read right after run, which relies on run returning only once
    // the lambda is done.
    bool started = false;
    // The simulator's sockets must be made inside the nested namespace.
    m_nested->run([&] { started = sim->start(error); });
    if (!started)
        return fail("the discovery responder does not start: " + error);
    m_sim = std::move(sim);
    return true;
}

void discovery_link::close()
{
    // The simulator stops first, while the namespace and the pair its sockets use still exist.
    if (m_sim) {
        m_sim->stop();
        m_sim.reset();
    }
    // Removing the pair takes its route too; the nested namespace goes with its thread.
    m_pair.remove();
    m_nested.reset();
}
std::vector<std::string> discovery_link::requests_heard() const
{
    std::vector<std::string> heard;
    if (!m_sim)
        return heard;
    // Keeps only datagrams that came in on port 990. The log goes with the simulator, so this must
    // be read before close.
    for (const vkq::sim::log_entry& e : m_sim->log())
        if (e.direction == vkq::sim::log_entry::in && e.local_port == 990)
            heard.push_back("\"" + e.text() + "\" from " + text_ipv4(e.peer_address) + ":" +
                            std::to_string(e.peer_port) + " on " + text_ipv4(e.local_address) + ":990");
    return heard;
}

}  // namespace vkq::frame_run
