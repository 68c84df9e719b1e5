// A log line that a tablet can repeat at will but that a user needs the first few times, such as
// the lines of an encoder restart: at most a few are written in each interval, the others are only
// counted, and the next one written ends with how many were left out. Time is the caller's clock,
// so that a test moves it. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch/clock.h"

namespace app::codec {

class QXLineBudget {
 public:
  static constexpr int kBurst = 3;
  static constexpr std::chrono::seconds kInterval{10};

  // `make()`'s text, with the count of lines left out since the last written one, when this line
  // is to be written; nothing, and `make` not called, otherwise.
  template <typename Make>
  std::optional<std::string> admitted(platform::dispatch::Instant now, Make&& make) {
    const auto dropped = admit(now);
    if (!dropped) return std::nullopt;
    return withDropped(std::forward<Make>(make)(), *dropped);
  }

 private:
  std::optional<std::uint64_t> admit(platform::dispatch::Instant now);
  static std::string withDropped(std::string text, std::uint64_t dropped);

  std::mutex lock_;
  std::optional<platform::dispatch::Instant> windowStart_;
  int written_ = 0;  // in the window
  std::uint64_t dropped_ = 0;
};

}  // namespace app::codec
