// How a buffer read or a frame step failed: the map signal closed without an answer (or the pool
// of dirty-rect buffers closed), the device refused the map, or the frame is not of the engine's
// target size. Every failure leaves the engine usable for the next frame.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/metal/map_signal.h"

namespace sorvik_image_processing::gpu::pipeline {

struct ReceiveFailed {
  bool operator==(const ReceiveFailed&) const = default;
};

struct MapFailed {
  platform::metal::MapError error;
  bool operator==(const MapFailed&) const = default;
};

// A frame of another size would be read outside its pixels or leave tiles unseen.
struct FrameSizeMismatch {
  std::uint64_t width = 0, height = 0;
  std::uint64_t target_width = 0, target_height = 0;
  bool operator==(const FrameSizeMismatch&) const = default;
};

struct Error {
  std::variant<ReceiveFailed, MapFailed, FrameSizeMismatch> kind;

  // "failed to receive data from the GPU", the device's map error, or the two sizes.
  std::string message() const;
  bool operator==(const Error&) const = default;
};

}  // namespace sorvik_image_processing::gpu::pipeline
