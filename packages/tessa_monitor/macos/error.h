// Status codes of the display services and their display texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessa_monitor::macos::error {

struct CGError {
  std::int32_t inner = 0;
  std::optional<std::string> extended_info;  // the context of the failed step

  // "CGError(1001): <description> - context: \"Error setting display origin\""
  std::string to_string() const;
  std::string debug() const;
  bool operator==(const CGError&) const = default;
};

std::string_view description(std::int32_t code);

// Success for status 0, otherwise the code with `context`.
std::expected<void, CGError> error_check(std::int32_t status, std::string_view context);

}  // namespace tessa_monitor::macos::error
