/*
 * Checks the server's state machine without a manager: idle, active session, active services,
 * terminating and disabled. A transition takes the old state by move and returns the next, so a
 * test carries one state through compare_session, start_services and stop and looks at which
 * alternative it holds. Sessions are real links over loopback from Links, while services are fakes
 * that write to a shared CallLog, so exact call order can be compared. Log captures are opened
 * just before the step under test, to leave out lines from the setup.
 */
#include "sorvik_server/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service_fakes.h"
#include "support/connectivity_fixture.h"
#include "sorvik_utils/log.h"

namespace sorvik_server {
namespace {

using sorvik_net::connectivity::ResolvedAdapterType;
using testing::CallLog;
using testing::isolated_fakes;
using ::testing::ElementsAre;
namespace log = sorvik_utils::log;

// Makes new in-memory link settings on each call, so nothing learned about a link carries over to
// another session or test.
ConnectivitySetup fast_setup() {
  return {std::make_shared<sorvik_net::connectivity_state::MemoryLinkSettings>(),
          sorvik_net::testing::fast_connectivity_options()};
}

// One pending session over loopback, its tablet side kept alive by the fixture.
struct Links {
  // Declare Links before the states that use its sessions: locals are destroyed in reverse order,
  // so the peers then outlive those states.
  std::vector<std::unique_ptr<sorvik_net::testing::SessionPeer>> peers;
  PendingConnectedSession make(ResolvedAdapterType type = ResolvedAdapterType::WiFi) {
    auto link = sorvik_net::testing::SessionLink::make(type);
    peers.push_back(std::move(link.peer));
    return sorvik_net::testing::pending_of(link);
  }
};

IdleState idle_with_web_server() {
  auto server = sorvik_web_server::WebServer::create(0);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(server.has_value());
  // The server lives on the heap, so its address stays the same while the states holding it are
  // moved. The stop test relies on that to recognise it.
  return IdleState{std::make_unique<sorvik_web_server::WebServer>(std::move(*server))};
}

// Shortest way to a state with a session and no services. The idle part passed in travels along
// inside the new state, so a web server placed in it can be found again after stop.
ServerState active_session(Links& links, IdleState idle = {}) {
  auto result = ServerState::compare_session(ServerState::idle(std::move(idle)), links.make(), fast_setup());
  return std::move(result).new_state();
}

TEST(ServerStateTest, TextFormsNameEachState) {
  EXPECT_EQ(ServerState().debug(), "Idle");
  EXPECT_EQ(ServerState(ServerState::TerminatingServices{}).debug(), "Terminating Services");
  EXPECT_EQ(ServerState(ServerState::ConnectivityDisabled{}).debug(), "Connectivity Disabled");
}

TEST(ServerStateTest, StopOnIdleLogsOnlyTheExplicitStop) {
  log::ScopedCapture capture(log::Level::Debug);
  auto next = ServerState::stop(ServerState());
  EXPECT_TRUE(next.is<ServerState::Idle>());
  std::vector<std::string> lines;
  // Keeps only lines from the state code, so debug output of other modules cannot break the exact
  // match.
  for (const auto& r : capture.records()) {
    if (r.target == "sorvik_server::state") lines.push_back(r.message);
  }
  EXPECT_THAT(lines, ElementsAre("Explicit services::stop() called."));
}

TEST(ServerStateTest, FirstSessionInIdleBecomesActiveAndIsMadeActive) {
  Links links;
  auto result = ServerState::compare_session(ServerState(), links.make(), fast_setup());
  // Nothing is left of the old state: the idle state was turned into the created one. A session
  // refused during termination gives the reverse, current_state set and created_state empty.
  EXPECT_FALSE(result.current_state.has_value());
  ASSERT_TRUE(result.created_state.has_value());
  EXPECT_TRUE(result.created_state->is<ServerState::ActiveSession>());
  EXPECT_TRUE(result.made_active);
  EXPECT_TRUE(result.network_quality.has_value());
}

TEST(ServerStateTest, SessionDuringTerminationIsClosedAndReportsNothing) {
  Links links;
  auto result = ServerState::compare_session(ServerState(ServerState::TerminatingServices{}), links.make(), fast_setup());
  ASSERT_TRUE(result.current_state.has_value());
  // The state comes back unchanged, so a late session cannot interrupt a termination in progress.
  EXPECT_TRUE(result.current_state->is<ServerState::TerminatingServices>());
  EXPECT_FALSE(result.created_state.has_value());
  EXPECT_FALSE(result.network_quality.has_value());
  EXPECT_FALSE(result.has_wifi_interface);
  EXPECT_FALSE(result.made_active);
}

TEST(ServerStateTest, StartServicesOnlyFromActiveSession) {
  auto calls = std::make_shared<CallLog>();
  auto lists = isolated_fakes({{"A", {}}}, calls);
  struct Case {
    ServerState::Value state;
    const char* expected;
  };
  std::vector<Case> cases;
  // Pushed one at a time because an initializer list would copy the states, while push_back moves
  // them.
  cases.push_back({ServerState::Idle{}, "Idle"});
  cases.push_back({ServerState::TerminatingServices{}, "Terminating Services"});
  for (auto& c : cases) {
    // Starts as true so that the check below proves start_services writes false, rather than
    // leaving the variable alone.
    bool started = true;
    auto next = ServerState::start_services(ServerState(std::move(c.state)), lists, started);
    EXPECT_FALSE(started);
    EXPECT_EQ(next.debug(), c.expected);
  }
  // Not even will_start was called, so a refused start has no effect on the services.
  EXPECT_TRUE(calls->snapshot().empty());
}

TEST(ServerStateTest, ServicesStartInOrderAndSecondStartChangesNothing) {
  Links links;
  auto calls = std::make_shared<CallLog>();
  // B refuses to start between two that work, which shows that a failure neither ends the loop nor
  // undoes A.
  auto lists = isolated_fakes({{"A", {}}, {"B", {.fail_start = true}}, {"C", {}}}, calls);
  bool started = false;
  auto state = ServerState::start_services(active_session(links), lists, started);
  EXPECT_TRUE(started);
  ASSERT_TRUE(state.is<ServerState::ActiveServices>());
  EXPECT_THAT(calls->snapshot(),
              ElementsAre("will_start A", "start A", "will_start B", "start B", "will_start C", "start C"));
  // A and C remain; B was asked but is not kept. That makes six logged calls and two running
  // services.
  EXPECT_EQ(std::get<ServerState::ActiveServices>(state.value).services->services.size(), 2u);

  // Same state, same lists: the flag turns false, and the service count and the six logged calls
  // stay as they were.
  state = ServerState::start_services(std::move(state), lists, started);
  EXPECT_FALSE(started);
  EXPECT_EQ(std::get<ServerState::ActiveServices>(state.value).services->services.size(), 2u);
  EXPECT_EQ(calls->snapshot().size(), 6u);
  EXPECT_THAT(state.debug(), ::testing::StartsWith("Active Services - Sessions: [Some("));
}

TEST(ServerStateTest, EveryServiceFailingStillGivesActiveServices) {
  Links links;
  auto calls = std::make_shared<CallLog>();
  auto lists = isolated_fakes({{"A", {.fail_start = true}}}, calls);
  bool started = false;
  auto state = ServerState::start_services(active_session(links), lists, started);
  EXPECT_TRUE(started);
  ASSERT_TRUE(state.is<ServerState::ActiveServices>());
  // No service is running, yet the state counts as services started, so stopping it leads to
  // termination and not straight back to idle.
  EXPECT_TRUE(std::get<ServerState::ActiveServices>(state.value).services->services.empty());
  state = ServerState::stop(std::move(state));
  EXPECT_TRUE(state.is<ServerState::TerminatingServices>());
}

TEST(ServerStateTest, StopKeepsStoppingAfterAFailureAndKeepsTheWebServer) {
  Links links;
  auto calls = std::make_shared<CallLog>();
  auto lists = isolated_fakes({{"A", {}}, {"B", {.fail_stop = true}}, {"C", {}}}, calls);
  auto idle = idle_with_web_server();
  // Taken before idle is moved into the session; afterwards the pointer is reachable only through
  // the state.
  const auto* web_server = idle.web_server.get();
  bool started = false;
  auto state = ServerState::start_services(active_session(links, std::move(idle)), lists, started);
  log::ScopedCapture capture(log::Level::Info);
  state = ServerState::stop(std::move(state));
  ASSERT_TRUE(state.is<ServerState::TerminatingServices>());
  EXPECT_EQ(std::get<ServerState::TerminatingServices>(state.value).idle.web_server.get(), web_server);
  auto all = calls->snapshot();
  // The last three of nine calls; the first six are will_start and start for each service. C is
  // stopped although B refused.
  EXPECT_THAT(std::vector<std::string>(all.end() - 3, all.end()), ElementsAre("stop A", "stop B", "stop C"));
  // The refusal is logged once and does not keep the state from becoming terminating.
  EXPECT_EQ(capture.count("failed to stop service: refused"), 1u);
}

TEST(ServerStateTest, LookingOperationsOutsideServicesGiveNothing) {
  Links links;
  auto session = active_session(links);
  // The session alone has no service data to show, but its link already has a quality, as the
  // later check shows. An idle state has neither.
  EXPECT_FALSE(session.connection_data(std::nullopt).has_value());
  EXPECT_FALSE(session.check_service_event().has_value());
  EXPECT_FALSE(session.check_service_terminated());
  EXPECT_TRUE(session.check_quality().has_value());
  EXPECT_FALSE(ServerState().check_quality().has_value());

  log::ScopedCapture capture(log::Level::Trace);
  // Does nothing without a session, and does so silently even at trace level.
  ServerState().send_client_test_crash();
  EXPECT_TRUE(capture.records().empty());
}

TEST(ServerStateTest, RunningServicesSeeEventsFlagAndQuality) {
  Links links;
  auto calls = std::make_shared<CallLog>();
  // An empty cell that will_start fills during start_services, so it must not be followed before
  // that call.
  auto flag = std::make_shared<std::shared_ptr<std::atomic<bool>>>();
  auto lists = isolated_fakes({{"A", {}}}, calls, flag);
  bool started = false;
  auto state = ServerState::start_services(active_session(links), lists, started);
  EXPECT_FALSE(state.check_service_event().has_value());
  EXPECT_FALSE(state.check_service_terminated());
  (*flag)->store(true);
  // The test raised the flag as an ending service would. The state reads the same shared object,
  // so it notices without any call from the service.
  EXPECT_TRUE(state.check_service_terminated());

  auto quality = state.check_quality();
  ASSERT_TRUE(quality.has_value());
  state.update_network_quality(*quality);
  // The new quality is passed on to the running fake, whose entry is therefore the last one in the
  // log.
  EXPECT_EQ(calls->snapshot().back(), "quality A");

  auto data = state.connection_data(quality);
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(data->network_quality.has_value());
  EXPECT_TRUE(data->session_receivers.lost.has_value());
}

TEST(ServerStateTest, QualityUpdateWithoutServicesLogsNothing) {
  Links links;
  bool started = false;
  // With no services listed the session still moves on to active services, so the update below has
  // nobody to inform and must stay silent.
  ServiceLists none;
  auto state = ServerState::start_services(active_session(links), none, started);
  auto quality = state.check_quality();
  ASSERT_TRUE(quality.has_value());
  log::ScopedCapture capture(log::Level::Trace);
  state.update_network_quality(*quality);
  EXPECT_TRUE(capture.records().empty());
}

TEST(ServerStateTest, DisableConnectionsFromAnyLiveState) {
  Links links;
  auto calls = std::make_shared<CallLog>();
  auto lists = isolated_fakes({{"A", {}}}, calls);
  // Tried from a session, from running services and from idle. The result is the disabled state at
  // once, without the terminating state that stop returns.
  auto disabled = ServerState::disable_connections(active_session(links));
  EXPECT_TRUE(disabled.is<ServerState::ConnectivityDisabled>());

  bool started = false;
  auto services = ServerState::start_services(active_session(links), lists, started);
  disabled = ServerState::disable_connections(std::move(services));
  EXPECT_TRUE(disabled.is<ServerState::ConnectivityDisabled>());
  // Running services are stopped on the way, so disabling leaves none of them behind.
  EXPECT_EQ(calls->snapshot().back(), "stop A");

  EXPECT_TRUE(ServerState::disable_connections(ServerState()).is<ServerState::ConnectivityDisabled>());
}

}  // namespace
}  // namespace sorvik_server
