/*
 * Builds observer registrations, compares them by the identity of the observer and describes them
 * for logs.
 */
#include "framework/Runtime/qx_core_observer_info.h"

#include <fmt/format.h>

#include "framework/Foundation/qx_weak_observer_repository.h"

namespace framework::runtime {

QXCoreObserverInfo QXCoreObserverInfo::observerForObject(std::weak_ptr<QXCoreKeypathObserver> object,
                                                         std::string keypath) {
  return QXCoreObserverInfo(std::move(object), std::move(keypath));
}

bool QXCoreObserverInfo::isObject(const std::weak_ptr<QXCoreKeypathObserver>& object) const {
  // Owner order compares the control blocks, so a gone observer still matches itself only.
  return !object_.owner_before(object) && !object.owner_before(object_);
}

std::string QXCoreObserverInfo::description() const {
  // The locked pointer keeps the observer alive until its address has been formatted.
  const auto object = object_.lock();
  return fmt::format("<QXCoreObserverInfo: {} object={} keypath={}>", foundation::addressText(this),
                     object ? foundation::addressText(object.get()) : "nil", keypath_);
}

}  // namespace framework::runtime
