// The one way a stream runtime's threads and its stop handle report an end: clear `running`, then
// offer the reason to the event channel without blocking (a full or closed channel is logged and
// the report dropped).
#pragma once

#include <atomic>
#include <memory>

#include "sorvik_net/runtime/termination_reason.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::runtime::stream {

using Running = std::shared_ptr<std::atomic<bool>>;
using RuntimeEventSender = sorvik_utils::channel::Sender<RuntimeEvent>;

void try_send_termination(Running running, const RuntimeEventSender& sender, TerminationReason reason);

}  // namespace sorvik_net::runtime::stream
