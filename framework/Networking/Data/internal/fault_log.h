// The object layer's Error lines and logged assertions, through the engine's log facade. An
// assertion is never fatal: the caller goes on as its operation says. Safe from any thread.
#pragma once

#include <fmt/core.h>

#include <source_location>
#include <string_view>

#include "sorvik_utils/log.h"

namespace framework::networking::data::internal {

inline constexpr std::string_view kLogTarget = "SorvikFramework";

template <typename... Args>
void log_error(fmt::format_string<Args...> format, Args&&... args) {
  sorvik_utils::log::error(kLogTarget, format, std::forward<Args>(args)...);
}

// "Assertion failure: <condition> in <method> on line <file>:<line>. <message>", at Error.
void log_assertion(std::string_view condition, std::string_view method, std::string_view message,
                   std::source_location where = std::source_location::current());

}  // namespace framework::networking::data::internal
