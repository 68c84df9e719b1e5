#include "sorvik_net/runtime/stream/receiver.h"

#include <span>

#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::stream {

namespace {
constexpr std::string_view kTarget = "sorvik_net::runtime::stream::receiver";
using protocol::ProtocolError;
using protocol::StreamReceiverError;
sorvik_utils::log::RateLimit rejected_frames;  // a peer can send any bytes
}  // namespace

StreamReceiver::StreamReceiver(std::unique_ptr<sockets::StreamReader> reader)
    : reader_(std::move(reader)), read_buffer_(new std::uint8_t[kStreamReadBufferSize]) {}

std::unique_ptr<sockets::StreamReader> StreamReceiver::into_inner() && { return std::move(reader_); }

void StreamReceiver::consume(std::size_t n) {
  const std::size_t before = fill_ - read_pos_;
  read_pos_ = std::min(read_pos_ + n, fill_);
  sorvik_utils::log::trace(kTarget, "stream recv buffer consumed: {}, before: {}, after: {}", n, before, fill_ - read_pos_);
}

namespace {
// Cuts the complete frames at the front of `bytes`; `consumed` counts their bytes, a rejected frame
// included.
std::expected<std::vector<protocol::NetworkMessage>, ProtocolError> cut_frames(std::span<const std::uint8_t> bytes,
                                                                               std::size_t& consumed) {
  std::vector<protocol::NetworkMessage> messages;
  consumed = 0;
  while (bytes.size() - consumed >= protocol::kHeaderLen) {
    const std::size_t frame = protocol::kHeaderLen + protocol::get_u16_le(bytes.data() + consumed + 2);
    if (bytes.size() - consumed < frame) break;
    protocol::ByteCursor cursor(bytes.subspan(consumed, frame));
    consumed += frame;
    auto message = protocol::message_from_data_buffer(cursor);
    if (!message) {
      rejected_frames.error(kTarget,
                            "`process_batch_data` failed to reconstruct message - bailing processing remainder of "
                            "batch: {}",
                            message.error().to_string());
      return std::unexpected(std::move(message.error()));
    }
    messages.push_back(std::move(*message));
  }
  return messages;
}
}  // namespace

std::expected<std::vector<protocol::NetworkMessage>, ProtocolError> StreamReceiver::process_batch_data(
    protocol::Bytes& pending) {
  std::size_t consumed = 0;
  auto messages = cut_frames(pending, consumed);
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
  return messages;
}

std::expected<StreamBatchRead, ProtocolError> StreamReceiver::batch_read() {
  auto got = reader_->read(std::span<std::uint8_t>(read_buffer_.get(), kStreamReadBufferSize));
  read_pos_ = 0;
  if (!got) {
    fill_ = 0;
    return std::unexpected(ProtocolError::stream_receiver_error(
        StreamReceiverError{StreamReceiverError::Kind::FailedRecv, std::move(got.error())}));
  }
  fill_ = *got;
  if (fill_ == 0) {
    return std::unexpected(
        ProtocolError::stream_receiver_error(StreamReceiverError{StreamReceiverError::Kind::NoDataFromSocket, std::nullopt}));
  }
  std::expected<std::vector<protocol::NetworkMessage>, ProtocolError> messages;
  if (pending_.empty()) {
    // Nothing pending: cut straight from the read buffer and keep only the incomplete tail.
    std::size_t consumed = 0;
    messages = cut_frames(std::span<const std::uint8_t>(read_buffer_.get(), fill_), consumed);
    pending_.assign(read_buffer_.get() + consumed, read_buffer_.get() + fill_);
    consume(fill_);
  } else {
    pending_.insert(pending_.end(), read_buffer_.get(), read_buffer_.get() + fill_);
    consume(fill_);
    messages = process_batch_data(pending_);
  }
  if (!messages) return std::unexpected(std::move(messages.error()));
  return StreamBatchRead{std::move(*messages), static_cast<std::uint64_t>(*got)};
}

}  // namespace sorvik_net::runtime::stream
