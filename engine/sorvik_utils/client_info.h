// What the tablet's screen is and what the Mac streams to it: `ClientInfo`, the client screen's
// size in its own points and its backing scale; `TargetSize`, an output size in points and the
// factor that turns it into pixels.
#pragma once

#include <fmt/core.h>

#include <cmath>
#include <string>

#include "sorvik_utils/client.h"
#include "sorvik_utils/float_text.h"
#include "sorvik_utils/geometry/size.h"
#include "sorvik_utils/host.h"

namespace sorvik_utils::client_info {

struct ClientInfo {
  geometry::size::Size<client::ClientSpace> size;
  float scale = 1.0f;

  friend bool operator==(const ClientInfo&, const ClientInfo&) = default;
  // "ClientInfo { size: Size { width: 1024.0, height: 768.0 }, scale: 2.0 }".
  std::string debug_text() const {
    return "ClientInfo { size: " + geometry::size::debug_text(size) + ", scale: " + float_text::debug_f32(scale) + " }";
  }
};

// Outside input sizes the capture and the encoder's frame buffers: a client screen is taken only
// with each side above 0 and at most kMaxClientSide points, its scale above 0 and at most
// kMaxClientScale. Every video service of channel 5 applies this one rule.
inline constexpr float kMaxClientSide = 8192.0f;
inline constexpr float kMaxClientScale = 8.0f;

inline bool client_screen_within_bounds(const ClientInfo& client) {
  const auto within = [](float v, float max) { return std::isfinite(v) && v > 0.0f && v <= max; };
  return within(client.size.width, kMaxClientSide) && within(client.size.height, kMaxClientSide) &&
         within(client.scale, kMaxClientScale);
}

struct TargetSize {
  geometry::size::Size<host::HostSpace> size;
  float scale = 1.0f;

  friend bool operator==(const TargetSize&, const TargetSize&) = default;
  // "TargetSize { size: Size { width: 1024.0, height: 768.0 }, scale: 1.0 }".
  std::string debug_text() const {
    return "TargetSize { size: " + geometry::size::debug_text(size) + ", scale: " + float_text::debug_f32(scale) + " }";
  }
};

}  // namespace sorvik_utils::client_info
