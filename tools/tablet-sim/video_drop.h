// A lossy link for `tablet-sim video --drop`: the session's datagram socket with a share of the
// incoming video datagrams thrown away before the transport sees them, so that the transport
// reports them lost to the server as a real lossy link would. A datagram counts as video when it
// carries a channel-5 message or a continuation fragment (only video is large enough to be cut).
// Copies of the socket share one drop decision stream and its counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <span>

#include "sorvik_net/sockets/connected_socket.h"

namespace tablet_sim {

struct DropCounts {
  std::atomic<std::uint64_t> video{0};
  std::atomic<std::uint64_t> dropped{0};
};

// Whether the datagram (its plain bytes: sequence number, then messages) carries video.
bool is_video_datagram(std::span<const std::uint8_t> datagram);

// Decides for each video datagram, with a fixed seed so a run can be repeated.
class DropDecider {
 public:
  // `share` from 0 (none) to 1 (all).
  explicit DropDecider(double share, std::uint32_t seed = 5);
  bool drop();

 private:
  std::mutex mutex_;
  std::mt19937 random_;
  std::bernoulli_distribution decide_;
};

// Wraps `inner`; the counts are shared with the caller.
std::unique_ptr<sorvik_net::sockets::connected_socket::ConnectedUdpSocket> dropping_video(
    std::unique_ptr<sorvik_net::sockets::connected_socket::ConnectedUdpSocket> inner, double share,
    std::shared_ptr<DropCounts> counts);

}  // namespace tablet_sim
