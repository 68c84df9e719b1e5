/*
 * Converts a property-list pressure curve into the curve type the store uses. Each entry of the
 * point array is turned into exactly one point, so positions and count survive even when an entry
 * cannot be read. Text entries go through the point parser, which cuts off the outer characters,
 * splits at commas and reads two numbers; unreadable numbers become zero there, while a malformed
 * text is left to the caller to replace.
 */
#include "sorvik_runtime/sorvik_runtime/store/drawing/legacy_curve.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/legacy.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store::drawing::legacy_curve {

namespace {

constexpr std::string_view kLogTarget = "sorvik_runtime::store::legacy_importer";

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

float read_float_or_zero(std::string_view s) {
  // std::from_chars accepts a leading minus but not a plus, so one plus is dropped here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  float value = 0.0f;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole piece must be consumed: "0.5" reads as 0.5, but "0.5x", an empty piece or a number
  // out of float range gives 0.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0.0f;
  return value;
}

}  // namespace

// "{0.25, 0.5}" is cut to "0.25, 0.5", split into "0.25" and " 0.5", and gives the point (0.25,
// 0.5).
std::optional<types::Point> parse_apple_point_str(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  // The outer characters are removed as one byte each, which would split a multi-byte UTF-8
  // character.
  const auto single_byte = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (!single_byte(text.front()) || !single_byte(text.back())) return std::nullopt;
  std::string_view inner = text.substr(1, text.size() - 2);
  std::vector<std::string_view> pieces;
  while (true) {
    const auto comma = inner.find(',');
    // With no comma left, the npos count makes substr take the whole remainder, so the last piece
    // is stored before the loop ends. An empty inner text still yields one empty piece.
    pieces.push_back(inner.substr(0, comma));
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  // Pieces after the second are ignored, so "{1, 2, 3}" gives (1, 2).
  if (pieces.size() < 2) return std::nullopt;
  return types::Point{read_float_or_zero(trim(pieces[0])), read_float_or_zero(trim(pieces[1]))};
}

std::optional<pressure::PressureCurve> process_pressure_curve(plist_t curve) {
  if (curve == nullptr || plist_get_node_type(curve) != PLIST_DICT) return std::nullopt;
  plist_t points = plist_dict_get_item(curve, "dataPoints");
  if (points == nullptr || plist_get_node_type(points) != PLIST_ARRAY) return std::nullopt;

  // The point list is emptied explicitly because a default PressureCurve already holds (0, 0) and
  // (1, 1), and the parsed points would be added after them.
  pressure::PressureCurve out{std::nullopt, {}};
  // An empty array gives a curve without points, not an empty optional.
  const std::uint32_t n = plist_array_get_size(points);
  for (std::uint32_t i = 0; i < n; ++i) {
    plist_t element = plist_array_get_item(points, i);
    const plist_type kind = plist_get_node_type(element);
    if (kind == PLIST_STRING) {
      char* raw = nullptr;
      plist_get_string_val(element, &raw);
      // The text is copied before the buffer is released: libplist allocates it for the caller,
      // and the warning below still needs the text.
      const std::string text = raw != nullptr ? raw : "";
      std::free(raw);
      if (auto p = parse_apple_point_str(text)) {
        out.data_points.push_back(*p);
      } else {
        sorvik_utils::log::warn(kLogTarget, "Failed to parse point: {}", text);
        out.data_points.push_back({0, 0});
      }
    } else if (kind == PLIST_DATA && i < 2) {
      // The archived form of the default curve's two points.
      out.data_points.push_back(i == 0 ? types::Point{0, 0} : types::Point{1, 1});
    } else {
      sorvik_utils::log::warn(kLogTarget, "Unexpected type for custom curve point: {}",
                              workspace::app_profiles::model::legacy::debug_form(element));
      out.data_points.push_back({0, 0});
    }
  }
  return out;
}

}  // namespace sorvik_runtime::store::drawing::legacy_curve
