/*
 * Polls on one thread: ManagerLoop sets up its resources, repeats pass() until a step returns
 * Next::Exit, then releases them. Sessions enter in intake_step() and are merged into state_ by
 * new_session(), which starts services and sends events. Commands enter through take_command(),
 * which first serves those that metering_step() set aside. Each transition of state_ moves the old
 * state into ServerState and assigns the result back, so whatever is needed from the old state has
 * to be read beforehand.
 */
#include "sorvik_server/loop.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>
#include <thread>

#include "sorvik_net/external_socket.h"
#include "sorvik_net/overloaded.h"
#include "sorvik_runtime/sorvik_runtime/store/connectivity.h"
#include "sorvik_utils/log.h"
#include "tessa_sysinfo/network.h"

namespace sorvik_server {

namespace {
constexpr std::string_view kLoopTarget = "sorvik_server::server_manager";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using sorvik_net::Overloaded;
using sorvik_net::listener::ListenerError;
using sorvik_net::listener::PendingConnectedSession;

[[noreturn]] void fatal(std::string_view why) { throw std::runtime_error(std::string(why)); }

// Once its channel closes the legacy listener is gone for good; every pass would say so again.
log::RateLimit legacy_offline_line{std::chrono::minutes(1)};

std::string optional_text_debug(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({:?})", *text) : "None";
}

// What a step tells the pass: go on, start the next pass without the sleep, or end the thread.
enum class Next { Continue, Immediately, Exit };

class ManagerLoop {
 public:
  // c_ has to be initialised before o_, which refers to the options inside it; the members are
  // declared in that order.
  explicit ManagerLoop(LoopContext context) : c_(std::move(context)), o_(c_.options) {}

  void run() {
    set_up();
    bool sleep = false;
    // The first pass starts without a sleep. After that Next::Continue waits pass_sleep before the
    // next pass, while Next::Immediately goes straight into it, so a new state is acted on without
    // the 40 ms delay.
    for (;;) {
      if (sleep) std::this_thread::sleep_for(o_.pass_sleep);
      const Next next = pass();
      if (next == Next::Exit) break;
      sleep = next == Next::Continue;
    }
    tear_down();
  }

 private:
  // The pairing channels come first because the coordinator takes one end of them, and the
  // coordinator has to exist before its listening_failure() can be passed on.
  void set_up() {
    auto [approval, ends] = PairingApproval::create();
    pairing_from_listeners_ = std::move(ends.requests);
    pairing_to_listeners_ = std::move(ends.answers);
    coordinator_ = c_.coordinator_factory(
        CoordinatorSetup{c_.port, c_.app_info, c_.global_state, std::move(approval), c_.key_store});
    IdleState idle;
    // Without a start function, or when it fails, vitals_ stays empty: metering_step() still asks
    // the application for its throughput but has no vitals to update. On success the server object
    // goes into the idle state and the updater stays with the loop.
    if (c_.start_web_server) {
      auto started = c_.start_web_server();
      if (started) {
        idle.web_server = std::make_unique<sorvik_web_server::WebServer>(std::move(started->first));
        vitals_.emplace(std::move(started->second));
      } else {
        log::error(kLoopTarget, "Failed to start Vitals web server: {}, vitals disabled", started.error().to_string());
      }
    }
    // Said once the status server serves too, so a caller told "listening" can read its pages.
    if (c_.listening) c_.listening->set_value(coordinator_->listening_failure());
    state_ = ServerState::idle(std::move(idle));
    meter_tick_ = ch::tick(o_.meter_period);
    signal_tick_ = ch::tick(o_.signal_rtt_period);
    log::info(kLoopTarget, " Server Networks: {}", tessa_sysinfo::network::get_connected_networks());
    if (auto adapters = tessa_sysinfo::network::get_network_adapters()) {
      std::vector<std::string> names;
      for (const auto& a : *adapters) names.push_back(a.name);
      log::info(kLoopTarget, " Server Network adapters: {}", names);
    }
    alive_tick_ = ch::tick(o_.alive_period);
    if (c_.start_legacy_listener) legacy_ = c_.start_legacy_listener(c_.app_info);
  }

  // The releases of a stopping thread, in their order; the state stores are saved by the manager.
  void tear_down() {
    // The state goes first, while the coordinator still exists, and the coordinator goes before
    // the loop's ends of the pairing channels.
    state_ = ServerState();
    pending_external_.reset();
    legacy_.reset();
    meter_tick_ = {};
    signal_tick_ = {};
    alive_tick_ = {};
    vitals_.reset();
    coordinator_.reset();
    pairing_to_listeners_ = {};
    pairing_from_listeners_ = {};
  }

  // state_step() runs early, so intake_step() finds neither TerminatingServices nor
  // ConnectivityDisabled. intake_step() runs before command_step(), so an external socket offered
  // by a command is taken up in the following pass at the earliest. The legacy, pairing and intake
  // steps handle at most one item per pass each.
  Next pass() {
    if (alive_tick_.try_recv()) log_alive();
    legacy_step();
    coordinator_->check_office_mode();
    if (state_step() == Next::Exit) return Next::Exit;
    pairing_step();
    intake_step();
    if (auto next = notices_step(); next != Next::Continue) return next;
    if (auto next = command_step(); next != Next::Continue) return next;
    if (state_.check_service_terminated()) {
      log::warn(kLoopTarget, "server loop detected CaptureTerminated - stopping services and sessions.");
      log::info(kLoopTarget, "Server recv capture terminated event. Stopping services.");
      disconnect();
      return Next::Immediately;
    }
    if (auto next = metering_step(); next != Next::Continue) return next;
    service_event_step();
    return Next::Continue;
  }

  void log_alive() {
    const auto& node = c_.global_state->connectivity;
    log::info(kLoopTarget,
              " Server is alive with state: {}, connection filter: {}, office mode: {}, wifi enabled: {}, p2p "
              "enabled: {}",
              state_.debug(), sorvik_runtime::store::connectivity::name(node.allowed_data_link_type()),
              node.office_mode(), node.wifi_enabled(), node.direct_link_wifi_priority_enabled());
  }

  void send_or_die(ServerManagerEvent event, std::string_view why) {
    if (!c_.events.send(std::move(event))) fatal(why);
  }

  // --- shared procedures ---

  void disconnect() {
    state_ = ServerState::stop(std::move(state_));
    send_or_die({event::ClientDisconnected{}}, "Failed to send server event");
  }

  // Sessions and services stop first, then the listeners, and the application hears
  // ClientDisconnected and then ServicesStopped once both are done. Both events go out even when
  // no client was connected. The next pass follows at once and blocks in state_step() until
  // connectivity is enabled again or the loop stops.
  Next disable_connectivity() {
    log::info(kLoopTarget,
              "Server mutating to disabled `ConnectivityDisabled` state. Stopping all sessions, services, and "
              "connectivity listeners.");
    state_ = ServerState::disable_connections(std::move(state_));
    coordinator_->set_enabled(false);
    send_or_die({event::ClientDisconnected{}}, "Failed to send server `ClientDisconnected` event");
    log::info(kLoopTarget,
              "Server mutated to `ConnectivityDisabled` state.  Informing sever manager that services have "
              "stopped.");
    send_or_die({event::ServicesStopped{}}, "Failed to send `ServicesStopped` server event");
    return Next::Immediately;
  }

  Next stop() {
    state_ = ServerState::stop(std::move(state_));
    return Next::Exit;
  }

  void offer_external_socket(const command::ExternalSocketRuntimeAvailable& c) {
    // An earlier session still waiting is dropped first, whichever adapter it was for, so at most
    // one is pending and a notice of unavailability also withdraws one that intake_step() has not
    // consumed.
    pending_external_.reset();
    if (c.available) {
      log::info(kLoopTarget, "Adding external socket session `{}`", sorvik_net::connectivity::adapter_type_name(c.adapter));
      pending_external_ = sorvik_net::external_socket::ExternalSocket::new_pending_connected_session(
          sorvik_net::session::Role::Server, c.adapter);
    } else {
      log::info(kLoopTarget, "Shutting down external socket session `{}`",
                sorvik_net::connectivity::adapter_type_name(c.adapter));
      state_.shutdown_external(c.adapter);
    }
  }

  // The next command: one kept from a wait first, else one from the channel without waiting.
  std::optional<ServerManagerCommand> take_command() {
    // Kept commands were received before anything still in the channel, so serving them first
    // preserves the order of arrival. With Disconnect kept and ResetPairing in the channel, this
    // call returns Disconnect and the next one ResetPairing.
    if (!kept_.empty()) {
      auto command = kept_.front();
      kept_.pop_front();
      return command;
    }
    auto received = c_.commands.try_recv();
    if (!received) return std::nullopt;
    return *received;
  }

  // --- pass steps ---

  void legacy_step() {
    if (!legacy_) return;
    auto received = legacy_->events.try_recv();
    if (received) {
      // A legacy client is reported as PeerIsOlder with the version it sent; our own version is
      // not compared here.
      event::IncompatibleNetProtocol e{legacy_packet(received->peer_info),
                                       {ProtocolIncompatible::Kind::PeerIsOlder,
                                        received->protocol_incompatible.peer_version}};
      if (!c_.events.send({std::move(e)})) log::error(kLoopTarget, "Failed to notify of old client, event channel disconnected");
    } else if (received.error() == ch::TryRecvError::Disconnected) {
      legacy_offline_line.error(kLoopTarget, "Legacy listener offline...");
    }
  }

  // Acts in two states and lets the others pass. TerminatingServices becomes Idle within this
  // call. ConnectivityDisabled holds the whole loop here, so no alive line, pairing request,
  // session or metering is handled until it ends.
  Next state_step() {
    if (state_.is<ServerState::TerminatingServices>()) {
      log::info(kLoopTarget, "Services terminated - sleeping before enabling listeners and mutating to idle.");
      // There is one sleep before the listeners are enabled and one after, 1000 ms each by
      // default, so commands wait about two seconds in their channel. A session offered meanwhile
      // is first looked at by intake_step(), when the state is idle.
      std::this_thread::sleep_for(o_.terminating_sleep);
      log::debug(kLoopTarget, "TerminatingServices enabling listeners before mutating to idle.");
      coordinator_->set_enabled(true);
      std::this_thread::sleep_for(o_.terminating_sleep);
      log::info(kLoopTarget, "server mutating from terminating services to idle state - ready for connection");
      // take_idle() hands over the idle part of the old state, which is where set_up() placed the
      // web server.
      state_ = ServerState::idle(std::move(state_).take_idle());
      return Next::Continue;
    }
    if (!state_.is<ServerState::ConnectivityDisabled>()) return Next::Continue;
    for (;;) {
      log::info(kLoopTarget, "Server in `ConnectivityDisabled` state - blocking until we recv a server manager command.");
      std::optional<ServerManagerCommand> command;
      // Kept commands have to be used up before blocking on the channel. If metering_step() set
      // aside a disable and then an enable, the enable is still in kept_ at this point, and recv()
      // alone would wait without seeing it.
      if (!kept_.empty()) {
        command = kept_.front();
        kept_.pop_front();
      } else {
        auto received = c_.commands.recv();
        if (!received) {
          log::error(kLoopTarget, "Failed to recv server manager command: {}", ch::to_string(received.error()));
          // Every sender is gone: nothing can wake this wait any more.
          return stop();
        }
        command = *received;
      }
      if (auto* s = std::get_if<command::SetConnectivityEnabled>(&command->value)) {
        if (s->enabled) {
          log::info(kLoopTarget, "Mutating from `ConnectivityDisabled` state to `Idle` state.");
          coordinator_->set_enabled(true);
          state_ = ServerState::idle(std::move(state_).take_idle());
          return Next::Continue;
        }
        log::error(kLoopTarget,
                   "Received unexpected cmd to disable connectivity when the server is already in the "
                   "`ConnectivityDisabled` state.");
        continue;
      }
      if (command->is<command::Stop>()) return stop();
      // Other commands are used up and dropped here, not saved for later: an ApprovePairing or
      // Disconnect sent while disabled has no effect once connectivity returns.
      log::error(kLoopTarget, "Received unexpected cmd during `ConnectivityDisabled` state: {}", command->debug());
    }
  }

  void pairing_step() {
    auto received = pairing_from_listeners_.try_recv();
    if (!received) {
      if (received.error() == ch::TryRecvError::Disconnected) {
        log::error(kLoopTarget, "Error while checking for listener pairing approval: Disconnected");
      }
      return;
    }
    auto* request = std::get_if<PairingEvent::Request>(&received->value);
    if (!request) {
      log::warn(kLoopTarget, "Unexpected PairingEvent: {}", received->debug());
      return;
    }
    log::info(kLoopTarget, "Received pairing event: {} ({}) -> {}", request->peer.name, request->peer.peer_id.to_string(),
              received->debug());
    // The application's ApprovePairing answers this request whenever it comes; the loop goes on
    // meanwhile, and no answer is ever made up for it. A later request supersedes it: the
    // listeners ask about one peer at a time, so by then this one is over on their side.
    if (pairing_asked_ && *pairing_asked_ != request->peer.peer_id) {
      log::info(kLoopTarget, "Pairing request for {} supersedes the unanswered one for {}", request->peer.peer_id.to_string(),
                pairing_asked_->to_string());
    }
    // PairRequest carries just the name and ApprovePairing just a yes or no, so the peer id kept
    // here is what ties the later answer to a peer.
    pairing_asked_ = request->peer.peer_id;
    send_or_die({event::PairRequest{request->peer.name}}, "Failed to send pairing request");
  }

  // One request takes one answer: the first ApprovePairing uses up pairing_asked_, and a second
  // one is logged as unexpected and goes nowhere.
  void answer_pairing(bool approved) {
    if (!pairing_asked_) {
      log::warn(kLoopTarget, "Unexpected command");
      return;
    }
    auto answer = PairingEvent::answer(*pairing_asked_, approved);
    // Cleared before the send, so an answer that does not get through is not sent again. The send
    // limit, 1000 ms by default, bounds how long a full channel can hold up the loop.
    pairing_asked_.reset();
    log::info(kLoopTarget, "Approval result: {}", answer.debug());
    if (auto sent = pairing_to_listeners_.send_timeout(std::move(answer), o_.pairing_result_send_limit); !sent) {
      log::error(kLoopTarget, "Error sending approval result to listener: {}",
                 sent.error().kind == ch::SendTimeoutErrorKind::Timeout ? "Timeout(..)" : "Disconnected(..)");
    }
  }

  // A listener's offer goes before a waiting external socket. A failed offer ends the step and
  // leaves the external session for a later pass.
  void intake_step() {
    auto offer = coordinator_->try_session();
    std::optional<PendingConnectedSession> session;
    if (offer) {
      if (auto* failure = std::get_if<SessionFailure>(&*offer)) {
        report_failure(*failure);
        return;
      }
      session = std::move(std::get<PendingConnectedSession>(*offer));
    } else if (pending_external_) {
      session = std::move(*pending_external_);
      // Moving the value out of an optional leaves it engaged, so without the reset a later pass
      // would offer the emptied session again.
      pending_external_.reset();
      log::debug(kLoopTarget, "/awdl:2 consuming pending external socket");
    } else {
      return;
    }
    new_session(std::move(*session));
  }

  void report_failure(const SessionFailure& failure) {
    using Kind = ListenerError::Kind;
    const auto& e = failure.error;
    // A failure without the peer's packet (a handshake that never read one) reports an empty one.
    const auto packet = failure.packet.value_or(PeerInfoPacket{});
    const auto peer_text = failure.packet ? failure.packet->debug() : e.detail;
    if (e.kind == Kind::IncompatibleProtocol) {
      log::error(kLoopTarget, "Incompatible network protocol protocol versions.  Ours vs. peer: {} != {}",
                 sorvik_net::handshake::protocol::kProtocolVersion, peer_text);
      // The result read in the handshake is preferred. Without it the direction comes from the
      // listener error, where anything but PeerIsNewer counts as older, and the peer's version is
      // given as 0.
      const auto incompatible = failure.incompatible.value_or(ProtocolIncompatible{
          e.incompatible == sorvik_net::listener::ProtocolIncompatible::PeerIsNewer ? ProtocolIncompatible::Kind::PeerIsNewer
                                                                                    : ProtocolIncompatible::Kind::PeerIsOlder,
          0});
      send_or_die({event::IncompatibleNetProtocol{packet, incompatible}}, "Failed to send server event");
      return;
    }
    if (e.kind == Kind::IncompatibleApplication) {
      log::error(kLoopTarget, "Incompatible applications.  Ours vs. peer: {} != {}",
                 tessa_identity::display_name(c_.app_info.identity.app_identity),
                 failure.packet ? std::string(tessa_identity::display_name(packet.app_info.identity())) : peer_text);
      const auto now = o_.now();
      // The interval runs from the last alert sent, since a skipped one does not move
      // last_incompatible_alert_. With 5000 ms and an alert at 0, attempts at 3000 and 5000 ms are
      // skipped and one at 5001 ms is reported.
      if (last_incompatible_alert_ && now - *last_incompatible_alert_ <= o_.incompatible_alert_interval) {
        log::debug(kLoopTarget, "Too soon to show incompatible application alert - skipping.");
        return;
      }
      last_incompatible_alert_ = now;
      send_or_die({event::IncompatibleApplication{packet}}, "Failed to send server event");
      return;
    }
    log::error(kLoopTarget, "Session error: {}", e.debug());
  }

  void new_session(PendingConnectedSession session) {
    log::debug(kLoopTarget, "/conn server: New discovered session: {}",
               sorvik_net::connectivity::adapter_type_name(session.pending_connected_session.resolved_adapter_type()));
    auto ssid = c_.wifi_ssid ? c_.wifi_ssid() : std::nullopt;
    log::info(kLoopTarget, "\n*** WIFI: {}", optional_text_debug(ssid));
    c_.global_state->connectivity.set_current_wifi_ssid(ssid);
    // Copied now because session is moved into compare_session(), and ServicesStarted needs the
    // name afterwards.
    PeerName peer_name = session.peer_name;
    auto result = ServerState::compare_session(std::move(state_), std::move(session), c_.connectivity);
    if (result.has_wifi_interface) {
      log::debug(kLoopTarget, "Server: wifi session connected, disabling wifi listener.");
      coordinator_->update_has_wifi_interface(true);
    }
    log::info(kLoopTarget, "/conn: new nq: {}", network_quality_debug(result.network_quality));
    auto quality = result.network_quality;
    const bool created = result.created_state.has_value();
    const bool made_active = result.made_active;
    state_ = std::move(result).new_state();
    if (created) {
      bool started = false;
      state_ = ServerState::start_services(std::move(state_), c_.services, started);
      // When the services do not start, the application gets neither event. On success
      // ClientConnected comes first; it is left out if the state has no connection data, while
      // ServicesStarted is still sent.
      if (!started) return;
      log::info(kLoopTarget, "Server: services started, informing server manager with `ClientConnected` and ServicesStarted events");
      auto data = state_.connection_data(quality);
      if (data) send_or_die({event::ClientConnected{std::move(*data)}}, "Failed to send server event");
      send_or_die({event::ServicesStarted{std::move(peer_name)}}, "Failed to send server event");
      return;
    }
    if (!made_active) return;
    if (quality) {
      log::info(kLoopTarget,
                "Server: services already started and informing server manager of new NQ with `ConnectionTypeChanged` "
                "event.");
      send_or_die({event::ConnectionTypeChanged{quality}}, "Failed to send server event");
      state_.update_network_quality(*quality);
    } else {
      log::warn(kLoopTarget, "Active interface type mutated but network quality is not available: None");
    }
  }

  Next notices_step() {
    auto* connectivity = state_.connectivity();
    if (!connectivity) return Next::Continue;
    // Read before stop() replaces state_, which afterwards no longer tells whether services had
    // been running.
    const bool services = state_.is<ServerState::ActiveServices>();
    auto notice = connectivity->check_commands();
    if (!notice) return Next::Continue;
    using Result = sorvik_net::connectivity_state::ConnectivityCommandResult;
    if (std::holds_alternative<Result::Terminated>(notice->value)) {
      state_ = ServerState::stop(std::move(state_));
      // new_session() sends ClientConnected once services have started, so a connection that ends
      // without them is not announced as disconnected. The listeners are enabled again either way.
      if (!services) {
        coordinator_->set_enabled(true);
        log::info(kLoopTarget, "Server is now in idle state: {}", state_.debug());
        return Next::Continue;
      }
      log::info(kLoopTarget, "Session terminated. Informing server `ClientDisconnected` and enabling listener advertiser.");
      send_or_die({event::ClientDisconnected{}}, "Failed to send server event");
      coordinator_->set_enabled(true);
      log::info(kLoopTarget, "Server is now in idle state: {}", state_.debug());
      return Next::Immediately;
    }
    if (services && std::holds_alternative<Result::UpdatedNetworkQuality>(notice->value)) {
      auto quality = connectivity->network_quality();
      log::info(kLoopTarget, "/conn: server_loop conn changed interfaces: {}", network_quality_debug(quality));
      if (!c_.events.send({event::ConnectionTypeChanged{quality}})) {
        log::error(kLoopTarget, "Error updating server manager with new NQ: Disconnected");
      }
      if (quality) state_.update_network_quality(*quality);
    }
    return Next::Continue;
  }

  Next command_step() { return dispatch_command(take_command()); }

  Next dispatch_command(std::optional<ServerManagerCommand> command) {
    if (!command) return Next::Continue;
    return std::visit(
        Overloaded{
            [&](const command::Stop&) { return stop(); },
            [&](const command::ApprovePairing& a) {
              answer_pairing(a.approved);
              return Next::Continue;
            },
            [&](const command::MeteredThroughputUpdate&) {
              // An update read here came outside metering_step()'s wait, for instance after its
              // time limit, and is dropped.
              log::warn(kLoopTarget, "Unexpected command");
              return Next::Continue;
            },
            [&](const command::Disconnect&) {
              disconnect();
              return Next::Continue;
            },
            [&](const command::DebugCommand&) {
              log::info(kLoopTarget, "Debug Command - Telling client to crash");
              state_.send_client_test_crash();
              return Next::Continue;
            },
            [&](const command::SetConnectivityEnabled& s) {
              if (!s.enabled) return disable_connectivity();
              log::warn(kLoopTarget,
                        "Unexpected command to enable connectivity. The server must be in the `ConnectivityDisabled` "
                        "state to re-enable connectivity.");
              return Next::Continue;
            },
            [&](const command::ResetPairing&) {
              log::info(kLoopTarget, "Resetting our pairing information...");
              coordinator_->reset_pairing();
              return Next::Continue;
            },
            [&](const command::ExternalSocketRuntimeAvailable& e) {
              offer_external_socket(e);
              return Next::Continue;
            },
        },
        command->value);
  }

  // Asks the application for its throughput when the meter ticker is due and the connection has a
  // quality snapshot; without one it neither asks nor waits. The wait blocks the loop, so this
  // step reads the command channel itself and sets aside what it cannot use yet.
  Next metering_step() {
    if (!meter_tick_.try_recv()) return Next::Continue;
    auto quality = state_.check_quality();
    if (!quality) return Next::Continue;
    auto snapshot = sorvik_net::connectivity::NetworkQuality::data(*quality);
    if (!snapshot) return Next::Continue;
    send_or_die({event::MeteredThroughputRequest{}}, "Failed to send `ServerManagerEvent::MeteredThroughputUpdate`");

    // The answer is the next MeteredThroughputUpdate; other commands wait their turn (Stop ends
    // the wait at once), and an application silent past the limit counts as 0.
    double metered = 0.0;
    // Fixed once, so other commands do not extend the wait: with a limit of 1000 ms and a
    // Disconnect at 600 ms, 400 ms remain. It is taken from the real clock, not from o_.now.
    const auto deadline = Clock::now() + o_.metered_answer_limit;
    for (;;) {
      auto command = c_.commands.recv_deadline(deadline);
      if (!command) {
        if (command.error() == ch::RecvTimeoutError::Disconnected) {
          log::error(kLoopTarget, "Failed to recv server manager command: {}", ch::to_string(ch::RecvError::Disconnected));
        } else {
          log::warn(kLoopTarget, "No metered throughput answer within {} ms - using 0", o_.metered_answer_limit.count());
        }
        break;
      }
      if (auto* m = std::get_if<command::MeteredThroughputUpdate>(&command->value)) {
        // Converts bytes per second to MiB per second: 5,242,880 becomes 5.0.
        metered = static_cast<double>(m->bytes_per_second) / 1'048'576.0;
        break;
      }
      if (command->is<command::Stop>()) {
        log::info(kLoopTarget, "Received `Stop` cmd while waiting for `UpdateMeteredThroughput` - processing Stop cmd");
        return stop();
      }
      log::info(kLoopTarget, "Keeping {} until the metered throughput is answered", command->debug());
      kept_.push_back(*command);
    }
    if (vitals_) {
      vitals_->update(sorvik_web_server::VitalsData{snapshot->connection_type, snapshot->last_rtt, snapshot->rtt,
                                                    snapshot->last_throughput, snapshot->throughput, metered});
    }
    // This ticker is read only once a snapshot has been obtained, so the signal RTT is left as it
    // is while there is no connection to measure.
    if (signal_tick_.try_recv()) c_.global_state->connectivity.update_signal_rtt(snapshot->signal_rtt);
    return Next::Continue;
  }

  // Forwards at most one event per pass. std::get throws when the event holds another alternative,
  // so a new kind of service event needs its own branch ahead of it.
  void service_event_step() {
    auto e = state_.check_service_event();
    if (!e) return;
    log::info(kLoopTarget, "Server recv `ServicesEvent`: Video(..)");
    // The video service reports its start with the encoder's initial state; no flavour registers
    // it yet, so its report is handed on as it is.
    auto& video = std::get<ServerServiceEvent::Video>(e->value);
    send_or_die({event::VideoStarted{std::move(video.event)}}, "Failed to send server event");
  }

  LoopContext c_;
  const LoopOptions& o_;
  ServerState state_;
  std::unique_ptr<ListenerCoordinator> coordinator_;
  ch::Receiver<PairingEvent> pairing_from_listeners_;
  ch::Sender<PairingEvent> pairing_to_listeners_;
  std::optional<sorvik_web_server::VitalsUpdater> vitals_;
  ch::Receiver<ch::Instant> meter_tick_;
  ch::Receiver<ch::Instant> signal_tick_;
  ch::Receiver<ch::Instant> alive_tick_;
  std::optional<LegacyEvents> legacy_;
  std::optional<PendingConnectedSession> pending_external_;
  std::optional<Clock::time_point> last_incompatible_alert_;
  // The peer of the pairing request the application was last asked about and has not answered.
  std::optional<tessa_peer_identity::PeerId> pairing_asked_;
  // Filled at the back by metering_step() and emptied from the front by take_command() and
  // state_step().
  std::deque<ServerManagerCommand> kept_;
};

}  // namespace

// Packet members not set here keep their defaults. app_info and os_info are filled by position, so
// the order inside the braces has to match the order of the target's members.
PeerInfoPacket legacy_packet(const sorvik_net::handshake::legacy::LegacyClientInfo& client) {
  PeerInfoPacket packet;
  packet.protocol_version = client.protocol_version;
  packet.app_info = {client.app_info.identifier, client.app_info.version, client.app_info.build};
  packet.hostname = client.hostname;
  packet.os_info = {client.os_info.name, client.os_info.version};
  packet.peer_id = tessa_peer_identity::PeerId(client.peer_id.bytes);
  return packet;
}

// The listener lives as long as keep_alive or a copy of it, so the loop's legacy_.reset() gives up
// the event receiver and its hold on the listener together.
LegacyEvents start_legacy_listener(const tessa_identity::AppInfo& app_info) {
  auto listener = std::make_shared<sorvik_net::handshake::legacy::LegacyListener>(
      sorvik_net::handshake::legacy::start_dummy_v2_server(app_info));
  return LegacyEvents{listener->events(), listener};
}

// Returns after Stop, or when the last command sender goes while connectivity is disabled. A
// mandatory event that cannot be sent leaves it as an exception instead, past tear_down().
void server_loop(LoopContext context) { ManagerLoop(std::move(context)).run(); }

}  // namespace sorvik_server
