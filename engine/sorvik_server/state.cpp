/*
 * Moves the server through its states: idle, a session without services, a session with running
 * services, terminating, and connectivity disabled. The transitions take the state by value and
 * return the next one, so the caller must store what comes back. A first connection turns idle
 * into an active session, start_services builds the router and services on top of it, and stop
 * takes them down again. The idle state, which holds the web server, is carried along inside
 * whichever state is current and is handed on at each change. The remaining methods query or steer
 * the current state and mostly answer with nothing, or a log line, when it does not fit.
 */
#include "sorvik_server/state.h"

#include <fmt/format.h>

#include "sorvik_net/overloaded.h"
#include "sorvik_net/protocol/network_message.h"
#include "sorvik_services/server/event/input_service.h"
#include "sorvik_utils/log.h"

namespace sorvik_server {

namespace {
constexpr std::string_view kStateTarget = "sorvik_server::state";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using sorvik_net::Overloaded;
using sorvik_net::connectivity::adapter_type_name;

constexpr std::string_view kTerminating = "Server is busy actively terminating services.";

// Adds the pending session to an existing connectivity state and reads back what the loop needs.
CompareDiscoveredSessionResult add_to(ServerState state, ConnectivityState& connectivity,
                                      PendingConnectedSession pending) {
  // The interface is added first, so the quality and Wi-Fi answers read below already take the new
  // link into account.
  auto answer = connectivity.add_interface(std::move(pending));
  CompareDiscoveredSessionResult result;
  result.network_quality = connectivity.network_quality();
  result.has_wifi_interface = connectivity.has_wifi_interface();
  // No answer from the connectivity state counts as not made active.
  result.made_active = answer && answer->made_active;
  result.current_state = std::move(state);
  return result;
}
}  // namespace

std::string ServerState::debug() const {
  return std::visit(Overloaded{
                        [](const Idle&) { return std::string("Idle"); },
                        [](const ActiveSession&) { return std::string("Active Session"); },
                        [](const ActiveServices& s) {
                          auto info = s.services->session->connectivity->active_connection();
                          return fmt::format("Active Services - Sessions: [{}]",
                                             info ? fmt::format("Some({})", info->debug()) : "None");
                        },
                        [](const TerminatingServices&) { return std::string("Terminating Services"); },
                        [](const ConnectivityDisabled&) { return std::string("Connectivity Disabled"); },
                    },
                    value);
}

// Hands over the idle state from whichever alternative holds it. For the two session states it is
// moved out of the session, while the connectivity and services stay behind in the consumed object
// and go when that is destroyed.
IdleState ServerState::take_idle() && {
  return std::visit(Overloaded{
                        [](Idle& s) { return std::move(s.idle); },
                        [](TerminatingServices& s) { return std::move(s.idle); },
                        [](ConnectivityDisabled& s) { return std::move(s.idle); },
                        [](ActiveSession& s) { return std::move(s.session->idle); },
                        [](ActiveServices& s) { return std::move(s.services->session->idle); },
                    },
                    value);
}

// Null in the states without a session. The result is mutable although the method is const,
// because constness does not pass through the owning pointers; that is how const methods such as
// shutdown_external can act on the connections. The pointer stays owned by the state and must not
// outlive its session.
ConnectivityState* ServerState::connectivity() const {
  if (auto* s = std::get_if<ActiveSession>(&value)) return s->session->connectivity.get();
  if (auto* s = std::get_if<ActiveServices>(&value)) return s->services->session->connectivity.get();
  return nullptr;
}

// Offers a new connection to the state. Idle builds a connectivity state around it and answers
// with created_state; the other paths hand the given state back in current_state. Exactly one of
// the two is set on each return, which new_state relies on.
CompareDiscoveredSessionResult ServerState::compare_session(ServerState state, PendingConnectedSession pending,
                                                            const ConnectivitySetup& setup) {
  const auto type = pending.pending_connected_session.resolved_adapter_type();
  if (auto* idle = std::get_if<Idle>(&state.value)) {
    log::debug(kStateTarget,
               "****\n                New server state: AcceptedSession Idle -> Active session {}\n"
               "                ****",
               adapter_type_name(type));
    auto connectivity = std::make_unique<ConnectivityState>(setup.settings, setup.options);
    auto answer = connectivity->add_interface(std::move(pending));
    CompareDiscoveredSessionResult result;
    result.network_quality = connectivity->network_quality();
    result.has_wifi_interface = connectivity->has_wifi_interface();
    // The first link of a new connectivity state has no rival, so it counts as active without
    // consulting the answer; the failure branch below takes this back.
    result.made_active = true;
    if (!answer || !result.network_quality) {
      // A fresh connectivity state that did not take its first link: nothing to serve, stay idle.
      log::error(kStateTarget, "New connectivity state did not take its first interface: {}",
                 answer ? answer->debug() : "no answer");
      // Clears what was read above, so the caller sees no quality and no active link beside the
      // unchanged idle state.
      result.network_quality.reset();
      result.has_wifi_interface = false;
      result.made_active = false;
      result.current_state = std::move(state);
      return result;
    }
    // The idle state is moved only now that the link has been taken. Moving it earlier would leave
    // the failure return above with an emptied idle state.
    auto session = std::make_unique<SessionState>(SessionState{std::move(connectivity), std::move(idle->idle)});
    result.created_state = ServerState(ActiveSession{std::move(session)});
    return result;
  }
  if (auto* s = std::get_if<ActiveSession>(&state.value)) {
    log::debug(kStateTarget, "Evaluating new AcceptedSession active session: {}", adapter_type_name(type));
    // The reference is taken before state is moved away in the next line. It stays valid because
    // the connectivity state lives on the heap and only the pointer to it moves; s itself must not
    // be used after the move.
    auto& connectivity = *s->session->connectivity;
    return add_to(std::move(state), connectivity, std::move(pending));
  }
  if (auto* s = std::get_if<ActiveServices>(&state.value)) {
    auto& connectivity = *s->services->session->connectivity;
    return add_to(std::move(state), connectivity, std::move(pending));
  }
  // TerminatingServices (ConnectivityDisabled does not occur): the new connection closes here.
  log::warn(kStateTarget,
            "Server is terminating services - ignoring new_session request. Server should be in a "
            "non-terminating services state for acquiring a new session.");
  { auto closing = std::move(pending); }
  CompareDiscoveredSessionResult result;
  result.current_state = std::move(state);
  return result;
}

// Consumes the result. created_state is set only when idle became an active session; otherwise
// current_state holds the state that was passed in.
ServerState CompareDiscoveredSessionResult::new_state() && {
  if (created_state) return std::move(*created_state);
  return std::move(*current_state);
}

// The quality of the live connectivity state. Idle gives nothing without a log line, since having
// no client is normal there, while the terminating and disabled states also warn.
std::optional<NetworkQualityLock> ServerState::check_quality() const {
  if (is<TerminatingServices>()) {
    log::warn(kStateTarget, "{}", kTerminating);
    return std::nullopt;
  }
  if (is<ConnectivityDisabled>()) {
    log::warn(kStateTarget, "Cannot check quality because the server is in disabled connections state.");
    return std::nullopt;
  }
  if (auto* c = connectivity()) return c->network_quality();
  return std::nullopt;
}

// Turns an active session into active services and sets started only when that happened. The other
// states come back unchanged, so calling it again while services run does no harm to them.
ServerState ServerState::start_services(ServerState state, const ServiceLists& lists, bool& started) {
  started = false;
  if (state.is<Idle>()) {
    log::debug(kStateTarget, "idle -> idle, no services change");
    return state;
  }
  if (state.is<ActiveServices>()) {
    log::debug(kStateTarget, "active services already running, nothing to do");
    return state;
  }
  if (state.is<TerminatingServices>()) {
    log::warn(kStateTarget, "Server is terminating services. No services changed.");
    return state;
  }
  // Only ConnectivityDisabled is left to be caught here.
  if (!state.is<ActiveSession>()) return state;
  // Read while the session is still inside state, so the error return below hands back a complete
  // active session.
  auto quality = state.connectivity()->network_quality();
  if (!quality) {
    log::error(kStateTarget, "active session without network quality, services not started");
    return state;
  }
  log::debug(kStateTarget, "active session -> starting services");
  // From here on state holds an empty session pointer and must not be returned; the function can
  // only go on to build ActiveServices.
  auto session = std::move(std::get<ActiveSession>(state.value).session);
  // Refers to the heap object, so it survives the move of the session pointer into ServicesState
  // below.
  auto& connectivity = *session->connectivity;
  const auto senders = connectivity.static_senders();
  Router router(connectivity.static_receivers());

  // Three bounded channels take the traffic the router files as unhandled: streams, session
  // messages and losses. The router gets the sending ends before the services start, and the
  // receiving ends are kept in ServicesState, from where connection_data passes them on.
  auto [stream_tx, stream_rx] = ch::bounded<sorvik_net::session::MessageBatch>(kUnhandledStreamCapacity);
  router.register_unhandled_stream_sender(std::move(stream_tx));
  auto [session_tx, session_rx] = ch::bounded<sorvik_net::session::MessageBatch>(kUnhandledSessionCapacity);
  router.register_unhandled_session_sender(std::move(session_tx));
  auto [lost_tx, lost_rx] = ch::bounded<sorvik_net::session::LostBatch>(kUnhandledLostCapacity);
  router.register_unhandled_lost_sender(std::move(lost_tx));

  // One call makes both the ready state, which the services are started with, and the receiver
  // that check_service_event polls. Both are kept in ServicesState for as long as the services
  // run.
  auto [ready, events] = SessionReadyState::make(*quality);
  auto running = sorvik_services_shared::session_services::start_services(lists, router, ready, senders);

  auto services = std::make_unique<ServicesState>(ServicesState{
      std::move(ready),
      sorvik_net::session::SessionReceivers{std::move(stream_rx), std::move(session_rx), std::move(lost_rx)},
      std::move(events), std::move(running), std::move(session), std::move(router)});
  started = true;
  return ServerState(ActiveServices{std::move(services)});
}

// Gathers the channels that serving a connection needs, and gives nothing unless services are
// running. The quality is passed in by the caller, not read here. Apart from that argument nothing
// is moved out, so it can be called again for a later connection.
std::optional<ConnectionData> ServerState::connection_data(std::optional<NetworkQualityLock> network_quality) const {
  auto* s = std::get_if<ActiveServices>(&value);
  if (!s) return std::nullopt;
  auto& services = *s->services;
  auto& connectivity = *services.session->connectivity;
  return ConnectionData{connectivity.static_senders(),
                        services.receivers,
                        std::move(network_quality),
                        connectivity.external_socket_channels_ref().ffi_channels(),
                        connectivity.external_socket_channel_collection(),
                        services.ready.input_events_rx};
}

std::optional<ServerServiceEvent> ServerState::check_service_event() const {
  if (auto* s = std::get_if<ActiveServices>(&value)) {
    // Takes at most one event and does not wait. An empty channel and a closed one both come back
    // as nothing, so a caller that wants to drain the events has to repeat the call.
    auto e = s->services->events.try_recv();
    if (e) return std::move(*e);
    return std::nullopt;
  }
  if (is<TerminatingServices>()) log::warn(kStateTarget, "{}", kTerminating);
  if (is<ConnectivityDisabled>()) {
    log::warn(kStateTarget,
              "Cannot check service event because the server is in disabled connections state and no services "
              "exist.");
  }
  return std::nullopt;
}

// Reads the flag in the ready state the services were started with. The answer is false in every
// other state, so false alone does not prove that services are running.
bool ServerState::check_service_terminated() const {
  if (auto* s = std::get_if<ActiveServices>(&value)) return s->services->ready.flag->load();
  if (is<TerminatingServices>()) log::warn(kStateTarget, "{}", kTerminating);
  if (is<ConnectivityDisabled>()) {
    log::warn(kStateTarget, "Cannot check service termination because the server is in disabled connections state.");
  }
  return false;
}

// Passes the new quality to the running services. An active session without services needs no such
// call, as start_services reads the current quality itself, so it ends in the warning like the
// remaining states.
void ServerState::update_network_quality(NetworkQualityLock network_quality) {
  if (auto* s = std::get_if<ActiveServices>(&value)) {
    sorvik_services_shared::session_services::update_network_quality(s->services->services, network_quality);
    return;
  }
  log::warn(kStateTarget, "Unexpected network quality update for state: {}", debug());
}

// Works with or without running services, since both session states carry a connectivity state.
void ServerState::shutdown_external(ResolvedAdapterType type) const {
  log::info(kStateTarget, "shutting down external socket with server state: {}", debug());
  if (auto* c = connectivity()) {
    c->shutdown_external(type);
    return;
  }
  log::warn(kStateTarget, "Unable to shutdown external due to current state: {}", debug());
}

void ServerState::send_client_test_crash() const {
  auto* c = connectivity();
  if (!c) return;
  const auto senders = c->static_senders();
  auto payload = sorvik_services_server::event::debug_create_crash_event();
  // Logged before the message is built, because the payload is moved into it on the next line.
  log::info(kStateTarget, "Sending crash event: [{}] ({} bytes)", fmt::join(payload, ", "), payload.size());
  auto message = sorvik_net::protocol::NetworkMessage::make(sorvik_net::protocol::Channel::Event, 2, std::move(payload));
  // try_send does not wait, so a full channel drops the message with a warning instead of holding
  // up the caller.
  auto sent = senders.session.try_send(
      sorvik_net::runtime::SocketSendEvent{sorvik_net::runtime::SocketSendEvent::Message{std::move(message)}});
  if (!sent) log::warn(kStateTarget, "Crash test not sent: the session's datagram channel is closed or full");
}

// Ends the session, if there is one. An active session goes straight back to idle, whereas running
// services lead to TerminatingServices. Idle returns unchanged and without a log line; the
// terminating and disabled states return unchanged with a warning.
ServerState ServerState::stop(ServerState state) {
  log::debug(kStateTarget, "Explicit services::stop() called.");
  if (auto* s = std::get_if<ActiveSession>(&state.value)) {
    log::info(kStateTarget, "Disconnecting from accepted session...");
    auto session = std::move(s->session);
    // The idle state is moved out first because the session owns it and is destroyed on the next
    // line.
    auto next = ServerState::idle(std::move(session->idle));
    session.reset();  // closes the client's connections
    return next;
  }
  if (auto* s = std::get_if<ActiveServices>(&state.value)) {
    log::info(kStateTarget, "Disconnecting from client...");
    auto services = std::move(s->services);
    // Rescues the web server before the session that holds it is released below.
    IdleState idle{std::move(services->session->idle.web_server)};
    // The services and the router are stopped while the session still exists; only then are its
    // connections closed, and the remaining channels go last with the ServicesState.
    sorvik_services_shared::session_services::stop_services(std::move(*services->router),
                                                            std::move(services->services));
    services->session.reset();
    services.reset();
    log::info(kStateTarget, "Server state mutating to terminating services state.");
    return ServerState(TerminatingServices{std::move(idle)});
  }
  if (state.is<TerminatingServices>()) log::warn(kStateTarget, "{}", kTerminating);
  if (state.is<ConnectivityDisabled>()) {
    log::warn(kStateTarget,
              "Cannot stop server state because the server is in disabled connections state and it should already "
              "be stopped.");
  }
  return state;
}

ServerState ServerState::disable_connections(ServerState state) {
  // stop closes any session first. Whatever it returns, be it idle, terminating or already
  // disabled, holds an idle state for take_idle to move out. Running services therefore end in
  // ConnectivityDisabled directly, without the caller seeing TerminatingServices. A second call
  // logs stop's warning and wraps the same idle state again.
  auto stopped = stop(std::move(state));
  return ServerState(ConnectivityDisabled{std::move(stopped).take_idle()});
}

}  // namespace sorvik_server
