/*
 * Collects an identity's ".jsonl" tracing files, leaving out those whose name carries a date more
 * than seven days back. The pattern from identity_log_pattern finds the candidates, and a filter
 * given to container_from_glob parses the date out of each name. File times are not consulted;
 * only the name decides.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>

#include "sorvik_utils/log.h"
#include "tessa_diagnostics/diagnostics/log_files.h"
#include "tessa_diagnostics/files.h"
#include "tessa_diagnostics/internal/log_folder.h"
#include "tessa_diagnostics/internal/log_target.h"
#include "tessa_diagnostics/reporter.h"

namespace tessa_diagnostics::diagnostics {

namespace {

constexpr std::chrono::days kMaxTracingAge{7};
constexpr std::string_view kTracingExtension = ".jsonl";

// The calendar day in the local time zone, without a time of day. tm_year counts from 1900 and
// tm_mon from 0, so 124 and 2 stand for March 2024.
std::chrono::sys_days local_date(TimePoint at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm fields{};
  ::localtime_r(&seconds, &fields);
  return std::chrono::sys_days{std::chrono::year{fields.tm_year + 1900} / (fields.tm_mon + 1) / fields.tm_mday};
}

// Reads digits from the front of `text` into `value`: between `min` and `max` of them.
bool take_number(std::string_view& text, std::size_t min, std::size_t max, int& value) {
  // Stopping at `max` digits keeps the value small enough for an int, so from_chars cannot
  // overflow. With a maximum of 2, "123" yields 12 and leaves "3", which the caller's next check
  // rejects.
  std::size_t n = 0;
  while (n < text.size() && n < max && text[n] >= '0' && text[n] <= '9') ++n;
  if (n < min) return false;
  std::from_chars(text.data(), text.data() + n, value);
  text.remove_prefix(n);
  return true;
}

bool take_dash(std::string_view& text) {
  if (text.empty() || text.front() != '-') return false;
  text.remove_prefix(1);
  return true;
}

// The whole of `text` as "%Y-%m-%d": a valid calendar date or none.
std::optional<std::chrono::sys_days> parse_date(std::string_view text) {
  int year = 0;
  int month = 0;
  int day = 0;
  // Each call consumes what it matched, so the order of the operands is the format. The last test
  // refuses trailing text, as in "2024-03-02x".
  if (!take_number(text, 1, 4, year) || !take_dash(text) || !take_number(text, 1, 2, month) || !take_dash(text) ||
      !take_number(text, 1, 2, day) || !text.empty()) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Must come before the conversion, which would carry 2024-02-30 over to 1 March.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date};
}

}  // namespace

std::expected<DiagnosticOutput, Error> Tracings::run(const Reporter& reporter) const {
  const auto& identity = reporter.app_info().identity;
  const auto pattern = internal::identity_log_pattern(
      identity, kTracingExtension, "failed to get log/tracing directory for {}", "Using log/tracing dir: {}");
  if (!pattern) return DiagnosticOutput{Data{}, id()};
  // Whole days: on 2024-03-10 the cutoff is 2024-03-03. A file of that day is kept because the
  // comparison below is strict, and one of 2024-03-02 is skipped.
  const auto cutoff = local_date(reporter.now()) - kMaxTracingAge;
  const auto prefix = identity.filename() + ".";
  const auto recent = [&](const std::filesystem::path&, const std::string& name) {
    // substr throws when it starts past the end, so the start is capped for names shorter than the
    // prefix.
    const std::string_view rest = std::string_view(name).substr(std::min(prefix.size(), name.size()));
    if (!name.starts_with(prefix) || rest.size() < kTracingExtension.size() || !rest.ends_with(kTracingExtension)) {
      return true;
    }
    // With the prefix "app.", the name "app.2024-03-02.jsonl" leaves "2024-03-02" here.
    const auto date = parse_date(rest.substr(0, rest.size() - kTracingExtension.size()));
    if (date && *date < cutoff) {
      sorvik_utils::log::debug(internal::kLogTarget, "skipping old tracing file: {}", name);
      return false;
    }
    // Undated names, other texts and dates to come are all kept.
    return true;
  };
  return container_output(id(), container_from_glob(*pattern, recent));
}

}  // namespace tessa_diagnostics::diagnostics
