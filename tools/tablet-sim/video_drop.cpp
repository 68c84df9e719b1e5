/*
 * Wraps a datagram socket in a filter that discards a random share of the video datagrams and lets
 * the others through. The filter looks at the message headers first, so datagrams without video
 * neither count nor use up a random draw. The decider and the counts live in one shared state.
 */
#include "video_drop.h"

#include <utility>

#include "filtering_socket.h"

namespace tablet_sim {

namespace {

namespace cs = sorvik_net::sockets::connected_socket;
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

}  // namespace

bool is_video_datagram(std::span<const std::uint8_t> datagram) {
  return packet_holds(datagram, [](const sorvik_net::protocol::NetworkMessageHeader& header) {
    return header.channel == Channel::Video || header.channel == Channel::MessageFragment;
  });
}

DropDecider::DropDecider(double share, std::uint32_t seed) : random_(seed), decide_(share) {}

bool DropDecider::drop() {
  // Each draw advances the generator, so concurrent callers must take turns.
  std::lock_guard lock(mutex_);
  return decide_(random_);
}

std::unique_ptr<cs::ConnectedUdpSocket> dropping_video(std::unique_ptr<cs::ConnectedUdpSocket> inner, double share,
                                                       std::shared_ptr<DropCounts> counts) {
  // The filter captures a shared pointer, so copying it continues the same random sequence instead
  // of restarting it from the seed.
  auto shared = std::make_shared<Shared>(share, std::move(counts));
  return filter_incoming(std::move(inner), [shared](std::span<const std::uint8_t> datagram) { return shared->keep(datagram); });
}

}  // namespace tablet_sim
