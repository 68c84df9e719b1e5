/*
 * Looks up each key of the first dictionary in the second and collects what differs, descending
 * where both values are dictionaries. Equal branches come back as none and leave no empty entry
 * behind.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_dictionary_diff.h"

#include <fmt/format.h>

namespace app::runtime_system {

std::optional<QXPlistDictionary> dictionaryByDiffing(const QXPlistDictionary& first, const QXPlistDictionary& second) {
  QXPlistDictionary out;
  // Only keys on both sides can differ, so the union reduces to the first side's keys.
  for (const auto& [key, x] : first) {
    const auto found = second.find(key);
    if (found == second.end()) continue;
    const QXPlist& y = found->second;
    const auto* nestedX = x.get<QXPlistDictionary>();
    const auto* nestedY = y.get<QXPlistDictionary>();
    if (nestedX != nullptr && nestedY != nullptr) {
      if (auto nested = dictionaryByDiffing(*nestedX, *nestedY)) out.emplace(key, std::move(*nested));
    } else if (!x.isAbsent() && !y.isAbsent() && !(x == y)) {
      // For example 1 against 2 gives "dict1: 1 != dict2: 2"; a dictionary against a text also
      // lands here.
      out.emplace(key, fmt::format("dict1: {} != dict2: {}", describe(x), describe(y)));
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace app::runtime_system
