/*
 * Renders the two-level error type as text. Both levels test the variant for the wrapped error and
 * treat the remaining alternative as the fixed message.
 */
#include "tessa_monitor/error.h"

#include <fmt/format.h>

#include "tessa_monitor/screen.h"

namespace tessa_monitor {

namespace macos {
std::string Error::to_string() const {
  if (const auto* cg = std::get_if<error::CGError>(&kind)) return cg->to_string();
  return "invalid display";
}

std::string Error::debug() const {
  if (const auto* cg = std::get_if<error::CGError>(&kind)) return fmt::format("CgError({})", cg->debug());
  return "InvalidDisplay";
}
}  // namespace macos

std::string Error::to_string() const {
  if (const auto* os = std::get_if<macos::Error>(&kind)) return os->to_string();
  return "monitor not found";
}

std::string Error::debug() const {
  // Each level adds its own wrapper here, so a CGError prints as Os(CgError(CGError { .. })),
  // whereas to_string hands the innermost text through unchanged.
  if (const auto* os = std::get_if<macos::Error>(&kind)) return fmt::format("Os({})", os->debug());
  return "NotFound";
}

std::string debug(const ScreenFrame& f) {
  return fmt::format("ScreenFrame {{ left: {}, top: {}, right: {}, bottom: {} }}", f.left, f.top, f.right, f.bottom);
}

}  // namespace tessa_monitor
