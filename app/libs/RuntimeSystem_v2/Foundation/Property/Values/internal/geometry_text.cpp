/*
 * Converts points, sizes and rectangles to brace-delimited text and back. Writing nests the point
 * and size texts inside the rectangle's; reading ignores the punctuation and only collects numbers
 * in order, falling back to a default-constructed geometry when there are too few.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/internal/geometry_text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>

namespace app::runtime_system::internal {
namespace {

using framework::foundation::CGPoint;
using framework::foundation::CGRect;
using framework::foundation::CGSize;

// The first N numbers of the text, in order; none when fewer are there.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(std::string_view text) {
  std::array<double, N> out{};
  std::size_t found = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end && found < N) {
    double number = 0.0;
    const auto [next, error] = std::from_chars(at, end, number);
    // Resuming at next keeps the rest of a number from being read again; otherwise one character,
    // such as a brace or comma, is skipped.
    if (error == std::errc()) {
      out[found++] = number;
      at = next;
    } else {
      ++at;
    }
  }
  if (found < N) return std::nullopt;
  return out;
}

}  // namespace

std::string stringFromPoint(CGPoint point) { return fmt::format("{{{}, {}}}", point.x, point.y); }

std::string stringFromSize(CGSize size) { return fmt::format("{{{}, {}}}", size.width, size.height); }

std::string stringFromRect(CGRect rect) {
  // Doubled braces print one brace, giving {{1.5, 2.5}, {3.5, 4.5}}.
  return fmt::format("{{{}, {}}}", stringFromPoint(rect.origin), stringFromSize(rect.size));
}

CGPoint pointFromString(std::string_view text) {
  const auto read = numbers<2>(text);
  return read ? CGPoint{(*read)[0], (*read)[1]} : CGPoint{};
}

CGSize sizeFromString(std::string_view text) {
  const auto read = numbers<2>(text);
  return read ? CGSize{(*read)[0], (*read)[1]} : CGSize{};
}

CGRect rectFromString(std::string_view text) {
  // "{1, 2}" holds two numbers, not four, so no partial rectangle results.
  const auto read = numbers<4>(text);
  return read ? CGRect{{(*read)[0], (*read)[1]}, {(*read)[2], (*read)[3]}} : CGRect{};
}

}  // namespace app::runtime_system::internal
