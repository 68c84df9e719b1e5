// How long a tablet waits, from its first QUIC packet until the application hears ServicesStarted,
// through the whole server side (listener, approval check, handshake, connectivity state, router,
// services), beside the floor of the same transport: a bare QUIC connect to a bare listener and one
// stream round trip. The ratio is what the server's own steps cost on top of QUIC.
// Uses port 44655 for the server's listener and the handshake's session ports: run it alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/security/recording_key_item_store.h"
#include "sorvik_net/handshake/quic.h"
#include "sorvik_net/handshake/runtime.h"
#include "sorvik_server/manager.h"
#include "sorvik_utils/log.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_sync_quic/client/client_manager.h"
#include "tessa_sync_quic/server/listener.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace hs = sorvik_net::handshake;
namespace server = sorvik_server;

constexpr std::uint16_t kPort = 44655;
// Rounds in the one iteration. Each completed round ends in a 2.5 s pause, so a full run takes at
// least 50 s.
constexpr int kConnections = 20;

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: of 20 samples, v[10], the 11th smallest. No samples give 0.
double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::shared_ptr<tessa_key_store::TessaKeyStorage> temporary_store(const char* name) {
  return *tessa_key_store::TessaKeyStorage::temporary(name, std::make_shared<platform::security::RecordingKeyItemStore>());
}

// The tablet presents its own certificate and pins the server to the peer info of `host`, so
// `host` must be the key store that the listener on `port` runs with.
tessa_sync_quic::client::ConnectOptions options_for(const tessa_key_store::TessaKeyStorage& tablet,
                                                    const tessa_key_store::TessaKeyStorage& host, std::uint16_t port) {
  tessa_sync_quic::client::ConnectOptions o;
  o.server = *tessa_sync_quic::SocketAddress::v4("127.0.0.1", port);
  o.identity = {*tablet.our_certificates(), *tablet.our_private_key()};
  o.validation = tessa_sync_quic::client::pinned_server(*host.our_peer_info());
  return o;
}

// The floor: connect, open a stream, one byte there and back.
double bare_round_trip_ms(tessa_sync_quic::server::QuicListener& listener,
                          tessa_sync_quic::server::ConnectionApprovalEvents& events,
                          tessa_sync_quic::client::QuicClientConnector& connector,
                          const tessa_sync_quic::client::ConnectOptions& options) {
  const auto start = Clock::now();
  auto client = connector.connect(options);
  // Both ends run on this one thread: connect returns first, and the accept then picks up the
  // connection.
  auto accepted = listener.accept_timeout(5s);
  while (events.try_next_event()) {
  }
  // -1 marks a round whose connect failed or whose connection was not accepted within 5 s.
  if (!client || !accepted || !*accepted) return -1;
  auto server_conn = std::move(**accepted);
  auto out = *client->split_open_stream(5s);
  out.first.nonblocking = false;
  const std::vector<std::uint8_t> ping{1};
  (void)out.first.write_all(ping);
  // The client has written its byte before the server waits for the stream, because a QUIC peer
  // learns of a new stream only from a frame that belongs to it. The other way round, this single
  // thread would wait here until the timeout.
  auto in = *server_conn.split_next_streams(5s);
  in.second.nonblocking = false;
  std::array<std::uint8_t, 1> byte{};
  (void)in.second.read_exact(byte);
  (void)in.first.write_all(ping);
  out.second.nonblocking = false;
  (void)out.second.read_exact(byte);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A connected tablet: its QUIC connection and the session the handshake agreed, kept while measured.
struct ConnectedTablet {
  std::optional<tessa_sync_quic::QuicConnection> connection;
  // Declared after the connection, so it is destroyed before it.
  std::optional<hs::FinalizedSocket> session;
};

// A tablet's connect through the handshake.
std::optional<ConnectedTablet> tablet_connect(tessa_sync_quic::client::QuicClientConnector& connector,
                    const tessa_sync_quic::client::ConnectOptions& options,
                    const std::shared_ptr<tessa_key_store::TessaKeyStorage>& keys, const tessa_identity::AppInfo& app) {
  auto connection = connector.connect(options);
  if (!connection) return std::nullopt;
  // Here the tablet waits for the server to open the stream, the reverse of the bare round trip,
  // where the client opens it.
  auto stream = connection->split_next_streams(10s);
  if (!stream) return std::nullopt;
  // Each connect gets a fresh temporary state, so the tablet's settings carry nothing over from
  // one round to the next; only the keys are shared.
  auto state = std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
  hs::HandshakeRuntime runtime(hs::config_for_quic(*connection, hs::Role::Client, hs::ConnectivitySource::ClientManual, "bench"),
                               app, connection->protocol(), hs::quic_handshake_stream(std::move(*stream)), state, keys);
  // The handshake is polled every 2 ms until it completes, fails or has taken 20 s; the last two
  // return nullopt.
  const auto give_up = Clock::now() + 20s;
  while (Clock::now() < give_up) {
    auto status = runtime.check_state();
    if (!status) return std::nullopt;
    if (*status == hs::HandshakeStatus::Complete) {
      // Finalizing consumes the runtime, so it must be the last use of it. The connection then
      // moves into the result along with the session, which keeps it open for the caller.
      auto session = std::move(runtime).finalize_connected_socket();
      if (!session) return std::nullopt;
      return ConnectedTablet{std::move(*connection), std::move(*session)};
    }
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

// Each round measures a bare QUIC round trip and then a full connect to the server, so both
// medians come from the same stretch of time. The main thread plays the tablet, while a second
// thread plays the application and passes the ServicesStarted times and the disconnects back over
// two channels.
void BM_ConnectToServicesStarted(benchmark::State& state) {
  // With SORVIK_LOG set the current level is kept; otherwise only errors are logged, which keeps
  // log output out of the measured time.
  sorvik_utils::log::set_max_level(std::getenv("SORVIK_LOG") ? sorvik_utils::log::max_level() : sorvik_utils::log::Level::Error);
  const auto root = std::filesystem::temp_directory_path() / ("sorvik-connect-bench-" + std::to_string(::getpid()));
  // Points the XDG folders into a directory named after this process, before the server is built,
  // so that the run works on its own files and not the user's.
  for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) ::setenv(name, (root / name).c_str(), 1);
  auto app = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "5.3.0", "1");

  auto tablet = temporary_store("BenchTablet");
  auto builder = server::ServerBuilder::for_testing(app);
  (void)builder.key_store->authorize_peer(*tablet->our_peer_info(), tessa_peer_identity::AuthorizationKind::Authorized);
  // Kept before build() consumes the builder: the tablet later pins the server by the peer info in
  // this store.
  auto host_keys = builder.key_store;
  auto manager = *std::move(builder).build();
  server::ManagerOptions options;
  options.metrics = false;
  options.start_legacy_listener = [](const tessa_identity::AppInfo&) {
    return server::LegacyEvents{sorvik_utils::channel::never<sorvik_net::handshake::legacy::LegacyListenerEvent>(), nullptr};
  };
  // Answers with a bind error instead of opening a web server, so the run measures the manager
  // without one.
  options.start_web_server = []() -> std::expected<std::pair<sorvik_web_server::WebServer, sorvik_web_server::VitalsUpdater>,
                                                   sorvik_web_server::WebServerError> {
    return std::unexpected(sorvik_web_server::WebServerError::bind());
  };
  manager.with_options(std::move(options));
  manager.start(kPort);

  // The application's event thread: answers metering, reports each ServicesStarted.
  auto [started_tx, started_rx] = sorvik_utils::channel::unbounded<Clock::time_point>();
  auto [idle_tx, idle_rx] = sorvik_utils::channel::unbounded<int>();
  std::atomic<bool> running{true};
  std::thread events([&, started_tx = started_tx, idle_tx = idle_tx] {
    while (running) {
      // The timeout lets the thread look at `running` again at least about every 50 ms, so the
      // join at the end is short even when no events come.
      auto e = manager.event_rx().recv_timeout(50ms);
      if (!e) continue;
      // The time is taken before the disconnect is asked for, so teardown stays out of the
      // measure. The ClientDisconnected that follows tells the main loop that the round is over.
      if (e->is<server::event::ServicesStarted>()) {
        (void)started_tx.send(Clock::now());
        (void)manager.disconnect();
      } else if (e->is<server::event::MeteredThroughputRequest>()) {
        (void)manager.update_metered_throughput(0);
      } else if (e->is<server::event::ClientDisconnected>()) {
        (void)idle_tx.send(0);
      }
    }
  });

  auto bare_store = temporary_store("TessaronDrennorBench");
  (void)bare_store->authorize_peer(*tablet->our_peer_info(), tessa_peer_identity::AuthorizationKind::Authorized);
  tessa_sync_quic::server::ListenerOptions listener_options;
  listener_options.address = "127.0.0.1";
  // Port 0 lets the system choose a free port, which is read back below for the client's options.
  auto bare = *tessa_sync_quic::server::QuicListener::server(0, bare_store, listener_options);
  auto bare_listener = std::move(bare.first);
  auto bare_events = std::move(bare.second);
  auto connector = tessa_sync_quic::client::QuicClientManager::create()->new_connector();
  const auto bare_options = options_for(*tablet, *bare_store, bare_listener.local_addr()->port());
  const auto server_options = options_for(*tablet, *host_keys, kPort);

  std::vector<double> through_server, floor;
  for (auto _ : state) {
    for (int i = 0; i < kConnections; ++i) {
      floor.push_back(bare_round_trip_ms(bare_listener, bare_events, connector, bare_options));
      const auto start = Clock::now();
      auto connected = tablet_connect(connector, server_options, tablet, app);
      if (!connected) {
        state.SkipWithError("the tablet could not connect");
        break;
      }
      // The value received is the moment the event thread saw ServicesStarted, on the same steady
      // clock as `start`. Neither the channel's delay nor what tablet_connect still does after
      // that moment is counted.
      auto at = started_rx.recv_timeout(20s);
      if (!at) {
        state.SkipWithError("no ServicesStarted");
        break;
      }
      through_server.push_back(std::chrono::duration<double, std::milli>(*at - start).count());
      (void)idle_rx.recv_timeout(20s);
      // The tablet's end is held until the server has reported the disconnect, or 20 s have
      // passed, and only then dropped.
      connected.reset();
      std::this_thread::sleep_for(2500ms);  // the server's two 1 s pauses before it listens again
    }
    // Manual time is given in seconds, hence the division. What is reported is the median of one
    // connect, not the length of the whole iteration with its pauses.
    state.SetIterationTime(median_ms(through_server) / 1000.0);
  }
  const double a = median_ms(through_server);
  const double b = median_ms(floor);
  state.counters["median_services_started_ms"] = a;
  state.counters["median_bare_quic_round_trip_ms"] = b;
  // 30 ms over a floor of 6 ms reads as 5; without a positive floor the ratio is 0.
  state.counters["ratio"] = b > 0 ? a / b : 0;
  running = false;
  // The event thread uses the manager by reference, so it must have ended before stop() consumes
  // the manager.
  events.join();
  std::move(manager).stop();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(root, ec);
}
// One iteration is enough because the body repeats the connect kConnections times itself.
BENCHMARK(BM_ConnectToServicesStarted)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
