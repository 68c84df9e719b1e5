/*
 * Picks the display text by testing which alternative the error's variant holds.
 */
#include "tessa_diagnostics/error.h"

#include <fmt/core.h>

namespace tessa_diagnostics {

std::string Error::to_string() const {
  if (const auto* e = std::get_if<InvalidProjectIdentity>(&kind)) {
    return fmt::format("{} is not a valid project identity", e->bundle_id);
  }
  if (const auto* e = std::get_if<Io>(&kind)) return "io error: " + e->error.to_string();
  if (const auto* e = std::get_if<Diagnosis>(&kind))
    return fmt::format("error while running the {} diagnosis", e->what);
  // Bundling is the one kind left here. A new kind needs its own branch above, or std::get throws.
  return "bundling error: " + std::get<Bundling>(kind).message;
}

}  // namespace tessa_diagnostics
