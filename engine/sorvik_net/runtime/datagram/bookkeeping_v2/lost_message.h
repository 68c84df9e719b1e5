// The loss notice of one datagram message; notices travel as one list per lost packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sorvik_net/protocol/channel.h"

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {

struct LostMessage {
  std::uint32_t msg_id = 0;
  std::uint8_t msg_type = 0;
  protocol::Channel channel = protocol::Channel::Root;

  std::string debug() const;
  std::string display() const;
  friend bool operator==(const LostMessage&, const LostMessage&) = default;
};

std::string debug_list(const std::vector<LostMessage>& list);

}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
