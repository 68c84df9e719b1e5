// `tablet-sim flood`: a hostile tablet. With the lasting identity of `run` (so a server that approved
// it once lets it in) it connects and, for --seconds each, floods channel 5 with repeated Init
// messages (every third one a 0 × 0 screen, some past the engine's bounds) and Start messages,
// then channels 1-11 (and a few past the table) with random messages, on the stream and as
// datagrams, channel 4's numbered input records among them. All the while an input probe (one
// pointer move, numbered far from the flood's records) goes out on channel 4 every half second
// and is sent again until its acknowledgement comes, five tries at most.
//
// Prints "phase: video", "phase: random", "probe N acknowledged" or "probe N lost", then
// "sent: N messages" and "probes: A of S acknowledged". Ends after the phases, on SIGTERM or
// SIGINT, or when the server ends the session; exit 0 when every probe was acknowledged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "run.h"

namespace tablet_sim {

struct FloodOptions {
  double seconds = 60.0;       // each phase
  std::uint32_t rate = 2000;   // messages a second, at most
  bool video = true;           // --phases video,random (either or both)
  bool random = true;
};

// Takes the flood option at args[i] ("--seconds N", "--rate N", "--phases LIST") and moves `i`
// onto its value; false for another option or a value that does not read.
bool parse_flood_option(std::span<const std::string_view> args, std::size_t& i, FloodOptions& options);

int flood(const RunOptions& connect, const FloodOptions& options);

}  // namespace tablet_sim
