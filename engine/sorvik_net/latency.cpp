/*
 * Delays the calling thread by a random number of milliseconds when the measured round trip falls
 * outside the configured window, and returns without delay when it lies inside or the record is
 * locked.
 */
#include "sorvik_net/latency.h"

#include <random>
#include <thread>

#include "sorvik_net/throttle.h"

namespace sorvik_net::latency {

Latency::Latency(std::chrono::milliseconds start, std::chrono::milliseconds end, Sleep sleep)
    : start_(start), end_(end), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

void Latency::process(const connectivity::NetworkQualityLock& quality) {
  std::chrono::milliseconds delay{};
  {
    auto record = quality->try_read();
    if (!record) return;
    // Seconds become milliseconds, so 0.25 is compared as 250; both ends of the window count as
    // inside.
    const auto current = throttle::saturating_u64((*record)->signal_rtt * 1000.0);
    if (current >= static_cast<std::uint64_t>(start_.count()) && current <= static_cast<std::uint64_t>(end_.count())) {
      return;
    }
    // One generator per thread, seeded on first use, so concurrent callers need no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    delay = std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(start_.count(), end_.count())(random));
  }
  sleep_(delay);
}

}  // namespace sorvik_net::latency
