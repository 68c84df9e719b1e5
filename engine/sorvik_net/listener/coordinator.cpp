/*
 * Ties the handshake worker to the DNS-SD announcement and keeps the announcement in step with the
 * connectivity settings. Construction builds the QUIC listener, passes it to the worker and sets
 * the first announcement; after that, try_session yields handshake outcomes and check_office_mode
 * picks up setting changes, each only when called. The interface flag, written by set_enabled and
 * update_has_wifi_interface, meets the stored settings in update_discovery, which decides whether
 * to announce.
 */
#include "sorvik_net/listener/coordinator.h"

#include <fmt/core.h>

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_utils/log.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace sorvik_net::listener {

namespace log = sorvik_utils::log;

namespace {
constexpr std::string_view kCoordinatorTarget = "sorvik_net::listener";
constexpr std::string_view kOfficeModeKey = "connectivity.office_mode";
constexpr auto kSettingsWait = std::chrono::milliseconds(100);
}  // namespace

ServerListenerCoordinator::ServerListenerCoordinator(std::uint16_t port, tessa_identity::AppInfo app_info,
                                                     std::shared_ptr<sorvik_runtime::store::GlobalState> global_state,
                                                     PairingApproval pairing_approval,
                                                     std::shared_ptr<tessa_key_store::TessaKeyStorage> key_storage,
                                                     ListenerCoordinatorOptions options)
    : global_state_(std::move(global_state)), key_storage_(std::move(key_storage)) {
  // The members are used from here on, because the shared pointers passed in were moved from in
  // the initializer list.
  connectivity_observer_.emplace(global_state_->connectivity.observe());
  log::info(kCoordinatorTarget, "Creating tcp listeners - connection filter: {}",
            sorvik_runtime::store::connectivity::name(global_state_->connectivity.allowed_data_link_type()));

  HandshakeWorkerParts parts{std::nullopt, std::nullopt, app_info, global_state_, key_storage_, std::move(pairing_approval)};
  auto quic = tessa_sync_quic::server::QuicListener::server(port, key_storage_, options.quic);
  if (quic) {
    // A reference binding, so the moves below take the parts out of quic itself; the address must
    // be asked for before the listener is moved.
    auto& [listener, approval_events] = *quic;
    if (!listener.local_addr()) listening_failure_ = fmt::format("no QUIC endpoint could bind UDP port {}", port);
    parts.quic_worker.emplace(std::move(listener), global_state_);
    parts.approval_events.emplace(std::move(approval_events));
  } else {
    // A failed listener does not abort construction: the worker is built without the QUIC parts
    // and the reason is kept in listening_failure_.
    log::error(kCoordinatorTarget, "Error setting up listener: {}", quic.error().to_string());
    listening_failure_ = "Error setting up listener: " + quic.error().to_string();
  }
  handshake_worker_ = options.make_handshake_worker ? options.make_handshake_worker(std::move(parts))
                                                   : handshake_worker_factory(std::move(options.handshake_worker))(std::move(parts));

  advertiser_.emplace(app_info.identity.app_identity, std::move(options.registrar));
  const bool office_mode = global_state_->connectivity.office_mode();
  const bool wifi_enabled = global_state_->connectivity.wifi_enabled();
  log::info(kCoordinatorTarget, "Creating listener with office_mode: {} wifi_enabled: {}", office_mode, wifi_enabled);
  // The advertiser has already tried to register in its constructor, so this withdraws the
  // announcement when office mode is on or Wi-Fi is off, and otherwise gives a refused
  // registration a second try.
  advertiser_->set_enabled(!office_mode && wifi_enabled);
  has_wifi_interface_ = false;
}

// The worker is stopped while the announcement and the shared state still exist, then the
// announcement ends, and only then is the worker released.
ServerListenerCoordinator::~ServerListenerCoordinator() {
  if (handshake_worker_) handshake_worker_->stop();
  advertiser_.reset();
  handshake_worker_.reset();
}

void ServerListenerCoordinator::set_enabled(bool enabled) {
  log::info(kCoordinatorTarget, "Setting USB and WiFi listeners enabled: [{}]", enabled);
  handshake_worker_->set_enabled(enabled);
  handshake_worker_->set_usb_listener_enabled(enabled);
  // True in this flag holds the announcement back, so enabling stores false: with office mode off
  // and Wi-Fi enabled, update_discovery then announces.
  has_wifi_interface_ = !enabled;
  update_discovery();
}

// Takes at most one event per call. An empty return means either that none was waiting or that one
// of another kind was consumed and logged, so it does not prove that nothing is left.
std::optional<ServerListenerCoordinator::Outcome> ServerListenerCoordinator::try_session() {
  auto event = handshake_worker_->try_event();
  if (!event) return std::nullopt;
  if (auto* result = std::get_if<HandshakeEvent::Result>(&event->value)) {
    if (const auto* error = std::get_if<ListenerError>(&result->outcome)) {
      log::info(kCoordinatorTarget, "Handshake event: Err({})", error->debug());
    } else {
      const auto& pending = std::get<PendingConnectedSession>(result->outcome);
      log::info(kCoordinatorTarget, "Handshake event: Ok(PendingConnectedSession {{ pending_connected_session: {}, peer_name: {:?}, known_host: {} }})",
                pending.pending_connected_session.debug(), pending.peer_name, pending.known_host ? "Some(KnownHost)" : "None");
    }
    return std::move(result->outcome);
  }
  log::warn(kCoordinatorTarget, "Received unexpected handshake event: {}", event->debug());
  return std::nullopt;
}

void ServerListenerCoordinator::reset_pairing() {
  if (auto reset = key_storage_->reset_authorizations(); !reset) {
    log::error(kCoordinatorTarget, "Failed to reset identity store authorizations: {}", reset.error().to_string());
  }
}

void ServerListenerCoordinator::update_discovery() {
  const bool office_mode = global_state_->connectivity.office_mode();
  const bool wifi_enabled = global_state_->connectivity.wifi_enabled();
  const bool decision = !office_mode && wifi_enabled && !has_wifi_interface_;
  log::info(kCoordinatorTarget, "/conn: wifi update discovery: wifi interface available: {}, will enable: {} office_mode: {}", has_wifi_interface_,
            decision, office_mode);
  set_advertiser_enabled(decision);
}

// Drains the setting events, waiting up to 100 ms for each, so a call with nothing pending can
// take that long and a steady stream of events keeps it here. Events under other keys, or without
// a value, are consumed without effect.
void ServerListenerCoordinator::check_office_mode() {
  while (auto event = connectivity_observer_->next_timeout(kSettingsWait)) {
    if (*event && (*event)->keypath == kOfficeModeKey) {
      log::info(kCoordinatorTarget, "Office mode toggled, updating server discovery");
      update_discovery();
    }
  }
}

void ServerListenerCoordinator::set_advertiser_enabled(bool enabled) {
  log::debug(kCoordinatorTarget, "Setting wifi listener enabled: [{}]", enabled);
  advertiser_->set_enabled(enabled);
}

void ServerListenerCoordinator::update_has_wifi_interface(bool has_wifi_interface) {
  log::info(kCoordinatorTarget, "Updating discovery w/ has_wifi_interface: {}", has_wifi_interface);
  // Stored first because update_discovery reads the member.
  has_wifi_interface_ = has_wifi_interface;
  update_discovery();
}

}  // namespace sorvik_net::listener
