// Why a compute engine could not connect to a device: no adapter matched the options asked for,
// or the adapter refused the device. Plain values with their display texts.
#pragma once

#include <string>
#include <variant>

#include "platform/metal/adapter.h"

namespace sorvik_image_processing::gpu {

struct NoAdapter {
  platform::metal::PowerPreference power_preference = platform::metal::PowerPreference::None;
  bool force_fallback_adapter = false;
  bool operator==(const NoAdapter&) const = default;
};

struct DeviceRequest {
  platform::metal::RequestDeviceError error;
  bool operator==(const DeviceRequest&) const = default;
};

struct GpuConnError {
  std::variant<NoAdapter, DeviceRequest> kind;

  // "no adapter was found that matched the requested options (power: None,
  // force_fallback_adapter: false)", or the device request's own text.
  std::string message() const;
  bool operator==(const GpuConnError&) const = default;
};

}  // namespace sorvik_image_processing::gpu
