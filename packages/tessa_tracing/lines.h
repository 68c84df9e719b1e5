// The two written forms of a record: the compact JSON line of the files and the console line.
// Plain functions of the record and its time; safe on any thread.
#pragma once

#include <string>

#include "sorvik_utils/log.h"
#include "tessa_tracing/clock.h"

namespace tessa_tracing {

// "2026-12-17T22:21:10.123456Z": UTC, exactly six fraction digits.
void append_timestamp(std::string& out, TimePoint time);
// "2026-12-17": the UTC date.
std::string utc_date(TimePoint time);

// One JSON object and a line feed; keys in order "timestamp", "level", "message", for records of
// the C logging export "log.target" and, when known, "log.file" and "log.line", then "target",
// "threadName" (left out when the thread has none) and "threadId" ("ThreadId(n)").
void append_json_line(std::string& out, const sorvik_utils::log::Record& record, TimePoint time);

struct ConsoleStyle {
  bool ansi = true;                // terminal colour codes
  bool show_file_and_line = true;  // when the record knows them
};

// Time, level, target, file and line, message and a line feed; no thread name or id.
void append_console_line(std::string& out, const sorvik_utils::log::Record& record, TimePoint time,
                         ConsoleStyle style);

}  // namespace tessa_tracing
