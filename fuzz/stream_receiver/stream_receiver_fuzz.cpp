// Input: reads, each preceded by a 2-byte little-endian length (a length of 0 is an empty read).
// The reads go through one StreamReceiver; every batch is handed to delivery, whose Root messages
// reach the stream pulse's ping and pong handling.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "../quiet_logs.h"
#include "sorvik_net/runtime/stream/delivery.h"
#include "sorvik_net/runtime/stream/receiver.h"

using namespace sorvik_net;
using namespace sorvik_net::runtime::stream;

namespace {

class Reads final : public sockets::StreamReader {
 public:
  std::deque<std::span<const std::uint8_t>> reads;
  std::expected<std::size_t, io::IoError> read(std::span<std::uint8_t> buffer) override {
    if (reads.empty()) return std::unexpected(io::IoError::custom(io::ErrorKind::UnexpectedEof, "done"));
    auto r = reads.front();
    reads.pop_front();
    std::memcpy(buffer.data(), r.data(), r.size());
    return r.size();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  auto reader = std::make_unique<Reads>();
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    std::size_t len = data[pos] | (static_cast<std::size_t>(data[pos + 1]) << 8);
    pos += 2;
    if (len > size - pos) len = size - pos;
    reader->reads.emplace_back(data + pos, len);
    pos += len;
  }
  const std::size_t reads = reader->reads.size();
  StreamReceiver receiver(std::move(reader));
  auto [delivery_tx, delivery_rx] = sorvik_utils::channel::unbounded<MessageList>();
  auto [queue_tx, queue_rx] = sorvik_utils::channel::unbounded<runtime::SocketSendEvent>();
  auto pulse = make_stream_pulse_state();
  auto quality = connectivity::NetworkQuality::default_network_quality_lock(connectivity::ResolvedAdapterType::USB);
  for (std::size_t i = 0; i < reads; ++i) {
    auto batch = receiver.batch_read();
    // Never more pending than one incomplete frame and one read.
    if (receiver.pending_len() >= 65539 + 65535) std::abort();
    if (!batch) continue;
    for (const auto& m : batch->messages) {
      if (m.message_payload_len() != m.header.expected_message_length || m.message_payload_len() == 0) std::abort();
    }
    if (deliver_messages(std::move(batch->messages), delivery_tx, queue_tx, pulse, quality)) std::abort();
    while (auto list = delivery_rx.try_recv()) {
      for (const auto& m : *list) {
        if (m.header.channel != list->front().header.channel || m.header.msg_type != list->front().header.msg_type) {
          std::abort();
        }
      }
    }
    while (queue_rx.try_recv()) {
    }
  }
  return 0;
}
