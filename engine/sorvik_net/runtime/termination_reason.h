// Why a runtime or one of its threads stopped, and the event a runtime reports it in; shared by the
// datagram and the stream runtimes. The stream runtime's role lives here too, because the events
// and the external socket that takes them speak of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "sorvik_net/io/error.h"
#include "sorvik_net/protocol/errors.h"

namespace sorvik_net::runtime {

struct TerminationReason {
  enum class Kind { Stopped, ProtocolError, IoError, ChannelRecvError, ChannelTryRecvError, ChannelSendError, PulseTimeout };
  Kind kind = Kind::Stopped;
  // ProtocolError carries the protocol error, IoError the I/O error, the two receive cases the
  // receive error's text.
  std::variant<std::monostate, protocol::ProtocolError, io::IoError, std::string> value;

  static TerminationReason stopped() { return {}; }
  static TerminationReason protocol_error(protocol::ProtocolError e) { return {Kind::ProtocolError, std::move(e)}; }
  static TerminationReason io_error(io::IoError e) { return {Kind::IoError, std::move(e)}; }
  static TerminationReason channel_recv_error(std::string text) { return {Kind::ChannelRecvError, std::move(text)}; }
  static TerminationReason channel_try_recv_error(std::string text) {
    return {Kind::ChannelTryRecvError, std::move(text)};
  }
  static TerminationReason channel_send_error() { return {Kind::ChannelSendError, std::monostate{}}; }
  static TerminationReason pulse_timeout() { return {Kind::PulseTimeout, std::monostate{}}; }

  const protocol::ProtocolError* as_protocol_error() const { return std::get_if<protocol::ProtocolError>(&value); }

  // Display text, which is also the debug text ("Stopped", "Protocol Error: ...", "IoError: ...").
  std::string to_string() const;
};

struct RuntimeEvent {
  TerminationReason termination;  // the one variant: Termination
  std::string debug() const { return "Termination(" + termination.to_string() + ")"; }
};

// Which socket of a session a stream runtime serves.
enum class StreamRunTimeRole : std::uint8_t { Coordinator = 0, SessionData = 1 };

constexpr std::string_view role_name(StreamRunTimeRole role) {
  return role == StreamRunTimeRole::Coordinator ? "Coordinator" : "SessionData";
}

}  // namespace sorvik_net::runtime
