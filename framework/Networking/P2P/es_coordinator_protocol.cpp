/*
 * Turns the coordinator's byte stream into typed messages and back. Incoming bytes may be cut
 * anywhere, so handleInput alternates between waiting for a header and waiting for that header's
 * body, keeping leftovers in pending_ between calls. Outgoing messages get their header from the
 * type stored in the metadata, under the same key that handleInput fills and messageType reads.
 * The input state belongs to one stream and its order, so a framer cannot be shared between
 * connections.
 */
#include "framework/Networking/P2P/es_coordinator_protocol.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"

namespace framework::networking::p2p {

using connectivity::internal::log_error;
using platform::network::FramerError;
using platform::network::FramerMessage;
using platform::network::FramerMetadata;

namespace {

// Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit. Bytes 0B 00 00 00 give 11. The caller guarantees four
// readable bytes.
std::uint32_t read_u32_le(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Empty buffers may have no storage at all: memcpy must not see their null pointers.
void copyOut(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n > 0) std::memcpy(to, from, n);
}

// The narrowing cast keeps the low eight bits of each shift, lowest byte first: 300 goes out as 2C
// 01 00 00. It has to stay the mirror of read_u32_le.
void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

// The codes have a gap, so a range check would not do: 4 to 10 yield none. Code 12 is accepted as
// `invalid`, which makes it look the same to a receiver as an unknown code that handleInput maps
// to `invalid`.
std::optional<ESCoordinatorMessageType> coordinatorMessageTypeFromRawValue(std::uint32_t raw) {
  switch (raw) {
    case 0: case 1: case 2: case 3: case 11: case 12:
      return static_cast<ESCoordinatorMessageType>(raw);
    default:
      return std::nullopt;
  }
}

std::string_view textForm(ESCoordinatorMessageType type) {
  switch (type) {
    case ESCoordinatorMessageType::pairingApprovalRequest: return "pairingApprovalRequest";
    case ESCoordinatorMessageType::pairingApproved: return "pairingApproved";
    case ESCoordinatorMessageType::pairingApprovalWaitingForUserInteraction:
      return "pairingApprovalWaitingForUserInteraction";
    case ESCoordinatorMessageType::pairingApprovalDenied: return "pairingApprovalDenied";
    case ESCoordinatorMessageType::rawBytesPassthrough: return "rawBytesPassthrough";
    case ESCoordinatorMessageType::invalid: return "invalid";
  }
  // Reached only by a value cast from outside the enum. With no default case in the switch,
  // compilers can warn when a new case is left out.
  return "invalid";
}

const std::shared_ptr<const platform::network::ProtocolFramerDefinition>& ESCoordinatorFramerProtocol::definition() {
  // Each call of the factory makes a new framer, because buffered bytes, the current header and
  // any failure belong to a single stream.
  static const auto made = std::make_shared<const platform::network::ProtocolFramerDefinition>(
      std::string(label), [] { return std::make_unique<ESCoordinatorFramerProtocol>(); });
  return made;
}

// Takes the next piece of the stream and returns every message it completes. Say a message with a
// 4-byte body arrives as 5 bytes and then 7. The first call finds 5 of 8 header bytes and stores
// them. The second joins them with 3 new bytes to read the header, takes the other 4 as the body,
// and leaves nothing pending.
platform::network::FramerInput ESCoordinatorFramerProtocol::handleInput(std::span<const std::uint8_t> bytes,
                                                                        bool isComplete) {
  if (failure_) return {{}, failure_};
  // Drop what earlier calls delivered before growing the buffer, so it holds one message at most.
  if (consumed_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  platform::network::FramerInput input;
  std::size_t used = 0;
  // One turn takes either a header or a body, so several messages in one piece are all delivered
  // by the same call. A header with length 0 gives an empty message on the next turn without
  // further input.
  while (true) {
    const std::size_t buffered = pending_.size() - consumed_;
    const std::size_t available = buffered + (bytes.size() - used);
    if (!header_) {
      // A stream the peer has ended yields no further header, whatever it still holds.
      if (isComplete || available < ESCoordinatorFramerProtocolHeader::kSize) break;
      std::uint8_t raw[ESCoordinatorFramerProtocolHeader::kSize];
      // Older bytes come first: new input is touched only once the pending bytes are used up,
      // which keeps the stream in order.
      const std::size_t fromPending = std::min(buffered, sizeof raw);
      copyOut(raw, pending_.data() + consumed_, fromPending);
      copyOut(raw + fromPending, bytes.data() + used, sizeof raw - fromPending);
      consumed_ += fromPending;
      used += sizeof raw - fromPending;
      header_ = ESCoordinatorFramerProtocolHeader{read_u32_le(raw), read_u32_le(raw + 4)};
      // Checked before any of the body is awaited, so an announced length cannot make the buffer
      // grow without bound. A length of 2097152 passes and 2097153 fails. Messages completed
      // earlier in this call are still returned beside the failure.
      if (header_->length > kCoordinatorMaxBodyLength) {
        failure_ = FramerError{fmt::format("Coordinator message of {} bytes is longer than the largest receive of {} bytes",
                                           header_->length, kCoordinatorMaxBodyLength)};
        input.failure = failure_;
        return input;
      }
      continue;
    }
    const std::size_t length = header_->length;
    // The header stays in header_, so the next call resumes at the body. This wait does not look
    // at isComplete: a body that is already whole is still delivered after the peer has ended the
    // stream.
    if (available < length) break;
    FramerMessage message;
    // An unknown code does not fail the stream. The message is delivered as `invalid` and its body
    // is consumed, so the next header is read from the right place.
    message.metadata.emplace(std::string(messageTypeKey),
                             coordinatorMessageTypeFromRawValue(header_->type).value_or(ESCoordinatorMessageType::invalid));
    message.body.resize(length);
    const std::size_t fromPending = std::min(pending_.size() - consumed_, length);
    copyOut(message.body.data(), pending_.data() + consumed_, fromPending);
    copyOut(message.body.data() + fromPending, bytes.data() + used, length - fromPending);
    consumed_ += fromPending;
    used += length - fromPending;
    input.messages.push_back(std::move(message));
    header_.reset();
  }
  if (consumed_ == pending_.size()) {
    pending_.clear();
    consumed_ = 0;
  }
  // Only the unused tail is stored. Bytes from `used` on follow whatever is still pending, so
  // appending them preserves the order.
  pending_.insert(pending_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
  return input;
}

// Appends to `out` and keeps what it already holds. The body must not point into `out`, since the
// reserve may move its storage.
void ESCoordinatorFramerProtocol::handleOutput(const FramerMetadata& metadata, std::span<const std::uint8_t> body,
                                               std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + ESCoordinatorFramerProtocolHeader::kSize + body.size());
  handleOutputHeader(metadata, body.size(), out);
  out.insert(out.end(), body.begin(), body.end());
}

bool ESCoordinatorFramerProtocol::handleOutputHeader(const FramerMetadata& metadata, std::size_t bodyLength,
                                                     std::vector<std::uint8_t>& out) {
  // A larger length would be cut to 32 bits and the receiver would lose its place in the stream,
  // so the process ends instead. Otherwise the result is true.
  if (bodyLength > std::numeric_limits<std::uint32_t>::max()) {
    log_error("Coordinator message of {} bytes does not fit a 32-bit length", bodyLength);
    std::abort();
  }
  append_u32_le(out, static_cast<std::uint32_t>(messageType(metadata)));
  append_u32_le(out, static_cast<std::uint32_t>(bodyLength));
  return true;
}

ESCoordinatorMessageType messageType(const FramerMetadata& metadata) {
  auto at = metadata.find(ESCoordinatorFramerProtocol::messageTypeKey);
  if (at == metadata.end()) return ESCoordinatorMessageType::invalid;
  // The pointer form of any_cast gives null on another type instead of throwing. The match is
  // exact: a plain std::uint32_t stored under this key reads as `invalid`.
  if (const auto* type = std::any_cast<ESCoordinatorMessageType>(&at->second)) return *type;
  return ESCoordinatorMessageType::invalid;
}

platform::network::ContentContext contentContext(ESCoordinatorMessageType type) {
  platform::network::ContentContext context;
  context.identifier = std::string(textForm(type));
  context.expirationMilliseconds = 0;
  context.relativePriority = 0.5;
  context.isFinal = false;
  // Stored as the enum itself, the exact type messageType looks for when the framer writes the
  // header.
  context.framerMetadata.emplace(std::string(ESCoordinatorFramerProtocol::messageTypeKey), type);
  return context;
}

}  // namespace framework::networking::p2p
