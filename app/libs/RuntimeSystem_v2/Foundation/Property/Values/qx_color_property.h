// A string property whose text is a colour: six hexadecimal digits, two per R, G and B component.
// The components of the value, and of its darkened appearance, are each decoded once per stored
// value and kept in their own cache; a new value (a stored write, not an equal text) is decoded
// again. The caches are not guarded: one colour property is read from one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_value_properties.h"

namespace app::runtime_system {

class QXColorProperty : public QXStringProperty {
  QX_RUNTIME_CLASS(QXColorProperty)
  using QXStringProperty::QXStringProperty;

  static std::shared_ptr<QXColorProperty> make(std::string identifier, QXRuntimePropertyTruth truth,
                                               QXRuntimePropertyStorage storage, QXPlist defaultValue) {
    return QXRuntimeProperty::make<QXColorProperty>(std::move(identifier), truth, storage, std::move(defaultValue));
  }

  // Components in [0, 1], written where a pointer is given; NO, with an Error line and nothing
  // written, when the value is not a colour.
  bool getRed(float* red, float* green, float* blue);
  // Each component times 0.6; pure black becomes 1 - 0.6 in single precision.
  bool darkenStateGetRed(float* red, float* green, float* blue);
  // The current value decoded, without the caches.
  bool decodeRed(float* red, float* green, float* blue) const;

 private:
  struct Cache {
    std::optional<std::uint64_t> generation;  // of the value whose components are held
    std::array<float, 3> components{};
  };

  bool cached(Cache& cache, bool darken, float* red, float* green, float* blue);

  Cache regular_;
  Cache darken_;
};

}  // namespace app::runtime_system
