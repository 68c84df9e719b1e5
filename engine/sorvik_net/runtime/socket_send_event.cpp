/*
 * Computes the wire size and the log text of a queued event by visiting whichever alternative its
 * variant holds.
 */
#include "sorvik_net/runtime/socket_send_event.h"

#include <type_traits>

namespace sorvik_net::runtime {

std::size_t SocketSendEvent::encoded_size() const {
  return std::visit(
      [](const auto& e) -> std::size_t {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Stop>) {
          return 0;
        } else if constexpr (std::is_same_v<E, Message>) {
          // This event holds the network message directly, while Service and Pulse wrap it one
          // level deeper; their message id adds nothing to the size.
          return e.message.message_payload_len() + protocol::kHeaderLen;
        } else {
          return e.message.message.message_payload_len() + protocol::kHeaderLen;
        }
      },
      value);
}

std::string SocketSendEvent::debug() const {
  // One overload per alternative, so adding an alternative without its text fails to compile.
  struct Visitor {
    std::string operator()(const Message& m) const { return "Message(" + m.message.display() + ")"; }
    std::string operator()(const Service& m) const { return "ServiceMessage(" + m.message.debug() + ")"; }
    std::string operator()(const Pulse& m) const { return "Pulse(" + m.message.debug() + ")"; }
    std::string operator()(const Stop&) const { return "Stop"; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace sorvik_net::runtime
