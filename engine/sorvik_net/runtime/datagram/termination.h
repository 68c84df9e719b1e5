// The one way a datagram runtime and its threads report why they ended.
#pragma once

#include "sorvik_net/runtime/termination_reason.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::runtime::datagram {

using RuntimeEventSender = sorvik_utils::channel::Sender<RuntimeEvent>;

// Sends RuntimeEvent::Termination without blocking; a refused event is logged and dropped.
void try_send_termination(const RuntimeEventSender& sender, TerminationReason reason);

}  // namespace sorvik_net::runtime::datagram
