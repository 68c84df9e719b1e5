#include "video_drop.h"

#include <utility>
#include <vector>

#include "sorvik_net/runtime/datagram/packet.h"

namespace tablet_sim {

namespace {

namespace cs = sorvik_net::sockets::connected_socket;
using sorvik_net::io::IoError;
using sorvik_net::protocol::Channel;

struct Shared {
  Shared(double share, std::shared_ptr<DropCounts> c) : decider(share), counts(std::move(c)) {}

  DropDecider decider;
  std::shared_ptr<DropCounts> counts;

  // True when the datagram is kept.
  bool keep(std::span<const std::uint8_t> datagram) {
    if (!is_video_datagram(datagram)) return true;
    counts->video.fetch_add(1, std::memory_order_relaxed);
    if (!decider.drop()) return true;
    counts->dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
};

class DroppingSocket final : public cs::ConnectedUdpSocket {
 public:
  DroppingSocket(std::unique_ptr<cs::ConnectedUdpSocket> inner, std::shared_ptr<Shared> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {}

  cs::SocketKind kind() const override { return inner_->kind(); }
  std::string name() const override { return inner_->name(); }
  std::expected<std::unique_ptr<cs::ConnectedUdpSocket>, IoError> try_clone() const override {
    auto clone = inner_->try_clone();
    if (!clone) return std::unexpected(std::move(clone.error()));
    return std::make_unique<DroppingSocket>(std::move(*clone), shared_);
  }
  std::expected<void, IoError> send_data(sorvik_net::protocol::Bytes datagram) override {
    return inner_->send_data(std::move(datagram));
  }
  // A dropped datagram is as if it never came: the next one is waited for.
  std::expected<std::size_t, IoError> recv_data(std::span<std::uint8_t> buffer) override {
    for (;;) {
      auto got = inner_->recv_data(buffer);
      if (!got || shared_->keep(buffer.first(*got))) return got;
    }
  }
  std::expected<std::size_t, IoError> recv_data_non_blocking(std::span<std::uint8_t> buffer) override {
    for (;;) {
      auto got = inner_->recv_data_non_blocking(buffer);
      if (!got || shared_->keep(buffer.first(*got))) return got;
    }
  }
  sorvik_net::sockets::BatchSendResult send_batch(const sorvik_net::sockets::DatagramBatch& batch,
                                                  std::size_t from) override {
    return inner_->send_batch(batch, from);
  }
  // The kept datagrams only; a batch may come back empty, which its reader takes as nothing yet.
  std::expected<void, IoError> recv_batch(sorvik_net::sockets::DatagramBatch& batch, std::size_t max) override {
    auto got = inner_->recv_batch(batch, max);
    if (!got) return got;
    std::vector<std::span<std::uint8_t>> kept;
    kept.reserve(batch.size());
    for (const auto& view : batch.views()) {
      if (shared_->keep(view)) kept.push_back(view);
    }
    batch.set_views(std::move(kept));
    return {};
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
  std::unique_ptr<cs::ConnectedUdpSocket> inner_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

bool is_video_datagram(std::span<const std::uint8_t> datagram) {
  sorvik_net::protocol::ByteCursor cursor(datagram);
  auto packet = sorvik_net::runtime::datagram::DgramPacket::from_data_buffer(cursor);
  if (!packet) return false;
  for (const auto& message : packet->messages()) {
    if (message.header.channel == Channel::Video || message.header.channel == Channel::MessageFragment) return true;
  }
  return false;
}

DropDecider::DropDecider(double share, std::uint32_t seed) : random_(seed), decide_(share) {}

bool DropDecider::drop() {
  std::lock_guard lock(mutex_);
  return decide_(random_);
}

std::unique_ptr<cs::ConnectedUdpSocket> dropping_video(std::unique_ptr<cs::ConnectedUdpSocket> inner, double share,
                                                       std::shared_ptr<DropCounts> counts) {
  auto shared = std::make_shared<Shared>(share, std::move(counts));
  return std::make_unique<DroppingSocket>(std::move(inner), std::move(shared));
}

}  // namespace tablet_sim
