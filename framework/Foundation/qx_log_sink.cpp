/*
 * Sends a line to the owner's sink or, without one, to the engine, never to both. assertion builds
 * its text and goes through write, so a sink sees assertion lines too.
 */
#include "framework/Foundation/qx_log_sink.h"

#include <fmt/format.h>

#include "framework/Foundation/qx_assertion_text.h"

namespace framework::foundation {

QXLogWriter::QXLogWriter(QXLogSink sink) : sink_(std::move(sink)) {}

void QXLogWriter::write(QXLogLevel level, const std::string& message, std::source_location where) const {
  const int line = static_cast<int>(where.line());
  if (sink_) {
    sink_(level, where.file_name(), line, message);
  } else {
    __QXLogPreFormatted(level_number(level), where.file_name(), line, message.c_str());
  }
}

void QXLogWriter::assertion(std::string_view condition, std::string_view message, std::source_location where) const {
  // The location is passed on, since the default argument would name this call instead of the
  // failed assertion.
  write(QXLogLevel::Error,
        QXAssertionText(condition, where.function_name(), where.file_name(), static_cast<int>(where.line()), message),
        where);
}

}  // namespace framework::foundation
