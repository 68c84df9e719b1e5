/*
 * Compares dotted version strings and turns byte counts into short decimal text. Versions are
 * split into three numbers and compared in order, so text such as "10.15" counts as newer than
 * 10.9. Byte counts go through a table of units, and the bandwidth text is built from two such
 * results, one for bytes and one for bits.
 */
#include "app/Orivane/Orivane/bundle_version.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace app::orivane {
namespace {

// The leading number of `part` after blanks, as an integer value reads it; 0 when there is none
// or it is negative.
std::uint64_t integer_value(std::string_view part) {
  std::size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
  if (i < part.size() && part[i] == '+') ++i;
  std::uint64_t value = 0;
  // Stops at the first character that is not a digit, so "7b2" reads 7 and "-3" reads 0.
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) value = value * 10 + static_cast<std::uint64_t>(part[i] - '0');
  return value;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, or the loop would never end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `value` with `decimals` places, trailing zeros and a bare point dropped.
std::string trimmed(double value, int decimals) {
  std::string text = fmt::format("{:.{}f}", value, decimals);
  // Without a point the zeros are significant: "120" must not become "12".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

bool isGreaterThanOrEqualToMajorVersion(std::string_view version, std::uint64_t major, std::uint64_t minor,
                                        std::uint64_t patch) {
  // Parts that the string lacks stay 0, so "10.4" equals 10.4.0.
  std::array<std::uint64_t, 3> parts{};
  std::size_t index = 0, start = 0;
  while (index < parts.size()) {
    const std::size_t point = version.find('.', start);
    parts[index++] = integer_value(version.substr(start, point == std::string_view::npos ? point : point - start));
    if (point == std::string_view::npos) break;
    start = point + 1;
  }
  return std::tie(parts[0], parts[1], parts[2]) >= std::tie(major, minor, patch);
}

std::string byteCountString(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const std::string sign = bytes < 0 ? "-" : "";
  const double size = std::fabs(static_cast<double>(bytes));
  if (size < 1000) return fmt::format("{}{} {}", sign, trimmed(size, 0), size == 1 ? "byte" : "bytes");
  struct Unit {
    const char* name;
    double scale;
    int decimals;
  };
  static constexpr std::array<Unit, 5> kUnits = {{{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}}};
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    const Unit& unit = kUnits[i];
    // Rounded before the comparison, so the choice of unit sees the number that is shown. 1250000
    // bytes give 1.25, then 12.5 rounded to 13, then "1.3 MB".
    const double shown = std::round(size / unit.scale * std::pow(10, unit.decimals)) / std::pow(10, unit.decimals);
    // 999 999 bytes round to 1000 KB, which reads as the next unit.
    if (shown < 1000 || i + 1 == kUnits.size()) return fmt::format("{}{} {}", sign, trimmed(shown, unit.decimals), unit.name);
  }
  // Not reached, since the last unit accepts whatever size is left.
  return {};
}

std::string bandwidthStringForBytecount(std::int64_t bytes_per_second) {
  const std::string bits = replaced(replaced(byteCountString(bytes_per_second * 8), "MB", "Mbps"), "KB", "Kbps");
  return fmt::format("{}/s\n{}", byteCountString(bytes_per_second), bits);
}

}  // namespace app::orivane
