// The coordinator stream's framing: each message is an 8-byte header (type, then body length,
// both unsigned 32-bit little-endian) and its body, back to back. Our own codec over the TCP
// stream, in the framer slot of the coordinator's parameters; the type travels with each message
// under "CoordinatorMessageType". One framer per connection, used from that connection's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/network/framer.h"
#include "platform/network/parameters.h"

namespace framework::networking::p2p {

enum class ESCoordinatorMessageType : std::uint32_t {
  pairingApprovalRequest = 0,
  pairingApproved = 1,
  pairingApprovalWaitingForUserInteraction = 2,
  pairingApprovalDenied = 3,
  rawBytesPassthrough = 11,
  invalid = 12,
};

// Exactly the six wire codes; none for any other.
std::optional<ESCoordinatorMessageType> coordinatorMessageTypeFromRawValue(std::uint32_t raw);
// The case name.
std::string_view textForm(ESCoordinatorMessageType type);

struct ESCoordinatorFramerProtocolHeader {
  std::uint32_t type = 0;
  std::uint32_t length = 0;
  static constexpr std::size_t kSize = 8;
};

// The largest body one receive may deliver; a header announcing more fails the connection.
inline constexpr std::uint32_t kCoordinatorMaxBodyLength = 2097152;

class ESCoordinatorFramerProtocol final : public platform::network::ProtocolFramer {
 public:
  static constexpr std::string_view label = "CoordinatorFramerProtocol";
  static constexpr std::string_view messageTypeKey = "CoordinatorMessageType";

  // Made once, on first use from any thread, and shared by every connection.
  static const std::shared_ptr<const platform::network::ProtocolFramerDefinition>& definition();

  platform::network::FramerInput handleInput(std::span<const std::uint8_t> bytes, bool isComplete) override;
  // A message without type metadata goes out as `invalid` (12).
  void handleOutput(const platform::network::FramerMetadata& metadata, std::span<const std::uint8_t> body,
                    std::vector<std::uint8_t>& out) override;
  bool handleOutputHeader(const platform::network::FramerMetadata& metadata, std::size_t bodyLength,
                          std::vector<std::uint8_t>& out) override;
  // A header, or some of one, taken without its whole body.
  bool holdsPartialMessage() const override { return header_.has_value() || pending_.size() > consumed_; }

 private:
  std::vector<std::uint8_t> pending_;
  std::size_t consumed_ = 0;
  std::optional<ESCoordinatorFramerProtocolHeader> header_;
  // Once the stream is out of step, every later receive fails the same way.
  std::optional<platform::network::FramerError> failure_;
};

// The type a received (or outgoing) message carries; `invalid` when missing or of another kind.
ESCoordinatorMessageType messageType(const platform::network::FramerMetadata& metadata);

// The context of one send of `type`: identified by the type's text form, never expiring,
// priority 0.5, not final, carrying the type for the framer.
platform::network::ContentContext contentContext(ESCoordinatorMessageType type);

}  // namespace framework::networking::p2p
