#include "app/libs/Codec/qx_line_budget.h"

#include <fmt/core.h>

namespace app::codec {

std::optional<std::uint64_t> QXLineBudget::admit(platform::dispatch::Instant now) {
  const std::lock_guard guard(lock_);
  if (!windowStart_ || now - *windowStart_ >= kInterval) {
    windowStart_ = now;
    written_ = 0;
  }
  if (written_ >= kBurst) {
    ++dropped_;
    return std::nullopt;
  }
  ++written_;
  return std::exchange(dropped_, 0);
}

std::string QXLineBudget::withDropped(std::string text, std::uint64_t dropped) {
  // The same ending as the engine's rate-limited lines, so one search finds both.
  if (dropped > 0) text += fmt::format(" ({} more like this dropped)", dropped);
  return text;
}

}  // namespace app::codec
