/*
 * Moves text between C strings and string views, and words the error when that fails. Incoming
 * text is measured up to its NUL and checked by utf8_error(), one sequence at a time. Outgoing
 * bytes are refused if they contain a NUL, which would cut the C string short. An incoming view is
 * not a copy, so the caller's buffer must outlive it.
 */
#include "sorvik_ffi/core/c_str.h"

#include <cstring>

#include <fmt/core.h>

#include "sorvik_ffi/core/result.h"
#include "sorvik_utils/log.h"

namespace sorvik_ffi_core::c_str {
namespace {

// Length of the valid sequence starting at `i`, or 0 with `bad_len` set to the length of the
// maximal invalid prefix (0 when the input ends inside a sequence that could still be valid).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad_len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // Only the second byte has narrower limits. After E0 it starts at A0, which shuts out overlong
    // forms; after ED it ends at 9F, which shuts out the surrogates U+D800 to U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    // After F0 the second byte starts at 90, again against overlong forms; after F4 it ends at 8F,
    // so nothing above U+10FFFF passes.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad_len = 1;
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      bad_len = 0;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted: in E2 82 41 the check fails at k = 2, so the bad
      // sequence is 2 bytes long.
      bad_len = k;
      return 0;
    }
  }
  return need;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) {
      if (bad == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, i);
    }
    i += n;
  }
  return std::nullopt;
}

// `text` must not be null, as strlen reads it at once. text_argument() is the form that accepts a
// null, answering it with an invalid-argument code and no log line.
std::expected<std::string_view, SorvikResult> from_c(const char* text, std::string_view target) {
  std::string_view bytes(text, std::strlen(text));
  if (auto error = utf8_error(bytes)) {
    sorvik_utils::log::error(target, "invalid c str: {}", *error);
    return std::unexpected(SorvikResult{SorvikResultInvalidString, nullptr});
  }
  return bytes;
}

std::expected<std::string_view, SorvikResult> text_argument(const char* text, std::string_view target) {
  if (text == nullptr) return std::unexpected(SorvikResult{SorvikResultInvalidArgument, nullptr});
  std::string_view bytes(text, std::strlen(text));
  if (auto error = utf8_error(bytes)) {
    sorvik_utils::log::error(target, "Invalid cstring argument: {}", *error);
    return std::unexpected(SorvikResult{SorvikResultInvalidString, nullptr});
  }
  return bytes;
}

std::optional<std::string> nul_byte_error(std::string_view bytes) {
  const auto zero = bytes.find('\0');
  if (zero == std::string_view::npos) return std::nullopt;
  return fmt::format("nul byte found in provided data at position: {}", zero);
}

std::expected<char*, SorvikResult> to_c(std::string_view bytes, std::string_view target, std::string_view what) {
  if (auto error = nul_byte_error(bytes)) {
    sorvik_utils::log::error(target, "{}: {}", what, *error);
    return std::unexpected(SorvikResult{SorvikResultInvalidString, nullptr});
  }
  return sorvik_ffi_core::copy_to_c_string(bytes);
}

std::expected<char*, SorvikResult> to_c(std::string_view bytes, std::string_view target) {
  return to_c(bytes, target, "error while trying to convert a Core str to a C str");
}

}  // namespace sorvik_ffi_core::c_str
