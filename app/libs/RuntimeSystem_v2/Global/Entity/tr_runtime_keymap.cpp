/*
 * Reads the two key maps from JSON, writes them back and answers lookups in both directions. Code
 * to text is a direct search by the code's decimal text; text to code has to scan the whole normal
 * map, since that is keyed by code. TRKeyboard holds no map itself and asks the bound environment
 * for the current one at each call.
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_keymap.h"

#include <limits>

#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "sorvik_utils/unicode_case.h"

namespace app::runtime_system {

using sorvik_utils::json::Value;
namespace ej = entity_json;

namespace {

std::optional<TRKeyMapping> mappingOf(const Value& json, std::string_view key) {
  const Value* map = ej::member(json, key);
  // A missing or non-object member gives none, while an empty object gives a map without entries.
  if (map == nullptr || map->as_object() == nullptr) return std::nullopt;
  TRKeyMapping out;
  for (const auto& [code, text] : *map->as_object()) {
    if (const auto* t = text.as_string()) out.emplace(code, *t);
  }
  return out;
}

// None is written as an empty object, so it reads back as an empty map; lookups find nothing in
// either.
Value mappingJSON(const std::optional<TRKeyMapping>& mapping) {
  ej::Object out;
  if (mapping) {
    for (const auto& [code, text] : *mapping) out.emplace(code, text);
  }
  return out;
}

std::optional<std::string> lookup(const std::optional<TRKeyMapping>& mapping, std::uint64_t keyCode) {
  if (!mapping) return std::nullopt;
  // The match is on exact text: code 7 finds "7" but not "07", although keyCodeOf reads both as 7.
  const auto found = mapping->find(std::to_string(keyCode));
  if (found == mapping->end()) return std::nullopt;
  return found->second;
}

// A key written in decimal, taken as an integer the way the platform's text does: leading
// blanks and a sign allowed, digits up to the first other character, 0 when there are none,
// saturated at the 32-bit range.
std::int64_t keyCodeOf(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing. "99999999999" ends as
    // 2147483647, and with a minus sign as -2147483648, hence the extra 1.
    if (value > std::numeric_limits<std::int32_t>::max()) {
      value = std::numeric_limits<std::int32_t>::max() + std::int64_t{negative ? 1 : 0};
      break;
    }
  }
  return negative ? -value : value;
}

}  // namespace

TRRuntimeKeymap::TRRuntimeKeymap(const Value& json)
    : normalMapping_(mappingOf(json, "normalMapping")), shiftMapping_(mappingOf(json, "shiftMapping")) {}

Value TRRuntimeKeymap::coreJSONObject() const {
  return ej::Object{{"normalMapping", mappingJSON(normalMapping_)}, {"shiftMapping", mappingJSON(shiftMapping_)}};
}

std::optional<std::string> TRRuntimeKeymap::normalKeyForKeyCode(std::uint64_t keyCode) const {
  return lookup(normalMapping_, keyCode);
}

std::optional<std::string> TRRuntimeKeymap::shiftKeyForKeyCode(std::uint64_t keyCode) const {
  return lookup(shiftMapping_, keyCode);
}

std::uint16_t TRKeyboard::keyCodeForDisplayString(std::string_view text) {
  const auto keymap = TREntityEnvironmentCurrent()->currentKeymap();
  if (!keymap || !keymap->normalMapping()) return kTRNoKeyCode;
  const std::string wanted = sorvik_utils::unicode_case::to_lowercase(text);
  std::optional<std::int64_t> lowest;
  // The map is ordered as text, where "10" comes before "9", so the first match need not be the
  // lowest code and the scan runs to the end.
  for (const auto& [code, produced] : *keymap->normalMapping()) {
    if (sorvik_utils::unicode_case::to_lowercase(produced) != wanted) continue;
    const std::int64_t value = keyCodeOf(code);
    if (!lowest || value < *lowest) lowest = value;
  }
  // The cast keeps the low 16 bits: 65541 becomes 5.
  return lowest ? static_cast<std::uint16_t>(*lowest) : kTRNoKeyCode;
}

std::optional<std::string> TRKeyboard::displayStringForKeyCode(std::uint16_t keyCode) {
  const auto keymap = TREntityEnvironmentCurrent()->currentKeymap();
  if (!keymap) return std::nullopt;
  return keymap->normalKeyForKeyCode(keyCode);
}

}  // namespace app::runtime_system
