// The way the configuration page's Search finds a terminal in the default run: a network
// namespace nested in the run's private one, joined to it by a veth pair whose two addresses
// exist only on that pair, with the simulator answering discovery on port 990 there and
// announcing the terminal the run talks to. The run's end gives the search an interface that can
// broadcast; everything is removed again when the link goes.
#pragma once

#include "netns/network_namespace.h"
#include "vkq_terminal/simulator.h"

#include <memory>
#include <string>
#include <vector>

namespace vkq::frame_run {

class discovery_link {
public:
    // Private addresses used only on the pair; the responder announces `announced`.
    static constexpr char run_address[] = "10.213.48.1";
    static constexpr char responder_address[] = "10.213.48.2";
    static constexpr char subnet_broadcast[] = "10.213.48.255";

    discovery_link() = default;
    ~discovery_link() { close(); }
    discovery_link(const discovery_link&) = delete;
    discovery_link& operator=(const discovery_link&) = delete;

    // Makes the nested namespace, the pair and the responder; false with the reason, and nothing
    // left behind, when any of it cannot be made. Only inside a namespace that shows loopback
    // alone.
    bool open(const std::string& announced, std::string& why);
    // Stops the responder and removes the pair and the nested namespace.
    void close();
    bool is_open() const { return m_sim != nullptr; }

    // The discovery datagrams the responder received ("WhereAreYou.01" from 10.213.48.1:990).
    std::vector<std::string> requests_heard() const;

private:
    std::unique_ptr<vkq::netns::namespace_thread> m_nested;
    // After the namespace, so that the pair goes first.
    vkq::netns::veth_pair m_pair;
    std::unique_ptr<vkq::sim::simulator> m_sim;
};

}  // namespace vkq::frame_run
