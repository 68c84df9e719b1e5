// The connectivity objects' log lines: one finished message each, handed to the object layer's
// log (and so to the engine's). A test may divert them to a sink of its own. Safe from any thread.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "framework/Foundation/qx_log.h"
#include "sorvik_utils/log.h"

namespace framework::networking::connectivity::internal {

// A flag as the lines print it.
inline const char* yes_no(bool flag) { return flag ? "1" : "0"; }

using foundation::QXLogLevel;

// Receives every line while installed; null restores the object layer's log.
using LogSink = void (*)(QXLogLevel level, const std::string& message);
LogSink exchange_log_sink(LogSink sink);

void write_line(QXLogLevel level, const std::string& message, const std::source_location& where);

template <typename... Args>
struct Line {
  fmt::format_string<Args...> format;
  std::source_location where;
  template <typename S>
  consteval Line(const S& text, std::source_location at = std::source_location::current())  // NOLINT
      : format(text), where(at) {}
};

template <typename... Args>
void log(QXLogLevel level, Line<std::type_identity_t<Args>...> line, Args&&... args) {
  write_line(level, fmt::format(line.format, std::forward<Args>(args)...), line.where);
}
template <typename... Args>
void log_error(Line<std::type_identity_t<Args>...> line, Args&&... args) {
  write_line(QXLogLevel::Error, fmt::format(line.format, std::forward<Args>(args)...), line.where);
}
template <typename... Args>
void log_warn(Line<std::type_identity_t<Args>...> line, Args&&... args) {
  write_line(QXLogLevel::Warn, fmt::format(line.format, std::forward<Args>(args)...), line.where);
}
template <typename... Args>
void log_info(Line<std::type_identity_t<Args>...> line, Args&&... args) {
  write_line(QXLogLevel::Info, fmt::format(line.format, std::forward<Args>(args)...), line.where);
}

// A line a peer can cause at will (a message on a channel it picks): one `limit` per call site, a
// static, so that a flood writes a few lines with their counts.
template <typename... Args>
void log_limited(sorvik_utils::log::RateLimit& limit, QXLogLevel level, Line<std::type_identity_t<Args>...> line,
                 Args&&... args) {
  if (auto text = limit.admitted([&] { return fmt::format(line.format, std::forward<Args>(args)...); })) {
    write_line(level, *text, line.where);
  }
}

// "%p" of an object: 0x followed by its address in hexadecimal.
std::string address_text(const void* object);

}  // namespace framework::networking::connectivity::internal
