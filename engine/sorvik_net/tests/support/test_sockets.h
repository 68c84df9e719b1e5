// Sockets for tests: one that records what is sent, and one over a real loopback socket that
// drops chosen outgoing datagrams (by packet sequence number) to induce loss.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "sorvik_net/protocol/byte_io.h"
#include "sorvik_net/sockets/connected_socket.h"

namespace sorvik_net::testing {

using sockets::connected_socket::ConnectedUdpSocket;
using sockets::connected_socket::IoError;
using sockets::connected_socket::SocketAddress;
using sockets::connected_socket::SocketKind;

struct Recorded {
  std::mutex mutex;
  std::vector<protocol::Bytes> sent;
  std::vector<IoError> fail_next;  // errors returned by the next sends, in order
};

class RecordingSocket final : public ConnectedUdpSocket {
 public:
  explicit RecordingSocket(std::shared_ptr<Recorded> r = std::make_shared<Recorded>()) : r_(std::move(r)) {}
  std::shared_ptr<Recorded> recorded() const { return r_; }
  SocketKind kind() const override { return SocketKind::Udp; }
  std::string name() const override { return "UDP_Socket"; }
  std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> try_clone() const override {
    return std::unique_ptr<ConnectedUdpSocket>(new RecordingSocket(r_));
  }
  std::expected<void, IoError> send_data(protocol::Bytes d) override {
    std::lock_guard lock(r_->mutex);
    if (!r_->fail_next.empty()) {
      auto e = r_->fail_next.front();
      r_->fail_next.erase(r_->fail_next.begin());
      return std::unexpected(e);
    }
    r_->sent.push_back(std::move(d));
    return {};
  }
  std::expected<std::size_t, IoError> recv_data(std::span<std::uint8_t>) override {
    return std::unexpected(IoError::custom(io::ErrorKind::WouldBlock, "nothing"));
  }
  std::expected<SocketAddress, IoError> local_addr() const override { return SocketAddress{}; }
  std::expected<SocketAddress, IoError> peer_addr() const override { return SocketAddress{}; }
  std::optional<sockets::connected_socket::Duration> read_timeout() const override { return std::nullopt; }
  std::expected<void, IoError> set_read_timeout(std::optional<sockets::connected_socket::Duration>) override { return {}; }
  std::expected<void, IoError> set_nonblocking(bool) override { return {}; }
  std::expected<void, IoError> set_recv_buffer_size(std::size_t) override { return {}; }
  std::expected<void, IoError> set_send_buffer_size(std::size_t) override { return {}; }

 private:
  std::shared_ptr<Recorded> r_;
};

struct DropPlan {
  std::mutex mutex;
  std::set<std::uint32_t> drop;  // outgoing packet sequence numbers to drop
  std::function<bool(const protocol::Bytes&)> drop_if;  // or datagrams this picks
  std::vector<std::uint32_t> dropped;
};

class LossySocket final : public ConnectedUdpSocket {
 public:
  LossySocket(std::unique_ptr<ConnectedUdpSocket> inner, std::shared_ptr<DropPlan> plan)
      : inner_(std::move(inner)), plan_(std::move(plan)) {}
  SocketKind kind() const override { return inner_->kind(); }
  std::string name() const override { return inner_->name(); }
  std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> try_clone() const override {
    auto c = inner_->try_clone();
    if (!c) return std::unexpected(c.error());
    return std::unique_ptr<ConnectedUdpSocket>(new LossySocket(std::move(*c), plan_));
  }
  std::expected<void, IoError> send_data(protocol::Bytes d) override {
    if (drops(d)) return {};
    return inner_->send_data(std::move(d));
  }
  // What is not dropped goes on as one batch, so the inner socket's batching stays in use.
  sockets::BatchSendResult send_batch(const sockets::DatagramBatch& batch, std::size_t from) override {
    sockets::DatagramBatch kept(std::max<std::size_t>(1, batch.size()), batch.slot_size());
    std::vector<std::size_t> origin;
    for (std::size_t i = from; i < batch.size(); ++i) {
      const protocol::Bytes d(batch[i].begin(), batch[i].end());
      if (drops(d)) continue;
      std::copy(d.begin(), d.end(), kept.next_slot().begin());
      kept.commit(d.size());
      origin.push_back(i);
    }
    auto r = inner_->send_batch(kept, 0);
    const std::size_t reached = r.sent < origin.size() ? origin[r.sent] : batch.size();
    return sockets::BatchSendResult{reached - from, std::move(r.error)};
  }
  std::expected<std::size_t, IoError> recv_data(std::span<std::uint8_t> b) override { return inner_->recv_data(b); }
  std::expected<void, IoError> recv_batch(sockets::DatagramBatch& batch, std::size_t max) override {
    return inner_->recv_batch(batch, max);
  }
  std::size_t recv_slot_size(std::size_t limit) const override { return inner_->recv_slot_size(limit); }
  std::expected<SocketAddress, IoError> local_addr() const override { return inner_->local_addr(); }
  std::expected<SocketAddress, IoError> peer_addr() const override { return inner_->peer_addr(); }
  std::optional<sockets::connected_socket::Duration> read_timeout() const override { return inner_->read_timeout(); }
  std::expected<void, IoError> set_read_timeout(std::optional<sockets::connected_socket::Duration> t) override {
    return inner_->set_read_timeout(t);
  }
  std::expected<void, IoError> set_nonblocking(bool b) override { return inner_->set_nonblocking(b); }
  std::expected<void, IoError> set_recv_buffer_size(std::size_t s) override { return inner_->set_recv_buffer_size(s); }
  std::expected<void, IoError> set_send_buffer_size(std::size_t s) override { return inner_->set_send_buffer_size(s); }

 private:
  bool drops(const protocol::Bytes& d) {
    if (d.size() < 4) return false;
    const auto seq = protocol::get_u32_le(d.data());
    std::lock_guard lock(plan_->mutex);
    if (plan_->drop.count(seq) || (plan_->drop_if && plan_->drop_if(d))) {
      plan_->dropped.push_back(seq);
      return true;
    }
    return false;
  }

  std::unique_ptr<ConnectedUdpSocket> inner_;
  std::shared_ptr<DropPlan> plan_;
};

}  // namespace sorvik_net::testing
