// Levels at the C boundary and their conversion to the rules' level filters (the facade's Level,
// Off included).
#pragma once

#include <cstdint>
#include <optional>

#include "sorvik_utils/log.h"

namespace tessa_tracing {

using LevelFilter = sorvik_utils::log::Level;

enum class SorvikLoggerLevel : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// 0 Off, 1 Error, 2 Warn, 3 Info, 4 Debug, 5 Trace.
LevelFilter level_filter(SorvikLoggerLevel level);

// The level of a number 0 to 5; none for any other.
std::optional<SorvikLoggerLevel> sorvik_logger_level(std::int64_t value);

}  // namespace tessa_tracing
