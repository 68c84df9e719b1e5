/*
 * Maps logger levels onto filter levels and checks raw integers before they become levels.
 */
#include "tessa_tracing/level.h"

namespace tessa_tracing {

LevelFilter level_filter(SorvikLoggerLevel level) {
  switch (level) {
    case SorvikLoggerLevel::Off: return LevelFilter::Off;
    case SorvikLoggerLevel::Error: return LevelFilter::Error;
    case SorvikLoggerLevel::Warn: return LevelFilter::Warn;
    case SorvikLoggerLevel::Info: return LevelFilter::Info;
    case SorvikLoggerLevel::Debug: return LevelFilter::Debug;
    case SorvikLoggerLevel::Trace: return LevelFilter::Trace;
  }
  // Reached only by a value that matches no enumerator; logging is then off.
  return LevelFilter::Off;
}

std::optional<SorvikLoggerLevel> sorvik_logger_level(std::int64_t value) {
  // The cast itself checks nothing, so -1 or 6 must be rejected first.
  if (value < 0 || value > 5) return std::nullopt;
  return static_cast<SorvikLoggerLevel>(value);
}

}  // namespace tessa_tracing
