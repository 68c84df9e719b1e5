#include "sorvik_net/runtime/stream/receiver.h"

#include <array>
#include <cstring>
#include <span>

#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::stream {

namespace {
constexpr std::string_view kReceiverTarget = "sorvik_net::runtime::stream::receiver";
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
  sorvik_utils::log::trace(kReceiverTarget, "stream recv buffer consumed: {}, before: {}, after: {}", n, before, fill_ - read_pos_);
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
      rejected_frames.error(kReceiverTarget,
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

std::size_t StreamReceiver::pending_len() const {
  return pending_.size() + (direct_ ? protocol::kHeaderLen + direct_->filled : 0);
}

protocol::Bytes StreamReceiver::take_pending() {
  if (!direct_) return std::exchange(pending_, {});
  const auto head = protocol::header_bytes(direct_->header);
  protocol::Bytes out(head.begin(), head.end());
  out.insert(out.end(), direct_->payload.begin(), direct_->payload.begin() + static_cast<std::ptrdiff_t>(direct_->filled));
  direct_.reset();
  return out;
}

bool StreamReceiver::start_direct(std::span<const std::uint8_t> rest) {
  if (rest.size() < protocol::kHeaderLen) return false;
  const std::size_t announced = protocol::get_u16_le(rest.data() + 2);
  if (announced < kStreamDirectReadFrom || rest.size() >= protocol::kHeaderLen + announced) return false;
  // A header that would be rejected stays in the pending bytes, to be rejected once whole.
  auto header = protocol::header_from_bytes(rest.first<protocol::kHeaderLen>());
  if (!header) return false;
  DirectFrame frame{*header, protocol::Bytes(announced), rest.size() - protocol::kHeaderLen};
  std::memcpy(frame.payload.data(), rest.data() + protocol::kHeaderLen, frame.filled);
  direct_ = std::move(frame);
  return true;
}

// The same as appending the whole read to the pending bytes and cutting them, with fewer copies:
// the pending frame takes from the read only the bytes it lacks, the frames after it are cut
// straight from the read buffer, and only the incomplete tail is kept. A large incomplete frame
// is read into its message's payload, with what follows it in the same read into the buffer.
std::expected<StreamBatchRead, ProtocolError> StreamReceiver::batch_read() {
  const std::span<std::uint8_t> buffer(read_buffer_.get(), kStreamReadBufferSize);
  std::expected<std::size_t, io::IoError> got;
  if (direct_) {
    const std::array<std::span<std::uint8_t>, 2> into{std::span(direct_->payload).subspan(direct_->filled), buffer};
    got = reader_->read_vectored(into);
  } else {
    got = reader_->read(buffer);
  }
  read_pos_ = 0;
  if (!got) {
    fill_ = 0;
    return std::unexpected(ProtocolError::stream_receiver_error(
        StreamReceiverError{StreamReceiverError::Kind::FailedRecv, std::move(got.error())}));
  }
  if (*got == 0) {
    fill_ = 0;
    return std::unexpected(
        ProtocolError::stream_receiver_error(StreamReceiverError{StreamReceiverError::Kind::NoDataFromSocket, std::nullopt}));
  }
  std::vector<protocol::NetworkMessage> messages;
  fill_ = *got;
  if (direct_) {
    const std::size_t into_payload = std::min(fill_, direct_->payload.size() - direct_->filled);
    direct_->filled += into_payload;
    fill_ -= into_payload;
    if (direct_->filled == direct_->payload.size()) {
      messages.emplace_back(direct_->header, protocol::Payload(std::move(direct_->payload)));
      direct_.reset();
    }
  }
  const std::span<const std::uint8_t> read(read_buffer_.get(), fill_);
  consume(fill_);
  std::size_t taken = 0;
  const auto keep_rest = [&](bool cut_ok) {
    const auto rest = read.subspan(taken);
    if (cut_ok && pending_.empty() && start_direct(rest)) return;
    pending_.insert(pending_.end(), rest.begin(), rest.end());
  };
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
    keep_rest(false);
    return std::unexpected(std::move(cut.error()));
  }
  if (taken < read.size()) {
    std::size_t consumed = 0;
    cut = cut_frames(read.subspan(taken), consumed, messages);
    taken += consumed;
    keep_rest(cut.has_value());
    if (!cut) return std::unexpected(std::move(cut.error()));
  } else if (start_direct(pending_)) {
    pending_.clear();
  }
  return StreamBatchRead{std::move(messages), static_cast<std::uint64_t>(*got)};
}

}  // namespace sorvik_net::runtime::stream
