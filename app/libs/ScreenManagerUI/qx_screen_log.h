// Where the log lines of the screen selection, the selection manager and the screen helpers go:
// the engine's log, unless a sink is installed (tests record the lines there with
// ScopedScreenLogSink). Safe from any thread.
#pragma once

#include <source_location>
#include <string>

#include "engine/sorvik_utils/log.h"
#include "framework/Foundation/qx_log_sink.h"

namespace app::screen_manager_ui {

using framework::foundation::QXLogLevel;

// An empty sink restores the engine's log.
void installScreenLogSink(framework::foundation::QXLogSink sink);
void screenLog(QXLogLevel level, const std::string& message, std::source_location where = std::source_location::current());
// For a line the tablet can cause at will (each selection it asks for): `make()`'s text through
// `limit`, a static of the call site.
template <typename Make>
void screenLog(sorvik_utils::log::RateLimit& limit, QXLogLevel level, Make&& make,
               std::source_location where = std::source_location::current()) {
  if (auto line = limit.admitted(std::forward<Make>(make))) screenLog(level, *line, where);
}

// Installs a sink while it lives, then restores the engine's log.
class ScopedScreenLogSink {
 public:
  explicit ScopedScreenLogSink(framework::foundation::QXLogSink sink) { installScreenLogSink(std::move(sink)); }
  ~ScopedScreenLogSink() { installScreenLogSink({}); }
  ScopedScreenLogSink(const ScopedScreenLogSink&) = delete;
  ScopedScreenLogSink& operator=(const ScopedScreenLogSink&) = delete;
};

}  // namespace app::screen_manager_ui
