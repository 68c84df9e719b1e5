/*
 * Carries one store change to one observer. A change is reported with its full store keypath; the
 * record cuts off the node's prefix, posts to the main queue, and there turns the rest into
 * camelCase and calls the observer. Node and observer are looked up again inside the posted block,
 * so a change is dropped if either has gone by then.
 */
#include "app/libs/RuntimeSystem_v2/Global/qx_core_system_observer_info.h"

#include <fmt/format.h>

#include <utility>

#include "framework/Foundation/qx_string_utils.h"
#include "framework/Foundation/qx_weak_observer_repository.h"

namespace app::runtime_system {

namespace {

// Compares control blocks, not addresses, so two pointers to the same expired object still match.
// Comparing lock() results would make any two expired pointers look equal.
template <typename T>
bool sameOwner(const std::weak_ptr<T>& a, const std::weak_ptr<T>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// The system must not be null, as its main queue is fetched here.
QXCoreSystemObserverInfo::QXCoreSystemObserverInfo(const std::shared_ptr<QXCoreStateSystemKeypathObserver>& object,
                                                   const std::shared_ptr<QXCoreStateSystem>& system,
                                                   std::string keypath, bool wholeNode)
    : system_(system), keypath_(std::move(keypath)), object_(object), wholeNode_(wholeNode),
      mainQueue_(system->mainQueue()) {}

std::shared_ptr<QXCoreSystemObserverInfo> QXCoreSystemObserverInfo::observerForObject(
    const std::shared_ptr<QXCoreStateSystemKeypathObserver>& object, const std::shared_ptr<QXCoreStateSystem>& system,
    std::string keypath, bool wholeNode) {
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<QXCoreSystemObserverInfo>(
      new QXCoreSystemObserverInfo(object, system, std::move(keypath), wholeNode));
}

bool QXCoreSystemObserverInfo::isObject(const std::shared_ptr<QXCoreStateSystemKeypathObserver>& object) const {
  return sameOwner(object_, std::weak_ptr<QXCoreStateSystemKeypathObserver>(object));
}

bool QXCoreSystemObserverInfo::isEqual(const QXCoreSystemObserverInfo& other) const {
  return sameOwner(system_, other.system_) && sameOwner(object_, other.object_) && keypath_ == other.keypath_;
}

std::string QXCoreSystemObserverInfo::description() const {
  const auto object = object_.lock();
  const auto system = system_.lock();
  return fmt::format("<QXCoreSystemObserverInfo: {} object={} system={} keypath={}>",
                     framework::foundation::addressText(this),
                     object ? framework::foundation::addressText(object.get()) : "nil",
                     system ? system->description() : "nil", keypath_);
}

void QXCoreSystemObserverInfo::keypathDidChange(const std::string& keypath) {
  const auto system = system_.lock();
  if (!system) return;
  const std::string& prefix = system->prefix();
  std::string relative = keypath;
  // With prefix "drawing", "drawing.pressure.smoothing_factor" loses 8 characters, the prefix and
  // its dot, leaving "pressure.smoothing_factor". A keypath equal to the prefix stays whole.
  if (keypath.starts_with(prefix) && keypath.size() > prefix.size() + 1) relative = keypath.substr(prefix.size() + 1);
  // Captures copies instead of this, so the record may be destroyed before the block runs.
  mainQueue_->post([object = object_, weakSystem = system_, relative = std::move(relative)] {
    const std::string key = framework::foundation::snakeToCamelCase(relative, false);
    // Both stay locked through the call, so neither can be destroyed under the observer.
    const auto observer = object.lock();
    const auto node = weakSystem.lock();
    if (observer && node) observer->systemDidChangeKeypath(*node, key);
  });
}

}  // namespace app::runtime_system
