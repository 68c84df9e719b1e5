// Capacities and intervals of the connectivity state and its thread; tests and benchmarks shorten
// the intervals.
#pragma once

#include <chrono>
#include <cstddef>

#include "sorvik_net/session/session.h"

namespace sorvik_net::connectivity_state {

using Duration = std::chrono::steady_clock::duration;

inline constexpr std::size_t kStaticStreamCapacity = 5000;
inline constexpr std::size_t kCommandCapacity = 10;

struct ConnectivityOptions {
  session::SessionRuntimeOptions runtimes;
  Duration source_wait = std::chrono::milliseconds(100);
  Duration peer_ready_tick = std::chrono::milliseconds(30);
  Duration status_period = std::chrono::seconds(10);
  Duration add_interface_deadline = std::chrono::seconds(1);
  Duration add_interface_poll = std::chrono::milliseconds(250);
  // Bounds the hand-over of Shutdown, so that shutdown() always goes on to the join.
  Duration shutdown_send_timeout = std::chrono::seconds(1);
  // How often a hand-over to the router that waits looks at the control channel.
  Duration handover_slice = std::chrono::milliseconds(20);
  // Deferred session-data events past either bound are dropped, oldest first: datagrams may be lost
  // anyway, and a later frame or acknowledgement supersedes an earlier one.
  std::size_t deferred_session_bound = 5000;
  std::size_t deferred_session_bytes = 32 << 20;
  // While either is reached, the static stream channel is not read: stream events are never dropped.
  std::size_t deferred_stream_bound = kStaticStreamCapacity;
  std::size_t deferred_stream_bytes = 32 << 20;
  // A peer that has not answered while the stream events held for it stayed at their bound this long
  // is unresponsive: its link is ended, so that nothing waits on it for good. A tablet answers its
  // first pulse within about a second.
  Duration unresponsive_after = std::chrono::seconds(5);
};

}  // namespace sorvik_net::connectivity_state
