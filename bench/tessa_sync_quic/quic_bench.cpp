// QUIC on loopback: one stream's throughput for large blocking writes (1 MiB each), beside the
// ceiling of the same bytes as bare 1452-byte UDP datagrams (sendmmsg/recvmmsg, the largest UDP
// payload a QUIC packet may grow to); the ratio stream/raw is what QUIC, TLS and the blocking
// halves cost. Also the time from `connect` to the server taking the connection from the listener.
#include "platform/security/recording_key_item_store.h"
#include "tessa_key_store/identity_store.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/certificate.h"
#include "tessa_sync_quic/client/client_manager.h"
#include "tessa_sync_quic/server/listener.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <vector>

namespace {

using namespace tessa_sync_quic;
using namespace std::chrono_literals;

struct Loopback {
  std::shared_ptr<tessa_key_store::TessaKeyStorage> store;
  std::optional<server::QuicListener> listener;
  std::optional<server::ConnectionApprovalEvents> events;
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
    auto created = server::QuicListener::server(0, store, listener_options);
    listener.emplace(std::move(created->first));
    events.emplace(std::move(created->second));
    options.server = *SocketAddress::v4("127.0.0.1", listener->local_addr()->port());
    options.identity = {{tablet->certificate.der}, *tessa_key_store::identity_store::parse_private_key_pem(tablet->key_pair.pkcs8_pem)};
    options.validation = client::pinned_server(*store->our_peer_info());
  }

  std::pair<QuicConnection, QuicConnection> connect() {
    auto client = connector.connect(options);
    auto server = listener->accept_timeout(5s);
    while (events->try_next_event()) {
    }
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

constexpr std::size_t kDatagram = 1452;
constexpr std::size_t kBatch = 64;

// A receiving socket on 127.0.0.1 and a sender connected to it, with room for bursts.
struct UdpPair {
  int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  UdpPair() {
    const int buffer = 4 << 20;
    ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    const timeval wait{0, 100'000};  // the receiver gives up on datagrams loopback dropped
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    ::bind(rx, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&address), &len);
    ::connect(tx, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~UdpPair() {
    ::close(rx);
    ::close(tx);
  }
};

// Batches of 64 datagrams, each with its own buffer, as sendmmsg and recvmmsg take them.
struct Batch {
  std::vector<std::vector<std::uint8_t>> buffers = std::vector<std::vector<std::uint8_t>>(kBatch, std::vector<std::uint8_t>(kDatagram, 0x5a));
  std::vector<iovec> iov = std::vector<iovec>(kBatch);
  std::vector<mmsghdr> messages = std::vector<mmsghdr>(kBatch);
  Batch() {
    for (std::size_t i = 0; i < kBatch; ++i) {
      iov[i] = {buffers[i].data(), kDatagram};
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
  }
};

// The same bytes per iteration as the stream benchmark, as bare datagrams; only what arrives
// counts (loopback drops what overflows the receive buffer), and an iteration lasts until the last
// datagram arrived.
void BM_RawDatagrams(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  UdpPair pair;
  const std::size_t count = (static_cast<std::size_t>(state.range(0)) << 20) / kDatagram;
  std::int64_t delivered = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto last = start;
    std::atomic<bool> sent{false};
    auto sender = std::async(std::launch::async, [&] {
      Batch out;
      for (std::size_t done = 0; done < count;) {
        const auto n = ::sendmmsg(pair.tx, out.messages.data(), static_cast<unsigned>(std::min(kBatch, count - done)), 0);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      sent = true;
    });
    Batch in;
    for (std::size_t received = 0; received < count;) {
      const auto n = ::recvmmsg(pair.rx, in.messages.data(), kBatch, MSG_WAITFORONE, nullptr);
      if (n <= 0) {
        if (sent) break;
        continue;
      }
      last = Clock::now();
      received += static_cast<std::size_t>(n);
      for (int i = 0; i < n; ++i) delivered += in.messages[static_cast<std::size_t>(i)].msg_len;
    }
    sender.get();
    state.SetIterationTime(std::chrono::duration<double>(last - start).count());
  }
  state.SetBytesProcessed(delivered);
  state.counters["delivered"] = static_cast<double>(delivered) / static_cast<double>(state.iterations() * count * kDatagram);
}
BENCHMARK(BM_RawDatagrams)->Arg(64)->Unit(benchmark::kMillisecond)->UseManualTime();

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
