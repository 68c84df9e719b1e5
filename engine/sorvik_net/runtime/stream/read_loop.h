// The read thread of a stream runtime: cuts the socket's bytes into messages (StreamReceiver),
// counts them for the pulse's throughput, hands each read's messages on (deliver_messages), and
// ends on a cleared `running`, a third empty read since the last batch, a read error or a failed
// delivery. On every end it shuts its socket handle down (TCP and Unix-domain kinds) and reports.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "sorvik_net/runtime/stream/delivery.h"
#include "sorvik_net/runtime/stream/pulse.h"
#include "sorvik_net/sockets/connected_stream.h"
#include "sorvik_net/latency.h"
#include "sorvik_net/sockets/stream_io.h"
#include "sorvik_utils/io_error.h"

namespace sorvik_net::runtime::stream {

inline constexpr int kEmptyBatchLimit = 3;

struct ReadLoopParams {
  std::unique_ptr<sockets::StreamReader> reader;
  std::optional<sockets::connected_stream::ConnectedSyncStream> canonical;  // TCP and Unix-domain only
  std::string socket_name;
  DeliverySender delivery;
  SendQueueSender send_queue;
  SendQueueSender pulses;  // the lane that pong answers take
  RuntimeEventSender events;
  Running running;
  SharedStreamPulseState pulse;
  connectivity::NetworkQualityLock quality;
  std::chrono::steady_clock::duration empty_pause = std::chrono::milliseconds(100);
  std::chrono::steady_clock::duration delivery_timeout = kDeliveryTimeout;
  std::optional<latency::Latency> latency;  // a debugging aid; always empty here
};

// The thread body; takes the thread's name from the thread itself.
void start_readloop(ReadLoopParams params);

// Whether a failed read is the peer ending the session in order: the stream's end, or a QUIC
// connection its application closed with code 0. Such an end is logged at Info, not as an error.
bool is_orderly_close(const sorvik_utils::io::IoError& error);

// Shuts a thread's socket handle down in both directions with the log lines of either loop.
void shutdown_canonical(const std::string& name, const std::string& socket_name,
                        std::optional<sockets::connected_stream::ConnectedSyncStream>& canonical);

}  // namespace sorvik_net::runtime::stream
