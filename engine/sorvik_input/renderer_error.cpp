/*
 * Gives each kind of render failure a fixed text, to which only the monitor selection adds its
 * index. The Os message is not included; callers read it from `value`.
 */
#include "sorvik_input/renderer_error.h"

#include <fmt/format.h>

namespace sorvik_input {

std::string RendererError::text() const {
  if (std::holds_alternative<ForwardFailed>(value)) return "failed to forward to main renderer";
  if (const auto* m = std::get_if<InvalidMonitorSelection>(&value)) {
    return fmt::format("failed to map input because of invalid monitor selection ({}", m->value);
  }
  return "os error";
}

}  // namespace sorvik_input
