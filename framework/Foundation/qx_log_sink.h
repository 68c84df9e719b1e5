// Where an object's log lines go: the engine's log through __QXLogPreFormatted, unless its owner
// gave a sink of its own (tests record the lines there). The line's source file and line come from
// where write() is called. Safe from any thread when the sink is.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "framework/Foundation/qx_log.h"

namespace framework::foundation {

using QXLogSink = std::function<void(QXLogLevel level, std::string_view file, int line, const std::string& message)>;

class QXLogWriter {
 public:
  // An empty sink means the engine's log.
  explicit QXLogWriter(QXLogSink sink = {});

  void write(QXLogLevel level, const std::string& message,
             std::source_location where = std::source_location::current()) const;
  // "Assertion failure: <condition> in <method> on line <file>:<line>. <message>" at Error.
  void assertion(std::string_view condition, std::string_view message,
                 std::source_location where = std::source_location::current()) const;

 private:
  QXLogSink sink_;
};

}  // namespace framework::foundation
