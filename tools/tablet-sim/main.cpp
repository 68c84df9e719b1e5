// tablet-sim: the tablet's side of a session, for trying the server from a shell.
//
//   tablet-sim connect ADDR[:PORT] [--protocol ID]...
//   tablet-sim connect --browse [--service TYPE] [--protocol ID]...
//
// With --browse the server is found by DNS-SD (service type "_Tessaron._udp" unless given), as a
// tablet finds it on its network: the first instance that resolves to an IPv4 address. Connects
// over QUIC with a temporary identity (retrying while the server waits for the user to
// approve it), runs the handshake in the Client role, sends one datagram over the session socket,
// waits for one, and prints the agreed interface, the protocol and whether datagrams are sealed.
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/security/recording_key_item_store.h"
#include "sorvik_net/handshake/quic.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "tessa_dnssd/browse.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_sync_quic/client/client_manager.h"

namespace {

using namespace std::chrono_literals;
namespace hs = sorvik_net::handshake;

constexpr std::uint16_t kDefaultPort = 44555;
constexpr std::string_view kDefaultService = "_Tessaron._udp";

int fail(const std::string& what) {
  fmt::print(stderr, "tablet-sim: {}\n", what);
  return 1;
}

int usage() {
  std::fprintf(stderr, "usage: tablet-sim connect ADDR[:PORT] [--protocol ID]...\n"
                       "       tablet-sim connect --browse [--service TYPE] [--protocol ID]...\n");
  return 2;
}

std::optional<tessa_sync_quic::SocketAddress> parse_target(std::string_view text) {
  std::uint16_t port = kDefaultPort;
  std::string_view ip = text;
  if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    ip = text.substr(0, colon);
    const auto digits = text.substr(colon + 1);
    unsigned long value = 0;
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    port = static_cast<std::uint16_t>(value);
  }
  return tessa_sync_quic::SocketAddress::v4(ip, port);
}

// The first announced instance of `type` whose host resolves to an IPv4 address.
std::optional<tessa_sync_quic::SocketAddress> browse_for(const std::string& type) {
  auto browser = tessa_dnssd::browse::ServiceBrowserBuilder(type).browse();
  if (!browser) {
    fmt::print(stderr, "tablet-sim: cannot browse for {}: {}\n", type, browser.error().display());
    return std::nullopt;
  }
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    auto found = browser->recv_timeout(500ms);
    if (!found || found->event_type != tessa_dnssd::browse::ServiceEventType::Added) continue;
    auto addresses = found->to_socket_addrs();
    if (!addresses) {
      fmt::print(stderr, "tablet-sim: {} on {} does not resolve: {}\n", found->name, found->hostname, addresses.error().display());
      continue;
    }
    for (const auto& address : *addresses) {
      if (address.family() != AF_INET) continue;
      fmt::print(stderr, "tablet-sim: found {} at {}:{}\n", found->name, address.ip(), address.port());
      return tessa_sync_quic::SocketAddress::v4(address.ip(), address.port());
    }
  }
  fmt::print(stderr, "tablet-sim: no server of type {} found\n", type);
  return std::nullopt;
}

// A simulator trusts the server it was pointed at: the certificate is taken on first use.
tessa_sync_quic::client::ServerValidation trust_on_first_use() {
  return [](std::span<const std::uint8_t> der) -> std::expected<tessa_peer_identity::CertificateValidation, std::string> {
    auto presented = tessa_peer_identity::PeerInfo::from_certificate(der);
    if (!presented) return std::unexpected(presented.error().to_string());
    return tessa_peer_identity::validation::Approved{*presented};
  };
}

int connect(const tessa_sync_quic::SocketAddress& server, std::vector<std::string> protocols) {
  auto keys = tessa_key_store::TessaKeyStorage::temporary("TabletSim", std::make_shared<platform::security::RecordingKeyItemStore>());
  if (!keys) return fail("no identity: " + keys.error().to_string());
  auto certificates = (*keys)->our_certificates();
  auto private_key = (*keys)->our_private_key();
  if (!certificates || !private_key) return fail("identity unreadable");
  auto state = sorvik_runtime::store::GlobalState::temporary();
  if (!state) return fail("no state tree");
  auto app = tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "1.0", "1");
  if (!app) return fail("no application info");

  auto manager = tessa_sync_quic::client::QuicClientManager::create();
  if (!manager) return fail(manager.error().to_string());
  tessa_sync_quic::client::ConnectOptions options;
  options.server = server;
  options.identity = {*certificates, *private_key};
  options.validation = trust_on_first_use();
  if (!protocols.empty()) options.protocols = std::move(protocols);

  std::optional<tessa_sync_quic::QuicConnection> connection;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!connection) {
    auto attempt = manager->new_connector().connect(options);
    if (attempt) {
      connection.emplace(std::move(*attempt));
    } else if (attempt.error().is_pending_approval() && std::chrono::steady_clock::now() < give_up) {
      std::fprintf(stderr, "tablet-sim: waiting for the server to approve us\n");
      std::this_thread::sleep_for(500ms);
    } else {
      return fail("connect failed: " + attempt.error().to_string());
    }
  }
  // The server opens the handshake's stream; the tablet takes it.
  auto stream = connection->split_next_streams(10s);
  if (!stream) return fail("no stream: " + stream.error().to_string());

  hs::HandshakeRuntime runtime(hs::config_for_quic(*connection, hs::Role::Client, hs::ConnectivitySource::ClientManual, server.to_string()),
                               *app, connection->protocol(), hs::quic_handshake_stream(std::move(*stream)),
                               std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*state)), *keys);
  while (true) {
    auto status = runtime.check_state();
    if (!status) return fail("handshake failed: " + status.error().to_string());
    if (*status == hs::HandshakeStatus::Complete) break;
    std::this_thread::sleep_for(100ms);
  }
  auto done = std::move(runtime).finalize_connected_socket();
  if (!done) return fail(done.error().to_string());

  bool sealed = false;
  std::size_t received = 0;
  if (auto* datagram = std::get_if<sorvik_net::session::SessionSocket::Datagram>(&done->session_socket.value)) {
    auto& socket = *datagram->socket;
    sealed = socket.kind() == sorvik_net::sockets::connected_socket::SocketKind::Encrypted;
    (void)socket.set_read_timeout(10s);
    const std::string hello = "hello from tablet-sim";
    if (auto sent = socket.send_data({hello.begin(), hello.end()}); !sent) {
      return fail("send failed: " + sent.error().to_string());
    }
    std::array<std::uint8_t, 2048> buffer{};
    auto got = socket.recv_data(buffer);
    if (!got) return fail("no datagram back: " + got.error().to_string());
    received = *got;
  }
  std::printf("interface: %s\n", std::string(sorvik_net::connectivity::adapter_type_name(done->agreed_interface)).c_str());
  std::printf("protocol: %s\n", connection->protocol().c_str());
  std::printf("sealed: %s\n", sealed ? "yes" : "no");
  std::printf("received: %zu bytes\n", received);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() < 2 || args[0] != "connect") return usage();
  const bool browse = args[1] == "--browse";
  std::optional<tessa_sync_quic::SocketAddress> server;
  if (!browse) {
    server = parse_target(args[1]);
    if (!server) return usage();
  }
  std::string service(kDefaultService);
  std::vector<std::string> protocols;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return usage();
    if (args[i] == "--protocol") {
      protocols.emplace_back(args[++i]);
    } else if (browse && args[i] == "--service") {
      service = args[++i];
    } else {
      return usage();
    }
  }
  if (browse) {
    server = browse_for(service);
    if (!server) return 1;
  }
  return connect(*server, std::move(protocols));
}
