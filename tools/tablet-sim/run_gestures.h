// The input modes of `tablet-sim run` after its pen stroke: --relative-mouse asks the server on
// channel 4's stream for relative mouse input, prints its answer ({"version":1,"relative_mouse":b})
// and moves the pointer by three relative steps; --gestures sends a two-finger pan of 40 points on
// a selection 768 points high (then a lift with momentum), a pinch to +0.3 and a rotation; --steps
// a spread of the fingers to +50 % in 5 % records, a turn of 90° in 5° records and one click each
// of the mouse's back and forward buttons. Records are numbered on from `first` and each payload
// waits for its acknowledgement.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "run.h"
#include "sorvik_net/router/router.h"

namespace tablet_sim {

// The numbers the stroke used run up to `first` − 1; the mouse drags of run_mouse.h come last.
// Nothing happens without any of the options.
std::expected<void, std::string> run_event_modes(
    const RunOptions& options, sorvik_net::router::Router& router, const sorvik_net::session::RunningSession& session,
    const sorvik_utils::channel::Receiver<sorvik_net::router::DatagramEvent>& acks, std::uint32_t first);

}  // namespace tablet_sim
