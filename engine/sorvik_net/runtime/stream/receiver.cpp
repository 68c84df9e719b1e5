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
// Cuts the complete frames at the front of `bytes` onto `messages`; `consumed` counts their bytes,
// a rejected frame included.
std::expected<void, ProtocolError> cut_frames(std::span<const std::uint8_t> bytes, std::size_t& consumed,
                                              std::vector<protocol::NetworkMessage>& messages) {
  // One allocation for the list: a read of small messages holds hundreds of them.
  std::size_t frames = 0;
  for (std::size_t at = 0; bytes.size() - at >= protocol::kHeaderLen; ++frames) {
    at += protocol::kHeaderLen + protocol::get_u16_le(bytes.data() + at + 2);
    if (at > bytes.size()) break;
  }
  messages.reserve(messages.size() + frames);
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
  return {};
}

// Cuts `pending`, leaving what follows its complete frames (or the rejected one) in it.
std::expected<void, ProtocolError> cut_pending(protocol::Bytes& pending, std::vector<protocol::NetworkMessage>& messages) {
  std::size_t consumed = 0;
  auto cut = cut_frames(pending, consumed, messages);
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
  return cut;
}

// How many more bytes the incomplete frame in `pending` needs before its length is known (its
// header) or before it is whole.
std::size_t missing(const protocol::Bytes& pending) {
  if (pending.size() < protocol::kHeaderLen) return protocol::kHeaderLen - pending.size();
  return protocol::kHeaderLen + protocol::get_u16_le(pending.data() + 2) - pending.size();
}
}  // namespace

std::expected<std::vector<protocol::NetworkMessage>, ProtocolError> StreamReceiver::process_batch_data(
    protocol::Bytes& pending) {
  std::vector<protocol::NetworkMessage> messages;
  if (auto cut = cut_pending(pending, messages); !cut) return std::unexpected(std::move(cut.error()));
  return messages;
}

// The same as appending the whole read to the pending bytes and cutting them, with fewer copies:
// the pending frame takes from the read only the bytes it lacks, the frames after it are cut
// straight from the read buffer, and only the incomplete tail is kept.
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
  const std::span<const std::uint8_t> read(read_buffer_.get(), fill_);
  consume(fill_);
  std::size_t taken = 0;
  const auto keep_rest = [&] { pending_.insert(pending_.end(), read.begin() + static_cast<std::ptrdiff_t>(taken), read.end()); };
  std::vector<protocol::NetworkMessage> messages;
  std::expected<void, ProtocolError> cut;
  // Whole frames left pending by an earlier rejected frame, then the incomplete one.
  if (!pending_.empty()) cut = cut_pending(pending_, messages);
  while (cut && !pending_.empty() && taken < read.size()) {
    const std::size_t n = std::min(missing(pending_), read.size() - taken);
    pending_.insert(pending_.end(), read.begin() + static_cast<std::ptrdiff_t>(taken),
                    read.begin() + static_cast<std::ptrdiff_t>(taken + n));
    taken += n;
    if (missing(pending_) == 0) cut = cut_pending(pending_, messages);
  }
  if (!cut) {
    keep_rest();
    return std::unexpected(std::move(cut.error()));
  }
  if (taken < read.size()) {
    std::size_t consumed = 0;
    cut = cut_frames(read.subspan(taken), consumed, messages);
    taken += consumed;
    keep_rest();
    if (!cut) return std::unexpected(std::move(cut.error()));
  }
  return StreamBatchRead{std::move(messages), static_cast<std::uint64_t>(*got)};
}

}  // namespace sorvik_net::runtime::stream
