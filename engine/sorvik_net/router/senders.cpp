/*
 * Decides who receives each incoming item and how long its delivery may wait. A delivery looks up
 * the channel of the first item, prefers the sender registered for it, then tries the matching
 * unhandled sender, and otherwise logs a warning. Sends to datagram services and unhandled
 * channels go through send_waiting, which holds on until there is room, the receiver is gone or
 * the router is to end; stream services get a limited wait per message instead. Deliveries keep
 * references into the tables, so apply must not run during one.
 */
#include "sorvik_net/router/senders.h"

#include <fmt/format.h>

#include "sorvik_net/runtime/contiguous_batch.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::router {

namespace {
constexpr std::string_view kSendersTarget = "sorvik_net::router";
namespace log = sorvik_utils::log;

RouterError failure(RouterError::Kind kind) { return RouterError{kind, std::monostate{}}; }

template <typename Table>
std::string debug_table(const Table& table) {
  std::string out = "{";
  for (const auto& [channel, sender] : table) {
    // The opening brace already counts as one character, so a size above 1 means an entry precedes
    // this one.
    if (out.size() > 1) out += ", ";
    out += fmt::format("{}: Sender {{ .. }}", protocol::channel_name(channel));
  }
  return out + "}";
}

// Reads the first message, so the batch must not be empty; both callers check that first. The
// error carries no payload, and the batch is released when the caller returns.
RouterError no_handler(const MessageBatch& batch) {
  log::warn(kSendersTarget, "Message received with no channel service setup: {}", batch.front().display());
  return failure(RouterError::Kind::NoRegisteredHandler);
}
}  // namespace

// A timed-out attempt hands the value back through its error, so it can be offered again without a
// copy. With a stop_poll of 50 ms and room after 120 ms, the attempts started at 0 and 50 ms time
// out, stop_requested_ is asked after each, and the third attempt succeeds.
template <typename T>
std::expected<void, RouterError> RouterSenders::send_waiting(const sorvik_utils::channel::Sender<T>& sender, T value,
                                                             RouterError::Kind on_gone) const {
  // With no callback there is nothing to ask between attempts, so one blocking send does the work.
  if (!stop_requested_) {
    auto sent = sender.send(std::move(value));
    if (!sent) return std::unexpected(RouterError{on_gone, std::move(sent.error().value)});
    return {};
  }
  for (;;) {
    auto sent = sender.send_timeout(std::move(value), timings_.stop_poll);
    if (sent) return {};
    // Has to be tested before the retry: a gone receiver will not make room, and the loop would
    // repeat until a stop request.
    if (sent.error().is_disconnected()) return std::unexpected(RouterError{on_gone, std::move(sent.error().value)});
    value = std::move(sent.error().value);
    if (stop_requested_()) return std::unexpected(RouterError{RouterError::Kind::Interrupted, std::move(value)});
  }
}

std::expected<void, RouterError> RouterSenders::dispatch_packets(MessageBatch batch) const {
  if (batch.empty()) return std::unexpected(failure(RouterError::Kind::EmptyBatch));
  const auto channel = batch.front().header.channel;
  if (auto it = dgram_senders_.find(channel); it != dgram_senders_.end()) {
    // The service gets one event per message. If the third of five fails, two have been delivered,
    // the third travels in the error, and the last two are released with the batch.
    for (auto& message : batch) {
      auto sent = send_waiting(it->second, DatagramEvent{DatagramEvent::Message{std::move(message)}},
                               RouterError::Kind::DgramSend);
      if (!sent) return sent;
    }
    return {};
  }
  if (unhandled_session_) {
    return send_waiting(*unhandled_session_, std::move(batch), RouterError::Kind::UnhandledBatchSend);
  }
  return std::unexpected(no_handler(batch));
}

std::expected<void, RouterError> RouterSenders::dispatch_contiguous(MessageBatch batch) const {
  if (batch.empty()) return std::unexpected(failure(RouterError::Kind::EmptyBatch));
  const auto channel = batch.front().header.channel;
  if (auto it = stream_senders_.find(channel); it != stream_senders_.end()) {
    // Stopping at the first failure means the service does not receive a later message of this
    // batch after a missing one. The next batch tries the same sender again. Stop is not checked
    // here; stream_wait alone limits each wait.
    for (auto& message : batch) {
      auto sent = it->second.send_timeout(runtime::SocketSendEvent::message(std::move(message)), timings_.stream_wait);
      if (!sent) {
        log::error(kSendersTarget, "stream router delivery err: {} - cap: {}", sent.error().message(), it->second.len());
        return {};
      }
    }
    return {};
  }
  if (unhandled_stream_) {
    return send_waiting(*unhandled_stream_, std::move(batch), RouterError::Kind::UnhandledBatchSend);
  }
  return std::unexpected(no_handler(batch));
}

std::expected<void, RouterError> RouterSenders::dispatch_lost_messages(LostBatch lost) const {
  runtime::ContiguousBatchLost runs(std::move(lost));
  // Only neighbours are joined: two reports of channel A, one of B and one more of A, all of one
  // type, give three runs of 2, 1 and 1.
  while (auto run = runs.next()) {
    const auto channel = run->front().channel;
    // Losses on these two channels are passed over without a log line, even if a sender is
    // registered for them.
    if (channel == protocol::Channel::Root || channel == protocol::Channel::MessageFragment) continue;
    if (auto it = dgram_senders_.find(channel); it != dgram_senders_.end()) {
      auto sent =
          send_waiting(it->second, DatagramEvent{DatagramEvent::Lost{std::move(*run)}}, RouterError::Kind::DgramSend);
      if (!sent) return sent;
      continue;
    }
    if (unhandled_lost_) {
      auto sent = send_waiting(*unhandled_lost_, std::move(*run), RouterError::Kind::UnhandledLostSend);
      if (!sent) return sent;
      continue;
    }
    // Not returned as an error, unlike a message without a handler, so the remaining runs still
    // get their turn.
    log::warn(kSendersTarget, "Lost {} messages with no channel service setup: {}", run->size(),
              protocol::channel_name(channel));
  }
  return {};
}

void RouterSenders::insert_dgram(protocol::Channel channel, DgramSender sender) {
  // A plain insert would keep the old sender when a channel is registered again.
  dgram_senders_.insert_or_assign(channel, std::move(sender));
}

void RouterSenders::insert_stream(protocol::Channel channel, StreamSender sender) {
  stream_senders_.insert_or_assign(channel, std::move(sender));
}

std::string RouterSenders::debug_dgram_senders() const { return debug_table(dgram_senders_); }
std::string RouterSenders::debug_stream_senders() const { return debug_table(stream_senders_); }

void RouterSenders::apply(RouterCommand command) {
  std::visit(
      [this](auto&& c) {
        using C = std::decay_t<decltype(c)>;
        // The command belongs to this call, so its sender can be moved out. Stop matches no branch
        // and changes nothing.
        if constexpr (std::is_same_v<C, RouterCommand::RegisterDgramSender>) {
          const auto name = protocol::channel_name(c.channel);
          log::debug(kSendersTarget, "Router inserting/updating dgram sender for channel {}. Before: {}", name,
                     debug_dgram_senders());
          insert_dgram(c.channel, std::move(c.sender));
          log::debug(kSendersTarget, "Router inserting/updating dgram sender for channel {}. After: {}", name,
                     debug_dgram_senders());
        } else if constexpr (std::is_same_v<C, RouterCommand::RegisterStreamSender>) {
          const auto name = protocol::channel_name(c.channel);
          log::debug(kSendersTarget, "Router inserting/updating stream sender for channel {}. Before: {}", name,
                     debug_stream_senders());
          insert_stream(c.channel, std::move(c.sender));
          log::debug(kSendersTarget, "Router inserting/updating stream sender for channel {}. After: {}", name,
                     debug_stream_senders());
        } else if constexpr (std::is_same_v<C, RouterCommand::UpdateUnhandledStreamSender>) {
          set_unhandled_stream(std::move(c.sender));
        } else if constexpr (std::is_same_v<C, RouterCommand::UpdateUnhandledSessionSender>) {
          set_unhandled_session(std::move(c.sender));
        } else if constexpr (std::is_same_v<C, RouterCommand::UpdateUnhandledLostSender>) {
          set_unhandled_lost(std::move(c.sender));
        }
      },
      command.value);
}

}  // namespace sorvik_net::router
