// Where the log lines of the screen selection, the selection manager and the screen helpers go:
// the engine's log, unless a sink is installed (tests record the lines there with
// RecordingScreenLog). Safe from any thread.
#pragma once

#include <mutex>
#include <source_location>
#include <string>
#include <vector>

#include "framework/Foundation/qx_log_sink.h"

namespace app::screen_manager_ui {

using framework::foundation::QXLogLevel;

// An empty sink restores the engine's log.
void installScreenLogSink(framework::foundation::QXLogSink sink);
void screenLog(QXLogLevel level, const std::string& message, std::source_location where = std::source_location::current());

// Installs itself as the sink while it lives and keeps every line.
class RecordingScreenLog {
 public:
  struct Line {
    QXLogLevel level;
    std::string message;
  };
  RecordingScreenLog();
  ~RecordingScreenLog();
  RecordingScreenLog(const RecordingScreenLog&) = delete;
  RecordingScreenLog& operator=(const RecordingScreenLog&) = delete;

  std::vector<Line> lines() const;
  // Lines at this level whose message equals `message`.
  std::size_t count(QXLogLevel level, const std::string& message) const;

 private:
  mutable std::mutex lock_;
  std::vector<Line> lines_;
};

}  // namespace app::screen_manager_ui
