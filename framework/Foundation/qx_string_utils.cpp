/*
 * Converts between text, bytes, colours and JSON objects with free functions that keep no state.
 * Letters and digits are classified by explicit ASCII ranges, so the locale has no effect. The two
 * colour functions share components for parsing and store for output, so a parse failure is logged
 * in one place and leaves the outputs untouched.
 */
#include "framework/Foundation/qx_string_utils.h"

#include <fmt/format.h>
#include <gnutls/crypto.h>

#include <cstring>
#include <optional>

#include "framework/Networking/Data/internal/fault_log.h"

namespace framework::foundation {

using framework::networking::data::internal::log_error;

namespace {

// The text as a C string reads it: up to the first zero byte.
std::string_view c_text(std::string_view text) {
  const auto zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// N must equal the algorithm's digest length, because GnuTLS writes the whole digest into out: 20
// bytes for SHA-1, 16 for MD5.
template <std::size_t N>
std::array<std::uint8_t, N> digest(gnutls_digest_algorithm_t algorithm, std::string_view text) {
  std::array<std::uint8_t, N> out{};
  const std::string_view bytes = c_text(text);
  gnutls_hash_fast(algorithm, bytes.data(), bytes.size(), out.data());
  return out;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c + 32) : c; }
char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::optional<std::array<float, 3>> components(std::string_view text) {
  // Short forms such as "FFF" are refused, not expanded, and a leading "#" is not accepted either.
  if (text.size() != 6) return std::nullopt;
  std::array<float, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    unsigned value = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = text[2 * i + k];
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      // "80" gives 8 * 16 + 0 = 128, which is stored as 128 / 255, about 0.502.
      value = value * 16 + digit;
    }
    out[i] = static_cast<float>(value) / 255.0f;
  }
  return out;
}

bool store(const std::optional<std::array<float, 3>>& rgb, float* red, float* green, float* blue) {
  if (!rgb) {
    log_error("failed to get color components");
    return false;
  }
  if (red != nullptr) *red = (*rgb)[0];
  if (green != nullptr) *green = (*rgb)[1];
  if (blue != nullptr) *blue = (*rgb)[2];
  return true;
}

}  // namespace

std::string hexString(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t b : data) out += fmt::format("{:02X}", b);
  return out;
}

std::array<std::uint8_t, 20> sha1(std::string_view text) { return digest<20>(GNUTLS_DIG_SHA1, text); }

std::string md5(std::string_view text) {
  const auto bytes = digest<16>(GNUTLS_DIG_MD5, text);
  std::string out;
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool safeContainsString(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string snakeToCamelCase(std::string_view text, bool capitalizeFirst) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // Later runs of "_" are skipped whole, so stop equals at only for a leading one: "_foo" gives
    // "". Past that test the piece has at least one character, which piece[0] needs.
    const std::size_t stop = std::min(text.find('_', at), text.size());
    // Nothing before the first "_": the scan ends there.
    if (stop == at) break;
    const std::string_view piece = text.substr(at, stop - at);
    // out is empty only before the first piece. Without capitalizeFirst that piece keeps its case,
    // while later ones are lower-cased after their first letter: "foo_BAR__baz" gives "fooBarBaz".
    if (!out.empty() || capitalizeFirst) {
      out += to_upper(piece[0]);
      for (const char c : piece.substr(1)) out += to_lower(c);
    } else {
      out += piece;
    }
    at = stop;
    while (at < text.size() && text[at] == '_') ++at;
  }
  return out;
}

std::string camelToSnakeCase(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Each capital gets its own "_", a leading one too: "HTTPName" gives "_h_t_t_p_name".
    if (is_upper(c)) {
      out += '_';
      out += to_lower(c);
    } else {
      out += c;  // bytes of non-ASCII characters pass whole, so the text stays UTF-8
    }
  }
  return out;
}

bool getRed(std::string_view text, float* red, float* green, float* blue) {
  return store(components(text), red, green, blue);
}

bool darkenStateGetRed(std::string_view text, float* red, float* green, float* blue) {
  auto rgb = components(text);
  if (rgb) {
    // Scaling would leave black unchanged, hence the fixed grey. The exact comparison works
    // because only a parsed 0 gives 0.0. "FF8000" becomes about 0.6, 0.301 and 0.
    if ((*rgb)[0] == 0.0f && (*rgb)[1] == 0.0f && (*rgb)[2] == 0.0f) {
      *rgb = {0.4f, 0.4f, 0.4f};
    } else {
      for (auto& c : *rgb) c *= 0.6f;
    }
  }
  return store(rgb, red, green, blue);
}

std::vector<std::string> possibleKeypathPrefixes(std::string_view keypath) {
  std::vector<std::string> out;
  std::string prefix;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = keypath.find('.', at);
    const std::string_view piece = keypath.substr(at, dot == std::string_view::npos ? keypath.npos : dot - at);
    // The test is on out, not prefix, so a leading empty piece keeps its dot: ".a" gives "" and
    // ".a". An empty keypath gives one empty prefix.
    prefix = out.empty() ? std::string(piece) : fmt::format("{}.{}", prefix, piece);
    out.push_back(prefix);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return out;
}

sorvik_utils::json::Object dictionaryByRemovingNulls(const sorvik_utils::json::Object& dictionary) {
  sorvik_utils::json::Object out;
  for (const auto& [key, value] : dictionary) {
    if (value.is_null()) continue;
    if (const auto* nested = value.as_object()) {
      // A nested object that loses all its members stays as an empty one:
      // {"a":null,"b":{"c":null}} gives {"b":{}}.
      out.emplace(key, dictionaryByRemovingNulls(*nested));
    } else {
      out.emplace(key, value);
    }
  }
  return out;
}

}  // namespace framework::foundation
