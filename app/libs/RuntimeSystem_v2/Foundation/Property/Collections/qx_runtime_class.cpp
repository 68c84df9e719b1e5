/*
 * Checks an element against the declared class and names its class for log lines, treating plain
 * values and runtime objects separately.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Collections/qx_runtime_class.h"

namespace app::runtime_system {

bool QXRuntimeClass::isInstance(const QXCollectionElement& element) const {
  if (const auto* plain = std::get_if<QXPlist>(&element)) return plistClass_ && plain->isKindOf(*plistClass_);
  const auto& object = std::get<std::shared_ptr<QXRuntimeObject>>(element);
  // An empty pointer or a missing isInstance hook means no match, as does an object under a
  // property-list class.
  return hooks_ && object && hooks_->isInstance && hooks_->isInstance(*object);
}

std::string elementClassName(const QXCollectionElement& element) {
  if (const auto* plain = std::get_if<QXPlist>(&element)) return std::string(plistClassName(*plain));
  const auto& object = std::get<std::shared_ptr<QXRuntimeObject>>(element);
  return object ? object->className() : "nil";
}

}  // namespace app::runtime_system
