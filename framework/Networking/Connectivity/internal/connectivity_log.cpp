/*
 * Passes each finished line to the installed sink or, with none, to the object layer's log
 * together with the call site's file and line.
 */
#include "framework/Networking/Connectivity/internal/connectivity_log.h"

#include <atomic>

namespace framework::networking::connectivity::internal {
namespace {
std::atomic<LogSink> installed_sink{nullptr};
}  // namespace

// Answers the previous sink, so that a caller can put it back.
LogSink exchange_log_sink(LogSink sink) { return installed_sink.exchange(sink); }

void write_line(QXLogLevel level, const std::string& message, const std::source_location& where) {
  // Loaded once, so a sink taken out meanwhile cannot turn null between the test and the call.
  if (const LogSink sink = installed_sink.load()) {
    sink(level, message);
    return;
  }
  __QXLogPreFormatted(foundation::level_number(level), where.file_name(), static_cast<int>(where.line()),
                      message.c_str());
}

std::string address_text(const void* object) { return fmt::format("{}", object); }

}  // namespace framework::networking::connectivity::internal
