// A connectivity state over real loopback sessions, with short intervals and in-memory link
// settings; each added link keeps its peer runtimes here.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sorvik_net/connectivity_state/connectivity_state.h"
#include "session_links.h"

namespace sorvik_net::testing {

inline connectivity_state::ConnectivityOptions fast_connectivity_options() {
  connectivity_state::ConnectivityOptions o;
  o.runtimes = fast_session_options();
  // Starting a session's runtimes can take longer than the 1 s an admission normally waits when a
  // sanitizer runs on two busy cores; the tests of that deadline set it back themselves.
  o.add_interface_deadline = std::chrono::seconds(10);
  return o;
}

inline listener::PendingConnectedSession pending_of(SessionLink& link) {
  return {std::move(*link.session), "Tablet", std::nullopt};
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

struct ConnectivityFixture {
  std::shared_ptr<connectivity_state::MemoryLinkSettings> settings;
  std::vector<std::unique_ptr<SessionPeer>> peers;
  std::unique_ptr<connectivity_state::ConnectivityState> state;

  explicit ConnectivityFixture(bool p2p_wifi_preferred = false,
                               connectivity_state::ConnectivityOptions options = fast_connectivity_options())
      : settings(std::make_shared<connectivity_state::MemoryLinkSettings>(p2p_wifi_preferred)),
        state(std::make_unique<connectivity_state::ConnectivityState>(settings, options)) {}
  ~ConnectivityFixture() {
    state.reset();
    peers.clear();
  }

  // Adds a session of `type`; its peer is kept, started or not.
  std::optional<connectivity_state::DiscoveredInterfaceResult> add(connectivity::ResolvedAdapterType type,
                                                                   bool start_peer = true) {
    auto link = SessionLink::make(type, start_peer);
    peers.push_back(std::move(link.peer));
    return state->add_interface(pending_of(link));
  }

  // The next report, waiting up to `within`.
  std::optional<connectivity_state::ConnectivityCommandResult> next_report(
      std::chrono::milliseconds within = std::chrono::seconds(5)) {
    std::optional<connectivity_state::ConnectivityCommandResult> out;
    eventually([&] { return (out = state->check_commands()).has_value(); }, within);
    return out;
  }
};

}  // namespace sorvik_net::testing
