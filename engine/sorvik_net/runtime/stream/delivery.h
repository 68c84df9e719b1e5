// The read thread's hand-over of one read batch: runs of one channel and message type, Root runs to
// the stream pulse, fragment runs dropped (fragments belong to datagrams), every other run to the
// delivery channel as one list.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/runtime/stream/pulse.h"
#include "sorvik_net/runtime/termination_reason.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::runtime::stream {

using MessageList = std::vector<protocol::NetworkMessage>;
using DeliverySender = sorvik_utils::channel::Sender<MessageList>;
using DeliveryReceiver = sorvik_utils::channel::Receiver<MessageList>;

inline constexpr auto kDeliveryTimeout = std::chrono::seconds(3);

// Nothing when every run was handed on; SendError when a run found no receiver within `timeout`
// (the rest of the batch is dropped).
std::optional<TerminationReason> deliver_messages(MessageList messages, const DeliverySender& delivery,
                                                  const SendQueueSender& send_queue, const SharedStreamPulseState& pulse,
                                                  const connectivity::NetworkQualityLock& quality,
                                                  std::chrono::steady_clock::duration timeout = kDeliveryTimeout);

}  // namespace sorvik_net::runtime::stream
