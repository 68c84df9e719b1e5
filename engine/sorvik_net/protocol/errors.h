// The framing errors of every transport. ProtocolError wraps the message-parsing error, the datagram
// transmitter's and receiver's errors and the stream receiver's error. Values; move-only where they
// carry a message.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "sorvik_net/io/error.h"
#include "sorvik_net/protocol/byte_io.h"
#include "sorvik_net/protocol/network_message.h"

namespace sorvik_net::protocol {

using io::IoError;

struct NetworkMessageError {
  enum class Kind {
    MessageHeaderReadBufferUnexpectedEOF,
    ChannelReadBufferFailed,
    MessageTypeReadBufferFailed,
    ExpectedMessageLengthReadBufferFailed,
    MessageSegmentHeadReadPayloadFailed,
    MessageReadPayloadFailed,
    PacketContainsNoMessages,
    InvalidData,
  };
  Kind kind;
  std::optional<IoError> io;  // for the three variants that carry one

  std::string debug() const;
  friend bool operator==(const NetworkMessageError&, const NetworkMessageError&) = default;
};

struct TransmitterError {
  enum class Kind {
    ServiceMessageConsumptionChannelIsFull,
    FailedWritingToPacketBuffer,
    FailedToCreateBufferForPendingPacket,
    FailedSocketSend,
    FailedSocketSendNoInitializedSocket,
    FailedSocketSendPacketLossEnabled,
    FailedSimulatedSocketSend,
  };
  Kind kind;
  std::optional<IoError> io;          // variants 1, 2, 3
  std::uint32_t seq_num = 0;          // variant 5
  bool simulated_channel_full = false;  // variant 6: full (true) or disconnected (false)
  Bytes simulated_bytes;              // variant 6: the bytes handed back

  static TransmitterError socket_send(IoError e) {
    TransmitterError t{Kind::FailedSocketSend, std::move(e), 0, false, {}};
    return t;
  }
  static TransmitterError packet_loss_enabled(std::uint32_t seq) {
    return TransmitterError{Kind::FailedSocketSendPacketLossEnabled, std::nullopt, seq, false, {}};
  }
  std::string debug() const;
};

struct ReceiverError {
  enum class Kind {
    IgnoredUnexpectedSegmentMessage,
    AbandonedSegmentReassembly,
    FailedPacketCreation,
    FailedRecvUDPSocket,
    FailedReadingFromPacketBuffer,
    NoDataFromSocket,
    ExpectedPayloadLengthZero,
  };
  Kind kind;
  NetworkMessage message;       // variants 0, 1
  std::string text;             // variants 0, 1 (reason) and 2
  std::optional<IoError> io;    // variants 3, 4, 5

  static ReceiverError with_message(Kind kind, NetworkMessage message, std::string text);
  static ReceiverError with_text(Kind kind, std::string text);
  static ReceiverError with_io(Kind kind, IoError io);
  static ReceiverError bare(Kind kind);

  std::string debug() const;
};

struct StreamReceiverError {
  enum class Kind { NoDataFromSocket, FailedRecv };
  Kind kind;
  std::optional<IoError> io;
  std::string debug() const;
};

struct ProtocolError {
  enum class Kind {
    InvalidChannel,
    InvalidRootMessageType,
    IoError,
    PayloadTooLarge,
    MessageError,
    TransmitterError,
    UdpReceiverError,
    StreamReceiverError,
    ExpectedPayloadLengthZero,
  };
  using Value = std::variant<std::monostate, std::uint8_t, IoError, NetworkMessageError, protocol::TransmitterError,
                             ReceiverError, protocol::StreamReceiverError>;
  Kind kind;
  Value value;

  static ProtocolError invalid_channel(std::uint8_t byte) { return {Kind::InvalidChannel, byte}; }
  static ProtocolError invalid_root_message_type(std::uint8_t byte) { return {Kind::InvalidRootMessageType, byte}; }
  static ProtocolError io_error(IoError e) { return {Kind::IoError, std::move(e)}; }
  static ProtocolError payload_too_large() { return {Kind::PayloadTooLarge, std::monostate{}}; }
  static ProtocolError message_error(NetworkMessageError e) { return {Kind::MessageError, std::move(e)}; }
  static ProtocolError transmitter_error(protocol::TransmitterError e) { return {Kind::TransmitterError, std::move(e)}; }
  static ProtocolError udp_receiver_error(ReceiverError e) { return {Kind::UdpReceiverError, std::move(e)}; }
  static ProtocolError stream_receiver_error(protocol::StreamReceiverError e) {
    return {Kind::StreamReceiverError, std::move(e)};
  }
  static ProtocolError expected_payload_length_zero() { return {Kind::ExpectedPayloadLengthZero, std::monostate{}}; }

  const NetworkMessageError* as_message_error() const { return std::get_if<NetworkMessageError>(&value); }
  const ReceiverError* as_receiver_error() const { return std::get_if<ReceiverError>(&value); }

  std::string to_string() const;  // display text
  std::string debug() const;      // variant name, carried value's debug form in parentheses
};

}  // namespace sorvik_net::protocol
