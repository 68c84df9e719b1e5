// The connectivity state's view of the state root's connectivity node: the link preference, the
// peer-to-peer switch and the data-link keys of the active link, read and written through the
// node's own accessors (which lock for themselves). Observation of a key is carried over from the
// store's observer by a small thread per observation, which ends once either side is gone.
#pragma once

#include <memory>

#include "sorvik_net/connectivity_state/link_settings.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"

namespace sorvik_server {

class GlobalLinkSettings final : public sorvik_net::connectivity_state::LinkSettings {
 public:
  explicit GlobalLinkSettings(std::shared_ptr<sorvik_runtime::store::GlobalState> state) : state_(std::move(state)) {}

  bool direct_link_wifi_priority_enabled() const override;
  bool p2p_connectivity_enabled() const override;
  bool connected() const override;
  void set_connected(bool connected) override;
  sorvik_net::connectivity_state::DataLinkType current_data_link_type() const override;
  void set_current_data_link_type(sorvik_net::connectivity_state::DataLinkType type) override;
  sorvik_net::connectivity_state::ResolvedDataLinkType resolved_data_link_type() const override;
  void set_resolved_data_link_type(sorvik_net::connectivity_state::ResolvedDataLinkType type) override;
  sorvik_utils::channel::Receiver<std::string> observe_key(std::string_view keypath) override;

 private:
  std::shared_ptr<sorvik_runtime::store::GlobalState> state_;
};

}  // namespace sorvik_server
