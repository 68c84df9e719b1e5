/*
 * Holds the parts of the tagged-enum rule that need no enum type: matching a parsed value against
 * a variant list, and wording the refusal. The `read` template builds the message before it
 * parses, then uses it if `core_value` returns nothing.
 */
#include "app/Orivane/GlobalState/tagged_enum.h"

namespace app::orivane::tagged_enum {

std::string mismatch_text(std::span<const CoreVariant> variants) {
  std::string out = "Expected one of the following: [";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += ", ";
    const auto& v = variants[i];
    std::string entry = v.valueType ? "{ \\\"" + std::string(v.id) + "\\\": <" + std::string(*v.valueType) + "> }"
                                    : std::string(v.id);
    out += "\"" + entry + "\"";
  }
  return out + "]";
}

std::optional<CoreValue> core_value(const sorvik_utils::json::Value& value, std::span<const CoreVariant> variants) {
  if (const auto* name = value.as_string()) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i].id == *name && !variants[i].valueType) return CoreValue{i, nullptr};
    }
  }
  const auto* object = value.as_object();
  if (!object) return std::nullopt;
  std::optional<CoreValue> found;
  std::size_t named = 0;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    auto member = object->find(std::string(variants[i].id));
    if (member == object->end()) continue;
    ++named;
    // Points into `value`, so the result must not outlive it.
    if (!found) found = CoreValue{i, &member->second};
  }
  // {"Other":3,"Left":1} gives `named` 2 and is refused. With `named` 0, `found` is empty, so the
  // count must be tested before `found` is dereferenced.
  if (named != 1 || !variants[found->index].valueType) return std::nullopt;
  return found;
}

}  // namespace app::orivane::tagged_enum
