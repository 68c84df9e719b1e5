// Where the log lines of the screen selection, the selection manager and the screen helpers go:
// the engine's log, unless a sink is installed (tests record the lines there with
// ScopedScreenLogSink). Safe from any thread.
#pragma once

#include <source_location>
#include <string>

#include "framework/Foundation/qx_log_sink.h"

namespace app::screen_manager_ui {

using framework::foundation::QXLogLevel;

// An empty sink restores the engine's log.
void installScreenLogSink(framework::foundation::QXLogSink sink);
void screenLog(QXLogLevel level, const std::string& message, std::source_location where = std::source_location::current());

// Installs a sink while it lives, then restores the engine's log.
class ScopedScreenLogSink {
 public:
  explicit ScopedScreenLogSink(framework::foundation::QXLogSink sink) { installScreenLogSink(std::move(sink)); }
  ~ScopedScreenLogSink() { installScreenLogSink({}); }
  ScopedScreenLogSink(const ScopedScreenLogSink&) = delete;
  ScopedScreenLogSink& operator=(const ScopedScreenLogSink&) = delete;
};

}  // namespace app::screen_manager_ui
