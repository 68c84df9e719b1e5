// The stream listener worker over the real QUIC listener on loopback: a tablet that was approved
// reaches the owner as a pending QUIC peer whose connection is the accepted one, and listening
// can be switched off and on again through the worker; at rest the worker's thread sleeps until a
// connection, a command or the drop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/security/recording_key_item_store.h"
#include "sorvik_net/listener/stream_listener_worker.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_utils/tests/prompt.h"
#include "tests/support/process_threads.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_sync_quic/client/client_manager.h"

namespace sorvik_net::listener {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<tessa_key_store::TessaKeyStorage> temporary_keys(const char* name) {
  return *tessa_key_store::TessaKeyStorage::temporary(name, std::make_shared<platform::security::RecordingKeyItemStore>());
}

// A tablet that retries while the server waits for the user, trusting the server on first use.
std::expected<tessa_sync_quic::QuicConnection, tessa_sync_quic::Error> connect_tablet(std::uint16_t port) {
  auto keys = temporary_keys("Tablet");
  auto manager = tessa_sync_quic::client::QuicClientManager::create();
  if (!manager) return std::unexpected(manager.error());
  tessa_sync_quic::client::ConnectOptions options;
  options.server = *tessa_sync_quic::SocketAddress::v4("127.0.0.1", port);
  options.identity = {*keys->our_certificates(), *keys->our_private_key()};
  options.validation = [](std::span<const std::uint8_t> der) -> std::expected<tessa_peer_identity::CertificateValidation, std::string> {
    auto presented = tessa_peer_identity::PeerInfo::from_certificate(der);
    if (!presented) return std::unexpected(presented.error().to_string());
    return tessa_peer_identity::validation::Approved{*presented};
  };
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    auto attempt = manager->new_connector().connect(options);
    if (attempt || !attempt.error().is_pending_approval() || std::chrono::steady_clock::now() > give_up) return attempt;
    std::this_thread::sleep_for(200ms);
  }
}

// Approves every tablet that asks, as the user would, until the worker hands a connection over.
std::optional<ListenerEvent> approve_until_event(tessa_sync_quic::server::ConnectionApprovalEvents& approvals,
                                                 tessa_key_store::TessaKeyStorage& store, StreamListenerWorker& worker) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    while (auto approval = approvals.try_next_event()) {
      if (auto* waiting = std::get_if<tessa_sync_quic::server::approval_event::AwaitingApproval>(&*approval)) {
        EXPECT_TRUE(store.authorize_peer(waiting->presented, tessa_peer_identity::AuthorizationKind::Authorized));
      }
    }
    if (auto event = worker.try_event()) return event;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST(StreamListenerWorkerQuic, AnApprovedTabletArrivesAsAPendingQuicPeerOverTheAcceptedConnection) {
  auto store = temporary_keys("TessaronDrennor");
  tessa_sync_quic::server::ListenerOptions options;
  options.address = "127.0.0.1";
  options.idle_pause = 20ms;
  auto created = tessa_sync_quic::server::QuicListener::server(0, store, options);
  ASSERT_TRUE(created) << created.error().to_string();
  auto& [listener, approvals] = *created;
  const auto port = listener.local_addr()->port();
  auto state = std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
  // Only adapters of type Unknown pass every filter; the listener's one endpoint is of that type.
  state->connectivity.set_allowed_data_link_type(AllowedDataLinkType::ThunderboltOnly);
  StreamListenerWorker worker(std::move(listener), state);

  auto tablet = std::async(std::launch::async, [port] { return connect_tablet(port); });
  auto event = approve_until_event(approvals, *store, worker);
  ASSERT_TRUE(event);
  auto client = tablet.get();
  ASSERT_TRUE(client) << client.error().to_string();

  const auto& peer = event->new_connection;
  ASSERT_TRUE(std::holds_alternative<SocketType::PendingQuic>(peer.socket.value));
  const auto& pending = *std::get<SocketType::PendingQuic>(peer.socket.value).connection;
  const auto* connection = quic_connection_of(pending);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->adapter_type(), QuicAdapterType::Unknown);
  EXPECT_EQ(peer.peer_identifier->debug(), fmt::format("Address({})", pending.remote_addr().to_string()));
  EXPECT_EQ(pending.remote_addr().to_string(), fmt::format("127.0.0.1:{}", client->local_addr().port()));
}

// The worker's thread was woken ten times a second by its command wait, which doubled as the accept
// poll; now a connection wakes it, and so do a command and the drop.
TEST(StreamListenerWorkerQuic, AtRestTheThreadSleepsUntilAConnectionACommandOrTheDrop) {
  using test_support::voluntarySwitchesOfThreadsNamed;
  constexpr std::string_view kThread = "Stream Listener";
  auto store = temporary_keys("TessaronDrennor");
  tessa_sync_quic::server::ListenerOptions options;
  options.address = "127.0.0.1";
  auto created = tessa_sync_quic::server::QuicListener::server(0, store, options);
  ASSERT_TRUE(created) << created.error().to_string();
  auto& [listener, approvals] = *created;
  const auto port = listener.local_addr()->port();
  auto state = std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
  auto worker = std::make_unique<StreamListenerWorker>(std::move(listener), state);
  std::this_thread::sleep_for(200ms);  // the thread names itself once it runs
  ASSERT_TRUE(test_support::hasThreadNamed(kThread));

  const long before = voluntarySwitchesOfThreadsNamed(kThread);
  std::this_thread::sleep_for(1s);
  EXPECT_LE(voluntarySwitchesOfThreadsNamed(kThread) - before, 2) << "woken at rest";

  // A connection still reaches the owner.
  auto tablet = std::async(std::launch::async, [port] { return connect_tablet(port); });
  auto event = approve_until_event(approvals, *store, *worker);
  ASSERT_TRUE(event);
  ASSERT_TRUE(tablet.get());

  // Commands are carried out while it rests: listening off, then on again.
  worker->set_enabled(false);
  worker->set_enabled(true);
  std::this_thread::sleep_for(200ms);
  const long after_commands = voluntarySwitchesOfThreadsNamed(kThread);
  std::this_thread::sleep_for(1s);
  EXPECT_LE(voluntarySwitchesOfThreadsNamed(kThread) - after_commands, 2) << "woken at rest after commands";

  // The drop ends the sleep.
  const auto dropped_at = std::chrono::steady_clock::now();
  worker.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, sorvik_utils::test::kPrompt);
  EXPECT_FALSE(test_support::hasThreadNamed(kThread));
}

}  // namespace
}  // namespace sorvik_net::listener
