// The manager thread's loop: one pass after another, 40 ms apart, it reads the application's
// commands, lets the listeners hand over sessions, starts and stops services through the server
// state and reports what happened as events. It owns the server state, the listener coordinator,
// the pairing channels, the legacy listener, the vitals updater and its tickers; nothing of it is
// shared or locked. A failed event send that the protocol cannot survive ends the thread with an
// exception carrying the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sorvik_net/handshake/legacy/listener.h"
#include "sorvik_server/builder.h"
#include "sorvik_server/commands.h"
#include "sorvik_server/listeners.h"
#include "sorvik_server/state.h"
#include "sorvik_web_server/vitals.h"
#include "sorvik_web_server/web_server.h"

namespace sorvik_server {

using Clock = std::chrono::steady_clock;

struct LoopOptions {
  std::chrono::milliseconds pass_sleep{40};
  std::chrono::milliseconds terminating_sleep{1000};
  std::chrono::milliseconds alive_period{10'000};
  std::chrono::milliseconds meter_period{50};
  std::chrono::milliseconds signal_rtt_period{300};
  // How long the application has to answer a metered-throughput request; past it the answer is 0.
  std::chrono::milliseconds metered_answer_limit{1'000};
  std::chrono::milliseconds incompatible_alert_interval{5'000};
  std::chrono::milliseconds pairing_result_send_limit{1'000};
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

using WebServerStart =
    std::function<std::expected<std::pair<sorvik_web_server::WebServer, sorvik_web_server::VitalsUpdater>,
                                sorvik_web_server::WebServerError>()>;

// The legacy listener's events, and whatever keeps the listener running.
struct LegacyEvents {
  sorvik_utils::channel::Receiver<sorvik_net::handshake::legacy::LegacyListenerEvent> events;
  std::shared_ptr<void> keep_alive;
};
using LegacyStart = std::function<LegacyEvents(const tessa_identity::AppInfo&)>;

// Everything the thread receives by move when it is spawned, and the seams tests replace.
struct LoopContext {
  EventSender events;
  CommandReceiver commands;
  tessa_identity::AppInfo app_info;
  sorvik_services_shared::ServiceLists services;
  SharedGlobalState global_state;
  SharedKeyStore key_store;
  std::uint16_t port = 44555;

  LoopOptions options;
  CoordinatorFactory coordinator_factory;
  WebServerStart start_web_server;
  LegacyStart start_legacy_listener;
  std::function<std::optional<std::string>()> wifi_ssid;
  // The link settings and intervals of each new connection's connectivity state.
  ConnectivitySetup connectivity;
  // Told, once the listeners are set up, why they do not listen (none: they do).
  std::shared_ptr<std::promise<std::optional<std::string>>> listening;
};

// Runs the loop on the calling thread until Stop.
void server_loop(LoopContext context);

// The legacy listener on its port with DNS-SD, as the real server runs it.
LegacyEvents start_legacy_listener(const tessa_identity::AppInfo& app_info);

// An old client's record in the form of the current handshake's peer packet.
PeerInfoPacket legacy_packet(const sorvik_net::handshake::legacy::LegacyClientInfo& client);

}  // namespace sorvik_server
