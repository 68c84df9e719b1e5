#include "sorvik_net/runtime/datagram/termination.h"

#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram {

void try_send_termination(const RuntimeEventSender& sender, TerminationReason reason) {
  const std::string text = reason.to_string();
  // The owner that asked for the stop may have stopped listening already (or holds a stop): no error.
  const bool asked = reason.kind == TerminationReason::Kind::Stopped;
  auto sent = sender.try_send(RuntimeEvent{std::move(reason)});
  if (sent) {
    sorvik_utils::log::info("sorvik_net::runtime::datagram", "Termination event sent: \"{}\"", text);
  } else {
    sorvik_utils::log::log(asked ? sorvik_utils::log::Level::Info : sorvik_utils::log::Level::Error,
                           "sorvik_net::runtime::datagram", "Termination event failed to send: \"{}\", error: {}", text,
                           sent.error().message());
  }
}

}  // namespace sorvik_net::runtime::datagram
