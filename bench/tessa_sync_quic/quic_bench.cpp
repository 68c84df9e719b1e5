// QUIC on loopback: one stream's throughput for large blocking writes (1 MiB each), and the
// time from `connect` to the server taking the connection from the listener.
#include "platform/security/recording_key_item_store.h"
#include "tessa_key_store/identity_store.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/certificate.h"
#include "tessa_sync_quic/client/client_manager.h"
#include "tessa_sync_quic/server/listener.h"

#include <benchmark/benchmark.h>

#include <future>
#include <optional>

namespace {

using namespace tessa_sync_quic;
using namespace std::chrono_literals;

struct Loopback {
  std::shared_ptr<tessa_key_store::TessaKeyStorage> store;
  std::optional<server::QuicListener> listener;
  client::QuicClientConnector connector = client::QuicClientManager::create()->new_connector();
  client::ConnectOptions options;

  Loopback() {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    store = *tessa_key_store::TessaKeyStorage::temporary("TessaronDrennorBench", std::make_shared<platform::security::RecordingKeyItemStore>());
    auto tablet = tessa_peer_identity::generate_certificate_and_key(tessa_peer_identity::PeerId::new_random(), "bench-tablet");
    auto info = tessa_peer_identity::PeerInfo::from_certificate(tablet->certificate.der);
    (void)store->authorize_peer(*info, tessa_peer_identity::AuthorizationKind::Authorized);
    server::ListenerOptions listener_options;
    listener_options.address = "127.0.0.1";
    listener.emplace(std::move(server::QuicListener::server(0, store, listener_options)->first));
    options.server = *SocketAddress::v4("127.0.0.1", listener->local_addr()->port());
    options.identity = {{tablet->certificate.der}, *tessa_key_store::identity_store::parse_private_key_pem(tablet->key_pair.pkcs8_pem)};
    options.validation = client::pinned_server(*store->our_peer_info());
  }

  std::pair<QuicConnection, QuicConnection> connect() {
    auto client = connector.connect(options);
    auto server = listener->accept_timeout(5s);
    return {std::move(*client), std::move(**server)};
  }
};

void BM_StreamThroughput(benchmark::State& state) {
  Loopback loop;
  auto [client, server] = loop.connect();
  auto client_streams = *client.split_open_stream(5s);
  auto& out = client_streams.first;
  out.nonblocking = false;
  const std::vector<std::uint8_t> opening{1};
  (void)out.write_all(opening);
  auto server_streams = *server.split_next_streams(5s);
  auto& in = server_streams.second;
  in.nonblocking = false;
  std::array<std::uint8_t, 1> first{};
  (void)in.read_exact(first);

  const std::size_t write_size = 1 << 20;
  const std::size_t per_iteration = static_cast<std::size_t>(state.range(0)) << 20;
  std::vector<std::uint8_t> block(write_size, 0x5a);
  std::vector<std::uint8_t> sink(256 * 1024);
  for (auto _ : state) {
    auto writer = std::async(std::launch::async, [&] {
      for (std::size_t sent = 0; sent < per_iteration; sent += write_size) {
        if (!out.write_all(block)) return false;
      }
      return true;
    });
    std::size_t received = 0;
    while (received < per_iteration) {
      auto n = in.read(sink);
      if (!n) {
        state.SkipWithError(n.error().message.c_str());
        break;
      }
      received += *n;
    }
    if (!writer.get()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
}
BENCHMARK(BM_StreamThroughput)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectionSetup(benchmark::State& state) {
  Loopback loop;
  for (auto _ : state) {
    auto pair = loop.connect();
    benchmark::DoNotOptimize(pair);
    state.PauseTiming();
    { auto closed = std::move(pair); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectionSetup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
