// Connected stream socket pairs of each kind for runtime tests: a Unix-domain socketpair, a
// loopback TCP connection, and two external sockets whose channel sets a pump thread joins (what
// the peer-to-peer layer would do between two machines).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "sorvik_net/external_socket.h"
#include "sorvik_net/runtime/stream/runtime.h"
#include "sorvik_net/sockets/connected_stream.h"

namespace sorvik_net::testing {

using sockets::connected_stream::ConnectedSyncStream;
using sockets::connected_stream::StreamKind;

// Moves chunks from one set's outbound receiver to the other's inbound sender, both ways, for both
// the coordinator and the session-data channels.
class ChannelPump {
 public:
  ChannelPump(const external_socket::ExternalSocketChannels& a, const external_socket::ExternalSocketChannels& b) {
    using D = external_socket::ExternalChannelDirection;
    using K = external_socket::ExternalChannelKind;
    for (auto kind : {K::Coordinator, K::SessionData}) {
      threads_.emplace_back(&ChannelPump::run, this, a.receiver(D::Outbound, kind), b.sender(D::Inbound, kind));
      threads_.emplace_back(&ChannelPump::run, this, b.receiver(D::Outbound, kind), a.sender(D::Inbound, kind));
    }
  }
  ~ChannelPump() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  void run(external_socket::ChunkReceiver from, external_socket::ChunkSender to) {
    using namespace std::chrono_literals;
    while (!stop_) {
      auto chunk = from.recv_timeout(10ms);
      if (!chunk) continue;
      auto pending = std::move(*chunk);
      while (!stop_) {
        auto sent = to.send_timeout(std::move(pending), 10ms);
        if (sent || sent.error().is_disconnected()) break;
        pending = std::move(sent.error().value);
      }
    }
  }
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Two connected TCP sockets on 127.0.0.1.
inline std::pair<int, int> tcp_pair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  return {server, client};
}

inline std::pair<int, int> unix_pair() {
  int fds[2] = {-1, -1};
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  return {fds[0], fds[1]};
}

// One link of a kind: the two sockets and, for the external kind, both channel sets and the pump.
struct StreamLink {
  std::optional<ConnectedSyncStream> a, b;
  std::unique_ptr<external_socket::ExternalSocketChannels> channels_a, channels_b;
  std::unique_ptr<ChannelPump> pump;

  static StreamLink make(StreamKind kind, std::optional<std::string> external_name = "External_Socket_Coordinator") {
    StreamLink link;
    switch (kind) {
      case StreamKind::Usb: {
        auto [x, y] = unix_pair();
        link.a.emplace(ConnectedSyncStream::new_usb(x));
        link.b.emplace(ConnectedSyncStream::new_usb(y));
        break;
      }
      case StreamKind::UsbTcp: {
        auto [x, y] = tcp_pair();
        link.a.emplace(ConnectedSyncStream::new_usb_tcp(x));
        link.b.emplace(ConnectedSyncStream::new_usb_tcp(y));
        break;
      }
      case StreamKind::External: {
        link.channels_a = std::make_unique<external_socket::ExternalSocketChannels>();
        link.channels_b = std::make_unique<external_socket::ExternalSocketChannels>();
        link.pump = std::make_unique<ChannelPump>(*link.channels_a, *link.channels_b);
        link.a.emplace(ConnectedSyncStream::external(
            external_socket::ExternalSocket(external_name, connectivity::ResolvedAdapterType::P2PWiFi)));
        link.b.emplace(ConnectedSyncStream::external(
            external_socket::ExternalSocket(external_name, connectivity::ResolvedAdapterType::P2PWiFi)));
        break;
      }
      case StreamKind::Quic: break;  // see the QUIC runtime tests
    }
    return link;
  }
};

// Short intervals for runtime tests: a 50 ms write tick and 10 ms pauses between empty reads.
inline runtime::stream::StreamRuntimeOptions fast_stream_options() {
  using namespace std::chrono_literals;
  runtime::stream::StreamRuntimeOptions o;
  o.write_tick = 50ms;
  o.empty_pause = 10ms;
  return o;
}

// Up to `count` messages that `rt` delivers within five seconds.
inline std::vector<protocol::NetworkMessage> receive_stream(const runtime::stream::StreamRuntime& rt, std::size_t count) {
  using namespace std::chrono_literals;
  std::vector<protocol::NetworkMessage> out;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    auto list = rt.delivery_receiver().recv_timeout(20ms);
    if (!list) continue;
    for (auto& m : *list) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace sorvik_net::testing
