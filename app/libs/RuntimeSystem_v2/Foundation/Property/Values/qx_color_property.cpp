/*
 * Turns a property's stored text into three float components. One path decodes afresh on each
 * call; the other two keep the plain and the darkened result in separate caches, each stamped with
 * the generation of the stored value it came from.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_color_property.h"

#include "framework/Foundation/qx_string_utils.h"

namespace app::runtime_system {
namespace {

// The object layer's decoder; it writes the Error line of a value that is not a colour.
std::optional<std::array<float, 3>> componentsOf(const QXPlist& value) {
  const auto* text = value.get<std::string>();
  std::array<float, 3> out{};
  if (!framework::foundation::getRed(text ? std::string_view(*text) : std::string_view(), &out[0], &out[1], &out[2])) {
    return std::nullopt;
  }
  return out;
}

void store(const std::array<float, 3>& components, float* red, float* green, float* blue) {
  if (red != nullptr) *red = components[0];
  if (green != nullptr) *green = components[1];
  if (blue != nullptr) *blue = components[2];
}

}  // namespace

bool QXColorProperty::decodeRed(float* red, float* green, float* blue) const {
  const auto components = componentsOf(plistValue());
  if (!components) return false;
  store(*components, red, green, blue);
  return true;
}

bool QXColorProperty::cached(Cache& cache, bool darken, float* red, float* green, float* blue) {
  // Value and generation are read under one lock, so a write from another thread cannot pair the
  // old text with the new stamp.
  const auto [value, generation] = plistValueWithGeneration();
  if (cache.generation != generation) {
    auto components = componentsOf(value);
    // A failed decode leaves the stamp unchanged, so the next call decodes again.
    if (!components) return false;
    if (darken) {
      // Tested before scaling, because 0 times 0.6 stays 0: black turns into a grey of about 0.4,
      // while 0.5 becomes 0.3.
      const bool black = (*components)[0] == 0.0f && (*components)[1] == 0.0f && (*components)[2] == 0.0f;
      for (auto& component : *components) component = black ? 1.0f - 0.6f : component * 0.6f;
    }
    cache.components = *components;
    cache.generation = generation;
  }
  store(cache.components, red, green, blue);
  return true;
}

bool QXColorProperty::getRed(float* red, float* green, float* blue) { return cached(regular_, false, red, green, blue); }

bool QXColorProperty::darkenStateGetRed(float* red, float* green, float* blue) {
  return cached(darken_, true, red, green, blue);
}

}  // namespace app::runtime_system
