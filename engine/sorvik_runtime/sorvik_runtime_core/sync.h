// The side that publishes a synced key. Crosses the C boundary as a 32-bit integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvik_runtime_core::sync {

enum class Origin : std::uint32_t { Client = 0, Server = 1, Either = 2 };

constexpr std::string_view to_string(Origin origin) {
  switch (origin) {
    case Origin::Client: return "Client";
    case Origin::Server: return "Server";
    case Origin::Either: return "Either";
  }
  return "Either";
}

// None for a value other than 0, 1 or 2.
constexpr std::optional<Origin> origin_from_u32(std::uint32_t value) {
  if (value > 2) return std::nullopt;
  return static_cast<Origin>(value);
}

}  // namespace sorvik_runtime_core::sync
