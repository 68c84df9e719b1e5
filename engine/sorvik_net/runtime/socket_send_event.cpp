#include "sorvik_net/runtime/socket_send_event.h"

namespace sorvik_net::runtime {

std::string SocketSendEvent::debug() const {
  struct Visitor {
    std::string operator()(const Message& m) const { return "Message(" + m.message.display() + ")"; }
    std::string operator()(const Service& m) const { return "ServiceMessage(" + m.message.debug() + ")"; }
    std::string operator()(const Pulse& m) const { return "Pulse(" + m.message.debug() + ")"; }
    std::string operator()(const Stop&) const { return "Stop"; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace sorvik_net::runtime
