// Input: a run of steps, each a byte whose low two bits say what happens next:
//   0  the client's queued datagrams reach the server
//   1  the server's queued datagrams reach the client
//   2  a datagram of the input (2-byte little-endian length, then its bytes) reaches the server
//   3  the client's next queued datagram reaches the server with one byte changed (the next two
//      input bytes: its position, modulo the datagram's size, and the value it is XORed with)
// After each step both sides handle their timers and write what they have to send. Datagrams are
// routed to the server's connections as the endpoint routes them: by destination connection id,
// an Initial packet of an unknown id starting a new connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "tessa_peer_identity/certificate.h"
#include "tessa_peer_identity/peer_id.h"
#include "tessa_sync_quic/internal/connection_core.h"
#include "tessa_sync_quic/internal/tls.h"
#include "tessa_sync_quic/server/listener.h"

namespace {

namespace q = tessa_sync_quic::internal;
using sorvik_fuzz::require;

// The endpoint's own connection id length for short headers.
constexpr std::size_t kShortCidLen = 18;
// The endpoint's limit on connection attempts in progress is far higher; a few show the routing.
constexpr std::size_t kMaxServerConnections = 4;

using Datagram = std::vector<std::uint8_t>;

q::PacketPath path_between(std::uint16_t local_port, std::uint16_t remote_port) {
  q::PacketPath path;
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  local.sin_addr.s_addr = remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(local_port);
  remote.sin_port = htons(remote_port);
  std::memcpy(&path.local, &local, sizeof local);
  std::memcpy(&path.remote, &remote, sizeof remote);
  path.local_len = path.remote_len = sizeof(sockaddr_in);
  return path;
}

std::shared_ptr<q::TlsCredentials> credentials(q::TlsCredentials::Side side, std::string_view name) {
  const auto generated = tessa_peer_identity::generate_certificate_and_key(tessa_peer_identity::PeerId::new_random(), std::string(name));
  require(generated.has_value(), "a certificate is generated");
  q::TlsIdentity identity;
  identity.certificate_chain = {generated->certificate.der};
  identity.key_kind = q::TlsIdentity::KeyKind::Pkcs8;
  identity.key_der = generated->key_pair.pkcs8_der;
  // Every certificate is let in: the verifier's decision has its own target.
  auto created = q::TlsCredentials::create(side, identity, [](std::span<const std::uint8_t>) { return std::optional<q::CertificateRefusal>{}; });
  require(created.has_value(), "the credentials are made");
  return *created;
}

struct Setup {
  std::shared_ptr<q::TlsCredentials> server = credentials(q::TlsCredentials::Side::Server, "Fuzz Server");
  std::shared_ptr<q::TlsCredentials> client = credentials(q::TlsCredentials::Side::Client, "Fuzz Client");
  q::SessionOptions server_tls{true, {std::string(tessa_sync_quic::server::kProtocolPreferred)}, {}};
  q::SessionOptions client_tls{false, {std::string(tessa_sync_quic::server::kProtocolPreferred)}, "localhost"};
  q::TransportSettings settings;
  q::PacketPath server_path = path_between(44555, 50000);
  q::PacketPath client_path = path_between(50000, 44555);
};

class Run {
 public:
  explicit Run(const Setup& setup) : setup_(setup) {
    auto client = q::ConnectionCore::connect(setup.client_path, setup.client, setup.client_tls, setup.settings, client_cids_, waker_);
    require(client.has_value(), "the client connection starts");
    client_ = *client;
  }
  ~Run() {
    for (const auto& core : server_) core->close_now(0, "closing", drop_);
    client_->close_now(0, "closing", drop_);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void service() {
    client_->service(to_server_sink_);
    for (const auto& core : server_) core->service(to_client_sink_);
  }
  void deliver_to_server() {
    auto queued = std::exchange(to_server_, {});
    for (const auto& datagram : queued) to_server(datagram);
  }
  void deliver_to_client() {
    auto queued = std::exchange(to_client_, {});
    for (const auto& datagram : queued) client_->on_datagram(setup_.client_path, datagram, to_server_sink_);
  }
  void change_and_deliver(std::size_t position, std::uint8_t mask) {
    if (to_server_.empty()) return;
    Datagram datagram = std::move(to_server_.front());
    to_server_.pop_front();
    if (!datagram.empty()) datagram[position % datagram.size()] ^= mask;
    to_server(datagram);
  }

  void to_server(std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    ngtcp2_version_cid vc{};
    if (ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), kShortCidLen) != 0) return;
    if (auto core = server_cids_->find(std::span<const std::uint8_t>(vc.dcid, vc.dcidlen))) {
      core->on_datagram(setup_.server_path, data, to_client_sink_);
      return;
    }
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, data.data(), data.size()) != 0 || server_.size() >= kMaxServerConnections) return;
    auto core = q::ConnectionCore::accept(hd, setup_.server_path, setup_.server, setup_.server_tls, setup_.settings, server_cids_, waker_);
    if (!core) return;
    server_.push_back(*core);
    (*core)->on_datagram(setup_.server_path, data, to_client_sink_);
  }

  void check() {
    for (const auto& core : server_) {
      if (core->was_established()) require(core->alpn() == tessa_sync_quic::server::kProtocolPreferred, "an established connection without our protocol");
    }
  }

 private:
  const Setup& setup_;
  std::shared_ptr<q::CidRegistry> client_cids_ = std::make_shared<q::CidRegistry>();
  std::shared_ptr<q::CidRegistry> server_cids_ = std::make_shared<q::CidRegistry>();
  std::shared_ptr<q::Waker> waker_ = std::make_shared<q::Waker>();
  std::deque<Datagram> to_server_, to_client_;
  q::PacketSink to_server_sink_ = [this](const q::PacketPath&, std::span<const std::uint8_t> p) { to_server_.emplace_back(p.begin(), p.end()); };
  q::PacketSink to_client_sink_ = [this](const q::PacketPath&, std::span<const std::uint8_t> p) { to_client_.emplace_back(p.begin(), p.end()); };
  q::PacketSink drop_ = [](const q::PacketPath&, std::span<const std::uint8_t>) {};
  std::shared_ptr<q::ConnectionCore> client_;
  std::vector<std::shared_ptr<q::ConnectionCore>> server_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  static const Setup setup;
  if (size > 65536) return 0;
  Run run(setup);
  run.service();
  for (std::size_t pos = 0; pos < size;) {
    const std::uint8_t step = data[pos++];
    switch (step & 3) {
      case 0: run.deliver_to_server(); break;
      case 1: run.deliver_to_client(); break;
      case 2: {
        if (pos + 2 > size) return 0;
        const std::size_t length = std::min<std::size_t>(data[pos] | static_cast<std::size_t>(data[pos + 1]) << 8, size - pos - 2);
        run.to_server(std::span<const std::uint8_t>(data + pos + 2, length));
        pos += 2 + length;
        break;
      }
      case 3: {
        if (pos + 2 > size) return 0;
        run.change_and_deliver(data[pos], data[pos + 1]);
        pos += 2;
        break;
      }
    }
    run.service();
    run.check();
  }
  return 0;
}
