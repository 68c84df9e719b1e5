/*
 * Runs the manager loop on its own thread against scripted listeners and fake services, and checks
 * the events, calls and log lines that come out. Commands go in through the manager, while
 * sessions, failures and pairing requests go in through the harness. Results show up later on
 * another thread, so the tests wait with next, wait_for or eventually. Taking an event consumes
 * it, so the order of these calls matters. Tests about long intervals replace the loop's clock
 * with a counter they set themselves.
 */
#include "sorvik_server/loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "manager_harness.h"
#include "sorvik_utils/log.h"

namespace sorvik_server {
namespace {

using namespace std::chrono_literals;
using testing::CallLog;
using testing::Harness;
using testing::isolated_fakes;
namespace log = sorvik_utils::log;

// The peer id is left for ListenersAsk to set; the name is what the PairRequest event has to show.
tessa_peer_identity::PeerInfo tablet_peer() {
  tessa_peer_identity::PeerInfo p;
  p.name = "Ana's Tablet";
  return p;
}

// The predicate may run many times before it holds. Several tests call next() inside it, which
// takes events off the queue on every try.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = 5s) {
  return sorvik_net::testing::eventually(pred, within);
}

// A started harness that has read its QR code.
struct Started : Harness {
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a constructor; a failed start is
  // reported, but the test body still runs.
  explicit Started(sorvik_services_shared::ServiceLists lists = {}, LoopOptions loop = fast_loop(), bool vitals = true)
      : Harness(std::move(lists), std::move(loop), vitals) {
    start();
    // The QR code event is taken here, so the first next() in a test body returns an event of that
    // test's own making.
    auto first = next(2s);
    EXPECT_TRUE(first && first->is<event::QrCodeGenerated>());
    EXPECT_TRUE(eventually([&] { return script->ready.load(); }));
  }
};

// Both events are expected even though no client was connected, and in this order. Disabling twice
// gives only a warning, while enabling switches the listeners on again.
TEST(ServerLoopTest, DisablingConnectivityReportsDisconnectAndStop) {
  Started h;
  ASSERT_TRUE(h.manager->connectivity_enabled(false));
  auto first = h.next();
  auto second = h.next();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->is<event::ClientDisconnected>());
  EXPECT_TRUE(second->is<event::ServicesStopped>());
  EXPECT_TRUE(eventually([&] { return h.script->called("set_enabled(false)"); }));

  // Starts after the first disable has been carried out, so the count covers the second one alone.
  log::ScopedCapture capture(log::Level::Warn);
  ASSERT_TRUE(h.manager->connectivity_enabled(false));
  EXPECT_TRUE(eventually([&] {
    return capture.count(
               "Received unexpected cmd to disable connectivity when the server is already in the "
               "`ConnectivityDisabled` state.") == 1;
  }));
  // The repeated disable must not report a second disconnect. The warning has been seen by now, so
  // the command has already been handled.
  EXPECT_FALSE(h.next(100ms).has_value());

  ASSERT_TRUE(h.manager->connectivity_enabled(true));
  EXPECT_TRUE(eventually([&] { return h.script->called("set_enabled(true)"); }));
}

// Waiting for ServicesStopped makes sure the loop is already in the disabled state when the stop
// arrives. The check is that stop() returns at all: a thread that did not end would hang the join.
TEST(ServerLoopTest, StopWhileDisabledEndsTheThread) {
  Started h;
  ASSERT_TRUE(h.manager->connectivity_enabled(false));
  ASSERT_TRUE(h.wait_for<event::ServicesStopped>());
  std::move(*h.manager).stop();  // returns only once the thread has been joined
  SUCCEED();
}

// An approval needs a waiting pairing request, a throughput needs a metering request, and enabling
// needs the disabled state. None of these holds here, so each command is expected to leave only a
// warning.
TEST(ServerLoopTest, AnswersOutsideTheirRequestAreDroppedWithAWarning) {
  Started h;
  log::ScopedCapture capture(log::Level::Warn);
  ASSERT_TRUE(h.manager->approve_pairing(true));
  ASSERT_TRUE(h.manager->update_metered_throughput(5));
  ASSERT_TRUE(h.manager->connectivity_enabled(true));
  EXPECT_TRUE(eventually([&] { return capture.count("Unexpected command") == 2; }));
  EXPECT_TRUE(eventually([&] {
    return capture.count(
               "Unexpected command to enable connectivity. The server must be in the `ConnectivityDisabled` state "
               "to re-enable connectivity.") == 1;
  }));
}

// Uses the plain Harness because the scripted failure has to be in place before start(). Asking
// before the start is a misuse and throws; afterwards the failure text arrives unchanged.
TEST(ServerLoopTest, TheManagerTellsWhetherItsListenersListen) {
  const std::optional<std::string> cases[] = {std::nullopt, std::string("no QUIC endpoint could bind UDP port 44555")};
  for (const auto& failure : cases) {
    Harness h;
    h.script->listening_failure = failure;
    EXPECT_THROW((void)h.manager->wait_listening(10ms), std::logic_error);
    h.start();
    const auto up = h.manager->wait_listening(5s);
    EXPECT_EQ(up.has_value(), !failure);
    // error() may only be read when there is no value, hence the test of up as well as of failure.
    if (failure && !up) {
      EXPECT_EQ(up.error(), *failure);
    }
  }
}

TEST(ServerLoopTest, ResetPairingReachesTheListeners) {
  Started h;
  ASSERT_TRUE(h.manager->reset_pairing());
  EXPECT_TRUE(eventually([&] { return h.script->called("reset_pairing"); }));
}

// A pairing request as the handshake worker makes it: sent at once, its answer looked for later
// on the listeners' end of the answer channel.
struct ListenersAsk {
  // Held by reference, so the harness has to outlive the request.
  Harness& h;
  tessa_peer_identity::PeerInfo peer;
  // A new peer, or `again`'s once more.
  explicit ListenersAsk(Harness& harness, const ListenersAsk* again = nullptr) : h(harness), peer(tablet_peer()) {
    // Reusing the id makes this a repeated request from the same peer; a new random id makes it
    // another peer, although the name is the same.
    peer.peer_id = again ? again->peer.peer_id : tessa_peer_identity::PeerId::new_random();
    EXPECT_EQ(h.script->approval->ask(peer), PairingApproval::Asked::Sent);
  }
  // The answer about this peer that reached the listeners within `within`; none if none did.
  std::optional<sorvik_net::listener::PairingAnswer> answer(std::chrono::milliseconds within = 3s) {
    // The answer is polled before the time is checked, so even a wait of zero looks once. Polling
    // is by peer id, and an empty result means that time ran out, which is different from the
    // NoAnswer value.
    const auto limit = std::chrono::steady_clock::now() + within;
    for (;;) {
      if (auto a = h.script->approval->poll_answer(peer.peer_id)) return a;
      if (std::chrono::steady_clock::now() >= limit) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
  }
};

TEST(ServerLoopTest, PairingAnswersReachTheListenersForTheirOwnPeer) {
  using sorvik_net::listener::PairingAnswer;
  const std::pair<bool, PairingAnswer> cases[] = {{true, PairingAnswer::Approved}, {false, PairingAnswer::Rejected}};
  for (const auto& [approved, expected] : cases) {
    // A new harness for each row, so the first answer cannot stand in for the second.
    Started h;
    ListenersAsk asked(h);
    auto request = h.wait_for<event::PairRequest>();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->peer_name, "Ana's Tablet");
    ASSERT_TRUE(h.manager->approve_pairing(approved));
    EXPECT_EQ(asked.answer(), expected);
  }
}

TEST(ServerLoopTest, AnUnansweredRequestIsNeverRefusedAndStaysAnswerable) {
  // The loop reads this clock on its own thread while the test sets it, hence the atomic. The
  // lambda shares ownership, so the counter lives as long as the loop can call it.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  auto loop = Harness::fast_loop();
  loop.now = [now] { return Clock::time_point(std::chrono::milliseconds(now->load())); };
  Started h({}, loop);
  ListenersAsk asked(h);
  ASSERT_TRUE(h.wait_for<event::PairRequest>());
  // More than the listeners' minute passes on the manager's clock without an answer.
  now->store(61'000);
  // Only 300 ms really pass, but the loop's clock has moved 61 s. A refusal made by timeout would
  // show up here.
  EXPECT_EQ(asked.answer(300ms), std::nullopt);
  // The tablet asks again: the application is asked again, and its "no" is the one refusal.
  ListenersAsk again(h, &asked);
  ASSERT_TRUE(h.wait_for<event::PairRequest>());
  now->store(200'000);
  ASSERT_TRUE(h.manager->approve_pairing(false));
  // The answer comes 139 s after the repeated request on the loop's clock, and it still counts.
  EXPECT_EQ(again.answer(), sorvik_net::listener::PairingAnswer::Rejected);
}

// Follows one answer too early, one for the second of two peers and one too late. Only the middle
// one may reach a listener, and only under the id of the peer asked about last.
TEST(ServerLoopTest, AnAnswerServesOnlyTheRequestItAnswers) {
  log::ScopedCapture capture(log::Level::Info);
  Started h;
  // An answer with no request outstanding is dropped, never kept for the next request.
  ASSERT_TRUE(h.manager->approve_pairing(true));
  EXPECT_TRUE(eventually([&] { return capture.count("Unexpected command") == 1; }));
  ListenersAsk first(h);
  ASSERT_TRUE(h.wait_for<event::PairRequest>());
  // The early approval must not have been stored: if it had, this request would be approved
  // without anyone being asked.
  EXPECT_EQ(first.answer(300ms), std::nullopt);
  // The listeners gave the first request up and asked about another peer.
  ListenersAsk second(h);
  ASSERT_TRUE(h.wait_for<event::PairRequest>());
  ASSERT_TRUE(h.manager->approve_pairing(false));
  EXPECT_EQ(second.answer(), sorvik_net::listener::PairingAnswer::Rejected);
  // The refusal belonged to the second peer, so the first, already replaced, still has nothing to
  // read.
  EXPECT_EQ(first.answer(100ms), std::nullopt);
  // Answered once, the second request takes no second answer either.
  ASSERT_TRUE(h.manager->approve_pairing(true));
  EXPECT_TRUE(eventually([&] { return capture.count("Unexpected command") == 2; }));
}

// The reset and the new session can only get through if the loop does not block on the open
// request. The approval at the end shows that the request also survived that other work.
TEST(ServerLoopTest, WhileAPairingRequestWaitsTheLoopGoesOn) {
  Started h;
  ListenersAsk asked(h);
  ASSERT_TRUE(h.wait_for<event::PairRequest>());
  ASSERT_TRUE(h.manager->reset_pairing());
  EXPECT_TRUE(eventually([&] { return h.script->called("reset_pairing"); }));
  // A paired tablet's session is taken and started meanwhile.
  h.offer_session();
  ASSERT_TRUE(h.wait_for<event::ClientConnected>().has_value());
  ASSERT_TRUE(h.manager->approve_pairing(true));
  EXPECT_EQ(asked.answer(), sorvik_net::listener::PairingAnswer::Approved);
}

TEST(ServerLoopTest, StopWithAPairingRequestWaitingRefusesNothing) {
  Started h;
  ListenersAsk asked(h);
  ASSERT_TRUE(h.wait_for<event::PairRequest>());
  // The manager has to be stopped and destroyed before the answer is read, since its going away is
  // what ends the request. The listeners then see NoAnswer, which they can tell from a refusal by
  // the user.
  std::move(*h.manager).stop();
  h.manager.reset();
  EXPECT_EQ(asked.answer(), sorvik_net::listener::PairingAnswer::NoAnswer);
}

TEST(ServerLoopTest, AcceptedClientGetsConnectedThenServicesStartedAndMetering) {
  auto calls = std::make_shared<CallLog>();
  Started h(isolated_fakes({{"A", {}}}, calls));
  h.offer_session();
  // next() and not wait_for, so the order is pinned: ClientConnected comes first and
  // ServicesStarted directly after it, with no event between.
  auto connected = h.next();
  ASSERT_TRUE(connected.has_value());
  ASSERT_TRUE(connected->is<event::ClientConnected>()) << connected->name();
  EXPECT_TRUE(std::get<event::ClientConnected>(connected->value).data.network_quality.has_value());
  auto started = h.next();
  ASSERT_TRUE(started && started->is<event::ServicesStarted>());
  EXPECT_EQ(std::get<event::ServicesStarted>(started->value).peer_name, "Tablet");
  EXPECT_EQ(h.manager->global_state()->connectivity.current_wifi_ssid(), std::optional<std::string>("Office"));

  // Requests keep coming while the client is there; the answer shows in the vitals.
  EXPECT_TRUE(eventually([&] {
    (void)h.next(20ms);
    // The figure in the vitals is the application's answer to a metering request, so it appears
    // only after a full round of event and reply.
    return h.vitals_now().metered_throughput == 2.0;
  }));
  EXPECT_EQ(h.vitals_now().connection_type, std::optional(ResolvedAdapterType::WiFi));
  h.metered_answer = 0;
  EXPECT_TRUE(eventually([&] {
    (void)h.next(50ms);
    return h.vitals_now().metered_throughput == 0.0;
  }));
  // The change from 2 to 0 already needs two answers, so one request at the start of the session
  // would not be enough.
  EXPECT_GT(std::count(h.seen.begin(), h.seen.end(), "MeteredThroughputRequest"), 1);
}

// A second session from the same client over a better link replaces the link, not the client. The
// running service is told the new quality, and ClientConnected is still seen only once.
TEST(ServerLoopTest, BetterSecondLinkOfTheClientIsAConnectionTypeChange) {
  auto calls = std::make_shared<CallLog>();
  Started h(isolated_fakes({{"A", {}}}, calls));
  h.offer_session(ResolvedAdapterType::WiFi);
  ASSERT_TRUE(h.wait_for<event::ServicesStarted>());
  EXPECT_TRUE(h.script->called("update_has_wifi_interface(true)"));
  h.offer_session(ResolvedAdapterType::Ethernet);
  auto changed = h.wait_for<event::ConnectionTypeChanged>();
  ASSERT_TRUE(changed.has_value());
  ASSERT_TRUE(changed->network_quality.has_value());
  EXPECT_TRUE(eventually([&] {
    auto c = calls->snapshot();
    return std::find(c.begin(), c.end(), "quality A") != c.end();
  }));
  EXPECT_EQ(std::count(h.seen.begin(), h.seen.end(), "ClientConnected"), 1);
}

TEST(ServerLoopTest, SilentApplicationCountsAsZeroAndTheLoopGoesOn) {
  auto calls = std::make_shared<CallLog>();
  Started h(isolated_fakes({{"A", {}}}, calls));
  h.offer_session();
  ASSERT_TRUE(h.wait_for<event::ServicesStarted>());
  // Waits for a real figure first, so that the 0 checked later is a change and not the value the
  // vitals began with.
  EXPECT_TRUE(eventually([&] {
    (void)h.next(20ms);
    return h.vitals_now().metered_throughput == 2.0;
  }));
  h.answer_metered = false;
  log::ScopedCapture capture(log::Level::Warn);
  EXPECT_TRUE(eventually([&] {
    // Empties the queue on each try and stops once 10 ms pass without an event; requests are taken
    // but left unanswered.
    while (h.next(10ms)) {
    }
    return h.vitals_now().metered_throughput == 0.0;
  }));
  // Other work still happens: a reset queued behind the unanswered request is carried out.
  ASSERT_TRUE(h.manager->reset_pairing());
  EXPECT_TRUE(eventually([&] {
    while (h.next(10ms)) {
    }
    return h.script->called("reset_pairing");
  }));
  // At least one and not exactly one, because requests repeat and each unanswered one may log the
  // line again.
  EXPECT_GE(capture.count("No metered throughput answer within 300 ms - using 0"), 1u);
}

// The disconnect event comes first, and the return to idle only after the terminating state.
TEST(ServerLoopTest, DisconnectStopsServicesThenListensAgainAfterTheWaits) {
  auto calls = std::make_shared<CallLog>();
  Started h(isolated_fakes({{"A", {}}}, calls));
  h.offer_session();
  ASSERT_TRUE(h.wait_for<event::ServicesStarted>());
  log::ScopedCapture capture(log::Level::Info);
  ASSERT_TRUE(h.manager->disconnect());
  ASSERT_TRUE(h.wait_for<event::ClientDisconnected>());
  EXPECT_TRUE(eventually([&] {
    return capture.count("server mutating from terminating services to idle state - ready for connection") == 1;
  }));
  // Checked without waiting: by the time the idle line is logged, the listeners must already have
  // been switched on again.
  EXPECT_TRUE(h.script->called("set_enabled(true)"));
  EXPECT_EQ(calls->snapshot().back(), "stop A");
}

TEST(ServerLoopTest, RaisedTerminatedFlagEndsTheSession) {
  auto calls = std::make_shared<CallLog>();
  // A pointer to a pointer, because the flag itself does not exist yet. The inner one is empty
  // until the fakes fill it, so it may be dereferenced only after ServicesStarted.
  auto flag = std::make_shared<std::shared_ptr<std::atomic<bool>>>();
  Started h(isolated_fakes({{"A", {}}}, calls, flag));
  h.offer_session();
  ASSERT_TRUE(h.wait_for<event::ServicesStarted>());
  (*flag)->store(true);
  EXPECT_TRUE(h.wait_for<event::ClientDisconnected>().has_value());
}

TEST(ServerLoopTest, ClientGoneOnItsOwnReportsDisconnectAndListensAgain) {
  auto calls = std::make_shared<CallLog>();
  Started h(isolated_fakes({{"A", {}}}, calls));
  h.offer_session();
  ASSERT_TRUE(h.wait_for<event::ServicesStarted>());
  // No command is given here: the loop has to notice the loss by itself, and so the wait below is
  // longer than the usual 5 s.
  h.peers.clear();  // the tablet side goes away
  EXPECT_TRUE(h.wait_for<event::ClientDisconnected>(15s).has_value());
  EXPECT_TRUE(eventually([&] { return h.script->called("set_enabled(true)"); }));
}

TEST(ServerLoopTest, IncompatibleApplicationAlertsAtMostOncePerInterval) {
  struct Case {
    std::chrono::milliseconds apart;
    int alerts;
  };
  // Pins the limit of the interval: a second failure after exactly 5000 ms is still silent, while
  // one after 6000 ms alerts again.
  const Case cases[] = {{4000ms, 1}, {5000ms, 1}, {6000ms, 2}};
  for (const auto& c : cases) {
    // Each row gets its own clock and harness, because the time of the last alert would otherwise
    // carry over into the next row.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    auto loop = Harness::fast_loop();
    loop.now = [now] { return Clock::time_point(std::chrono::milliseconds(now->load())); };
    Started h({}, loop);
    SessionFailure failure{sorvik_net::listener::ListenerError::make(
                               sorvik_net::listener::ListenerError::Kind::IncompatibleApplication),
                           PeerInfoPacket{}, std::nullopt};
    h.script->offer(failure);
    ASSERT_TRUE(h.wait_for<event::IncompatibleApplication>(2s));
    // The clock moves only once the first alert has been received, so that alert counts as given
    // at 0 and the distance is exactly the row's value.
    now->store(c.apart.count());
    h.script->offer(failure);
    EXPECT_EQ(h.wait_for<event::IncompatibleApplication>(300ms).has_value(), c.alerts == 2) << c.apart.count();
  }
}

// Two sources lead to the same event: the legacy listener's channel and a failed handshake. In
// both, the version the peer gave has to come through, and for the handshake also which side is
// newer.
TEST(ServerLoopTest, OldClientsAndProtocolFailuresAreIncompatibleNetProtocol) {
  Started h;
  sorvik_net::handshake::legacy::LegacyListenerEvent old;
  old.peer_info.protocol_version = 1009;
  old.peer_info.hostname = "old-pad";
  old.protocol_incompatible.peer_version = 1009;
  ASSERT_TRUE(h.legacy_tx.send(old));
  auto legacy = h.wait_for<event::IncompatibleNetProtocol>();
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->packet.hostname, "old-pad");
  EXPECT_EQ(legacy->incompatible.peer_version, 1009);

  ProtocolIncompatible newer{ProtocolIncompatible::Kind::PeerIsNewer, 1022};
  h.script->offer(SessionFailure{sorvik_net::listener::ListenerError::make(
                                     sorvik_net::listener::ListenerError::Kind::IncompatibleProtocol),
                                 PeerInfoPacket{}, newer});
  auto handshake = h.wait_for<event::IncompatibleNetProtocol>();
  ASSERT_TRUE(handshake.has_value());
  EXPECT_EQ(handshake->incompatible, newer);
}

TEST(ServerLoopTest, QuicIncompatibilityEventsCarryThePeersOwnPacketAndVersion) {
  using sorvik_net::listener::ListenerError;
  struct Case {
    const char* name;
    ListenerError::Kind kind;
    std::uint16_t version;
    sorvik_net::listener::ProtocolIncompatible direction;
    // Empty means that IncompatibleApplication is expected instead.
    std::optional<ProtocolIncompatible> expected;  // IncompatibleNetProtocol's
  };
  const Case cases[] = {
      {"older", ListenerError::Kind::IncompatibleProtocol, 1020, sorvik_net::listener::ProtocolIncompatible::PeerIsOlder,
       ProtocolIncompatible{ProtocolIncompatible::Kind::PeerIsOlder, 1020}},
      {"newer", ListenerError::Kind::IncompatibleProtocol, 1022, sorvik_net::listener::ProtocolIncompatible::PeerIsNewer,
       ProtocolIncompatible{ProtocolIncompatible::Kind::PeerIsNewer, 1022}},
      {"another application", ListenerError::Kind::IncompatibleApplication, 1021,
       sorvik_net::listener::ProtocolIncompatible::PeerIsOlder, std::nullopt},
  };
  // One harness can serve all rows because only one of them is an application mismatch, so the
  // pause between such alerts does not swallow an event.
  Started h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto packet = PeerInfoPacket::new_("com.tessa-hq.VexaDisplay", "1.0", "7", tessa_peer_identity::PeerId::new_random());
    packet.protocol_version = c.version;
    // A host name for each row makes the packets differ, so comparing whole packets also catches
    // one left over from an earlier row.
    packet.hostname = "pad-" + std::string(c.name);
    auto error = ListenerError::make(c.kind, packet.debug());
    error.peer_packet = std::make_shared<const PeerInfoPacket>(packet);
    error.peer_version = c.version;
    // The application row has a direction set too; the error's kind, not this field, must decide
    // which event is sent.
    error.incompatible = c.direction;
    h.script->offer(session_failure_of(std::move(error)));
    if (c.expected) {
      auto e = h.wait_for<event::IncompatibleNetProtocol>();
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->packet, packet);
      EXPECT_EQ(e->incompatible, *c.expected);
    } else {
      auto e = h.wait_for<event::IncompatibleApplication>();
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->packet, packet);
    }
  }
}

TEST(ServerLoopTest, WithoutTheStatusServerMeteringStillHappens) {
  auto calls = std::make_shared<CallLog>();
  Started h(isolated_fakes({{"A", {}}}, calls), Harness::fast_loop(), /*vitals=*/false);
  h.offer_session();
  ASSERT_TRUE(h.wait_for<event::ServicesStarted>());
  EXPECT_TRUE(eventually([&] {
    (void)h.next(20ms);
    // At least two requests show that metering repeats without the status server and is not just
    // asked once at the start.
    return std::count(h.seen.begin(), h.seen.end(), "MeteredThroughputRequest") >= 2;
  }));
  // With no status server to fill them, the vitals have to stay at their default values.
  EXPECT_EQ(h.vitals_now(), sorvik_web_server::VitalsData{});
}

}  // namespace
}  // namespace sorvik_server
