// A handshaken session over loopback (a TCP coordinator and a UDP session socket) and the peer's
// runtimes on the other ends, which answer pulses; the peer can be started late, so that no
// round-trip sample exists until then.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "sorvik_net/listener/records.h"
#include "sorvik_net/runtime/datagram/runtime.h"
#include "sorvik_net/runtime/stream/runtime.h"
#include "sorvik_net/session/session.h"
#include "sorvik_net/sockets/external_udp.h"
#include "stream_links.h"
#include "test_sockets.h"

namespace sorvik_net::testing {

inline session::SessionRuntimeOptions fast_session_options() {
  using namespace std::chrono_literals;
  session::SessionRuntimeOptions o;
  // Reads wait 1 s, as in production: a shorter read timeout ends a session whose peer's pulses a
  // sanitizer on two busy cores has held back.
  o.datagram = runtime::datagram::DatagramRuntimeOptions{1s, 50ms, 20ms};
  o.stream = fast_stream_options();
  return o;
}

class SessionPeer {
 public:
  SessionPeer(std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> udp, ConnectedSyncStream stream,
              connectivity::ResolvedAdapterType type)
      : udp_(std::move(udp)), stream_(std::move(stream)), type_(type) {}
  // A peer-to-peer peer: its runtimes speak through `tablet`, which a pump joins to `ours`.
  SessionPeer(std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> udp, ConnectedSyncStream stream,
              connectivity::ResolvedAdapterType type, const external_socket::ExternalSocketChannels& ours)
      : SessionPeer(std::move(udp), std::move(stream), type) {
    tablet_ = std::make_unique<external_socket::ExternalSocketChannels>();
    pump_ = std::make_unique<ChannelPump>(ours, *tablet_);
  }
  SessionPeer(const SessionPeer&) = delete;
  ~SessionPeer() { stop(); }

  void start() {
    auto o = fast_session_options();
    // A peer-to-peer peer starts before the session it serves, and its datagram side ending (two empty
    // reads) ends its coordinator too; a loaded machine can take that long to bring the session up.
    if (tablet_) o.datagram.read_timeout = std::chrono::seconds(5);
    dgram_.emplace(runtime::datagram::DatagramRuntime::from_socket(std::move(udp_), session::Role::Client,
                                                                  std::nullopt, type_, o.datagram, tablet_.get()));
    coordinator_.emplace(runtime::stream::StreamRuntime::from_socket(
        std::move(*stream_), type_, runtime::StreamRunTimeRole::Coordinator, tablet_.get(), o.stream));
    stream_.reset();
  }
  void stop() {
    if (dgram_) {
      dgram_->shutdown_external();
      (void)dgram_->send_event_sender().try_send(runtime::SocketSendEvent::stop());
      std::move(*dgram_).wait_for_exit();
      dgram_.reset();
    }
    stop_coordinator();
  }
  // Closes only the coordinator's end, as a socket failure would.
  void stop_coordinator() {
    if (!coordinator_) return;
    coordinator_->shutdown();
    (void)coordinator_->send_queue_sender().try_send(runtime::SocketSendEvent::stop());
    std::move(*coordinator_).wait_for_exit();
    coordinator_.reset();
  }
  bool started() const { return dgram_.has_value(); }
  runtime::datagram::DatagramRuntime& dgram() { return *dgram_; }
  runtime::stream::StreamRuntime& coordinator() { return *coordinator_; }

 private:
  std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> udp_;
  std::optional<ConnectedSyncStream> stream_;
  connectivity::ResolvedAdapterType type_;
  std::optional<runtime::datagram::DatagramRuntime> dgram_;
  std::optional<runtime::stream::StreamRuntime> coordinator_;
  std::unique_ptr<external_socket::ExternalSocketChannels> tablet_;
  std::unique_ptr<ChannelPump> pump_;  // declared last: stops after the runtimes
};

struct SessionLink {
  std::optional<session::ConnectedSession> session;
  std::unique_ptr<SessionPeer> peer;

  static SessionLink make(connectivity::ResolvedAdapterType type, bool start_peer = true,
                          std::shared_ptr<DropPlan> drop = nullptr) {
    auto udp = sockets::connected_socket::loopback_pair();
    auto [ours_fd, theirs_fd] = tcp_pair();
    std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> ours_udp = std::move(udp->first);
    if (drop) ours_udp = std::make_unique<LossySocket>(std::move(ours_udp), std::move(drop));
    SessionLink link;
    link.session.emplace(session::Role::Server, session::SessionSocket::datagram(std::move(ours_udp)),
                         ConnectedSyncStream::new_usb_tcp(ours_fd), type);
    link.peer = std::make_unique<SessionPeer>(std::move(udp->second), ConnectedSyncStream::new_usb_tcp(theirs_fd),
                                              type);
    if (start_peer) link.peer->start();
    return link;
  }

  // Both sockets on the external socket of `type` (P2PWiFi or P2PUSB), carried over `ours`.
  static SessionLink make_external(connectivity::ResolvedAdapterType type,
                                   const external_socket::ExternalSocketChannels& ours) {
    using external_socket::ExternalSocket;
    using sockets::connected_socket::ExternalUdpSocket;
    auto udp = [&] { return std::make_unique<ExternalUdpSocket>(ExternalSocket("External_Socket_Session_Data", type)); };
    auto stream = [&] { return ConnectedSyncStream::external(ExternalSocket("External_Socket_Coordinator", type)); };
    SessionLink link;
    link.session.emplace(
        ExternalSocket::new_pending_connected_session(session::Role::Server, type).pending_connected_session);
    link.peer = std::make_unique<SessionPeer>(udp(), stream(), type, ours);
    link.peer->start();
    return link;
  }
};

}  // namespace sorvik_net::testing
