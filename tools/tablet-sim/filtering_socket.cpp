#include "filtering_socket.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sorvik_net/runtime/datagram/packet.h"

namespace tablet_sim {

namespace {

namespace cs = sorvik_net::sockets::connected_socket;
using cs::ConnectedUdpSocket;
using cs::IoError;

class FilteringSocket final : public ConnectedUdpSocket {
 public:
  FilteringSocket(std::unique_ptr<ConnectedUdpSocket> inner, std::shared_ptr<const KeepDatagram> keep)
      : inner_(std::move(inner)), keep_(std::move(keep)) {}

  cs::SocketKind kind() const override { return inner_->kind(); }
  std::string name() const override { return inner_->name(); }
  std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> try_clone() const override {
    auto clone = inner_->try_clone();
    if (!clone) return std::unexpected(std::move(clone.error()));
    return std::make_unique<FilteringSocket>(std::move(*clone), keep_);
  }
  std::expected<void, IoError> send_data(sorvik_net::protocol::Bytes datagram) override {
    return inner_->send_data(std::move(datagram));
  }
  sorvik_net::sockets::BatchSendResult send_batch(const sorvik_net::sockets::DatagramBatch& batch,
                                                  std::size_t from) override {
    return inner_->send_batch(batch, from);
  }
  // A dropped datagram is as if it never came: the next one is waited for, within the same wait.
  std::expected<std::size_t, IoError> recv_data(std::span<std::uint8_t> buffer) override {
    for (;;) {
      auto got = inner_->recv_data(buffer);
      if (!got || (*keep_)(buffer.first(*got))) return got;
    }
  }
  std::expected<std::size_t, IoError> recv_data_non_blocking(std::span<std::uint8_t> buffer) override {
    for (;;) {
      auto got = inner_->recv_data_non_blocking(buffer);
      if (!got || (*keep_)(buffer.first(*got))) return got;
    }
  }
  std::expected<void, IoError> recv_batch(sorvik_net::sockets::DatagramBatch& batch, std::size_t max) override {
    for (;;) {
      auto got = inner_->recv_batch(batch, max);
      if (!got) return got;
      std::vector<std::span<std::uint8_t>> kept;
      kept.reserve(batch.size());
      for (const auto& view : batch.views()) {
        if ((*keep_)(view)) kept.push_back(view);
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
  void update_external_channels(sorvik_net::external_socket::ChannelPair channels) override {
    inner_->update_external_channels(std::move(channels));
  }

 private:
  std::unique_ptr<ConnectedUdpSocket> inner_;
  std::shared_ptr<const KeepDatagram> keep_;
};

}  // namespace

bool packet_holds(std::span<const std::uint8_t> datagram,
                  const std::function<bool(const sorvik_net::protocol::NetworkMessageHeader&)>& matches) {
  sorvik_net::protocol::ByteCursor cursor(datagram);
  auto packet = sorvik_net::runtime::datagram::DgramPacket::from_data_buffer(cursor);
  if (!packet) return false;
  return std::ranges::any_of(packet->messages(), [&](const auto& message) { return matches(message.header); });
}

std::unique_ptr<ConnectedUdpSocket> filter_incoming(std::unique_ptr<ConnectedUdpSocket> inner, KeepDatagram keep) {
  return std::make_unique<FilteringSocket>(std::move(inner), std::make_shared<const KeepDatagram>(std::move(keep)));
}

}  // namespace tablet_sim
