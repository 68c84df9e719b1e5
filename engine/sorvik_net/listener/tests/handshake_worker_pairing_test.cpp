// End to end on loopback: the QUIC server, the stream listener worker and the handshake worker of
// the Mac, a stand-in application answering pairing requests, and tablets that connect with the
// QUIC client as peers the Mac has never seen.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "pairing_application.h"
#include "sorvik_net/handshake/quic.h"
#include "sorvik_net/handshake/tests/runtime_support.h"
#include "sorvik_net/listener/handshake_worker.h"
#include "sorvik_net/tests/support/log_capture.h"
#include "tessa_sync_quic/client/client_manager.h"
#include "sorvik_net/listener/tests/wait_support.h"

namespace sorvik_net::listener {
namespace {

using namespace std::chrono_literals;
using handshake::testing::Side;
using sorvik_net::test::LogCapture;
using tessa_peer_identity::AuthorizationKind;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;

constexpr std::string_view kPairingWorkerTarget = "sorvik_net::listener::handshake_worker";

using test::eventually;

class PairingEndToEnd : public ::testing::Test {
 public:
  void SetUp() override {
    tessa_sync_quic::server::ListenerOptions options;
    options.address = "127.0.0.1";
    options.bind_retry_pause = 10ms;
    options.restart_pause = 10ms;
    options.idle_pause = 20ms;
    auto created = tessa_sync_quic::server::QuicListener::server(0, mac.keys, options);
    ASSERT_TRUE(created) << created.error().to_string();
    port = created->first.local_addr()->port();
    auto [approval, manager] = PairingApproval::create(answer_wait);
    application = std::make_unique<testing::PairingApplication>(std::move(manager), [this](const PeerInfo& peer) {
      std::lock_guard lock(mutex);
      requests.push_back(peer);
      return policy(peer);
    });
    HandshakeWorkerOptions worker_options;
    worker_options.pass_pause = 5ms;
    worker_options.now = [ahead = clock_ahead] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead->load()); };
    // The test moves this clock by jumps the resting thread would not see.
    worker_options.rest_limit = worker_options.pass_pause;
    worker_options.make_usb_worker = []() -> std::expected<UsbWorker, UsbWorkerError> {
      return std::unexpected(UsbWorkerError{UsbWorkerError::Kind::ListenerInitFailed, std::nullopt});
    };
    worker_options.coordinator.waiting_pause = 5ms;
    worker_options.coordinator.services.adapters = handshake::testing::loopback_as(tessa_sysinfo::network::AdapterType::WiFi);
    worker = std::make_unique<HandshakeWorker>(StreamListenerWorker(std::move(created->first), mac.state),
                                               std::move(created->second), mac.app, mac.state, mac.keys, std::move(approval),
                                               worker_options);
    worker->set_enabled(true);
    worker->set_usb_listener_enabled(true);
  }
  void TearDown() override {
    worker.reset();
    application.reset();
  }

  std::expected<tessa_sync_quic::QuicConnection, tessa_sync_quic::Error> connect(const Side& tablet) const {
    tessa_sync_quic::client::ConnectOptions options;
    options.server = *tessa_sync_quic::SocketAddress::v4("127.0.0.1", port);
    options.identity = {*tablet.keys->our_certificates(), *tablet.keys->our_private_key()};
    options.validation = tessa_sync_quic::client::pinned_server(*mac.keys->our_peer_info());
    options.timeout = 3000ms;
    return connector.connect(options);
  }

  // The tablet's side of the handshake over the stream the Mac opens; the Mac's outcome as the
  // worker reports it.
  std::optional<HandshakeEvent::Result> handshake_as(const Side& tablet, tessa_sync_quic::QuicConnection& client) {
    auto tablet_side = std::async(std::launch::async, [&] {
      auto next = client.split_next_streams(10s);
      if (!next) return false;
      handshake::HandshakeServices services;
      services.adapters = handshake::testing::loopback_as(tessa_sysinfo::network::AdapterType::WiFi);
      handshake::HandshakeRuntime rt(
          handshake::config_for_quic(client, session::Role::Client, ConnectivitySource::ClientManual, "mac"), tablet.app,
          client.protocol(), handshake::quic_handshake_stream(std::move(*next)), tablet.state, tablet.keys, services);
      auto status = handshake::testing::drive(rt, 4000);
      return status && *status == handshake::HandshakeStatus::Complete && std::move(rt).finalize_connected_socket().has_value();
    });
    std::optional<HandshakeEvent> event;
    const bool arrived = eventually([&] { return (event = worker->try_event()).has_value(); });
    EXPECT_TRUE(tablet_side.get());
    if (!arrived) return std::nullopt;
    return std::move(std::get<HandshakeEvent::Result>(event->value));
  }

  std::optional<AuthorizationKind> stored(const PeerId& id) const {
    for (const auto& p : mac.keys->peer_list()) {
      if (p.peer.peer_id == id) return p.authorization;
    }
    return std::nullopt;
  }

  std::size_t requests_for(const PeerId& id) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const PeerInfo& p) { return p.peer_id == id; }));
  }

  // A known tablet's connection and handshake end in a pending session on the Mac.
  void expect_gets_in(const Side& tablet) {
    auto client = connect(tablet);
    ASSERT_TRUE(client) << client.error().to_string();
    auto result = handshake_as(tablet, *client);
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<PendingConnectedSession>(result->outcome))
        << std::get<ListenerError>(result->outcome).debug();
    EXPECT_EQ(std::get<PendingConnectedSession>(result->outcome).pending_connected_session.role(), session::Role::Server);
  }

  // An unknown tablet is refused while the user is asked.
  void expect_pending(const Side& tablet) {
    auto refused = connect(tablet);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_pending_approval()) << refused.error().to_string();
  }

  // Unanswered requests give up after this; long enough for the stand-in application to answer.
  std::chrono::milliseconds answer_wait = 1500ms;
  // How far the worker's clock runs ahead of the real one.
  std::shared_ptr<std::atomic<std::int64_t>> clock_ahead = std::make_shared<std::atomic<std::int64_t>>(0);
  Side mac;
  std::uint16_t port = 0;
  std::mutex mutex;
  std::vector<PeerInfo> requests;
  std::function<std::optional<bool>(const PeerInfo&)> policy = [](const PeerInfo&) { return std::optional<bool>(true); };
  std::unique_ptr<testing::PairingApplication> application;
  std::unique_ptr<HandshakeWorker> worker;
  tessa_sync_quic::client::QuicClientManager manager = *tessa_sync_quic::client::QuicClientManager::create();
  tessa_sync_quic::client::QuicClientConnector connector = manager.new_connector();
};

TEST_F(PairingEndToEnd, AnApprovedTabletConnectsAndItsNextConnectionNeedsNoApproval) {
  Side tablet;
  const PeerId id = tablet.keys->our_peer_id();
  expect_pending(tablet);
  ASSERT_TRUE(eventually([&] { return stored(id) == AuthorizationKind::Authorized; }));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].peer_id, id);
    EXPECT_EQ(requests[0].name, tablet.keys->our_peer_info()->name);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    expect_gets_in(tablet);
  }
  EXPECT_EQ(requests_for(id), 1u);
}

TEST_F(PairingEndToEnd, ADeniedTabletStaysBlocked) {
  policy = [](const PeerInfo&) { return std::optional<bool>(false); };
  Side tablet;
  const PeerId id = tablet.keys->our_peer_id();
  expect_pending(tablet);
  ASSERT_TRUE(eventually([&] { return stored(id) == AuthorizationKind::TemporarilyDenied; }));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = connect(tablet);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_rejected()) << refused.error().to_string();
  }
  EXPECT_EQ(requests_for(id), 1u);
  EXPECT_FALSE(worker->try_event());
}

TEST_F(PairingEndToEnd, ALateAnswerChangesNothingForTheNextTablet) {
  LogCapture logs;
  Side late, next;
  const PeerId late_id = late.keys->our_peer_id();
  const PeerId next_id = next.keys->our_peer_id();
  // The user does not answer about the first tablet in time, and refuses the second.
  policy = [next_id](const PeerInfo& peer) -> std::optional<bool> {
    if (peer.peer_id == next_id) return false;
    return std::nullopt;
  };
  expect_pending(late);
  ASSERT_TRUE(logs.wait_for(kPairingWorkerTarget, "Got no response for pairing request, removing from already asked list"));
  application->answer_late(late_id, true);

  expect_pending(next);
  ASSERT_TRUE(eventually([&] { return stored(next_id) == AuthorizationKind::TemporarilyDenied; }));
  EXPECT_FALSE(stored(late_id));
  EXPECT_GE(logs.count_starting("sorvik_net::listener",
                                "WARN Discarding pairing answer for another peer: Approved(" + late_id.to_string() + ")"),
            1u);
  // The first tablet was forgotten with its unanswered request, so it is asked about again.
  expect_pending(late);
  EXPECT_TRUE(eventually([&] { return requests_for(late_id) == 2; }));
}

// A prompt that nobody answers for a long time, as a stranger's attempt raises one.
class StrangerPairing : public PairingEndToEnd {
 public:
  void SetUp() override {
    answer_wait = 60s;
    PairingEndToEnd::SetUp();
  }
};

TEST_F(StrangerPairing, AStrangersRequestKeepsNoPairedTabletOutWhateverItsAnswer) {
  enum class Fate { Refused, Unanswered };
  for (const Fate fate : {Fate::Refused, Fate::Unanswered}) {
    SCOPED_TRACE(fate == Fate::Refused ? "refused" : "unanswered");
    LogCapture logs;
    Side paired, stranger;
    const PeerId paired_id = paired.keys->our_peer_id();
    const PeerId stranger_id = stranger.keys->our_peer_id();
    policy = [paired_id](const PeerInfo& peer) -> std::optional<bool> {
      if (peer.peer_id == paired_id) return true;
      return std::nullopt;
    };
    expect_pending(paired);
    ASSERT_TRUE(eventually([&] { return stored(paired_id) == AuthorizationKind::Authorized; }));

    expect_pending(stranger);
    ASSERT_TRUE(eventually([&] { return requests_for(stranger_id) == 1; }));
    // While the stranger's prompt shows, the paired tablet gets in at once, more than once.
    for (int visit = 0; visit < 2; ++visit) {
      const auto began = std::chrono::steady_clock::now();
      expect_gets_in(paired);
      EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "visit " << visit;
    }
    // The stranger retrying is not asked about twice while its prompt shows.
    expect_pending(stranger);
    EXPECT_EQ(requests_for(stranger_id), 1u);

    if (fate == Fate::Refused) {
      // The prompt is still answerable, and the answer is its own.
      application->answer_late(stranger_id, false);
      ASSERT_TRUE(eventually([&] { return stored(stranger_id) == AuthorizationKind::TemporarilyDenied; }));
      auto refused = connect(stranger);
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().is_rejected()) << refused.error().to_string();
    } else {
      clock_ahead->store(61'000);
      ASSERT_TRUE(logs.wait_for(kPairingWorkerTarget, "Got no response for pairing request, removing from already asked list"));
      EXPECT_FALSE(stored(stranger_id));
      expect_pending(stranger);
      EXPECT_TRUE(eventually([&] { return requests_for(stranger_id) == 2; }));
    }
    EXPECT_EQ(stored(paired_id), AuthorizationKind::Authorized);
    expect_gets_in(paired);
    EXPECT_EQ(requests_for(paired_id), 1u);
  }
}

}  // namespace
}  // namespace sorvik_net::listener
