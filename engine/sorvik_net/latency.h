// Latency: a debugging aid that makes a link look slower than it is. A read loop that holds one
// calls process once per pass; while the record's long-term round-trip time lies outside the
// window, the calling thread sleeps for a random time inside it. No read loop is given one in
// this system; the loops' optional member stays empty.
#pragma once

#include <chrono>
#include <functional>

#include "sorvik_net/connectivity/network_quality.h"

namespace sorvik_net::latency {

class Latency {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // start <= end; `sleep` defaults to sleeping the calling thread (tests inject one).
  Latency(std::chrono::milliseconds start, std::chrono::milliseconds end, Sleep sleep = {});

  // Never waits for the record's lock: while a writer holds it the call returns at once. The lock
  // is released before the sleep.
  void process(const connectivity::NetworkQualityLock& quality);

 private:
  std::chrono::milliseconds start_;
  std::chrono::milliseconds end_;
  Sleep sleep_;
};

}  // namespace sorvik_net::latency
