// The application-profile model shared by its versions: the model's error, and the two ways of
// splitting one key-combination text into keys (key names for the current version, HID usages
// for version 2). The records of each version live in model/v1, v2, v3 and legacy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik_runtime::store::workspace::app_profiles::model {

struct Error {
  enum class Kind { Io, Json, Plist, Invalid, UnexpectedValue };
  Kind kind = Kind::Invalid;
  std::string detail;  // the JSON or property-list error's text, or the value's debug form

  // "IO Error reading or writing profile file", "JSON Error: ...", "Plist Error: ...",
  // "Unexpected/invalid serialized data", "Unexpected plist value: ...".
  std::string text() const;
};

// One text per character (Unicode scalar value), in order; nothing changed, merged or dropped.
// Bytes that are not UTF-8 become U+FFFD, one per ill-formed sequence.
std::vector<std::string> str_to_key_strings(std::string_view text);

// One HID usage per character: A-Z lowered to a-z, then the Mac key code of the character, then
// its HID usage. A character the key tables do not know is skipped with a warning (it has no
// code; the process goes on).
std::vector<std::uint32_t> str_to_keycodes(std::string_view text);

// The characters of `text` as Unicode scalar values (U+FFFD for ill-formed bytes).
std::vector<char32_t> decode_utf8(std::string_view text);

}  // namespace sorvik_runtime::store::workspace::app_profiles::model
