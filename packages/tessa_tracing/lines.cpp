/*
 * Turns a log record and its time into text, appending to a string the caller owns. The JSON form
 * goes through the JSON writer, with free texts repaired to valid UTF-8 first; the console form is
 * put together piece by piece, with colour codes only when the style asks for them. Both forms
 * share the same UTC timestamp, and the date text also goes into the names of the daily log files.
 * Nothing is kept between calls.
 */
#include "tessa_tracing/lines.h"

#include <fmt/format.h>

#include "sorvik_utils/json/writer.h"
#include "sorvik_utils/utf8.h"

namespace tessa_tracing {
namespace {

using sorvik_utils::log::Level;
using sorvik_utils::log::Record;

std::string_view colour_of(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
    case Level::Off: break;
  }
  return "";
}

// Texts reach records raw (file names, foreign messages); a row must stay UTF-8 JSON.
void text(sorvik_utils::json::Writer& json, std::string_view value) {
  if (sorvik_utils::utf8::is_valid(value)) {
    json.string(value);
  } else {
    json.string(sorvik_utils::utf8::lossy(value));
  }
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

void append_timestamp(std::string& out, TimePoint time) {
  using namespace std::chrono;
  // floor rounds towards the past, for times before 1970 too, so micros - day stays from 0 to just
  // under 24 hours. A time 250 microseconds past 08:30:00 gives "08:30:00.000250".
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                 clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::string utc_date(TimePoint time) {
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

void append_json_line(std::string& out, const Record& record, TimePoint time) {
  sorvik_utils::json::Writer json(out);
  json.begin_object();
  json.key("timestamp");
  std::string stamp;
  append_timestamp(stamp, time);
  json.string(stamp);
  json.key("level");
  json.string(sorvik_utils::log::level_name(record.level));
  json.key("message");
  text(json, record.message);
  // Only foreign records get the "log." keys; their target is then written twice, here and under
  // the common key below.
  if (record.foreign) {
    json.key("log.target");
    text(json, record.target);
    if (record.foreign->file) {
      json.key("log.file");
      text(json, *record.foreign->file);
    }
    if (record.foreign->line) {
      json.key("log.line");
      json.unsigned_integer(*record.foreign->line);
    }
  }
  json.key("target");
  text(json, record.target);
  if (!record.thread.empty()) {
    json.key("threadName");
    text(json, record.thread);
  }
  json.key("threadId");
  json.string(fmt::format("ThreadId({})", record.thread_id));
  json.end_object();
  out += '\n';
}

void append_console_line(std::string& out, const Record& record, TimePoint time, ConsoleStyle style) {
  if (style.ansi) out += kDim;
  append_timestamp(out, time);
  if (style.ansi) out += kReset;
  out += ' ';
  if (style.ansi) out += colour_of(record.level);
  // Right-aligned to five characters so that the targets line up: INFO becomes " INFO", while
  // DEBUG fills the width.
  fmt::format_to(std::back_inserter(out), "{:>5}", sorvik_utils::log::level_name(record.level));
  if (style.ansi) out += kReset;
  out += ' ';
  if (style.ansi) out += kDim;
  out += record.target;
  out += ':';
  if (style.ansi) out += kReset;
  // A line number is shown only behind a file name, as in "AppDelegate.m:12:"; the JSON form
  // writes either one without the other.
  if (style.show_file_and_line && record.foreign && record.foreign->file) {
    out += ' ';
    out += *record.foreign->file;
    if (record.foreign->line) fmt::format_to(std::back_inserter(out), ":{}", *record.foreign->line);
    out += ':';
  }
  out += ' ';
  out += record.message;
  out += '\n';
}

}  // namespace tessa_tracing
