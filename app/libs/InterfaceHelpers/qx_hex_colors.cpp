/*
 * Parses six-digit texts into colours and writes colours back as lowercase texts. A text that came
 * from a byte per component survives the round trip, apart from its letter case; alpha is given
 * separately when parsing and dropped when writing.
 */
#include "app/libs/InterfaceHelpers/qx_hex_colors.h"

#include <fmt/format.h>

namespace app::interface_helpers {
namespace {

std::optional<int> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

// "FF005A" gives the pairs 255, 0 and 90, so blue is 90 / 255, about 0.353. A leading "#" is not
// skipped: it fails either the length or the digit check.
std::optional<QColor> colorWithHexString(std::string_view text, double alpha) {
  if (text.size() != 6) return std::nullopt;
  double components[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto high = hexDigit(text[2 * i]);
    const auto low = hexDigit(text[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    components[i] = (*high * 16 + *low) / 255.0;
  }
  return QColor::fromRgbF(static_cast<float>(components[0]), static_cast<float>(components[1]),
                          static_cast<float>(components[2]), static_cast<float>(alpha));
}

std::optional<std::string> hexValuesFromColor(const std::optional<QColor>& color) {
  if (!color) return std::nullopt;
  // Components are kept in 16 bits: v / 65535 × 255 truncated is v / 257 in whole numbers.
  const QRgba64 rgb = color->toRgb().rgba64();
  // A byte n is held as 257 × n, so it comes back exactly; a component of 0.5 is held as 32768 and
  // gives 127, "7f".
  return fmt::format("{:02x}{:02x}{:02x}", rgb.red() / 257, rgb.green() / 257, rgb.blue() / 257);
}

}  // namespace app::interface_helpers
