/*
 * Turns a test report into JSON text and back through one constant table per record type. Each
 * table pairs JSON names with struct members and serves both writing and reading, so the two
 * directions cannot drift apart. to_json and from_json start at the report's codec; its test lines
 * and durations have codecs of their own here.
 */
#include "tessa_reporting/vexa.h"

#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/json/record.h"
#include "sorvik_utils/json/writer.h"

namespace sorvik_utils::json::codec {

namespace {

namespace tv = tessa_reporting::vexa;

// The quoted names are the JSON format itself: renaming one makes reports written earlier
// unreadable, while renaming the C++ member alone does not.
constexpr auto kDuration = json::record<tv::Duration>("Duration",
    json::member("secs", &tv::Duration::secs),
    json::member("nanos", &tv::Duration::nanos));

constexpr auto kTestDetails = json::record<tv::TestDetails>("TestDetails",
    json::member("status", &tv::TestDetails::status),
    json::member("name", &tv::TestDetails::name),
    json::member("message", &tv::TestDetails::message),
    json::member("duration", &tv::TestDetails::duration),
    json::member("index", &tv::TestDetails::index));

// A new member must be added here as well as to the struct, or it is left out of the JSON and
// comes back with its default.
constexpr auto kVexaTestReport = json::record<tv::VexaTestReport>("VexaTestReport",
    json::member("unit_type", &tv::VexaTestReport::unit_type),
    json::member("firmware_version", &tv::VexaTestReport::firmware_version),
    json::member("result", &tv::VexaTestReport::result),
    json::member("tests", &tv::VexaTestReport::tests),
    json::member("duration", &tv::VexaTestReport::duration));

}  // namespace

void Codec<tv::Duration>::write(Writer& w, const tv::Duration& v) { kDuration.write(w, v); }
Result<tv::Duration> Codec<tv::Duration>::read(Reader& r) { return kDuration.read(r); }

void Codec<tv::TestDetails>::write(Writer& w, const tv::TestDetails& v) { kTestDetails.write(w, v); }
Result<tv::TestDetails> Codec<tv::TestDetails>::read(Reader& r) { return kTestDetails.read(r); }

void Codec<tv::VexaTestReport>::write(Writer& w, const tv::VexaTestReport& v) { kVexaTestReport.write(w, v); }
Result<tv::VexaTestReport> Codec<tv::VexaTestReport>::read(Reader& r) { return kVexaTestReport.read(r); }

}  // namespace sorvik_utils::json::codec

namespace tessa_reporting::vexa {

std::string to_json(const VexaTestReport& report) {
  std::string out;
  sorvik_utils::json::Writer w(out);
  sorvik_utils::json::codec::Codec<VexaTestReport>::write(w, report);
  return out;
}

std::expected<VexaTestReport, std::string> from_json(std::string_view text) {
  sorvik_utils::json::Reader r(text);
  auto report = sorvik_utils::json::codec::Codec<VexaTestReport>::read(r);
  if (!report) return std::unexpected(report.error().text());
  // A report that was read well is still refused when finish fails, so both checks must pass.
  if (auto end = r.finish(); !end) return std::unexpected(end.error().text());
  // Moving out of the result avoids copying the strings and the list of tests.
  return std::move(*report);
}

}  // namespace tessa_reporting::vexa
