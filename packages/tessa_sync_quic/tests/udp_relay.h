// A UDP relay on loopback between one client and a server, standing in for a link: every datagram
// waits `delay` before it goes on, a rule may drop it, and the relay notes the largest datagram
// seen each way. Its thread stops with it.
#pragma once

#include "tessa_sync_quic/socket_address.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace tessa_sync_quic::testing {

enum class Direction { ToServer, ToClient };

// Called on the relay's thread for every datagram; true drops it.
using DropRule = std::function<bool(Direction, std::span<const std::uint8_t>)>;

class UdpRelay {
 public:
  explicit UdpRelay(SocketAddress server, std::chrono::milliseconds delay = {}, DropRule rule = {})
      : server_(server), delay_(delay), rule_(std::move(rule)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    const int buffer = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~UdpRelay() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Where the client sends.
  SocketAddress address() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
    return SocketAddress::from(local);
  }
  std::size_t dropped() const { return dropped_; }
  std::size_t largest(Direction direction) const { return largest_[static_cast<int>(direction)]; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    Clock::time_point due;
    sockaddr_storage to;
    socklen_t to_len;
    std::vector<std::uint8_t> bytes;
  };

  bool from_server(const sockaddr_storage& from) const {
    const auto& a = reinterpret_cast<const sockaddr_in&>(from);
    const auto* s = server_.ipv4();
    return a.sin_port == s->sin_port && a.sin_addr.s_addr == s->sin_addr.s_addr;
  }

  void run(const std::stop_token& stop) {
    std::deque<Pending> queue;  // in due order: every datagram waits the same delay
    std::optional<std::pair<sockaddr_storage, socklen_t>> client;
    std::array<std::uint8_t, 65536> buffer{};
    while (!stop.stop_requested()) {
      auto wait = std::chrono::milliseconds(20);
      if (!queue.empty()) {
        wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - Clock::now()), std::chrono::milliseconds(0), wait);
      }
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(wait.count()));
      for (;;) {
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) break;
        const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(n));
        const Direction direction = from_server(from) ? Direction::ToClient : Direction::ToServer;
        if (direction == Direction::ToServer) client.emplace(from, from_len);
        auto& largest = largest_[static_cast<int>(direction)];
        if (datagram.size() > largest) largest = datagram.size();
        if (rule_ && rule_(direction, datagram)) {
          ++dropped_;
          continue;
        }
        if (direction == Direction::ToClient && !client) continue;
        Pending pending{Clock::now() + delay_, {}, 0, {datagram.begin(), datagram.end()}};
        if (direction == Direction::ToServer) {
          pending.to = server_.storage;
          pending.to_len = server_.length;
        } else {
          pending.to = client->first;
          pending.to_len = client->second;
        }
        queue.push_back(std::move(pending));
      }
      while (!queue.empty() && queue.front().due <= Clock::now()) {
        const auto& next = queue.front();
        ::sendto(fd_, next.bytes.data(), next.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&next.to), next.to_len);
        queue.pop_front();
      }
    }
  }

  SocketAddress server_;
  std::chrono::milliseconds delay_;
  DropRule rule_;
  int fd_ = -1;
  std::atomic<std::size_t> dropped_{0};
  std::array<std::atomic<std::size_t>, 2> largest_{};
  std::jthread thread_;
};

// Loses every answer of the server from the moment it is armed until the client next sends after
// a loss: one exchange's answers are gone, and only what the server sends in reply to the
// client's retransmission gets through.
class LoseServerAnswers {
 public:
  // Arms when the client sends a datagram that `trigger` picks; none: only by `arm`.
  explicit LoseServerAnswers(std::function<bool(std::span<const std::uint8_t>)> trigger = {}) : trigger_(std::move(trigger)) {}
  void arm() { armed_ = true; }
  std::size_t lost() const { return lost_; }

  DropRule rule() {
    return [this](Direction direction, std::span<const std::uint8_t> datagram) {
      if (direction == Direction::ToServer) {
        if (armed_ && lost_ > 0) armed_ = false;
        else if (trigger_ && !done_ && trigger_(datagram)) armed_ = done_ = true;
        return false;
      }
      if (!armed_) return false;
      ++lost_;
      return true;
    };
  }

 private:
  std::function<bool(std::span<const std::uint8_t>)> trigger_;
  std::atomic<bool> armed_{false};
  bool done_ = false;  // the trigger fires once
  std::atomic<std::size_t> lost_{0};
};

namespace detail {
// A QUIC variable-length integer at `pos`; its value and length, none past the end.
inline std::optional<std::pair<std::uint64_t, std::size_t>> varint(std::span<const std::uint8_t> d, std::size_t pos) {
  if (pos >= d.size()) return std::nullopt;
  const std::size_t length = std::size_t{1} << (d[pos] >> 6);
  if (pos + length > d.size()) return std::nullopt;
  std::uint64_t value = d[pos] & 0x3f;
  for (std::size_t i = 1; i < length; ++i) value = (value << 8) | d[pos + i];
  return std::pair{value, length};
}
}  // namespace detail

// Whether a datagram holds a Handshake packet large enough to carry a client's certificate (its
// other Handshake packets carry acknowledgements only). Reads the long headers of the coalesced
// packets without decrypting anything.
inline bool carries_client_certificate(std::span<const std::uint8_t> d) {
  constexpr std::uint64_t kCertificateFlight = 200;
  std::size_t pos = 0;
  while (pos < d.size() && (d[pos] & 0x80) != 0) {
    const unsigned type = (d[pos] >> 4) & 0x3;  // 0 Initial, 1 0-RTT, 2 Handshake, 3 Retry
    std::size_t p = pos + 5;
    if (type == 3 || p >= d.size()) return false;
    p += 1 + d[p];  // destination connection id
    if (p >= d.size()) return false;
    p += 1 + d[p];  // source connection id
    if (type == 0) {
      auto token = detail::varint(d, p);
      if (!token) return false;
      p += token->second + token->first;
    }
    auto length = detail::varint(d, p);
    if (!length) return false;
    if (type == 2 && length->first >= kCertificateFlight) return true;
    pos = p + length->second + length->first;
  }
  return false;
}

}  // namespace tessa_sync_quic::testing
