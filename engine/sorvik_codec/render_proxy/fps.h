// A named rate counter that logs "{name} - {rate} fps" at most once per interval. The owner
// increases the counter and calls try_log; one thread uses it. The clock is injectable for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sorvik_codec::render_proxy {

class FPS {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // "Unnamed" and 1 s when not given.
  explicit FPS(std::optional<std::string> name = std::nullopt,
               std::optional<std::chrono::nanoseconds> interval = std::nullopt, Now now = Clock::now);

  void add(std::uint64_t n = 1) { counter_ += n; }
  std::uint64_t counter() const { return counter_; }

  // Once the interval has passed since the last log (or the start): logs the count over the time
  // since counting started, then counts afresh from now.
  void try_log();

 private:
  std::string name_;
  std::chrono::nanoseconds interval_;
  Now now_;
  Clock::time_point start_;
  Clock::time_point due_;  // when the ticker fires next
  std::uint64_t counter_ = 0;
};

}  // namespace sorvik_codec::render_proxy
