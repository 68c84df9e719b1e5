// Input: the response body, any bytes.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_utils/json/writer.h"
#include "tessa_accessories/whats_new.h"

using sorvik_fuzz::require;

namespace {

bool https_link(std::string_view link) {
  constexpr std::string_view kScheme = "https://";
  if (link.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    // tolower is undefined for negative values other than EOF, so bytes above 127 are made
    // unsigned first.
    if (std::tolower(static_cast<unsigned char>(link[i])) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

// An accepted report is written out as a JSON array of timestamp, url and default_url, then read
// again and compared with the first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  const auto report =
      tessa_accessories::read_whats_new_report(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!report) {
    require(!report.error().empty(), "a refusal without text");
    return 0;
  }
  require(https_link(report->url) && https_link(report->default_url), "a link that is not https was taken");
  std::string text = "[\"" + sorvik_utils::json::codec::format_timestamp(report->timestamp) + "\",";
  sorvik_utils::json::writer::append_string(text, report->url);
  text += ',';
  // The links go through append_string because they come from the input and may need escaping.
  sorvik_utils::json::writer::append_string(text, report->default_url);
  text += ']';
  const auto again = tessa_accessories::read_whats_new_report(text);
  require(again.has_value() && *again == *report, "the array form of a report does not read back the same");
  return 0;
}
