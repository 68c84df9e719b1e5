// Colours from and to six-digit hexadecimal texts ("FF005A"), the palette's notation.
#pragma once

#include <QtGui/QColor>

#include <optional>
#include <string>
#include <string_view>

namespace app::interface_helpers {

// Exactly six hexadecimal digits (either case), each pair / 255; any other text gives none.
std::optional<QColor> colorWithHexString(std::string_view text, double alpha = 1.0);

// "%02x%02x%02x" of the components × 255 truncated; white is "ffffff"; none gives none.
std::optional<std::string> hexValuesFromColor(const std::optional<QColor>& color);

}  // namespace app::interface_helpers
