// What the runtime tests share: a loopback stream pair, a key store and state tree per side, an
// injected adapter list, and a driver that ticks a runtime until it completes or fails.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <cstring>
#include <thread>

#include "address_support.h"
#include "platform/security/recording_key_item_store.h"
#include "sorvik_net/handshake/runtime.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace sorvik_net::handshake::testing {

// The handshake coordinator logs under this target.
inline constexpr std::string_view kCoordinatorTarget = "sorvik_net::handshake::coordinator";

inline SocketAddress local_of(int fd) {
  SocketAddress a;
  a.len = sizeof a.storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.len);
  return a;
}

inline SocketAddress peer_of(int fd) {
  SocketAddress a;
  a.len = sizeof a.storage;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.len);
  return a;
}

// A connected TCP pair on the loopback address: {accepted (server end), connected (client end)}.
inline std::pair<int, int> tcp_pair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto any = v4_address("127.0.0.1", 0);
  ::bind(listener, reinterpret_cast<const sockaddr*>(&any.storage), any.len);
  ::listen(listener, 1);
  const auto at = local_of(listener);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(client, reinterpret_cast<const sockaddr*>(&at.storage), at.len);
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  return {server, client};
}

// A TCP port nobody listens on right now.
inline std::uint16_t free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto any = v4_address("127.0.0.1", 0);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&any.storage), any.len);
  const auto at = local_of(fd);
  ::close(fd);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&at.storage)->sin_port);
}

inline HandshakeServices::Adapters loopback_as(AdapterType type) {
  return [type]() -> std::expected<std::vector<tessa_sysinfo::network::NetworkAdapter>, tessa_sysinfo::network::NetworkError> {
    tessa_sysinfo::network::NetworkAdapter a;
    a.name = "lo";
    a.if_type = type;
    a.ips = {tessa_sysinfo::network::IpAddr::v4_from(127, 0, 0, 1)};
    return std::vector{a};
  };
}

// One side's shared state: its own key store and state tree.
struct Side {
  std::shared_ptr<platform::security::RecordingKeyItemStore> keychain = std::make_shared<platform::security::RecordingKeyItemStore>();
  std::shared_ptr<tessa_key_store::TessaKeyStorage> keys = *tessa_key_store::TessaKeyStorage::temporary("HandshakeTest", keychain);
  std::shared_ptr<sorvik_runtime::store::GlobalState> state =
      std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
  tessa_identity::AppInfo app = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "3.0", "300");
};

// Ticks until Complete or an error, pausing between Waiting ticks as the coordinator does.
inline std::expected<HandshakeStatus, HandshakeError> drive(HandshakeRuntime& runtime, int max_ticks = 600) {
  for (int i = 0; i < max_ticks; ++i) {
    auto status = runtime.check_state();
    if (!status || *status == HandshakeStatus::Complete) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return HandshakeStatus::Waiting;
}

}  // namespace sorvik_net::handshake::testing
