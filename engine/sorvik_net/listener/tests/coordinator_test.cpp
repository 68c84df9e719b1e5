// The listener coordinator over a recording handshake worker and a recording DNS-SD registrar:
// the advertising rule, office mode, switching the listeners, the order of outcomes, pairing reset
// and the order of destruction.
#include "sorvik_net/listener/coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/security/recording_key_item_store.h"
#include "sorvik_net/tests/support/log_capture.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "tessa_dnssd/tests/avahi_daemon.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace sorvik_net::listener {
namespace {

using sorvik_net::test::LogCapture;
using tessa_dnssd::register_::DNSServiceBuilder;
using tessa_dnssd::register_::RegistrationError;

// The coordinator logs under the parent target, not under the advertiser's own, and the counts in
// these tests are made against this one.
constexpr std::string_view kListenerTarget = "sorvik_net::listener";

// What the fakes saw, in order, shared by the test and the fakes.
struct Journal {
  // The fake worker and the registrar write to the same list, which makes the order between the
  // two visible.
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<std::atomic<bool>>> registrations;  // each one's withdrawn flag
  // Tests add events at the back, and try_event hands them out from the front.
  std::deque<HandshakeEvent> events;
  bool had_quic_worker = false;
  bool had_approval_events = false;

  // A flag that is still false belongs to a service that has not been withdrawn.
  int announced() const {
    int n = 0;
    for (const auto& withdrawn : registrations) n += !withdrawn->load();
    return n;
  }
};

// Stands in for the handshake worker without threads or sockets: switch calls become text in the
// journal, and events come from the journal's queue. The journal is shared, so a test can read it
// after the coordinator has destroyed this object.
class RecordingHandshakeWorker final : public HandshakeWorkerControl {
 public:
  explicit RecordingHandshakeWorker(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void set_enabled(bool enabled) override { journal_->calls.push_back(fmt::format("set_enabled({})", enabled)); }
  void set_usb_listener_enabled(bool enabled) override { journal_->calls.push_back(fmt::format("set_usb_listener_enabled({})", enabled)); }
  std::optional<HandshakeEvent> try_event() override {
    if (journal_->events.empty()) return std::nullopt;
    auto event = std::move(journal_->events.front());
    journal_->events.pop_front();
    // The event has already left the queue, so each one is delivered once.
    return event;
  }
  // Notes how many services are still announced at the moment of the stop. This is how a test can
  // tell that the withdrawal comes afterwards, since withdrawing writes no call of its own.
  void stop() override { journal_->calls.push_back(fmt::format("stop with {} announced", journal_->announced())); }

 private:
  std::shared_ptr<Journal> journal_;
};

// Building the rig does not start the coordinator, so a test can change settings first and call
// start() afterwards. The journal, state and keys are declared before the coordinator and so
// outlive it.
struct CoordinatorRig {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<sorvik_runtime::store::GlobalState> state =
      std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
  std::shared_ptr<tessa_key_store::TessaKeyStorage> keys =
      *tessa_key_store::TessaKeyStorage::temporary("ListenerTest", std::make_shared<platform::security::RecordingKeyItemStore>());
  // Kept so that the manager's side of the pairing channels stays open for as long as the rig
  // lives.
  std::optional<PairingApproval::ManagerEnds> manager_ends;
  std::unique_ptr<ServerListenerCoordinator> coordinator;

  // Read in start(), so it has to be set before that call.
  bool real_dns_sd = false;

  void start() {
    auto [approval, ends] = PairingApproval::create();
    manager_ends.emplace(std::move(ends));
    ListenerCoordinatorOptions options;
    options.quic.address = "127.0.0.1";
    options.make_handshake_worker = [journal = journal](HandshakeWorkerParts parts) -> std::unique_ptr<HandshakeWorkerControl> {
      // Only the presence of the parts is noted. They are released when this function returns,
      // because the fake has no use for them.
      journal->had_quic_worker = parts.quic_worker.has_value();
      journal->had_approval_events = parts.approval_events.has_value();
      return std::make_unique<RecordingHandshakeWorker>(journal);
    };
    // With real_dns_sd set, the registrar option keeps its default and the service goes to the
    // daemon.
    if (!real_dns_sd) options.registrar = [journal = journal](DNSServiceBuilder builder) -> std::expected<Advertiser::Registration, RegistrationError> {
      journal->calls.push_back("register " + builder.service_type());
      journal->registrations.push_back(std::make_shared<std::atomic<bool>>(false));
      return Advertiser::Registration(journal->registrations.back());
    };
    auto app = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "3.0", "300");
    // By socket convention port 0 asks the system for any free one, so rigs do not compete for a
    // port. The loopback test still looks for kAdvertisedPort.
    coordinator = std::make_unique<ServerListenerCoordinator>(0, app, state, std::move(approval), keys, std::move(options));
  }
};

// Covers the four combinations of the two settings. Only office mode off with Wi-Fi on may leave
// the service announced.
TEST(ServerListenerCoordinator, ConstructionBuildsTheListenersAndAnnouncesOnlyWhenSettingsAllow) {
  struct Case {
    bool office_mode;
    bool wifi_enabled;
    bool announced;
  };
  const Case cases[] = {{false, true, true}, {true, true, false}, {false, false, false}, {true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "office_mode " << c.office_mode << ", wifi_enabled " << c.wifi_enabled);
    LogCapture log;
    CoordinatorRig rig;
    // Both settings are written before start(), because the constructor is what has to act on
    // them.
    rig.state->connectivity.set_office_mode(c.office_mode);
    rig.state->connectivity.set_wifi_enabled(c.wifi_enabled);
    rig.start();
    EXPECT_TRUE(rig.journal->had_quic_worker);
    EXPECT_TRUE(rig.journal->had_approval_events);
    // The service is always registered once; settings that forbid it withdraw it again at once.
    ASSERT_EQ(rig.journal->registrations.size(), 1u);
    EXPECT_EQ(rig.journal->calls[0], "register _Tessaron._udp");
    EXPECT_EQ(rig.coordinator->advertising(), c.announced);
    // The withdrawn flags confirm independently what advertising() claims.
    EXPECT_EQ(rig.journal->announced(), c.announced ? 1 : 0);
    EXPECT_EQ(log.count_starting(kListenerTarget, fmt::format("INFO Creating listener with office_mode: {} wifi_enabled: {}", c.office_mode, c.wifi_enabled)),
              1u);
    EXPECT_EQ(log.count_starting(kListenerTarget, "INFO Creating tcp listeners - connection filter: Any"), 1u);
  }
}

// set_enabled and update_has_wifi_interface write one flag in opposite senses: enabling sets it,
// while having a Wi-Fi session clears it. The last write counts, so set_enabled(false) followed by
// update_has_wifi_interface(false) announces again although the listeners are off.
TEST(ServerListenerCoordinator, AdvertisingFollowsTheLaterOfTheTwoWritesOfTheWifiFlag) {
  struct Step {
    // The loop below matches this text to a call, so a new text needs a line there or the step
    // calls nothing.
    std::string call;
    bool announced_after;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"disabled listeners, then no Wi-Fi session", {{"set_enabled(false)", false}, {"update_has_wifi_interface(false)", true}}},
      {"a Wi-Fi session, then listeners enabled", {{"update_has_wifi_interface(true)", false}, {"set_enabled(true)", true}}},
      {"a Wi-Fi session while enabled", {{"set_enabled(true)", true}, {"update_has_wifi_interface(true)", false}}},
      {"office mode wins over everything", {{"office_mode(true)", true}, {"set_enabled(true)", false}, {"update_has_wifi_interface(false)", false}}},
      {"Wi-Fi off is seen at the next evaluation only", {{"wifi_enabled(false)", true}, {"update_discovery", false}}},
      {"direct switch", {{"set_advertiser_enabled(false)", false}, {"set_advertiser_enabled(true)", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorRig rig;
    rig.start();
    // Every case starts from an announced service, which also shows that the default settings
    // allow it.
    ASSERT_TRUE(rig.coordinator->advertising());
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.call);
      auto& co = *rig.coordinator;
      if (step.call == "set_enabled(false)") co.set_enabled(false);
      if (step.call == "set_enabled(true)") co.set_enabled(true);
      if (step.call == "update_has_wifi_interface(false)") co.update_has_wifi_interface(false);
      if (step.call == "update_has_wifi_interface(true)") co.update_has_wifi_interface(true);
      // Changes the setting without telling the coordinator. The service therefore stays up after
      // this step, and set_enabled(true) then withdraws it.
      if (step.call == "office_mode(true)") rig.state->connectivity.set_office_mode(true);
      if (step.call == "wifi_enabled(false)") rig.state->connectivity.set_wifi_enabled(false);
      // Evaluates the rule again with the settings as they are now, and this is where Wi-Fi being
      // off takes effect.
      if (step.call == "update_discovery") co.update_discovery();
      if (step.call == "set_advertiser_enabled(false)") co.set_advertiser_enabled(false);
      if (step.call == "set_advertiser_enabled(true)") co.set_advertiser_enabled(true);
      EXPECT_EQ(co.advertising(), step.announced_after);
      // Announcing again must not leave an earlier registration standing beside the new one.
      EXPECT_LE(rig.journal->announced(), 1);
    }
  }
}

TEST(ServerListenerCoordinator, SetEnabledSwitchesTheHandshakeCoordinatorThenUsb) {
  CoordinatorRig rig;
  rig.start();
  // Removes the "register" entry made during construction, so the list below holds only what the
  // two switches cause.
  rig.journal->calls.clear();
  rig.coordinator->set_enabled(false);
  rig.coordinator->set_enabled(true);
  // Worker first, USB next, announcement last in both directions. Disabling shows two entries
  // only, because a withdrawal flips a flag and writes no call.
  EXPECT_EQ(rig.journal->calls, (std::vector<std::string>{"set_enabled(false)", "set_usb_listener_enabled(false)", "set_enabled(true)",
                                                          "set_usb_listener_enabled(true)", "register _Tessaron._udp"}));
}

TEST(ServerListenerCoordinator, CheckOfficeModeReactsToOfficeModeOnlyAndTakesEveryQueuedChange) {
  LogCapture log;
  CoordinatorRig rig;
  rig.start();
  rig.coordinator->check_office_mode();  // whatever the start wrote
  // Wi-Fi alone is not looked at here.
  rig.state->connectivity.set_wifi_enabled(false);
  rig.coordinator->check_office_mode();
  EXPECT_TRUE(rig.coordinator->advertising());
  log.clear();
  // Wi-Fi is allowed again, so office mode is the only reason left for the withdrawal expected
  // below.
  rig.state->connectivity.set_wifi_enabled(true);
  rig.state->connectivity.set_office_mode(true);
  rig.state->connectivity.set_allowed_data_link_type(AllowedDataLinkType::USBOnly);
  // Three changes are waiting, and office mode is neither the first nor the last of them. One call
  // has to get through to it and log the toggle once.
  rig.coordinator->check_office_mode();
  EXPECT_FALSE(rig.coordinator->advertising());
  EXPECT_EQ(log.count_starting(kListenerTarget, "INFO Office mode toggled, updating server discovery"), 1u);
  rig.state->connectivity.set_office_mode(false);
  rig.coordinator->check_office_mode();
  EXPECT_TRUE(rig.coordinator->advertising());
  // Nothing queued: one empty wait, no change.
  rig.coordinator->check_office_mode();
  EXPECT_TRUE(rig.coordinator->advertising());
}

TEST(ServerListenerCoordinator, TrySessionGivesResultsOneAtATimeInArrivalOrderAndSkipsOtherEvents) {
  LogCapture log;
  CoordinatorRig rig;
  rig.start();
  // An empty queue gives no outcome rather than an error.
  EXPECT_FALSE(rig.coordinator->try_session());
  for (const char* detail : {"first", "second"}) {
    rig.journal->events.push_back(HandshakeEvent{HandshakeEvent::Result{"tablet", ListenerError::make(ListenerError::Kind::HandshakeError, detail)}});
  }
  // Placed between two results to show what an event that is not a result does to the order.
  rig.journal->events.push_back(HandshakeEvent{HandshakeEvent::CoordinatorWorkerFinishedProcessing{nullptr}});
  rig.journal->events.push_back(HandshakeEvent{HandshakeEvent::Result{"tablet", ListenerError::make(ListenerError::Kind::QuicError, "third")}});
  std::vector<std::string> got;
  // Five calls for four events. The third call uses up the finished event and returns nothing
  // instead of going on to "third", which comes with the fourth call, and the fifth finds the
  // queue empty.
  for (int i = 0; i < 5; ++i) {
    auto outcome = rig.coordinator->try_session();
    got.push_back(outcome ? std::get<ListenerError>(*outcome).detail : "-");
  }
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "-", "third", "-"}));
  EXPECT_EQ(log.count_starting(kListenerTarget, "WARN Received unexpected handshake event: "), 1u);
  EXPECT_EQ(log.count_starting(kListenerTarget, "INFO Handshake event: Err("), 3u);
}

TEST(ServerListenerCoordinator, ResetPairingForgetsAuthorisedPeers) {
  CoordinatorRig rig;
  rig.start();
  // A second key store plays the tablet, which gives a real peer identity to authorise.
  auto other = *tessa_key_store::TessaKeyStorage::temporary("Tablet", std::make_shared<platform::security::RecordingKeyItemStore>());
  auto tablet = other->our_peer_info();
  ASSERT_TRUE(tablet);
  ASSERT_TRUE(rig.keys->authorize_peer(*tablet, tessa_peer_identity::AuthorizationKind::Authorized));
  // Confirms that the peer is known beforehand, so its absence at the end is the work of
  // reset_pairing.
  ASSERT_TRUE(rig.keys->authorized_peer_info(tablet->peer_id));
  rig.coordinator->reset_pairing();
  EXPECT_FALSE(rig.keys->authorized_peer_info(tablet->peer_id));
}

TEST(ServerListenerCoordinator, DestructionStopsTheHandshakeWorkerBeforeWithdrawingTheService) {
  CoordinatorRig rig;
  rig.start();
  rig.coordinator.reset();
  ASSERT_FALSE(rig.journal->calls.empty());
  // The worker is stopped while the service is still announced. The flag checked next has changed
  // by the end, so the withdrawal followed the stop.
  EXPECT_EQ(rig.journal->calls.back(), "stop with 1 announced");
  EXPECT_EQ(rig.journal->announced(), 0);
}

TEST(ServerListenerCoordinator, TheLoopbackDaemonShowsTheServiceWhileEnabledAndNotWhileDisabledOrInOfficeMode) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  const std::string type = "_Tessaron._udp";
  auto announced = [&] {
    for (const auto& found : tessa_dnssd::testing::avahi_browse_resolved(type)) {
      if (found.port == kAdvertisedPort && std::find(found.txt.begin(), found.txt.end(), "TessaProtocolVersion=1021") != found.txt.end()) return true;
    }
    return false;
  };
  // Ours only: a server of another test run on the same machine may advertise the same type.
  auto absent = [&] {
    // Resolved entries are used because browsing by name alone gives no port to tell services
    // apart.
    for (const auto& found : tessa_dnssd::testing::avahi_browse_resolved(type)) {
      if (found.port == kAdvertisedPort) return false;
    }
    return true;
  };
  // The daemon follows each change with a delay, so every expectation below is retried for up to
  // 20 s.
  auto eventually = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  };
  CoordinatorRig rig;
  rig.real_dns_sd = true;
  rig.start();
  rig.coordinator->set_enabled(true);
  EXPECT_TRUE(eventually(announced));
  rig.coordinator->set_enabled(false);
  EXPECT_TRUE(eventually(absent));
  rig.coordinator->set_enabled(true);
  EXPECT_TRUE(eventually(announced));
  rig.state->connectivity.set_office_mode(true);
  // Writing the setting does not withdraw the service by itself. This call takes the queued change
  // and acts on it.
  rig.coordinator->check_office_mode();
  EXPECT_TRUE(eventually(absent));
}

}  // namespace
}  // namespace sorvik_net::listener
