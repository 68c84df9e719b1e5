#include "sorvik_net/protocol/errors.h"

#include <fmt/core.h>

namespace sorvik_net::protocol {

namespace {

std::string_view name(NetworkMessageError::Kind k) {
  using K = NetworkMessageError::Kind;
  switch (k) {
    case K::MessageHeaderReadBufferUnexpectedEOF: return "MessageHeaderReadBufferUnexpectedEOF";
    case K::ChannelReadBufferFailed: return "ChannelReadBufferFailed";
    case K::MessageTypeReadBufferFailed: return "MessageTypeReadBufferFailed";
    case K::ExpectedMessageLengthReadBufferFailed: return "ExpectedMessageLengthReadBufferFailed";
    case K::MessageSegmentHeadReadPayloadFailed: return "MessageSegmentHeadReadPayloadFailed";
    case K::MessageReadPayloadFailed: return "MessageReadPayloadFailed";
    case K::PacketContainsNoMessages: return "PacketContainsNoMessages";
    case K::InvalidData: return "InvalidData";
  }
  return "";
}

std::string_view name(TransmitterError::Kind k) {
  using K = TransmitterError::Kind;
  switch (k) {
    case K::ServiceMessageConsumptionChannelIsFull: return "ServiceMessageConsumptionChannelIsFull";
    case K::FailedWritingToPacketBuffer: return "FailedWritingToPacketBuffer";
    case K::FailedToCreateBufferForPendingPacket: return "FailedToCreateBufferForPendingPacket";
    case K::FailedSocketSend: return "FailedSocketSend";
    case K::FailedSocketSendNoInitializedSocket: return "FailedSocketSendNoInitializedSocket";
    case K::FailedSocketSendPacketLossEnabled: return "FailedSocketSendPacketLossEnabled";
    case K::FailedSimulatedSocketSend: return "FailedSimulatedSocketSend";
  }
  return "";
}

std::string_view name(ReceiverError::Kind k) {
  using K = ReceiverError::Kind;
  switch (k) {
    case K::IgnoredUnexpectedSegmentMessage: return "IgnoredUnexpectedSegmentMessage";
    case K::AbandonedSegmentReassembly: return "AbandonedSegmentReassembly";
    case K::FailedPacketCreation: return "FailedPacketCreation";
    case K::FailedRecvUDPSocket: return "FailedRecvUDPSocket";
    case K::FailedReadingFromPacketBuffer: return "FailedReadingFromPacketBuffer";
    case K::NoDataFromSocket: return "NoDataFromSocket";
    case K::ExpectedPayloadLengthZero: return "ExpectedPayloadLengthZero";
  }
  return "";
}

std::string_view name(ProtocolError::Kind k) {
  using K = ProtocolError::Kind;
  switch (k) {
    case K::InvalidChannel: return "InvalidChannel";
    case K::InvalidRootMessageType: return "InvalidRootMessageType";
    case K::IoError: return "IoError";
    case K::PayloadTooLarge: return "PayloadTooLarge";
    case K::MessageError: return "MessageError";
    case K::TransmitterError: return "TransmitterError";
    case K::UdpReceiverError: return "UdpReceiverError";
    case K::StreamReceiverError: return "StreamReceiverError";
    case K::ExpectedPayloadLengthZero: return "ExpectedPayloadLengthZero";
  }
  return "";
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string NetworkMessageError::debug() const {
  if (io) return fmt::format("{}({})", name(kind), io->debug());
  return std::string(name(kind));
}

std::string TransmitterError::debug() const {
  switch (kind) {
    case Kind::FailedWritingToPacketBuffer:
    case Kind::FailedToCreateBufferForPendingPacket:
    case Kind::FailedSocketSend: return fmt::format("{}({})", name(kind), io ? io->debug() : "");
    case Kind::FailedSocketSendPacketLossEnabled: return fmt::format("{}({})", name(kind), seq_num);
    case Kind::FailedSimulatedSocketSend:
      return fmt::format("{}({}(..))", name(kind), simulated_channel_full ? "Full" : "Disconnected");
    default: return std::string(name(kind));
  }
}

ReceiverError ReceiverError::with_message(Kind kind, NetworkMessage message, std::string text) {
  return ReceiverError{kind, std::move(message), std::move(text), std::nullopt};
}
ReceiverError ReceiverError::with_text(Kind kind, std::string text) {
  return ReceiverError{kind, NetworkMessage{}, std::move(text), std::nullopt};
}
ReceiverError ReceiverError::with_io(Kind kind, IoError io) {
  return ReceiverError{kind, NetworkMessage{}, {}, std::move(io)};
}
ReceiverError ReceiverError::bare(Kind kind) { return ReceiverError{kind, NetworkMessage{}, {}, std::nullopt}; }

std::string ReceiverError::debug() const {
  switch (kind) {
    case Kind::IgnoredUnexpectedSegmentMessage:
    case Kind::AbandonedSegmentReassembly:
      return fmt::format("{}({}, {})", name(kind), message.display(), quoted(text));
    case Kind::FailedPacketCreation: return fmt::format("{}({})", name(kind), quoted(text));
    case Kind::FailedRecvUDPSocket:
    case Kind::FailedReadingFromPacketBuffer:
    case Kind::NoDataFromSocket: return fmt::format("{}({})", name(kind), io ? io->debug() : "");
    case Kind::ExpectedPayloadLengthZero: return std::string(name(kind));
  }
  return "";
}

std::string StreamReceiverError::debug() const {
  if (kind == Kind::FailedRecv) return fmt::format("FailedRecv({})", io ? io->debug() : "");
  return "NoDataFromSocket";
}

std::string ProtocolError::to_string() const {
  switch (kind) {
    case Kind::InvalidChannel: return fmt::format("Unsupported channel value: {}", std::get<std::uint8_t>(value));
    case Kind::InvalidRootMessageType:
      return fmt::format("Unsupported root message type value: {}", std::get<std::uint8_t>(value));
    case Kind::IoError: return fmt::format("IO Error: {}", std::get<IoError>(value).to_string());
    case Kind::PayloadTooLarge: return fmt::format("Payload exceeded maximum size: {}", kMaxPayloadLen);
    case Kind::MessageError: return fmt::format("Message error: {}", std::get<NetworkMessageError>(value).debug());
    case Kind::TransmitterError:
      return fmt::format("Transmitter error: {}", std::get<protocol::TransmitterError>(value).debug());
    case Kind::UdpReceiverError: return fmt::format("Receiver error: {}", std::get<ReceiverError>(value).debug());
    case Kind::StreamReceiverError:
      return fmt::format("Stream Receiver error: {}", std::get<protocol::StreamReceiverError>(value).debug());
    case Kind::ExpectedPayloadLengthZero: return "Expected payload length is zero";
  }
  return "";
}

std::string ProtocolError::debug() const {
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return std::string(name(kind));
        } else if constexpr (std::is_same_v<V, std::uint8_t>) {
          return fmt::format("{}({})", name(kind), v);
        } else {
          return fmt::format("{}({})", name(kind), v.debug());
        }
      },
      value);
}

}  // namespace sorvik_net::protocol
