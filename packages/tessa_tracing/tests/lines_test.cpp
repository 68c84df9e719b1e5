/*
 * Pins the exact text a log record is turned into, as a JSON row, a console line and a bare
 * timestamp. Records are built by hand and rendered at fixed instants, so the expected strings can
 * be written out in full. The JSON rows are then parsed again, which catches a row that matches
 * its expected text but that a reader would refuse. The append functions add to a string the
 * caller owns, so each check starts from an empty one.
 */
#include <gtest/gtest.h>

#include <string>

#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/utf8.h"
#include "support.h"
#include "tessa_tracing/lines.h"

namespace tessa_tracing {
namespace {

using sorvik_utils::log::ForeignSource;
using sorvik_utils::log::Level;
using sorvik_utils::log::Record;
using testing::utc;

// The two expected texts treat the line end differently: json leaves out the closing newline,
// which the loop adds before comparing, while console already carries its own.
struct GoldenLine {
  const char* what;
  Record record;
  std::string json;
  std::string console;  // without colours, file and line shown
};

// 123 microseconds has to print as .000123; a formatter that dropped the leading zeros or took the
// value for milliseconds would fail every row below.
const TimePoint kAt = utc(2026, 12, 17, 22, 21, 10, 123);

TEST(RecordLines, GoldenLinesOfEngineAndCExportRecordsReadBackInOrder) {
  // The first message ends in a newline: JSON escapes it, while the console keeps it raw and adds
  // its own, hence two at the end. Console levels are right-aligned to five characters, so INFO
  // and WARN get an extra space. A record with a ForeignSource gets log.target even when the place
  // is unknown, but log.file and log.line appear only when they are known. An empty thread name
  // leaves out threadName altogether, while threadId stays.
  const GoldenLine cases[] = {
      {"engine record, named thread",
       Record{Level::Info, "sorvik_server::manager", "Started \"x\"\n", "sorvik_server: manager", 3, std::nullopt},
       R"j({"timestamp":"2026-12-17T22:21:10.000123Z","level":"INFO","message":"Started \"x\"\n",)j"
       R"j("target":"sorvik_server::manager","threadName":"sorvik_server: manager","threadId":"ThreadId(3)"})j",
       "2026-12-17T22:21:10.000123Z  INFO sorvik_server::manager: Started \"x\"\n\n"},
      {"engine record, unnamed thread", Record{Level::Trace, "t", "m", "", 1, std::nullopt},
       R"j({"timestamp":"2026-12-17T22:21:10.000123Z","level":"TRACE","message":"m","target":"t","threadId":"ThreadId(1)"})j",
       "2026-12-17T22:21:10.000123Z TRACE t: m\n"},
      {"C export record with file and line",
       Record{Level::Warn, "Orivane::App", "low", "", 12, ForeignSource{"AppDelegate.m", 88}},
       R"j({"timestamp":"2026-12-17T22:21:10.000123Z","level":"WARN","message":"low","log.target":"Orivane::App",)j"
       R"j("log.file":"AppDelegate.m","log.line":88,"target":"Orivane::App","threadId":"ThreadId(12)"})j",
       "2026-12-17T22:21:10.000123Z  WARN Orivane::App: AppDelegate.m:88: low\n"},
      {"C export record, place unknown, named thread",
       Record{Level::Error, "Orivane", "bad", "main queue", 2, ForeignSource{}},
       R"j({"timestamp":"2026-12-17T22:21:10.000123Z","level":"ERROR","message":"bad","log.target":"Orivane",)j"
       R"j("target":"Orivane","threadName":"main queue","threadId":"ThreadId(2)"})j",
       "2026-12-17T22:21:10.000123Z ERROR Orivane: bad\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string json;
    append_json_line(json, c.record, kAt);
    EXPECT_EQ(json, c.json + "\n");
    std::string console;
    // The first flag of ConsoleStyle turns on colours, the second the file and line.
    append_console_line(console, c.record, kAt, ConsoleStyle{false, true});
    EXPECT_EQ(console, c.console);

    sorvik_utils::json::reader::Reader reader(json);
    auto value = reader.parse_value();
    // The assertion ends the whole test, not just this case, because the lines below dereference
    // the parsed value.
    ASSERT_TRUE(value) << value.error().text();
    const auto* object = value->as_object();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(*object->at("message").as_string(), c.record.message);
    EXPECT_EQ(*object->at("target").as_string(), c.record.target);
    // Checks that the key is absent for an unnamed thread, not present with an empty string.
    EXPECT_EQ(object->count("threadName"), c.record.thread.empty() ? 0u : 1u);
  }
}

TEST(RecordLines, ConsoleLinesHideFileAndLineWhenAskedAndColourOnlyWithAnsi) {
  // The record has a place, so its absence from the plain line is due to the style and not to
  // missing data.
  const Record record{Level::Debug, "app", "hi", "", 1, ForeignSource{"a.m", 7}};
  std::string plain, coloured;
  append_console_line(plain, record, kAt, ConsoleStyle{false, false});
  append_console_line(coloured, record, kAt, ConsoleStyle{true, true});
  EXPECT_EQ(plain, "2026-12-17T22:21:10.000123Z DEBUG app: hi\n");
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // The colour is reset right after the level name, so the rest of the line keeps the terminal's
  // own colour.
  EXPECT_NE(coloured.find("\x1b[34mDEBUG\x1b[0m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("a.m:7: hi"), std::string::npos) << coloured;
}

// File names and foreign texts reach records raw; the row stays JSON a UTF-8 reader accepts.
TEST(RecordLines, BytesThatAreNotUtf8BecomeReplacementCharactersInTheJsonRow) {
  // key is the JSON field that carries the damaged bytes, and shown is what a reader must get back
  // from it.
  struct Case {
    const char* what;
    Record record;
    const char* key;
    std::string shown;
  };
  // Each damaged spot gives one replacement character, not one per byte: E2 82 is two bytes of a
  // three-byte sequence and becomes a single EF BF BD. The message ending in C3 also shows that an
  // unfinished sequence must not swallow the quote that closes the JSON string.
  const Case cases[] = {
      {"message with a lone continuation byte", Record{Level::Info, "t", "file \x80.log", "", 1, std::nullopt},
       "message", "file \xEF\xBF\xBD.log"},
      {"message cut inside a sequence", Record{Level::Info, "t", "caf\xC3", "", 1, std::nullopt}, "message",
       "caf\xEF\xBF\xBD"},
      {"thread name", Record{Level::Warn, "t", "m", "w\xFF", 2, std::nullopt}, "threadName", "w\xEF\xBF\xBD"},
      {"target", Record{Level::Error, "x\xFEy", "m", "", 3, std::nullopt}, "target", "x\xEF\xBF\xBDy"},
      {"C export file name", Record{Level::Debug, "t", "m", "", 4, ForeignSource{"A\xE2\x82.m", 9}}, "log.file",
       "A\xEF\xBF\xBD.m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string json;
    append_json_line(json, c.record, kAt);
    // Tested on the raw row first, so the result does not depend on how strict the JSON reader is
    // about bytes.
    EXPECT_TRUE(sorvik_utils::utf8::is_valid(json)) << json;
    sorvik_utils::json::reader::Reader reader(json);
    auto value = reader.parse_value();
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(*value->as_object()->at(c.key).as_string(), c.shown);
  }
}

TEST(RecordLines, TimestampsAreUtcWithExactlySixFractionDigits) {
  // In the second row the extra 999 nanoseconds must be cut off; rounding up would carry through
  // every field to 2000-01-01. The first row shows zero padding and a zero fraction still written
  // with six digits, the third a leap day.
  const std::pair<TimePoint, std::string> table[] = {
      {utc(2026, 1, 2, 3, 4, 5), "2026-01-02T03:04:05.000000Z"},
      {utc(1999, 12, 31, 23, 59, 59, 999999) + std::chrono::nanoseconds(999), "1999-12-31T23:59:59.999999Z"},
      {utc(2028, 2, 29, 12), "2028-02-29T12:00:00.000000Z"},
  };
  for (const auto& [time, text] : table) {
    std::string out;
    append_timestamp(out, time);
    EXPECT_EQ(out, text);
    // The date helper has to agree with the timestamp's first ten characters, so that both put an
    // instant on the same UTC day.
    EXPECT_EQ(utc_date(time), text.substr(0, 10));
  }
}

}  // namespace
}  // namespace tessa_tracing
