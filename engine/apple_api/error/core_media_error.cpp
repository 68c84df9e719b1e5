/*
 * Forwards both text forms to whichever nested error the variant holds.
 */
#include "apple_api/error/core_media_error.h"

#include <fmt/core.h>

#include <array>
#include <string_view>

namespace apple_api {

std::string CoreMediaError::to_string() const {
  return std::visit([](const auto& e) { return e.to_string(); }, value_);
}

std::string CoreMediaError::debug() const {
  // Indexed by tag(), so the names must keep the order of Value's alternatives: index 2 gives
  // "FormatDescription(...)".
  static constexpr std::array<std::string_view, 4> kNames = {"BlockBuffer", "BufferQueue", "FormatDescription",
                                                             "SampleBuffer"};
  return std::visit([&](const auto& e) { return fmt::format("{}({})", kNames[tag()], e.debug()); }, value_);
}

}  // namespace apple_api
