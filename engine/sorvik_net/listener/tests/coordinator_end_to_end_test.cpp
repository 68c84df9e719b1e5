// The listener coordinator with the system's handshake worker, the QUIC listener on loopback and
// the scripted USB multiplexer: an unknown tablet is asked about through the pairing channels, its
// next connection reaches `try_session` as a pending session, a second one needs no approval, and
// a USB tablet arrives the same way. The threads it started are gone once it is released.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/security/recording_key_item_store.h"
#include "sorvik_net/handshake/quic.h"
#include "sorvik_net/handshake/tests/runtime_support.h"
#include "sorvik_net/listener/coordinator.h"
#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_sync_quic/client/client_manager.h"

namespace sorvik_net::listener {
namespace {

using namespace std::chrono_literals;
namespace hs = sorvik_net::handshake;

// The names of this process's threads, for a failure that finds one too many.
std::string thread_names() {
  // On Linux /proc/self/task has one directory per thread, and its comm file holds the thread's
  // name. If the directory cannot be opened the result is empty.
  std::string names;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      // A thread that ended since the listing leaves the file unopened, and its name is then added
      // as an empty string.
      std::getline(comm, name);
      names += name + " ";
    }
    ::closedir(dir);
  }
  return names;
}

int count_entries(const char* directory) {
  // Opening the directory takes a descriptor itself, so a count of /proc/self/fd includes that
  // one. Both the baseline and the later count do, so they stay comparable. A directory that
  // cannot be opened counts as 0.
  int n = 0;
  if (DIR* dir = ::opendir(directory)) {
    while (auto* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
  }
  return n;
}

// A UDP port on loopback that nobody holds right now.
std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Zeroing leaves sin_port at 0, which asks the kernel for any free port. getsockname then writes
  // the chosen one back into the same structure.
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
  socklen_t len = sizeof in;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
  ::close(fd);
  // The socket is closed by now so that the caller can bind the port, and nothing reserves it in
  // between. The kernel reports the port in network byte order, hence the conversion.
  return ntohs(in.sin_port);
}

// The tablet's QUIC connection with its own identity; the close reason when the server refused it.
std::expected<tessa_sync_quic::QuicConnection, std::string> tablet_quic(std::uint16_t port,
                                                                         const std::shared_ptr<tessa_key_store::TessaKeyStorage>& keys) {
  auto manager = tessa_sync_quic::client::QuicClientManager::create();
  if (!manager) return std::unexpected(manager.error().to_string());
  tessa_sync_quic::client::ConnectOptions options;
  options.server = *tessa_sync_quic::SocketAddress::v4("127.0.0.1", port);
  // The tablet presents the certificate from its own key store, and this is what the server
  // recognises it by. Passing the same store again makes a later connection come from the same
  // tablet.
  options.identity = {*keys->our_certificates(), *keys->our_private_key()};
  // The tablet approves any server certificate that yields a PeerInfo, so a refusal in these tests
  // comes from the server's side and not from this callback.
  options.validation = [](std::span<const std::uint8_t> der) -> std::expected<tessa_peer_identity::CertificateValidation, std::string> {
    auto presented = tessa_peer_identity::PeerInfo::from_certificate(der);
    if (!presented) return std::unexpected(presented.error().to_string());
    return tessa_peer_identity::validation::Approved{*presented};
  };
  auto connection = manager->new_connector().connect(options);
  // Pending approval becomes a fixed text so that a test can tell it from other connection errors
  // by plain comparison.
  if (!connection) return std::unexpected(connection.error().is_pending_approval() ? std::string("Pending Approval") : connection.error().to_string());
  return std::move(*connection);
}

// The tablet: one QUIC connection and the handshake in the Client role.
std::expected<hs::FinalizedSocket, std::string> tablet_connects(std::uint16_t port, const std::shared_ptr<tessa_key_store::TessaKeyStorage>& keys) {
  auto connection = tablet_quic(port, keys);
  if (!connection) return std::unexpected(connection.error());
  auto stream = connection->split_next_streams(10s);
  if (!stream) return std::unexpected(stream.error().to_string());
  // State is new for each attempt. Only the key store carries over between two connections of one
  // tablet, so a second connection that needs no approval cannot owe that to remembered tablet
  // state.
  auto state = std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
  auto app = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "3.0", "300");
  hs::HandshakeRuntime runtime(hs::config_for_quic(*connection, hs::Role::Client, hs::ConnectivitySource::ClientManual, "mac"), app,
                               connection->protocol(), hs::quic_handshake_stream(std::move(*stream)), state, keys);
  auto status = hs::testing::drive(runtime, 2000);
  if (!status) return std::unexpected(status.error().to_string());
  // drive() can return without an error and still not have finished, so the status is checked
  // before the runtime is given up below.
  if (*status != hs::HandshakeStatus::Complete) return std::unexpected(std::string("handshake did not complete"));
  // Finalizing consumes the runtime, which must not be used afterwards.
  auto done = std::move(runtime).finalize_connected_socket();
  if (!done) return std::unexpected(done.error().to_string());
  return std::move(*done);
}

// A paired tablet that opens the handshake with `packet` as its peer information and then only
// reads until the server gives the connection up.
std::expected<void, std::string> tablet_announces(std::uint16_t port, const std::shared_ptr<tessa_key_store::TessaKeyStorage>& keys,
                                                  const hs::protocol::PeerInfoPacket& packet) {
  auto connection = tablet_quic(port, keys);
  if (!connection) return std::unexpected(connection.error());
  auto stream = connection->split_next_streams(10s);
  if (!stream) return std::unexpected(stream.error().to_string());
  // Both names refer into `stream`, which therefore has to stay alive until the reading below is
  // over.
  auto& [writer, reader] = *stream;
  // No runtime drives this stream, so both ends are made blocking, with a timeout that keeps a
  // silent server from hanging the test.
  writer.nonblocking = false;
  writer.timeout = 10s;
  reader.nonblocking = false;
  reader.timeout = 10s;
  // The message is built from the packet as given, without a HandshakeRuntime. That is how a test
  // can announce protocol 1020 or another application.
  auto message = hs::protocol::peer_info_message(packet);
  if (!message) return std::unexpected(message.error().debug());
  sorvik_net::protocol::Bytes bytes;
  sorvik_net::protocol::write_into(*message, bytes);
  if (auto sent = writer.write_all(bytes); !sent) return std::unexpected(sent.error().to_string());
  std::array<std::uint8_t, 4096> buffer{};
  // What the server sends is thrown away. A read error and a read of zero bytes both end the loop
  // as success, because the verdict of interest is the one the coordinator reports, not how the
  // connection closed.
  for (;;) {
    auto got = reader.read(buffer);
    if (!got || *got == 0) return {};
  }
}

// The test thread plays the server manager through serve_until, while tablets connect from
// std::async threads. They have to be separate: a tablet's connection depends on the coordinator,
// and its pairing requests and outcomes are handled only while serve_until runs.
class ListenerCoordinatorEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Helpers a runtime starts with the first thread (a sanitizer's, say) belong to the baseline.
    std::thread([] {}).join();
    // The key stores and the state are member initialisers and so exist already. Whatever threads
    // or descriptors they hold are part of the baseline, and only what the coordinator and the
    // tablets add is measured.
    threads_before_ = count_entries("/proc/self/task");
    descriptors_before_ = count_entries("/proc/self/fd");
    // The two halves belong together: `approval` goes into the coordinator, and `ends` is where
    // serve_until receives requests and sends answers.
    auto [approval, ends] = PairingApproval::create(10s);
    manager_.emplace(std::move(ends));
    ListenerCoordinatorOptions options;
    options.quic.address = "127.0.0.1";
    options.quic.idle_pause = 20ms;
    // The worker gets the recording multiplexer, so no USB service or device is involved. The
    // shared pointer is copied into the lambda, which then does not depend on the fixture.
    options.handshake_worker.make_usb_worker = [mux = mux_] { return UsbWorker::create(mux, UsbWorkerOptions{40ms, 10ms}); };
    auto app = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "3.0", "300");
    // Accepts the registration without contacting a daemon, so nothing is announced on the network
    // from this fixture.
    options.registrar = [](tessa_dnssd::register_::DNSServiceBuilder) -> std::expected<Advertiser::Registration, Advertiser::RegistrationError> {
      return Advertiser::Registration(std::make_shared<std::atomic<bool>>(false));
    };
    coordinator_.emplace(port_, app, state_, std::move(approval), server_keys_, std::move(options));
    coordinator_->set_enabled(true);
  }

  // Plays the server manager's loop until `done` or the limit: answers every pairing request with
  // `approve_` and collects the outcomes in `outcomes_`.
  void serve_until(const std::function<bool()>& done) {
    // Longer than the 10 s that a tablet waits for its streams. Reaching the limit is not
    // reported, so a caller has to assert afterwards whatever it was waiting for.
    const auto limit = std::chrono::steady_clock::now() + 40s;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      // A pass takes at most one request and one outcome before it sleeps. `done` is evaluated at
      // the start of the next pass, so it sees what this one collected.
      if (auto request = manager_->requests.try_recv()) {
        if (auto* r = std::get_if<PairingEvent::Request>(&request->value)) {
          ++asked_;
          (void)manager_->answers.send_timeout(PairingEvent::answer(r->peer.peer_id, approve_), 1s);
        }
      }
      if (auto outcome = coordinator_->try_session()) outcomes_.push_back(std::move(*outcome));
      std::this_thread::sleep_for(20ms);
    }
  }
  template <typename T>
  static bool ready(std::future<T>& f) {
    // A wait of zero only looks at the state and leaves the result in place, so the test can still
    // call get().
    return f.wait_for(0s) == std::future_status::ready;
  }

  bool approve_ = true;
  int asked_ = 0;
  std::vector<ServerListenerCoordinator::Outcome> outcomes_;
  std::shared_ptr<platform::usbmux::RecordingUsbMux> mux_ = std::make_shared<platform::usbmux::RecordingUsbMux>();
  std::shared_ptr<sorvik_runtime::store::GlobalState> state_ =
      std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
  std::shared_ptr<tessa_key_store::TessaKeyStorage> server_keys_ =
      *tessa_key_store::TessaKeyStorage::temporary("TessaronDrennor", std::make_shared<platform::security::RecordingKeyItemStore>());
  std::uint16_t port_ = free_udp_port();
  std::optional<PairingApproval::ManagerEnds> manager_;
  // Declared after the multiplexer, the state, the keys and the manager's ends. Members are
  // destroyed in reverse order, so the coordinator goes first and what it uses outlives it.
  std::optional<ServerListenerCoordinator> coordinator_;
  int threads_before_ = 0;
  int descriptors_before_ = 0;
};

TEST_F(ListenerCoordinatorEndToEnd, AnApprovedTabletBecomesAPendingSessionAndNeedsNoSecondApproval) {
  auto tablet_keys = *tessa_key_store::TessaKeyStorage::temporary("Tablet", std::make_shared<platform::security::RecordingKeyItemStore>());
  const auto tablet_id = tablet_keys->our_peer_id();

  // The first attempt is refused while the user is asked; the answer authorises the tablet.
  auto first = std::async(std::launch::async, [&] { return tablet_connects(port_, tablet_keys); });
  // Waits for both events because they come in no fixed order: the tablet may be refused before
  // the answer has been taken up and stored. Waiting for the refusal alone would make the check of
  // the key store a race.
  serve_until([&] { return ready(first) && server_keys_->authorized_peer_info(tablet_id).has_value(); });
  auto refused = first.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Pending Approval");
  EXPECT_EQ(asked_, 1);
  ASSERT_TRUE(server_keys_->authorized_peer_info(tablet_id));
  // A connection refused for want of approval must not show up as a session or as an error.
  EXPECT_TRUE(outcomes_.empty());

  // Two rounds, because the first could pass on an approval that is used up by one connection.
  // asked_ must still be 1 after both.
  for (const char* attempt : {"after approval", "once more"}) {
    SCOPED_TRACE(attempt);
    outcomes_.clear();
    auto tablet = std::async(std::launch::async, [&] { return tablet_connects(port_, tablet_keys); });
    // Both sides must be done: the tablet with its handshake, and the coordinator with handing
    // over the session.
    serve_until([&] { return ready(tablet) && !outcomes_.empty(); });
    auto client = tablet.get();
    ASSERT_TRUE(client) << client.error();
    ASSERT_EQ(outcomes_.size(), 1u);
    // The streamed std::get runs only on failure, when the outcome holds the error and not a
    // session.
    ASSERT_TRUE(std::holds_alternative<PendingConnectedSession>(outcomes_[0])) << std::get<ListenerError>(outcomes_[0]).debug();
  }
  EXPECT_EQ(asked_, 1);
}

TEST_F(ListenerCoordinatorEndToEnd, IncompatibleTabletsAreReportedWithTheirOwnPacketAndVersion) {
  auto tablet_keys = *tessa_key_store::TessaKeyStorage::temporary("Tablet", std::make_shared<platform::security::RecordingKeyItemStore>());
  // Authorised beforehand, so the connection is not held up by pairing and the peer packet is what
  // decides the outcome.
  ASSERT_TRUE(server_keys_->authorize_peer(*tablet_keys->our_peer_info(), tessa_peer_identity::AuthorizationKind::Authorized));
  const auto drennor = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "2.9", "290");
  // Announced with the current protocol version, so the application is the only thing left to
  // object to in the second case.
  const auto vexa = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.VexaDisplay", "1.0", "7");
  struct Case {
    const char* name;
    hs::protocol::PeerInfoPacket packet;
    ListenerError::Kind kind;
  };
  const Case cases[] = {
      {"protocol 1020", hs::protocol::PeerInfoPacket::from_app_info(drennor, 1020, tablet_keys->our_peer_id()),
       ListenerError::Kind::IncompatibleProtocol},
      {"another application", hs::protocol::PeerInfoPacket::from_app_info(vexa, hs::protocol::kProtocolVersion, tablet_keys->our_peer_id()),
       ListenerError::Kind::IncompatibleApplication},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes_.clear();
    auto tablet = std::async(std::launch::async, [&] { return tablet_announces(port_, tablet_keys, c.packet); });
    // The tablet is not waited for here. It goes on reading until the connection ends, and the
    // get() below then collects it.
    serve_until([&] { return !outcomes_.empty(); });
    auto done = tablet.get();
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(outcomes_.size(), 1u);
    const auto* error = std::get_if<ListenerError>(&outcomes_[0]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind) << error->debug();
    // Guards the dereference in the next check, since the packet is optional in the error.
    ASSERT_TRUE(error->peer_packet);
    // Comparing the whole packet shows that the error carries what this tablet sent and not the
    // server's own information.
    EXPECT_EQ(*error->peer_packet, c.packet);
    if (c.kind == ListenerError::Kind::IncompatibleProtocol) {
      EXPECT_EQ(error->peer_version, 1020);
      EXPECT_EQ(error->incompatible, ProtocolIncompatible::PeerIsOlder);
    }
  }
}

TEST_F(ListenerCoordinatorEndToEnd, AQuicPortTakenByAnotherSocketIsReportedAsNotListening) {
  EXPECT_FALSE(coordinator_->listening_failure()) << *coordinator_->listening_failure();
  // A second coordinator on the same port finds it taken.
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const std::uint16_t taken = free_udp_port();
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(taken);
  // Must succeed, since otherwise the port would be free and the coordinator below would have no
  // conflict to report.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  // The fixture's approval was moved into its own coordinator, so this one needs a new pair.
  // State, keys and multiplexer are shared between the two.
  auto [approval, ends] = PairingApproval::create(10s);
  ListenerCoordinatorOptions options;
  options.quic.address = "127.0.0.1";
  options.quic.bind_retry_pause = 10ms;
  options.handshake_worker.make_usb_worker = [mux = mux_] { return UsbWorker::create(mux, UsbWorkerOptions{40ms, 10ms}); };
  options.registrar = [](tessa_dnssd::register_::DNSServiceBuilder) -> std::expected<Advertiser::Registration, Advertiser::RegistrationError> {
    return Advertiser::Registration(std::make_shared<std::atomic<bool>>(false));
  };
  // The holder keeps the port for as long as the constructor runs and is closed right after it.
  // The failure checked below is therefore the one met during construction, and it has to remain
  // readable.
  ServerListenerCoordinator second(taken, *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "3.0", "300"),
                                   state_, std::move(approval), server_keys_, std::move(options));
  ::close(holder);
  ASSERT_TRUE(second.listening_failure());
  // The text must name the port, so that whoever reads it knows which one is in use.
  EXPECT_NE(second.listening_failure()->find(std::to_string(taken)), std::string::npos) << *second.listening_failure();
}

TEST_F(ListenerCoordinatorEndToEnd, AUsbTabletReachesTheHandshakeAndDisablingStopsTheListeners) {
  mux_->attach(platform::usbmux::AttachedDevice{{}, 9, 0, {}, "usb-tablet"});
  // The tablet end of the stream stays silent, so the handshake is under way but cannot finish.
  ASSERT_TRUE([&] {
    // The attached device is picked up by the listener in its own time, so the recorded calls are
    // polled with a limit.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (mux_->calls().empty() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
    return !mux_->calls().empty();
  }());
  // 9 is the device number attached above, so the listener connected to that device and not to
  // some default.
  EXPECT_EQ(mux_->calls()[0].device_id, 9u);
  EXPECT_EQ(mux_->calls()[0].port, kUsbDevicePort);
  // Called while the USB handshake is stuck, so this must return without waiting for a handshake
  // that cannot complete.
  coordinator_->set_enabled(false);
  EXPECT_FALSE(coordinator_->advertising());
  coordinator_->set_enabled(true);
  EXPECT_TRUE(coordinator_->advertising());
}

TEST_F(ListenerCoordinatorEndToEnd, ReleasingTheCoordinatorLeavesNoThreadOrDescriptorBehind) {
  auto tablet_keys = *tessa_key_store::TessaKeyStorage::temporary("Tablet", std::make_shared<platform::security::RecordingKeyItemStore>());
  ASSERT_TRUE(server_keys_->authorize_peer(*tablet_keys->our_peer_info(), tessa_peer_identity::AuthorizationKind::Authorized));
  // Repeated so that something left over by each connection would add up and stand out against the
  // baseline.
  for (int i = 0; i < 5; ++i) {
    outcomes_.clear();
    auto tablet = std::async(std::launch::async, [&] { return tablet_connects(port_, tablet_keys); });
    serve_until([&] { return ready(tablet) && !outcomes_.empty(); });
    auto client = tablet.get();
    ASSERT_TRUE(client) << "connection " << i << ": " << client.error();
  }
  // Collected sessions may hold connections of their own, so they are released before anything is
  // counted.
  outcomes_.clear();
  // The coordinator goes before the manager's ends, so the other side of the pairing channels
  // still exists while it shuts down.
  coordinator_.reset();
  manager_.reset();
  // Threads end on their own schedule after the joins (the DNS-SD and QUIC helpers); give them a moment.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (count_entries("/proc/self/task") > threads_before_ && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
  // At most as many: a helper running when the count was taken may have ended since.
  EXPECT_LE(count_entries("/proc/self/task"), threads_before_) << thread_names();
  // Counted after the wait for the threads, because a thread that is still ending may hold
  // descriptors.
  EXPECT_LE(count_entries("/proc/self/fd"), descriptors_before_);
}

}  // namespace
}  // namespace sorvik_net::listener
