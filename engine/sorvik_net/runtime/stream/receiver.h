// StreamReceiver: cuts the byte stream of one reader into whole NetworkMessages, one read at a
// time, keeping a message split across reads until it is complete. Owned and used by one thread
// (the read thread, or the handshake before a session starts). Bytes still pending when the
// receiver goes are lost. A large payload whose header is in is read straight into its message,
// sparing the copies through the read buffer and the pending bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sorvik_net/protocol/errors.h"
#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/sockets/stream_io.h"

namespace sorvik_net::runtime::stream {

inline constexpr std::size_t kStreamReadBufferSize = 262144;
// Payloads from this length on are read straight into the message once their header is in.
inline constexpr std::size_t kStreamDirectReadFrom = 8192;

struct StreamBatchRead {
  std::vector<protocol::NetworkMessage> messages;  // in stream order; may be empty
  std::uint64_t bytes_read = 0;
};

class StreamReceiver {
 public:
  // receiver_with_concrete_reader: allocates the 262,144-byte read buffer once.
  explicit StreamReceiver(std::unique_ptr<sockets::StreamReader> reader);

  // One read, then every message the bytes so far complete. Errors: StreamReceiverError
  // FailedRecv (the reader's error, pending bytes kept), NoDataFromSocket (a read of 0 bytes), or
  // the ProtocolError of the first rejected frame (the messages cut before it are lost, the bytes
  // after it stay pending).
  std::expected<StreamBatchRead, protocol::ProtocolError> batch_read();

  // The cutting step on its own: removes every complete frame from the front of `pending`.
  static std::expected<std::vector<protocol::NetworkMessage>, protocol::ProtocolError> process_batch_data(
      protocol::Bytes& pending);

  std::unique_ptr<sockets::StreamReader> into_inner() &&;
  std::size_t pending_len() const;
  // The bytes read but not yet cut into a message, taken out (the handshake hands them on).
  protocol::Bytes take_pending();

 private:
  // An incomplete frame with a large payload, whose remaining bytes the reads put in place.
  struct DirectFrame {
    protocol::NetworkMessageHeader header;
    protocol::Bytes payload;  // at its full length
    std::size_t filled = 0;
  };
  void consume(std::size_t n);
  // Turns the incomplete frame that `rest` starts with into the direct frame, if it qualifies.
  bool start_direct(std::span<const std::uint8_t> rest);

  std::unique_ptr<sockets::StreamReader> reader_;
  std::unique_ptr<std::uint8_t[]> read_buffer_;
  std::size_t read_pos_ = 0;
  std::size_t fill_ = 0;
  protocol::Bytes pending_;
  std::optional<DirectFrame> direct_;  // pending_ is empty while there is one
};

}  // namespace sorvik_net::runtime::stream
