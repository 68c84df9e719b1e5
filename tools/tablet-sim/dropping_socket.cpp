#include "dropping_socket.h"

#include <cstdio>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tablet_sim {

namespace {

namespace cs = sorvik_net::sockets::connected_socket;
using cs::ConnectedUdpSocket;
using cs::IoError;

constexpr std::size_t kSeqNumLen = 4;
constexpr std::size_t kHeaderLen = 4;
constexpr std::uint8_t kFirstServiceChannel = 2;  // after Root and MessageFragment

// Whether the packet (sequence number, then messages) holds a service message of `msg_type`. A
// segment head announces more than it carries; it is always last, so the walk just ends there.
bool carries(std::span<const std::uint8_t> packet, std::uint8_t msg_type) {
  std::size_t at = kSeqNumLen;
  while (at + kHeaderLen <= packet.size()) {
    const std::uint8_t channel = packet[at];
    const std::uint8_t type = packet[at + 1];
    const std::size_t length = packet[at + 2] | static_cast<std::size_t>(packet[at + 3]) << 8;
    if (channel >= kFirstServiceChannel && type == msg_type) return true;
    at += kHeaderLen + length;
  }
  return false;
}

class DroppingSocket final : public ConnectedUdpSocket {
 public:
  DroppingSocket(std::unique_ptr<ConnectedUdpSocket> inner, std::uint8_t msg_type)
      : inner_(std::move(inner)), msg_type_(msg_type) {}

  cs::SocketKind kind() const override { return inner_->kind(); }
  std::string name() const override { return inner_->name(); }
  std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> try_clone() const override {
    auto clone = inner_->try_clone();
    if (!clone) return std::unexpected(clone.error());
    return std::unique_ptr<ConnectedUdpSocket>(new DroppingSocket(std::move(*clone), msg_type_));
  }
  std::expected<void, IoError> send_data(sorvik_net::protocol::Bytes datagram) override {
    return inner_->send_data(std::move(datagram));
  }
  sorvik_net::sockets::BatchSendResult send_batch(const sorvik_net::sockets::DatagramBatch& batch,
                                                  std::size_t from) override {
    return inner_->send_batch(batch, from);
  }
  // A dropped datagram is followed by the next one, within the same wait.
  std::expected<std::size_t, IoError> recv_data(std::span<std::uint8_t> buffer) override {
    for (;;) {
      auto got = inner_->recv_data(buffer);
      if (!got || !dropped(buffer.first(*got))) return got;
    }
  }
  std::expected<void, IoError> recv_batch(sorvik_net::sockets::DatagramBatch& batch, std::size_t max) override {
    for (;;) {
      auto got = inner_->recv_batch(batch, max);
      if (!got) return got;
      std::vector<std::span<std::uint8_t>> kept;
      for (const auto& view : batch.views()) {
        if (!dropped(view)) kept.push_back(view);
      }
      const bool refusals = !batch.refusals().empty();
      batch.set_views(std::move(kept));
      if (!batch.empty() || refusals) return got;
    }
  }
  std::size_t recv_slot_size(std::size_t limit) const override { return inner_->recv_slot_size(limit); }
  std::expected<cs::SocketAddress, IoError> local_addr() const override { return inner_->local_addr(); }
  std::expected<cs::SocketAddress, IoError> peer_addr() const override { return inner_->peer_addr(); }
  std::optional<cs::Duration> read_timeout() const override { return inner_->read_timeout(); }
  std::expected<void, IoError> set_read_timeout(std::optional<cs::Duration> timeout) override {
    return inner_->set_read_timeout(timeout);
  }
  std::expected<void, IoError> set_nonblocking(bool nonblocking) override { return inner_->set_nonblocking(nonblocking); }
  std::expected<void, IoError> set_recv_buffer_size(std::size_t size) override {
    return inner_->set_recv_buffer_size(size);
  }
  std::expected<void, IoError> set_send_buffer_size(std::size_t size) override {
    return inner_->set_send_buffer_size(size);
  }
  std::optional<std::size_t> recv_buffer_size() const override { return inner_->recv_buffer_size(); }
  std::optional<std::size_t> send_buffer_size() const override { return inner_->send_buffer_size(); }

 private:
  bool dropped(std::span<const std::uint8_t> packet) const {
    if (!carries(packet, msg_type_)) return false;
    std::fprintf(stderr, "tablet-sim: dropped an incoming datagram of %zu bytes\n", packet.size());
    return true;
  }

  std::unique_ptr<ConnectedUdpSocket> inner_;
  std::uint8_t msg_type_;
};

}  // namespace

void drop_incoming_datagrams(sorvik_net::session::SessionSocket& socket, std::uint8_t msg_type) {
  auto* datagram = std::get_if<sorvik_net::session::SessionSocket::Datagram>(&socket.value);
  if (!datagram) return;
  datagram->socket = std::make_unique<DroppingSocket>(std::move(datagram->socket), msg_type);
}

}  // namespace tablet_sim
