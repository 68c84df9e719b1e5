// The report record of one factory test run of a display dongle unit, and its JSON form: an object
// of its members in declaration order, durations as {"secs", "nanos"}. Plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_utils/json/codec.h"

namespace tessa_reporting::vexa {

// Elapsed time: whole seconds and nanoseconds.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

// One test line.
struct TestDetails {
  std::string status;  // "Pending", "Running", "Skipped", "OK" or "FAIL"
  std::string name;
  std::string message;
  Duration duration;
  std::uint8_t index = 0;
  friend bool operator==(const TestDetails&, const TestDetails&) = default;
};

struct VexaTestReport {
  std::string unit_type;         // "USB-C", "mDP", ...
  std::string firmware_version;  // "1.4.2 (345) 3af0"
  std::string result;            // "OK" or "FAIL"
  std::vector<TestDetails> tests;
  Duration duration;
  friend bool operator==(const VexaTestReport&, const VexaTestReport&) = default;
};

// The report as compact JSON text, and back.
std::string to_json(const VexaTestReport& report);
std::expected<VexaTestReport, std::string> from_json(std::string_view text);

}  // namespace tessa_reporting::vexa

namespace sorvik_utils::json::codec {

#define TESSA_REPORTING_CODEC(T)              \
  template <>                                 \
  struct Codec<T> {                           \
    static void write(Writer& w, const T& v); \
    static Result<T> read(Reader& r);         \
  };

TESSA_REPORTING_CODEC(tessa_reporting::vexa::Duration)
TESSA_REPORTING_CODEC(tessa_reporting::vexa::TestDetails)
TESSA_REPORTING_CODEC(tessa_reporting::vexa::VexaTestReport)

#undef TESSA_REPORTING_CODEC

}  // namespace sorvik_utils::json::codec
