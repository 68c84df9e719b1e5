// The runtime controller over fake connectors: what it builds when, what it reports, how it tags
// inbound bytes, its error table and its stop.
#include <gtest/gtest.h>

#include "connectivity_fakes.h"
#include "fake_connector.h"
#include "framework/Networking/P2P/Router/es_runtime_controller.h"
#include "framework/Networking/P2P/es_handshake.h"

namespace router_tests {
namespace {

using framework::networking::p2p::ESConfig;
using framework::networking::p2p::ESInterface;
using framework::networking::p2p::ESPeerConnectionError;
using framework::networking::p2p::ESRouterChannels;
using framework::networking::p2p::ESRuntimeController;
using framework::networking::p2p::ESRuntimeControllerState;
using router_fakes::Connectors;
using Case = ESRuntimeControllerState::Case;
using Kind = ESPeerConnectionError::Kind;

// Matches anywhere in a message, so callers can leave out what stands before the part they care
// about.
bool logged(const connectivity_fakes::LogCapture& log, const std::string& part) {
  for (const auto& line : log.lines()) {
    if (line.message.find(part) != std::string::npos) return true;
  }
  return false;
}

// The controller is the last member and so the first to go: its callbacks write to the lists and
// take the lock above it, which must still exist then.
struct Fixture {
  Connectors connectors;
  std::mutex lock;
  std::vector<std::string> reports;
  std::vector<std::pair<ESRouterChannels::Role, std::string>> inbound;
  std::shared_ptr<ESRuntimeController> controller;

  explicit Fixture(ESInterface interface = ESInterface::awdl0) {
    // The text is taken during the report, so the list holds the state at each report and not the
    // one the controller ends in.
    controller = ESRuntimeController::make(
        framework::networking::p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1021, "2.1"}), interface,
        [this](ESRuntimeController& changed) {
          std::lock_guard guard(lock);
          reports.push_back(changed.state().text());
        },
        connectors.environment());
  }
  std::vector<std::string> reported() {
    std::lock_guard guard(lock);
    return reports;
  }
  // The handler keeps a pointer to the fixture and copies the bytes, since a span owns nothing and
  // its buffer may be gone when the test looks.
  ESRuntimeController::ProcessInboundBytesHandler handler() {
    return [this](ESRouterChannels::Role role, std::span<const std::uint8_t> bytes) {
      std::lock_guard guard(lock);
      inbound.emplace_back(role, std::string(bytes.begin(), bytes.end()));
    };
  }
  void resolveBoth() {
    // The coordinator has to come first: its resolution makes the second connector, and before
    // that at(1) is null.
    connectors.at(0)->resolve();
    connectors.at(1)->resolve();
  }
};

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ESRuntimeControllerTest, ConstructionTakesTheInterfaceAndMakesOnlyTheCoordinatorSocket) {
  struct Case {
    ESInterface interface;
    ESRuntimeControllerState::InnerResolvingState resolving;
    sorvik_session_connection_type_t type;
    const char* description;
  } cases[] = {{ESInterface::awdl0, ESRuntimeControllerState::InnerResolvingState::awdl, 3, "[awdl0]-[ESRuntimeController <0x"},
               {ESInterface::usb, ESRuntimeControllerState::InnerResolvingState::usb, 4, "[usb]-[ESRuntimeController <0x"}};
  // A new fixture for each row keeps the connector count and the reports from carrying over.
  for (const auto& c : cases) {
    Fixture f(c.interface);
    const auto state = f.controller->state();
    // The local struct hides the alias of the same name, so the enum needs its full path here.
    EXPECT_EQ(state.kind, ::router_tests::Case::resolving);
    EXPECT_EQ(state.resolving, c.resolving);
    EXPECT_EQ(f.controller->interface(), c.type);
    // What follows "<0x" is an address that differs between runs, so just the beginning is
    // compared.
    EXPECT_EQ(f.controller->description().rfind(c.description, 0), 0u) << f.controller->description();
    EXPECT_NE(f.controller->description().find(" State: Resolving]: "), std::string::npos);
    EXPECT_TRUE(f.reported().empty());  // construction is not reported
    ASSERT_EQ(f.connectors.count(), 1u);
    EXPECT_EQ(f.connectors.at(0)->config.description(), std::string("[") + std::string(rawValue(c.interface)) + "]-[tcp-Coordinator]");
    EXPECT_FALSE(f.controller->sessionDataSocket());
  }
}

TEST(ESRuntimeControllerTest, TheSessionDataSocketComesOnlyFromTheCoordinatorsResolutionAndTakesOnlyItsHost) {
  Fixture f;
  EXPECT_FALSE(f.controller->resolved());
  EXPECT_EQ(f.connectors.count(), 1u);
  f.connectors.at(0)->resolve("10.77.0.2");
  // An assertion and not an expectation, because the lines below use connector 1, which would be
  // null with a count of 1.
  ASSERT_EQ(f.connectors.count(), 2u);
  const auto session = f.connectors.at(1);
  EXPECT_EQ(session->config.description(), "[awdl0]-[udp-SessionData]");
  EXPECT_EQ(session->config.onlyFromHost, std::optional<std::string>("10.77.0.2"));
  // One socket out of two is not enough; the state moves when the session data socket follows.
  EXPECT_EQ(f.controller->state().kind, Case::resolving);
  session->resolve("10.77.0.2");
  EXPECT_EQ(f.controller->state().kind, Case::resolved);
  // A second report of the session data socket changes nothing: resolved is reported once.
  session->resolve("10.77.0.2");
  EXPECT_EQ(f.reported(), std::vector<std::string>{"Resolved"});
}

TEST(ESRuntimeControllerTest, AFailedCoordinatorResolutionLeavesTheControllerResolving) {
  Fixture f;
  f.connectors.at(0)->fail({Kind::noData, std::nullopt});
  EXPECT_EQ(f.controller->state().kind, Case::resolving);
  EXPECT_EQ(f.connectors.count(), 2u);  // it tries, but the coordinator is not resolved
  // Even a resolved session data socket does not help: fail() left the coordinator without a
  // resolved connection, and both are needed.
  f.connectors.at(1)->resolve();
  EXPECT_EQ(f.controller->state().kind, Case::resolving);
  EXPECT_TRUE(f.reported().empty());
}

// Three calls are made in three situations: before the resolution, after it, and while already
// receiving. Just the second one has an effect on the sockets.
TEST(ESRuntimeControllerTest, StartReceivingWaitsForResolutionThenStartsBothThenOnlyLogs) {
  connectivity_fakes::LogCapture log;
  Fixture f;
  f.controller->startReceiving(f.handler());
  EXPECT_TRUE(logged(log, " startReceiving(): Router is ready but waiting to start socket receiving"));
  // Resolving alone does not begin the receiving, although it was asked for before; the caller has
  // to ask again.
  f.resolveBoth();
  // The handler of the first call was not kept.
  f.connectors.at(0)->deliver(bytes("early"));
  EXPECT_TRUE(f.inbound.empty());
  EXPECT_TRUE(logged(log, " no processInboundBytesHandler, sinking coordinator data (likely video handshake or state sync) 5 bytes"));

  // Now that both sockets are resolved, the handler is kept and each connector is told to begin
  // once.
  f.controller->startReceiving(f.handler());
  EXPECT_EQ(f.controller->state().kind, Case::receiving);
  EXPECT_EQ(f.connectors.at(0)->begins, 1);
  EXPECT_EQ(f.connectors.at(1)->begins, 1);
  f.controller->startReceiving(f.handler());
  EXPECT_TRUE(logged(log, "] Runtime already resolved and ready/receiving."));
  EXPECT_EQ(f.connectors.at(0)->begins, 1);
  // The refused first call and the repeated third one left no report behind.
  EXPECT_EQ(f.reported(), (std::vector<std::string>{"Resolved", "Receiving"}));

  // The controller tags the bytes by the socket they came from; the payload itself says nothing
  // about its role.
  f.connectors.at(0)->deliver(bytes("coord"));
  f.connectors.at(1)->deliver(bytes("dgram"));
  ASSERT_EQ(f.inbound.size(), 2u);
  EXPECT_EQ(f.inbound[0], std::make_pair(ESRouterChannels::Role::coordinator, std::string("coord")));
  EXPECT_EQ(f.inbound[1], std::make_pair(ESRouterChannels::Role::sessionData, std::string("dgram")));
}

TEST(ESRuntimeControllerTest, ErrorTable) {
  const platform::network::NetworkError reset{104, "Connection reset by peer"};
  // Each row gives the socket that fails, its error, whether the controller turns fatal, and
  // whether it replaces the session data socket. The same noData is harmless on the coordinator
  // but fatal on session data.
  struct Case {
    const char* label;
    bool coordinator;  // else session data
    ESPeerConnectionError error;
    bool fatal;
    bool newSocket;
  } cases[] = {
      {"coordinator noData", true, {Kind::noData, std::nullopt}, false, false},
      {"coordinator unknown", true, {Kind::unknown, std::nullopt}, false, false},
      {"coordinator networkError", true, {Kind::networkError, reset}, true, false},
      {"session initialUdpAckTimedOut", false, {Kind::initialUdpAckTimedOut, std::nullopt}, false, true},
      {"session noData", false, {Kind::noData, std::nullopt}, true, false},
      {"session networkError", false, {Kind::networkError, reset}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The capture belongs to one row, so a line logged by an earlier row cannot satisfy this one.
    connectivity_fakes::LogCapture log;
    Fixture f;
    f.resolveBoth();
    // The errors go through the receive completions, so the controller is brought to receiving
    // before one is delivered.
    f.controller->startReceiving(f.handler());
    (c.coordinator ? f.connectors.at(0) : f.connectors.at(1))->deliver(std::unexpected(c.error));
    // Comparing the two flags checks both directions: a row that is not fatal fails if the
    // controller turns fatal after all.
    EXPECT_EQ(f.controller->state().kind == ::router_tests::Case::fatalError, c.fatal);
    // Two connectors exist after resolving. The time-out of the first datagram's acknowledgement
    // adds a third, the other errors add none.
    EXPECT_EQ(f.connectors.count(), c.newSocket ? 3u : 2u);
    if (c.coordinator) {
      EXPECT_TRUE(logged(log, " Inbound coordinator recv error: " + c.error.text() + ". Mutating to fatalError state"));
    }
    if (c.fatal) {
      // The last report counts, since "Resolved" and "Receiving" came before the error.
      EXPECT_EQ(f.reported().back(), "Error: " + c.error.text());
      EXPECT_TRUE(logged(log, " Set state to: Error: " + c.error.text())) << "the line names the error it moved to";
    }
  }
}

TEST(ESRuntimeControllerTest, EveryInitialAckTimeOutReplacesTheSessionDataSocketAtOnce) {
  connectivity_fakes::LogCapture log;
  Fixture f;
  f.connectors.at(0)->resolve();
  // Connector 0 is the coordinator, so round n fails connector n and leaves n + 2: round 1 ends
  // with 3 connectors, round 3 with 5.
  for (std::size_t round = 1; round <= 3; ++round) {
    const auto current = f.connectors.at(round);
    ASSERT_TRUE(current);
    // The error comes as the outcome of resolving, not as a receive result, so the controller is
    // still resolving throughout the loop.
    current->fail({Kind::initialUdpAckTimedOut, std::nullopt});
    EXPECT_EQ(f.connectors.count(), round + 2);
    EXPECT_EQ(current->stops, 1);  // its release stopped it
    EXPECT_EQ(f.controller->sessionDataSocket()->config().socketRole, ESConfig::SocketRole::SessionData);
  }
  EXPECT_EQ(log.count("initialUdpAckTimedOut - retrying to resolve session data shortly"), 3u);
  // Connector 4 is the one made in round 3. Its success completes the pair with the coordinator,
  // which stayed resolved during the retries.
  f.connectors.at(4)->resolve();
  EXPECT_EQ(f.controller->state().kind, Case::resolved);
}

// The fake connectors merely count a stop and go on delivering, which lets the test send results
// that arrive too late.
TEST(ESRuntimeControllerTest, StopCancelsInOrderAndNothingReachesTheOldHandlersAfterIt) {
  connectivity_fakes::LogCapture log;
  Fixture f;
  f.resolveBoth();
  f.controller->startReceiving(f.handler());
  f.controller->stop();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(f.connectors.at(i)->stops, 1);
    EXPECT_EQ(f.connectors.at(i)->cancels, 1);
  }
  EXPECT_EQ(f.controller->state().kind, Case::stopped);
  EXPECT_EQ(f.reported(), (std::vector<std::string>{"Resolved", "Receiving", "Stopped"}));

  // The completions are still set on the connectors, so the bytes do reach the controller; it has
  // let go of the handler and sinks them.
  f.connectors.at(0)->deliver(bytes("late"));
  f.connectors.at(1)->deliver(bytes("pulse"));
  EXPECT_TRUE(f.inbound.empty());
  EXPECT_TRUE(logged(log, " no processInboundBytesHandler, sinking sessionData (likely pulse) 5 bytes"));

  // A network error still turns it fatal, but the former handler hears nothing of it.
  f.connectors.at(0)->deliver(std::unexpected(ESPeerConnectionError{Kind::networkError, platform::network::NetworkError{104, "reset"}}));
  EXPECT_EQ(f.controller->state().kind, Case::fatalError);
  // Still "Resolved", "Receiving" and "Stopped": the state changed without a fourth report,
  // because stopping also dropped the state handler.
  EXPECT_EQ(f.reported().size(), 3u);
  f.controller->stop();  // from fatalError it stops again, unreported
  EXPECT_EQ(f.reported().size(), 3u);

  // Outbound bytes still go to the sockets, whose connections are cancelled.
  const std::uint8_t payload[] = {1, 2, 3};
  // Built from null because the payload lies in the test's own array, with no engine chunk behind
  // it.
  framework::networking::connectivity::QXSorvikSessionBytes none(nullptr);
  f.controller->sendOutboundBytesCoordinator(payload, 3, none);
  // The fake records what it is asked to send whatever its state, so one entry shows that the
  // controller passed the bytes on after its stop.
  EXPECT_EQ(f.connectors.at(0)->sent().size(), 1u);
}

}  // namespace
}  // namespace router_tests
