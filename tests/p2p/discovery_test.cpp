// The browser, client, server and connectors against recording listeners, browsers and
// connections: which browse changes and TXT records lead to a connection, the first connection to
// resolve winning on both sides, the listener's advertisement and its vetting of inbound
// connections, and the connectors' forwarding.
#include <gtest/gtest.h>

#include "discovery_harness.h"
#include "framework/Networking/P2P/es_client.h"
#include "framework/Networking/P2P/es_connector.h"
#include "framework/Networking/P2P/es_server.h"
#include "sorvik_utils/log.h"

namespace p2p_tests {
namespace {

using framework::networking::p2p::ESBrowser;
using framework::networking::p2p::ESClient;
using framework::networking::p2p::ESConnectorBrowser;
using framework::networking::p2p::ESConnectorListener;
using framework::networking::p2p::ESServer;
using Resolution = std::expected<std::shared_ptr<ESPeerConnection>, ESPeerConnectionError>;

// Keeps the 1021 and "2.1" that makeConfig uses and changes only the name, so a rejection of this
// record can only come from the identity field.
TxtRecord mismatched() { return framework::networking::p2p::initWithHandshakeAppInfo({"SomeoneElse", 1021, "2.1"}); }

// Collects what the resolved handler is given. The fixtures declare it ahead of the client or
// server, so it is destroyed after them; the handler they hold points back here.
struct Handled {
  std::mutex lock;
  std::vector<Resolution> results;
  // The returned function captures `this`, so the object must stay in place and outlive whoever
  // holds the handler. The lock is there because the handler may be called on a queue's thread
  // while the test thread is counting.
  framework::networking::p2p::ESResolvedHandler handler() {
    return [this](Resolution result) {
      std::lock_guard guard(lock);
      results.push_back(std::move(result));
    };
  }
  // Takes the lock, so it can be polled while results are still arriving. Reading `results`
  // directly does not, so tests do that only after the count has shown the entry is there.
  std::size_t count() {
    std::lock_guard guard(lock);
    return results.size();
  }
};

// What an ESBrowser hands on for the changes it is shown.
std::vector<BrowseResult> handedOn(FakeDiscovery& fake, ESProtocol protocol, std::vector<BrowseChange> changes) {
  // The role is Coordinator in every case that goes through here; only the protocol varies, so the
  // differences between the tcp and udp rows below come from the protocol alone.
  auto browser = ESBrowser::make(makeConfig(protocol, ESConfig::SocketRole::Coordinator), fake.environment());
  auto queue = std::make_shared<platform::dispatch::SerialQueue>("browser test", fake.clock);
  std::vector<BrowseResult> out;
  // The callback writes into a local by reference and is run by way of `queue`, which is why the
  // queue is drained before `out` is returned.
  browser->start(queue, [&](const BrowseResult& result) { out.push_back(result); });
  EXPECT_TRUE(fake.browser()->play(std::move(changes)));
  drain(*queue);
  return out;
}

TEST(ESBrowserTest, OnlyAddedAndAllowedInterfaceAdditionsAreHandedOn) {
  const auto one = serviceResult({"awdl0"});
  const auto two = serviceResult({"awdl0", "eth1"});
  // Each variant starts as a copy of `one` and changes a single thing, the endpoint here and the
  // app version below, so a row fails or passes for that one difference.
  BrowseResult hostPort = one;
  hostPort.endpoint = platform::network::HostPort{"fe80::2%awdl0", 5000};
  BrowseResult newTxt = one;
  newTxt.txtRecord->setText("app_version", "2.2");
  // In the interface rows the verdict depends on what the new result has and the old one lacks.
  // From {eth1} to {awdl0, eth1} the addition is awdl0 and the result is handed on; from {awdl0}
  // to {awdl0, eth1} it is eth1 and the result is dropped, although awdl0 is still present.
  struct Case {
    const char* label;
    BrowseChange change;
    bool handedOn;
    std::string line;  // logged once
  } cases[] = {
      {"added", added(one), true, " diff Added service name: TessaServer"},
      {"removed", {BrowseChange::Kind::removed, one, {}, {}}, false, ": diff removed "},
      {"identical", {BrowseChange::Kind::identical, one, {}, {}}, false, ": diff identical"},
      {"allowed interface added", changed(serviceResult({"eth1"}), two, BrowseChangeFlags::interfaceAdded), true,
       " diff interface added: awdl0"},
      {"prohibited interface added", changed(one, two, BrowseChangeFlags::interfaceAdded), false,
       " diff ignoring endpoint change because the added interface is prohibited: eth1"},
      {"interface removed", changed(two, one, BrowseChangeFlags::interfaceRemoved), false,
       " diff ignoring endpoint change: InterfaceRemoved, eth1"},
      {"metadata only", changed(one, newTxt, BrowseChangeFlags::metadataChanged), false,
       " diff ignoring endpoint meta data change: MetadataChanged, old: "},
      {"flags of no interest", changed(one, one, BrowseChangeFlags::identical), false,
       " diff ignoring endpoint change: Identical"},
      {"host and port endpoint", added(hostPort), false, ": diff service host: fe80::2%awdl0, port: 5000"},
  };
  for (auto& c : cases) {
    // A new fake and a new log capture for each row: the checks want exactly one matching line,
    // and lines from earlier rows would spoil the count.
    FakeDiscovery fake;
    connectivity_fakes::LogCapture log;
    EXPECT_EQ(handedOn(fake, ESProtocol::tcp, {c.change}).size(), c.handedOn ? 1u : 0u) << c.label;
    EXPECT_EQ(linesWith(log, c.line), 1u) << c.label;
  }
}

TEST(ESBrowserTest, TheCoordinatorChecksThePeersRecordAndTheSessionDataSocketDoesNot) {
  struct Case {
    const char* label;
    ESProtocol protocol;
    // Empty means the service result carries no TXT record at all, which over tcp is refused just
    // as a mismatched record is, but with a different log line.
    std::optional<TxtRecord> txt;
    // False removes the host's delegate. Even a matching record is then refused over tcp, since
    // there is nobody to ask for the validation.
    bool delegate;
    bool handedOn;
    std::string line;
  } cases[] = {
      {"matching record", ESProtocol::tcp, ourRecord(), true, true, " Handshake approved for peer: "},
      {"other identity", ESProtocol::tcp, mismatched(), true, false, "Handshake peer validation failed for device: "},
      {"no record", ESProtocol::tcp, std::nullopt, true, false, " No peer text record found for device result: "},
      {"no delegate", ESProtocol::tcp, ourRecord(), false, false, "No external socket delegate to validate"},
      {"udp without record", ESProtocol::udp, std::nullopt, true, true, ": `result` service name: TessaServer"},
      {"udp other identity", ESProtocol::udp, mismatched(), true, true, ": `result` service name: TessaServer"},
  };
  for (auto& c : cases) {
    FakeDiscovery fake;
    // Has to happen before handedOn, which builds the browser from this fake's environment and
    // plays the change straight away.
    if (!c.delegate) fake.host->delegate = nullptr;
    connectivity_fakes::LogCapture log;
    EXPECT_EQ(handedOn(fake, c.protocol, {added(serviceResult({"awdl0"}, c.txt))}).size(), c.handedOn ? 1u : 0u)
        << c.label;
    EXPECT_EQ(linesWith(log, c.line), 1u) << c.label;
  }
}

// Gives each test a started client with a live fake browser. The client is declared last so that
// it is destroyed first, while the handler's target, the fake and the log capture still exist.
class ESClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = ESClient::make(makeConfig(ESProtocol::tcp, ESConfig::SocketRole::Coordinator), handled.handler(),
                            fake.environment());
    client->start();
    // Starting goes through the processing queue, so the browser can be expected to be running
    // only after a drain. A failed assertion here makes gtest skip the test body.
    drain(*client->processingQueue());
    ASSERT_TRUE(fake.browser()->started());
  }
  // Plays one added result and waits for the client to act on it, so the caller can look at
  // connections at once. A failed ASSERT leaves only this helper, not the test that called it.
  void show(BrowseResult result) {
    ASSERT_TRUE(fake.browser()->play({added(std::move(result))}));
    drain(*client->processingQueue());
  }

  FakeDiscovery fake;
  Handled handled;
  connectivity_fakes::LogCapture log;
  std::shared_ptr<ESClient> client;
};

TEST_F(ESClientTest, ConnectsOnTheFirstAllowedInterfaceAndProhibitsTheOthers) {
  EXPECT_EQ(fake.browseTypes, std::vector<std::string>{"_TessaronP2P._tcp"});
  // The allowed interface is deliberately second in the list: awdl0 is picked by name, not by
  // position, and the remaining two become the prohibited list in their original order, eth1 then
  // lo.
  show(serviceResult({"eth1", "awdl0", "lo"}));
  const auto made = fake.connections();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].interface, "awdl0");
  EXPECT_EQ(made[0].prohibited, (std::vector<std::string>{"eth1", "lo"}));
  ASSERT_EQ(client->pendingConnections().size(), 1u);
  EXPECT_NE(made[0].connection->queue(), nullptr);  // started
  EXPECT_EQ(linesWith(log, " Assigning required interface: awdl0"), 1u);

  // With no awdl0 among the interfaces no connection is attempted, so the count stays at the one
  // made by the first result.
  show(serviceResult({"eth1"}));
  EXPECT_EQ(fake.connections().size(), 1u);
  EXPECT_EQ(linesWith(log, " Device interfaces: `[eth1]` does not contain required interface: `awdl0`"), 1u);
}

TEST_F(ESClientTest, TheFirstToResolveWinsAndEverythingElseIsCancelledOrRefused) {
  // The same service shown twice gives two pending connections; before one has resolved, repeats
  // are not merged. Pending and made connections are in the same order, so index 1 means the same
  // connection in both lists.
  show(serviceResult({"awdl0"}));
  show(serviceResult({"awdl0"}));
  auto pending = client->pendingConnections();
  ASSERT_EQ(pending.size(), 2u);
  auto made = fake.connections();

  // Resolution is reported by hand instead of by playing the connections, which fixes the order:
  // the second one made resolves first, so the outcome cannot rest on which was created earlier.
  EXPECT_TRUE(client->peerConnectionDidResolve(*pending[1]));
  EXPECT_EQ(client->resolvedConnection(), pending[1]);
  EXPECT_TRUE(client->pendingConnections().empty());
  EXPECT_EQ(fake.browser()->cancels(), 1);
  // The loser at index 0 is cancelled once and the winner at index 1 is left alone; mixing these
  // up would close the connection just handed to the handler.
  EXPECT_EQ(made[0].connection->cancels(), 1);
  EXPECT_EQ(made[1].connection->cancels(), 0);
  ASSERT_EQ(handled.count(), 1u);
  EXPECT_EQ(handled.results[0].value(), pending[1]);
  EXPECT_TRUE(client->hasResolvedOrResolvingConnection());

  // The client has already emptied its own list, but the local `pending` copy keeps the loser
  // alive, so its late report can still arrive and must be answered with false.
  EXPECT_FALSE(client->peerConnectionDidResolve(*pending[0]));
  EXPECT_EQ(linesWith(log, " Already have a resolved connection: "), 1u);
  EXPECT_FALSE(client->shouldConnect(serviceResult({"awdl0"})));
  EXPECT_FALSE(fake.browser()->play({added(serviceResult({"awdl0"}))}));  // cancelled and dropped
  // Neither the late report nor the refused results may call the handler again: one client gives
  // one result.
  EXPECT_EQ(handled.count(), 1u);
}

TEST_F(ESClientTest, AConnectionWithoutLocalInterfaceIsNotTaken) {
  show(serviceResult({"awdl0"}));
  // A default path has no local interface. The client then answers false and records no winner, so
  // a later connection could still be taken.
  fake.connections()[0].connection->setPath({});
  EXPECT_FALSE(client->peerConnectionDidResolve(*client->pendingConnections()[0]));
  EXPECT_EQ(linesWith(log, " Interface required to accept a resolved connection: "), 1u);
  EXPECT_FALSE(client->hasResolvedConnection());
}

TEST_F(ESClientTest, StopAllLeavesItInert) {
  show(serviceResult({"awdl0"}));
  client->stopAll();
  EXPECT_EQ(fake.connections()[0].connection->cancels(), 1);
  EXPECT_TRUE(client->pendingConnections().empty());
  EXPECT_EQ(fake.browser()->cancels(), 1);
  // A failure arriving after the stop must be swallowed, since whoever stopped the client no
  // longer expects a callback.
  client->peerConnectionDidFail(ESPeerConnectionError{});
  EXPECT_EQ(handled.count(), 0u);  // the handler went with it
  // The browser was dropped by the first call, so the second finds none and only logs that.
  // Exactly one such line also shows that the first call did have a browser to cancel.
  client->stopAll();
  EXPECT_EQ(linesWith(log, "Skipping P2P browser cancellation becase a browser does not exist"), 1u);
}

// Unlike the client fixture this one has no SetUp, because the tests need different configuration
// flags; each calls make() itself before using `server` or inbound().
class ESServerTest : public ::testing::Test {
 protected:
  // May be called again within a test: the new server replaces the one held in `server`. The drain
  // lets the start finish, so the listener can be inspected on return.
  std::shared_ptr<ESServer> make(bool allowNil = false, bool stopsAfterConnection = true) {
    auto config = makeConfig(ESProtocol::tcp, ESConfig::SocketRole::Coordinator);
    config.allowNilInterfaceForWiredUSBTesting = allowNil;
    config.serverListenerStopsAfterSuccessfulConnection = stopsAfterConnection;
    server = ESServer::make(config, handled.handler(), fake.environment());
    server->start();
    drain(*server->processingQueue());
    return server;
  }
  // Delivers a connection as if a peer had dialled in, and returns after the server has vetted it.
  // With no interface given, the path is left unset. It needs a listener that still takes
  // connections, or the EXPECT fails.
  std::shared_ptr<RecordingConnection> inbound(std::optional<std::string> interface) {
    auto connection = std::make_shared<RecordingConnection>();
    // The name goes into the remote interface; awdlPath keeps the local one at awdl0 throughout.
    // The path is set before delivery because vetting happens as the connection arrives.
    if (interface) connection->setPath(awdlPath(InterfaceType::wifi, *interface));
    EXPECT_TRUE(fake.listener()->deliver(connection));
    drain(*server->processingQueue());
    return connection;
  }

  FakeDiscovery fake;
  Handled handled;
  connectivity_fakes::LogCapture log;
  std::shared_ptr<ESServer> server;
};

TEST_F(ESServerTest, AdvertisesOnTheConfigurationsInterfaceFromItsQueue) {
  make();
  EXPECT_EQ(fake.listenInterfaces, std::vector<std::string>{"awdl0"});
  auto listener = fake.listener();
  ASSERT_TRUE(listener->service());
  EXPECT_EQ(*listener->service(), (platform::network::ServiceAdvertisement{"TessaServer", "_TessaronP2P._tcp", "", ourRecord()}));
  ASSERT_TRUE(listener->started());
  // The label shows that the listener was started on the server's own processing queue, the one
  // these tests drain to see its effects.
  EXPECT_EQ(listener->queue()->label(), "P2P Server Processor");
}

TEST_F(ESServerTest, ListenerStatesAreLogged) {
  make();
  using platform::network::ListenerState;
  using platform::network::ListenerStateKind;
  struct Case {
    ListenerStateKind kind;
    std::string line;
  } cases[] = {
      {ListenerStateKind::waiting, " Listener waiting on port 49152, error: POSIXErrorCode(rawValue: 111)"},
      {ListenerStateKind::ready, " Listener connected to port \"49152\""},
      {ListenerStateKind::failed, " Listener failure on port 49152, error: POSIXErrorCode(rawValue: 111)"},
      {ListenerStateKind::cancelled, " Listener disconnected from port 49152"},
  };
  // All states go to one listener and one log capture, so each expected text must be distinct to
  // be found exactly once. Only waiting and failed carry an error; ECONNREFUSED is 111 on Linux,
  // hence the number in those lines.
  for (const auto& c : cases) {
    ListenerState state{c.kind, std::nullopt};
    if (c.kind == ListenerStateKind::waiting || c.kind == ListenerStateKind::failed)
      state.error = platform::network::NetworkError::fromErrno(ECONNREFUSED);
    fake.listener()->play(state);
    drain(*server->processingQueue());
    EXPECT_EQ(linesWith(log, " server.listener.stateUpdateHandler " + state.text()), 1u) << c.line;
    EXPECT_EQ(linesWith(log, c.line), 1u);
  }
  EXPECT_EQ(fake.listener()->cancels(), 0);  // no state restarts or cancels it
}

TEST_F(ESServerTest, InboundConnectionsAreVettedByInterface) {
  struct Case {
    const char* label;
    bool allowNil;
    std::optional<std::string> interface;
    bool becomesPeer;
    // Two separate refusals: a prohibited interface cancels the endpoint and not the connection
    // (0, 1), while a missing interface cancels the connection itself (1, 0).
    int cancels, endpointCancels;
    std::string line;
  } cases[] = {
      {"allowed", false, "awdl0", true, 0, 0, " creating new peer connection with interface: awdl0"},
      {"prohibited", false, "p2pb0", false, 0, 1, " Detected prohibited interface `p2pb0`. Cancelling endpoint: "},
      {"no interface", false, std::nullopt, false, 1, 0, " no interface available (skipping)"},
      {"no interface, allowed for testing", true, std::nullopt, true, 0, 0, " no interface available (allowing)"},
  };
  for (const auto& c : cases) {
    FakeDiscovery fresh;
    // Moves the previous row's listener out of the fixture's fake, so the list holds only the one
    // that make() is about to create.
    std::swap(fake.listeners, fresh.listeners);
    make(c.allowNil);
    // The log capture lasts for the whole test, so the row looks for one more line than before
    // instead of a total of one.
    const auto before = linesWith(log, c.line);
    auto connection = inbound(c.interface);
    EXPECT_EQ(server->pendingConnections().size(), c.becomesPeer ? 1u : 0u) << c.label;
    // A connection gets a queue when it is started, so a null queue shows that the refused ones
    // were turned away without being started.
    EXPECT_EQ(connection->queue() != nullptr, c.becomesPeer) << c.label;
    EXPECT_EQ(connection->cancels(), c.cancels) << c.label;
    EXPECT_EQ(connection->endpointCancels(), c.endpointCancels) << c.label;
    EXPECT_EQ(linesWith(log, c.line), before + 1) << c.label;
  }
}

TEST_F(ESServerTest, TheFirstToResolveIsKeptTheListenerStopsAndTheOthersAreCancelled) {
  make();
  auto first = inbound("awdl0");
  auto second = inbound("awdl0");
  auto pending = server->pendingConnections();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_TRUE(server->hasResolvedOrResolvingConnection() == false);

  // Here the earlier connection wins, the mirror of the client test. Winning also shuts the door:
  // the listener is cancelled, its advertisement withdrawn and its new-connection handler cleared,
  // so no further peer can come in.
  EXPECT_TRUE(server->peerConnectionDidResolve(*pending[0]));
  EXPECT_EQ(server->resolvedConnection(), pending[0]);
  EXPECT_EQ(fake.listener()->cancels(), 1);
  EXPECT_EQ(fake.listener()->service(), std::nullopt);
  EXPECT_FALSE(fake.listener()->hasNewConnectionHandler());
  EXPECT_FALSE(server->hasListener());
  EXPECT_EQ(second->cancels(), 1);
  EXPECT_EQ(first->cancels(), 0);
  EXPECT_EQ(linesWith(log, " Cancelling connection<"), 1u);
  ASSERT_EQ(handled.count(), 1u);

  // The local `pending` copy keeps the cancelled peer alive for this late report, which is refused
  // without a second call to the handler.
  EXPECT_FALSE(server->peerConnectionDidResolve(*pending[1]));
  EXPECT_EQ(linesWith(log, " Already have a resolved connection: "), 1u);
  EXPECT_EQ(handled.count(), 1u);
}

// Being vetted and started is no promise of being kept. The winner leaves the pending list when it
// resolves, so the later connection is alone at index 0, and its own resolution is then refused.
TEST_F(ESServerTest, WithTheListenerKeptLaterConnectionsStartAndAreRefusedAtResolution) {
  make(false, false);
  inbound("awdl0");
  ASSERT_TRUE(server->peerConnectionDidResolve(*server->pendingConnections()[0]));
  EXPECT_EQ(fake.listener()->cancels(), 0);
  auto later = inbound("awdl0");
  ASSERT_EQ(server->pendingConnections().size(), 1u);
  EXPECT_NE(later->queue(), nullptr);
  EXPECT_FALSE(server->peerConnectionDidResolve(*server->pendingConnections()[0]));
}

TEST_F(ESServerTest, AnEndedConnectionGoesWithItsQueueAndOnlyAFewOpenAtOnce) {
  make();
  // Moves the log's rate limit past its window, so the line about closing a new connection,
  // checked below, is not held back by one logged in an earlier test.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(61));
  std::vector<std::shared_ptr<RecordingConnection>> inbounds;
  // Fills every opening slot. The limit is 4, as the log line below shows, so the next connection
  // is the fifth and must be cancelled at once.
  for (std::size_t i = 0; i < ESServer::kMaxPendingConnections; ++i) inbounds.push_back(inbound("awdl0"));
  ASSERT_EQ(server->pendingConnections().size(), ESServer::kMaxPendingConnections);

  auto refused = inbound("awdl0");
  EXPECT_EQ(refused->cancels(), 1);
  EXPECT_EQ(refused->queue(), nullptr);  // never started: no thread of its own
  EXPECT_EQ(server->pendingConnections().size(), ESServer::kMaxPendingConnections);
  EXPECT_EQ(linesWith(log, " Closing a new connection: 4 connections are still opening"), 1u);

  // One closed (the peer left), one failed: both go, with their queues and threads.
  std::weak_ptr<ESPeerConnection> closedPeer = server->pendingConnections()[0];
  std::weak_ptr<platform::dispatch::SerialQueue> closedQueue = inbounds[0]->queue();
  std::weak_ptr<platform::dispatch::SerialQueue> failedQueue = inbounds[1]->queue();
  inbounds[0]->cancel();
  inbounds[1]->play(platform::network::ConnectionState::Kind::failed, platform::network::NetworkError::fromErrno(ECONNRESET));
  // Drops the test's own hold on the two ended connections; their queues could not expire while it
  // kept the connections that refer to them.
  inbounds.erase(inbounds.begin(), inbounds.begin() + 2);
  // The end of a connection is noticed on its own queue and then dealt with on the server's, so
  // one drain may come too early. Each poll drains again until two of the four are gone and both
  // queues are released.
  ASSERT_TRUE(eventually([&] {
    drain(*server->processingQueue());
    return server->pendingConnections().size() == ESServer::kMaxPendingConnections - 2 && closedQueue.expired() &&
           failedQueue.expired();
  }));
  EXPECT_TRUE(closedPeer.expired());

  auto later = inbound("awdl0");
  EXPECT_EQ(later->cancels(), 0);
  EXPECT_NE(later->queue(), nullptr);
  // Two remained after the closed and the failed connection went, and the new one makes three, one
  // below the limit: ended connections give their slots back.
  EXPECT_EQ(server->pendingConnections().size(), ESServer::kMaxPendingConnections - 1);
}

TEST_F(ESServerTest, ConnectionsThatAskedForPairingLeaveRoomForNewOnes) {
  make();
  std::vector<std::shared_ptr<RecordingConnection>> asking;
  for (std::size_t i = 0; i < ESServer::kMaxPendingConnections; ++i) {
    auto connection = inbound("awdl0");
    // The connection has to be ready, and its queue drained, before a receive is pending for the
    // request below to answer.
    connection->play(platform::network::ConnectionState::Kind::ready);
    drain(*connection->queue());
    // Each connection asks under its own peer id, tablet-0 to tablet-3, so they count as four
    // different devices.
    const std::string request = R"({"peer_id":"tablet-)" + std::to_string(i) + R"(","name":"Tablet","last_seen":5})";
    ASSERT_TRUE(connection->answerReceive(platform::network::Received::bytes(
        bytes(request), true,
        framework::networking::p2p::contentContext(framework::networking::p2p::ESCoordinatorMessageType::pairingApprovalRequest)
            .framerMetadata)));
    drain(*connection->queue());
    asking.push_back(connection);
  }
  // Their wait is the prompts' line's to bound; a new tablet may still connect and ask.
  auto next = inbound("awdl0");
  EXPECT_EQ(next->cancels(), 0);
  // All four askers are still pending and the newcomer is accepted beside them, five in all: the
  // limit covers connections that have not yet asked, not the length of this list.
  EXPECT_EQ(server->pendingConnections().size(), ESServer::kMaxPendingConnections + 1);
}

TEST_F(ESServerTest, AListenerThatCannotBeMadeLeavesTheServerInert) {
  // Starts a new rate-limit window, so the first failure below is logged even if an earlier test
  // logged the same line.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(61));
  fake.listenerFails = true;
  make();
  EXPECT_EQ(linesWith(log, " Failed to create NWListener: "), 1u);
  EXPECT_EQ(linesWith(log, " Unable to start listener because a listener does not exist"), 1u);
  EXPECT_FALSE(server->hasResolvedOrResolvingConnection());
  EXPECT_EQ(handled.count(), 0u);

  // Discovery starts again and again while the interface is missing: one line a minute, with
  // the count of those left out.
  for (int start = 0; start < 5; ++start) make();
  EXPECT_EQ(linesWith(log, " Failed to create NWListener: "), 1u);
  EXPECT_EQ(linesWith(log, " Unable to start listener because a listener does not exist"), 1u);
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(61));
  make();
  EXPECT_EQ(linesWith(log, " Failed to create NWListener: "), 2u);
  // Two lines carry the count because two messages are limited separately, the failed creation and
  // the missing listener, and each left out five.
  EXPECT_EQ(linesWith(log, "(5 more like this dropped)"), 2u);
}

TEST(ESConnectorTest, SendBeforeResolutionIsSilentOnTheListenerAndLoggedOnTheBrowser) {
  FakeDiscovery fake;
  Handled handled;
  connectivity_fakes::LogCapture log;
  const auto config = makeConfig(ESProtocol::tcp, ESConfig::SocketRole::Coordinator);
  ESConnectorListener listener(config, handled.handler(), fake.environment());
  ESConnectorBrowser browser(config, handled.handler(), fake.environment());
  // Counted after both connectors are built, so that whatever they log while starting is not
  // blamed on the send.
  const auto before = log.lines().size();
  listener.send(bytes("x"));
  EXPECT_EQ(log.lines().size(), before);
  browser.send(bytes("x"));
  EXPECT_EQ(linesWith(log, " No resolved peer connection available: "), 1u);
  listener.beginReceiving();
  browser.beginReceiving();
  // One line from each connector: only send differs between the two sides, while beginReceiving
  // without a connection is logged by both.
  EXPECT_EQ(linesWith(log, " No connection to begin receiving."), 2u);
  EXPECT_EQ(listener.role(), framework::networking::p2p::ExternalSocketRole::Server);
  EXPECT_EQ(browser.role(), framework::networking::p2p::ExternalSocketRole::Client);
}

TEST(ESConnectorTest, AResolvedConnectionStaysReportedAfterCancellingAndStopIsIdempotent) {
  FakeDiscovery fake;
  Handled handled;
  connectivity_fakes::LogCapture log;
  ESConnectorListener connector(makeConfig(ESProtocol::tcp, ESConfig::SocketRole::Coordinator), handled.handler(),
                                fake.environment());
  const auto& server = connector.server();
  drain(*server->processingQueue());
  auto connection = std::make_shared<RecordingConnection>();
  connection->setPath(awdlPath());
  ASSERT_TRUE(fake.listener()->deliver(connection));
  drain(*server->processingQueue());
  ASSERT_TRUE(server->peerConnectionDidResolve(*server->pendingConnections()[0]));
  EXPECT_TRUE(connector.hasResolvedConnection());
  connector.cancelConnections();
  drain(*server->processingQueue());
  EXPECT_EQ(connection->cancels(), 1);
  // This tells whether a connection was ever resolved, not whether it is still open, so callers
  // cannot use it as a sign that sending will work.
  EXPECT_TRUE(connector.hasResolvedConnection());
  EXPECT_EQ(connector.recvCompletion(), nullptr);
  drain(*connection->queue());  // the cancelled connection's own lines come on its queue
  const auto lines = log.lines().size();
  // Stopping after the cancel must find nothing left to do; a second round of cancelling would
  // show up as extra log lines.
  connector.stop();
  EXPECT_EQ(log.lines().size(), lines);
}

TEST(ESConnectorTest, AReceiveCompletionSetAfterResolutionReachesOnlyTheServersCopy) {
  FakeDiscovery fake;
  Handled handled;
  ESConnectorListener connector(makeConfig(ESProtocol::tcp, ESConfig::SocketRole::SessionData), handled.handler(),
                                fake.environment());
  // Atomic because the completions run away from the test thread. Both count only successful
  // results, so an error from the cancel at the end adds nothing.
  std::atomic<int> before{0}, after{0};
  // Set before the connection resolves, so this is the completion the connection receives with;
  // the one set after resolution does not replace it there.
  connector.setRecvCompletion([&](auto result) { before += result ? 1 : 0; });
  const auto& server = connector.server();
  drain(*server->processingQueue());
  auto connection = std::make_shared<RecordingConnection>();
  connection->setPath(awdlPath());
  ASSERT_TRUE(fake.listener()->deliver(connection));
  drain(*server->processingQueue());
  connection->play(ConnectionState::Kind::ready);  // tcp session data resolves once ready
  ASSERT_TRUE(eventually([&] { return handled.count() == 1; }));
  connector.setRecvCompletion([&](auto result) { after += result ? 1 : 0; });
  connector.beginReceiving();
  // The fake can only answer a receive that has been asked for, and beginReceiving takes effect on
  // a queue, so the test waits for it.
  ASSERT_TRUE(eventually([&] { return connection->receivePending(); }));
  ASSERT_TRUE(connection->answerReceive(platform::network::Received::bytes(bytes("chunk"), false)));
  EXPECT_TRUE(eventually([&] { return before.load() == 1; }));
  // Checked after `before` has reached one, so the chunk is known to have been delivered and the
  // zero is not just a result still on its way.
  EXPECT_EQ(after.load(), 0);
  // The counters are declared after the connector and so are destroyed before it, while its
  // completions refer to them; the connection is therefore cancelled before the test returns.
  connector.cancelConnections();
  drain(*server->processingQueue());
}

}  // namespace
}  // namespace p2p_tests
