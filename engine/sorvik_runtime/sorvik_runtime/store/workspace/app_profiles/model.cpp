/*
 * Splits a key-combination text into one entry per character, as key names or as HID usage codes,
 * and words the model's errors. Both splitters go through decode_utf8, so they agree on where a
 * character ends and on how ill-formed bytes count. Names keep each character as decoded, while
 * codes fold A-Z and may drop characters, so the two results can differ in length.
 */
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model.h"

#include "sorvik_keymap/keymap.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"

namespace sorvik_runtime::store::workspace::app_profiles::model {

namespace {
constexpr std::string_view kModelLogTarget = "sorvik_runtime::store::workspace::app_profiles::model";
constexpr char32_t kReplacement = 0xFFFD;
}  // namespace

std::string Error::text() const {
  switch (kind) {
    case Kind::Io: return "IO Error reading or writing profile file";
    case Kind::Json: return "JSON Error: " + detail;
    case Kind::Plist: return "Plist Error: " + detail;
    case Kind::Invalid: return "Unexpected/invalid serialized data";
    case Kind::UnexpectedValue: return "Unexpected plist value: " + detail;
  }
  return {};
}

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t c = 0;
    // Smallest code point this length may encode; a lower result is an overlong form, so C0 80
    // gives one U+FFFD and not U+0000.
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < text.size(); ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    // The loop stops at a byte that is no continuation byte and leaves it for the next round: E2
    // 82 41 gives U+FFFD, then "A".
    if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(kReplacement);
      i += k;  // the maximal ill-formed prefix counts once
      continue;
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

std::vector<std::string> str_to_key_strings(std::string_view text) {
  std::vector<std::string> out;
  for (char32_t c : decode_utf8(text)) sorvik_utils::utf8::append(out.emplace_back(), c);
  return out;
}

std::vector<std::uint32_t> str_to_keycodes(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (char32_t c : decode_utf8(text)) {
    // Folding comes before the lookup, so "A" and "a" give the same code and the case is lost.
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    auto mac = sorvik_keymap::convert_char_to_mac(c);
    if (!mac) {
      sorvik_utils::log::warn(kModelLogTarget, "no Mac key code for a key character, skipping it: U+{:04X}",
                              static_cast<std::uint32_t>(c));
      continue;
    }
    out.push_back(sorvik_keymap::convert_mac_to_hid(*mac));
  }
  return out;
}

}  // namespace sorvik_runtime::store::workspace::app_profiles::model
