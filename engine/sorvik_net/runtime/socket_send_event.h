// What is queued towards a transport's sending side.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "sorvik_net/protocol/network_message.h"

namespace sorvik_net::runtime {

struct SocketSendEvent {
  struct Message {
    protocol::NetworkMessage message;
  };
  struct Service {
    protocol::ServiceMessage message;
  };
  struct Pulse {
    protocol::ServiceMessage message;  // a pulse record on Root, local message id 0
  };
  struct Stop {};
  std::variant<Message, Service, Pulse, Stop> value;

  static SocketSendEvent message(protocol::NetworkMessage m) { return {Message{std::move(m)}}; }
  static SocketSendEvent service(protocol::ServiceMessage m) { return {Service{std::move(m)}}; }
  static SocketSendEvent pulse(protocol::ServiceMessage m) { return {Pulse{std::move(m)}}; }
  static SocketSendEvent stop() { return {Stop{}}; }

  bool is_stop() const { return std::holds_alternative<Stop>(value); }
  // Header and payload as a transport writes them; none for Stop.
  std::size_t encoded_size() const;
  std::string debug() const;
};

}  // namespace sorvik_net::runtime
