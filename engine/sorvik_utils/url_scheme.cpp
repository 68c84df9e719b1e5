/*
 * Works on the text alone: scheme_of validates and lower-cases what precedes the first colon, and
 * is_web_url builds on it, using the scheme's length to find where the slashes and host must
 * begin.
 */
#include "sorvik_utils/url_scheme.h"

#include <algorithm>
#include <cctype>

namespace sorvik_utils::url {

std::string scheme_of(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  std::string scheme(text.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

bool has_blank_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool is_web_url(std::string_view text, std::initializer_list<std::string_view> schemes) {
  if (has_blank_or_control(text)) return false;
  const std::string scheme = scheme_of(text);
  if (scheme.empty() || std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return false;
  // A scheme was found, so a colon follows it and start is at most text.size(), which keeps substr
  // from throwing.
  const std::size_t start = scheme.size() + 1;
  if (text.substr(start, 2) != "//") return false;
  const std::size_t host_end = text.find_first_of("/?#", start + 2);
  return host_end == std::string_view::npos ? text.size() > start + 2 : host_end > start + 2;
}

}  // namespace sorvik_utils::url
