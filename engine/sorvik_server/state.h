// ServerState: the state machine of the one client connection the manager thread serves. Every
// phase change takes the state by value and returns the next one; the state sends no events, it
// returns what the loop needs to build them. Manager thread only; nothing here is locked.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sorvik_net/connectivity_state/connectivity_state.h"
#include "sorvik_net/router/router.h"
#include "sorvik_server/commands.h"
#include "sorvik_services/shared/service.h"
#include "sorvik_services/shared/session_services.h"
#include "sorvik_web_server/web_server.h"

namespace sorvik_server {

using sorvik_net::connectivity_state::ConnectivityOptions;
using sorvik_net::connectivity_state::ConnectivityState;
using sorvik_net::connectivity_state::LinkSettings;
using sorvik_net::listener::PendingConnectedSession;
using sorvik_net::router::Router;
using sorvik_services_shared::ServerServiceEvent;
using sorvik_services_shared::ServiceLists;
using sorvik_services_shared::SessionReadyState;
using sorvik_services_shared::session_services::RunningService;

inline constexpr std::size_t kUnhandledStreamCapacity = 10;
inline constexpr std::size_t kUnhandledSessionCapacity = 10;
inline constexpr std::size_t kUnhandledLostCapacity = 500;

// What the server keeps between sessions: the status web server, when it started.
struct IdleState {
  std::unique_ptr<sorvik_web_server::WebServer> web_server;
};

struct SessionState {
  std::unique_ptr<ConnectivityState> connectivity;
  IdleState idle;
};

struct ServicesState {
  SessionReadyState ready;
  sorvik_net::session::SessionReceivers receivers;
  sorvik_utils::channel::Receiver<ServerServiceEvent> events;
  std::vector<RunningService> services;
  std::unique_ptr<SessionState> session;
  std::optional<Router> router;
};

// How the connectivity state of a new connection is made: the link settings it reads and writes
// (the state root's connectivity node) and its intervals.
struct ConnectivitySetup {
  std::shared_ptr<LinkSettings> settings;
  ConnectivityOptions options;
};

class ServerState;

struct CompareDiscoveredSessionResult;

class ServerState {
 public:
  struct Idle {
    IdleState idle;
  };
  struct ActiveSession {
    std::unique_ptr<SessionState> session;
  };
  struct ActiveServices {
    std::unique_ptr<ServicesState> services;
  };
  struct TerminatingServices {
    IdleState idle;
  };
  struct ConnectivityDisabled {
    IdleState idle;
  };
  using Value = std::variant<Idle, ActiveSession, ActiveServices, TerminatingServices, ConnectivityDisabled>;

  ServerState() : value(Idle{}) {}
  explicit ServerState(Value v) : value(std::move(v)) {}
  static ServerState idle(IdleState idle) { return ServerState(Idle{std::move(idle)}); }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  // "Idle", "Active Session", "Active Services - Sessions: [...]", "Terminating Services", ...
  std::string debug() const;

  // Moves the idle data out of Idle, TerminatingServices or ConnectivityDisabled (empty otherwise).
  IdleState take_idle() &&;

  static CompareDiscoveredSessionResult compare_session(ServerState state, PendingConnectedSession pending,
                                                        const ConnectivitySetup& setup);
  std::optional<NetworkQualityLock> check_quality() const;
  static ServerState start_services(ServerState state, const ServiceLists& lists, bool& started);
  std::optional<ConnectionData> connection_data(std::optional<NetworkQualityLock> network_quality) const;
  std::optional<ServerServiceEvent> check_service_event() const;
  bool check_service_terminated() const;
  void update_network_quality(NetworkQualityLock network_quality);
  void shutdown_external(ResolvedAdapterType type) const;
  void send_client_test_crash() const;
  static ServerState stop(ServerState state);
  static ServerState disable_connections(ServerState state);

  // The connectivity state of the current session, if any.
  ConnectivityState* connectivity() const;

  Value value;
};

struct CompareDiscoveredSessionResult {
  std::optional<ServerState> current_state;
  std::optional<ServerState> created_state;
  std::optional<NetworkQualityLock> network_quality;
  bool has_wifi_interface = false;
  bool made_active = false;

  ServerState new_state() &&;
};

}  // namespace sorvik_server
