/*
 * Adapts the state root's connectivity node to the interface the network code reads its link
 * settings through. Getters and setters pass straight to the node, casting between the two sets of
 * link enumerations. Observation works differently: each observed key gets its own thread, which
 * forwards change notices from the store's observer into a plain channel.
 */
#include "sorvik_server/link_settings.h"

#include "sorvik_utils/thread.h"

namespace sorvik_server {

namespace net = sorvik_net::connectivity_state;
namespace store = sorvik_runtime::store::connectivity;

// Both enumerations share their numbering; the casts rely on it.
static_assert(static_cast<int>(net::DataLinkType::P2PUSB) == static_cast<int>(store::DataLinkType::P2PUSB));
// The checks compare `P2PUSB` alone, so any other enumerator that is added or moved has to be kept
// in step by hand in both enumerations.
static_assert(static_cast<int>(net::ResolvedDataLinkType::P2PUSB) ==
              static_cast<int>(store::ResolvedDataLinkType::P2PUSB));

bool GlobalLinkSettings::direct_link_wifi_priority_enabled() const {
  return state_->connectivity.direct_link_wifi_priority_enabled();
}
bool GlobalLinkSettings::p2p_connectivity_enabled() const { return state_->connectivity.p2p_connectivity_enabled(); }
bool GlobalLinkSettings::connected() const { return state_->connectivity.connected(); }
void GlobalLinkSettings::set_connected(bool connected) { state_->connectivity.set_connected(connected); }

net::DataLinkType GlobalLinkSettings::current_data_link_type() const {
  return static_cast<net::DataLinkType>(state_->connectivity.current_data_link_type());
}
void GlobalLinkSettings::set_current_data_link_type(net::DataLinkType type) {
  state_->connectivity.set_current_data_link_type(static_cast<store::DataLinkType>(type));
}
net::ResolvedDataLinkType GlobalLinkSettings::resolved_data_link_type() const {
  return static_cast<net::ResolvedDataLinkType>(state_->connectivity.resolved_data_link_type());
}
void GlobalLinkSettings::set_resolved_data_link_type(net::ResolvedDataLinkType type) {
  state_->connectivity.set_resolved_data_link_type(static_cast<store::ResolvedDataLinkType>(type));
}

// Returns the receiver at once, while the observer and the sender move into the new thread.
// Dropping the receiver is how a caller ends the observation. The channel is unbounded, so a slow
// reader does not hold up the thread.
sorvik_utils::channel::Receiver<std::string> GlobalLinkSettings::observe_key(std::string_view keypath) {
  auto observer = state_->observe_key(keypath);
  auto [tx, rx] = sorvik_utils::channel::unbounded<std::string>();
  // Detached on purpose: it sleeps until a change, and ends as soon as the receiver or the store
  // is gone.
  auto pump = sorvik_utils::thread::spawn_named(
      "sorvik_server: link settings", [observer = std::move(observer), tx = std::move(tx)]() mutable {
        namespace ch = sorvik_utils::channel;
        // Declared ahead of `select` because the handlers refer to it; locals are destroyed in
        // reverse order, so it outlives them.
        bool running = true;
        ch::Select select;
        // Only the key path is passed on, not the new value, so the reader fetches that through a
        // getter. An error instead of an event, or a failed send, means one side is gone and ends
        // the loop.
        select.recv(observer.receiver(), [&](std::expected<sorvik_runtime_core::observe::SharedEvent, ch::RecvError> event) {
          if (!event || !tx.send((*event)->keypath)) running = false;
        });
        // Wakes the thread when the receiver is dropped. Without it, a key that no longer changes
        // would leave the thread waiting with no reader.
        select.closed(tx, [&] { running = false; });
        while (running) select.wait();
      });
  (void)pump;
  return rx;
}

}  // namespace sorvik_server
