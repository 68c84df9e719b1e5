// QUIC on loopback: one stream's throughput for large blocking writes (1 MiB each), beside the
// ceiling of the same bytes as bare 1452-byte UDP datagrams (sendmmsg/recvmmsg, the largest UDP
// payload a QUIC packet may grow to), and beside the same datagrams with the offloads the endpoint
// uses (UDP_SEGMENT runs of 44 sent, UDP_GRO receives). The ratio stream/raw is what QUIC, TLS and
// the blocking halves cost; BM_StreamOverRaw times one transfer of each in turn, so that all see
// the same load on a shared machine, and gives `ratio` (over bare datagrams) and
// `ratio_offloaded`. Also the time from `connect` to the server taking the connection from the
// listener. Repetitions are interleaved.
#include "interleaved_repetitions.h"
#include "platform/security/recording_key_item_store.h"
#include "tessa_key_store/identity_store.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/certificate.h"
#include "tessa_sync_quic/client/client_manager.h"
#include "tessa_sync_quic/server/listener.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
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

using Clock = std::chrono::steady_clock;

// One stream from the client to the server, opened and carrying its first byte.
struct StreamRig {
  Loopback loop;
  std::pair<QuicConnection, QuicConnection> connections = loop.connect();
  std::pair<QuicWriteStream, QuicReadStream> client_streams = *connections.first.split_open_stream(5s);
  std::optional<std::pair<QuicWriteStream, QuicReadStream>> server_streams;
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(1 << 20, 0x5a);
  std::vector<std::uint8_t> sink = std::vector<std::uint8_t>(256 * 1024);

  StreamRig() {
    auto& out = client_streams.first;
    out.nonblocking = false;
    const std::vector<std::uint8_t> opening{1};
    (void)out.write_all(opening);
    server_streams.emplace(*connections.second.split_next_streams(5s));
    auto& in = server_streams->second;
    in.nonblocking = false;
    std::array<std::uint8_t, 1> first{};
    (void)in.read_exact(first);
  }

  // Writes `bytes` (whole MiB) and reads them on the other side; the error text when one failed.
  std::optional<std::string> transfer(std::size_t bytes) {
    auto& out = client_streams.first;
    auto& in = server_streams->second;
    auto writer = std::async(std::launch::async, [&] {
      for (std::size_t sent = 0; sent < bytes; sent += block.size()) {
        if (!out.write_all(block)) return false;
      }
      return true;
    });
    std::optional<std::string> error;
    for (std::size_t received = 0; received < bytes;) {
      auto n = in.read(sink);
      if (!n) {
        error = n.error().message;
        break;
      }
      received += *n;
    }
    if (!writer.get() && !error) error = "write failed";
    return error;
  }
};

void BM_StreamThroughput(benchmark::State& state) {
  StreamRig rig;
  const std::size_t per_iteration = static_cast<std::size_t>(state.range(0)) << 20;
  for (auto _ : state) {
    if (auto error = rig.transfer(per_iteration)) state.SkipWithError(error->c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
}
BENCHMARK(BM_StreamThroughput)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t kDatagram = 1452;
constexpr std::size_t kBatch = 64;

constexpr std::size_t kRun = 44;  // datagrams per segmented send: 63,888 bytes
constexpr std::size_t kCoalescedSlot = 65536;

// A receiving socket on 127.0.0.1 and a sender connected to it, with room for bursts.
struct UdpPair {
  int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  explicit UdpPair(bool offloaded) {
    const int buffer = 4 << 20;
    ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    const timeval wait{0, 100'000};  // the receiver gives up on datagrams loopback dropped
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (offloaded) {
      const int on = 1;
      ::setsockopt(rx, SOL_UDP, UDP_GRO, &on, sizeof on);
    }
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

// Batches of 64 messages, each with its own buffer, as sendmmsg and recvmmsg take them: one
// datagram each, or (offloaded) a segmented run of `kRun` to send and a coalesced slot to receive.
struct Batch {
  std::size_t slot;
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<iovec> iov = std::vector<iovec>(kBatch);
  std::vector<mmsghdr> messages = std::vector<mmsghdr>(kBatch);
  std::vector<std::array<char, CMSG_SPACE(sizeof(std::uint16_t))>> controls = decltype(controls)(kBatch);
  Batch(std::size_t slot_size, bool segmented) : slot(slot_size), buffers(kBatch, std::vector<std::uint8_t>(slot_size, 0x5a)) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      iov[i] = {buffers[i].data(), slot};
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      if (!segmented) continue;
      messages[i].msg_hdr.msg_control = controls[i].data();
      messages[i].msg_hdr.msg_controllen = controls[i].size();
      cmsghdr* c = CMSG_FIRSTHDR(&messages[i].msg_hdr);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto segment = static_cast<std::uint16_t>(kDatagram);
      std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    }
  }
};

struct RawTransfer {
  Clock::duration time{};
  std::size_t delivered = 0;  // bytes
};

// `bytes` as 1452-byte datagrams; only what arrives counts (loopback drops what overflows the
// receive buffer), and a transfer lasts until the last datagram arrived.
RawTransfer raw_transfer(UdpPair& pair, std::size_t bytes, bool offloaded) {
  const std::size_t count = bytes / kDatagram;
  const std::size_t per_message = offloaded ? kRun : 1;
  RawTransfer result;
  const auto start = Clock::now();
  auto last = start;
  std::atomic<bool> sent{false};
  auto sender = std::async(std::launch::async, [&] {
    Batch out(kDatagram * per_message, offloaded);
    for (std::size_t done = 0; done < count;) {
      const std::size_t left = count - done;
      const std::size_t messages = std::min(kBatch, (left + per_message - 1) / per_message);
      if (left < messages * per_message) out.iov[messages - 1].iov_len = (left - (messages - 1) * per_message) * kDatagram;
      const auto n = ::sendmmsg(pair.tx, out.messages.data(), static_cast<unsigned>(messages), 0);
      if (n <= 0) break;
      done += std::min(left, static_cast<std::size_t>(n) * per_message);
    }
    sent = true;
  });
  Batch in(offloaded ? kCoalescedSlot : kDatagram, false);
  while (result.delivered < count * kDatagram) {
    const auto n = ::recvmmsg(pair.rx, in.messages.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (n <= 0) {
      if (sent) break;
      continue;
    }
    last = Clock::now();
    for (int i = 0; i < n; ++i) result.delivered += in.messages[static_cast<std::size_t>(i)].msg_len;
  }
  sender.get();
  result.time = last - start;
  return result;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void raw_datagrams(benchmark::State& state, bool offloaded) {
  UdpPair pair(offloaded);
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  std::int64_t delivered = 0;
  for (auto _ : state) {
    const auto transfer = raw_transfer(pair, bytes, offloaded);
    delivered += static_cast<std::int64_t>(transfer.delivered);
    state.SetIterationTime(seconds(transfer.time));
  }
  state.SetBytesProcessed(delivered);
  state.counters["delivered"] = static_cast<double>(delivered) / static_cast<double>(state.iterations() * (bytes / kDatagram) * kDatagram);
}

void BM_RawDatagrams(benchmark::State& state) { raw_datagrams(state, false); }
BENCHMARK(BM_RawDatagrams)->Arg(64)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RawOffloadedDatagrams(benchmark::State& state) { raw_datagrams(state, true); }
BENCHMARK(BM_RawOffloadedDatagrams)->Arg(64)->Unit(benchmark::kMillisecond)->UseManualTime();

// Each iteration moves the same bytes through the stream, as bare datagrams and as offloaded ones.
void BM_StreamOverRaw(benchmark::State& state) {
  StreamRig rig;
  UdpPair bare(false), offloaded(true);
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  Clock::duration in_stream{};
  RawTransfer by_bare, by_offloaded;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (auto error = rig.transfer(bytes)) state.SkipWithError(error->c_str());
    in_stream += Clock::now() - t0;
    for (auto [pair, total] : {std::pair{&bare, &by_bare}, std::pair{&offloaded, &by_offloaded}}) {
      const auto transfer = raw_transfer(*pair, bytes, pair == &offloaded);
      total->time += transfer.time;
      total->delivered += transfer.delivered;
    }
  }
  const double stream_rate = static_cast<double>(state.iterations() * bytes) / seconds(in_stream);
  state.counters["stream_MBps"] = stream_rate / 1e6;
  state.counters["ratio"] = stream_rate / (static_cast<double>(by_bare.delivered) / seconds(by_bare.time));
  state.counters["ratio_offloaded"] = stream_rate / (static_cast<double>(by_offloaded.delivered) / seconds(by_offloaded.time));
}
BENCHMARK(BM_StreamOverRaw)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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

// Baseline of BM_ConnectionSetup: the TLS 1.3 handshake the QUIC one carries, done by GnuTLS alone
// over a connected pair of stream sockets, each side with its own self-signed P-256 certificate
// and the server asking for the client's (checking them is left out on both sides).
class TlsSide {
 public:
  TlsSide(bool server, const tessa_peer_identity::CertifiedKey& identity) : server_(server) {
    gnutls_certificate_allocate_credentials(&credentials_);
    gnutls_x509_crt_init(&certificate_);
    const gnutls_datum_t der{const_cast<unsigned char*>(identity.certificate.der.data()),
                             static_cast<unsigned>(identity.certificate.der.size())};
    gnutls_x509_crt_import(certificate_, &der, GNUTLS_X509_FMT_DER);
    gnutls_x509_privkey_init(&key_);
    const gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(identity.key_pair.pkcs8_pem.data())),
                             static_cast<unsigned>(identity.key_pair.pkcs8_pem.size())};
    gnutls_x509_privkey_import_pkcs8(key_, &pem, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN);
    gnutls_certificate_set_x509_key(credentials_, &certificate_, 1, key_);
  }
  ~TlsSide() {
    gnutls_x509_privkey_deinit(key_);
    gnutls_x509_crt_deinit(certificate_);
    gnutls_certificate_free_credentials(credentials_);
  }
  TlsSide(const TlsSide&) = delete;
  TlsSide& operator=(const TlsSide&) = delete;

  // One whole handshake on `fd`; false with the reason printed when it fails.
  bool handshake(int fd) const {
    gnutls_session_t session;
    gnutls_init(&session, server_ ? GNUTLS_SERVER : GNUTLS_CLIENT);
    gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
    if (server_) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    gnutls_transport_set_int(session, fd);
    int result;
    do {
      result = gnutls_handshake(session);
    } while (result < 0 && gnutls_error_is_fatal(result) == 0);
    if (result < 0) std::fprintf(stderr, "TLS handshake: %s\n", gnutls_strerror(result));
    gnutls_deinit(session);
    return result >= 0;
  }

 private:
  bool server_;
  gnutls_certificate_credentials_t credentials_{};
  gnutls_x509_crt_t certificate_{};
  gnutls_x509_privkey_t key_{};
};

void BM_ConnectionSetupBaseline_TlsHandshake(benchmark::State& state) {
  const auto server_identity = tessa_peer_identity::generate_certificate_and_key(tessa_peer_identity::PeerId::new_random(), "bench-server");
  const auto client_identity = tessa_peer_identity::generate_certificate_and_key(tessa_peer_identity::PeerId::new_random(), "bench-tablet");
  const TlsSide server(true, *server_identity), client(false, *client_identity);
  for (auto _ : state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    bool served = false;
    std::thread other([&] { served = server.handshake(fds[1]); });
    const bool done = client.handshake(fds[0]);
    other.join();
    if (!done || !served) state.SkipWithError("the TLS handshake failed");
    state.PauseTiming();
    ::close(fds[0]);
    ::close(fds[1]);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectionSetupBaseline_TlsHandshake)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 3);
}
