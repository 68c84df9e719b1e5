/*
 * Presents one node key as a double, reading and writing through the node's key-value path. The
 * node is held weakly, so after its release reads give zero and writes and resets do nothing.
 */
#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system_property.h"

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

namespace app::runtime_system {

QXCoreStateSystemProperty::QXCoreStateSystemProperty(const std::shared_ptr<QXCoreStateSystem>& system,
                                                     std::string property)
    : system_(system), property_(std::move(property)) {}

double QXCoreStateSystemProperty::floatValue() const {
  const auto system = system_.lock();
  if (!system) return 0;
  const auto value = system->valueForKey(property_);
  if (!value) return 0;
  return std::visit(
      [](const auto& v) -> double {
        using V = std::decay_t<decltype(v)>;
        // bool counts as arithmetic, so true reads as 1 and false as 0; text and points take the
        // other branch.
        if constexpr (std::is_arithmetic_v<V>) {
          return static_cast<double>(v);
        } else {
          return 0;
        }
      },
      *value);
}

void QXCoreStateSystemProperty::setFloatValue(double value) const {
  const auto system = system_.lock();
  if (!system) return;
  // Whole numbers travel as integers so that integer keys take them exactly.
  constexpr double kExactInteger = 9007199254740992.0;
  // 3.0 goes out as the integer 3 and 0.5 as a float. NaN fails the first test and infinity the
  // second, so neither reaches the integer cast, where the conversion would be undefined.
  if (std::trunc(value) == value && std::fabs(value) < kExactInteger) {
    system->setValueForKey(static_cast<std::int64_t>(value), property_);
  } else {
    // Narrowing to float loses digits: 0.1 is written as the nearest float and does not read back
    // as exactly the same double.
    system->setValueForKey(static_cast<float>(value), property_);
  }
}

void QXCoreStateSystemProperty::resetToDefault() const {
  if (const auto system = system_.lock()) system->resetPropertyToDefault(property_);
}

}  // namespace app::runtime_system
