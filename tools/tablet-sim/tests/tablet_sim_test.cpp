// `tablet-sim connect` against a Server handshake runtime behind the QUIC listener on loopback:
// the unknown tablet is approved, handshakes, and one datagram goes each way; pointed at the
// address, or finding it by DNS-SD on the loopback avahi-daemon.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "platform/security/recording_key_item_store.h"
#include "sorvik_net/handshake/quic.h"
#include "sorvik_net/listener/coordinator.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "tessa_dnssd/register.h"
#include "tessa_dnssd/tests/avahi_daemon.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_sync_quic/server/listener.h"

namespace {

using namespace std::chrono_literals;
namespace hs = sorvik_net::handshake;

// Collects standard output only and returns when the command has closed it. A command that cannot
// be started gives an empty string, which the callers see as missing lines.
std::string run_capturing(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  ::pclose(pipe);
  return out;
}

// Serves one tablet-sim run, started with the arguments `arguments` gives for the listener's port.
void serve_one_tablet(const std::function<std::string(std::uint16_t port)>& arguments) {
  const char* tool = std::getenv("TABLET_SIM");
  ASSERT_NE(tool, nullptr) << "TABLET_SIM names the program";
  auto store = *tessa_key_store::TessaKeyStorage::temporary("TessaronDrennor",
                                                            std::make_shared<platform::security::RecordingKeyItemStore>());
  tessa_sync_quic::server::ListenerOptions options;
  options.address = "127.0.0.1";
  options.idle_pause = 20ms;
  // Port 0 lets the system pick a free one; local_addr() then tells which, and the tablet's
  // arguments are built from it.
  auto created = tessa_sync_quic::server::QuicListener::server(0, store, options);
  ASSERT_TRUE(created) << created.error().to_string();
  auto& [listener, events] = *created;
  const auto port = listener.local_addr()->port();

  // `arguments` is called only now, with the listener already bound, so a callback can announce
  // the port as well as name it.
  const auto command = fmt::format("{} {}", tool, arguments(port));
  // The tool runs on a second thread because this one has to play the server meanwhile. `command`
  // is captured by reference and outlives the future, whose destructor waits for the thread, also
  // when an ASSERT leaves early.
  auto output = std::async(std::launch::async, [&] { return run_capturing(command); });

  // Approve the unknown tablet once the listener asks, then take its connection.
  std::optional<tessa_sync_quic::QuicConnection> connection;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Approving and accepting take turns: the events are drained first, then accept waits no more
  // than 100 ms, so a request for approval is not left lying while no connection comes.
  while (!connection && std::chrono::steady_clock::now() < deadline) {
    while (auto event = events.try_next_event()) {
      if (auto* waiting = std::get_if<tessa_sync_quic::server::approval_event::AwaitingApproval>(&*event)) {
        ASSERT_TRUE(store->authorize_peer(waiting->presented, tessa_peer_identity::AuthorizationKind::Authorized));
      }
    }
    auto accepted = listener.accept_timeout(100ms);
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    // An empty result without an error only means that nobody connected within the 100 ms.
    if (*accepted) connection.emplace(std::move(**accepted));
  }
  ASSERT_TRUE(connection);
  auto streams = connection->split_open_stream(10s);
  ASSERT_TRUE(streams);

  auto state = std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
  auto app = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "3.0", "300");
  hs::HandshakeRuntime runtime(hs::config_for_quic(*connection, hs::Role::Server, hs::ConnectivitySource::ListenerQUIC, "tablet"),
                               app, connection->protocol(), hs::quic_handshake_stream(std::move(*streams)), state, store);
  // Starts as Waiting so that the loop is entered. 300 rounds with 20 ms of sleep allow about 6 s;
  // a handshake still waiting then fails the ASSERT_EQ below, while an error fails the one before
  // it.
  std::expected<hs::HandshakeStatus, hs::HandshakeError> status = hs::HandshakeStatus::Waiting;
  for (int i = 0; i < 300 && status && *status == hs::HandshakeStatus::Waiting; ++i) {
    status = runtime.check_state();
    if (status && *status == hs::HandshakeStatus::Waiting) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(status) << status.error().to_string();
  ASSERT_EQ(*status, hs::HandshakeStatus::Complete);
  auto done = std::move(runtime).finalize_connected_socket();
  ASSERT_TRUE(done) << done.error().to_string();
  // std::get throws if the session socket is of another kind, so this line also demands a datagram
  // socket.
  auto& udp = *std::get<sorvik_net::session::SessionSocket::Datagram>(done->session_socket.value).socket;
  ASSERT_TRUE(udp.set_read_timeout(10s));
  std::array<std::uint8_t, 2048> buf{};
  auto got = udp.recv_data(buf);
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), *got), "hello from tablet-sim");
  // These two bytes are the "received: 2 bytes" looked for in the tool's output below.
  ASSERT_TRUE(udp.send_data({'o', 'k'}));

  // get() returns only when the tool has closed its output, so the reply must have gone out before
  // this.
  const auto printed = output.get();
  EXPECT_NE(printed.find("protocol: tessaron-sorvik/1.1\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("sealed: yes\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("received: 2 bytes\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("interface: " + std::string(sorvik_net::connectivity::adapter_type_name(done->agreed_interface)) + "\n"),
            std::string::npos)
      << printed;
}

TEST(TabletSim, ConnectReachesAServerRuntimeBehindTheQuicListener) {
  serve_one_tablet([](std::uint16_t port) { return fmt::format("connect 127.0.0.1:{} --protocol tessaron-sorvik/1.1", port); });
}

TEST(TabletSim, ConnectBrowseFindsTheServerByDnsSd) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  // A service type of its own keeps the tablet from finding some other announcement on the same
  // daemon.
  const auto type = tessa_dnssd::testing::unique_service_type();
  // Held outside the callback so that the registration object lives through the whole run instead
  // of ending when the arguments have been built.
  std::optional<tessa_dnssd::register_::RegisteredDnsService> announced;
  serve_one_tablet([&](std::uint16_t port) {
    auto registered = tessa_dnssd::register_::DNSServiceBuilder(type, port).register_();
    EXPECT_TRUE(registered) << registered.error().display();
    if (registered) announced.emplace(std::move(*registered));
    return fmt::format("connect --browse --service {} --protocol tessaron-sorvik/1.1", type);
  });
}

// A UDP port that can be bound on loopback right now.
bool udp_port_free(std::uint16_t port) {
  // Only a snapshot: the port can be taken again right after the close. If no socket can be made,
  // bind fails too and the port counts as taken.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
  ::close(fd);
  return free;
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[512];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
    std::fclose(f);
  }
  return out;
}

// The whole road of an unknown tablet: it finds the listener coordinator's announcement, is
// refused with "Pending Approval" and retries until the user's answer lets it in, and its
// handshake reaches the server manager's `try_session` as a pending session.
TEST(TabletSim, ConnectBrowseFindsTheListenerCoordinatorAndRetriesUntilApproved) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  const char* tool = std::getenv("TABLET_SIM");
  ASSERT_NE(tool, nullptr) << "TABLET_SIM names the program";
  // The tablet has to find the coordinator on this fixed port, so a machine where it is in use
  // skips the test instead of failing it.
  if (!udp_port_free(sorvik_net::listener::kAdvertisedPort)) GTEST_SKIP() << "UDP port 44555 is taken on this machine";
  namespace listener = sorvik_net::listener;
  auto store = *tessa_key_store::TessaKeyStorage::temporary("TessaronDrennor", std::make_shared<platform::security::RecordingKeyItemStore>());
  auto state = std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
  auto app = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "3.0", "300");
  auto [approval, manager] = listener::PairingApproval::create(30s);
  listener::ListenerCoordinatorOptions options;
  options.quic.address = "127.0.0.1";
  // The factory returns an error in place of a worker, so no USB listener takes part and the
  // tablet can come in over QUIC only.
  options.handshake_worker.make_usb_worker = [] {
    return std::expected<listener::UsbWorker, listener::UsbWorkerError>(
        std::unexpected(listener::UsbWorkerError{listener::UsbWorkerError::Kind::ListenerInitFailed, std::nullopt}));
  };
  listener::ServerListenerCoordinator coordinator(listener::kAdvertisedPort, app, state, std::move(approval), store, std::move(options));
  coordinator.set_enabled(true);
  ASSERT_TRUE(coordinator.advertising());

  char path[] = "/tmp/tablet-sim-browse-XXXXXX";
  // mkstemp creates the file and so reserves a unique name; the descriptor is not needed, as the
  // shell opens the path itself.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::optional<tessa_dnssd::testing::ChildProcess> tablet;
  // `exec` replaces the shell with the tool, so the process held in `tablet` is the tool itself
  // and not a shell above it. Both output streams go to the file.
  tablet.emplace(std::vector<std::string>{"sh", "-c", fmt::format("exec {} connect --browse > {} 2>&1", tool, path)});

  int asked = 0;
  std::optional<listener::ServerListenerCoordinator::Outcome> outcome;
  // The user takes a while to answer, so the tablet retries several times meanwhile.
  std::optional<std::pair<std::chrono::steady_clock::time_point, tessa_peer_identity::PeerId>> unanswered;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  // One thread plays both the user and the server manager, so nothing in the loop waits long:
  // requests are polled, the answer goes out once due, and try_session() is called about every 20
  // ms.
  while (!outcome && std::chrono::steady_clock::now() < limit) {
    if (auto request = manager.requests.try_recv()) {
      if (auto* r = std::get_if<listener::PairingEvent::Request>(&request->value)) {
        ++asked;
        // Keeps the time at which the answer is due, 2 s from now, with the peer it is for.
        unanswered.emplace(std::chrono::steady_clock::now() + 2s, r->peer.peer_id);
      }
    }
    if (unanswered && std::chrono::steady_clock::now() >= unanswered->first) {
      ASSERT_TRUE(manager.answers.send_timeout(listener::PairingEvent::answer(unanswered->second, true), 1s));
      unanswered.reset();
    }
    outcome = coordinator.try_session();
    std::this_thread::sleep_for(20ms);
  }
  // The tablet's datagram leg needs a running session, which is the server manager's business.
  tablet.reset();
  const auto printed = read_file(path);
  // Removed before the first assertion that can leave the test, so a failed run leaves no file
  // behind.
  std::remove(path);
  ASSERT_TRUE(outcome) << printed;
  // The error is read only when the check fails, since gtest evaluates the streamed part just
  // then; on success std::get would throw.
  EXPECT_TRUE(std::holds_alternative<listener::PendingConnectedSession>(*outcome)) << std::get<listener::ListenerError>(*outcome).debug();
  // The tablet's retries must not put the question to the user again, so one request is all that
  // may have come.
  EXPECT_EQ(asked, 1);
  EXPECT_NE(printed.find(":44555\n"), std::string::npos) << printed;
  const std::string waiting = "waiting for the server to approve us";
  const auto first = printed.find(waiting);
  EXPECT_NE(first, std::string::npos) << printed;
  // Searches on from one character past the first hit. If there was none, first + 1 wraps to 0 and
  // this check passes, but the one above has already failed.
  EXPECT_EQ(printed.find(waiting, first + 1), std::string::npos) << "said once, not at every retry:\n" << printed;
}

}  // namespace
