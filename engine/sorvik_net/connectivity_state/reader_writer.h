// The processing thread "Connectivity: Static Reader Writer": each pass waits on the static
// outbound channels, the control channel, every held interface's inbound batches and, until the
// peer is ready, a short tick; it moves at most one item, then does the periodic work (preference,
// status line, termination check). It ends only on Shutdown.
#pragma once

#include <memory>

#include "sorvik_net/connectivity_state/inner_state.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::connectivity_state {

inline constexpr std::string_view kThreadName = "Connectivity: Static Reader Writer";

sorvik_utils::thread::JoinHandle<void> new_with_start(CommandReceiver control, CommandSender external_state_tx,
                                                      FlowToOutbound outbound, FlowToInbound inbound,
                                                      QualitySlot active_quality, SharedFlag has_wifi_interface,
                                                      std::shared_ptr<LinkSettings> settings,
                                                      ConnectivityOptions options);

// The thread body; returns on Shutdown.
void start_reader_writer(InnerState& state, const CommandReceiver& control, const FlowToOutbound& outbound,
                         const FlowToInbound& inbound, LinkSettings& settings);

}  // namespace sorvik_net::connectivity_state
