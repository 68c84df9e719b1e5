/*
 * Renders an Error as one line of text; the context is used for the Appender kind only.
 */
#include "tessa_tracing/error.h"

#include <fmt/core.h>

namespace tessa_tracing {

std::string Error::to_string() const {
  if (kind == Kind::Io) return "IO Error during logging directory creation: " + os_error.to_string();
  return fmt::format("Failed to initialize tracing appender: {}: {}", context, os_error.to_string());
}

}  // namespace tessa_tracing
