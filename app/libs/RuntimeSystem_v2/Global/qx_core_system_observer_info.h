// One observer registration of a state node: the node and the observer, both held weakly, and the
// key as the registrant gave it (the node's prefix for a whole-node registration). The node owns
// its records; the state object files them weakly under the store keypath. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"
#include "framework/Runtime/qx_core_observer_info.h"
#include "platform/dispatch/main_queue.h"

namespace app::runtime_system {

class QXCoreSystemObserverInfo final : public framework::runtime::QXCoreKeypathObserver {
 public:
  static std::shared_ptr<QXCoreSystemObserverInfo> observerForObject(
      const std::shared_ptr<QXCoreStateSystemKeypathObserver>& object, const std::shared_ptr<QXCoreStateSystem>& system,
      std::string keypath, bool wholeNode);

  // Posts the node-relative camelCase keypath to the observer on the main queue.
  void keypathDidChange(const std::string& keypath) override;

  const std::weak_ptr<QXCoreStateSystem>& system() const { return system_; }
  const std::string& keypath() const { return keypath_; }
  const std::weak_ptr<QXCoreStateSystemKeypathObserver>& object() const { return object_; }
  bool wholeNode() const { return wholeNode_; }
  // Whether the record names this observer, gone or not.
  bool isObject(const std::shared_ptr<QXCoreStateSystemKeypathObserver>& object) const;

  // Same node, same observer, equal keypaths.
  bool isEqual(const QXCoreSystemObserverInfo& other) const;
  // "<QXCoreSystemObserverInfo: 0x… object=… system=… keypath=…>".
  std::string description() const;

 private:
  QXCoreSystemObserverInfo(const std::shared_ptr<QXCoreStateSystemKeypathObserver>& object,
                           const std::shared_ptr<QXCoreStateSystem>& system, std::string keypath, bool wholeNode);

  std::weak_ptr<QXCoreStateSystem> system_;
  std::string keypath_;
  std::weak_ptr<QXCoreStateSystemKeypathObserver> object_;
  bool wholeNode_;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
};

}  // namespace app::runtime_system
