/*
 * Turns a failed connection into display text: built from the requested options when no adapter
 * matched, passed through unchanged when the device request failed.
 */
#include "sorvik_image_processing/gpu/gpu_conn_error.h"

#include <fmt/format.h>

namespace sorvik_image_processing::gpu {

std::string GpuConnError::message() const {
  if (const auto* none = std::get_if<NoAdapter>(&kind)) {
    return fmt::format("no adapter was found that matched the requested options (power: {}, force_fallback_adapter: {})",
                       platform::metal::to_string(none->power_preference), none->force_fallback_adapter);
  }
  return std::get<DeviceRequest>(kind).error.text;
}

}  // namespace sorvik_image_processing::gpu
