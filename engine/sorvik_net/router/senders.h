// RouterSenders: the router's delivery tables (one stream and one datagram service per channel,
// three unhandled senders) and the three delivery operations. Plain logic: the router thread
// owns one and calls it, tests call it directly. Only the thread changes the tables, and only
// between deliveries (apply).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "sorvik_net/router/types.h"

namespace sorvik_net::router {

// Waits of the delivery operations; tests shorten them.
struct DeliveryTimings {
  // Longest wait for room in a stream service's channel, per message.
  std::chrono::milliseconds stream_wait{100};
  // How often a waiting send to a datagram service or unhandled channel asks whether to give up.
  std::chrono::milliseconds stop_poll{50};
};

class RouterSenders {
 public:
  // Asked between two attempts of a waiting send; true gives the send up (the router is ending).
  using StopRequested = std::function<bool()>;

  explicit RouterSenders(DeliveryTimings timings = {}) : timings_(timings) {}

  void set_stop_requested(StopRequested stop_requested) { stop_requested_ = std::move(stop_requested); }

  // A datagram batch, routed whole by its first message's channel.
  std::expected<void, RouterError> dispatch_packets(MessageBatch batch) const;
  // A stream batch, routed whole by its first message's channel; a full or gone stream service
  // loses the rest of the batch (logged), which is not an error.
  std::expected<void, RouterError> dispatch_contiguous(MessageBatch batch) const;
  // A lost-report list, cut into runs of one channel and message type.
  std::expected<void, RouterError> dispatch_lost_messages(LostBatch lost) const;

  // A registration command (never Stop); the sender it replaces is released.
  void apply(RouterCommand command);

  void insert_dgram(protocol::Channel channel, DgramSender sender);
  void insert_stream(protocol::Channel channel, StreamSender sender);
  void set_unhandled_stream(BatchSender sender) { unhandled_stream_ = std::move(sender); }
  void set_unhandled_session(BatchSender sender) { unhandled_session_ = std::move(sender); }
  void set_unhandled_lost(std::optional<LostSender> sender) { unhandled_lost_ = std::move(sender); }

  std::size_t dgram_count() const { return dgram_senders_.size(); }
  std::size_t stream_count() const { return stream_senders_.size(); }
  // Debug forms of the tables, "{Event: Sender { .. }}", in channel order.
  std::string debug_dgram_senders() const;
  std::string debug_stream_senders() const;

 private:
  // Waits while the channel is full, asking stop_requested_ between attempts. A gone receiver
  // fails with `on_gone`, a given-up send with Interrupted; either error holds the value.
  template <typename T>
  std::expected<void, RouterError> send_waiting(const sorvik_utils::channel::Sender<T>& sender, T value,
                                                RouterError::Kind on_gone) const;

  DeliveryTimings timings_;
  StopRequested stop_requested_;
  std::optional<BatchSender> unhandled_stream_;
  std::optional<BatchSender> unhandled_session_;
  std::optional<LostSender> unhandled_lost_;
  // Ordered, so the debug forms list channels in a stable order; at most 12 entries.
  std::map<protocol::Channel, StreamSender> stream_senders_;
  std::map<protocol::Channel, DgramSender> dgram_senders_;
};

}  // namespace sorvik_net::router
