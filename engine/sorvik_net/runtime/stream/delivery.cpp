/*
 * Splits a read batch into runs and routes each by its channel, in the order the runs come. Root
 * runs are handled on the calling thread, fragment runs are dropped with a warning and the rest go
 * to the delivery channel; a failed delivery stops the routing and yields the reason to end.
 */
#include "sorvik_net/runtime/stream/delivery.h"

#include <fmt/core.h>

#include "sorvik_net/runtime/contiguous_batch.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::stream {

namespace {
constexpr std::string_view kTarget = "sorvik_net::runtime::stream::delivery";
sorvik_utils::log::RateLimit stray_fragments;  // a peer decides the channels it sends on

std::string list_debug(const MessageList& messages) {
  std::string out = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out += ", ";
    out += messages[i].display();
  }
  return out + "]";
}
}  // namespace

std::optional<TerminationReason> deliver_messages(MessageList messages, const DeliverySender& delivery,
                                                  const SendQueueSender& send_queue, const SharedStreamPulseState& pulse,
                                                  const connectivity::NetworkQualityLock& quality,
                                                  std::chrono::steady_clock::duration timeout) {
  ContiguousBatch runs(std::move(messages));
  while (auto run = runs.next()) {
    // Relies on a run holding at least one message, whose channel stands for the whole run.
    const auto channel = run->front().header.channel;
    if (channel == protocol::Channel::Root) {
      for (auto& message : *run) handle_root_msg(std::move(message), send_queue, pulse, quality);
      continue;
    }
    if (channel == protocol::Channel::MessageFragment) {
      stray_fragments.warn(kTarget, "Unexpected fragment on stream runtime");
      continue;
    }
    // The timeout applies to each run separately, so three slow runs at 3 s each can hold the
    // caller for nearly 9 s.
    auto sent = delivery.send_timeout(std::move(*run), timeout);
    if (!sent) {
      // The run was moved into the send, but the error carries it back, so it can still be listed.
      sorvik_utils::log::error(kTarget, "Error sending message over stream channel: {} - {}", sent.error().message(),
                               list_debug(sent.error().value));
      return TerminationReason::channel_send_error();
    }
  }
  return std::nullopt;
}

}  // namespace sorvik_net::runtime::stream
