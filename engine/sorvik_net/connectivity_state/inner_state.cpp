/*
 * Keeps the ranked list of connected interfaces and sends outbound events over the active one.
 * add_interface admits a pending session, starts it and may make it active;
 * upgrade_to_connected_interface and fallback point the quality slot, the senders and the link
 * settings at the chosen interface. send_msg defers events until peer_ready_ latches, and the
 * latch or a fallback re-sends them in order. Outside shutdown, a stopped session keeps its entry
 * until check_runtime_termination finds it ended and removes it. The lists have no lock, so the
 * calls must stay on one thread.
 */
#include "sorvik_net/connectivity_state/inner_state.h"

#include <fmt/format.h>

#include <algorithm>

#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::connectivity_state {
namespace {

constexpr std::string_view kInnerStateTarget = "sorvik_net::connectivity_state::inner_state";
namespace log = sorvik_utils::log;

std::string optional_adapter_debug(std::optional<AdapterType> t) {
  return t ? "Some(" + std::string(listener::adapter_type_name(*t)) + ")" : std::string("None");
}

std::string_view name(ResolvedAdapterType t) { return connectivity::adapter_type_name(t); }

std::vector<ResolvedAdapterType> types_of(const std::vector<ConnectedInterface>& list) {
  std::vector<ResolvedAdapterType> out;
  out.reserve(list.size());
  for (const auto& i : list) out.push_back(i.resolved);
  return out;
}

std::string pretty_list(const std::vector<ConnectedInterface>& list) {
  if (list.empty()) return "[]";
  std::string out = "[\n";
  for (const auto& i : list) out += "    " + i.debug() + ",\n";
  return out + "]";
}

}  // namespace

InnerState::InnerState(CommandSender external_state_tx, QualitySlot active_quality, SharedFlag has_wifi_interface,
                       std::shared_ptr<LinkSettings> settings, ConnectivityOptions options)
    : external_state_tx_(std::move(external_state_tx)),
      active_quality_(std::move(active_quality)),
      has_wifi_interface_(std::move(has_wifi_interface)),
      settings_(std::move(settings)),
      options_(std::move(options)) {}

InnerState::~InnerState() { log::info(kInnerStateTarget, "InnerState Drop'd."); }

// Counts listed interfaces whether active or not. A relaxed store is enough, because the flag
// publishes no other data to its reader.
void InnerState::refresh_has_wifi() {
  const bool wifi = std::any_of(interfaces_.begin(), interfaces_.end(),
                                [](const ConnectedInterface& i) { return is_infrastructure_wifi(i.resolved); });
  has_wifi_interface_->store(wifi, std::memory_order_relaxed);
}

void InnerState::sort_interfaces() {
  sort_by_rank(interfaces_, [](const ConnectedInterface& i) { return i.resolved; },
               settings_->direct_link_wifi_priority_enabled());
}

void InnerState::add_and_sort(ConnectedInterface interface) {
  interfaces_.push_back(std::move(interface));
  sort_interfaces();
  refresh_has_wifi();
  log::info(kInnerStateTarget, "Sorted interfaces updated: {}, has wifi: {}", pretty_list(interfaces_),
            has_wifi_interface_->load(std::memory_order_relaxed));
}

// Admission is decided before start(), so a refused session is dropped without starting its
// runtimes. An empty return means refused; a result with no type and false means accepted as a
// standby.
std::optional<DiscoveredInterfaceResult> InnerState::add_interface(PendingDiscoveredInterface pending) {
  const auto type = pending.resolved();
  log::info(kInnerStateTarget, "Checking if we already have: {}", name(type));
  const auto listed = types_of(interfaces_);
  const auto admission = admit(type, listed, wifi_exclusive_, settings_->direct_link_wifi_priority_enabled());
  if (admission != Admission::Accept) {
    log::info(kInnerStateTarget, "{}", refusal_text(admission, type));
    return std::nullopt;
  }
  log::info(kInnerStateTarget, "Accepting pending interface `{}`", name(type));
  const auto active = active_connection_type();
  // With nothing active, the first interface is taken whatever its rank. One that does not rank
  // above the active type is still started and waits in the list.
  const bool switching = !active || ranks_above(type, *active, settings_->direct_link_wifi_priority_enabled());
  auto interface = ConnectedInterface::from_accepted(std::move(pending).start(options_.runtimes), switching);
  log::info(kInnerStateTarget, "conn: added interface {} - active: {}", name(type), switching);
  if (switching) {
    log::info(kInnerStateTarget, "Resetting initial peer ack because we are switching to a new interface: {}", name(type));
    // Cleared so that events wait for a round-trip sample of the new link. Left set, send_msg
    // would use the new senders before the peer has answered there.
    peer_ready_ = false;
    upgrade_to_connected_interface(interface);
  }
  // Inserted only after the upgrade, which clears the active flag of each listed interface and
  // would clear this one's too.
  add_and_sort(std::move(interface));
  if (wifi_exclusive_) {
    const bool preferred = settings_->direct_link_wifi_priority_enabled();
    // The indices come from the freshly sorted list and stay valid because stop() removes no
    // entry. Example: P2PWiFi is preferred and arrives while infrastructure Wi-Fi is listed; admit
    // accepts it, and this loop stops the older one.
    for (auto index : non_exclusive_wifi(types_of(interfaces_), preferred)) {
      log::info(kInnerStateTarget, "WiFi exclusive is shutting down interface : {} because P2PWiFi preferred is: {}",
                name(interfaces_[index].resolved), preferred);
      interfaces_[index].running_session.stop();
    }
  }
  return DiscoveredInterfaceResult{switching ? std::optional(type) : std::nullopt, switching};
}

// A refusal is reported too, as an empty result. A failed send is logged and not repeated; the
// caller waiting for it gives up at its deadline.
void InnerState::report_processed(std::optional<DiscoveredInterfaceResult> result) {
  if (auto sent = external_state_tx_.try_send({ConnectivityCommand::ProcessedDiscoveredInterface{result}}); !sent) {
    log::error(kInnerStateTarget, "Error sending processed interface result from internal state: {}", sent.error().message());
  }
}

std::string InnerState::quality_debug() const {
  const auto slot = active_quality_->read();
  if (!*slot) return "None";
  return "Some(" + (**slot)->read()->debug() + ")";
}

// Expects the interface to be outside interfaces_, since the loop clears the flag of each listed
// one; setting its own flag is left to the caller. Slot and senders change together, so that
// active_connection_type and send_msg agree on the link.
void InnerState::upgrade_to_connected_interface(const ConnectedInterface& interface) {
  for (auto& i : interfaces_) i.active = false;
  log::info(kInnerStateTarget, "Old nq: {}", quality_debug());
  replace_network_quality(active_quality_, interface.running_session.network_quality());
  active_senders_ = interface.running_session.senders();
  stream_full_since_.reset();
  log::info(kInnerStateTarget, "Replaced with nq: {}", quality_debug());
  update_adapter_type(interface.canonical, interface.resolved);
  log::info(kInnerStateTarget, "Activated interface and set active senders from coordinator adapter type: {}, interface: {}",
            listener::adapter_type_name(interface.canonical), name(interface.resolved));
}

void InnerState::update_adapter_type(std::optional<AdapterType> canonical, std::optional<ResolvedAdapterType> resolved) {
  const auto data_link = data_link_type(canonical);
  const auto resolved_link = resolved_data_link_type(resolved);
  const bool connected = canonical.has_value();
  log::info(kInnerStateTarget, "Updating link type to adapter: {}, data link type: {}, resolved: {}, connected: {}",
            optional_adapter_debug(canonical), data_link_type_name(data_link), optional_type_debug(resolved),
            connected);
  settings_->set_current_data_link_type(data_link);
  settings_->set_resolved_data_link_type(resolved_link);
  // Written after the link types, so that whoever sees connected turn true already finds matching
  // types. The test avoids a repeated write when one link replaces another.
  if (settings_->connected() != connected) settings_->set_connected(connected);
  log::info(kInnerStateTarget, "New data link type updated to data link: {}, resolved: {}",
            data_link_type_name(settings_->current_data_link_type()),
            resolved_data_link_type_name(settings_->resolved_data_link_type()));
}

void InnerState::replace_network_quality(const QualitySlot& slot, connectivity::NetworkQualityLock quality) {
  *slot->write() = std::move(quality);
}

// Answers from the shared slot, not from the active flags. The slot's lock is taken first, then
// that of the quality record inside it.
std::optional<ResolvedAdapterType> InnerState::active_connection_type() const {
  const auto slot = active_quality_->read();
  if (!*slot) return std::nullopt;
  return (**slot)->read()->connection_type;
}

bool InnerState::peer_ready_check() {
  if (peer_ready_) return true;
  {
    const auto slot = active_quality_->read();
    if (!*slot) return false;
    if (!(**slot)->read()->elapsed_time_since_rtt_update()) return false;
  }
  log::info(kInnerStateTarget, "Peer is ready mutating to ready state and processing any deferred messages.");
  // Set before the re-send, because send_msg calls this method again for each event and must get
  // the early yes. Held events thus leave before the one that triggered the check.
  peer_ready_ = true;
  process_deferred_messages();
  return true;
}

// The list is sorted best first, so the front is the candidate. Comparing types suffices, because
// admit refuses a second interface of the same type.
void InnerState::check_highest_priority_interface() {
  if (interfaces_.empty()) return;
  std::vector<std::string> described;
  for (const auto& i : interfaces_) {
    described.push_back(fmt::format("{}: [{}]", name(i.resolved), i.active ? "ACTIVE" : "inactive"));
  }
  const auto best = interfaces_.front().resolved;
  const auto active = active_connection_type();
  const bool same = active && *active == best;
  log::info(kInnerStateTarget, "/esd checking active interface priority, current interfaces: [{}]", fmt::join(described, ", "));
  log::info(kInnerStateTarget, "/esd highest: {}, active: {}, highest-is-active: {}", name(best), optional_type_debug(active),
            same);
  if (same) return;
  // Taken out before the upgrade so that the active flag set here survives the clearing loop;
  // add_and_sort puts it back.
  auto interface = std::move(interfaces_.front());
  interfaces_.erase(interfaces_.begin());
  interface.active = true;
  log::debug(kInnerStateTarget, "/esd upgrading active from {} -> {}", optional_type_debug(active), name(best));
  upgrade_to_connected_interface(interface);
  add_and_sort(std::move(interface));
  if (auto sent = external_state_tx_.try_send({ConnectivityCommand::UpdatedNetworkQuality{}}); !sent) {
    log::error(kInnerStateTarget, "Error sending network quality update to external state: {}", sent.error().message());
  }
}

// Stream events are added without a test; their bound depends on the reader pausing while
// stream_deferred_full is true. The size is taken before the event is moved away.
void InnerState::defer(SocketRole role, runtime::SocketSendEvent event) {
  const std::size_t bytes = event.encoded_size();
  if (role == SocketRole::Stream) {
    deferred_stream_bytes_ += bytes;
    deferred_stream_.push_back({next_seq_++, role, std::move(event), bytes});
    return;
  }
  // Makes room first: with 5000 events waiting at the default bound, one is dropped and the new
  // one restores 5000. The empty test ends the loop for an event larger than the whole byte bound,
  // which is then kept alone.
  while (!deferred_session_.empty() && (deferred_session_.size() >= options_.deferred_session_bound ||
                                        deferred_session_bytes_ + bytes > options_.deferred_session_bytes)) {
    deferred_session_bytes_ -= deferred_session_.front().bytes;
    deferred_session_.pop_front();
    ++dropped_deferred_;
    if (!drop_warned_) {
      log::warn(kInnerStateTarget,
                "Deferred session data events past {} or {} bytes are dropped, oldest first, until the peer is ready",
                options_.deferred_session_bound, options_.deferred_session_bytes);
      drop_warned_ = true;
    }
  }
  deferred_session_bytes_ += bytes;
  deferred_session_.push_back({next_seq_++, role, std::move(event), bytes});
}

// The first pass that finds the side full only starts the clock; a pass that finds room or a ready
// peer clears it. With the default 5 s, a side full since 0 s is left alone at 4.9 s and its link
// is stopped at 5 s.
void InnerState::check_unresponsive(std::chrono::steady_clock::time_point now) {
  if (peer_ready_ || !stream_deferred_full()) {
    stream_full_since_.reset();
    return;
  }
  if (!stream_full_since_) {
    stream_full_since_ = now;
    return;
  }
  if (now - *stream_full_since_ < options_.unresponsive_after) return;
  // Clearing the clock keeps the next pass from stopping the same session again at once.
  stream_full_since_.reset();
  for (auto& i : interfaces_) {
    if (!i.active) continue;
    log::warn(kInnerStateTarget,
              "No peer ACK while {} stream events ({} bytes) wait for it: ending the unresponsive interface {}",
              deferred_stream_.size(), deferred_stream_bytes_, name(i.resolved));
    i.running_session.stop();
  }
}

void InnerState::send_msg(SocketRole role, runtime::SocketSendEvent event) {
  if (!peer_ready_check()) {
    if (auto line = no_ack_line_.admitted([&] { return fmt::format("No peer ACK yet - deferring msg {}", event.debug()); })) {
      log::info(kInnerStateTarget, "{}", *line);
    }
    defer(role, std::move(event));
    return;
  }
  if (!active_senders_) {
    defer(role, std::move(event));
    return;
  }
  const auto& sender = role == SocketRole::Stream ? active_senders_->stream : active_senders_->session;
  // A failed send hands the event back inside the error, so it can be deferred instead of lost.
  // The next fallback or peer-ready latch tries it again.
  if (auto sent = sender.send(std::move(event)); !sent) defer(role, std::move(sent.error().value));
}

void InnerState::process_deferred_messages() {
  if (deferred_stream_.empty() && deferred_session_.empty()) return;
  log::info(kInnerStateTarget, "Attempting to re-send deferred messages: {}", deferred_len());
  // Both lists are moved out and their byte counts zeroed, because send_msg may defer an event
  // again. It then lands in the fresh lists, is counted once, and this loop still ends.
  auto stream = std::exchange(deferred_stream_, {});
  auto session = std::exchange(deferred_session_, {});
  deferred_stream_bytes_ = 0;
  deferred_session_bytes_ = 0;
  drop_warned_ = false;
  while (!stream.empty() || !session.empty()) {
    // Takes the smaller number first: stream 0 and 3 with session 1 and 2 leave as 0, 1, 2, 3. The
    // empty tests guard the calls to front().
    const bool take_stream = session.empty() || (!stream.empty() && stream.front().seq < session.front().seq);
    auto& from = take_stream ? stream : session;
    auto item = std::move(from.front());
    from.pop_front();
    send_msg(item.role, std::move(item.event));
  }
}

// Needs a non-empty list, as it takes the front untested; check_runtime_termination returns
// earlier when none is left. No other flag needs clearing, because the active interface was just
// removed.
void InnerState::fallback() {
  auto interface = std::move(interfaces_.front());
  interfaces_.erase(interfaces_.begin());
  interface.active = true;
  log::info(kInnerStateTarget, "Falling back to: {}", name(interface.resolved));
  replace_network_quality(active_quality_, interface.running_session.network_quality());
  active_senders_ = interface.running_session.senders();
  stream_full_since_.reset();
  update_adapter_type(interface.canonical, interface.resolved);
  log::info(kInnerStateTarget,
            "fallback to {}: Setting active senders from coordinator adapter type: {}, quality interface type: {}",
            interface.debug(), listener::adapter_type_name(interface.canonical), name(interface.resolved));
  add_and_sort(std::move(interface));
  // Must follow the change of active_senders_, or events that failed on the old link would be
  // offered to it again.
  process_deferred_messages();
  if (auto sent = external_state_tx_.try_send({ConnectivityCommand::UpdatedNetworkQuality{}}); !sent) {
    log::error(kInnerStateTarget, "Error sending network quality update to external state: {}", sent.error().message());
  }
}

void InnerState::check_runtime_termination() {
  bool removed_active = false;
  for (std::size_t i = 0; i < interfaces_.size();) {
    auto reason = interfaces_[i].running_session.check_termination();
    if (!reason) {
      ++i;
      continue;
    }
    log::info(kInnerStateTarget, "Detected terminating interface: {} \u2013 {}", interfaces_[i].debug(),
              session::termination_reason_name(*reason));
    auto interface = std::move(interfaces_[i]);
    interfaces_.erase(interfaces_.begin() + static_cast<std::ptrdiff_t>(i));
    removed_active |= interface.active;
    interface.active = false;
    interface.terminated = true;
    log::info(kInnerStateTarget, "Deactivating interface {}: active: {}, {}", interface.debug(), interface.active,
              name(interface.resolved));
    deactivated_.push_back(std::move(interface));
    if (interfaces_.empty()) {
      log::info(kInnerStateTarget,
                "No interfaces available \u2013 informing external state and exiting internal main connectivity "
                "thread.");
      update_adapter_type(std::nullopt, std::nullopt);
      if (auto sent = external_state_tx_.try_send({ConnectivityCommand::Terminated{}}); !sent) {
        log::error(kInnerStateTarget, "Error sending shutdown command from internal state: {}", sent.error().message());
      }
      return;
    }
    // The erase shifted the entries, so the scan starts over. Each restart follows a removal,
    // which bounds the loop.
    i = 0;
  }
  // Waits for the end of the scan, so that the front is not an interface whose own termination is
  // still to be found.
  if (removed_active) fallback();
  refresh_has_wifi();
}

// Works from the back, so the best-ranked interface goes last. Entries are destroyed, not kept in
// deactivated_; with an empty list only the link settings are reset.
void InnerState::shutdown() {
  log::info(kInnerStateTarget, "Shutting down all interfaces: {}", pretty_list(interfaces_));
  while (!interfaces_.empty()) {
    auto interface = std::move(interfaces_.back());
    interfaces_.pop_back();
    log::info(kInnerStateTarget, "Shutting down runtimes for: {}", name(interface.resolved));
    interface.running_session.stop();
  }
  update_adapter_type(std::nullopt, std::nullopt);
  log::info(kInnerStateTarget, "All interfaces successfully shut down.");
}

// Matching sessions are stopped but stay listed, so check_runtime_termination still handles their
// removal and a fallback if one was active.
void InnerState::shutdown_external(ResolvedAdapterType type) {
  for (auto& i : interfaces_) {
    if (!i.running_session.is_external() || i.resolved != type) continue;
    log::info(kInnerStateTarget, "Shutting down external socket: {}", i.debug());
    i.running_session.stop();
  }
}

void InnerState::on_preference_changed() {
  const bool preferred = settings_->direct_link_wifi_priority_enabled();
  log::info(kInnerStateTarget, "P2PWiFi preference toggled to: {}", preferred ? "P2PWiFi" : "Infrastructure WiFi");
  // Under Wi-Fi exclusivity a toggle moves no traffic by itself; the new preference counts at the
  // next admission and sort.
  if (wifi_exclusive_) return;
  sort_interfaces();
  check_highest_priority_interface();
}

std::string InnerState::status_line() const {
  std::vector<std::string> names;
  for (const auto& i : interfaces_) names.push_back(fmt::format("`{}`", name(i.resolved)));
  const std::string listed = names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "));
  std::string quality;
  {
    const auto slot = active_quality_->read();
    if (*slot) quality = (**slot)->read()->to_string();
  }
  return fmt::format("P2P enabled: {}, P2PWiFi preferred: {}, Interfaces: {}, {}", settings_->p2p_connectivity_enabled(),
                     settings_->direct_link_wifi_priority_enabled(), sorvik_utils::debug_text::quoted(listed), quality);
}

}  // namespace sorvik_net::connectivity_state
