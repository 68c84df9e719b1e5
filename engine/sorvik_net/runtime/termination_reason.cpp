/*
 * Turns a termination reason into the text shown in logs and in RuntimeEvent's debug form, reading
 * for each kind the variant alternative its factory stored; a kind set by hand beside another
 * payload makes std::get throw.
 */
#include "sorvik_net/runtime/termination_reason.h"

namespace sorvik_net::runtime {

std::string TerminationReason::to_string() const {
  switch (kind) {
    case Kind::Stopped: return "Stopped";
    case Kind::ProtocolError: return "Protocol Error: " + std::get<protocol::ProtocolError>(value).to_string();
    case Kind::IoError: return "IoError: " + std::get<io::IoError>(value).to_string();
    case Kind::ChannelRecvError:
    case Kind::ChannelTryRecvError: return "Channel Receive Error: " + std::get<std::string>(value);
    case Kind::ChannelSendError:
      return "Channel Send Error: The message could not be sent because the channel is disconnected.";
    case Kind::PulseTimeout: return "Pulse timed out";
  }
  return "";
}

}  // namespace sorvik_net::runtime
