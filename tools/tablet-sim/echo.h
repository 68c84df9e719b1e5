// `tablet-sim run --echo`: the application channels 8 to 10 answered in kind. Every message the
// server sends on them comes straight back on the path it came by (reliable or datagram) with its
// channel, type and payload, until the session ends; the run then stays connected until its
// standard input ends.
#pragma once

#include <atomic>
#include <thread>

#include "sorvik_net/router/router.h"
#include "sorvik_net/session/session.h"

namespace tablet_sim {

class Echo {
 public:
  // Takes the router's unclaimed stream and datagram batches; call before the router starts.
  Echo(sorvik_net::router::Router& router, const sorvik_net::session::RunningSession& session);
  ~Echo();
  Echo(const Echo&) = delete;
  Echo& operator=(const Echo&) = delete;

 private:
  std::atomic<bool> running_{true};
  std::thread stream_;
  std::thread datagram_;
};

// Blocks until standard input reaches its end (or fails).
void wait_for_end_of_input();

}  // namespace tablet_sim
