// What the tablet's screen is and what the Mac streams to it: `ClientInfo`, the client screen's
// size in its own points and its backing scale; `TargetSize`, an output size in points and the
// factor that turns it into pixels.
#pragma once

#include <fmt/core.h>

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
