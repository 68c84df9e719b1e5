/*
 * Gives each kind of pipeline failure its display text.
 */
#include "sorvik_image_processing/gpu/pipeline/error.h"

#include <fmt/format.h>

namespace sorvik_image_processing::gpu::pipeline {

std::string Error::message() const {
  struct Text {
    std::string operator()(const ReceiveFailed&) const { return "failed to receive data from the GPU"; }
    std::string operator()(const MapFailed& failed) const { return failed.error.text; }
    std::string operator()(const FrameSizeMismatch& m) const {
      return fmt::format("frame of {}x{} pixels does not match the target size {}x{}", m.width, m.height,
                         m.target_width, m.target_height);
    }
  };
  // Text has no catch-all overload, so a new alternative in kind does not compile until it gets a
  // text here; a map failure keeps the device's own words.
  return std::visit(Text{}, kind);
}

}  // namespace sorvik_image_processing::gpu::pipeline
